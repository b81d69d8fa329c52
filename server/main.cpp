// tarvex-appserver: the application server on the network. Serves one PostgreSQL (or SQLite)
// database to the workstations, one connection and one database session per client, after a
// login checked against the user file and the database's account policy; and keeps that file
// (--set-password, --remove-user, --reactivate-user).
#include "server/Console.h"
#include "server/Options.h"
#include "server/Secrets.h"
#include "server/UserCommands.h"

#include "appserver/PolicyMethods.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/UserFile.h"
#include "appserver/postgresql/PostgresServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>
#include <csignal>
#include <limits>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace {

using appserver::ServerError;
using namespace appserver::program;
namespace net = appserver::network;

// "12h", "30s", "500ms": as the options take it.
QString duration(qint64 msecs) {
    const std::pair<qint64, const char *> units[]
        = {{86'400'000, "d"}, {3'600'000, "h"}, {60'000, "min"}, {1'000, "s"}};
    for (const auto &[scale, unit] : units)
        if (msecs % scale == 0)
            return QString::number(msecs / scale) + QLatin1StringView(unit);
    return QString::number(msecs) + QStringLiteral("ms");
}

// The database the options name, or nothing when they name none.
BackendOpener backendOpener(const Options &options) {
    if (!options.postgresql.isEmpty()) {
        const QString connection = options.postgresql;
        const QString lookupRole = options.lookupRole;
        const QString lookupConnection = options.lookupPostgresql;
        return [connection, lookupRole, lookupConnection] {
            return appserver::openPostgresServer(connection, {}, lookupRole, lookupConnection);
        };
    }
    if (options.sqlite.isEmpty())
        return {};
    const QString path = options.sqlite;
    return [path] { return appserver::openSqliteServer(path); };
}

