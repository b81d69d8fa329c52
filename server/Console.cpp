#include "server/Console.h"

#include <QDateTime>
#include <QStringBuilder>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace appserver::program {

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

namespace {

// JOURNAL_STREAM is "device:inode" of the journal's stream; it is inherited by whatever the
// service starts, so it counts only while standard error is still that stream.
bool standardErrorIsJournal() {
    static const bool journal = [] {
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        struct stat status {};
        if (stream.isEmpty() || ::fstat(STDERR_FILENO, &status) != 0)
            return false;
        return stream
               == QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':'
                      + QByteArray::number(static_cast<qulonglong>(status.st_ino));
    }();
    return journal;
}

// Each line of text with the journal's priority prefix.
QString forJournal(network::LogPriority priority, const QString &text) {
    const QString prefix = QStringLiteral("<%1>").arg(static_cast<int>(priority));
    QString prefixed;
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts))
        prefixed += prefix % line % u'\n';
    return prefixed;
}

} // namespace

void logLine(network::LogPriority priority, const QString &line) {
    print(stderr, standardErrorIsJournal()
                      ? forJournal(priority, line)
                      : QStringLiteral("%1 tarvex-appserver: %2\n")
                            .arg(QDateTime::currentDateTime().toString(Qt::ISODate), line));
}

void printError(const QString &text) {
    print(stderr, standardErrorIsJournal() ? forJournal(network::LogPriority::Error, text) : text);
}

bool standardInputIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

std::optional<QString> readPassword(const QString &prompt) {
    const bool terminal = standardInputIsTerminal();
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
    // A file written on another system ends its lines with CR LF; no password ends with a CR.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(line.size()));
}

} // namespace appserver::program
