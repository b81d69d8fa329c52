#pragma once
// What every part of tarvex-appserver prints, reads and throws: messages on the console, log
// lines, a password read without echo, and the two kinds of failure with their exit codes.

#include "appserver/network/NetworkServer.h"

#include <QString>
#include <cstdio>
#include <optional>

namespace appserver::program {

// A wrong command line, configuration file or setting: the administrator has to change how the
// server is started. Exit code 2.
struct UsageError {
    QString message;
};
constexpr int usageExitCode = 2;

// The settings are well formed but the server cannot use them (a file it cannot read, a key file
// that others can read). Exit code 1, as for a database or port that fails.
struct StartError {
    QString message;
};
constexpr int startExitCode = 1;

void print(FILE *stream, const QString &text);

// "2026-01-31T10:00:00 tarvex-appserver: line" on standard error; when standard error is the
// journal's (systemd names it in JOURNAL_STREAM), "<N>line" instead, N being the line's syslog
// priority, which the journal keeps (it stamps the time and the program itself).
void logLine(network::LogPriority priority, const QString &line);
inline void logLine(const QString &line) {
    logLine(network::LogPriority::Info, line);
}

// A message for the administrator on standard error, "<3>" before each of its lines under the
// journal.
void printError(const QString &text);

// One line of standard input without its line end, read without echo (after showing prompt)
// when it is a terminal; nothing at the end of the input.
std::optional<QString> readPassword(const QString &prompt);

bool standardInputIsTerminal();

} // namespace appserver::program
