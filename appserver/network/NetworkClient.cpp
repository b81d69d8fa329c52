#include "appserver/network/NetworkClient.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/Protocol.h"

#include <QTcpSocket>

namespace appserver::network {

namespace {

QString duration(int msecs) {
    if (msecs % 1000 == 0)
        return msecs == 1000 ? QStringLiteral("1 segundo")
                             : QStringLiteral("%1 segundos").arg(msecs / 1000);
    return QStringLiteral("%1 milisegundos").arg(msecs);
}

[[noreturn]] void badAddress(const QString &text, const QString &why) {
    throw ServerError(ErrorCategory::Connection,
                      QStringLiteral("La dirección del servidor de aplicaciones \"%1\" no es "
                                     "válida: %2. Se espera servidor:puerto, por ejemplo "
                                     "\"servidor.empresa.local:%3\".")
                          .arg(text, why)
                          .arg(defaultPort));
}

} // namespace

ServerAddress parseServerAddress(const QString &text, bool anyPort) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        throw ServerError(
            ErrorCategory::Connection,
            QStringLiteral("No se indicó el servidor de aplicaciones (servidor:puerto)."));
    }
    QString host = trimmed;
    QString port;
    if (trimmed.startsWith(u'[')) { // [IPv6]:port
        const qsizetype close = trimmed.indexOf(u']');
        if (close < 0)
            badAddress(text, QStringLiteral("falta el ']' de la dirección IPv6"));
        host = trimmed.mid(1, close - 1);
        const QString rest = trimmed.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                badAddress(text, QStringLiteral("tras ']' se espera ':puerto'"));
            port = rest.mid(1);
        }
    } else if (trimmed.count(u':') == 1) {
        const qsizetype colon = trimmed.indexOf(u':');
        host = trimmed.left(colon);
        port = trimmed.mid(colon + 1);
    }
    if (host.isEmpty())
        badAddress(text, QStringLiteral("falta el nombre del servidor"));
    ServerAddress address{host, defaultPort};
    if (!port.isNull()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        if (!ok || (number == 0 && !anyPort) || number > 65535)
            badAddress(text,
                       QStringLiteral("el puerto \"%1\" no es un número de 1 a 65535").arg(port));
        address.port = static_cast<quint16>(number);
    }
    return address;
}

NetworkClient::NetworkClient(ServerAddress address, QString user, QString password,
                             ClientOptions options)
    : address_(std::move(address))
    , user_(std::move(user))
    , password_(std::move(password))
    , options_(options) {
    connectAndLogIn();
}

NetworkClient::~NetworkClient() {
    if (socket_)
        socket_->abort();
}

QString NetworkClient::where() const {
    const QString host = address_.host.contains(u':') ? u'[' + address_.host + u']' : address_.host;
    return QStringLiteral("%1:%2").arg(host).arg(address_.port);
}

void NetworkClient::lost(const QString &what) {
    if (socket_)
        socket_->abort();
    socket_.reset();
    throw ServerError(ErrorCategory::Connection, what);
}

void NetworkClient::connectAndLogIn() {
    socket_ = std::make_unique<QTcpSocket>();
    socket_->connectToHost(address_.host, address_.port);
    if (!socket_->waitForConnected(options_.connectTimeoutMsecs)) {
        QString cause;
        switch (socket_->error()) {
        case QAbstractSocket::HostNotFoundError:
            cause = QStringLiteral("no se encuentra el servidor \"%1\"").arg(address_.host);
            break;
        case QAbstractSocket::ConnectionRefusedError:
            cause = QStringLiteral("no hay ningún servidor de aplicaciones escuchando en ese "
                                   "puerto");
            break;
        case QAbstractSocket::SocketTimeoutError:
            cause
                = QStringLiteral("no respondió en %1").arg(duration(options_.connectTimeoutMsecs));
            break;
        case QAbstractSocket::NetworkError:
            cause = QStringLiteral("la red no está disponible (%1)").arg(socket_->errorString());
            break;
        default:
            cause = socket_->errorString();
            break;
        }
        lost(QStringLiteral("No se puede conectar con el servidor de aplicaciones en %1: %2.")
                 .arg(where(), cause));
    }
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    const QByteArray hello = message(MessageKind::Hello, [&](QDataStream &out) {
        out << protocolMagic << protocolVersion << user_ << password_;
    });
    request(hello, static_cast<quint8>(MessageKind::Welcome));
}

