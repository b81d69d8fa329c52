/*
 * Makes tickets, derives their secrets and computes the proofs of a ticket login. The secret
 * depends on the ticket's exact bytes, so read checks only the form: an altered ticket leads to
 * another secret and its proof fails.
 */
#include "appserver/network/SessionTicket.h"

#include "appserver/network/Protocol.h"
#include "appserver/network/Scram.h"

namespace appserver::network::ticket {

namespace {

constexpr quint8 ticketFormat = 1;
constexpr int idBytes = 16;

} // namespace

QByteArray issue(const QString &user, qint64 expiresSecs) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    // read takes the fields in this same order. The random id makes two tickets with the same user
    // and expiry differ, and so their secrets.
    out << ticketFormat << user << expiresSecs << scram::randomBytes(idBytes);
    return bytes;
}

std::optional<Contents> read(const QByteArray &ticket) {
    QDataStream in(ticket);
    prepare(in);
    quint8 format = 0;
    Contents contents;
    QByteArray id;
    in >> format >> contents.user >> contents.expiresSecs >> id;
    // The expiry is returned as found and not compared with the clock here.
    if (in.status() != QDataStream::Ok || format != ticketFormat || id.size() != idBytes
        || !in.atEnd())
        return std::nullopt;
    return contents;
}

QByteArray secret(const QByteArray &sessionKey, const QByteArray &ticket,
                  const QByteArray &storedKey) {
    return scram::hmac(sessionKey, "tarvex-ticket," + ticket.toBase64() + ',' + storedKey);
}

QByteArray seal(const QByteArray &secret, const QByteArray &storedKey, const QByteArray &auth) {
    // The pad opens the sealed secret, which travels: it is as secret as the secret itself.
    QByteArray pad = scram::hmac(storedKey, "tarvex-ticket-seal," + auth);
    // XOR undoes itself, so calling seal on the sealed bytes with the same storedKey and auth
    // opens them.
    QByteArray sealed = scram::exclusiveOr(secret, pad);
    scram::wipe(pad);
    return sealed;
}

QByteArray authMessage(const QByteArray &ticket, const QByteArray &clientNonce,
                       const QByteArray &serverNonce) {
    return "t=" + ticket.toBase64() + ",r=" + clientNonce.toBase64() + serverNonce.toBase64();
}

QByteArray clientProof(const QByteArray &secret, const QByteArray &auth) {
    // The prefix differs from serverProof's, so neither side's proof can be sent back as the
    // other's.
    return scram::hmac(secret, "client," + auth);
}

QByteArray serverProof(const QByteArray &secret, const QByteArray &auth) {
    return scram::hmac(secret, "server," + auth);
}

} // namespace appserver::network::ticket
