/*
 * Turns the bytes of a client's frames into typed backend calls, and the results into reply
 * frames. Fields are read in the order they were written, and the stream is checked once after the
 * last of them, because QDataStream keeps its first error. parseHello returns a failure as a value
 * with its log text, while handleRequest throws. In handleRequest the backend is called only after
 * the whole request has been decoded and checked. Calls that carry a password are known by their
 * method name, which decides both the wiping of the decoded arguments and that of the raw request.
 */
#include "appserver/network/Requests.h"

#include "appserver/network/Protocol.h"
#include "appserver/network/Scram.h"
#include "appserver/network/UserFile.h"

#include <QDataStream>
#include <algorithm>
#include <climits>

namespace appserver::network {

namespace {

// Nonces shorter are refused, longer are not needed.
constexpr qsizetype maxNonceBytes = 64;

// A user name a login may give: no user file line has a longer one or a control character,
// and the name goes into the log and the refused-login table.
bool loginNameAllowed(const QString &user) {
    // The size counts UTF-16 units, and each unit is tested by itself. An empty name passes, since
    // none_of is true over nothing.
    return user.size() <= maxUserNameLength && std::none_of(user.begin(), user.end(), [](QChar c) {
               return c.category() == QChar::Other_Control;
           });
}

ProtocolViolation malformedRequest() {
    return {refusal(QStringLiteral("El servidor de aplicaciones recibió una petición "
                                   "incompleta o mal formada; se cierra la conexión."))};
}

// One check after the last field covers all the reads before it. Bytes left over fail as well: a
// Count request with one extra byte after its parameters is refused before anything is counted.
void requireWellFormed(const QDataStream &in) {
    if (in.status() != QDataStream::Ok || !in.atEnd())
        throw malformedRequest();
}

// Case is ignored so that wiping does not depend on the capitals a client used: "validarclave"
// counts as well.
bool methodTakesPassword(const QString &method) {
    return method.compare(u"ValidarClave", Qt::CaseInsensitive) == 0
           || method.compare(u"EvaluarCuenta", Qt::CaseInsensitive) == 0;
}

// Overwrites the texts among a call's arguments when it goes.
struct WipedArguments {
    QVariantList values;
    bool wipe = false;
    ~WipedArguments() {
        if (!wipe)
            return;
        for (QVariant &value : values) {
            // Only arguments held directly as QString are overwritten. data() points at the
            // variant's own string, where toString() would give a copy and leave the original as
            // it was.
            if (value.typeId() == QMetaType::QString)
                scram::wipe(*static_cast<QString *>(value.data()));
        }
    }
};

} // namespace

ServerError refusal(const QString &text) {
    return ServerError(ErrorCategory::Refused, text);
}

ServerError malformedLogin() {
    return refusal(QStringLiteral("El servidor de aplicaciones recibió un inicio de sesión "
                                  "incompleto o mal formado; se cierra la conexión."));
}

// The checks run from the outside in (kind, magic, version, then the rest), each with its own
// answer, and the first to fail decides what the client is told. The fields after the version are
// read only once the version matches.
std::variant<Hello, BadHello> parseHello(const QByteArray &payload) {
    QDataStream in(payload);
    prepare(in);
    quint8 kind = 0;
    in >> kind;
    if (kind != static_cast<quint8>(MessageKind::Hello)) {
        return BadHello{refusal(QStringLiteral("El servidor de aplicaciones espera primero el "
                                               "inicio de sesión; se cierra la conexión.")),
                        QStringLiteral("mensaje antes del inicio de sesión")};
    }
    QByteArray magic;
    in >> magic;
    if (magic != protocolMagic) {
        return BadHello{refusal(QStringLiteral("El servidor de aplicaciones recibió algo que no "
                                               "es su protocolo; se cierra la conexión.")),
                        QStringLiteral("no habla el protocolo del servidor")};
    }
    quint16 version = 0;
    in >> version;
    // The status is tested too because a payload that ends before the version leaves it at 0.
    // Without the test the client would be told about a version 0; instead it falls through to the
    // malformed answer below.
    if (in.status() == QDataStream::Ok && version != protocolVersion) {
        return BadHello{ServerError(ErrorCategory::Connection,
                                    QStringLiteral("El servidor de aplicaciones habla la versión "
                                                   "%1 de su protocolo y este programa otra (%2): "
                                                   "actualice el que sea más antiguo.")
                                        .arg(protocolVersion)
                                        .arg(version)),
                        QStringLiteral("versión de protocolo %1 rechazada").arg(version)};
    }
    quint8 method = 0;
    Hello hello;
    in >> method >> hello.user >> hello.clientNonce >> hello.ticket;
    // The cast accepts whatever byte came; the comparison with Password and Ticket below turns
    // away the others.
    hello.method = static_cast<LoginMethod>(method);
    // A nonce of 18 to 64 bytes passes, one of 17 or 65 does not. The ticket's contents are not
    // looked at here.
    if (in.status() != QDataStream::Ok || !in.atEnd()
        || (hello.method != LoginMethod::Password && hello.method != LoginMethod::Ticket)
        || hello.clientNonce.size() < scram::nonceBytes || hello.clientNonce.size() > maxNonceBytes)
        return BadHello{malformedLogin(), QStringLiteral("inicio de sesión mal formado")};
    // Tested apart from the malformed case so that the client learns the limit. The log text
    // leaves the name out, so its control characters do not get there.
    if (!loginNameAllowed(hello.user)) {
        return BadHello{refusal(QStringLiteral("El servidor de aplicaciones recibió un nombre de "
                                               "usuario no válido (de más de %1 caracteres o con "
                                               "caracteres de control); se cierra la conexión.")
                                    .arg(maxUserNameLength)),
                        QStringLiteral("nombre de usuario no válido")};
    }
    return hello;
}

QByteArray handleRequest(const QByteArray &payload, AppServer &backend, DataPacket &served,
                         const ReplyPartWriter &writePart) {
    QDataStream in(payload);
    prepare(in);
    quint8 kind = 0;
    in >> kind;
    // One reader for Fetch and FetchPacket. With a writer, the earlier rows leave as parts while
    // the backend is still reading, and the packet returned holds what the final reply must carry.
    const auto read = [&](const QString &provider, const QString &command,
                          const QVariantList &params, const PacketPlace &place, int maxRows) {
        if (!writePart)
            return backend.fetchPacket(provider, command, params, place, maxRows);
        return backend.streamPacket(
            provider, command, params, place, maxRows, streamedPacketRows, [&](DataPacket &part) {
                // Each part is a complete message with its own kind, so the client can tell it
                // from the Packet that ends the reply.
                writePart(message(MessageKind::PacketPart,
                                  [&](QDataStream &out) { writePacket(out, part); }));
            });
    };
    switch (static_cast<MessageKind>(kind)) {
    case MessageKind::Fetch: {
        QString provider, command;
        in >> provider >> command;
        const QVariantList params = readValues(in);
        requireWellFormed(in);
        // Every row from the first, in packets the backend may stream.
        served = writePart ? read(provider, command, params, PacketPlace{}, INT_MAX)
                           : backend.fetch(provider, command, params);
        // No flag or place for further rows follows the packet here, since all rows were asked
        // for.
        return message(MessageKind::Packet, [&](QDataStream &out) { writePacket(out, served); });
    }
    case MessageKind::FetchPacket: {
        QString provider, command;
        in >> provider >> command;
        const QVariantList params = readValues(in);
        const PacketPlace place = readPlace(in);
        qint32 maxRows = 0;
        in >> maxRows;
        requireWellFormed(in);
        served = read(provider, command, params, place, maxRows);
        return message(MessageKind::Packet, [&](QDataStream &out) {
            writePacket(out, served);
            // Both replies have the kind Packet, but only this one goes on with the more flag and
            // the next place, in that order. The receiver has to know which request it made to
            // read the right fields.
            out << served.more;
            writePlace(out, served.next);
        });
    }
    case MessageKind::Count: {
        QString provider, command;
        in >> provider >> command;
        const QVariantList params = readValues(in);
        requireWellFormed(in);
        const qint64 rows = backend.count(provider, command, params);
        return message(MessageKind::Value, [&](QDataStream &out) {
            writeValue(out, QVariant(static_cast<qlonglong>(rows)));
        });
    }
    case MessageKind::Apply: {
        QString provider;
        in >> provider;
        const QList<RowDelta> changes = readChanges(in);
        QByteArray requestId;
        // The id is optional: a request that ends after its changes leaves it empty. If the
        // changes themselves were cut short, the check below still throws.
        if (!in.atEnd())
            in >> requestId;
        requireWellFormed(in);
        // An id is either empty or between requestIdBytes and maxRequestIdBytes long; a shorter
        // one is refused rather than treated as missing.
        if (requestId.size() > maxRequestIdBytes
            || (!requestId.isEmpty() && requestId.size() < requestIdBytes))
            throw malformedRequest();
        const QList<qint64> inserted = requestId.isEmpty()
                                           ? backend.applyUpdates(provider, changes)
                                           : backend.applyUpdatesOnce(requestId, provider, changes);
        return message(MessageKind::Done, [&](QDataStream &out) {
            // The count goes first so that the reader knows how many 64-bit numbers follow: rows 7
            // and 8 are sent as 2, 7, 8.
            out << static_cast<quint32>(inserted.size());
            for (const qint64 row : inserted)
                out << row;
        });
    }
    case MessageKind::Call: {
        QString method;
        in >> method;
        // The arguments are in their wiping holder before the request is checked, so they are
        // overwritten even when the check or the backend throws. A call that ends after its method
        // name has an empty list, which is how callRequest sends it.
        WipedArguments args{in.atEnd() ? QVariantList() : readValues(in),
                            methodTakesPassword(method)};
        requireWellFormed(in);
        const QVariant value = backend.call(method, args.values);
        return message(MessageKind::Value, [&](QDataStream &out) { writeValue(out, value); });
    }
    case MessageKind::Hello:
    case MessageKind::Proof:
        throw ProtocolViolation{
            refusal(QStringLiteral("El servidor de aplicaciones recibió un segundo inicio de "
                                   "sesión en la misma conexión; se cierra la conexión."))};
    // Kinds that only a server sends, such as Packet or Value, end here too when a client sends
    // them.
    default:
        throw ProtocolViolation{
            refusal(QStringLiteral("El servidor de aplicaciones recibió un mensaje de tipo "
                                   "desconocido (%1); se cierra la conexión.")
                        .arg(kind))};
    }
}

// Reads no further than the method name, so the password is not decoded into one more copy. A name
// cut short gives false.
bool requestCarriesPassword(const QByteArray &payload) {
    QDataStream in(payload);
    prepare(in);
    quint8 kind = 0;
    QString method;
    in >> kind;
    if (kind != static_cast<quint8>(MessageKind::Call))
        return false;
    in >> method;
    return in.status() == QDataStream::Ok && methodTakesPassword(method);
}

WipeIfPassword::~WipeIfPassword() {
    // The request is examined now, not when the guard was made, so the referenced array must
    // outlive the guard. The stream that shared its bytes during the test is gone before the wipe;
    // otherwise wipe would detach and overwrite a fresh copy.
    if (requestCarriesPassword(request_))
        scram::wipe(request_);
}

QByteArray callRequest(const QString &method, const QVariantList &args) {
    return message(MessageKind::Call, [&](QDataStream &out) {
        out << method;
        if (!args.isEmpty())
            writeValues(out, args);
    });
}

} // namespace appserver::network
