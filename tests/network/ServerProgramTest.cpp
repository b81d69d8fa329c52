// The tarvex-appserver program as an administrator runs it: its help, its refusals of a wrong
// command line or configuration file, its secrets, the commands that keep the user file, and
// real starts on a loopback port that clients log in to, until SIGTERM.
#include "tests/appserver/ServerTestSupport.h"
#include "tests/network/ServerProcessLog.h"
#include "tests/network/TestDatabase.h"
#include "tests/support/FileMode.h"

#include "appserver/network/NetworkClient.h"
#include "appserver/network/Scram.h"
#include "appserver/network/UserFile.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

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

using Environment = std::vector<std::pair<QString, QString>>;

Outcome run(const QStringList &arguments, const QByteArray &input = {},
            const Environment &environment = {}) {
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : environment)
        variables.insert(name, value);
    process.setProcessEnvironment(variables);
    process.start(program(), arguments);
    EXPECT_TRUE(process.waitForStarted(10'000)) << program().toStdString();
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60'000));
    return {process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
            QString::fromLocal8Bit(process.readAllStandardError())};
}

QStringList toArguments(const std::vector<const char *> &arguments) {
    QStringList list;
    for (const char *argument : arguments)
        list.append(QString::fromUtf8(argument));
    return list;
}

void writeFile(const QString &path, const QByteArray &content,
               QFileDevice::Permissions permissions
               = QFileDevice::ReadOwner | QFileDevice::WriteOwner) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(content);
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
}

// The server started with arguments, once it says where it listens; stopped with SIGTERM (and
// checked to stop cleanly) by stop() or at the end of the test.
class RunningServer {
public:
    // childSetUp, when given, runs in the child before the program starts.
    explicit RunningServer(const QStringList &arguments, const Environment &environment = {},
                           const std::function<void()> &childSetUp = {}) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : environment)
            variables.insert(name, value);
        process_.setProcessEnvironment(variables);
        if (childSetUp)
            process_.setChildProcessModifier(childSetUp);
        process_.setReadChannel(QProcess::StandardError); // its log
        process_.start(program(), arguments);
        EXPECT_TRUE(process_.waitForStarted(10'000));
        if (const quint16 port = waitUntilListening(process_, log_); port != 0)
            address_ = QStringLiteral("127.0.0.1:%1").arg(port);
    }
    ~RunningServer() {
        if (process_.state() == QProcess::Running)
            stop();
    }
    RunningServer(const RunningServer &) = delete;
    RunningServer &operator=(const RunningServer &) = delete;

    // Empty when it did not start; log() says why.
    const QString &address() const { return address_; }
    qint64 processId() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }

    void stop() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        EXPECT_TRUE(process_.waitForFinished(30'000));
        EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process_.exitCode(), 0);
        log_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }

    const QString &log() {
        log_ += QString::fromLocal8Bit(process_.readAllStandardError());
        return log_;
    }

private:
    QProcess process_;
    QString log_;
    QString address_;
};

TEST(ServerProgram, ExplainsItselfWithHelp) {
    const Outcome help = run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *expected : {"Uso: tarvex-appserver",
                                 "--postgresql CADENA",
                                 "--sqlite ARCHIVO",
                                 "--listen",
                                 "127.0.0.1:7420",
                                 "--users",
                                 "--hash-password",
                                 "--set-password USUARIO",
                                 "--remove-user USUARIO",
                                 "--config ARCHIVO",
                                 "/etc/tarvex/appserver.conf",
                                 "--tls-certificate ARCHIVO",
                                 "--tls-key ARCHIVO",
                                 "--allow-plain-clients",
                                 "--session-key-file ARCHIVO",
                                 "TARVEX_APPSERVER_SESSION_KEY",
                                 "--ticket-lifetime",
                                 "--refused-login-delay",
                                 "--max-refused-login-delay",
                                 "--lookup-postgresql CADENA",
                                 "--statement-timeout DURACIÓN",
                                 "--max-reply-size MIB",
                                 "\"clave = valor\""})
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
    {"UnknownOptionWithItsValue",
     {"--sqlite", "a.db", "--pasword=Secreto123"},
     2,
     "opción desconocida \"--pasword\"."},
    {"MissingValue", {"--sqlite"}, 2, "falta el valor de --sqlite"},
    {"EmptyValue", {"--sqlite", "a.db", "--users="}, 2, "falta el valor de --users"},
    {"BadClientLimit", {"--sqlite", "a.db", "--max-clients", "cero"}, 2, "--max-clients espera"},
    {"BadStatementTimeout",
     {"--sqlite", "a.db", "--statement-timeout", "nunca"},
     2,
     "--statement-timeout espera una duración mayor que 0"},
    {"BadReplySize", {"--sqlite", "a.db", "--max-reply-size", "1GB"}, 2, "--max-reply-size espera"},
    {"ListenOnAName",
     {"--sqlite", "a.db", "--listen", "servidor:7420"},
     2,
     "--listen espera una dirección IP"},
    {"ListenOnABadPort",
     {"--sqlite", "a.db", "--listen", "127.0.0.1:99999"},
     2,
     "--listen espera una dirección IP"},
    {"NoUserFile",
     {"--sqlite", "a.db", "--users", "/no/existe/usuarios"},
     1,
     "No se puede leer el archivo de usuarios \"/no/existe/usuarios\""},
    {"MissingConfigFile",
     {"--config", "/no/existe/appserver.conf", "--sqlite", "a.db"},
     2,
     "no existe el archivo de configuración \"/no/existe/appserver.conf\""},
    {"TwoCommands",
     {"--set-password", "ANA", "--remove-user", "ANA"},
     2,
     "indique una sola orden: --set-password o --remove-user"},
    {"BadDuration",
     {"--sqlite", "a.db", "--ticket-lifetime", "una hora"},
     2,
     "--ticket-lifetime espera una duración mayor que 0 (500ms, 30s, 15min, 12h, 7d), no \"una "
     "hora\""},
    {"ZeroDelay",
     {"--sqlite", "a.db", "--refused-login-delay", "0s"},
     2,
     "--refused-login-delay espera una duración mayor que 0"},
    {"EndlessTicket",
     {"--sqlite", "a.db", "--ticket-lifetime", "999999999999d"},
     2,
     "--ticket-lifetime espera una duración de menos de 68 años"},
    {"FractionOfASecondTicket",
     {"--sqlite", "a.db", "--ticket-lifetime", "1500ms"},
     2,
     "--ticket-lifetime espera una duración en segundos enteros"},
    {"MaximumDelayBelowFirst",
     {"--sqlite", "a.db", "--refused-login-delay", "10s", "--max-refused-login-delay", "5s"},
     2,
     "--max-refused-login-delay (5000 ms) no puede ser menor que --refused-login-delay (10000 ms)"},
    {"BadFlag",
     {"--sqlite", "a.db", "--allow-plain-clients=quizá"},
     2,
     "--allow-plain-clients espera sí o no, no \"quizá\""},
    {"CertificateWithoutKey",
     {"--sqlite", "a.db", "--tls-certificate", "servidor.pem"},
     2,
     "indique el certificado y la clave TLS juntos: falta tls-key"},
    {"BadUserName", {"--set-password", "ANA:X"}, 2, "el usuario no puede estar vacío, llevar ':'"},
};

class BadCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(BadCommandLine, StopsWithAClearMessage) {
    const Outcome result = run(toArguments(GetParam().arguments));
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(GetParam().fragment)))
        << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BadCommandLine, ::testing::ValuesIn(badCommandLines),
                         CaseName());

struct ConfigCase {
    const char *name;
    const char *content; // of the file
    int line;            // that the message names
    const char *fragment;
};

