#pragma once
// What the tests of logins to the network server share: the host's load arguments for protocol
// tcp, a server's log as it writes it, and waiting for its count of clients.

#include "appserver/network/NetworkServer.h"
#include "framework/core/HostContext.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <functional>
#include <mutex>

namespace appserver::test {

// The host's globals as a load with protocol tcp sets them, put back as they were at the end.
class HostLogin {
public:
    HostLogin(const QString &server, const QString &user, const QString &password) {
        gStProtocolo = QStringLiteral("tcp");
        gStParSrv = server;
        gStParUsu = user;
        gStParPas = password;
    }
    ~HostLogin() {
        gStProtocolo = saved_[0];
        gStParSrv = saved_[1];
        gStParUsu = saved_[2];
        gStParPas = saved_[3];
        gStCodiUsua = saved_[4];
    }
    HostLogin(const HostLogin &) = delete;
    HostLogin &operator=(const HostLogin &) = delete;

private:
    const QString saved_[5] = {gStProtocolo, gStParSrv, gStParUsu, gStParPas, gStCodiUsua};
};

// The lines a server logs, from any of its threads.
class ServerLog {
public:
    // For ServerSettings::log; the log must outlive the server.
    std::function<void(network::LogPriority, const QString &)> sink() {
        return [this](network::LogPriority, const QString &line) {
            const std::lock_guard lock(mutex_);
            lines_.append(line);
        };
    }
    QStringList lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }
    // True once a line contains fragment (within ten seconds).
    bool waitFor(const QString &fragment) const {
        const QDeadlineTimer patience(10'000);
        while (lines().filter(fragment).isEmpty() && !patience.hasExpired())
            QThread::msleep(10);
        return !lines().filter(fragment).isEmpty();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// True once server counts that many clients (within ten seconds).
inline bool clientsBecome(const network::NetworkServer &server, int count) {
    const QDeadlineTimer patience(10'000);
    while (server.clientCount() != count && !patience.hasExpired())
        QThread::msleep(10);
    return server.clientCount() == count;
}

} // namespace appserver::test
