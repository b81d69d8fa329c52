// Types a 6-letter prefix, one keystroke at a time, into the lookup dialog's search box over a
// generated user list, and compares the time per keystroke with a plain linear scan for the same
// prefixes over the same rows (the names copied into a vector), measured in the same run.
//
// The wanted name is on the last row and no other row shares its first letters beyond the second
// keystroke, so the last keystrokes scan the whole list: the worst case of a search that finds.
// Also reported: DataSet::locate alone, without the dialog and the grid around it.
//
// Run: lookup_bench [rows...]   (default 100000 1000000)

#include "appserver/AppServer.h"
#include "forms/lookup/Captura.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <sqlite3.h>
#include <vector>

namespace {

const QString kPrefix = QStringLiteral("zqxjkw");
const QString kWanted = QStringLiteral("ZqXjKwAbel");

// Names of 10 random letters in mixed case, none beginning with "zq" (any case), so the wanted
// name is the only match from the second keystroke on.
bool fillUsers(const QString &path, int rows) {
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        return false;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO gn_usuar (cod_usua, nom_usua) VALUES (?, ?)", -1, &insert,
                       nullptr);
    std::mt19937 random(20240501u);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> upper(0, 1);
    for (int i = 0; i < rows; ++i) {
        QByteArray name;
        if (i == rows - 1) {
            name = kWanted.toLatin1();
        } else {
            do {
                name.clear();
                for (int k = 0; k < 10; ++k)
                    name += static_cast<char>((upper(random) ? 'A' : 'a') + letter(random));
            } while (name.toLower().startsWith("zq"));
        }
        const QByteArray code = QByteArray::number(i).rightJustified(8, '0');
        sqlite3_bind_text(insert, 1, code.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, name.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const bool ok = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Figures {
    double dialogUs = 0; // per keystroke, through the search box
    double locateUs = 0; // per keystroke, DataSet::locate alone
    double linearUs = 0; // per keystroke, plain scan of a vector of the names
    bool found = false;
};

Figures measure(TCaptura &dialog, int repetitions) {
    Figures f;
    fw::SClientDataSet &cds = *dialog.CdsTmp;
    fw::Field &name = cds.fieldByName(QStringLiteral("nom_usua"));

    // The reference: the same rows as plain strings, scanned for each prefix.
    std::vector<QString> names;
    names.reserve(static_cast<std::size_t>(cds.recordCount()));
    for (int row = 0; row < cds.recordCount(); ++row)
        names.push_back(cds.valueAt(row, name).toString());

    dialog.CmbCampos->setCurrentIndex(1); // "Nombre"
    dialog.CmbCamposClick(dialog.CmbCampos);

    std::vector<double> dialogRuns, locateRuns, linearRuns;
    std::size_t sink = 0;
    for (int r = 0; r < repetitions; ++r) {
        dialog.edtBusqueda->setText(QString());
        cds.first();
        QElapsedTimer timer;
        timer.start();
        for (QChar c : kPrefix)
            QTest::keyClick(dialog.edtBusqueda, c.toLatin1());
        dialogRuns.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0 / 6);
        f.found = cds.recNo() == cds.recordCount() - 1;

        cds.first();
        timer.restart();
        for (qsizetype len = 1; len <= kPrefix.size(); ++len)
            cds.locate(QStringLiteral("nom_usua"), kPrefix.left(len),
                       fw::loCaseInsensitive | fw::loPartialKey);
        locateRuns.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0 / 6);

        timer.restart();
        for (qsizetype len = 1; len <= kPrefix.size(); ++len) {
            const QString prefix = kPrefix.left(len);
            std::size_t row = 0;
            while (row < names.size() && !names[row].startsWith(prefix, Qt::CaseInsensitive))
                ++row;
            sink += row;
        }
        linearRuns.push_back(static_cast<double>(timer.nsecsElapsed()) / 1000.0 / 6);
    }
    if (sink == 0)
        std::printf(" ");
    f.dialogUs = median(dialogRuns);
    f.locateUs = median(locateRuns);
    f.linearUs = median(linearRuns);
    return f;
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::max(2, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {100000, 1000000};

    fw::MessageRecorder messages; // nothing may block
    std::printf("%10s %10s %14s %14s %14s %10s %10s\n", "rows", "open ms", "dialog us/key",
                "locate us/key", "linear us/key", "dialog/lin", "locate/lin");
    for (int rows : sizes) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bench.db"));
        fw::SDCOMConnection connection;
        connection.setServer(appserver::openSqliteServer(path));
        if (!fillUsers(path, rows)) {
            std::fprintf(stderr, "cannot fill %s\n", qPrintable(path));
            return 1;
        }
        TCaptura dialog(nullptr);
        fw::TZPField button;
        button.RemoteServer = &connection;
        button.SQL = {QStringLiteral("select cod_usua, nom_usua from gn_usuar")};
        button.Variables = {QStringLiteral("cod_usua")};
        button.Titulos = {QStringLiteral("Código"), QStringLiteral("Nombre")};

        QElapsedTimer opening;
        Figures f;
        qint64 openMs = 0;
        QTimer::singleShot(0, &dialog, [&] {
            openMs = opening.elapsed();
            f = measure(dialog, rows >= 1000000 ? 5 : 15);
            dialog.reject();
        });
        opening.start();
        dialog.AbrirCaptura(&button);
        std::printf("%10d %10lld %14.1f %14.1f %14.1f %10.2f %10.2f%s\n", rows,
                    static_cast<long long>(openMs), f.dialogUs, f.locateUs, f.linearUs,
                    f.dialogUs / f.linearUs, f.locateUs / f.linearUs,
                    f.found ? "" : "  (the wanted row was not reached!)");
    }
    if (!messages.messages().empty())
        std::printf("messages: %s\n", qPrintable(messages.texts().join(QStringLiteral(" | "))));
    return 0;
}
