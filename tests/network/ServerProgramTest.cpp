// The tarvex-appserver program as an administrator runs it: its help, its refusals of a wrong
// command line, and a real start on a loopback port that a client logs in to, until SIGTERM.
#include "tests/appserver/ServerTestSupport.h"

#include "appserver/network/NetworkClient.h"
#include "appserver/network/UserFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

namespace appserver::test {
namespace {

QString program() {
    return qEnvironmentVariable("TARVEX_BIN_DIR") + QStringLiteral("/tarvex-appserver");
}

struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

Outcome run(const QStringList &arguments, const QByteArray &input = {}) {
    QProcess process;
    process.start(program(), arguments);
    EXPECT_TRUE(process.waitForStarted(10'000)) << program().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60'000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

TEST(ServerProgram, ExplainsItselfWithHelp) {
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *expected : {"Uso: tarvex-appserver", "--postgresql CADENA", "--sqlite ARCHIVO",
                                 "--listen", "127.0.0.1:7420", "--users", "--hash-password"})
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(expected))) << expected;
}

struct CommandLineCase {
    const char *name;
    std::vector<const char *> arguments;
    int exitCode;
    const char *fragment; // of the error output
};

void PrintTo(const CommandLineCase &c, std::ostream *out) {
    *out << c.name;
}

const CommandLineCase badCommandLines[] = {
    {"NoDatabase", {}, 2, "indique la base de datos con --postgresql o --sqlite"},
    {"TwoDatabases", {"--sqlite", "a.db", "--postgresql", "dbname=x"}, 2, "una sola base de datos"},
    {"UnknownOption", {"--puerto", "1"}, 2, "opción desconocida \"--puerto\""},
    {"MissingValue", {"--sqlite"}, 2, "falta el valor de --sqlite"},
    {"BadClientLimit", {"--sqlite", "a.db", "--max-clients", "cero"}, 2, "--max-clients espera"},
    {"ListenOnAName",
     {"--sqlite", "a.db", "--listen", "servidor:7420"},
     2,
     "--listen espera una dirección IP"},
    {"NoUserFile",
     {"--sqlite", "a.db", "--users", "/no/existe/usuarios"},
     1,
     "No se puede leer el archivo de usuarios \"/no/existe/usuarios\""},
};

class BadCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(BadCommandLine, StopsWithAClearMessage) {
    QStringList arguments;
    for (const char *argument : GetParam().arguments)
        arguments.append(QString::fromUtf8(argument));
    const Outcome result = run(arguments);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(GetParam().fragment)))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BadCommandLine, ::testing::ValuesIn(badCommandLines),
                         CaseName());

TEST(ServerProgram, ServesTheLoginsOfItsUserFileUntilStopped) {
    QTemporaryDir folder;
    const QString password = QStringLiteral("Una clave, con blancos");
    // The administrator's way of adding a user.
    const Outcome hashed = run({QStringLiteral("--hash-password"), QStringLiteral("ADMIN")},
                               password.toUtf8() + '\n');
    ASSERT_EQ(hashed.exitCode, 0) << hashed.err.toStdString();
    EXPECT_FALSE(hashed.out.contains(password));
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(hashed.out.toUtf8());
    file.close();

    QProcess server;
    server.setReadChannel(QProcess::StandardError); // its log
    server.start(program(), {QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                             QStringLiteral("--users"), users, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0")});
    ASSERT_TRUE(server.waitForStarted(10'000));
    // It says where it listens once it does.
    QString log;
    const QRegularExpression listening(QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    const QDeadlineTimer patience(30'000);
    while (!(match = listening.match(log)).hasMatch() && !patience.hasExpired()
           && server.state() == QProcess::Running) {
        server.waitForReadyRead(500);
        log += QString::fromLocal8Bit(server.readAllStandardError());
    }
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    const QString address = QStringLiteral("127.0.0.1:") + match.captured(1);

    {
        const std::unique_ptr<AppServer> client
            = network::connectToServer(address, QStringLiteral("ADMIN"), password);
        EXPECT_NO_THROW(
            client->fetch(QStringLiteral("DtsPGnDicla"), QStringLiteral("SELECT * FROM GN_DICLA")));
        EXPECT_SERVER_ERROR(
            network::connectToServer(address, QStringLiteral("ADMIN"), QStringLiteral("otra")),
            ErrorCategory::Refused, "usuario o contraseña incorrectos");
    }

    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(30'000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    log += QString::fromLocal8Bit(server.readAllStandardError());
    EXPECT_TRUE(log.contains(QStringLiteral("sesión iniciada por el usuario \"ADMIN\"")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("detenido"))) << log.toStdString();
    EXPECT_FALSE(log.contains(password));
}

} // namespace
} // namespace appserver::test