void PrintTo(const ConfigCase &c, std::ostream *out) {
    *out << c.name;
}

const ConfigCase badConfigFiles[] = {
    {"UnknownKey", "# servidor de pruebas\nsqlite = t.db\npuerto = 7420\n", 3,
     "clave desconocida \"puerto\" (las claves son: listen, postgresql"},
    {"BadValue", "sqlite = t.db\n\nmax-clients = cero\n", 3,
     "max-clients espera un número mayor que 0, no \"cero\""},
    {"BadListen", "listen = servidor:7420\n", 1, "listen espera una dirección IP y un puerto"},
    {"BadDuration", "sqlite = t.db\nmax-refused-login-delay = pronto\n", 2,
     "max-refused-login-delay espera una duración mayor que 0"},
    {"BadFlag", "allow-plain-clients = a veces\n", 1, "allow-plain-clients espera sí o no"},
    {"NoEqualsSign", "sqlite = t.db\nusers /etc/usuarios\n", 2,
     "se esperaba una línea \"clave = valor\""},
    {"Section", "[servidor]\nsqlite = t.db\n", 1, "el archivo no lleva secciones"},
    {"KeyGivenTwice", "listen = 127.0.0.1:0\nsqlite = t.db\nlisten = 0.0.0.0:7420\n", 3,
     "listen ya se dio en la línea 1"},
    {"EmptyValue", "sqlite =\n", 1, "falta el valor de sqlite"},
    {"TwoDatabases", "postgresql = dbname=tarvex\nsqlite = t.db\n", 2,
     "indique una sola base de datos: postgresql o sqlite"},
    {"CommandLineOptionAsKey", "--listen = 127.0.0.1:0\n", 1, "clave desconocida \"--listen\""},
};

class BadConfigFile : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(BadConfigFile, StopsNamingFileAndLine) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("appserver.conf"));
    writeFile(path, GetParam().content);
    const Outcome result = run({QStringLiteral("--config"), path});
    EXPECT_EQ(result.exitCode, 2) << result.err.toStdString();
    const QString expected = QStringLiteral("tarvex-appserver: archivo \"%1\", línea %2: %3")
                                 .arg(path)
                                 .arg(GetParam().line)
                                 .arg(QString::fromUtf8(GetParam().fragment));
    EXPECT_TRUE(result.err.contains(expected)) << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(ConfigFiles, BadConfigFile, ::testing::ValuesIn(badConfigFiles),
                         CaseName());

TEST(ServerProgram, ReportsAnUnreadableConfigFile) {
    QTemporaryDir folder;
    // A folder in the file's place: unreadable whoever runs the test.
    const Outcome result = run({QStringLiteral("--config"), folder.path()});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_TRUE(result.err.contains(
        QStringLiteral("no se puede leer el archivo de configuración \"%1\"").arg(folder.path())))
        << result.err.toStdString();
}

// Writes the database's policy record, active and with these rules besides.
void writeActivePolicy(AppServer &server, Values rules) {
    rules[QStringLiteral("COD_MODU")] = 1;
    rules[QStringLiteral("ACT_SEGU")] = QStringLiteral("S");
    server.applyUpdates(QStringLiteral("DtsPGpPSegu"), {insertOf(rules)});
}

// The administrator's way of adding a user to the file at path.
void setPassword(const QString &users, const QString &user, const QString &password,
                 const QStringList &more = {}) {
    const Outcome set
        = run(QStringList{QStringLiteral("--users"), users, QStringLiteral("--set-password"), user}
                  + more,
              password.toUtf8() + '\n');
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    EXPECT_TRUE(
        set.out.contains(QStringLiteral("contraseña del usuario \"%1\" guardada").arg(user)))
        << set.out.toStdString();
    EXPECT_FALSE(set.out.contains(password) || set.err.contains(password));
}

TEST(ServerProgram, ServesTheLoginsOfItsUserFileUntilStopped) {
    QTemporaryDir folder;
    const QString password = QStringLiteral("Una clave, con blancos");
    // The line for a user file written by hand.
    const Outcome hashed = run({QStringLiteral("--hash-password"), QStringLiteral("ADMIN")},
                               password.toUtf8() + '\n');
    ASSERT_EQ(hashed.exitCode, 0) << hashed.err.toStdString();
    EXPECT_FALSE(hashed.out.contains(password));
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    writeFile(users, hashed.out.toUtf8());

    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    {
        const std::unique_ptr<AppServer> client
            = network::connectToServer(server.address(), QStringLiteral("ADMIN"), password);
        EXPECT_NO_THROW(
            client->fetch(QStringLiteral("DtsPGnDicla"), QStringLiteral("SELECT * FROM GN_DICLA")));
        EXPECT_SERVER_ERROR(network::connectToServer(server.address(), QStringLiteral("ADMIN"),
                                                     QStringLiteral("otra")),
                            ErrorCategory::Refused, "usuario o contraseña incorrectos");
    }
    server.stop();
    const QString &log = server.log();
    EXPECT_TRUE(log.contains(QStringLiteral("sesión iniciada por el usuario \"ADMIN\"")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("detenido"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("se creó la base de datos SQLite \"%1\"")
                                 .arg(folder.filePath(QStringLiteral("t.db")))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(password));
}

// Started under a low limit of open descriptors, the server raises it to the hard limit, fits
// its clients into it, and turns away what does not fit instead of running out (which would end
// it): here a flood of silent connections from many addresses.
TEST(ServerProgram, FitsItsClientsToTheDescriptorsItMayOpen) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    const QString password = QStringLiteral("clave-de-prueba");
    setPassword(users, QStringLiteral("ADMIN"), password);
    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0"), QStringLiteral("--max-clients"),
                          QStringLiteral("64")},
                         {}, [] {
                             const rlimit low{48, 160};
                             ::setrlimit(RLIMIT_NOFILE, &low);
                         });
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("no alcanza para 64 clientes")))
        << server.log().toStdString();
    QFile limits(QStringLiteral("/proc/%1/limits").arg(server.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLatin1(limits.readAll())
                    .contains(QRegularExpression(QStringLiteral("Max open files +160 +160"))));

    const quint16 port = server.address().section(u':', 1).toUShort();
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    for (int host = 2; host < 42; ++host) {
        for (int i = 0; i < 8; ++i) {
            flood.push_back(std::make_unique<QTcpSocket>());
            flood.back()->bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(host)));
            flood.back()->connectToHost(QHostAddress::LocalHost, port);
            flood.back()->waitForConnected(5000);
        }
    }
    // Turned away, in words while the refusals' own places last.
    const std::optional<ServerError> turnedAway = errorOf(
        [&] { network::connectToServer(server.address(), QStringLiteral("ADMIN"), password); });
    if (turnedAway) {
        EXPECT_EQ(turnedAway->category(), ErrorCategory::Connection);
    }
    EXPECT_TRUE(server.running()) << server.log().toStdString();
    flood.clear();
    // Their places free as the server sees them go.
    std::optional<ServerError> last;
    const QDeadlineTimer patience(20'000);
    do {
        last = errorIfAny([&] {
            network::connectToServer(server.address(), QStringLiteral("ADMIN"), password)
                ->fetch(QStringLiteral("DtsPGnDicla"), QStringLiteral("SELECT * FROM GN_DICLA"));
        });
    } while (last && !patience.hasExpired() && server.running());
    EXPECT_FALSE(last) << last->message().toStdString();
    server.stop();
}

