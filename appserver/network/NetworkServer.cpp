#include "appserver/network/NetworkServer.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/Protocol.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <atomic>
#include <future>
#include <list>
#include <mutex>

namespace appserver::network {

struct ServerState {
    ServerSettings settings;
    std::mutex logMutex;
    std::atomic<int> clients{0};

    void log(const QString &line) {
        if (!settings.log)
            return;
        const std::lock_guard lock(logMutex);
        settings.log(line);
    }
};

namespace {

using Shared = ServerState;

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

// One client's connection, from its login to its end, on a thread of its own.
class Session final : public QThread {
public:
    Session(qintptr descriptor, std::shared_ptr<Shared> shared)
        : descriptor_(descriptor)
        , shared_(std::move(shared)) {}

    void stop() { stop_ = true; }

protected:
    void run() override {
        ++shared_->clients;
        QTcpSocket socket;
        if (socket.setSocketDescriptor(descriptor_)) {
            socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
            peer_ = peerOf(socket);
            shared_->log(QStringLiteral("%1: conexión").arg(peer_));
            if (std::unique_ptr<AppServer> backend = logIn(socket))
                serve(socket, *backend);
            socket.disconnectFromHost();
            if (socket.state() != QAbstractSocket::UnconnectedState)
                socket.waitForDisconnected(1000);
            shared_->log(QStringLiteral("%1: desconexión").arg(peer_));
        }
        --shared_->clients;
    }

private:
    void reply(QTcpSocket &socket, const QByteArray &payload) {
        writeFrame(socket, payload, QDeadlineTimer(replyTimeoutMsecs));
    }

    // Waits up to msecs, or less when the server stops.
    void pause(int msecs) {
        const QDeadlineTimer deadline(msecs);
        while (!stop_ && !deadline.hasExpired())
            QThread::msleep(
                static_cast<unsigned long>(std::min<qint64>(deadline.remainingTime(), 50)));
    }

    std::unique_ptr<AppServer> logIn(QTcpSocket &socket) {
        const ServerSettings &settings = shared_->settings;
        QByteArray payload;
        const FrameStatus status = readFrame(socket, payload, maxLoginFrame,
                                             QDeadlineTimer(settings.loginTimeoutMsecs), &stop_);
        if (status != FrameStatus::Ok) {
            shared_->log(QStringLiteral("%1: no inició sesión").arg(peer_));
            return nullptr;
        }
        QDataStream in(&payload, QIODevice::ReadOnly);
        prepare(in);
        quint8 kind = 0;
        QByteArray magic;
        quint16 version = 0;
        QString password;
        in >> kind >> magic;
        if (kind != static_cast<quint8>(MessageKind::Hello) || magic != protocolMagic) {
            shared_->log(QStringLiteral("%1: no habla el protocolo del servidor").arg(peer_));
            return nullptr;
        }
        in >> version;
        if (in.status() != QDataStream::Ok || version != protocolVersion) {
            reply(socket, errorMessage(ServerError(
                              ErrorCategory::Connection,
                              QStringLiteral("El servidor de aplicaciones habla la versión %1 de "
                                             "su protocolo y este programa otra (%2): "
                                             "actualice el que sea más antiguo.")
                                  .arg(protocolVersion)
                                  .arg(version))));
            shared_->log(
                QStringLiteral("%1: versión de protocolo %2 rechazada").arg(peer_).arg(version));
            return nullptr;
        }
        in >> user_ >> password;
        if (in.status() != QDataStream::Ok) {
            shared_->log(QStringLiteral("%1: inicio de sesión mal formado").arg(peer_));
            return nullptr;
        }

        bool accepted = false;
        try {
            if (const auto keys = settings.findUser ? settings.findUser(user_) : std::nullopt) {
                QByteArray salted = scram::saltedPassword(password, keys->salt, keys->iterations);
                accepted = scram::sameBytes(
                    scram::credentialsFrom(salted, keys->salt, keys->iterations).storedKey,
                    keys->storedKey);
                scram::wipe(salted);
            }
        } catch (const ServerError &error) {
            shared_->log(QStringLiteral("%1: no se pudo comprobar el usuario \"%2\": %3")
                             .arg(peer_, user_, error.message()));
            reply(socket,
                  errorMessage(ServerError(
                      ErrorCategory::Connection,
                      QStringLiteral("El servidor de aplicaciones no puede comprobar "
                                     "usuarios en este momento; avise al administrador."))));
            return nullptr;
        }
        password.fill(u'\0');
        if (!accepted) {
            shared_->log(QStringLiteral("%1: inicio de sesión rechazado para el usuario \"%2\"")
                             .arg(peer_, user_));
            pause(settings.refusedLoginDelayMsecs);
            reply(socket, errorMessage(ServerError(
                              ErrorCategory::Refused,
                              QStringLiteral("El servidor de aplicaciones rechazó el inicio de "
                                             "sesión del usuario \"%1\": usuario o contraseña "
                                             "incorrectos.")
                                  .arg(user_))));
            return nullptr;
        }

        std::unique_ptr<AppServer> backend;
        try {
            if (!settings.openBackend) {
                throw ServerError(ErrorCategory::Internal,
                                  QStringLiteral("El servidor de aplicaciones no tiene base de "
                                                 "datos."));
            }
            backend = settings.openBackend();
        } catch (const ServerError &error) {
            shared_->log(QStringLiteral("%1: usuario \"%2\": no se pudo abrir la base de datos: %3")
                             .arg(peer_, user_, error.message()));
            reply(socket, errorMessage(error));
            return nullptr;
        }
        reply(socket, message(MessageKind::Welcome));
        shared_->log(QStringLiteral("%1: sesión iniciada por el usuario \"%2\"").arg(peer_, user_));
        return backend;
    }

