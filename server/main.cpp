// tarvex-appserver: the application server on the network. Serves one PostgreSQL (or SQLite)
// database to the workstations, one connection and one database session per client, after a
// login checked against the user file.
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/UserFile.h"
#include "appserver/postgresql/PostgresServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using appserver::ServerError;
namespace net = appserver::network;

constexpr int usageError = 2;

QString helpText() {
    return QStringLiteral(
               "Uso: tarvex-appserver (--postgresql CADENA | --sqlite ARCHIVO) [opciones]\n"
               "     tarvex-appserver --hash-password USUARIO\n"
               "\n"
               "Servidor de aplicaciones de Tarvex: sirve una base de datos a los puestos de "
               "trabajo,\nque se conectan con el protocolo \"tcp\" y el servidor "
               "\"servidor:puerto\".\n"
               "\n"
               "Base de datos (una de las dos):\n"
               "  --postgresql CADENA   base de datos PostgreSQL, como cadena de conexión de "
               "libpq\n"
               "                        (\"host=db.empresa.local dbname=tarvex user=tarvex\"). "
               "La contraseña,\n"
               "                        mejor en ~/.pgpass o en PGPASSFILE que en la cadena.\n"
               "  --sqlite ARCHIVO      base de datos SQLite (se crea si no existe)\n"
               "\n"
               "Opciones:\n"
               "  --listen DIRECCIÓN    dirección y puerto en que escucha (por omisión "
               "127.0.0.1:%1,\n"
               "                        solo esta máquina; 0.0.0.0:%1 para toda la red)\n"
               "  --users ARCHIVO       archivo de usuarios que pueden iniciar sesión (por "
               "omisión\n"
               "                        %2)\n"
               "  --max-clients N       clientes conectados a la vez como máximo (por omisión "
               "64)\n"
               "  --hash-password USUARIO\n"
               "                        lee una contraseña de la entrada estándar y escribe la "
               "línea\n"
               "                        del archivo de usuarios para USUARIO\n"
               "  -h, --help            muestra esta ayuda\n"
               "  --version             muestra la versión\n"
               "\n"
               "Archivo de usuarios: una línea por usuario, "
               "usuario:pbkdf2-sha256:iteraciones:sal:hash,\n"
               "escrita por --hash-password; las líneas que empiezan por # son comentarios. Se "
               "lee de\nnuevo en cada inicio de sesión. No hay usuario ni contraseña "
               "incorporados: sin archivo\nel servidor no arranca.\n"
               "\n"
               "Registro: una línea por conexión, inicio de sesión y error en la salida de "
               "errores;\nnunca una contraseña. SIGINT o SIGTERM lo detienen.\n")
        .arg(net::defaultPort)
        .arg(net::defaultUserFilePath);
}

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void logLine(const QString &line) {
    print(stderr, QStringLiteral("%1 tarvex-appserver: %2\n")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODate), line));
}

struct Options {
    QString listen = QStringLiteral("127.0.0.1:%1").arg(net::defaultPort);
    QString postgresql;
    QString sqlite;
    QString users = net::defaultUserFilePath;
    int maxClients = 64;
    std::optional<QString> hashUser;
    bool help = false;
    bool version = false;
};

struct UsageError {
    QString message;
};

Options parseOptions(const QStringList &arguments) {
    Options options;
    bool database = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(u"--") && equals > 0) {
            inlineValue = name.mid(equals + 1);
            name.truncate(equals);
        }
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw UsageError{QStringLiteral("falta el valor de %1").arg(name)};
            return arguments[++i];
        };
        if (name == u"-h" || name == u"--help") {
            options.help = true;
        } else if (name == u"--version") {
            options.version = true;
        } else if (name == u"--listen") {
            options.listen = value();
        } else if (name == u"--postgresql" || name == u"--sqlite") {
            if (database)
                throw UsageError{QStringLiteral("indique una sola base de datos: --postgresql o "
                                                "--sqlite")};
            database = true;
            (name == u"--postgresql" ? options.postgresql : options.sqlite) = value();
        } else if (name == u"--users") {
            options.users = value();
        } else if (name == u"--max-clients") {
            const QString text = value();
            bool ok = false;
            options.maxClients = text.toInt(&ok);
            if (!ok || options.maxClients < 1)
                throw UsageError{QStringLiteral("--max-clients espera un número mayor que 0, no "
                                                "\"%1\"")
                                     .arg(text)};
        } else if (name == u"--hash-password") {
            options.hashUser = value();
        } else {
            throw UsageError{QStringLiteral("opción desconocida \"%1\"").arg(arguments[i])};
        }
    }
    if (!options.help && !options.version && !options.hashUser && !database)
        throw UsageError{QStringLiteral("indique la base de datos con --postgresql o --sqlite")};
    return options;
}

