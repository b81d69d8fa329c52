// tarvex-policy import-dictionary and export-dictionary run as an administrator runs them: on a
// database file through the embedded server, and over the network through tarvex-appserver on
// PostgreSQL (skipped without TARVEX_TEST_POSTGRES).
#include "appserver/network/UserFile.h"
#include "policycli/Program.h"
#include "tests/network/ServerProcessLog.h"
#include "tests/network/TestDatabase.h"
#include "tests/support/ProgramRun.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;
using appserver::test::Backend;
using appserver::test::TestDatabase;

const QString serverUser = u"ADMIN"_s;
const QString serverPassword = u"Clave-De-Prueba-1"_s;
// A login the server takes whose name is longer than the stamp's column.
const QString longUser = u"ADMINISTRADOR"_s;

// tarvex-appserver on database, with one user, until the end of the test.
class AppServerProcess {
public:
    AppServerProcess(const TestDatabase &database, const QTemporaryDir &folder) {
        const QString users = folder.filePath(u"usuarios"_s);
        QFile file(users);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << users.toStdString();
        // Few iterations: hashing is not what is tested here.
        for (const QString &user : {serverUser, longUser})
            file.write(
                (appserver::network::userFileLine(user, serverPassword, 1000) + u'\n').toUtf8());
        file.close();
        EXPECT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        process_.setReadChannel(QProcess::StandardError);
        process_.start(builtProgram(u"tarvex-appserver"_s),
                       {u"--postgresql"_s, database.connectionString(), u"--users"_s, users,
                        u"--listen"_s, u"127.0.0.1:0"_s});
        if (!process_.waitForStarted(10'000))
            log_ = process_.errorString();
        else if (const quint16 port = appserver::test::waitUntilListening(process_, log_);
                 port != 0)
            address_ = u"127.0.0.1:%1"_s.arg(port);
    }
    ~AppServerProcess() {
        process_.terminate();
        if (!process_.waitForFinished(30'000))
            process_.kill();
    }
    AppServerProcess(const AppServerProcess &) = delete;
    AppServerProcess &operator=(const AppServerProcess &) = delete;

    // Empty when it does not listen; log() then says why.
    const QString &address() const { return address_; }
    const QString &log() const { return log_; }

private:
    QProcess process_;
    QString log_;
    QString address_;
};

QByteArray longLine() {
    return QByteArray(101, 'x');
}

Backend backendOf(Backend backend) {
    return backend;
}
template<class Case> Backend backendOf(const appserver::test::OnBackend<Case> &param) {
    return param.backend;
}

// A dictionary that holds "qwerty", reached as the parameter says: a database file, or
// tarvex-appserver on PostgreSQL.
template<class Param> class DictionaryProgram : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << appserver::test::noPostgres;
        ASSERT_TRUE(dir.isValid());
        environment = environmentWithHomeIn(dir.path());
        database.open()->applyUpdates(u"DtsPGnDicla"_s,
                                      {appserver::test::insertOf({{u"NOM_CLAV"_s, u"qwerty"_s}})});
        if (networked()) {
            server = std::make_unique<AppServerProcess>(database, dir);
            ASSERT_FALSE(server->address().isEmpty()) << server->log().toStdString();
            environment.insert(u"TARVEX_PASSWORD"_s, serverPassword);
        }
    }

    bool networked() const { return database.backend() == Backend::Postgres; }
    // The connection options before the command. On a file, --user names the stamp's user
    // (instead of this session's, which may be too long for it).
    QStringList connection() const {
        if (networked())
            return {u"--protocol"_s,   u"tcp"_s,    u"--server"_s,
                    server->address(), u"--user"_s, serverUser};
        return {u"--server"_s, database.sqlitePath(), u"--user"_s, serverUser};
    }
    ProgramRun policy(const QStringList &arguments) {
        return runProgram(u"tarvex-policy"_s, connection() + arguments, environment);
    }
    QString file(const QString &name, const QByteArray &content) const {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly)) << path.toStdString();
        out.write(content);
        return path;
    }
    QByteArray contentOf(const QString &path) const {
        QFile in(path);
        EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
        return in.readAll();
    }
    // Sorted here: the backends' collations differ.
    QStringList passwords() const {
        QStringList all = database.column(u"SELECT rtrim(NOM_CLAV) FROM GN_DICLA"_s);
        all.sort();
        return all;
    }