QString helpText() {
    const net::ServerSettings defaults;
    return QStringLiteral(
               "Uso: tarvex-appserver [--config ARCHIVO] (--postgresql CADENA | --sqlite "
               "ARCHIVO) [opciones]\n"
               "     tarvex-appserver [--config ARCHIVO] [--users ARCHIVO] --set-password "
               "USUARIO\n"
               "     tarvex-appserver [--config ARCHIVO] [--users ARCHIVO] --remove-user "
               "USUARIO\n"
               "     tarvex-appserver [--config ARCHIVO] [--users ARCHIVO] --reactivate-user "
               "USUARIO\n"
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
               "                        en ~/.pgpass, PGPASSFILE o PGPASSWORD, no en la "
               "cadena.\n"
               "  --sqlite ARCHIVO      base de datos SQLite (se crea si no existe)\n"
               "  --lookup-role ROL     con PostgreSQL, rol de solo lectura de las consultas de "
               "búsqueda,\n"
               "                        sin permiso sobre las claves (por omisión "
               "tarvex_consulta, o\n"
               "                        el usuario de --lookup-postgresql)\n"
               "  --lookup-postgresql CADENA\n"
               "                        con PostgreSQL, conexión propia de las consultas de "
               "búsqueda, que\n"
               "                        entra como el rol de consultas (\"host=db.empresa.local "
               "dbname=tarvex\n"
               "                        user=tarvex_consulta\"); la configuración más segura\n"
               "\n"
               "Opciones:\n"
               "  --config ARCHIVO      archivo de configuración (por omisión %3,\n"
               "                        si existe); la línea de órdenes manda sobre él\n"
               "  --listen DIRECCIÓN    dirección y puerto en que escucha (por omisión "
               "127.0.0.1:%1,\n"
               "                        solo esta máquina; 0.0.0.0:%1 para toda la red)\n"
               "  --users ARCHIVO       archivo de usuarios que pueden iniciar sesión (por "
               "omisión\n"
               "                        %2); solo su dueño (y su grupo) pueden leerlo\n"
               "  --allow-readable-users[=sí|no]\n"
               "                        arranca aunque otros usuarios puedan leer el archivo "
               "de usuarios\n"
               "                        (por omisión no)\n"
               "  --max-clients N       clientes conectados a la vez como máximo (por omisión "
               "%4)\n"
               "  --tls-certificate ARCHIVO\n"
               "                        certificado del servidor, en PEM (con su cadena); "
               "con él y\n"
               "                        --tls-key los puestos hablan TLS\n"
               "  --tls-key ARCHIVO     clave privada del certificado, en PEM; solo su dueño "
               "(y su grupo)\n"
               "                        pueden leerla\n"
               "  --allow-plain-clients[=sí|no]\n"
               "                        con TLS, atiende también a los puestos sin TLS (por "
               "omisión no)\n"
               "  --session-key-file ARCHIVO\n"
               "                        clave que firma los tickets de reconexión; se crea "
               "si no existe.\n"
               "                        Sin él ni %5, cada arranque usa una clave\n"
               "                        nueva y los tickets terminan con el proceso\n"
               "  --ticket-lifetime DURACIÓN\n"
               "                        validez de un ticket de reconexión (por omisión %6)\n"
               "  --refused-login-delay DURACIÓN\n"
               "                        espera antes de responder a un inicio de sesión "
               "rechazado (%7)\n"
               "  --max-refused-login-delay DURACIÓN\n"
               "                        la espera se dobla con cada rechazo seguido de una "
               "dirección o\n"
               "                        un usuario, hasta esta (%8)\n"
               "  --audit-retention-days N\n"
               "                        borra del historial de cambios las entradas de más de "
               "N días,\n"
               "                        al arrancar y cada día (por omisión las guarda "
               "todas)\n"
               "  --statement-timeout DURACIÓN\n"
               "                        tiempo máximo de cada orden de un puesto; la que tarda "
               "más se\n"
               "                        cancela (%9)\n"
               "  --max-reply-size MIB  tamaño máximo de la respuesta a una consulta, en MiB "
               "(%10)\n"
               "  -h, --help            muestra esta ayuda\n"
               "  --version             muestra la versión\n"
               "\n"
               "Usuarios (en el archivo de --users):\n"
               "  --set-password USUARIO\n"
               "                        añade el usuario o le cambia la contraseña, que lee "
               "de la\n"
               "                        entrada estándar (dos veces en un terminal)\n"
               "  --remove-user USUARIO quita el usuario\n"
               "  --reactivate-user USUARIO\n"
               "                        reactiva el usuario que la política de la base de datos "
               "inactivó\n"
               "                        tras inicios de sesión fallidos seguidos (también lo "
               "hace\n"
               "                        --set-password)\n"
               "  --hash-password USUARIO\n"
               "                        lee una contraseña de la entrada estándar y escribe "
               "la línea\n"
               "                        del archivo de usuarios para USUARIO, sin tocar el "
               "archivo\n"
               "\n"
               "Duraciones: 500ms, 30s, 15min, 12h, 7d; un número solo son segundos.\n"
               "\n"
               "Archivo de configuración: una línea \"clave = valor\" por opción, con el nombre "
               "largo sin\nlos guiones (listen = 0.0.0.0:%1); las líneas que empiezan por # o ; "
               "son comentarios;\nlas rutas relativas parten de la carpeta del archivo.\n"
               "\n"
               "Archivo de usuarios: una línea por usuario con sus claves SCRAM-SHA-256 (nunca la\n"
               "contraseña), escrita por --set-password; se lee de nuevo en cada inicio de "
               "sesión. No hay\nusuario ni contraseña incorporados: sin archivo el servidor no "
               "arranca.\n"
               "\n"
               "Registro: una línea por conexión, inicio de sesión y error en la salida de "
               "errores;\nnunca una contraseña ni una clave. SIGINT o SIGTERM lo detienen;\nSIGHUP "
               "lee de nuevo el "
               "archivo de usuarios y el certificado TLS sin cortar a los puestos\nconectados.\n"
               "\n"
               "Salida: 0 bien; 1 el servidor no pudo arrancar o la orden falló; 2 línea de "
               "órdenes o\narchivo de configuración incorrectos.\n")
        .arg(QString::number(net::defaultPort), net::defaultUserFilePath, defaultConfigPath,
             QString::number(defaults.maxClients), QLatin1StringView(sessionKeyVariable),
             duration(qint64{defaults.sessionTicketLifetimeSecs} * 1000),
             duration(defaults.refusedLoginDelayMsecs),
             duration(defaults.maxRefusedLoginDelayMsecs),
             duration(defaults.requestLimits.statementTime.count()),
             QString::number(defaults.requestLimits.replyBytes >> 20));
}

