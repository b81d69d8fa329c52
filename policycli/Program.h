#pragma once
// tarvex-policy: the password policy of a Tarvex database at the command line, for servers and
// scripts. One program of subcommands ("tarvex-policy [conexión] ORDEN [opciones] ARGUMENTOS"),
// each a row of the table in Subcommands.cpp, each reaching the database as the host does: the
// embedded server on a database file, or tarvex-appserver over the network.

#include "appserver/AppServer.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <span>

namespace policycli {

// Exit codes: 0 done (a password or account accepted), 1 refused by the policy, 2 an error (a
// bad command line, a database that cannot be reached, no policy record).
constexpr int exitDone = 0;
constexpr int exitRefused = 1;
constexpr int exitError = 2;

// A command line the user has to change; exit code 2 with a hint to --help.
struct UsageError {
    QString message;
};

// A failure that is no fault of the command line (a file that cannot be read, no policy
// record); exit code 2.
struct CommandError {
    QString message;
};

struct ConnectionOptions {
    QString protocol;     // "sqlite" or "tcp"
    QString server;       // the database file, or host:port of tarvex-appserver
    QString user;         // for tcp
    QString passwordFile; // for tcp: where the password is read, when a login needs it
};

// What a subcommand is given: the parsed command line (the connection's options and its own),
// the arguments after its name and the way to the database.
class Invocation {
public:
    Invocation(const QCommandLineParser &parser, QStringList arguments,
               ConnectionOptions connection);

    const QCommandLineParser &options() const { return parser_; }
    const QStringList &arguments() const { return arguments_; }
    const ConnectionOptions &connection() const { return connection_; }

    // The application server of the connection options. With tcp the password is read now (from
    // --password-file, or TARVEX_PASSWORD) and wiped once the login is done. Throws
    // appserver::ServerError or CommandError.
    std::unique_ptr<appserver::AppServer> connect();

private:
    const QCommandLineParser &parser_;
    QStringList arguments_;
    ConnectionOptions connection_;
};

struct Subcommand {
    QStringView name;
    QStringView synopsis; // what follows the name: "[opciones] USUARIO"
    QStringView summary;  // one line, for the list of commands
    QList<QCommandLineOption> (*options)();
    int (*run)(Invocation &);
};

// The table of subcommands, in the order --help lists them.
std::span<const Subcommand> subcommands();

// Runs the program on arguments (arguments[0] is the program); prints to standard output and
// standard error and returns the exit code.
int runPolicyProgram(const QStringList &arguments);

// Standard output and standard error, in the locale's encoding.
void printOut(const QString &text);
void printError(const QString &text);

} // namespace policycli
