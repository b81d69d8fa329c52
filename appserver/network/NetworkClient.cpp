/*
 * Logs in to the application server over TCP or TLS and turns each call into a request frame and a
 * decoded answer. The constructor already connects, and later calls go through request, which
 * reconnects when the socket is gone, and exchange, which writes the frame, reads the answer and
 * turns failures into ServerError. A password login may bring a ticket, kept both in the client
 * and in a map of the process guarded by ticketsMutex, so that reconnections and later clients
 * need no password. Connection failures end in lost, which drops the socket and throws.
 */
#include "appserver/network/NetworkClient.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Requests.h"
#include "appserver/network/Scram.h"
#include "appserver/network/SessionTicket.h"

#include <QDir>
#include <QHash>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <mutex>

namespace appserver::network {

namespace {

// Whole seconds are shown as seconds, anything else in milliseconds: 3000 gives "3 segundos" and
// 1500 gives "1500 milisegundos".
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

// Accepts "srv", "srv:9000", "[::1]:9000" and a bare "::1". A host without brackets is split only
// when it has exactly one colon; with more, the whole text is taken as an IPv6 address on the
// default port.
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
    // A null port means that none was written. "srv:" leaves a port that is empty but not null, so
    // it is refused below instead of getting the default.
    if (!port.isNull()) {
        bool ok = false;
        const uint number = port.toUInt(&ok);
        // The range is checked on the wider type, before the cast: 70000 would otherwise become
        // port 4464. Port 0 passes only with anyPort.
        if (!ok || (number == 0 && !anyPort) || number > 65535)
            badAddress(text,
                       QStringLiteral("el puerto \"%1\" no es un número de 1 a 65535").arg(port));
        address.port = static_cast<quint16>(number);
    }
    return address;
}

namespace {

// The session tickets of this process, by server and user, so that a later connection to the
// same server as the same user needs no password.
std::mutex ticketsMutex;
// Built on first use. The reference must only be used while ticketsMutex is held, as the callers
// here do.
QHash<QString, NetworkClient::Ticket> &tickets() {
    static QHash<QString, NetworkClient::Ticket> all;
    return all;
}

QString ticketKey(const QString &where, const QString &user) {
    return where + u'\n' + user;
}

// Returns a copy, so the caller can go on using the ticket after the lock is released and the map
// changes.
std::optional<NetworkClient::Ticket> recallTicket(const QString &key) {
    const std::lock_guard lock(ticketsMutex);
    const auto found = tickets().constFind(key);
    if (found == tickets().constEnd())
        return std::nullopt;
    return *found;
}

void rememberTicket(const QString &key, const NetworkClient::Ticket &ticket) {
    const std::lock_guard lock(ticketsMutex);
    NetworkClient::Ticket &kept = tickets()[key];
    // The old secret is wiped before the assignment lets go of it. For a new key there is only an
    // empty one.
    scram::wipe(kept.secret);
    kept = ticket;
}

// Forgets the ticket for key when it is still that one.
void forgetTicket(const QString &key, const QByteArray &ticket) {
    const std::lock_guard lock(ticketsMutex);
    const auto found = tickets().find(key);
    // Another client of this process may have logged in with the password meanwhile and stored a
    // newer ticket under the same key; comparing the tickets keeps that one.
    if (found != tickets().end() && found->ticket == ticket) {
        scram::wipe(found->secret);
        tickets().erase(found);
    }
}

QString connectionCause(const QTcpSocket &socket, const ServerAddress &address,
                        const ClientOptions &options) {
    switch (socket.error()) {
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("no se encuentra el servidor \"%1\"").arg(address.host);
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("no hay ningún servidor de aplicaciones escuchando en ese puerto");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("no respondió en %1").arg(duration(options.connectTimeoutMsecs));
    case QAbstractSocket::NetworkError:
        return QStringLiteral("la red no está disponible (%1)").arg(socket.errorString());
    default:
        return socket.errorString();
    }
}

// A problem with the server's certificate in words of this program; Qt's own for the rare ones.
QString tlsProblem(const QSslError &error, const QString &host) {
    switch (error.error()) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("es de otro nombre que \"%1\"").arg(host);
    // Several of these can be reported for one certificate. They share a text, and the caller
    // removes duplicates, so the user reads the cause once.
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return QStringLiteral("lo firma una autoridad en la que este puesto no confía");
    case QSslError::CertificateExpired:
        return QStringLiteral("caducó");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("aún no es válido (compruebe también la fecha de este puesto)");
    case QSslError::CertificateRevoked:
        return QStringLiteral("está revocado");
    case QSslError::InvalidPurpose:
        return QStringLiteral("no es un certificado de servidor");
    default:
        return error.errorString();
    }
}

} // namespace