// The record the logins apply, read through a backend of its own, kept open between refusals
// (PostgreSQL would otherwise connect at each one) and opened again after an error.
std::function<std::optional<policy::PolicyRecord>()>
policyReader(const BackendOpener &open, const appserver::RequestLimits &limits) {
    struct Reader {
        BackendOpener open;
        std::mutex mutex;
        std::unique_ptr<appserver::AppServer> backend;
    };
    auto reader = std::make_shared<Reader>();
    reader->open = open;
    return [reader, limits]() -> std::optional<policy::PolicyRecord> {
        const std::lock_guard lock(reader->mutex);
        try {
            if (!reader->backend) {
                reader->backend = reader->open();
                reader->backend->setRequestLimits(limits);
            }
            return appserver::storedPolicy(*reader->backend);
        } catch (const ServerError &) {
            reader->backend.reset();
            throw;
        }
    };
}

// What the database's record makes of the logins, said once at the start (it is read again at
// each refused login, so a change applies without a restart): a count that cannot work is an
// error the administrator should see at once.
void logLoginPolicy(const net::ServerSettings &settings) {
    std::optional<policy::PolicyRecord> record;
    try {
        record = settings.readPolicy();
    } catch (const ServerError &error) {
        logLine(net::LogPriority::Error,
                QStringLiteral("no se pudo leer la política de seguridad de la base de datos: %1")
                    .arg(error.message()));
        return;
    }
    if (!record || !record->flag(u"ACT_SEGU"))
        return;
    policy::AccountFacts manyFailures;
    manyFailures.consecutiveFailures = std::numeric_limits<int>::max();
    for (const policy::AccountResult &result :
         policy::evaluarCuenta(*record, manyFailures, QDateTime::currentDateTimeUtc())) {
        if (result.rule == u"INA_USUA" && result.policyError)
            logLine(net::LogPriority::Error,
                    QStringLiteral("la política de seguridad de la base de datos no inactiva "
                                   "usuarios: %1")
                        .arg(result.reason));
        else if (result.rule == u"INA_USUA")
            logLine(QStringLiteral("política de seguridad de la base de datos: los usuarios se "
                                   "inactivan tras %1 inicios de sesión fallidos seguidos "
                                   "(INA_USUA)")
                        .arg(*record->digitCount(u"INA_NINT")));
        else if (result.action == policy::AccountAction::LogWrongPassword)
            logLine(QStringLiteral("política de seguridad de la base de datos: cada inicio de "
                                   "sesión rechazado se registra con su motivo y su hora "
                                   "(GEN_LERR)"));
    }
}

// SIGINT, SIGTERM and SIGHUP reach the event loop through a socket pair, as their numbers.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