TEST(ServerProgram, TakesItsSettingsFromTheConfigFileUnderTheCommandLine) {
    QTemporaryDir folder;
    const QString password = QStringLiteral("clave-de-prueba");
    // The file's paths are relative to its folder; its address is not one of this machine, so
    // the server starts only when the command line's replaces it.
    const QString config = folder.filePath(QStringLiteral("appserver.conf"));
    writeFile(config, "# servidor de pruebas\n"
                      "listen = 192.0.2.1:7420\n"
                      "sqlite = \"datos.db\"\n"
                      "   users   =   usuarios   \n"
                      "; sin TLS en las pruebas\n"
                      "max-clients = 4\n"
                      "refused-login-delay = 50ms\n"
                      "max-refused-login-delay = 1s\n");
    // --set-password finds the user file through the configuration too.
    const Outcome set = run({QStringLiteral("--config"), config, QStringLiteral("--set-password"),
                             QStringLiteral("ANA")},
                            password.toUtf8() + '\n');
    ASSERT_EQ(set.exitCode, 0) << set.err.toStdString();
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    ASSERT_TRUE(QFile::exists(users)) << set.out.toStdString();

    RunningServer server({QStringLiteral("--config"), config, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    const std::unique_ptr<AppServer> client
        = network::connectToServer(server.address(), QStringLiteral("ANA"), password);
    EXPECT_NO_THROW(client->call(QStringLiteral("BuscarFechaServidor")));
    server.stop();
    const QString &log = server.log();
    EXPECT_TRUE(log.contains(QStringLiteral("configuración de \"%1\"").arg(config)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("base de datos SQLite \"%1\"; 1 usuarios en \"%2\"")
                                 .arg(folder.filePath(QStringLiteral("datos.db")), users)))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("clave de sesión aleatoria de este proceso")))
        << log.toStdString();
}

TEST(ServerProgram, ADatabaseOnTheCommandLineReplacesTheFilesOfTheOtherKind) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    // Nothing listens on port 1: the file's database, if used, would stop the start.
    const QString config = folder.filePath(QStringLiteral("appserver.conf"));
    writeFile(config, "postgresql = host=127.0.0.1 port=1 dbname=tarvex\nusers = usuarios\n");
    const QString database = folder.filePath(QStringLiteral("t.db"));
    RunningServer server({QStringLiteral("--config"), config, QStringLiteral("--sqlite"), database,
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("base de datos SQLite \"%1\"").arg(database)))
        << server.log().toStdString();
}

// The database named in the configuration file, on either backend.
class ConfiguredDatabase : public BothBackends {
protected:
    // The option that names this case's database to tarvex-appserver.
    QStringList databaseArguments() const {
        return database.backend() == Backend::Postgres
                   ? QStringList{QStringLiteral("--postgresql"), database.connectionString()}
                   : QStringList{QStringLiteral("--sqlite"), database.sqlitePath()};
    }
    // The database served to the logins of users, on a free port of the loopback, then extra.
    QStringList servingArguments(const QString &users, const QStringList &extra = {}) const {
        return databaseArguments()
               + QStringList{QStringLiteral("--users"), users, QStringLiteral("--listen"),
                             QStringLiteral("127.0.0.1:0")}
               + extra;
    }
};

TEST_P(ConfiguredDatabase, IsServedToTheWorkstations) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const bool postgres = database.backend() == Backend::Postgres;
    const QString config = folder.filePath(QStringLiteral("appserver.conf"));
    writeFile(config, (postgres ? "postgresql = " + database.connectionString().toUtf8()
                                : "sqlite = " + database.sqlitePath().toUtf8())
                          + "\nusers = usuarios\nlisten = 127.0.0.1:0\n");
    RunningServer server({QStringLiteral("--config"), config});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains(postgres ? QStringLiteral("base de datos PostgreSQL")
                                               : QStringLiteral("base de datos SQLite")))
        << server.log().toStdString();
    // Said once, at start, where lookup queries share the server's session.
    EXPECT_EQ(server.log().count(QStringLiteral("aviso: las consultas de búsqueda comparten la "
                                                "sesión del servidor")),
              postgres ? 1 : 0)
        << server.log().toStdString();

    const std::unique_ptr<AppServer> client = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"));
    client->applyUpdates(QStringLiteral("DtsPGnDicla"),
                         {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("Verano2024")},
                                    {QStringLiteral("ACT_HORA"), fixedNow()}})});
    const DataPacket packet = client->fetch(QStringLiteral("DtsPGnDicla"),
                                            QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA"), {});
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0].toString(), QStringLiteral("Verano2024"));
    EXPECT_EQ(database.column(QStringLiteral("SELECT TRIM(NOM_CLAV) FROM GN_DICLA")),
              QStringList{QStringLiteral("Verano2024")});
}

INSTANTIATE_TEST_SUITE_P(Backends, ConfiguredDatabase,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

// The record of changes names the user the server authenticated and the workstation's address;
// with a retention, entries older than it are removed at the start and the removal recorded.
TEST_P(ConfiguredDatabase, RecordsEachChangeByItsLoginAndKeepsItsRetention) {
    const QDateTime longAgo = QDateTime::currentDateTime().addDays(-400);
    {
        const std::unique_ptr<AppServer> old = database.open([longAgo] { return longAgo; });
        old->applyUpdates(QStringLiteral("DtsPGnDicla"),
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("vieja")}})});
    }
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    RunningServer server(
        servingArguments(users, {QStringLiteral("--audit-retention-days"), QStringLiteral("365")}));
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("borradas 1 entradas de más de 365 días")))
        << server.log().toStdString();

    const std::unique_ptr<AppServer> client = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"));
    client->applyUpdates(QStringLiteral("DtsPGnDicla"),
                         {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("nueva")}})});
    const DataPacket packet = client->fetch(
        QStringLiteral("DtsPGnAudit"),
        QStringLiteral("SELECT COD_USUA, NOM_MAQU, OPE_AUDI FROM GN_AUDIT ORDER BY ID_AUDI"), {});
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(packet.rows[0][0].toString(), QStringLiteral("tarvex-appserver"));
    EXPECT_EQ(packet.rows[0][2].toString(), QStringLiteral("P"));
    EXPECT_EQ(packet.rows[1][0].toString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(packet.rows[1][1].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(packet.rows[1][2].toString(), QStringLiteral("A"));
    const AuditVerification verification = verifyAuditTrail(*client);
    EXPECT_FALSE(verification.broken) << verification.broken.value_or(QString()).toStdString();
}

// SIGTERM while a client's statement runs: the statement is cancelled and the server stops at
// once, not when the statement would have ended (here, never).
TEST_P(ConfiguredDatabase, StopsAtOnceWhileAStatementRuns) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    RunningServer server(
        servingArguments(users, {QStringLiteral("--statement-timeout"), QStringLiteral("1h")}));
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    const std::unique_ptr<AppServer> client = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"));
    std::optional<ServerError> answer;
    std::thread running([&] {
        answer = errorOf([&] {
            client->fetch(QStringLiteral("DtsPTemporal"),
                          QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                                         "FROM r) SELECT count(*) FROM r"));
        });
    });
    QThread::msleep(300); // the statement runs
    server.stop();        // within its patience, and cleanly
    running.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->category(), ErrorCategory::Connection) << answer->message().toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("detenido"))) << server.log().toStdString();
}