// A certificate authority file alone turns TLS on, and TARVEX_APPSERVER_TLS, when it has a value,
// overrides that either way: with a file and "0" the connection is plain TCP. A blank value
// changes nothing, and an unknown one throws instead of being taken for no.
ClientOptions ClientOptions::fromEnvironment() {
    ClientOptions options;
    options.caCertificateFile = qEnvironmentVariable("TARVEX_APPSERVER_CA").trimmed();
    options.tls = !options.caCertificateFile.isEmpty();
    if (qEnvironmentVariableIsSet("TARVEX_APPSERVER_TLS")) {
        const QString value = qEnvironmentVariable("TARVEX_APPSERVER_TLS").trimmed().toLower();
        if (value == u"1" || value == u"si" || value == u"sí" || value == u"yes"
            || value == u"true")
            options.tls = true;
        else if (value == u"0" || value == u"no" || value == u"false")
            options.tls = false;
        else if (!value.isEmpty())
            throw ServerError(ErrorCategory::Connection,
                              QStringLiteral("TARVEX_APPSERVER_TLS vale \"%1\": se espera 1 (usar "
                                             "TLS con el servidor de aplicaciones) o 0.")
                                  .arg(qEnvironmentVariable("TARVEX_APPSERVER_TLS")));
    }
    return options;
}

NetworkClient::NetworkClient(ServerAddress address, QString user, QString password,
                             ClientOptions options)
    : address_(std::move(address))
    , user_(std::move(user))
    , password_(std::move(password))
    , options_(std::move(options)) {
    // A ticket is looked up only when no password was given; with a password the full login is
    // made even if a ticket exists.
    if (password_.isEmpty())
        ticket_ = recallTicket(ticketKey(where(), user_));
    try {
        connectAndLogIn();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the password has
        // to be wiped here.
        scram::wipe(password_);
        throw;
    }
}

// Closes at once, without waiting for unsent data. The ticket in the process's map is not removed,
// so that a later client can log in with it.
NetworkClient::~NetworkClient() {
    if (socket_)
        socket_->abort();
    scram::wipe(password_);
    if (ticket_)
        scram::wipe(ticket_->secret);
}

// An IPv6 host gets its brackets back, "::1" and 9000 giving "[::1]:9000". The result is also part
// of the ticket's key, so two spellings of one host have separate tickets.
QString NetworkClient::where() const {
    const QString host = address_.host.contains(u':') ? u'[' + address_.host + u']' : address_.host;
    return QStringLiteral("%1:%2").arg(host).arg(address_.port);
}

// Always throws. The callers build what from the socket before this call resets it, and the empty
// socket_ is what makes the next request connect again. It also copes with no socket having been
// created yet.
void NetworkClient::lost(const QString &what) {
    if (socket_)
        socket_->abort();
    socket_.reset();
    throw ServerError(ErrorCategory::Connection, what);
}

void NetworkClient::openSocket() {
    if (options_.tls) {
        openTlsSocket();
    } else {
        socket_ = std::make_unique<QTcpSocket>();
        socket_->connectToHost(address_.host, address_.port);
        if (!socket_->waitForConnected(options_.connectTimeoutMsecs)) {
            lost(QStringLiteral("No se puede conectar con el servidor de aplicaciones en %1: %2.")
                     .arg(where(), connectionCause(*socket_, address_, options_)));
        }
    }
    // Set once connected, when there is a system socket to apply them to. The first sends small
    // requests without holding them back to be joined with others; the second lets the system
    // notice a dead peer on an idle connection.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
}

