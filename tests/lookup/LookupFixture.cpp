/*
 * Builds a lookup dialog and its button over a fresh SQLite file, and drives the dialog through
 * its modal run. The server is opened first, because that creates the schema which rows written
 * straight into the file depend on. run() queues its action before calling AbrirCaptura, which
 * returns only once the dialog has closed, so the action executes inside the modal loop. Dialog,
 * button and history datasets share the one connection, which has to outlive them.
 */
#include "tests/lookup/LookupFixture.h"

#include "appserver/AppServer.h"
#include "framework/core/FormatSettings.h"

#include <QTimer>
#include <sqlite3.h>

void LookupTest::SetUp() {
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("tarvex.db"));
    connection = std::make_unique<fw::SDCOMConnection>();
    connection->setServer(appserver::openSqliteServer(path)); // creates the file and schema
    messages = std::make_unique<fw::MessageRecorder>();
    savedDateFormat = fw::formats::shortDateFormat();

    dialog = std::make_unique<TCaptura>(nullptr);
    button = std::make_unique<fw::TZPField>();
    button->setObjectName(QStringLiteral("ZPFldCOD_USUA"));
    button->RemoteServer = connection.get();
    button->Titulo = QStringLiteral(" Lista de Usuarios");
    button->SQL = {QStringLiteral("select cod_usua, nom_usua from gn_usuar")};
    button->Variables = {QStringLiteral("cod_usua")};
    button->Destino = {QStringLiteral("COD_USUA")};
    button->Titulos = {QStringLiteral("Código"), QStringLiteral("Nombre")};
}

void LookupTest::TearDown() {
    // Users of the connection go before the connection itself, as the button holds a plain pointer
    // to it. The date format is process-wide and would otherwise leak into the next test.
    dialog.reset();
    button.reset();
    messages.reset();
    connection.reset();
    fw::formats::setShortDateFormat(savedDateFormat);
}

void LookupTest::execSql(const QString &sql) const {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    // Copied before sqlite3_free releases the buffer; the handle is closed before the assertion,
    // which may return early.
    const QString message = error ? QString::fromUtf8(error) : QString();
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message.toStdString();
}

void LookupTest::addUsers(const fwtest::Users &users) const {
    const QString error = fwtest::insertUsers(path, users);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

bool LookupTest::run(const std::function<void(TCaptura &)> &whileShown) {
    bool shown = false;
    QTimer::singleShot(0, dialog.get(), [&] {
        shown = dialog->isVisible();
        if (whileShown)
            whileShown(*dialog);
        // A dialog left open would block AbrirCaptura for good, so it is closed after recording
        // the failure.
        if (dialog->isVisible()) {
            ADD_FAILURE() << "the dialog was left open";
            dialog->reject();
        }
    });
    const bool result = dialog->AbrirCaptura(button.get());
    EXPECT_TRUE(shown) << "the dialog was not shown modally";
    return result;
}

std::unique_ptr<fw::SClientDataSet> LookupTest::historyInserting() {
    auto history = std::make_unique<fw::SClientDataSet>();
    history->setObjectName(QStringLiteral("QryGnHicla"));
    history->ProviderName = QStringLiteral("DtsPGnHicla");
    history->CommandText = QStringLiteral("SELECT * FROM GN_HICLA");
    history->setRemoteServer(connection.get());
    history->open();
    history->append();
    return history;
}

void LookupTest::selectCode(TCaptura &d, const QString &code) {
    ASSERT_TRUE(d.CdsTmp->locate(QStringLiteral("cod_usua"), code)) << code.toStdString();
}

QString LookupTest::currentCode(TCaptura &d) {
    return d.CdsTmp->fieldByName(QStringLiteral("cod_usua")).asString();
}