    TestDatabase database{backendOf(this->GetParam())};
    QTemporaryDir dir;
    QProcessEnvironment environment;
    std::unique_ptr<AppServerProcess> server;
};

using DictionaryCommand = DictionaryProgram<Backend>;

TEST_P(DictionaryCommand, ImportsNewPasswordsWithTheRemarkAndSumsUpTheRest) {
    // Repeated against the table and within the file, letter case ignored; one line too long.
    const QString list = file(u"lista.txt"_s, "Verano2024\nQWERTY\n  otoño  \r\n\nverano2024\n"
                                                  + longLine() + "\n#!comment: fin\n");
    const ProgramRun run
        = policy({u"import-dictionary"_s, u"--remark"_s, u"Lista de prueba"_s, list});
    ASSERT_EQ(run.exitCode, policycli::exitDone) << run.err.toStdString();
    EXPECT_EQ(run.out, u"7 líneas: 2 nuevas, 2 repetidas, 1 demasiado larga, 1 en blanco, 1 de "
                       u"comentario.\nNo se importan las de más de 100 caracteres (línea 6).\n"
                       u"Se importaron al diccionario 2 claves.\n"_s);
    // Neither a terminal's progress line nor anything else when standard error is a pipe.
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

    EXPECT_EQ(passwords(), (QStringList{u"Verano2024"_s, u"otoño"_s, u"qwerty"_s}));
    QStringList stamps = database.column(
        u"SELECT NOM_CLAV || '|' || OBS_ERVA || '|' || ACT_ESTA || '|' || ACT_USUA FROM GN_DICLA "
        u"WHERE OBS_ERVA IS NOT NULL"_s);
    stamps.sort();
    EXPECT_EQ(stamps, (QStringList{u"Verano2024|Lista de prueba|A|"_s + serverUser,
                                   u"otoño|Lista de prueba|A|"_s + serverUser}));
}

TEST_P(DictionaryCommand, NamesTheFileInTheDefaultRemarkAndTakesLatin1) {
    const QString list = file(u"latin1.lst"_s, "contrase\xf1"
                                               "a\nA\xf1o2024\n");
    const ProgramRun run = policy({u"import-dictionary"_s, list});
    ASSERT_EQ(run.exitCode, policycli::exitDone) << run.err.toStdString();
    EXPECT_TRUE(run.out.startsWith(u"2 líneas: 2 nuevas, 0 repetidas, 0 demasiado largas.\n"_s))
        << run.out.toStdString();
    EXPECT_EQ(passwords(), (QStringList{u"Año2024"_s, u"contraseña"_s, u"qwerty"_s}));
    EXPECT_EQ(
        database.column(u"SELECT DISTINCT rtrim(OBS_ERVA) FROM GN_DICLA WHERE OBS_ERVA IS NOT "
                        u"NULL"_s),
        QStringList{u"Importado de latin1.lst"_s});
}

TEST_P(DictionaryCommand, SaysSoWhenNothingIsNew) {
    const QString list = file(u"viejas.txt"_s, "QWERTY\nqwerty\n");
    const ProgramRun run = policy({u"import-dictionary"_s, list});
    EXPECT_EQ(run.exitCode, policycli::exitDone) << run.err.toStdString();
    EXPECT_EQ(run.out, u"2 líneas: 0 nuevas, 2 repetidas, 0 demasiado largas.\nNo hay claves "
                       u"nuevas que importar.\n"_s);
    EXPECT_EQ(passwords(), QStringList{u"qwerty"_s});
}

struct RefusedImport {
    const char *name;
    QByteArray content;
    QStringList options;
    const char *message; // on standard error
};

// Nothing of the file is imported, with exit code 2 and the reason.
using RefusedDictionaryImport = DictionaryProgram<appserver::test::OnBackend<RefusedImport>>;