// The server's certificate is verified, and its name against the host: a connection that
// cannot be verified ends here, never continues in plain TCP.
void NetworkClient::openTlsSocket() {
    if (!QSslSocket::supportsSsl()) {
        lost(QStringLiteral("Este programa no puede usar TLS con el servidor de aplicaciones: "
                            "Qt no encuentra su biblioteca TLS (OpenSSL)."));
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!options_.caCertificateFile.isEmpty()) {
        const QList<QSslCertificate> authorities
            = QSslCertificate::fromPath(options_.caCertificateFile, QSsl::Pem);
        if (authorities.isEmpty()) {
            lost(QStringLiteral("No se puede leer la autoridad de certificación \"%1\" "
                                "(TARVEX_APPSERVER_CA): no existe, no hay permiso o no es un "
                                "certificado PEM.")
                     .arg(QDir::toNativeSeparators(options_.caCertificateFile)));
        }
        // Replaces the default list instead of adding to it: with a file of its own, only the
        // authorities in that file are accepted, not those of the system.
        configuration.setCaCertificates(authorities);
    }
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    auto secure = std::make_unique<QSslSocket>();
    secure->setSslConfiguration(configuration);
    secure->connectToHostEncrypted(address_.host, address_.port);
    const bool encrypted = secure->waitForEncrypted(options_.connectTimeoutMsecs);
    // socket_ takes the socket over before the result is looked at, so that lost closes this one.
    // The reference keeps the QSslSocket functions within reach and is valid until lost resets
    // socket_.
    QSslSocket &tls = *secure;
    socket_ = std::move(secure);
    if (encrypted)
        return;
    // From the most specific cause to the least: problems with the certificate, then a handshake
    // that broke off, as with a server that does not speak TLS, and last the causes that a plain
    // connection has too.
    QStringList problems;
    for (const QSslError &error : tls.sslHandshakeErrors())
        problems.append(tlsProblem(error, address_.host));
    problems.removeDuplicates();
    if (!problems.isEmpty()) {
        lost(QStringLiteral("El certificado del servidor de aplicaciones en %1 no es válido para "
                            "este puesto: %2. Compruebe el nombre del servidor y la autoridad de "
                            "certificación (TARVEX_APPSERVER_CA).")
                 .arg(where(), problems.join(QStringLiteral("; "))));
    }
    if (tls.error() == QAbstractSocket::SslHandshakeFailedError
        || tls.error() == QAbstractSocket::RemoteHostClosedError
        || tls.error() == QAbstractSocket::SslInternalError) {
        lost(QStringLiteral("No se pudo establecer la conexión cifrada (TLS) con el servidor de "
                            "aplicaciones en %1 (%2): compruebe que ese servidor usa TLS.")
                 .arg(where(), tls.errorString()));
    }
    lost(QStringLiteral("No se puede conectar con el servidor de aplicaciones en %1: %2.")
             .arg(where(), connectionCause(tls, address_, options_)));
}

// A password goes before a ticket. A successful password login wipes the password, so
// reconnections depend on the ticket it brought.
void NetworkClient::connectAndLogIn() {
    // With neither a password nor a ticket the empty password is tried: the server says.
    if (password_.isEmpty() && ticket_)
        logInWithTicket();
    else
        logInWithPassword();
}

QByteArray NetworkClient::hello(LoginMethod method, const QByteArray &clientNonce) {
    return exchange(message(MessageKind::Hello,
                            [&](QDataStream &out) {
                                // The order of the fields is the wire format. The ticket's field
                                // is written in both methods, empty for a password login, so that
                                // the message has the same layout.
                                out << protocolMagic << protocolVersion
                                    << static_cast<quint8>(method) << user_ << clientNonce
                                    << (ticket_ && method == LoginMethod::Ticket ? ticket_->ticket
                                                                                 : QByteArray());
                            }),
                    MessageKind::Challenge, true);
}