// With the database's record active, INA_USUA/INA_NINT deactivate a user of the server's own
// after that many failed logins in a row, across a restart, until --reactivate-user or a new
// password; a successful login ends a run. GEN_LERR logs each refusal with its reason and time.
// No password ever reaches the log.
TEST_P(ConfiguredDatabase, DeactivatesAUserAfterFailedLoginsInARowUntilAnAdministratorActs) {
    writeActivePolicy(*database.open(), {{QStringLiteral("INA_USUA"), QStringLiteral("S")},
                                         {QStringLiteral("INA_NINT"), QStringLiteral("3")},
                                         {QStringLiteral("GEN_LERR"), QStringLiteral("S")}});
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    const QString anasPassword = QStringLiteral("la de Ana");
    network::UserFile(users).setPassword(QStringLiteral("ANA"), anasPassword,
                                         network::scram::minIterations);
    network::UserFile(users).setPassword(QStringLiteral("LUIS"), QStringLiteral("la de Luis"),
                                         network::scram::minIterations);
    const QStringList arguments = servingArguments(
        users, {QStringLiteral("--refused-login-delay"), QStringLiteral("10ms"),
                QStringLiteral("--max-refused-login-delay"), QStringLiteral("40ms")});
    auto server = std::make_unique<RunningServer>(arguments);
    ASSERT_FALSE(server->address().isEmpty()) << server->log().toStdString();
    EXPECT_TRUE(server->log().contains(
        QStringLiteral("los usuarios se inactivan tras 3 inicios de sesión fallidos seguidos")))
        << server->log().toStdString();
    QString log;
    const auto logIn = [&](const char *user, const QString &password) {
        return network::connectToServer(server->address(), QString::fromUtf8(user), password);
    };
    const auto wrong = [](int n) { return QStringLiteral("mala %1").arg(n); };
    const char *const wrongPassword = "usuario o contraseña incorrectos.";
    const char *const isInactive = "está inactivo tras demasiados inicios de sesión fallidos";

    // Two failures and a success: the run starts again.
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(1)), ErrorCategory::Refused, wrongPassword);
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(2)), ErrorCategory::Refused, wrongPassword);
    EXPECT_NO_THROW(logIn("ANA", anasPassword));
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(3)), ErrorCategory::Refused, wrongPassword);
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(4)), ErrorCategory::Refused, wrongPassword);
    // The third in a row deactivates; the right password is then refused as a wrong one is.
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(5)), ErrorCategory::Refused,
                        "Tras 3 intentos fallidos seguidos el usuario queda inactivo");
    EXPECT_SERVER_ERROR(logIn("ANA", anasPassword), ErrorCategory::Refused, isInactive);
    EXPECT_SERVER_ERROR(logIn("ANA", wrong(6)), ErrorCategory::Refused, isInactive);
    EXPECT_NO_THROW(logIn("LUIS", QStringLiteral("la de Luis")));

    // Kept across a restart.
    server->stop();
    log += server->log();
    server = std::make_unique<RunningServer>(arguments);
    ASSERT_FALSE(server->address().isEmpty()) << server->log().toStdString();
    EXPECT_SERVER_ERROR(logIn("ANA", anasPassword), ErrorCategory::Refused, isInactive);

    const Outcome reactivated = run({QStringLiteral("--users"), users,
                                     QStringLiteral("--reactivate-user"), QStringLiteral("ANA")});
    ASSERT_EQ(reactivated.exitCode, 0) << reactivated.err.toStdString();
    EXPECT_TRUE(reactivated.out.contains(QStringLiteral("usuario \"ANA\" reactivado")))
        << reactivated.out.toStdString();
    EXPECT_NO_THROW(logIn("ANA", anasPassword));

    // Deactivated again, and given back by a new password.
    for (int n = 7; n <= 9; ++n)
        EXPECT_SERVER_ERROR(logIn("ANA", wrong(n)), ErrorCategory::Refused, wrongPassword);
    EXPECT_SERVER_ERROR(logIn("ANA", anasPassword), ErrorCategory::Refused, isInactive);
    const QString newPassword = QStringLiteral("la nueva de Ana");
    setPassword(users, QStringLiteral("ANA"), newPassword, databaseArguments());
    EXPECT_NO_THROW(logIn("ANA", newPassword));
    EXPECT_SERVER_ERROR(logIn("ANA", anasPassword), ErrorCategory::Refused, wrongPassword);

    server->stop();
    log += server->log();
    EXPECT_EQ(log.count(QStringLiteral("el usuario \"ANA\" queda inactivo tras 3 inicios de sesión "
                                       "fallidos seguidos")),
              2)
        << log.toStdString();
    static const QRegularExpression refusal(QStringLiteral(
        "127\\.0\\.0\\.1:\\d+: inicio de sesión rechazado para el usuario \"ANA\" "
        "\\((contraseña incorrecta|usuario inactivo)\\); registro de claves "
        "erróneas \\(GEN_LERR\\): \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z, "
        "desde 127\\.0\\.0\\.1:\\d+\n"));
    qsizetype wrongs = 0, inactives = 0;
    for (auto match = refusal.globalMatch(log); match.hasNext();) {
        const QString reason = match.next().captured(1);
        ++(reason == u"usuario inactivo" ? inactives : wrongs);
    }
    EXPECT_EQ(wrongs, 9) << log.toStdString();
    EXPECT_EQ(inactives, 4) << log.toStdString();
    for (int n = 1; n <= 9; ++n)
        EXPECT_FALSE(log.contains(wrong(n))) << log.toStdString();
    EXPECT_FALSE(log.contains(anasPassword) || log.contains(newPassword)) << log.toStdString();
}

// A count of failures that is no digit deactivates nobody: said at the start and at each
// failure, as an error.
TEST(ServerProgram, AFailedLoginCountThatIsNoDigitIsAPolicyErrorAndDeactivatesNobody) {
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("t.db"));
    writeActivePolicy(*openSqliteServer(database),
                      {{QStringLiteral("INA_USUA"), QStringLiteral("S")},
                       {QStringLiteral("INA_NINT"), QStringLiteral("x")}});
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    network::UserFile(users).setPassword(QStringLiteral("ANA"), QStringLiteral("la de Ana"),
                                         network::scram::minIterations);
    RunningServer server({QStringLiteral("--sqlite"), database, QStringLiteral("--users"), users,
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                          QStringLiteral("--refused-login-delay"), QStringLiteral("10ms"),
                          QStringLiteral("--max-refused-login-delay"), QStringLiteral("40ms")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    const QString noDigit = QStringLiteral("no inactiva usuarios: El número de intentos fallidos "
                                           "(INA_NINT) no es una cifra de 1 a 9");
    EXPECT_EQ(server.log().count(noDigit), 1) << server.log().toStdString();
    for (int n = 0; n < 10; ++n)
        EXPECT_SERVER_ERROR(network::connectToServer(server.address(), QStringLiteral("ANA"),
                                                     QStringLiteral("mala")),
                            ErrorCategory::Refused, "usuario o contraseña incorrectos.");
    EXPECT_NO_THROW(network::connectToServer(server.address(), QStringLiteral("ANA"),
                                             QStringLiteral("la de Ana")));
    server.stop();
    EXPECT_EQ(server.log().count(noDigit), 11) << server.log().toStdString();
    EXPECT_FALSE(server.log().contains(QStringLiteral("queda inactivo")));
}

// The lookup queries' own session, from the configuration file or the command line: they run as
// the role it logs in as.
class LookupConnection : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
        role = database.schema() + QStringLiteral("_login");
        database.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    }
    void TearDown() override {
        if (!role.isEmpty())
            database.exec(QStringLiteral("DROP OWNED BY %1; DROP ROLE %1").arg(role));
    }

    TestDatabase database{Backend::Postgres};
    QString role;
};

