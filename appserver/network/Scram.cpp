/*
 * Derives the keys of a login from a salted password and checks each side's proof with them.
 * saltedPassword does the slow step; credentialsFrom then makes what the server stores, and
 * clientProof what the client sends and expects back. proofMatches and serverSignature are the
 * server's half. Both sides must build authMessage from the same values, since one differing byte
 * changes the signatures.
 */
#include "appserver/network/Scram.h"

#include "appserver/ServerError.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace appserver::network::scram {

namespace {

[[noreturn]] void cryptoFailed(const char *what) {
    throw ServerError(ErrorCategory::Internal,
                      QStringLiteral("Falló una operación criptográfica de OpenSSL (%1).")
                          .arg(QLatin1String(what)));
}

const unsigned char *bytesOf(const QByteArray &data) {
    return reinterpret_cast<const unsigned char *>(data.constData());
}

unsigned char *bytesOf(QByteArray &data) {
    return reinterpret_cast<unsigned char *>(data.data());
}

// The user name as RFC 5802 writes it in a message: ',' and '=' escaped.
QByteArray saslName(const QString &user) {
    QByteArray name = user.toUtf8();
    // '=' must be escaped first, or the '=' of "=2C" would be escaped again. "a,b=" becomes
    // "a,b=3D" and then "a=2Cb=3D"; the other order would give "a=3D2Cb=3D".
    name.replace('=', "=3D");
    name.replace(',', "=2C");
    return name;
}

} // namespace

QByteArray randomBytes(int count) {
    QByteArray bytes(count, Qt::Uninitialized);
    // The buffer starts uninitialized, so on failure it must not be returned; cryptoFailed throws.
    if (RAND_bytes(bytesOf(bytes), count) != 1)
        cryptoFailed("RAND_bytes");
    return bytes;
}

QByteArray sha256(const QByteArray &data) {
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(bytesOf(data), static_cast<size_t>(data.size()), bytesOf(digest));
    return digest;
}

QByteArray hmac(const QByteArray &key, const QByteArray &data) {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()), bytesOf(data),
             static_cast<size_t>(data.size()), bytesOf(digest), &length)
        == nullptr)
        cryptoFailed("HMAC");
    // The buffer has room for OpenSSL's largest digest. SHA-256 fills 32 bytes, and the length
    // checks in proofMatches rely on the rest being cut off.
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
}

QByteArray saltedPassword(const QString &password, const QByteArray &salt, int iterations) {
    QByteArray utf8 = password.toUtf8();
    QByteArray key(keyBytes, Qt::Uninitialized);
    const int ok = PKCS5_PBKDF2_HMAC(utf8.constData(), static_cast<int>(utf8.size()), bytesOf(salt),
                                     static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     keyBytes, bytesOf(key));
    // Wiped before the result is checked, so that the failure path leaves no UTF-8 copy of the
    // password either.
    wipe(utf8);
    if (ok != 1)
        cryptoFailed("PBKDF2");
    return key;
}

bool sameBytes(const QByteArray &a, const QByteArray &b) {
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both.
    return a.size() == b.size()
           && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// The result is as long as the shorter input. Applying the same mask twice gives the input back:
// 0x5A ^ 0x3C is 0x66, and 0x66 ^ 0x3C is 0x5A.
QByteArray exclusiveOr(const QByteArray &a, const QByteArray &b) {
    QByteArray result(std::min(a.size(), b.size()), Qt::Uninitialized);
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i] = static_cast<char>(a[i] ^ b[i]);
    return result;
}

void wipe(QByteArray &bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

void wipe(QString &text) {
    if (!text.isEmpty())
        OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
    text.clear();
}

Credentials credentialsFrom(const QByteArray &salted, const QByteArray &salt, int iterations) {
    QByteArray clientKey = hmac(salted, QByteArrayLiteral("Client Key"));
    // Only the hash of the client key is kept, since the key itself would be enough to make a
    // proof.
    Credentials credentials{iterations, salt, sha256(clientKey),
                            hmac(salted, QByteArrayLiteral("Server Key"))};
    wipe(clientKey);
    return credentials;
}

QByteArray authMessage(const QString &user, const QByteArray &clientNonce,
                       const QByteArray &serverNonce, const QByteArray &salt, int iterations) {
    const QByteArray nonce = clientNonce.toBase64() + serverNonce.toBase64();
    return "n=" + saslName(user) + ",r=" + clientNonce.toBase64() + ",r=" + nonce + ",s="
           + salt.toBase64() + ",i=" + QByteArray::number(iterations) + ",c=biws,r=" + nonce;
}

ClientProof clientProof(const QByteArray &salted, const QByteArray &auth) {
    QByteArray clientKey = hmac(salted, QByteArrayLiteral("Client Key"));
    ClientProof result;
    result.storedKey = sha256(clientKey);
    result.proof = exclusiveOr(clientKey, hmac(result.storedKey, auth));
    QByteArray serverKey = hmac(salted, QByteArrayLiteral("Server Key"));
    result.serverSignature = hmac(serverKey, auth);
    wipe(serverKey);
    wipe(clientKey);
    return result;
}

bool proofMatches(const Credentials &credentials, const QByteArray &auth, const QByteArray &proof) {
    if (proof.size() != keyBytes || credentials.storedKey.size() != keyBytes)
        return false;
    // The proof is the client key XOR a signature the server can compute from storedKey, so a
    // second XOR brings the key back. Its hash must then equal storedKey. The sizes were checked
    // above because exclusiveOr would silently shorten its result.
    QByteArray clientKey = exclusiveOr(proof, hmac(credentials.storedKey, auth));
    const bool matches = sameBytes(sha256(clientKey), credentials.storedKey);
    wipe(clientKey);
    return matches;
}

QByteArray serverSignature(const Credentials &credentials, const QByteArray &auth) {
    return hmac(credentials.serverKey, auth);
}

} // namespace appserver::network::scram