void NetworkClient::unacceptableChallenge() {
    lost(QStringLiteral("El servidor de aplicaciones en %1 propuso un inicio de sesión que este "
                        "programa no acepta.")
             .arg(where()));
}

// Runs a SCRAM exchange: Hello carries the client's nonce; Challenge brings the server's nonce,
// the salt and the iterations; Proof shows knowledge of the password without sending it; and
// Welcome must carry the server's own signature. Returns logged in, or throws.
void NetworkClient::logInWithPassword() {
    openSocket();
    const QByteArray clientNonce = scram::randomBytes(scram::nonceBytes);
    QByteArray answer = hello(LoginMethod::Password, clientNonce);
    QByteArray serverNonce, salt;
    qint32 iterations = 0;
    {
        QDataStream in(answer);
        prepare(in);
        in >> serverNonce >> salt >> iterations;
        // These values come from a server that has not proved itself yet. Too few iterations would
        // make the proof cheap to guess a password from, and too many would keep this thread
        // computing for long.
        if (in.status() != QDataStream::Ok || serverNonce.size() < scram::nonceBytes
            || salt.isEmpty() || iterations < scram::minIterations
            || iterations > scram::maxIterations)
            unacceptableChallenge();
    }
    // Covers both nonces, the salt and the iterations, so the proof and the signature hold for
    // this exchange only and cannot be replayed in another.
    const QByteArray auth = scram::authMessage(user_, clientNonce, serverNonce, salt, iterations);
    QByteArray salted = scram::saltedPassword(password_, salt, iterations);
    scram::ClientProof proof = scram::clientProof(salted, auth);
    // Whoever holds the salted password can log in as the user without the password itself, so it
    // is wiped as soon as the proof is made.
    scram::wipe(salted);
    answer = exchange(message(MessageKind::Proof, [&](QDataStream &out) { out << proof.proof; }),
                      MessageKind::Welcome, true);
    QByteArray signature, ticket, sealed;
    QDataStream in(answer);
    prepare(in);
    in >> signature >> ticket >> sealed;
    // The signature is checked before anything else in the answer is used. An empty ticket is
    // allowed and means none was given; with a ticket, the sealed bytes must be exactly one key
    // long.
    if (in.status() != QDataStream::Ok || !scram::sameBytes(signature, proof.serverSignature)
        || (!ticket.isEmpty() && sealed.size() != scram::keyBytes)) {
        scram::wipe(proof.storedKey);
        lost(QStringLiteral("El servidor de aplicaciones en %1 no demostró conocer las claves del "
                            "usuario \"%2\": puede no ser el servidor auténtico. Avise al "
                            "administrador.")
                 .arg(where(), user_));
    }
    scram::wipe(password_);
    if (!ticket.isEmpty()) {
        // The ticket's secret is worked out from the sealed bytes with storedKey and this login's
        // auth, so storedKey can be wiped only after this.
        ticket_ = Ticket{ticket, ticket::seal(sealed, proof.storedKey, auth)};
        rememberTicket(ticketKey(where(), user_), *ticket_);
    }
    scram::wipe(proof.storedKey);
}