TEST_P(LookupConnection, RunsTheLookupQueriesAsItsUser) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const QString lookup = database.connectionString() + QStringLiteral(" user=") + role;
    QByteArray settings = "postgresql = " + database.connectionString().toUtf8()
                          + "\nusers = usuarios\nlisten = 127.0.0.1:0\n";
    QStringList arguments{QStringLiteral("--config"),
                          folder.filePath(QStringLiteral("appserver.conf"))};
    const bool inConfigFile = GetParam();
    if (inConfigFile)
        settings += "lookup-postgresql = " + lookup.toUtf8() + '\n';
    else
        arguments << QStringLiteral("--lookup-postgresql") << lookup;
    writeFile(arguments[1], settings);
    RunningServer server(arguments);
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(server.log().contains(QStringLiteral("consultas de búsqueda en su propia sesión: "
                                                     "PostgreSQL")))
        << server.log().toStdString();
    EXPECT_FALSE(server.log().contains(QStringLiteral("comparten la sesión")))
        << server.log().toStdString();

    const std::unique_ptr<AppServer> client = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"));
    EXPECT_EQ(
        client
            ->fetch(QStringLiteral("DtsPTemporal"), QStringLiteral("SELECT session_user AS u"), {})
            .rows[0][0],
        QVariant(role));
}

INSTANTIATE_TEST_SUITE_P(Settings, LookupConnection, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &where) {
                             return std::string(where.param ? "ConfigFile" : "CommandLine");
                         });

TEST(ServerProgram, SetPasswordAndRemoveUserChangeWhoMayLogIn) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("primera clave"));
    setPassword(users, QStringLiteral("ANA"), QStringLiteral("la de Ana"));
    EXPECT_EQ(modeOf(users), 0600u);

    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0"), QStringLiteral("--refused-login-delay"),
                          QStringLiteral("10ms")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    const auto logIn = [&](const char *user, const QString &password) {
        return network::connectToServer(server.address(), QString::fromUtf8(user), password);
    };
    EXPECT_NO_THROW(logIn("ADMIN", QStringLiteral("primera clave")));
    EXPECT_NO_THROW(logIn("ANA", QStringLiteral("la de Ana")));

    // The running server reads the file again at each login.
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("segunda clave"));
    EXPECT_SERVER_ERROR(logIn("ADMIN", QStringLiteral("primera clave")), ErrorCategory::Refused,
                        "usuario o contraseña incorrectos");
    EXPECT_NO_THROW(logIn("ADMIN", QStringLiteral("segunda clave")));

    const Outcome removed = run(
        {QStringLiteral("--users"), users, QStringLiteral("--remove-user"), QStringLiteral("ANA")});
    ASSERT_EQ(removed.exitCode, 0) << removed.err.toStdString();
    EXPECT_TRUE(removed.out.contains(QStringLiteral("usuario \"ANA\" quitado")))
        << removed.out.toStdString();
    EXPECT_SERVER_ERROR(logIn("ANA", QStringLiteral("la de Ana")), ErrorCategory::Refused,
                        "usuario o contraseña incorrectos");
    EXPECT_NO_THROW(logIn("ADMIN", QStringLiteral("segunda clave")));
}

// With a database whose record is active, --set-password applies its policy before it writes
// the file, and records the change in the history, hashed.
TEST(ServerProgram, SetPasswordRefusesWhatTheDatabasesPolicyRefuses) {
    QTemporaryDir folder;
    const QString database = folder.filePath(QStringLiteral("t.db"));
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    writeActivePolicy(*openSqliteServer(database),
                      {{QStringLiteral("USA_LOMI"), QStringLiteral("S")},
                       {QStringLiteral("LON_MINI"), 10},
                       {QStringLiteral("USA_HCLA"), QStringLiteral("S")},
                       {QStringLiteral("CON_TDIN"), QStringLiteral("P")}});
    const auto set = [&](const char *password) {
        return run({QStringLiteral("--sqlite"), database, QStringLiteral("--users"), users,
                    QStringLiteral("--set-password"), QStringLiteral("ANA")},
                   QByteArray(password) + '\n');
    };
    const Outcome refused = set("corta");
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("La política de claves rechaza la contraseña")))
        << refused.err.toStdString();
    EXPECT_TRUE(refused.err.contains(QStringLiteral("al menos 10 caracteres")))
        << refused.err.toStdString();
    EXPECT_FALSE(refused.err.contains(QStringLiteral("corta")));
    EXPECT_FALSE(QFile::exists(users)) << "a refused password was written";

    const Outcome accepted = set("una clave larga");
    ASSERT_EQ(accepted.exitCode, 0) << accepted.err.toStdString();
    const DataPacket history = openSqliteServer(database)->fetch(
        QStringLiteral("DtsPGnHicla"), QStringLiteral("SELECT COD_USUA, PAS_USUA FROM GN_HICLA"));
    ASSERT_EQ(history.rows.size(), 1);
    EXPECT_EQ(history.rows[0][0], QVariant(QStringLiteral("ANA")));
    EXPECT_TRUE(history.rows[0][1].toString().startsWith(QStringLiteral("$argon2id$")))
        << "the history holds the password in clear";

    // "Siempre": the same password again is refused by the history.
    const Outcome again = set("una clave larga");
    EXPECT_EQ(again.exitCode, 1) << again.err.toStdString();
    EXPECT_TRUE(again.err.contains(QStringLiteral("usadas antes"))) << again.err.toStdString();
}

struct UserCommandCase {
    const char *name;
    std::vector<const char *> arguments; // after --users FILE, whose only user is ADMIN
    const char *input;
    int exitCode;
    const char *fragment; // of the error output
};

void PrintTo(const UserCommandCase &c, std::ostream *out) {
    *out << c.name;
}

const UserCommandCase failedUserCommands[] = {
    {"RemoveUnknownUser", {"--remove-user", "NADIE"}, "", 1, "no tiene el usuario \"NADIE\""},
    {"RemoveAnotherCase", {"--remove-user", "admin"}, "", 1, "no tiene el usuario \"admin\""},
    {"ReactivateUnknownUser",
     {"--reactivate-user", "NADIE"},
     "",
     1,
     "no tiene el usuario \"NADIE\""},
    {"NoPassword", {"--set-password", "ANA"}, "", 1, "No se leyó ninguna contraseña"},
    {"EmptyPassword", {"--set-password", "ANA"}, "\n", 1, "No se leyó ninguna contraseña"},
    {"BlankAroundUser", {"--set-password", " ANA"}, "clave\n", 2, "ni blancos a los lados"},
};

class FailedUserCommand : public ::testing::TestWithParam<UserCommandCase> {};

TEST_P(FailedUserCommand, SaysWhyAndLeavesTheFileAlone) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    QFile file(users);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    const Outcome result
        = run(QStringList{QStringLiteral("--users"), users} + toArguments(GetParam().arguments),
              GetParam().input);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(GetParam().fragment)))
        << result.err.toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

INSTANTIATE_TEST_SUITE_P(UserCommands, FailedUserCommand, ::testing::ValuesIn(failedUserCommands),
                         CaseName());

TEST(ServerProgram, CreatesAMissingSessionKeyFileForItsOwnerOnly) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const QString keyFile = folder.filePath(QStringLiteral("clave-de-sesion"));
    const QStringList arguments{QStringLiteral("--sqlite"),
                                folder.filePath(QStringLiteral("t.db")),
                                QStringLiteral("--users"),
                                users,
                                QStringLiteral("--listen"),
                                QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--session-key-file"),
                                keyFile};
    QByteArray key;
    {
        RunningServer server(arguments);
        ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
        EXPECT_TRUE(server.log().contains(
            QStringLiteral("clave de sesión nueva, guardada en \"%1\"").arg(keyFile)))
            << server.log().toStdString();
        EXPECT_EQ(modeOf(keyFile), 0600u);
        QFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        key = file.readAll().trimmed();
        const auto decoded
            = QByteArray::fromBase64Encoding(key, QByteArray::AbortOnBase64DecodingErrors);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded.decoded.size(), 32);
        server.stop();
        EXPECT_FALSE(server.log().contains(QString::fromLatin1(key)));
    }
    // The next start keeps it.
    RunningServer again(arguments);
    ASSERT_FALSE(again.address().isEmpty()) << again.log().toStdString();
    EXPECT_TRUE(again.log().contains(QStringLiteral("clave de sesión de \"%1\"").arg(keyFile)))
        << again.log().toStdString();
    QFile file(keyFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().trimmed(), key);
}

