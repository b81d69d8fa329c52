#include "appserver/network/NetworkServer.h"

#include "appserver/network/AccountLockout.h"
#include "appserver/network/FrameIo.h"
#include "appserver/network/LoginThrottle.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Requests.h"
#include "appserver/network/SessionTicket.h"
#include "appserver/network/UserFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>
#include <limits>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <variant>

namespace appserver::network {

struct ServerState {
    ServerSettings settings;
    QByteArray sessionKey; // settings.sessionKey, or this process's own
    LoginThrottle throttle;
    AccountLockout accounts;
    std::optional<QSslConfiguration> tls; // under tlsMutex: a reload replaces it
    std::mutex tlsMutex;
    std::mutex logMutex;
    std::atomic<int> clients{0};  // connections being served, logged in or not
    std::atomic<int> loggedIn{0}; // of them, those whose login succeeded: at most maxClients
    // Those of the last user to log in: an unknown user is challenged with them. Only a login
    // that succeeds sets them, or anyone could make them follow a known user's and tell
    // unknown users apart by them.
    std::atomic<int> usualIterations{defaultHashIterations};

    explicit ServerState(ServerSettings s)
        : settings(std::move(s))
        , throttle(settings.refusedLoginDelayMsecs, settings.maxRefusedLoginDelayMsecs)
        , accounts(settings.readPolicy, settings.loginStateFile,
                   [this](LogPriority priority, const QString &line) { log(priority, line); }) {}

    void log(LogPriority priority, const QString &line) {
        if (!settings.log)
            return;
        const std::lock_guard lock(logMutex);
        settings.log(priority, line);
    }
    void log(const QString &line) { log(LogPriority::Info, line); }