// The same exchange of nonces and proofs as with a password, but the ticket's secret takes the
// place of the keys derived from it, so there is no salt and no iteration count. Needs ticket_ to
// be set.
void NetworkClient::logInWithTicket() {
    openSocket();
    const QByteArray clientNonce = scram::randomBytes(scram::nonceBytes);
    try {
        QByteArray answer = hello(LoginMethod::Ticket, clientNonce);
        QByteArray serverNonce;
        {
            QDataStream in(answer);
            prepare(in);
            in >> serverNonce;
            if (in.status() != QDataStream::Ok || serverNonce.size() < scram::nonceBytes)
                unacceptableChallenge();
        }
        const QByteArray auth = ticket::authMessage(ticket_->ticket, clientNonce, serverNonce);
        answer = exchange(
            message(MessageKind::Proof,
                    [&](QDataStream &out) { out << ticket::clientProof(ticket_->secret, auth); }),
            MessageKind::Welcome, true);
        QByteArray signature;
        QDataStream in(answer);
        prepare(in);
        in >> signature;
        if (in.status() != QDataStream::Ok
            || !scram::sameBytes(signature, ticket::serverProof(ticket_->secret, auth))) {
            lost(QStringLiteral("El servidor de aplicaciones en %1 no demostró conocer la sesión "
                                "del usuario \"%2\": puede no ser el servidor auténtico. Avise "
                                "al administrador.")
                     .arg(where(), user_));
        }
    } catch (const ServerError &error) {
        // Only a refusal drops the ticket, here and in the process's map. After a connection
        // failure it is kept, so that a later request can try it again.
        if (error.category() == ErrorCategory::Refused) { // the session is over: forget it
            forgetTicket(ticketKey(where(), user_), ticket_->ticket);
            scram::wipe(ticket_->secret);
            ticket_.reset();
        }
        throw;
    }
}

QByteArray NetworkClient::request(const QByteArray &payload, MessageKind expected,
                                  const PartReader &readPart) {
    // Cleared first, so that a failure while reconnecting is not taken by applyUpdates for the
    // lost answer of a request that was sent.
    answerLost_ = false;
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) {
        // After a password login that brought no ticket there is nothing left to log in with, so
        // the user is told to load the module again.
        if (password_.isEmpty() && !ticket_) {
            lost(QStringLiteral("Se perdió la conexión con el servidor de aplicaciones en %1 y "
                                "no hay sesión con que volver a conectar: cargue el módulo de "
                                "nuevo.")
                     .arg(where()));
        }
        connectAndLogIn();
    }
    return exchange(payload, expected, false, readPart);
}