TEST(ServerProgram, TakesTheSessionKeyFromItsVariableWithoutShowingIt) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const QString key = QString::fromLatin1(QByteArray(32, 'k').toBase64());
    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")},
                         {{QStringLiteral("TARVEX_APPSERVER_SESSION_KEY"), key}});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    server.stop();
    EXPECT_TRUE(
        server.log().contains(QStringLiteral("clave de sesión de TARVEX_APPSERVER_SESSION_KEY")))
        << server.log().toStdString();
    EXPECT_FALSE(server.log().contains(key));
}

// A self-signed certificate for 127.0.0.1 and its key (owner-only) in folder, made by the
// openssl program; false when it cannot run.
bool makeCertificate(const QString &certificate, const QString &key) {
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                   QStringLiteral("subjectAltName=IP:127.0.0.1"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), certificate});
    if (!openssl.waitForStarted(10'000) || !openssl.waitForFinished(60'000)
        || openssl.exitCode() != 0)
        return false;
    return QFile::setPermissions(key, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

struct TlsCase {
    const char *name;
    bool allowPlainClients;
};

void PrintTo(const TlsCase &c, std::ostream *out) {
    *out << c.name;
}

const TlsCase tlsCases[] = {
    {"PlainClientsRefused", false},
    {"PlainClientsAllowed", true},
};

class TlsServer : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsServer, ServesWorkstationsThatVerifyItsCertificate) {
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("servidor.pem"));
    const QString key = folder.filePath(QStringLiteral("servidor.key"));
    if (!makeCertificate(certificate, key))
        GTEST_SKIP() << "the openssl program cannot make a test certificate";
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const QString config = folder.filePath(QStringLiteral("appserver.conf"));
    writeFile(config, QByteArray("tls-certificate = servidor.pem\ntls-key = servidor.key\n")
                          + "allow-plain-clients = " + (GetParam().allowPlainClients ? "sí" : "no")
                          + '\n');
    RunningServer server({QStringLiteral("--config"), config, QStringLiteral("--sqlite"),
                          folder.filePath(QStringLiteral("t.db")), QStringLiteral("--users"), users,
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_TRUE(
        server.log().contains(QStringLiteral("TLS con el certificado \"%1\"").arg(certificate)))
        << server.log().toStdString();

    network::ClientOptions tls;
    tls.tls = true;
    tls.caCertificateFile = certificate;
    const std::unique_ptr<AppServer> secure = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"), tls);
    EXPECT_NO_THROW(secure->call(QStringLiteral("BuscarFechaServidor")));

    const auto plain = [&] {
        return network::connectToServer(server.address(), QStringLiteral("ADMIN"),
                                        QStringLiteral("clave"));
    };
    if (GetParam().allowPlainClients)
        EXPECT_NO_THROW(plain());
    else
        EXPECT_SERVER_ERROR(plain(), ErrorCategory::Connection, "TARVEX_APPSERVER_TLS=1");
}

INSTANTIATE_TEST_SUITE_P(Tls, TlsServer, ::testing::ValuesIn(tlsCases), CaseName());

// A file the case writes into the temporary folder before the start.
struct SetUpFile {
    const char *name;
    QByteArray content;
    QFileDevice::Permissions permissions;
};

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions everyoneReads
    = ownerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;

struct RefusedStartCase {
    const char *name;
    std::vector<SetUpFile> files;
    std::vector<const char *> arguments; // after --sqlite and --users; %1 is the folder
    Environment environment;
    int exitCode;
    const char *fragment; // of the error output; %1 is the folder
};

void PrintTo(const RefusedStartCase &c, std::ostream *out) {
    *out << c.name;
}

const QByteArray validKey = QByteArray(32, 'k').toBase64() + '\n';

const RefusedStartCase refusedStarts[] = {
    {"SessionKeyFileReadableByOthers",
     {{"clave", validKey, everyoneReads}},
     {"--session-key-file", "%1/clave"},
     {},
     1,
     "El archivo de clave de sesión \"%1/clave\" lo pueden leer o cambiar otros usuarios "
     "(permisos 0644)"},
    {"SessionKeyFileWithoutAKey",
     {{"clave", "no es una clave\n", ownerOnly}},
     {"--session-key-file", "%1/clave"},
     {},
     1,
     "El archivo de clave de sesión \"%1/clave\" no lleva una clave válida"},
    {"SessionKeyTooShort",
     {{"clave", QByteArray(16, 'k').toBase64() + '\n', ownerOnly}},
     {"--session-key-file", "%1/clave"},
     {},
     1,
     "no lleva una clave válida"},
    {"SessionKeyFileInAMissingFolder",
     {},
     {"--session-key-file", "%1/no-existe/clave"},
     {},
     1,
     "No se puede crear el archivo de clave de sesión \"%1/no-existe/clave\""},
    {"SessionKeyVariableNotBase64",
     {},
     {},
     {{QStringLiteral("TARVEX_APPSERVER_SESSION_KEY"), QStringLiteral("no es base64!")}},
     2,
     "TARVEX_APPSERVER_SESSION_KEY no lleva una clave válida"},
    {"TlsKeyReadableByOthers",
     {{"servidor.pem", "certificado", everyoneReads}, {"servidor.key", "clave", everyoneReads}},
     {"--tls-certificate", "%1/servidor.pem", "--tls-key", "%1/servidor.key"},
     {},
     1,
     "La clave privada TLS \"%1/servidor.key\" lo pueden leer o cambiar otros usuarios (permisos "
     "0644)"},
    {"UserFileReadableByOthers",
     {{"otros-usuarios", "ADMIN:clave\n", everyoneReads}},
     {"--users", "%1/otros-usuarios"},
     {},
     1,
     "El archivo de usuarios \"%1/otros-usuarios\" lo pueden leer o cambiar otros usuarios "
     "(permisos 0644)"},
    {"MissingTlsCertificate",
     {{"servidor.key", "clave", ownerOnly}},
     {"--tls-certificate", "%1/servidor.pem", "--tls-key", "%1/servidor.key"},
     {},
     1,
     "No se puede leer el certificado TLS \"%1/servidor.pem\""},
    {"MissingTlsKey",
     {{"servidor.pem", "certificado", everyoneReads}},
     {"--tls-certificate", "%1/servidor.pem", "--tls-key", "%1/servidor.key"},
     {},
     1,
     "No se puede leer la clave privada TLS \"%1/servidor.key\""},
};

class RefusedStart : public ::testing::TestWithParam<RefusedStartCase> {};

TEST_P(RefusedStart, NamesTheFileAndShowsNoSecret) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    for (const SetUpFile &file : GetParam().files)
        writeFile(folder.filePath(QString::fromUtf8(file.name)), file.content, file.permissions);
    QStringList arguments{QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"),  users,
                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")};
    for (const char *argument : GetParam().arguments)
        arguments.append(QString::fromUtf8(argument).replace(QStringLiteral("%1"), folder.path()));

    const Outcome result = run(arguments, {}, GetParam().environment);
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(
        QString::fromUtf8(GetParam().fragment).replace(QStringLiteral("%1"), folder.path())))
        << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QString::fromLatin1(validKey.trimmed())));
    EXPECT_FALSE(result.err.contains(QStringLiteral("escuchando en"))) << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Secrets, RefusedStart, ::testing::ValuesIn(refusedStarts), CaseName());