    void serve(QTcpSocket &socket, AppServer &backend) {
        while (!stop_) {
            QByteArray payload;
            const FrameStatus status
                = readFrame(socket, payload, maxRequestFrame, QDeadlineTimer::Forever, &stop_);
            if (status == FrameStatus::TooLarge) {
                reply(socket, errorMessage(ServerError(
                                  ErrorCategory::Refused,
                                  QStringLiteral("La petición supera el tamaño máximo que admite "
                                                 "el servidor de aplicaciones (%1 MiB).")
                                      .arg(maxRequestFrame / (1024 * 1024)))));
                return;
            }
            if (status != FrameStatus::Ok)
                return;
            QByteArray answer;
            try {
                answer = handle(payload, backend);
            } catch (const ServerError &error) {
                shared_->log(
                    QStringLiteral("%1: usuario \"%2\": error (%3): %4")
                        .arg(peer_, user_, categoryName(error.category()), error.message()));
                answer = errorMessage(error);
            } catch (const std::exception &error) {
                const ServerError internal(
                    ErrorCategory::Internal,
                    QStringLiteral("Error interno del servidor de aplicaciones: %1")
                        .arg(QString::fromLocal8Bit(error.what())));
                shared_->log(QStringLiteral("%1: %2").arg(peer_, internal.message()));
                answer = errorMessage(internal);
            }
            if (writeFrame(socket, answer, QDeadlineTimer(replyTimeoutMsecs)) != FrameStatus::Ok)
                return;
        }
    }

    static ServerError malformed() {
        return ServerError(ErrorCategory::Refused,
                           QStringLiteral("El servidor de aplicaciones recibió una petición que "
                                          "no entiende."));
    }

    static QByteArray handle(const QByteArray &payload, AppServer &backend) {
        QDataStream in(payload);
        prepare(in);
        quint8 kind = 0;
        in >> kind;
        switch (static_cast<MessageKind>(kind)) {
        case MessageKind::Fetch: {
            QString provider, command;
            in >> provider >> command;
            const QVariantList params = readValues(in);
            if (in.status() != QDataStream::Ok)
                throw malformed();
            const DataPacket packet = backend.fetch(provider, command, params);
            return message(MessageKind::Packet,
                           [&](QDataStream &out) { writePacket(out, packet); });
        }
        case MessageKind::Apply: {
            QString provider;
            in >> provider;
            const QList<RowDelta> changes = readChanges(in);
            if (in.status() != QDataStream::Ok)
                throw malformed();
            backend.applyUpdates(provider, changes);
            return message(MessageKind::Done);
        }
        case MessageKind::Call: {
            QString method;
            in >> method;
            if (in.status() != QDataStream::Ok)
                throw malformed();
            const QVariant value = backend.call(method);
            return message(MessageKind::Value, [&](QDataStream &out) { writeValue(out, value); });
        }
        default:
            throw malformed();
        }
    }

    qintptr descriptor_;
    std::shared_ptr<Shared> shared_;
    std::atomic_bool stop_{false};
    QString peer_;
    QString user_;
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
            server.waitForNewConnection(100);
            for (const qintptr descriptor : server.pending)
                admit(descriptor);
            server.pending.clear();
            sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->isFinished(); });
        }
        server.close();
        for (const auto &session : sessions_)
            session->stop();
        for (const auto &session : sessions_)
            session->wait();
    }

private:
    void admit(qintptr descriptor) {
        sessions_.remove_if([](const std::unique_ptr<Session> &s) { return s->isFinished(); });
        if (static_cast<int>(sessions_.size()) >= shared_->settings.maxClients) {
            refuse(descriptor);
            return;
        }
        sessions_.push_back(std::make_unique<Session>(descriptor, shared_));
        sessions_.back()->start();
    }

    // Tells a client beyond the limit why, after reading its login so that it hears the answer.
    void refuse(qintptr descriptor) {
        QTcpSocket socket;
        if (!socket.setSocketDescriptor(descriptor))
            return;
        QByteArray ignored;
        readFrame(socket, ignored, maxLoginFrame, QDeadlineTimer(1000));
        writeFrame(socket,
                   errorMessage(ServerError(
                       ErrorCategory::Connection,
                       QStringLiteral("El servidor de aplicaciones atiende ya a %1 clientes, su "
                                      "máximo; intente de nuevo más tarde.")
                           .arg(shared_->settings.maxClients))),
                   QDeadlineTimer(1000));
        shared_->log(QStringLiteral("%1: rechazada, ya hay %2 clientes")
                         .arg(peerOf(socket))
                         .arg(shared_->settings.maxClients));
        socket.disconnectFromHost();
        if (socket.state() != QAbstractSocket::UnconnectedState)
            socket.waitForDisconnected(1000);
    }

    std::shared_ptr<Shared> shared_;
    QHostAddress address_;
    quint16 port_;
    std::atomic_bool stop_{false};
    std::promise<std::pair<quint16, QString>> started_;
    std::list<std::unique_ptr<Session>> sessions_;
};

NetworkServer::NetworkServer(ServerSettings settings)
    : settings_(std::move(settings)) {}

NetworkServer::~NetworkServer() {
    close();
}

quint16 NetworkServer::listen(const QHostAddress &address, quint16 port) {
    close();
    auto shared = std::make_shared<Shared>();
    shared->settings = settings_;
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

int NetworkServer::clientCount() const {
    return state_ ? state_->clients.load() : 0;
}

} // namespace appserver::network