TEST_P(RefusedDictionaryImport, LeavesTheDictionaryAsItWas) {
    const RefusedImport &c = GetParam().c;
    const ProgramRun run = policy(QStringList{u"import-dictionary"_s} + c.options
                                  + QStringList{file(u"lista.txt"_s, c.content)});
    EXPECT_EQ(run.exitCode, policycli::exitError) << run.out.toStdString();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(u"tarvex-policy: "_s)) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.message))) << run.err.toStdString();
    EXPECT_EQ(passwords(), QStringList{u"qwerty"_s});
}

const RefusedImport refusedImports[] = {
    {"NeitherUtf8NorLatin1",
     "buena\nma\xc3\xb1"
     "ana\nt\xe9\n\xe2\x80\x99\n",
     {},
     "no se importó lista.txt. El archivo no está en UTF-8 (la línea 3 no lo es) ni en Latin-1 "
     "(la línea 4 no lo es)."},
    {"ControlCharacter",
     "buena\notra\nmala\x01\n",
     {},
     "no se importó lista.txt. La línea 3 lleva un carácter de control (código 1)"},
    // Checked as the server checks it before a line is read: the stamp's width.
    {"RemarkTooLong",
     "nueva\n",
     {u"--remark"_s, QString(256, u'r')},
     "El valor del campo OBS_ERVA tiene 256 caracteres"},
    {"UserTooLong",
     "nueva\n",
     {u"--user"_s, longUser},
     "El valor del campo ACT_USUA tiene 13 caracteres y el campo admite como máximo 8. Indique"},
};

INSTANTIATE_TEST_SUITE_P(Files, RefusedDictionaryImport,
                         ::testing::ValuesIn(appserver::test::onBothBackends(refusedImports)),
                         appserver::test::BackendCaseName());

TEST_P(DictionaryCommand, ExportsTextAndCsvThatImportBackWhole) {
    ASSERT_EQ(policy({u"import-dictionary"_s, u"--remark"_s, u"Con \"comillas\", y coma"_s,
                      file(u"lista.txt"_s, "Verano2024\notoño\n-12345\n")})
                  .exitCode,
              policycli::exitDone);

    const QString text = dir.filePath(u"diccionario.txt"_s);
    const ProgramRun exported = policy({u"export-dictionary"_s, text});
    ASSERT_EQ(exported.exitCode, policycli::exitDone) << exported.err.toStdString();
    EXPECT_EQ(exported.out, u"Se exportaron 4 claves a %1.\n"_s.arg(text));
    EXPECT_TRUE(exported.err.isEmpty()) << exported.err.toStdString();
    QStringList lines = QString::fromUtf8(contentOf(text)).split(u'\n');
    EXPECT_EQ(lines.takeLast(), QString()); // each line ends with a line feed
    lines.sort();
    // Exactly as stored, even what a spreadsheet would take for a formula.
    EXPECT_EQ(lines, (QStringList{u"-12345"_s, u"Verano2024"_s, u"otoño"_s, u"qwerty"_s}));

    // --csv, or a name ending in .csv: a title line, then each row with its remark and stamp, a
    // cell that a spreadsheet would run as a formula made text.
    for (const QStringList &arguments :
         {QStringList{u"--csv"_s, dir.filePath(u"diccionario.dat"_s)},
          QStringList{dir.filePath(u"diccionario.CSV"_s)}}) {
        const ProgramRun csv = policy(QStringList{u"export-dictionary"_s} + arguments);
        ASSERT_EQ(csv.exitCode, policycli::exitDone) << csv.err.toStdString();
        const QStringList rows
            = QString::fromUtf8(contentOf(arguments.back())).split(u"\r\n"_s, Qt::SkipEmptyParts);
        ASSERT_EQ(rows.size(), 5) << rows.join(u'|').toStdString();
        EXPECT_EQ(rows[0], u"Clave,Observaciones,Usuario,Fecha,Operación"_s);
        QStringList data = rows.mid(1);
        data.sort();
        EXPECT_TRUE(data[0].startsWith(u"'-12345,"_s)) << data[0].toStdString();
        EXPECT_TRUE(data[1].startsWith(
            u"Verano2024,\"Con \"\"comillas\"\", y coma\",%1,"_s.arg(serverUser)))
            << data[1].toStdString();
        EXPECT_TRUE(data[1].endsWith(u",A"_s)) << data[1].toStdString();
        EXPECT_TRUE(data[3].startsWith(u"qwerty,,"_s)) << data[3].toStdString();
    }

    // The text export imports back: into this dictionary nothing is new; emptied, all of it.
    const ProgramRun again = policy({u"import-dictionary"_s, text});
    EXPECT_EQ(again.exitCode, policycli::exitDone) << again.err.toStdString();
    EXPECT_TRUE(again.out.startsWith(u"4 líneas: 0 nuevas, 4 repetidas"_s))
        << again.out.toStdString();
    database.exec(u"DELETE FROM GN_DICLA"_s);
    const ProgramRun back = policy({u"import-dictionary"_s, text});
    EXPECT_EQ(back.exitCode, policycli::exitDone) << back.err.toStdString();
    EXPECT_EQ(passwords(), (QStringList{u"-12345"_s, u"Verano2024"_s, u"otoño"_s, u"qwerty"_s}));
}