// An administrator who shares the user file with others on purpose says so.
TEST(ServerProgram, StartsOnAUserFileOthersCanReadOnlyWhenAllowed) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    // Few iterations: a loaded machine still logs in within the login's time.
    writeFile(
        users,
        (network::userFileLine(QStringLiteral("ADMIN"), QStringLiteral("clave"), 1000) + u'\n')
            .toUtf8(),
        everyoneReads);
    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0"), QStringLiteral("--allow-readable-users")});
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    EXPECT_NO_THROW(network::connectToServer(server.address(), QStringLiteral("ADMIN"),
                                             QStringLiteral("clave")));
    server.stop();
    EXPECT_TRUE(server.log().contains(
        QStringLiteral("aviso: El archivo de usuarios \"%1\" lo pueden leer").arg(users)))
        << server.log().toStdString();
}

// Past the file-size limit a write fails: the client is told, the log names the cause, and the
// server serves on instead of dying of SIGXFSZ.
TEST(ServerProgram, AFileSizeLimitFailsTheWriteAndTheServerServesOn) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    writeFile(users, (network::userFileLine(QStringLiteral("ADMIN"), QStringLiteral("clave"), 1000)
                      + u'\n')
                         .toUtf8());
    RunningServer server({QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                          QStringLiteral("--users"), users, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:0")},
                         {}, [] {
                             const rlimit limit{1 << 20, 1 << 20};
                             ::setrlimit(RLIMIT_FSIZE, &limit);
                         });
    ASSERT_FALSE(server.address().isEmpty()) << server.log().toStdString();
    const std::unique_ptr<AppServer> client = network::connectToServer(
        server.address(), QStringLiteral("ADMIN"), QStringLiteral("clave"));
    QList<RowDelta> rows;
    for (int i = 0; i < 50'000; ++i)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("clave-%1").arg(i)}}));
    const std::optional<ServerError> error
        = errorOf([&] { client->applyUpdates(QStringLiteral("DtsPGnDicla"), rows); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QStringLiteral("error de lectura o escritura")))
        << error->message().toStdString();
    const DataPacket count = client->fetch(QStringLiteral("DtsPGnDicla"),
                                           QStringLiteral("SELECT count(*) AS n FROM GN_DICLA"));
    EXPECT_EQ(count.rows.value(0).value(0), QVariant(0));
    server.stop();
    EXPECT_TRUE(server.log().contains(QStringLiteral(
        "la base de datos rechazó la orden: error de lectura o escritura en el archivo")))
        << server.log().toStdString();
}

struct ConnectionStringCase {
    const char *name;
    const char *connection; // to a port where no database listens
    bool inConfigFile;
    const char *warning; // empty: none
    bool lookup = false; // the lookup queries' connection, beside a main one without password
};

void PrintTo(const ConnectionStringCase &c, std::ostream *out) {
    *out << c.name;
}

const ConnectionStringCase connectionStrings[] = {
    {"PasswordOnTheCommandLine", "host=127.0.0.1 port=1 dbname=tarvex password=Secreto123", false,
     "aviso: la cadena de conexión de --postgresql lleva una contraseña; la línea de órdenes la "
     "ven los demás usuarios de esta máquina."},
    {"QuotedPassword", "host=127.0.0.1 port=1 dbname=tarvex password='Secreto123 con blancos'",
     false, "aviso: la cadena de conexión de --postgresql lleva una contraseña"},
    {"PasswordInAUri", "postgresql://tarvex:Secreto123@127.0.0.1:1/tarvex", false,
     "aviso: la cadena de conexión de --postgresql lleva una contraseña"},
    {"PasswordInTheConfigFile", "host=127.0.0.1 port=1 dbname=tarvex password=Secreto123", true,
     "aviso: la cadena de conexión de archivo \"%1/appserver.conf\", línea 1 lleva una "
     "contraseña; el archivo de configuración no es un lugar para secretos."},
    {"NoPassword", "host=127.0.0.1 port=1 dbname=tarvex user=tarvex", false, ""},
    {"PasswordInTheLookupConnection",
     "host=127.0.0.1 port=1 dbname=tarvex user=tarvex_consulta password=Secreto123", false,
     "aviso: la cadena de conexión de --lookup-postgresql lleva una contraseña", true},
};

class ConnectionString : public ::testing::TestWithParam<ConnectionStringCase> {};

TEST_P(ConnectionString, WithAPasswordWarnsWithoutShowingIt) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    const QString connection = QString::fromUtf8(GetParam().connection);
    QStringList arguments{QStringLiteral("--users"), users};
    if (GetParam().inConfigFile) {
        const QString config = folder.filePath(QStringLiteral("appserver.conf"));
        writeFile(config, "postgresql = " + connection.toUtf8() + '\n');
        arguments << QStringLiteral("--config") << config;
    } else if (GetParam().lookup) {
        arguments << QStringLiteral("--postgresql")
                  << QStringLiteral("host=127.0.0.1 port=1 dbname=tarvex")
                  << QStringLiteral("--lookup-postgresql") << connection;
    } else {
        arguments << QStringLiteral("--postgresql") << connection;
    }
    // Nothing listens on port 1: the start fails after the warning, at the connection.
    const Outcome result
        = run(arguments, {}, {{QStringLiteral("PGCONNECT_TIMEOUT"), QStringLiteral("5")}});
    EXPECT_EQ(result.exitCode, 1) << result.err.toStdString();
    const QString warning
        = QString::fromUtf8(GetParam().warning).replace(QStringLiteral("%1"), folder.path());
    if (warning.isEmpty())
        EXPECT_FALSE(result.err.contains(QStringLiteral("aviso:"))) << result.err.toStdString();
    else
        EXPECT_TRUE(result.err.contains(warning)) << result.err.toStdString();
    EXPECT_FALSE(result.err.contains(QStringLiteral("Secreto123"))) << result.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Secrets, ConnectionString, ::testing::ValuesIn(connectionStrings),
                         CaseName());

