#pragma once
// A real tarvex-appserver for the benchmarks that go over the network: started on a free loopback
// port on a PostgreSQL database, its memory read from /proc, stopped with SIGTERM (and with the
// benchmark, whatever ends it). Every failure throws std::runtime_error.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QThread>

#include "bench/support/ProcessMemory.h"

#include <csignal>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>

namespace bench {

inline QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

class AppServerProcess {
public:
    // bin: the folder of tarvex-appserver; users: its user file; log: where its standard error
    // goes.
    AppServerProcess(const QString &bin, const QString &users, const QString &connection,
                     const QString &log, const QStringList &extraArguments = {})
        : log_(log) {
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(log_);
        process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process_.start(QDir(bin).filePath(QStringLiteral("tarvex-appserver")),
                       QStringList{QStringLiteral("--postgresql"), connection,
                                   QStringLiteral("--users"), users, QStringLiteral("--listen"),
                                   QStringLiteral("127.0.0.1:0"), QStringLiteral("--max-clients"),
                                   QStringLiteral("16")}
                           + extraArguments);
        if (!process_.waitForStarted(10'000))
            fail(QStringLiteral("cannot start tarvex-appserver: %1").arg(process_.errorString()));
        static const QRegularExpression listening(
            QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
        const QDeadlineTimer patience(60'000);
        while (!patience.hasExpired() && process_.state() == QProcess::Running) {
            if (const auto match = listening.match(readText(log_)); match.hasMatch()) {
                address_ = QStringLiteral("127.0.0.1:%1").arg(match.captured(1));
                return;
            }
            QThread::msleep(20);
        }
        fail(QStringLiteral("tarvex-appserver did not listen: %1").arg(readText(log_)));
    }
    ~AppServerProcess() {
        ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
        process_.waitForFinished(30'000);
    }
    AppServerProcess(const AppServerProcess &) = delete;
    AppServerProcess &operator=(const AppServerProcess &) = delete;

    const QString &address() const { return address_; }
    qint64 pid() const { return process_.processId(); }
    long kib(const char *key) const { return statusKib(process_.processId(), key); }
    QString log() const { return readText(log_); }

private:
    [[noreturn]] static void fail(const QString &what) {
        throw std::runtime_error(what.toStdString());
    }

    QProcess process_;
    QString log_;
    QString address_;
};

} // namespace bench