QByteArray NetworkClient::request(const QByteArray &payload, quint8 expected) {
    const bool login = expected == static_cast<quint8>(MessageKind::Welcome);
    if (!login && (!socket_ || socket_->state() != QAbstractSocket::ConnectedState))
        connectAndLogIn();
    const QDeadlineTimer deadline(options_.requestTimeoutMsecs);
    FrameStatus status = writeFrame(*socket_, payload, deadline);
    QByteArray answer;
    if (status == FrameStatus::Ok)
        status = readFrame(*socket_, answer, maxReplyFrame, deadline);
    switch (status) {
    case FrameStatus::Ok:
        break;
    case FrameStatus::Timeout:
        lost(QStringLiteral("El servidor de aplicaciones en %1 no respondió en %2; se cerró la "
                            "conexión.")
                 .arg(where(), duration(options_.requestTimeoutMsecs)));
    case FrameStatus::TooLarge:
        lost(QStringLiteral("La respuesta del servidor de aplicaciones en %1 es demasiado "
                            "grande.")
                 .arg(where()));
    case FrameStatus::Closed:
    case FrameStatus::Stopped:
        lost(login ? QStringLiteral("El servidor de aplicaciones en %1 cerró la conexión durante "
                                    "el inicio de sesión.")
                         .arg(where())
                   : QStringLiteral("Se perdió la conexión con el servidor de aplicaciones en %1.")
                         .arg(where()));
    }

    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    quint8 kind = 0;
    in >> kind;
    if (kind == static_cast<quint8>(MessageKind::Error)) {
        std::optional<ServerError> error = readError(in);
        if (error) {
            if (login)
                socket_.reset(); // the server closes the connection after a refused login
            throw *error;
        }
    } else if (kind == expected && in.status() == QDataStream::Ok) {
        return answer.mid(1);
    }
    socket_->abort();
    socket_.reset();
    throw ServerError(ErrorCategory::Internal,
                      QStringLiteral("El servidor de aplicaciones en %1 envió una respuesta que "
                                     "este programa no entiende.")
                          .arg(where()));
}

DataPacket NetworkClient::fetch(const QString &provider, const QString &commandText,
                                const QVariantList &params) {
    const QByteArray payload = message(MessageKind::Fetch, [&](QDataStream &out) {
        out << provider << commandText;
        writeValues(out, params);
    });
    QByteArray answer = request(payload, static_cast<quint8>(MessageKind::Packet));
    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    DataPacket packet = readPacket(in);
    if (in.status() != QDataStream::Ok) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El servidor de aplicaciones en %1 envió filas que este "
                                         "programa no entiende.")
                              .arg(where()));
    }
    return packet;
}

void NetworkClient::applyUpdates(const QString &provider, const QList<RowDelta> &changes) {
    const QByteArray payload = message(MessageKind::Apply, [&](QDataStream &out) {
        out << provider;
        writeChanges(out, changes);
    });
    request(payload, static_cast<quint8>(MessageKind::Done));
}

QVariant NetworkClient::call(const QString &method) {
    const QByteArray payload = message(MessageKind::Call, [&](QDataStream &out) { out << method; });
    QByteArray answer = request(payload, static_cast<quint8>(MessageKind::Value));
    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    QVariant value = readValue(in);
    if (in.status() != QDataStream::Ok) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El servidor de aplicaciones en %1 envió un valor que "
                                         "este programa no entiende.")
                              .arg(where()));
    }
    return value;
}

std::unique_ptr<AppServer> connectToServer(const QString &server, const QString &user,
                                           const QString &password, ClientOptions options) {
    return std::make_unique<NetworkClient>(parseServerAddress(server), user, password, options);
}

} // namespace appserver::network
