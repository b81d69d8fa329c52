#pragma once
// The application server on the network: listens on one address and serves each client that
// logs in through a backend of its own (an AppServer over the shared database), on a thread of
// its own, so that one client's long query does not hold up the others.

#include "appserver/AppServer.h"
#include "appserver/network/Scram.h"
#include "policy/Policy.h"

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace appserver::network {

struct ServerState; // what the listener and the sessions share

// How much a log line matters: syslog's levels, which the journal keeps with each line.
enum class LogPriority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

struct ServerSettings {
    // Opens the backend of one client, after its login; may throw ServerError, which the
    // client then receives. Called on the client's thread.
    std::function<std::unique_ptr<AppServer>()> openBackend;
    // The SCRAM keys of user, nothing for an unknown user: the server never sees a password.
    // Called on the client's thread; may throw ServerError (an unreadable user file), which
    // refuses the login.
    std::function<std::optional<scram::Credentials>(const QString &user)> findUser;
    // The database's security parameter record, which the logins apply (AccountLockout.h):
    // read at each refused login, on the client's thread; nothing when the database holds none.
    // May throw ServerError (logged). Empty: no account policy.
    std::function<std::optional<policy::PolicyRecord>()> readPolicy;
    // Where the users' consecutive failed logins and deactivations are kept (LoginState.h);
    // empty: in memory, for the life of the server.
    QString loginStateFile;
    // One line per event (connections, logins, failed requests); never a password. Called from
    // any thread, one call at a time. Nothing is logged when empty.
    std::function<void(LogPriority priority, const QString &line)> log;
    int maxClients = 64; // logged in at once
    // Connections that have not logged in yet have places of their own, apart from the
    // clients': at most this many at once, and this many from one address (an IPv6 one by its
    // /64 network), so that one address cannot hold the others out by connecting and guessing.
    int maxUnauthenticated = 64;
    int maxUnauthenticatedPerAddress = 8;
    // Descriptors a client may need once logged in (its connection, its thread's, its
    // backend's). A new connection is turned away as beyond the most clients when the process
    // has not that many left beside a reserve: running out would end the whole server.
    int descriptorsPerClient = 8;
    // Bounds of each logged-in client's requests on its backend (AppServer.h). A request whose
    // client hangs up is cancelled, and so are all when the server stops.
    RequestLimits requestLimits{std::chrono::seconds(30), qint64(256) * 1024 * 1024};
    // For the rest of a request once its first bytes have come; a client that takes longer
    // is closed.
    int requestFrameTimeoutMsecs = 60'000;
    // For a client to send its Hello after connecting (TLS handshake included), and again to
    // answer the Challenge; a client that has not is closed.
    int loginTimeoutMsecs = 10'000;
    int refusedLoginDelayMsecs = 1'000; // before a refused login is answered
    // Repeated refused logins from one address or for one user wait longer each time, doubling
    // from refusedLoginDelayMsecs up to this; a successful login resets its user's count, an
    // address's count ends after a quiet while. A client that hangs up during the wait ends
    // its connection at once.
    int maxRefusedLoginDelayMsecs = 30'000;
    // Signs the session tickets that let a client reconnect without its password. Empty: a
    // random key for this process (tickets then end with it).
    QByteArray sessionKey;
    int sessionTicketLifetimeSecs = 12 * 60 * 60;
    // PEM files of the server's certificate (chain) and private key. Both set: clients speak TLS;
    // a client that does not is told so and refused unless allowPlainClients.
    QString tlsCertificateFile;
    QString tlsKeyFile;
    bool allowPlainClients = false;
};

class NetworkServer {
public:
    explicit NetworkServer(ServerSettings settings);
    // Stops listening, closes every client's connection and waits for their threads.
    ~NetworkServer();
    NetworkServer(const NetworkServer &) = delete;
    NetworkServer &operator=(const NetworkServer &) = delete;

    // Starts listening on address and port (0: a free port) and returns the port. Throws
    // ServerError(Connection) naming address and port when it cannot listen there.
    quint16 listen(const QHostAddress &address, quint16 port);
    void close();

    // Reads the TLS certificate and key files again, for the connections that come after;
    // those connected keep theirs. Throws ServerError as listen() does for files it cannot use,
    // and then keeps the certificate it had. Does nothing for a server without TLS.
    void reloadTls();

    // Clients connected now.
    int clientCount() const;

    // Descriptors this process may still open under its soft limit (RLIMIT_NOFILE).
    static qint64 descriptorsLeft();
    // Descriptors this process has open.
    static qint64 descriptorsOpen();

private:
    class Listener;
    ServerSettings settings_;
    std::shared_ptr<ServerState> state_;
    std::unique_ptr<Listener> listener_;
};

} // namespace appserver::network