TEST_P(DictionaryCommand, FailsWithAReasonWhenTheFileOrTheServerCannotBeReached) {
    const ProgramRun missing = policy({u"import-dictionary"_s, dir.filePath(u"no-hay.txt"_s)});
    EXPECT_EQ(missing.exitCode, policycli::exitError);
    EXPECT_TRUE(missing.err.contains(u"no se puede abrir"_s)) << missing.err.toStdString();

    // A folder that does not exist: the export cannot write there, and says so.
    const ProgramRun unwritable
        = policy({u"export-dictionary"_s, dir.filePath(u"no-hay/diccionario.txt"_s)});
    EXPECT_EQ(unwritable.exitCode, policycli::exitError);
    EXPECT_TRUE(unwritable.err.contains(u"No se pudo escribir"_s)) << unwritable.err.toStdString();

    const QStringList unreachable
        = networked() ? QStringList{u"--protocol"_s, u"tcp"_s, u"--server"_s, u"127.0.0.1:1"_s}
                      : QStringList{u"--server"_s, dir.filePath(u"otra.db"_s)};
    for (const QString &command : {u"import-dictionary"_s, u"export-dictionary"_s}) {
        const ProgramRun run = runProgram(
            u"tarvex-policy"_s, unreachable + QStringList{command, file(u"lista.txt"_s, "nueva\n")},
            environment);
        EXPECT_EQ(run.exitCode, policycli::exitError) << run.out.toStdString();
        EXPECT_TRUE(run.err.startsWith(u"tarvex-policy: "_s)) << run.err.toStdString();
    }
    EXPECT_EQ(passwords(), QStringList{u"qwerty"_s});
}

// On a terminal, the progress of each step on one line that the summary then replaces.
TEST_P(DictionaryCommand, ShowsItsProgressOnATerminal) {
    QByteArray list;
    for (int i = 0; i < 20'000; ++i)
        list += "clave" + QByteArray::number(i) + '\n';
    QStringList command{builtProgram(u"tarvex-policy"_s)};
    command += connection();
    command += QStringList{u"import-dictionary"_s, file(u"lista.txt"_s, list)};
    for (QString &word : command)
        word = u"'"_s + word.replace(u"'"_s, u"'\\''"_s) + u"'"_s;
    // script(1) runs it on a pseudo-terminal and copies what it writes there.
    const ProgramRun run = runProgram(
        u"/usr/bin/script"_s,
        {u"--quiet"_s, u"--return"_s, u"--command"_s, command.join(u' '), u"/dev/null"_s},
        environment);
    ASSERT_EQ(run.exitCode, policycli::exitDone) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"\rLeyendo lista.txt: 100 %"_s)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"\rImportando 20.000 claves…"_s)) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(u"\r20.000 líneas: 20.000 nuevas, 0 repetidas"_s))
        << run.out.toStdString();
    EXPECT_EQ(passwords().size(), 20'001);
}

INSTANTIATE_TEST_SUITE_P(Backends, DictionaryCommand,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         appserver::test::BackendName());

} // namespace
