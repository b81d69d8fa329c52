// Word lists in and out of the dictionary as the screen and tarvex-policy move them: through the
// embedded server and through the network server (over SQLite and PostgreSQL), with Debian's
// real lists, bad encodings, long lines, cancelling, and the export in both formats.
#include "appserver/DictionaryImport.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/UserFile.h"
#include "dictionary/DictionaryExport.h"
#include "dictionary/DictionaryImport.h"
#include "tests/network/TestDatabase.h"

#include <QBuffer>
#include <QFile>
#include <QSet>
#include <algorithm>

namespace diccionario {
namespace {

using appserver::AppServer;
using appserver::test::Backend;
using appserver::test::TestDatabase;

// Embedded talks to the backend directly. The two network routes put a NetworkServer between the
// test and the backend, so the same expectations show that the extra hop changes nothing.
enum class Route { Embedded, NetworkSqlite, NetworkPostgres };

struct RouteName {
    std::string operator()(const ::testing::TestParamInfo<Route> &info) const {
        switch (info.param) {
        case Route::Embedded:
            return "Embedded";
        case Route::NetworkSqlite:
            return "NetworkSqlite";
        case Route::NetworkPostgres:
            return "NetworkPostgres";
        }
        return {};
    }
};

const QString password = QStringLiteral("Clave-De-Prueba-1");
const QString dicla = QStringLiteral("DtsPGnDicla");

// Gives a test one session, client_, opened by the route in the parameter. The test bodies reach
// it through server() and so run unchanged on each route.
class WordList : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        // Leaving here keeps client_ and network_ empty, which TearDown accepts, as it runs after
        // a skip too.
        if (!database.available())
            GTEST_SKIP() << appserver::test::noPostgres;
        if (GetParam() == Route::Embedded) {
            client_ = database.open();
            return;
        }
        const QString users = folder.filePath(QStringLiteral("usuarios"));
        QFile file(users);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            (appserver::network::userFileLine(QStringLiteral("ADMIN"), password, 1000) + u'\n')
                .toUtf8());
        // Closed before the path is handed to loginFromUserFile, so that the line is on disk and
        // not still in the file's buffer.
        file.close();
        appserver::network::ServerSettings settings;
        // The lambda reaches the database through this, so the server must not outlive the
        // fixture's database.
        settings.openBackend = [this] { return database.open(); };
        appserver::network::loginFromUserFile(settings, users);
        settings.refusedLoginDelayMsecs = 0;
        network_ = std::make_unique<appserver::network::NetworkServer>(settings);
        // Port 0 lets the system pick a free one, so runs do not collide; the client is then given
        // the number that listen returns.
        const quint16 port = network_->listen(QHostAddress::LocalHost, 0);
        client_ = appserver::network::connectToServer(QStringLiteral("127.0.0.1:%1").arg(port),
                                                      QStringLiteral("ADMIN"), password);
    }
    // The client goes before the server it is connected to, and both go before the database and
    // the folder, which are destroyed with the fixture.
    void TearDown() override {
        client_.reset();
        network_.reset();
    }

    AppServer &server() { return *client_; }

    QStringList passwords() {
        QStringList all;
        for (const QVariantList &row :
             server()
                 .fetch(dicla, QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA ORDER BY NOM_CLAV"))
                 .rows)
            all.append(row.value(0).toString());
        return all;
    }

    // Imports bytes in batches of batchSize and returns the summary; commits when asked.
    ImportSummary import(QByteArray bytes, bool commit = true, int batchSize = 100) {
        // The buffer reads from bytes in place and the importer reads from the buffer, so both
        // must stay alive until the importer is gone; the order of declaration sees to that.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        DictionaryImport importer(server(), buffer, batchSize);
        // Stages and counts without changing the dictionary. With commit false the importer is
        // destroyed on return, which must throw the staged passwords away.
        const ImportSummary summary = importer.prepare();
        if (commit) {
            EXPECT_EQ(importer.commit(QStringLiteral("ADMIN"), QStringLiteral("Prueba")),
                      summary.added);
        }
        return summary;
    }

    TestDatabase database{GetParam() == Route::NetworkPostgres ? Backend::Postgres
                                                               : Backend::Sqlite};
    QTemporaryDir folder;

private:
    std::unique_ptr<appserver::network::NetworkServer> network_;
    std::unique_ptr<AppServer> client_;
};