    std::optional<QSslConfiguration> currentTls() {
        const std::lock_guard lock(tlsMutex);
        return tls;
    }
};

namespace {

using Shared = ServerState;

// Signs the tickets of a server without a session key of its own: they last as this process.
const QByteArray &processSessionKey() {
    static const QByteArray key = scram::randomBytes(scram::keyBytes);
    return key;
}

QString peerOf(const QTcpSocket &socket) {
    const QString host = socket.peerAddress().toString();
    return QStringLiteral("%1:%2")
        .arg(host.contains(u':') ? u'[' + host + u']' : host)
        .arg(socket.peerPort());
}

QString categoryName(ErrorCategory category) {
    switch (category) {
    case ErrorCategory::Connection:
        return QStringLiteral("conexión");
    case ErrorCategory::Refused:
        return QStringLiteral("rechazada");
    case ErrorCategory::Conflict:
        return QStringLiteral("conflicto");
    case ErrorCategory::Statement:
        return QStringLiteral("orden");
    case ErrorCategory::Internal:
        return QStringLiteral("interna");
    }
    return {};
}

QByteArray errorMessage(const ServerError &error) {
    return message(MessageKind::Error, [&](QDataStream &out) { writeError(out, error); });
}

// Replies are written with a generous deadline: a client that stops reading is dropped.
constexpr int replyTimeoutMsecs = 120'000;
// Connections beyond a limit being told so at once, at most, and from one address; more are
// closed without a word.
constexpr int maxRefusing = 16;
constexpr int maxRefusingPerAddress = 4;
// Descriptors kept free beside a new client's: for the refusals (a thread each) and the
// process's own needs.
constexpr int reservedDescriptors = 2 * maxRefusing + 16;

// Why a connection is not served; Serve when it is.
enum class Admission {
    Serve,
    Full,        // maxClients are logged in
    AddressBusy, // its address has maxUnauthenticatedPerAddress connections logging in
    LoginsBusy,  // maxUnauthenticated connections are logging in
};

ServerError tooManyClients(int maxClients) {
    return ServerError(ErrorCategory::Connection,
                       QStringLiteral("El servidor de aplicaciones atiende ya a %1 clientes, su "
                                      "máximo; intente de nuevo más tarde.")
                           .arg(maxClients));
}

// The address the refused-login table counts a peer's refusals under: an IPv6 peer by its /64
// network, which one machine usually holds whole, so that it cannot start afresh from another
// address of its own.
QString throttledAddress(const QHostAddress &peer) {
    bool mapped = false;
    peer.toIPv4Address(&mapped);
    if (peer.protocol() != QAbstractSocket::IPv6Protocol || mapped)
        return peer.toString();
    Q_IPV6ADDR bytes = peer.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

// The refused-login table's address of a connection's peer; empty when it is already gone.
QString throttledAddressOf(qintptr descriptor) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(static_cast<int>(descriptor), reinterpret_cast<sockaddr *>(&peer), &size)
        != 0)
        return {};
    return throttledAddress(QHostAddress(reinterpret_cast<const sockaddr *>(&peer)));
}

// Whether the peer of a connection has closed it (or it broke), without reading anything.
bool hungUp(int descriptor) {
    pollfd watched{descriptor, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0
           && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// The first byte the client sent, without taking it; nothing when it sent none in time.
std::optional<char> peekFirstByte(qintptr descriptor, QDeadlineTimer deadline,
                                  const std::atomic_bool &stop) {
    const int fd = static_cast<int>(descriptor);
    while (!stop && !deadline.hasExpired()) {
        pollfd wanted{fd, POLLIN, 0};
        const int ready
            = ::poll(&wanted, 1, static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return std::nullopt;
        if (ready == 0)
            continue;
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return std::nullopt;
        return byte;
    }
    return std::nullopt;
}

// One client's connection, from its login to its end, on a thread of its own. A session made
// to refuse tells a client beyond a limit why, and ends.
class Session final : public QThread {
public:
    Session(qintptr descriptor, std::shared_ptr<Shared> shared, QString address,
            Admission admission)
        : descriptor_(descriptor)
        , shared_(std::move(shared))
        , admission_(admission)
        , peerAddress_(std::move(address)) {}

    // Ends the session soon: at its next wait, and its running statement at once.
    void stop() {
        stop_ = true;
        const std::lock_guard lock(runningMutex_);
        if (running_ != nullptr)
            running_->cancel();
    }
    // Cancels the statement that runs for a client that has hung up: nobody waits for its
    // answer, and it may run long.
    void cancelIfGone() {
        const std::lock_guard lock(runningMutex_);
        if (running_ != nullptr && hungUp(runningDescriptor_))
            running_->cancel();
    }
    bool refusing() const { return admission_ != Admission::Serve; }
    // Served and still logging in: what the limits of unauthenticated connections count.
    bool loggingIn() const { return !refusing() && !loggedIn_; }
    bool loggedIn() const { return loggedIn_; }
    const QString &address() const { return peerAddress_; }

protected:
    void run() override {
        if (!refusing())
            ++shared_->clients;
        if (std::unique_ptr<QTcpSocket> socket = open()) {
            if (refusing()) {
                QByteArray ignored;
                readFrame(*socket, ignored, maxLoginFrame, QDeadlineTimer(1000), &stop_);
                refuse(*socket);
            } else if (std::unique_ptr<AppServer> backend = logIn(*socket)) {
                serve(*socket, *backend);
            }
            socket->disconnectFromHost();
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(1000);
            shared_->log(QStringLiteral("%1: desconexión").arg(peer_));
        } else {
            ::close(static_cast<int>(descriptor_));
        }
        if (loggedIn_)
            --shared_->loggedIn;
        if (!refusing())
            --shared_->clients;
    }

private:
    // Tells a connection beyond a limit which one, and logs it.
    void refuse(QTcpSocket &socket) {
        const ServerSettings &settings = shared_->settings;
        switch (admission_) {
        case Admission::Serve:
            return;
        case Admission::Full:
            endWith(socket, tooManyClients(settings.maxClients));
            shared_->log(LogPriority::Warning, QStringLiteral("%1: rechazada, ya hay %2 clientes")
                                                   .arg(peer_)
                                                   .arg(settings.maxClients));
            return;
        case Admission::AddressBusy:
            endWith(socket, ServerError(ErrorCategory::Connection,
                                        QStringLiteral("El servidor de aplicaciones tiene ya %1 "
                                                       "conexiones de su dirección que no han "
                                                       "iniciado sesión, su máximo; intente de "
                                                       "nuevo más tarde.")
                                            .arg(settings.maxUnauthenticatedPerAddress)));
            shared_->log(LogPriority::Warning,
                         QStringLiteral("%1: rechazada, ya hay %2 conexiones de %3 sin sesión "
                                        "iniciada")
                             .arg(peer_)
                             .arg(settings.maxUnauthenticatedPerAddress)
                             .arg(peerAddress_));
            return;
        case Admission::LoginsBusy:
            endWith(socket, ServerError(ErrorCategory::Connection,
                                        QStringLiteral("El servidor de aplicaciones tiene ya %1 "
                                                       "conexiones que no han iniciado sesión, su "
                                                       "máximo; intente de nuevo más tarde.")
                                            .arg(settings.maxUnauthenticated)));
            shared_->log(LogPriority::Warning,
                         QStringLiteral("%1: rechazada, ya hay %2 conexiones sin sesión iniciada")
                             .arg(peer_)
                             .arg(settings.maxUnauthenticated));
            return;
        }
    }

    // One of the maxClients places of logged-in clients, for this one; false when none is left
    // (several connections may be logging in when the last place is taken).
    bool takePlace() {
        int taken = shared_->loggedIn.load();
        do {
            if (taken >= shared_->settings.maxClients)
                return false;
        } while (!shared_->loggedIn.compare_exchange_weak(taken, taken + 1));
        loggedIn_ = true;
        return true;
    }

    // The client's socket, in TLS when the server and the client speak it; nothing when the
    // connection ended before (and was logged). The login's time starts here.
    std::unique_ptr<QTcpSocket> open() {
        const ServerSettings &settings = shared_->settings;
        loginDeadline_ = QDeadlineTimer(settings.loginTimeoutMsecs);
        const std::optional<char> first = peekFirstByte(descriptor_, loginDeadline_, stop_);
        const bool tlsClient = first == tlsHandshakeByte;
        const std::optional<QSslConfiguration> tls = shared_->currentTls();
        std::unique_ptr<QTcpSocket> socket;
        if (tls && tlsClient) {
            auto secure = std::make_unique<QSslSocket>();
            if (!secure->setSocketDescriptor(descriptor_))
                return nullptr;
            secure->setSslConfiguration(*tls);
            socket = std::move(secure);
        } else {
            socket = std::make_unique<QTcpSocket>();
            if (!socket->setSocketDescriptor(descriptor_))
                return nullptr;
        }
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        peer_ = peerOf(*socket);
        shared_->log(QStringLiteral("%1: conexión").arg(peer_));
        if (!first) { // silent until the login's time ran out, or gone
            shared_->log(QStringLiteral("%1: no inició sesión").arg(peer_));
            socket->abort();
        } else if (auto *secure = qobject_cast<QSslSocket *>(socket.get())) {
            encrypt(*secure);
        } else if (tlsClient) {
            // The client's TLS handshake would not understand an Error frame.
            shared_->log(
                QStringLiteral("%1: pidió TLS y este servidor no tiene certificado").arg(peer_));
            socket->abort();
        } else if (tls && !settings.allowPlainClients && !refusing()) {
            QByteArray ignored;
            readFrame(*socket, ignored, maxLoginFrame, loginDeadline_, &stop_);
            endWith(*socket, ServerError(ErrorCategory::Connection,
                                         QStringLiteral(
                                             "El servidor de aplicaciones exige una conexión "
                                             "cifrada (TLS): defina en este puesto "
                                             "TARVEX_APPSERVER_TLS=1 y, si su certificado no lo "
                                             "firma una autoridad del sistema, "
                                             "TARVEX_APPSERVER_CA=archivo PEM de la autoridad.")));
            shared_->log(QStringLiteral("%1: rechazada, no usa TLS").arg(peer_));
        }
        return socket;
    }

    // The server's side of the TLS handshake, within the login's time; aborts the connection
    // when it fails.
    void encrypt(QSslSocket &secure) {
        secure.startServerEncryption();
        while (!secure.isEncrypted() && !stop_ && !loginDeadline_.hasExpired()
               && secure.state() == QAbstractSocket::ConnectedState)
            secure.waitForEncrypted(100);
        if (!secure.isEncrypted()) {
            shared_->log(
                LogPriority::Notice,
                QStringLiteral("%1: no se estableció TLS: %2").arg(peer_, secure.errorString()));
            secure.abort();
        }
    }

    void reply(QTcpSocket &socket, const QByteArray &payload) {
        writeFrame(socket, payload, QDeadlineTimer(replyTimeoutMsecs));
    }

    // Answers error, then reads what the client still sends until it closes (briefly): closing
    // with unread bytes would reset the connection, and the answer could be lost.
    void endWith(QTcpSocket &socket, const ServerError &error) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return;
        reply(socket, errorMessage(error));
        // Our side is done: the client reads the answer, then the end of the connection.
        ::shutdown(static_cast<int>(socket.socketDescriptor()), SHUT_WR);
        const QDeadlineTimer deadline(2000);
        qint64 drained = 0;
        while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()
               && drained < maxLoginFrame * 16 && !stop_) {
            drained += socket.readAll().size();
            socket.waitForReadyRead(100);
        }
    }

    // Waits up to msecs, or less when the server stops; false, at once, when the client hangs
    // up meanwhile, so that a refused guess does not keep its connection for the whole delay.
    bool pause(QTcpSocket &socket, std::chrono::milliseconds msecs) {
        const QDeadlineTimer deadline(msecs);
        const int fd = static_cast<int>(socket.socketDescriptor());
        while (!stop_ && !deadline.hasExpired()) {
            // Only the end of the connection is watched: what the client sends meanwhile waits
            // in the system's buffer for the next read.
            pollfd watched{fd, POLLRDHUP, 0};
            if (::poll(&watched, 1,
                       static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100)))
                    > 0
                && (watched.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0)
                return false;
        }
        return true;
    }

    // The next login message, which must be a Proof; nothing when the login ends (answered).
    // The client has the login's time again from the Challenge: the server's own waits before
    // it are not the client's.
    std::optional<QByteArray> readProof(QTcpSocket &socket) {
        QByteArray payload;
        const FrameStatus status
            = readFrame(socket, payload, maxLoginFrame,
                        QDeadlineTimer(shared_->settings.loginTimeoutMsecs), &stop_);
        if (status == FrameStatus::TooLarge) {
            endWith(socket, tooLarge(maxLoginFrame));
            return std::nullopt;
        }
        if (status != FrameStatus::Ok) {
            shared_->log(QStringLiteral("%1: no terminó el inicio de sesión").arg(peer_));
            return std::nullopt;
        }
        QDataStream in(payload);
        prepare(in);
        quint8 kind = 0;
        QByteArray proof;
        in >> kind >> proof;
        if (kind != static_cast<quint8>(MessageKind::Proof) || in.status() != QDataStream::Ok
            || !in.atEnd()) {
            endWith(socket, malformedLogin());
            shared_->log(LogPriority::Warning,
                         QStringLiteral("%1: inicio de sesión mal formado").arg(peer_));
            return std::nullopt;
        }
        return proof;
    }

    static ServerError tooLarge(quint32 limit) {
        return refusal(QStringLiteral("El mensaje supera el tamaño máximo que admite el servidor "
                                      "de aplicaciones (%1); se cierra la conexión.")
                           .arg(limit >= 1024 * 1024
                                    ? QStringLiteral("%1 MiB").arg(limit / (1024 * 1024))
                                    : QStringLiteral("%1 KiB").arg(limit / 1024)));
    }

    // The keys of user_, or the answer that they cannot be looked up.
    std::optional<std::optional<scram::Credentials>> findUser(QTcpSocket &socket) {
        try {
            if (!shared_->settings.findUser)
                return std::optional<scram::Credentials>();
            return shared_->settings.findUser(user_);
        } catch (const ServerError &error) {
            cannotCheckUser(socket, error);
            return std::nullopt;
        }
    }

    void cannotCheckUser(QTcpSocket &socket, const ServerError &error) {
        shared_->log(LogPriority::Error,
                     QStringLiteral("%1: no se pudo comprobar el usuario \"%2\": %3")
                         .arg(peer_, user_, error.message()));
        endWith(socket, ServerError(ErrorCategory::Connection,
                                    QStringLiteral("El servidor de aplicaciones no puede "
                                                   "comprobar usuarios en este momento; "
                                                   "avise al administrador.")));
    }

    // Whether an attempt whose proof was checked is let in: true when it is; otherwise it is
    // refused (logged, and answered after the throttle's delay).
    bool admitted(QTcpSocket &socket, const std::optional<scram::Credentials> &keys, bool right,
                  bool ticket) {
        const LoginAttempt attempt{user_, peer_,
                                   keys ? std::optional<QByteArray>(keys->salt) : std::nullopt,
                                   right, ticket};
        LoginVerdict verdict;
        try {
            verdict = shared_->accounts.judge(attempt);
        } catch (const ServerError &error) {
            cannotCheckUser(socket, error);
            return false;
        }
        if (verdict.accepted)
            return true;
        const std::chrono::milliseconds delay = shared_->throttle.refused(peerAddress_, user_);
        if (pause(socket, delay))
            endWith(socket, refusal(AccountLockout::refusalMessage(attempt, verdict)));
        return false;
    }

    struct Welcome {
        QByteArray signature, ticket, sealedSecret;
    };

    std::optional<Welcome> passwordLogin(QTcpSocket &socket, const QByteArray &clientNonce) {
        const std::optional<std::optional<scram::Credentials>> found = findUser(socket);
        if (!found)
            return std::nullopt;
        const std::optional<scram::Credentials> &keys = *found;
        // An unknown user is challenged as a known one, with a salt that is the same each time,
        // and its proof checked against keys nobody holds, so that neither the challenge nor
        // the time of the answer tells it apart.
        const scram::Credentials checked
            = keys ? *keys
                   : scram::Credentials{
                       shared_->usualIterations.load(),
                       scram::hmac(shared_->sessionKey, "tarvex-unknown-user," + user_.toUtf8())
                           .left(scram::saltBytes),
                       scram::randomBytes(scram::keyBytes),
                       {}};
        const QByteArray serverNonce = scram::randomBytes(scram::nonceBytes);
        reply(socket, message(MessageKind::Challenge, [&](QDataStream &out) {
                  out << serverNonce << checked.salt << static_cast<qint32>(checked.iterations);
              }));
        const std::optional<QByteArray> proof = readProof(socket);
        if (!proof)
            return std::nullopt;
        const QByteArray auth
            = scram::authMessage(user_, clientNonce, serverNonce, checked.salt, checked.iterations);
        if (!admitted(socket, keys, scram::proofMatches(checked, auth, *proof) && keys, false))
            return std::nullopt;
        shared_->usualIterations = keys->iterations;
        Welcome welcome{scram::serverSignature(*keys, auth), {}, {}};
        if (const int lifetime = shared_->settings.sessionTicketLifetimeSecs; lifetime > 0) {
            welcome.ticket
                = ticket::issue(user_, QDateTime::currentSecsSinceEpoch() + qint64(lifetime));
            QByteArray secret
                = ticket::secret(shared_->sessionKey, welcome.ticket, keys->storedKey);
            welcome.sealedSecret = ticket::seal(secret, keys->storedKey, auth);
            scram::wipe(secret);
        }
        return welcome;
    }

    std::optional<Welcome> ticketLogin(QTcpSocket &socket, const QByteArray &clientNonce,
                                       const QByteArray &presented) {
        const std::optional<std::optional<scram::Credentials>> found = findUser(socket);
        if (!found)
            return std::nullopt;
        const std::optional<ticket::Contents> contents = ticket::read(presented);
        const bool valid = contents && contents->user == user_
                           && contents->expiresSecs > QDateTime::currentSecsSinceEpoch()
                           && found->has_value();
        // A ticket that is not valid, or of an unknown user, is challenged as a valid one, with
        // a secret nobody holds: refusing it at once would tell which users exist.
        QByteArray secret
            = valid ? ticket::secret(shared_->sessionKey, presented, (*found)->storedKey)
                    : scram::randomBytes(scram::keyBytes);
        const QByteArray serverNonce = scram::randomBytes(scram::nonceBytes);
        reply(socket, message(MessageKind::Challenge, [&](QDataStream &out) {
                  out << serverNonce << QByteArray() << qint32(0);
              }));
        const std::optional<QByteArray> proof = readProof(socket);
        const QByteArray auth = ticket::authMessage(presented, clientNonce, serverNonce);
        std::optional<Welcome> welcome;
        if (proof
            && admitted(socket, *found,
                        scram::sameBytes(*proof, ticket::clientProof(secret, auth)) && valid, true))
            welcome = Welcome{ticket::serverProof(secret, auth), {}, {}};
        scram::wipe(secret);
        return welcome;
    }

    // The client's Hello, read within the login's time, and its user in user_; nothing when
    // the connection ends there (answered and logged).
    std::optional<Hello> readHello(QTcpSocket &socket) {
        QByteArray payload;
        const FrameStatus status
            = readFrame(socket, payload, maxLoginFrame, loginDeadline_, &stop_);
        if (status == FrameStatus::TooLarge) {
            shared_->log(LogPriority::Warning,
                         QStringLiteral("%1: inicio de sesión demasiado grande").arg(peer_));
            endWith(socket, tooLarge(maxLoginFrame));
            return std::nullopt;
        }
        if (status != FrameStatus::Ok) {
            shared_->log(QStringLiteral("%1: no inició sesión").arg(peer_));
            return std::nullopt;
        }
        std::variant<Hello, BadHello> parsed = parseHello(payload);
        if (const BadHello *bad = std::get_if<BadHello>(&parsed)) {
            shared_->log(QStringLiteral("%1: %2").arg(peer_, bad->logged));
            endWith(socket, bad->error);
            return std::nullopt;
        }
        Hello &hello = std::get<Hello>(parsed);
        user_ = hello.user;
        return std::move(hello);
    }

    // The client's own backend; nothing when it cannot be opened (answered and logged).
    std::unique_ptr<AppServer> openBackend(QTcpSocket &socket) {
        try {
            if (!shared_->settings.openBackend) {
                throw ServerError(ErrorCategory::Internal,
                                  QStringLiteral("El servidor de aplicaciones no tiene base de "
                                                 "datos."));
            }
            std::unique_ptr<AppServer> backend = shared_->settings.openBackend();
            backend->setRequestLimits(shared_->settings.requestLimits);
            return backend;
        } catch (const ServerError &error) {
            shared_->log(LogPriority::Error,
                         QStringLiteral("%1: usuario \"%2\": no se pudo abrir la base de datos: %3")
                             .arg(peer_, user_, error.message()));
            endWith(socket, error);
            return nullptr;
        }
    }

    // Hello, Challenge, Proof and Welcome; the client's backend once it is welcomed.
    std::unique_ptr<AppServer> logIn(QTcpSocket &socket) {
        if (socket.state() != QAbstractSocket::ConnectedState)
            return nullptr;
        const std::optional<Hello> hello = readHello(socket);
        if (!hello)
            return nullptr;
        // After refusals for this user, wait out their delay first.
        if (!pause(socket, shared_->throttle.waitBefore(user_))) {
            shared_->log(QStringLiteral("%1: no terminó el inicio de sesión").arg(peer_));
            return nullptr;
        }
        if (stop_)
            return nullptr;
        const bool byTicket = hello->method == LoginMethod::Ticket;
        const std::optional<Welcome> welcome
            = byTicket ? ticketLogin(socket, hello->clientNonce, hello->ticket)
                       : passwordLogin(socket, hello->clientNonce);
        if (!welcome)
            return nullptr;
        shared_->throttle.accepted(user_);
        if (!takePlace()) {
            shared_->log(LogPriority::Warning,
                         QStringLiteral("%1: usuario \"%2\": rechazada, ya hay %3 clientes")
                             .arg(peer_, user_)
                             .arg(shared_->settings.maxClients));
            endWith(socket, tooManyClients(shared_->settings.maxClients));
            return nullptr;
        }
        std::unique_ptr<AppServer> backend = openBackend(socket);
        if (!backend)
            return nullptr;
        backend->setAuditIdentity({user_, socket.peerAddress().toString()});
        reply(socket, message(MessageKind::Welcome, [&](QDataStream &out) {
                  out << welcome->signature << welcome->ticket << welcome->sealedSecret;
              }));
        shared_->log(
            QStringLiteral("%1: sesión iniciada por el usuario \"%2\"%3")
                .arg(peer_, user_, byTicket ? QStringLiteral(" (reconexión)") : QString()));
        return backend;
    }

    void serve(QTcpSocket &socket, AppServer &backend) {
        while (!stop_) {
            QByteArray payload;
            const FrameStatus status
                = readFrame(socket, payload, maxRequestFrame, QDeadlineTimer::Forever, &stop_,
                            shared_->settings.requestFrameTimeoutMsecs);
            if (status == FrameStatus::Timeout) {
                shared_->log(LogPriority::Warning,
                             QStringLiteral("%1: usuario \"%2\": petición sin terminar tras %3 ms; "
                                            "se cierra la conexión")
                                 .arg(peer_, user_)
                                 .arg(shared_->settings.requestFrameTimeoutMsecs));
                return;
            }
            if (status == FrameStatus::TooLarge) {
                shared_->log(LogPriority::Warning,
                             QStringLiteral("%1: usuario \"%2\": petición demasiado grande")
                                 .arg(peer_, user_));
                endWith(socket, tooLarge(maxRequestFrame));
                return;
            }
            if (status != FrameStatus::Ok)
                return;
            // A request that carried a password is overwritten once answered, whichever way.
            const WipeIfPassword wipeAfter(payload);
            QByteArray answer;
            // A fetched packet is freed only after its reply is written: freeing 100,000 rows
            // takes long enough to be worth doing while the client reads.
            DataPacket served;
            const Running running(*this, backend, socket);
            // A fetch's rows go out a frame at a time as they are read: the server holds one
            // frame's rows of a read, whatever its size.
            struct ClientGone {};
            const auto writePart = [&](const QByteArray &part) {
                if (writeFrame(socket, part, QDeadlineTimer(replyTimeoutMsecs)) != FrameStatus::Ok)
                    throw ClientGone{};
            };
            try {
                answer = handleRequest(payload, backend, served, writePart);
            } catch (const ClientGone &) {
                return;
            } catch (const ProtocolViolation &violation) {
                shared_->log(LogPriority::Warning,
                             QStringLiteral("%1: usuario \"%2\": %3")
                                 .arg(peer_, user_, violation.error.message()));
                endWith(socket, violation.error);
                return;
            } catch (const ServerError &error) {
                shared_->log(
                    LogPriority::Notice,
                    QStringLiteral("%1: usuario \"%2\": error (%3): %4")
                        .arg(peer_, user_, categoryName(error.category()), loggedMessage(error)));
                answer = errorMessage(error);
            } catch (const std::exception &error) {
                const ServerError internal(
                    ErrorCategory::Internal,
                    QStringLiteral("Error interno del servidor de aplicaciones: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
                shared_->log(LogPriority::Error,
                             QStringLiteral("%1: %2").arg(peer_, internal.message()));
                answer = errorMessage(internal);
            }
            if (writeFrame(socket, answer, QDeadlineTimer(replyTimeoutMsecs)) != FrameStatus::Ok)
                return;
        }
    }

    // The backend running a client's request, for stop() and cancelIfGone() to cancel.
    class Running {
    public:
        Running(Session &session, AppServer &backend, const QTcpSocket &socket)
            : session_(session) {
            const std::lock_guard lock(session.runningMutex_);
            session.running_ = &backend;
            session.runningDescriptor_ = static_cast<int>(socket.socketDescriptor());
        }
        ~Running() {
            const std::lock_guard lock(session_.runningMutex_);
            session_.running_ = nullptr;
        }
        Running(const Running &) = delete;
        Running &operator=(const Running &) = delete;

    private:
        Session &session_;
    };

    // The database's own messages may quote the data of the row or query (a password among
    // them): the client that sent it gets the message, the log that it failed and a cause that
    // quotes nothing (disk full, read-only...).
    static QString loggedMessage(const ServerError &error) {
        if (error.category() == ErrorCategory::Statement)
            return QStringLiteral("la base de datos rechazó la orden%1 (el texto del error, que "
                                  "puede citar datos, solo se envía al puesto)")
                .arg(error.plainCause().isEmpty() ? QString()
                                                  : QStringLiteral(": ") + error.plainCause());
        return error.message();
    }

    qintptr descriptor_;
    std::shared_ptr<Shared> shared_;
    Admission admission_;
    std::atomic_bool stop_{false};
    std::atomic_bool loggedIn_{false}; // holds one of the maxClients places
    std::mutex runningMutex_;
    AppServer *running_ = nullptr; // under runningMutex_, while a request runs
    int runningDescriptor_ = -1;   // its client's connection
    QString peer_;
    QString peerAddress_; // as the refused-login table counts it
    QString user_;
    QDeadlineTimer loginDeadline_; // for the connection, TLS and the Hello
};

class TcpListener final : public QTcpServer {
public:
    std::vector<qintptr> pending;

protected:
    void incomingConnection(qintptr descriptor) override { pending.push_back(descriptor); }
};

} // namespace

// The listening socket and the sessions, on a thread of their own so that the process's main
// thread (a client's, in a test) may block meanwhile.
class NetworkServer::Listener final : public QThread {
public:
    Listener(std::shared_ptr<Shared> shared, QHostAddress address, quint16 port)
        : shared_(std::move(shared))
        , address_(std::move(address))
        , port_(port) {}

    ~Listener() override {
        stop_ = true;
        wait();
    }

    // The port listened on, or the reason it could not listen.
    std::future<std::pair<quint16, QString>> started() { return started_.get_future(); }
    void stop() { stop_ = true; }

protected:
    void run() override {
        TcpListener server;
        if (!server.listen(address_, port_)) {
            QString cause;
            switch (server.serverError()) {
            case QAbstractSocket::AddressInUseError:
                cause = QStringLiteral("el puerto ya está en uso");
                break;
            case QAbstractSocket::SocketAccessError:
                cause = QStringLiteral("no tiene permiso para usar ese puerto");
                break;
            case QAbstractSocket::SocketAddressNotAvailableError:
                cause = QStringLiteral("la dirección no es de esta máquina");
                break;
            default:
                cause = server.errorString();
                break;
            }
            started_.set_value({0, cause});
            return;
        }
        started_.set_value({server.serverPort(), {}});
        while (!stop_) {
            // Qt stops accepting after a failed accept (out of descriptors): take up again.
            server.resumeAccepting();
            server.waitForNewConnection(100);
            for (const qintptr descriptor : server.pending)
                admit(descriptor);
            server.pending.clear();
            sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->isFinished(); });
            for (const auto &session : sessions_)
                session->cancelIfGone();
        }
        server.close();
        // Stopped again until they end: a statement that started after a cancel is cancelled
        // the next time round.
        while (!sessions_.empty()) {
            for (const auto &session : sessions_)
                session->stop();
            sessions_.front()->wait(100);
            sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->isFinished(); });
        }
    }