// One line of standard input, without echo when it is a terminal.
std::optional<QString> readPassword(const QString &prompt) {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        print(stderr, prompt);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        print(stderr, QStringLiteral("\n"));
    }
    if (!read)
        return std::nullopt;
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

int hashPassword(const QString &user) {
    if (user.isEmpty() || user.contains(u':') || user.trimmed() != user) {
        print(stderr, QStringLiteral("tarvex-appserver: el usuario no puede estar vacío, llevar "
                                     "':' ni blancos a los lados.\n"));
        return usageError;
    }
    const std::optional<QString> password = readPassword(QStringLiteral("Contraseña: "));
    if (!password || password->isEmpty()) {
        print(stderr, QStringLiteral("tarvex-appserver: no se leyó ninguna contraseña.\n"));
        return 1;
    }
    if (::isatty(STDIN_FILENO) == 1) {
        const std::optional<QString> again = readPassword(QStringLiteral("Repita la contraseña: "));
        if (!again || *again != *password) {
            print(stderr, QStringLiteral("tarvex-appserver: las contraseñas no coinciden.\n"));
            return 1;
        }
    }
    print(stdout, net::userFileLine(user, *password) + u'\n');
    return 0;
}

// SIGINT and SIGTERM reach the event loop through a socket pair.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

int serve(const Options &options) {
    const net::ServerAddress address = net::parseServerAddress(options.listen, true);
    QHostAddress host;
    if (address.host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        host = QHostAddress::LocalHost;
    else if (!host.setAddress(address.host))
        throw UsageError{QStringLiteral("--listen espera una dirección IP y un puerto "
                                        "(127.0.0.1:%1, 0.0.0.0:%1, [::1]:%1), no \"%2\"")
                             .arg(net::defaultPort)
                             .arg(options.listen)};

    const net::UserFile users(options.users);
    const int userCount = users.check();
    if (userCount == 0) {
        throw ServerError(appserver::ErrorCategory::Connection,
                          QStringLiteral("El archivo de usuarios \"%1\" no tiene ningún usuario: "
                                         "añada uno con --hash-password.")
                              .arg(QDir::toNativeSeparators(options.users)));
    }

    net::ServerSettings settings;
    QString database;
    if (!options.postgresql.isEmpty()) {
        const QString connection = options.postgresql;
        database = QStringLiteral("PostgreSQL %1").arg(appserver::describePostgres(connection));
        settings.openBackend = [connection] { return appserver::openPostgresServer(connection); };
    } else {
        const QString path = QFileInfo(options.sqlite).absoluteFilePath();
        database = QStringLiteral("SQLite \"%1\"").arg(QDir::toNativeSeparators(path));
        settings.openBackend = [path] { return appserver::openSqliteServer(path); };
    }
    // Open it once now: a wrong database stops the start instead of every login; the schema is
    // brought up to date here, before the first client.
    settings.openBackend();
    net::loginFromUserFile(settings, options.users);
    settings.log = logLine;
    settings.maxClients = options.maxClients;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw ServerError(appserver::ErrorCategory::Internal,
                          QStringLiteral("No se pudo preparar la atención de señales."));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        logLine(QStringLiteral("deteniéndose"));
        QCoreApplication::quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    net::NetworkServer server(settings);
    const quint16 port = server.listen(host, address.port);
    const QString shownHost = host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? u'[' + host.toString() + u']'
                                  : host.toString();
    logLine(QStringLiteral("escuchando en %1:%2; base de datos %3; %4 usuarios en \"%5\"")
                .arg(shownHost)
                .arg(port)
                .arg(database)
                .arg(userCount)
                .arg(QDir::toNativeSeparators(options.users)));
    const int status = QCoreApplication::exec();
    server.close();
    logLine(QStringLiteral("detenido"));
    return status;
}

} // namespace

int main(int argc, char **argv) {
    // Without TZ, every local date-time conversion makes the C library re-read the zone file;
    // naming the system's own zone file keeps the zone and makes serving large tables (one
    // date-time per row) several times faster.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvex-appserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVEX_VERSION));
    try {
        const Options options = parseOptions(QCoreApplication::arguments());
        if (options.help) {
            print(stdout, helpText());
            return 0;
        }
        if (options.version) {
            print(stdout,
                  QStringLiteral("tarvex-appserver %1\n").arg(QStringLiteral(TARVEX_VERSION)));
            return 0;
        }
        if (options.hashUser)
            return hashPassword(*options.hashUser);
        return serve(options);
    } catch (const UsageError &error) {
        print(stderr, QStringLiteral("tarvex-appserver: %1.\nPruebe \"tarvex-appserver --help\".\n")
                          .arg(error.message));
        return usageError;
    } catch (const ServerError &error) {
        print(stderr, QStringLiteral("tarvex-appserver: %1\n").arg(error.message()));
        return 1;
    }
}
