#pragma once
// The application server as a client reaches it over the network: each call becomes one request
// to tarvex-appserver and waits for its answer on the caller's thread. Errors of the server
// arrive as the ServerError it threw; a server that cannot be reached, does not answer in time
// or breaks the connection is ErrorCategory::Connection, naming host and port.

#include "appserver/AppServer.h"

#include <QString>
#include <memory>

class QTcpSocket;

namespace appserver::network {

struct ServerAddress {
    QString host;
    quint16 port = 0;
};

// "host:port", "host" (the default port), "[::1]:port"; throws ServerError(Connection) naming
// the text when it is empty or its port is not a number from 1 to 65535 (or 0, "any free
// port", when anyPort: an address to listen on).
ServerAddress parseServerAddress(const QString &text, bool anyPort = false);

struct ClientOptions {
    int connectTimeoutMsecs = 10'000;
    int requestTimeoutMsecs = 120'000; // a long query on a busy database still comes back
};

class NetworkClient final : public AppServer {
public:
    // Connects and logs in with user and password; throws ServerError as the calls do (a
    // refused login is ErrorCategory::Refused). Keeps a copy of the password for reconnecting.
    NetworkClient(ServerAddress address, QString user, QString password,
                  ClientOptions options = {});
    ~NetworkClient() override;

    DataPacket fetch(const QString &provider, const QString &commandText,
                     const QVariantList &params) override;
    void applyUpdates(const QString &provider, const QList<RowDelta> &changes) override;
    QVariant call(const QString &method) override;

private:
    // Sends one request and returns the answer's payload after its kind, which must be
    // expected; reconnects first when the connection was lost since the last request.
    QByteArray request(const QByteArray &payload, quint8 expected);
    void connectAndLogIn();
    [[noreturn]] void lost(const QString &what);
    QString where() const;

    ServerAddress address_;
    QString user_;
    QString password_;
    ClientOptions options_;
    std::unique_ptr<QTcpSocket> socket_;
};

// The client for the server "host:port", logged in as user.
std::unique_ptr<AppServer> connectToServer(const QString &server, const QString &user,
                                           const QString &password, ClientOptions options = {});

} // namespace appserver::network
