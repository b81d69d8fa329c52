#pragma once
// The application server as a client reaches it over the network: each call becomes one request
// to tarvex-appserver and waits for its answer on the caller's thread. Errors of the server
// arrive as the ServerError it threw; a server that cannot be reached, does not answer in time
// or breaks the connection is ErrorCategory::Connection, naming host and port.

#include "appserver/AppServer.h"
#include "appserver/network/Protocol.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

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
    // How long the server may stay silent on a request: a long query on a busy database still
    // comes back, and a streamed read may take longer as a whole while its parts keep coming.
    int requestTimeoutMsecs = 120'000;
    // TLS: the server's certificate is verified against the authorities of caCertificateFile
    // (PEM), or the system's when it is empty, and its name against the host connected to.
    bool tls = false;
    QString caCertificateFile;

    // The options of this workstation: TARVEX_APPSERVER_TLS ("1" or "0") and
    // TARVEX_APPSERVER_CA (a PEM file; TLS is then on unless TARVEX_APPSERVER_TLS=0). Throws
    // ServerError(Connection) naming a value it does not understand.
    static ClientOptions fromEnvironment();
};

class NetworkClient final : public AppServer {
public:
    // Connects and logs in (SCRAM-SHA-256: the password does not travel) and checks that the
    // server knows the user's keys; throws ServerError as the calls do (a refused login is
    // ErrorCategory::Refused). The password is wiped once the login is done; reconnecting uses
    // the session ticket the server gave, which is also remembered for this server and user in
    // this process: an empty password logs in with it.
    NetworkClient(ServerAddress address, QString user, QString password,
                  ClientOptions options = {});
    ~NetworkClient() override;

    DataPacket fetch(const QString &provider, const QString &commandText,
                     const QVariantList &params) override;
    DataPacket fetchPacket(const QString &provider, const QString &commandText,
                           const QVariantList &params, const PacketPlace &place,
                           int maxRows) override;
    qint64 count(const QString &provider, const QString &commandText,
                 const QVariantList &params) override;
    QList<qint64> applyUpdates(const QString &provider, const QList<RowDelta> &changes) override;
    QVariant call(const QString &method, const QVariantList &args) override;

    struct Ticket {
        QByteArray ticket;
        QByteArray secret;
    };

private:
    // The payload (after its kind) of each PacketPart frame that comes before an answer.
    using PartReader = std::function<void(QByteArray &part)>;
    // Sends one request and returns the answer's payload after its kind, which must be
    // expected; reconnects first when the connection was lost since the last request. Parts
    // before the answer go to readPart; without it, one is an answer this program does not
    // understand.
    QByteArray request(const QByteArray &payload, MessageKind expected,
                       const PartReader &readPart = {});
    // One message and its answer, on the socket as it is.
    QByteArray exchange(const QByteArray &payload, MessageKind expected, bool login,
                        const PartReader &readPart = {});
    void openSocket();
    void openTlsSocket();
    void connectAndLogIn();
    // Sends the Hello of a login and returns the Challenge's fields.
    QByteArray hello(LoginMethod method, const QByteArray &clientNonce);
    [[noreturn]] void unacceptableChallenge();
    void logInWithPassword();
    void logInWithTicket();
    [[noreturn]] void lost(const QString &what);
    QString where() const;

    ServerAddress address_;
    QString user_;
    QString password_;
    ClientOptions options_;
    std::optional<Ticket> ticket_;
    std::unique_ptr<QTcpSocket> socket_;
    // The last request was sent whole and its answer did not come: the server may have done
    // it.
    bool answerLost_ = false;
};

// Forgets the session tickets this process keeps (a later login then needs the password).
void forgetSessionTickets();

// The client for the server "host:port", logged in as user.
std::unique_ptr<AppServer> connectToServer(const QString &server, const QString &user,
                                           const QString &password, ClientOptions options = {});

} // namespace appserver::network