QString shownPath(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// Checks every file the server needs before it opens the database, so that a wrong setting
// stops the start with its own message.
void checkFiles(const Options &options) {
    // It holds what proves the server to its clients and checks their proofs: to whoever reads
    // it, every password is one offline guess away.
    // A missing one is the user file's own message.
    if (QFileInfo::exists(options.users)) {
        try {
            requireOwnerOnly(options.users, QStringLiteral("El archivo de usuarios"));
        } catch (const StartError &error) {
            if (!options.allowReadableUsers)
                throw;
            logLine(net::LogPriority::Warning,
                    QStringLiteral("aviso: %1 (allow-readable-users)").arg(error.message));
        }
    }
    if (!options.tlsKey.isEmpty()) {
        requireReadable(options.tlsCertificate, QStringLiteral("el certificado TLS"));
        requireOwnerOnly(options.tlsKey, QStringLiteral("La clave privada TLS"));
        requireReadable(options.tlsKey, QStringLiteral("la clave privada TLS"));
    }
}

// The password still works, but others can read it where it was given.
void warnOfPasswordInConnectionString(const QString &connection, const QString &origin) {
    if (connection.isEmpty() || !holdsPassword(connection))
        return;
    logLine(net::LogPriority::Warning,
            QStringLiteral("aviso: la cadena de conexión de %1 lleva una contraseña; %2 "
                           "Guárdela en ~/.pgpass, en el archivo de PGPASSFILE o en "
                           "PGPASSWORD y quítela de la cadena.")
                .arg(origin, origin.startsWith(u"--")
                                 ? QStringLiteral("la línea de órdenes la ven los demás usuarios "
                                                  "de esta máquina.")
                                 : QStringLiteral("el archivo de configuración no es un lugar "
                                                  "para secretos.")));
}

// Where the lookup queries run, said once: without a session of their own, only the refusals
// of the server keep them in their role.
void logLookupSession(const Options &options) {
    if (options.postgresql.isEmpty()) {
        if (!options.lookupPostgresql.isEmpty())
            logLine(net::LogPriority::Warning,
                    QStringLiteral("aviso: lookup-postgresql no cambia nada sin postgresql"));
        return;
    }
    if (options.lookupPostgresql.isEmpty()) {
        logLine(net::LogPriority::Warning,
                QStringLiteral("aviso: las consultas de búsqueda comparten la sesión del servidor "
                               "con la base de datos, bajo SET LOCAL ROLE; lookup-postgresql, "
                               "una conexión que entra como el rol de consultas, es la "
                               "configuración más segura"));
        return;
    }
    logLine(QStringLiteral("consultas de búsqueda en su propia sesión: PostgreSQL %1")
                .arg(appserver::describePostgres(options.lookupPostgresql)));
}

// What the administrator checks once the server listens: where its settings and session key
// come from, whether the workstations speak TLS, and what it serves where.
void logStart(const Options &options, const SessionKey &sessionKey, quint16 port,
              const QString &database, int userCount) {
    const QHostAddress &host = options.listenHost;
    const QString shownHost = host.protocol() == QAbstractSocket::IPv6Protocol
                                  ? u'[' + host.toString() + u']'
                                  : host.toString();
    if (!options.configFile.isEmpty())
        logLine(QStringLiteral("configuración de \"%1\"").arg(shownPath(options.configFile)));
    logLine(sessionKey.description);
    logLookupSession(options);
    if (options.tlsKey.isEmpty() && options.allowPlainClients)
        logLine(net::LogPriority::Warning,
                QStringLiteral("aviso: allow-plain-clients no cambia nada sin tls-certificate y "
                               "tls-key"));
    logLine(options.tlsKey.isEmpty()
                ? QStringLiteral("sin TLS: los datos viajan sin cifrar entre los puestos y el "
                                 "servidor")
                : QStringLiteral("TLS con el certificado \"%1\"%2")
                      .arg(shownPath(options.tlsCertificate),
                           options.allowPlainClients
                               ? QStringLiteral("; se atiende también a puestos sin TLS")
                               : QString()));
    logLine(QStringLiteral("escuchando en %1:%2; base de datos %3; %4 usuarios en \"%5\"")
                .arg(shownHost)
                .arg(port)
                .arg(database)
                .arg(userCount)
                .arg(shownPath(options.users)));
}

// Under systemd (Type=notify), tells it how the start or a reload goes; nothing otherwise.
void notifyServiceManager(const char *state) {
    ::sd_notify(0, state);
}

// SIGHUP (systemctl reload): the user file and the TLS certificate are read again; connected
// workstations stay connected. A file that cannot be used is logged and the server goes on with
// what it had (the user file is read at each login anyway).
void reload(net::NetworkServer &server, const Options &options) {
    notifyServiceManager("RELOADING=1");
    try {
        logLine(QStringLiteral("releído el archivo de usuarios \"%1\": %2 usuarios")
                    .arg(shownPath(options.users))
                    .arg(net::UserFile(options.users).check()));
    } catch (const ServerError &error) {
        logLine(net::LogPriority::Error, error.message());
    }
    const auto keepCertificate = [](const QString &why) {
        logLine(net::LogPriority::Error,
                why + QStringLiteral(" Se sigue con el certificado anterior."));
    };
    if (!options.tlsKey.isEmpty()) {
        try {
            checkFiles(options);
            server.reloadTls();
            logLine(QStringLiteral("releído el certificado TLS \"%1\"")
                        .arg(shownPath(options.tlsCertificate)));
        } catch (const StartError &error) {
            keepCertificate(error.message);
        } catch (const ServerError &error) {
            keepCertificate(error.message());
        }
    }
    notifyServiceManager("READY=1");
}

// The soft limit of open descriptors raised to the hard one: every client takes several, and a
// process out of them cannot even start a thread.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        logLine(net::LogPriority::Warning,
                QStringLiteral("aviso: no se pudo subir el límite de archivos abiertos de %1 a %2")
                    .arg(limit.rlim_cur)
                    .arg(limit.rlim_max));
    }
}