// Sends one frame and returns the answer without its kind byte. An error sent by the server is
// thrown as it came and, outside a login, leaves the connection open; timeouts, broken connections
// and answers that cannot be understood close it.
QByteArray NetworkClient::exchange(const QByteArray &payload, MessageKind expected, bool login,
                                   const PartReader &readPart) {
    // The wait starts again at each part of a streamed answer: a long read that goes on coming
    // is bounded by the server's statement time, a server silent for so long ends it here.
    QDeadlineTimer deadline(options_.requestTimeoutMsecs);
    FrameStatus status = writeFrame(*socket_, payload, deadline);
    QByteArray answer;
    while (status == FrameStatus::Ok) {
        // A login's answers are small: a server, or whoever poses as one, cannot make this
        // workstation take in a large one before it has proved itself.
        status = readFrame(*socket_, answer, login ? maxLoginFrame : maxReplyFrame, deadline);
        // Set only for a read that failed after the whole request was written: the server may have
        // carried it out. A failed write does not get here, so the flag stays false.
        answerLost_ = !login && (status == FrameStatus::Closed || status == FrameStatus::Timeout);
        // Goes on only for a streamed part that the caller can take. A part that comes without a
        // readPart leaves the loop and is rejected below, unless it is the kind expected.
        if (status != FrameStatus::Ok || !readPart || answer.isEmpty()
            || answer.front() != static_cast<char>(MessageKind::PacketPart))
            break;
        answer.remove(0, 1);
        readPart(answer);
        deadline = QDeadlineTimer(options_.requestTimeoutMsecs);
    }
    switch (status) {
    case FrameStatus::Ok:
        break;
    case FrameStatus::Timeout:
        lost(QStringLiteral("El servidor de aplicaciones en %1 no respondió en %2; se cerró la "
                            "conexión.")
                 .arg(where(), duration(options_.requestTimeoutMsecs)));
    // The announced frame was not read, so the stream cannot be followed any further and the
    // connection has to go.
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
    // An empty answer leaves the stream's status other than Ok, so it cannot pass for the expected
    // kind. An Error whose contents cannot be read ends like an unknown kind.
    quint8 kind = 0;
    in >> kind;
    if (kind == static_cast<quint8>(MessageKind::Error)) {
        std::optional<ServerError> error = readError(in);
        if (error) {
            if (login) { // the server closes the connection after a refused login
                socket_->abort();
                socket_.reset();
            }
            throw *error;
        }
    } else if (kind == static_cast<quint8>(expected) && in.status() == QDataStream::Ok) {
        answer.remove(0, 1); // moves the start only: no copy of a large reply
        return answer;
    }
    // After an answer that makes no sense the two sides may be out of step, so the connection is
    // not used again. The category is Internal, and applyUpdates therefore does not repeat the
    // request.
    socket_->abort();
    socket_.reset();
    throw ServerError(ErrorCategory::Internal,
                      QStringLiteral("El servidor de aplicaciones en %1 envió una respuesta que "
                                     "este programa no entiende.")
                          .arg(where()));
}

// Asks for packet after packet, each from the place where the last one ended, until the server
// says there are no more. The columns are those of the first packet. An error on the way discards
// the rows already read.
DataPacket NetworkClient::fetch(const QString &provider, const QString &commandText,
                                const QVariantList &params) {
    DataPacket whole
        = fetchPacket(provider, commandText, params, PacketPlace{}, streamedPacketRows);
    while (whole.more) {
        DataPacket next
            = fetchPacket(provider, commandText, params, whole.next, streamedPacketRows);
        whole.rows.append(std::move(next.rows));
        whole.more = next.more;
        whole.next = next.next;
    }
    // The result is complete, so no place to continue from is left in it.
    whole.next = PacketPlace{};
    return whole;
}

DataPacket NetworkClient::fetchPacket(const QString &provider, const QString &commandText,
                                      const QVariantList &params, const PacketPlace &place,
                                      int maxRows) {
    const QByteArray payload = message(MessageKind::FetchPacket, [&](QDataStream &out) {
        out << provider << commandText;
        writeValues(out, params);
        writePlace(out, place);
        out << static_cast<qint32>(maxRows);
    });
    // The rows of the parts the server streamed, then the answer's, each row as wide as the
    // answer's columns.
    PacketRows rows;
    // A bad part is only noted here, not thrown from the callback: the rest of the answer is still
    // read from the socket, and the next request does not find leftovers of this one.
    bool partsRead = true;
    std::optional<qsizetype> partColumns;
    QByteArray answer = request(payload, MessageKind::Packet, [&](QByteArray &part) {
        QDataStream in(&part, QIODevice::ReadOnly);
        prepare(in);
        DataPacket read = readPacket(in);
        // The first part has nothing to be compared with, so value_or gives its own width. After
        // that each part must match the one before: widths 5, 5 and 4 make partsRead false.
        partsRead = partsRead && in.status() == QDataStream::Ok && in.atEnd()
                    && read.columns.size() == partColumns.value_or(read.columns.size());
        partColumns = read.columns.size();
        rows.append(read.rows);
    });
    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    DataPacket packet = readPacket(in);
    in >> packet.more;
    packet.next = readPlace(in);
    // The streamed rows come before those of the final answer. Without any, the packet's own rows
    // stay as they are.
    if (!rows.isEmpty()) {
        rows.append(packet.rows);
        packet.rows = std::move(rows);
    }
    if (in.status() != QDataStream::Ok || !partsRead
        || packet.columns.size() != partColumns.value_or(packet.columns.size())) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El servidor de aplicaciones en %1 envió filas que este "
                                         "programa no entiende.")
                              .arg(where()));
    }
    return packet;
}