private:
    void admit(qintptr descriptor) {
        sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->isFinished(); });
        QString address = throttledAddressOf(descriptor);
        const Admission admission = admissionOf(address);
        // A refusal needs a thread, and the thread a descriptor or two.
        if (admission != Admission::Serve
            && (!mayRefuse(address) || NetworkServer::descriptorsLeft() < 4)) {
            ::close(static_cast<int>(descriptor));
            return;
        }
        sessions_.push_back(
            std::make_unique<Session>(descriptor, shared_, std::move(address), admission));
        sessions_.back()->start();
    }

    // Whether a connection from address beyond a limit may still be told so.
    bool mayRefuse(const QString &address) const {
        qsizetype refusing = 0, refusingHere = 0;
        for (const auto &session : sessions_) {
            if (session->refusing()) {
                ++refusing;
                refusingHere += session->address() == address;
            }
        }
        return refusing < maxRefusing && refusingHere < maxRefusingPerAddress;
    }

    // Logged-in clients have maxClients places; connections still logging in have places of
    // their own, fewer for one address, so that one address guessing passwords (or merely
    // connecting) on many connections neither takes the clients' places nor holds out those
    // of other addresses.
    Admission admissionOf(const QString &address) const {
        const ServerSettings &settings = shared_->settings;
        qsizetype loggedIn = 0, loggingIn = 0, loggingInHere = 0;
        for (const auto &session : sessions_) {
            loggedIn += session->loggedIn();
            if (session->loggingIn()) {
                ++loggingIn;
                loggingInHere += session->address() == address;
            }
        }
        if (loggedIn >= settings.maxClients
            || NetworkServer::descriptorsLeft()
                   < settings.descriptorsPerClient + reservedDescriptors)
            return Admission::Full;
        if (loggingInHere >= settings.maxUnauthenticatedPerAddress)
            return Admission::AddressBusy;
        if (loggingIn >= settings.maxUnauthenticated)
            return Admission::LoginsBusy;
        return Admission::Serve;
    }

    std::shared_ptr<Shared> shared_;
    QHostAddress address_;
    quint16 port_;
    std::atomic_bool stop_{false};
    std::promise<std::pair<quint16, QString>> started_;
    std::list<std::unique_ptr<Session>> sessions_;
};