// Sizes the clients' places to the descriptors the process may open: each logged-in client
// takes its connection, its thread's and its backend's (backendDescriptors, as measured on the
// first backend, and a few for the database's temporary files), and each login in progress
// takes its connection and its thread's. Lowers max-clients, saying so, when they do not fit;
// refuses to start when not even one does.
void fitClientsToDescriptors(net::ServerSettings &settings, qint64 backendDescriptors) {
    constexpr qint64 perConnection = 3; // its socket, its thread's wake-up (one or two)
    constexpr qint64 temporaryFiles = 2;
    constexpr qint64 reserve = 64; // the refusals, the log, the user file, TLS files
    const qint64 perClient
        = perConnection + std::max<qint64>(backendDescriptors, 0) + temporaryFiles;
    const qint64 perPlace = perClient + perConnection; // a client, and a login in progress
    const qint64 left = net::NetworkServer::descriptorsLeft();
    const qint64 fit = std::min<qint64>((left - reserve) / perPlace, settings.maxClients);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (fit < 1) {
        throw StartError{QStringLiteral("El límite de archivos abiertos del proceso (%1) no "
                                        "alcanza ni para un cliente; súbalo (ulimit -n, o "
                                        "LimitNOFILE= en la unidad de systemd).")
                             .arg(limit.rlim_cur)};
    }
    if (fit < settings.maxClients) {
        logLine(net::LogPriority::Warning,
                QStringLiteral("aviso: el límite de archivos abiertos del proceso (%1) no "
                               "alcanza para %2 clientes con esta base de datos (%3 archivos por "
                               "cliente); se atiende a %4 como máximo. Súbalo (ulimit -n, o "
                               "LimitNOFILE= en la unidad de systemd) para atender a más.")
                    .arg(limit.rlim_cur)
                    .arg(settings.maxClients)
                    .arg(perPlace)
                    .arg(fit));
    }
    settings.maxClients = static_cast<int>(fit);
    // As many logins in progress as clients: more would only wait for a place.
    settings.maxUnauthenticated = settings.maxClients;
    settings.descriptorsPerClient = static_cast<int>(perClient);
}

// The retention of the record of changes: entries older than the setting's days are removed,
// the removal recorded in the chain. At the start and then once a day.
void purgeOldAuditEntries(const net::ServerSettings &settings, int retentionDays) {
    if (retentionDays <= 0)
        return;
    try {
        const std::unique_ptr<appserver::AppServer> backend = settings.openBackend();
        backend->setAuditIdentity(
            {QStringLiteral("tarvex-appserver"), QSysInfo::machineHostName()});
        const qint64 removed
            = backend->purgeAuditEntries(QDateTime::currentDateTime().addDays(-retentionDays));
        if (removed > 0) {
            logLine(QStringLiteral("historial de cambios: borradas %1 entradas de más de %2 días")
                        .arg(removed)
                        .arg(retentionDays));
        }
    } catch (const ServerError &error) {
        logLine(
            net::LogPriority::Error,
            QStringLiteral("No se pudo depurar el historial de cambios: %1").arg(error.message()));
    }
}

