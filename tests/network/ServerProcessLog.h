#pragma once
// The log of a tarvex-appserver process that a test started: where it says it listens.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

namespace appserver::test {

// Reads process's standard error into log until it says where it listens on the loopback
// ("escuchando en 127.0.0.1:PORT"), ends, or 30 seconds pass; the port, or 0 when it does not
// listen (log then says why).
inline quint16 waitUntilListening(QProcess &process, QString &log) {
    static const QRegularExpression listening(
        QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch match;
    const QDeadlineTimer patience(30'000);
    while (!(match = listening.match(log)).hasMatch() && !patience.hasExpired()
           && process.state() == QProcess::Running) {
        process.waitForReadyRead(500);
        log += QString::fromLocal8Bit(process.readAllStandardError());
    }
    if (!match.hasMatch()) {
        log += QString::fromLocal8Bit(process.readAllStandardError());
        return 0;
    }
    return match.captured(1).toUShort();
}

} // namespace appserver::test