qint64 NetworkClient::count(const QString &provider, const QString &commandText,
                            const QVariantList &params) {
    const QByteArray payload = message(MessageKind::Count, [&](QDataStream &out) {
        out << provider << commandText;
        writeValues(out, params);
    });
    QByteArray answer = request(payload, MessageKind::Value);
    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    const QVariant value = readValue(in);
    // The type is checked because toLongLong would turn a null or a text that is no number into 0,
    // which would look like a real count.
    if (in.status() != QDataStream::Ok
        || (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El servidor de aplicaciones en %1 envió un valor que "
                                         "este programa no entiende.")
                              .arg(where()));
    }
    return value.toLongLong();
}

// Returns the identities the server gave to the inserted rows. The payload, with its identifier,
// is built once, so a second sending carries the same bytes.
QList<qint64> NetworkClient::applyUpdates(const QString &provider, const QList<RowDelta> &changes) {
    // The server records the identifier with the apply: sent again, the apply is answered from
    // that record instead of being applied twice.
    const QByteArray requestId = scram::randomBytes(requestIdBytes);
    const QByteArray payload = message(MessageKind::Apply, [&](QDataStream &out) {
        out << provider;
        writeChanges(out, changes);
        out << requestId;
    });
    // The identities of the rows inserted.
    const auto inserted = [this](QByteArray answer) {
        QDataStream in(&answer, QIODevice::ReadOnly);
        prepare(in);
        quint32 count = 0;
        in >> count;
        QList<qint64> rows;
        // The count comes from the wire, so no memory is reserved for it: if it says a million and
        // only two values follow, the loop ends after two and the comparison of sizes below
        // rejects the answer.
        for (quint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
            qint64 row = 0;
            in >> row;
            rows.append(row);
        }
        if (in.status() != QDataStream::Ok || !in.atEnd() || rows.size() != qsizetype(count)) {
            throw ServerError(ErrorCategory::Internal,
                              QStringLiteral("El servidor de aplicaciones en %1 envió una "
                                             "respuesta que este programa no entiende.")
                                  .arg(where()));
        }
        return rows;
    };
    try {
        return inserted(request(payload, MessageKind::Done));
    } catch (const ServerError &error) {
        // Repeated only when the request went out and its answer did not come. A failure to
        // connect, to log in or to write it, or an error the server answered with, goes straight
        // to the caller.
        if (error.category() != ErrorCategory::Connection || !answerLost_)
            throw;
        // The answer was lost, perhaps after the commit: once more, on a new connection.
        try {
            // lost has reset the socket, so request logs in again before sending. If that is not
            // possible it throws a Connection error too, and the first loss is the one reported.
            return inserted(request(payload, MessageKind::Done));
        } catch (const ServerError &again) {
            if (again.category() == ErrorCategory::Connection)
                throw error; // the server is still away: the loss is what the user must know
            throw;
        }
    }
}

QVariant NetworkClient::call(const QString &method, const QVariantList &args) {
    QByteArray payload = callRequest(method, args);
    // The request is written from this one buffer (the texts are written straight into it, no
    // copy of them is made): a candidate password it carries goes with it.
    const WipeIfPassword wipeAfter(payload);
    QByteArray answer = request(payload, MessageKind::Value);
    QDataStream in(&answer, QIODevice::ReadOnly);
    prepare(in);
    QVariant value = readValue(in);
    // Unlike count, a value of whatever type is accepted here; only one that cannot be decoded is
    // an error.
    if (in.status() != QDataStream::Ok) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El servidor de aplicaciones en %1 envió un valor que "
                                         "este programa no entiende.")
                              .arg(where()));
    }
    return value;
}

// Empties the process's map, wiping each secret before its entry goes. The ticket_ of a client
// still alive is not reset.
void forgetSessionTickets() {
    const std::lock_guard lock(ticketsMutex);
    for (NetworkClient::Ticket &ticket : tickets())
        scram::wipe(ticket.secret);
    tickets().clear();
}

// The constructor connects and logs in, so the object returned is ready for requests, and a bad
// address or a refused login throws from here.
std::unique_ptr<AppServer> connectToServer(const QString &server, const QString &user,
                                           const QString &password, ClientOptions options) {
    return std::make_unique<NetworkClient>(parseServerAddress(server), user, password, options);
}

} // namespace appserver::network
