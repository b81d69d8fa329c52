#pragma once
// The host's command line: which module to load and the values it hands the module's load.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct HostOptions {
    QString modulePath;
    QString protocol;
    QString alias;
    QString server;
    QString user;
    QString password; // never printed or logged
    QString company;
    QString extraParameters;
    QString clientInfo;         // "version;date"
    QString screenshotPath;     // empty: interactive
    bool defaultServer = false; // server is the default database in the user's data folder
};

// The outcome of reading the command line: options to run with, or a text to print and an exit
// code (0 for --help, 2 for a bad command line).
struct ParsedCommandLine {
    std::optional<HostOptions> options;
    QString text;
    int exitCode = 0;
};

// The default values, computed from the environment: the module beside the program, protocol
// "sqlite" on tarvex.db in the user's data folder, the login name, the host's version and date.
HostOptions defaultHostOptions();

// Reads arguments (arguments[0] is the program). The password comes from --password, from the
// first line of --password-file (- for standard input) or from TARVEX_PASSWORD, in that order;
// TARVEX_PASSWORD is wiped and removed from the environment in any case.
ParsedCommandLine parseHostCommandLine(const QStringList &arguments);

// The arguments as Qt and the process list get them: a --password value replaced by a mask of
// fixed length.
QList<QByteArray> maskedArguments(int argc, char **argv);

// Writes shown, joined by blanks, over the process's own argument strings, so that the process
// list shows it instead of the password, and neither the password nor its length. Nothing
// changes when shown is argv. argv is garbled afterwards: hand a copy of shown to Qt.
void showInProcessList(int argc, char **argv, const QList<QByteArray> &shown);

// A core dump or a debugger of the same user would read a password from memory: with one held,
// the process is made non-dumpable (which also keeps /proc/PID/environ and mem to root).
void keepPasswordOutOfCoreDumps(const QString &password);