namespace {

[[noreturn]] void badTls(const QString &text) {
    throw ServerError(ErrorCategory::Connection, text);
}

// The server's side of TLS from the certificate and key files; nothing when neither is set.
std::optional<QSslConfiguration> tlsConfiguration(const ServerSettings &settings) {
    if (settings.tlsCertificateFile.isEmpty() && settings.tlsKeyFile.isEmpty())
        return std::nullopt;
    if (settings.tlsCertificateFile.isEmpty() || settings.tlsKeyFile.isEmpty()) {
        badTls(QStringLiteral("Para TLS el servidor de aplicaciones necesita el certificado y su "
                              "clave privada; falta %1.")
                   .arg(settings.tlsCertificateFile.isEmpty() ? QStringLiteral("el certificado")
                                                              : QStringLiteral("la clave")));
    }
    if (!QSslSocket::supportsSsl()) {
        badTls(QStringLiteral("Este servidor de aplicaciones no puede usar TLS: Qt no encuentra "
                              "su biblioteca TLS (OpenSSL)."));
    }
    const QList<QSslCertificate> chain
        = QSslCertificate::fromPath(settings.tlsCertificateFile, QSsl::Pem);
    if (chain.isEmpty()) {
        badTls(QStringLiteral("No se puede leer el certificado TLS \"%1\": no existe, no hay "
                              "permiso o no es un certificado PEM.")
                   .arg(QDir::toNativeSeparators(settings.tlsCertificateFile)));
    }
    QFile keyFile(settings.tlsKeyFile);
    if (!keyFile.open(QIODevice::ReadOnly)) {
        badTls(QStringLiteral("No se puede leer la clave TLS \"%1\": %2.")
                   .arg(QDir::toNativeSeparators(settings.tlsKeyFile), keyFile.errorString()));
    }
    QByteArray pem = keyFile.readAll();
    QSslKey key;
    for (const QSsl::KeyAlgorithm algorithm : {QSsl::Rsa, QSsl::Ec, QSsl::Dsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem);
        if (!key.isNull())
            break;
    }
    scram::wipe(pem); // the key lives on in QSslKey only
    if (key.isNull()) {
        badTls(QStringLiteral("La clave TLS \"%1\" no es una clave privada PEM sin cifrar (RSA o "
                              "EC).")
                   .arg(QDir::toNativeSeparators(settings.tlsKeyFile)));
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients log in with SCRAM
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace

NetworkServer::NetworkServer(ServerSettings settings)
    : settings_(std::move(settings)) {}

NetworkServer::~NetworkServer() {
    close();
}

quint16 NetworkServer::listen(const QHostAddress &address, quint16 port) {
    close();
    auto shared = std::make_shared<Shared>(settings_);
    shared->sessionKey
        = settings_.sessionKey.isEmpty() ? processSessionKey() : settings_.sessionKey;
    shared->tls = tlsConfiguration(settings_);
    state_ = shared;
    listener_ = std::make_unique<Listener>(shared, address, port);
    auto started = listener_->started();
    listener_->start();
    const auto [bound, cause] = started.get();
    if (!cause.isEmpty()) {
        listener_.reset();
        const QString host = address.toString();
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("El servidor de aplicaciones no puede escuchar en %1:%2: "
                                         "%3.")
                              .arg(host.contains(u':') ? u'[' + host + u']' : host)
                              .arg(port)
                              .arg(cause));
    }
    return bound;
}

void NetworkServer::close() {
    listener_.reset();
}

void NetworkServer::reloadTls() {
    if (!state_ || !state_->currentTls())
        return;
    std::optional<QSslConfiguration> reloaded = tlsConfiguration(settings_);
    const std::lock_guard lock(state_->tlsMutex);
    state_->tls = std::move(reloaded);
}

int NetworkServer::clientCount() const {
    return state_ ? state_->clients.load() : 0;
}

qint64 NetworkServer::descriptorsOpen() {
    std::error_code error;
    qint64 count = 0;
    for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end;
         !error && entry != end; entry.increment(error))
        ++count;
    if (error)
        return -1;
    return count - 1; // the listing's own
}

qint64 NetworkServer::descriptorsLeft() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint32>::max();
    const qint64 open = descriptorsOpen();
    return open < 0 ? 0 : qint64(limit.rlim_cur) - open; // not even the listing: none
}

} // namespace appserver::network
