#pragma once
// The host's command line: which module to load and the values it hands the module's load.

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
// first line of --password-file (- for standard input) or from TARVEX_PASSWORD, in that order.
ParsedCommandLine parseHostCommandLine(const QStringList &arguments);

// Overwrites the password's characters in the process's own argument vector, so it no longer
// shows in the process list. Call after parsing.
void hidePasswordArgument(int argc, char **argv);
