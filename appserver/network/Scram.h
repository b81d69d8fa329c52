#pragma once
// SCRAM-SHA-256 (RFC 5802, RFC 7677) as the application server's login uses it, and the
// primitives under it, all from OpenSSL's libcrypto. The server keeps only StoredKey and
// ServerKey: enough to check a proof and to prove itself, not enough to log in.

#include <QByteArray>
#include <QString>

namespace appserver::network::scram {

constexpr int keyBytes = 32; // SHA-256
constexpr int saltBytes = 16;
constexpr int nonceBytes = 18; // 24 characters of base64
// PBKDF2 iterations a login may use: fewer would make a captured exchange cheap to attack, more
// would hold the workstation for minutes. A workstation refuses a server that asks for others.
constexpr int minIterations = 1000;
constexpr int maxIterations = 10'000'000;

QByteArray randomBytes(int count);
QByteArray sha256(const QByteArray &data);
QByteArray hmac(const QByteArray &key, const QByteArray &data);
// PBKDF2-HMAC-SHA256 of the UTF-8 password, keyBytes long.
QByteArray saltedPassword(const QString &password, const QByteArray &salt, int iterations);
// Compares in constant time (for equal sizes).
bool sameBytes(const QByteArray &a, const QByteArray &b);
QByteArray exclusiveOr(const QByteArray &a, const QByteArray &b);
// Overwrites the bytes before they are freed. Only this copy's: a Qt container that shares its
// bytes with another is first given bytes of its own, and the other keeps the shared ones.
void wipe(QByteArray &bytes);
void wipe(QString &text);

// What the server keeps of a password.
struct Credentials {
    int iterations = 0;
    QByteArray salt;
    QByteArray storedKey;
    QByteArray serverKey;
};

Credentials credentialsFrom(const QByteArray &salted, const QByteArray &salt, int iterations);

// The AuthMessage both sides sign: the client's first message without its header, the
// server's first message and the client's final one without its proof.
QByteArray authMessage(const QString &user, const QByteArray &clientNonce,
                       const QByteArray &serverNonce, const QByteArray &salt, int iterations);

// The client's side once it knows salt and iterations.
struct ClientProof {
    QByteArray proof;           // ClientKey XOR ClientSignature
    QByteArray serverSignature; // what the server must answer to prove it holds ServerKey
    QByteArray storedKey;       // shared with the server, never sent
};

ClientProof clientProof(const QByteArray &salted, const QByteArray &auth);

// The server's check of a proof; true when it comes from the password.
bool proofMatches(const Credentials &credentials, const QByteArray &auth, const QByteArray &proof);
QByteArray serverSignature(const Credentials &credentials, const QByteArray &auth);

} // namespace appserver::network::scram