// The service manager's end of sd_notify: the datagram socket a service is given in
// NOTIFY_SOCKET, and the states the service reports on it.
class NotifySocket {
public:
    explicit NotifySocket(const QString &path)
        : path_(path) {
        const QByteArray name = QFile::encodeName(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (name.size() >= static_cast<qsizetype>(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
        socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (socket_ >= 0
            && ::bind(socket_, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
            ::close(socket_);
            socket_ = -1;
        }
    }
    ~NotifySocket() {
        if (socket_ >= 0)
            ::close(socket_);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return socket_ >= 0; }
    const QString &path() const { return path_; }

    // True once a message holds the line state (within 30 seconds).
    bool waitFor(const QByteArray &state) {
        const QDeadlineTimer patience(30'000);
        while (!patience.hasExpired()) {
            pollfd ready{socket_, POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1)
                continue;
            char buffer[4096];
            const ssize_t size = ::recv(socket_, buffer, sizeof buffer, 0);
            if (size <= 0)
                continue;
            const QByteArray message(buffer, size);
            received_ += message + '|';
            if (message.split('\n').contains(state))
                return true;
        }
        return false;
    }
    // Every message so far, each followed by "|".
    const QByteArray &received() const { return received_; }

private:
    QString path_;
    int socket_ = -1;
    QByteArray received_;
};

// The server started as systemd starts a service of Type=notify whose standard error is the
// journal: NOTIFY_SOCKET names notify's socket, and JOURNAL_STREAM names the stream standard
// error goes to (a file here, so the test reads what the journal would have received).
class ServiceProcess {
public:
    ServiceProcess(const QTemporaryDir &folder, const QStringList &arguments)
        : notify_(folder.filePath(QStringLiteral("notify")))
        , journal_(folder.filePath(QStringLiteral("journal"))) {
        writeFile(journal_, {});
        struct stat status {};
        EXPECT_EQ(::stat(QFile::encodeName(journal_).constData(), &status), 0);
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        variables.insert(QStringLiteral("NOTIFY_SOCKET"), notify_.path());
        variables.insert(QStringLiteral("JOURNAL_STREAM"),
                         QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino));
        process_.setProcessEnvironment(variables);
        process_.setStandardErrorFile(journal_, QIODevice::Append);
        EXPECT_TRUE(notify_.bound()) << notify_.path().toStdString();
        process_.start(program(), arguments);
        EXPECT_TRUE(process_.waitForStarted(10'000));
    }
    ~ServiceProcess() {
        if (process_.state() == QProcess::Running) {
            process_.kill();
            process_.waitForFinished(30'000);
        }
    }
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;

    NotifySocket &notify() { return notify_; }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    QProcess &process() { return process_; }

    QString journal() const {
        QFile file(journal_);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    // The port of the journal's "escuchando en 127.0.0.1:PORT" line; 0 without one.
    quint16 port() const {
        static const QRegularExpression listening(
            QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
        return listening.match(journal()).captured(1).toUShort();
    }

private:
    NotifySocket notify_;
    QString journal_;
    QProcess process_;
};

TEST(ServerProgram, UnderSystemdReportsReadinessAndLogsEachLineWithItsPriority) {
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    ServiceProcess service(
        folder, {QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                 QStringLiteral("--users"), users, QStringLiteral("--listen"),
                 QStringLiteral("127.0.0.1:0"), QStringLiteral("--allow-plain-clients")});
    ASSERT_TRUE(service.notify().waitFor("READY=1")) << service.journal().toStdString();
    // Ready only once it listens: the line that says where is already written.
    const QString address = QStringLiteral("127.0.0.1:%1").arg(service.port());
    ASSERT_NE(service.port(), 0) << service.journal().toStdString();
    EXPECT_SERVER_ERROR(
        network::connectToServer(address, QStringLiteral("ADMIN"), QStringLiteral("otra")),
        ErrorCategory::Refused, "usuario o contraseña incorrectos");
    service.signal(SIGTERM);
    EXPECT_TRUE(service.notify().waitFor("STOPPING=1"))
        << service.notify().received().toStdString();
    EXPECT_TRUE(service.process().waitForFinished(30'000));
    EXPECT_EQ(service.process().exitCode(), 0);

    // The journal stamps time and program itself; every line starts with its priority.
    const QString journal = service.journal();
    for (const QString &line : journal.split(u'\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^<[3-6]>")).match(line).hasMatch())
            << line.toStdString();
    for (const char *expected :
         {"<6>escuchando en 127.0.0.1:", "<4>aviso: allow-plain-clients no cambia nada",
          "<5>127.0.0.1:", "<6>detenido"})
        EXPECT_TRUE(journal.contains(QString::fromUtf8(expected))) << expected << " in:\n"
                                                                   << journal.toStdString();
    EXPECT_TRUE(journal.contains(QStringLiteral("inicio de sesión rechazado para el usuario "
                                                "\"ADMIN\"")));
}

TEST(ServerProgram, UnderSystemdAFailedStartIsAnError) {
    QTemporaryDir folder;
    ServiceProcess service(folder,
                           {QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                            QStringLiteral("--users"), folder.filePath(QStringLiteral("ninguno"))});
    EXPECT_TRUE(service.process().waitForFinished(30'000));
    EXPECT_EQ(service.process().exitCode(), 1); // could not start
    const QString journal = service.journal();
    EXPECT_TRUE(journal.startsWith(QStringLiteral("<3>tarvex-appserver: ")))
        << journal.toStdString();
    EXPECT_FALSE(service.notify().received().contains("READY=1"));
}

TEST(ServerProgram, SighupReadsTheCertificateAndUsersAgainAndKeepsTheWorkstations) {
    QTemporaryDir folder;
    const QString certificate = folder.filePath(QStringLiteral("servidor.pem"));
    const QString key = folder.filePath(QStringLiteral("servidor.key"));
    if (!makeCertificate(certificate, key))
        GTEST_SKIP() << "the openssl program cannot make a test certificate";
    const QString firstCertificate = folder.filePath(QStringLiteral("primero.pem"));
    ASSERT_TRUE(QFile::copy(certificate, firstCertificate));
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    setPassword(users, QStringLiteral("ADMIN"), QStringLiteral("clave"));
    ServiceProcess service(folder,
                           {QStringLiteral("--sqlite"), folder.filePath(QStringLiteral("t.db")),
                            QStringLiteral("--users"), users, QStringLiteral("--listen"),
                            QStringLiteral("127.0.0.1:0"), QStringLiteral("--tls-certificate"),
                            certificate, QStringLiteral("--tls-key"), key});
    ASSERT_TRUE(service.notify().waitFor("READY=1")) << service.journal().toStdString();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(service.port());
    const auto connect = [&](const QString &authority) {
        network::ClientOptions tls;
        tls.tls = true;
        tls.caCertificateFile = authority;
        return network::connectToServer(address, QStringLiteral("ADMIN"), QStringLiteral("clave"),
                                        tls);
    };
    const std::unique_ptr<AppServer> connected = connect(firstCertificate);

    // A renewed certificate (and key) in the same files, and a second user.
    ASSERT_TRUE(QFile::remove(certificate) && QFile::remove(key));
    ASSERT_TRUE(makeCertificate(certificate, key));
    setPassword(users, QStringLiteral("OTRO"), QStringLiteral("otra"));
    service.signal(SIGHUP);
    ASSERT_TRUE(service.notify().waitFor("RELOADING=1")) << service.journal().toStdString();
    ASSERT_TRUE(service.notify().waitFor("READY=1")) << service.journal().toStdString();
    EXPECT_TRUE(service.journal().contains(
        QStringLiteral("<6>releído el archivo de usuarios \"%1\": 2 usuarios").arg(users)))
        << service.journal().toStdString();
    EXPECT_TRUE(service.journal().contains(QStringLiteral("<6>releído el certificado TLS")));

    EXPECT_NO_THROW(connected->call(QStringLiteral("BuscarFechaServidor")));
    EXPECT_NO_THROW(connect(certificate)->call(QStringLiteral("BuscarFechaServidor")));
    EXPECT_THROW(connect(firstCertificate), ServerError);

    // A certificate that cannot be used is an error, and the server goes on with the one it had.
    writeFile(certificate, "no es un certificado\n");
    service.signal(SIGHUP);
    ASSERT_TRUE(service.notify().waitFor("RELOADING=1"));
    ASSERT_TRUE(service.notify().waitFor("READY=1"));
    EXPECT_TRUE(service.journal().contains(QStringLiteral("Se sigue con el certificado anterior")))
        << service.journal().toStdString();
    EXPECT_TRUE(service.journal().contains(QStringLiteral("<3>")));
    EXPECT_NO_THROW(connected->call(QStringLiteral("BuscarFechaServidor")));
    EXPECT_EQ(service.process().state(), QProcess::Running);
}

} // namespace
} // namespace appserver::test