int serve(const Options &options) {
    warnOfPasswordInConnectionString(options.postgresql, options.postgresqlOrigin);
    warnOfPasswordInConnectionString(options.lookupPostgresql, options.lookupPostgresqlOrigin);
    checkFiles(options);
    const SessionKey sessionKey = readSessionKey(options.sessionKeyFile);

    const net::UserFile users(options.users);
    const int userCount = users.check();
    if (userCount == 0) {
        throw StartError{QStringLiteral("El archivo de usuarios \"%1\" no tiene ningún usuario: "
                                        "añada uno con --set-password.")
                             .arg(shownPath(options.users))};
    }

    net::ServerSettings settings;
    const QString database
        = !options.postgresql.isEmpty()
              ? QStringLiteral("PostgreSQL %1").arg(appserver::describePostgres(options.postgresql))
              : QStringLiteral("SQLite \"%1\"").arg(shownPath(options.sqlite));
    settings.openBackend = backendOpener(options);
    // Open it once now: a wrong database stops the start instead of every login; the schema is
    // brought up to date here, before the first client. What it opens is what each client's
    // backend will. An SQLite file stays open meanwhile, so that its integrity is checked once,
    // and damage found later stops every client's writes.
    raiseDescriptorLimit();
    qint64 backendDescriptors = net::NetworkServer::descriptorsOpen();
    std::unique_ptr<appserver::AppServer> keptOpen;
    {
        std::unique_ptr<appserver::AppServer> first = settings.openBackend();
        backendDescriptors = net::NetworkServer::descriptorsOpen() - backendDescriptors;
        if (!options.sqlite.isEmpty())
            keptOpen = std::move(first);
    }
    net::loginFromUserFile(settings, options.users);
    settings.log = [](net::LogPriority priority, const QString &line) { logLine(priority, line); };
    settings.maxClients = options.maxClients;
    fitClientsToDescriptors(settings, backendDescriptors);
    settings.refusedLoginDelayMsecs = options.refusedLoginDelayMsecs;
    settings.requestLimits = {std::chrono::milliseconds(options.statementTimeoutMsecs),
                              qint64(options.maxReplyMebibytes) << 20};
    settings.maxRefusedLoginDelayMsecs = options.maxRefusedLoginDelayMsecs;
    settings.readPolicy = policyReader(settings.openBackend, settings.requestLimits);
    settings.sessionKey = sessionKey.key;
    settings.sessionTicketLifetimeSecs = options.ticketLifetimeSecs;
    settings.tlsCertificateFile = options.tlsCertificate;
    settings.tlsKeyFile = options.tlsKey;
    settings.allowPlainClients = options.allowPlainClients;

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        throw StartError{QStringLiteral("No se pudo preparar la atención de señales.")};
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    net::NetworkServer server(settings);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&server, &options] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(signalPipe[0], &byte, 1);
        if (byte == SIGHUP) {
            reload(server, options);
            return;
        }
        notifyServiceManager("STOPPING=1");
        logLine(QStringLiteral("deteniéndose"));
        QCoreApplication::quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGHUP, onSignal);

    purgeOldAuditEntries(settings, options.auditRetentionDays);
    QTimer dailyPurge;
    dailyPurge.setInterval(std::chrono::hours(24));
    QObject::connect(&dailyPurge, &QTimer::timeout, [&settings, &options] {
        purgeOldAuditEntries(settings, options.auditRetentionDays);
    });
    if (options.auditRetentionDays > 0)
        dailyPurge.start();

    logLoginPolicy(settings);
    const quint16 port = server.listen(options.listenHost, options.listenPort);
    logStart(options, sessionKey, port, database, userCount);
    notifyServiceManager("READY=1");
    const int status = QCoreApplication::exec();
    server.close();
    logLine(QStringLiteral("detenido"));
    return status;
}

int run(const Options &options) {
    switch (options.command) {
    case Command::Help:
        print(stdout, helpText());
        return 0;
    case Command::Version:
        print(stdout, QStringLiteral("tarvex-appserver %1\n").arg(QStringLiteral(TARVEX_VERSION)));
        return 0;
    case Command::HashPassword:
        return hashPassword(options.user);
    case Command::SetPassword:
        return setPassword(options.users, options.user, backendOpener(options));
    case Command::RemoveUser:
        return removeUser(options.users, options.user);
    case Command::ReactivateUser:
        return reactivateUser(options.users, options.user);
    case Command::Serve:
        break;
    }
    return serve(options);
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
    appserver::setServerNoticeHandler([](const QString &line) {
        logLine(line.startsWith(QLatin1StringView("aviso:")) ? net::LogPriority::Warning
                                                             : net::LogPriority::Info,
                line);
    });
    // Past a file-size limit (ulimit -f) a write then fails with EFBIG, which the client and the
    // log see, instead of the signal ending the process and every client's session with it.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return run(readOptions(QCoreApplication::arguments()));
    } catch (const UsageError &error) {
        printError(QStringLiteral("tarvex-appserver: %1.\nPruebe \"tarvex-appserver --help\".\n")
                       .arg(error.message));
        return usageExitCode;
    } catch (const StartError &error) {
        printError(QStringLiteral("tarvex-appserver: %1\n").arg(error.message));
        return startExitCode;
    } catch (const ServerError &error) {
        printError(QStringLiteral("tarvex-appserver: %1\n").arg(error.message()));
        return startExitCode;
    }
}
