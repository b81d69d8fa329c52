/*
 * Runs the command line: finds the command, parses its options, opens the server it needs and maps
 * errors to messages and exit codes. runPolicyProgram parses the arguments twice, first to find
 * the command and then with that command's own options added, and hands an Invocation to the
 * command's run function. Nothing is opened until the command calls connect(), so help and usage
 * errors need neither a database nor a password. Usage, command and server errors all end in
 * exitError, which leaves exitRefused to the commands for a verdict.
 */
#include "policycli/Program.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/Scram.h"
#include "server/Console.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextStream>
#include <pwd.h>
#include <unistd.h>

namespace policycli {
namespace {

using appserver::ErrorCategory;
using appserver::ServerError;

constexpr QStringView program = u"tarvex-policy";

// The account database is asked first and USER is only the fallback, for a uid with no entry
// there. The name serves as the default for --user and as the audit identity of the built-in
// server, so it should follow the account and not a variable anyone can set.
QString loginName() {
    if (const passwd *entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

// The host's default: the suite's data folder, whatever the program's own name.
QString defaultDatabase() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/tarvex/tarvex.db");
}

QString defaultNetworkServer() {
    return QStringLiteral("localhost:%1").arg(appserver::network::defaultPort);
}

// One instance serves both parsers, the help texts and the lookups in connectionOptions. The
// defaults are worked out when it is built, so the help shows the real path, port and login name
// of this machine.
struct ConnectionOptionSet {
    QCommandLineOption protocol{
        QStringLiteral("protocol"),
        QStringLiteral("sqlite, el servidor incorporado sobre un archivo de base de datos, o tcp, "
                       "el servidor de red tarvex-appserver (por omisión sqlite)"),
        QStringLiteral("NOMBRE")};
    QCommandLineOption server{
        QStringLiteral("server"),
        QStringLiteral("con sqlite el archivo de base de datos (por omisión %1); con tcp "
                       "servidor:puerto de tarvex-appserver (por omisión %2)")
            .arg(defaultDatabase(), defaultNetworkServer()),
        QStringLiteral("SERVIDOR")};
    QCommandLineOption user{
        QStringLiteral("user"),
        QStringLiteral("usuario con que se inicia sesión en tarvex-appserver (por omisión el "
                       "de esta sesión, %1)")
            .arg(loginName()),
        QStringLiteral("USUARIO")};
    QCommandLineOption passwordFile{
        QStringLiteral("password-file"),
        QStringLiteral("lee la contraseña de ese usuario de la primera línea del archivo (- la "
                       "pide en el terminal, o la lee de la primera línea de la entrada); sin "
                       "ella, de TARVEX_PASSWORD"),
        QStringLiteral("ARCHIVO")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("muestra esta ayuda")};

    // An option left out of this list would be neither parsed nor shown in the help.
    QList<QCommandLineOption> all() const { return {protocol, server, user, passwordFile, help}; }
};

// "  --server SERVIDOR   description", wrapped under the description's column.
QString describeOptions(const QList<QCommandLineOption> &options) {
    constexpr qsizetype column = 26;
    // Both limits count characters from the left margin, so a description has 100 - 26 = 74 of
    // them per line.
    constexpr qsizetype width = 100;
    QString text;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        for (const QString &name : option.names())
            names << (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            head += u' ' + option.valueName();
        // The head needs two blanks before the description. "  --server SERVIDOR" has 19
        // characters, fits and is padded to 26; "  --password-file ARCHIVO" has 25, would need 27,
        // and so stands alone with the description starting on the next line.
        QString line = head.size() + 2 <= column ? head.leftJustified(column)
                                                 : head + u'\n' + QString(column, u' ');
        qsizetype used = column;
        for (const QString &word : option.description().split(u' ', Qt::SkipEmptyParts)) {
            // used > column means the line already holds a word. Without that test, a word longer
            // than 74 characters would leave a blank line before it; as it is, such a word simply
            // runs past the width.
            if (used > column && used + 1 + word.size() > width) {
                line += u'\n' + QString(column, u' ');
                used = column;
            } else if (used > column) {
                line += u' ';
                ++used;
            }
            line += word;
            used += word.size();
        }
        text += line + u'\n';
    }
    return text;
}

QString generalHelp(const ConnectionOptionSet &connection) {
    QString text = QStringLiteral("Uso: %1 [conexión] ORDEN [opciones] ARGUMENTOS\n"
                                  "     %1 ORDEN --help\n\n"
                                  "La política de claves de una base de datos de Tarvex (el "
                                  "registro de Parámetros de\nSeguridad), para servidores y "
                                  "guiones.\n\nÓrdenes:\n")
                       .arg(program);
    // The two leading blanks and the name padded to 24 put the summaries at column 26, in line
    // with describeOptions.
    for (const Subcommand &command : subcommands())
        text += QStringLiteral("  %1%2\n")
                    .arg(command.name.toString().leftJustified(24), command.summary.toString());
    text += QStringLiteral("\nConexión (como la de tarvex-host):\n")
            + describeOptions(connection.all())
            + QStringLiteral("\nSalida: 0 hecho o aceptado, 1 rechazado por la política, 2 "
                             "error (línea de órdenes,\nconexión, archivo, sin registro de "
                             "política).\n");
    return text;
}

QString commandHelp(const Subcommand &command, const ConnectionOptionSet &connection) {
    QString text = QStringLiteral("Uso: %1 [conexión] %2 %3\n\n%4\n")
                       .arg(program, command.name.toString(), command.synopsis.toString(),
                            command.summary.toString());
    const QList<QCommandLineOption> own = command.options();
    if (!own.isEmpty())
        text += QStringLiteral("\nOpciones:\n") + describeOptions(own);
    return text + QStringLiteral("\nConexión:\n") + describeOptions(connection.all());
}

// The name must match exactly, case included; an unknown one gives null. The pointer leads into
// what subcommands() returns, so that table has to outlive the run.
const Subcommand *findSubcommand(const QString &name) {
    for (const Subcommand &command : subcommands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

QString readPasswordFile(const QString &path, const QString &user) {
    // "-" is never a file name here. Input that ends before a line is an error, whereas an empty
    // line is returned as it is.
    if (path == u"-") {
        std::optional<QString> line = appserver::program::readPassword(
            QStringLiteral("Contraseña de %1 en el servidor de aplicaciones: ").arg(user));
        if (!line)
            throw CommandError{QStringLiteral("la entrada terminó antes de la contraseña")};
        return *std::move(line);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw CommandError{QStringLiteral("no se puede leer el archivo de contraseña %1: %2")
                               .arg(path, file.errorString())};
    }
    QTextStream in(&file);
    // Only the first line counts, without its line ending, so a newline left by an editor does no
    // harm. Blanks are kept, since they may belong to the password.
    return in.readLine();
}

ConnectionOptions connectionOptions(const QCommandLineParser &parser,
                                    const ConnectionOptionSet &set) {
    ConnectionOptions o;
    // Normalised here because connect() compares it exactly: " TCP " becomes "tcp". It also has to
    // be settled before the server, whose default depends on it.
    o.protocol = parser.isSet(set.protocol) ? parser.value(set.protocol).trimmed().toLower()
                                            : QStringLiteral("sqlite");
    if (o.protocol != u"sqlite" && o.protocol != u"tcp") {
        throw UsageError{
            QStringLiteral("protocolo desconocido \"%1\" (son sqlite y tcp)").arg(o.protocol)};
    }
    if (parser.isSet(set.server))
        o.server = parser.value(set.server);
    else
        o.server = o.protocol == u"tcp" ? defaultNetworkServer() : defaultDatabase();
    o.user = parser.isSet(set.user) ? parser.value(set.user) : loginName();
    // Left empty when the option is absent, which connect() reads as a sign to use
    // TARVEX_PASSWORD.
    if (parser.isSet(set.passwordFile))
        o.passwordFile = parser.value(set.passwordFile);
    return o;
}

// For mistakes in the command line: it adds the pointer to --help and returns the code, so callers
// can leave with a single return.
int usage(const QString &message) {
    printError(QStringLiteral("%1: %2\nPruebe '%1 --help'.\n").arg(program, message));
    return exitError;
}

} // namespace

Invocation::Invocation(const QCommandLineParser &parser, QStringList arguments,
                       ConnectionOptions connection)
    : parser_(parser)
    , arguments_(std::move(arguments))
    , connection_(std::move(connection)) {}

// Each call opens a new server, owned by the caller. The built-in server has no login, so for
// sqlite the password settings are ignored and the user name plays no part in opening it.
std::unique_ptr<appserver::AppServer> Invocation::connect() {
    if (connection_.protocol == u"tcp") {
        // Read only when a login needs it: "-" may ask at the terminal.
        QString password = !connection_.passwordFile.isEmpty()
                               ? readPasswordFile(connection_.passwordFile, connection_.user)
                               : qEnvironmentVariable("TARVEX_PASSWORD");
        // The destructor wipes the password whether connectToServer returns or throws. The guard
        // holds a reference, so it must be declared after the string, to be destroyed while that
        // still exists.
        const struct Wipe {
            QString &text;
            ~Wipe() { appserver::network::scram::wipe(text); }
        } wipeAfterLogin{password};
        return appserver::network::connectToServer(
            connection_.server, connection_.user, password,
            appserver::network::ClientOptions::fromEnvironment());
    }
    // A missing file is a mistyped name far more often than a wish for a new database.
    if (!QFileInfo::exists(connection_.server)) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("no existe la base de datos %1").arg(connection_.server));
    }
    std::unique_ptr<appserver::AppServer> server = appserver::openSqliteServer(connection_.server);
    // Changes made straight on the file are recorded under the system account and this machine's
    // name, whatever --user says. It is set before the server is handed out, so that no command
    // can write without it.
    server->setAuditIdentity({loginName(), QSysInfo::machineHostName()});
    return server;
}

// Results go to standard output; errors, progress and a broken audit chain go through printError,
// so a pipe receives the results alone.
void printOut(const QString &text) {
    appserver::program::print(stdout, text);
}

void printError(const QString &text) {
    appserver::program::print(stderr, text);
}

// The list must begin with the program's name, which QCommandLineParser::parse() skips.
int runPolicyProgram(const QStringList &arguments) {
    const ConnectionOptionSet connection;
    QCommandLineParser first;
    // Makes "-json" mean --json instead of the letters j, s, o and n. Both parsers need the same
    // mode, or they would read the same arguments differently.
    first.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The connection's options come before the command; what follows it is the command's.
    first.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    first.addOptions(connection.all());
    // parse() only reports an error, whereas process() would print it and end the program with an
    // exit code of its own.
    if (!first.parse(arguments))
        return usage(first.errorText());
    const QStringList rest = first.positionalArguments();
    if (rest.isEmpty()) {
        // Only the case without a command. With one, as in "--help check", the second parser sees
        // the same option and prints that command's help.
        if (first.isSet(connection.help)) {
            printOut(generalHelp(connection));
            return exitDone;
        }
        return usage(QStringLiteral("falta la orden"));
    }
    const Subcommand *command = findSubcommand(rest.first());
    if (command == nullptr) // not echoed: a stray word may be a password
        return usage(QStringLiteral("orden desconocida"));

    // Again with the command's options, which may also stand before its arguments.
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions(connection.all());
    // A command's option must not reuse a connection option's name: the parser refuses a name it
    // already has. Connection options are known to this parser too, so they are also accepted
    // after the command.
    parser.addOptions(command->options());
    if (!parser.parse(arguments))
        return usage(parser.errorText());
    // Checked before the Invocation is built, so help appears even when arguments are missing or
    // the protocol is wrong.
    if (parser.isSet(connection.help)) {
        printOut(commandHelp(*command, connection));
        return exitDone;
    }
    try {
        // Built inside the try because connectionOptions throws a UsageError for an unknown
        // protocol. mid(1) drops the command's name, so "check ana" leaves just "ana" as its
        // arguments.
        Invocation invocation(parser, parser.positionalArguments().mid(1),
                              connectionOptions(parser, connection));
        return command->run(invocation);
    } catch (const UsageError &error) {
        return usage(error.message);
    } catch (const CommandError &error) {
        // No pointer to --help, unlike a UsageError: the command line was understood and the work
        // itself failed. Control then falls through to the exitError below.
        printError(QStringLiteral("%1: %2\n").arg(program, error.message));
    } catch (const ServerError &error) {
        printError(QStringLiteral("%1: %2\n").arg(program, error.message()));
    }
    return exitError;
}

} // namespace policycli