// What an import of the file should find, worked out here line by line.
struct Expected {
    qint64 lines = 0, comments = 0, blank = 0, tooLong = 0;
    QStringList passwords; // trimmed, in file order
};

Expected expectedOf(const QByteArray &bytes) {
    Expected expected;
    QList<QByteArray> lines = bytes.split('\n');
    // A final newline ends the last line and does not begin another: "a\nb\n" splits into "a", "b"
    // and an empty piece, which is two lines. Empty pieces elsewhere stay and count as blank.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    for (const QByteArray &line : lines) {
        ++expected.lines;
        // Trimming comes first, so outer spaces and a carriage return do not count towards the
        // length. Comments are recognised before the length is looked at, so a long comment is not
        // counted as too long.
        const QString text = QString::fromUtf8(line).trimmed();
        if (text.isEmpty())
            ++expected.blank;
        else if (text.startsWith(u"#!comment:"))
            ++expected.comments;
        else if (text.size() > maxPasswordLength)
            ++expected.tooLong;
        else
            expected.passwords.append(text);
    }
    return expected;
}

// Returns an empty array for a file that cannot be opened, which the test below takes as a list
// that is not installed.
QByteArray contentsOf(const char *path) {
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_P(WordList, ImportsDebiansListsOneAfterTheOther) {
    const QByteArray john = contentsOf("/usr/share/john/password.lst");
    const QByteArray cracklib = contentsOf("/usr/share/dict/cracklib-small");
    if (john.isEmpty() || cracklib.isEmpty())
        GTEST_SKIP() << "john-data and cracklib-runtime are not installed (scripts/setup.sh)";

    QSet<QString> held; // letter case ignored (both lists are ASCII)
    for (const QByteArray &list : {john, cracklib}) {
        const Expected expected = expectedOf(list);
        qint64 added = 0;
        // Counts a word the first time it appears in any letter case: the comma expression puts it
        // in held and yields 1, while a word already held yields 0.
        for (const QString &word : expected.passwords)
            added += held.contains(word.toLower()) ? 0 : (held.insert(word.toLower()), 1);
        const ImportSummary summary = import(list, true, 2000);
        EXPECT_EQ(summary.lines, expected.lines);
        EXPECT_EQ(summary.comments, expected.comments);
        EXPECT_EQ(summary.blank, expected.blank);
        EXPECT_EQ(summary.tooLong, expected.tooLong);
        EXPECT_EQ(summary.added, added);
        EXPECT_EQ(summary.repeated, expected.passwords.size() - added);
        // The set is kept across both lists, so words of the second that came with the first are
        // repeats, and the table must hold as many rows as the union.
        EXPECT_EQ(passwords().size(), held.size());
    }
}

TEST_P(WordList, SumsUpRepeatedAndLongLinesAndKeepsTheFirstSpelling) {
    import("Dragon\n");
    // The seven lines are uno (new), UNO with spaces and a carriage return (repeated), an empty
    // one, dragon (repeated, as the table has Dragon), 101 times x (too long), dos (new) and 101
    // times y (too long). Hence the long lines are 5 and 7.
    const QByteArray file = "uno\n  UNO  \r\n\ndragon\n" + QByteArray(101, 'x') + "\ndos\n"
                            + QByteArray(101, 'y') + "\n";
    const ImportSummary summary = import(file, true, 2);
    EXPECT_EQ(summaryText(summary),
              QStringLiteral("7 líneas: 2 nuevas, 2 repetidas, 2 demasiado largas, 1 en blanco"));
    EXPECT_EQ(tooLongLinesText(summary), QStringLiteral("líneas 5 y 7"));
    EXPECT_EQ(passwords(), (QStringList{QStringLiteral("Dragon"), QStringLiteral("dos"),
                                        QStringLiteral("uno")}));
}

// The first string is written in two pieces because a hex escape takes in the hex digits that
// follow it, and the "a" after \xf1 would become part of the number.
TEST_P(WordList, TakesLatin1AsTextAndRefusesAFileThatIsNeither) {
    import("contrase\xf1"
           "a\n");
    EXPECT_EQ(passwords(), QStringList{QStringLiteral("contraseña")});

    // The second line is proper UTF-8 but the third is not, since 0xff does not occur in UTF-8.
    // Nor is it Latin-1 text, where 0x81 is a control code. "bien" comes before the bad bytes and
    // must not be kept either.
    QByteArray bad = "bien\n\xc3\xb1\n\xff\x81\n";
    QBuffer buffer(&bad);
    buffer.open(QIODevice::ReadOnly);
    DictionaryImport importer(server(), buffer);
    EXPECT_THROW(importer.prepare(), DictionaryFileError);
    EXPECT_EQ(passwords(), QStringList{QStringLiteral("contraseña")});
}

TEST_P(WordList, LeavesTheDictionaryAsItWasWhenCancelledOrDropped) {
    import("antes\n");
    QByteArray many;
    for (int i = 0; i < 1000; ++i)
        many += "clave" + QByteArray::number(i) + '\n';
    {
        QBuffer buffer(&many);
        buffer.open(QIODevice::ReadOnly);
        DictionaryImport importer(server(), buffer, 100);
        int batches = 0;
        // The callback returns false on its third call, while 1,000 lines in batches of 100 need
        // ten batches, so the import stops part of the way.
        EXPECT_THROW(importer.prepare([&](qint64, qint64) { return ++batches < 3; }),
                     ImportCancelled);
    }
    EXPECT_EQ(passwords(), QStringList{QStringLiteral("antes")});
    // Prepared, summed up, then dropped without committing: the user said no.
    EXPECT_EQ(import(many, false).added, 1000);
    EXPECT_EQ(passwords(), QStringList{QStringLiteral("antes")});
    // Staged rows left by the cancelled or the dropped import would make some of these count as
    // repeated, and the number would fall below 1,000.
    EXPECT_EQ(import(many).added, 1000);
    EXPECT_EQ(passwords().size(), 1001);
}

TEST_P(WordList, ExportsTextAndCsvAndLeavesTheFileWhenCancelled) {
    import("beta\nalfa\nco,ma\n\"comillas\"\n");
    const QString text = folder.filePath(QStringLiteral("claves.txt"));
    EXPECT_EQ(exportDictionary(server(), text, ExportFormat::Text, {}, 2), 4);
    EXPECT_EQ(contentsOf(text.toLocal8Bit().constData()),
              QByteArray("\"comillas\"\nalfa\nbeta\nco,ma\n"));

    const QString csv = folder.filePath(QStringLiteral("claves.csv"));
    EXPECT_EQ(exportDictionary(server(), csv, ExportFormat::Csv), 4);
    const QList<QByteArray> lines = contentsOf(csv.toLocal8Bit().constData()).split('\n');
    // The header, four rows and the empty piece after the last newline make six. Lines end in CR
    // LF, so splitting at the LF leaves the CR at the end of each line.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], QByteArray("Clave,Observaciones,Usuario,Fecha,Operaci\xc3\xb3n\r"));
    // CSV doubles a quote inside a field and then wraps the field in quotes, so this password,
    // which has quotes of its own, begins with three.
    EXPECT_TRUE(lines[1].startsWith("\"\"\"comillas\"\"\",Prueba,ADMIN,")) << lines[1].constData();
    EXPECT_TRUE(lines[4].startsWith("\"co,ma\",Prueba,ADMIN,")) << lines[4].constData();
    EXPECT_TRUE(lines[4].endsWith(",A\r")) << lines[4].constData();

    // The callback refuses at once. The file from the first export must keep its bytes, so an
    // export may not empty its target before it has succeeded.
    EXPECT_THROW(
        exportDictionary(server(), text, ExportFormat::Text, [](qint64, qint64) { return false; }),
        ImportCancelled);
    EXPECT_EQ(contentsOf(text.toLocal8Bit().constData()),
              QByteArray("\"comillas\"\nalfa\nbeta\nco,ma\n"));
}

// A cell a spreadsheet would run as a formula becomes text in CSV; the text export keeps every
// password exactly as stored.
TEST_P(WordList, CsvKeepsASpreadsheetFromRunningACellAsAFormula) {
    const struct {
        const char *password, *remark, *csvStart;
    } rows[] = {
        {"=1+1", "=HYPERLINK(\"http://x\")", "'=1+1,\"'=HYPERLINK(\"\"http://x\"\")\","},
        {"+34600", "Importado", "'+34600,Importado,"},
        {"-12345", "", "'-12345,,"},
        {"@admin", "@SUM(A1:A2)", "'@admin,'@SUM(A1:A2),"},
        {"=a,b", "", "\"'=a,b\",,"},  // the apostrophe, then the quotes a comma calls for
        {"a=b", "fin-", "a=b,fin-,"}, // only the first character counts
    };
    QStringList stored;
    for (const auto &row : rows) {
        appserver::test::Values values{
            {QStringLiteral("NOM_CLAV"), QString::fromUtf8(row.password)}};
        if (*row.remark)
            values[QStringLiteral("OBS_ERVA")] = QString::fromUtf8(row.remark);
        server().applyUpdates(dicla, {appserver::test::insertOf(values)});
        stored.append(QString::fromUtf8(row.password));
    }

    const QString csv = folder.filePath(QStringLiteral("claves.csv"));
    ASSERT_EQ(exportDictionary(server(), csv, ExportFormat::Csv), std::size(rows));
    const QList<QByteArray> lines = contentsOf(csv.toLocal8Bit().constData()).split('\n');
    // The export follows the order of the passwords and not that of the cases, so each line is
    // searched for.
    for (const auto &row : rows) {
        EXPECT_TRUE(
            std::any_of(lines.begin(), lines.end(),
                        [&](const QByteArray &line) { return line.startsWith(row.csvStart); }))
            << row.password << " is not written as " << row.csvStart;
    }

    const QString text = folder.filePath(QStringLiteral("claves.txt"));
    ASSERT_EQ(exportDictionary(server(), text, ExportFormat::Text), std::size(rows));
    QStringList written = QString::fromUtf8(contentsOf(text.toLocal8Bit().constData()))
                              .split(u'\n', Qt::SkipEmptyParts);
    written.sort();
    stored.sort();
    EXPECT_EQ(written, stored);
}

// With pages of two the rows split into a, b and b, c. Resuming after the last password seen would
// lose the second b, and resuming at it would write the first one again. The rows are inserted
// directly because an import would skip the repeat.
TEST_P(WordList, ExportsAPasswordHeldTwiceAcrossAPageBoundaryOnce) {
    for (const char *word : {"a", "b", "b", "c"}) {
        server().applyUpdates(
            dicla,
            {appserver::test::insertOf({{QStringLiteral("NOM_CLAV"), QString::fromLatin1(word)}})});
    }
    const QString text = folder.filePath(QStringLiteral("claves.txt"));
    EXPECT_EQ(exportDictionary(server(), text, ExportFormat::Text, {}, 2), 4);
    EXPECT_EQ(contentsOf(text.toLocal8Bit().constData()), QByteArray("a\nb\nb\nc\n"));
}

// Tries a token sent as text, a number in place of the batch, a missing argument and a token this
// session was not given. The category and the wording must be the same on each route, so refusals
// have to survive the trip over the network.
TEST_P(WordList, MethodsRefuseBadArguments) {
    const qint64 token
        = server().call(QStringLiteral("IniciarImportacionDiccionario")).toLongLong();
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("CargarLoteDiccionario"),
                                      {QStringLiteral("1"), QStringLiteral("x")}),
                        appserver::ErrorCategory::Refused, "número de importación");
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("CargarLoteDiccionario"), {token, 5}),
                        appserver::ErrorCategory::Refused, "debe ser un texto");
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("CargarLoteDiccionario"), {token}),
                        appserver::ErrorCategory::Refused, "argumento");
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("TerminarImportacionDiccionario"),
                                      {token + 1, QStringLiteral("ADMIN"), QString()}),
                        appserver::ErrorCategory::Refused, "no está en curso");
}

INSTANTIATE_TEST_SUITE_P(Routes, WordList,
                         ::testing::Values(Route::Embedded, Route::NetworkSqlite,
                                           Route::NetworkPostgres),
                         RouteName());

} // namespace
} // namespace diccionario
