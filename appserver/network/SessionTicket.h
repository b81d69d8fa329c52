#pragma once
// Session tickets: after a login the server hands the client a ticket (user, expiry, a random
// id) and, sealed with a key only the two of them know, the ticket's secret: an HMAC, under the
// server's session key, of the ticket and the user's StoredKey. To reconnect the client proves
// it holds the secret, and the server proves it too, over fresh nonces; the secret itself never
// travels again. A server restarted with the same session key accepts the ticket; another key,
// a removed user or a changed password (another StoredKey) refuses it.

#include <QByteArray>
#include <QString>
#include <optional>

namespace appserver::network::ticket {

struct Contents {
    QString user;
    qint64 expiresSecs = 0; // since the epoch, UTC
};

QByteArray issue(const QString &user, qint64 expiresSecs);
// Nothing when it is not a ticket.
std::optional<Contents> read(const QByteArray &ticket);

QByteArray secret(const QByteArray &sessionKey, const QByteArray &ticket,
                  const QByteArray &storedKey);
// The secret as it travels in the Welcome of a password login, and back: only the holders of
// StoredKey who saw that login's AuthMessage can open it.
QByteArray seal(const QByteArray &secret, const QByteArray &storedKey, const QByteArray &auth);

// What both sides sign in a ticket login, and their proofs.
QByteArray authMessage(const QByteArray &ticket, const QByteArray &clientNonce,
                       const QByteArray &serverNonce);
QByteArray clientProof(const QByteArray &secret, const QByteArray &auth);
QByteArray serverProof(const QByteArray &secret, const QByteArray &auth);

} // namespace appserver::network::ticket
