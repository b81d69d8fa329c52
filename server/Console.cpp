#include "server/Console.h"

#include <QDateTime>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace appserver::program {

void print(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void logLine(const QString &line) {
    print(stderr, QStringLiteral("%1 tarvex-appserver: %2\n")
                      .arg(QDateTime::currentDateTime().toString(Qt::ISODate), line));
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
