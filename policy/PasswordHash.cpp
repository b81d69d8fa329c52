/*
 * Makes argon2id password hashes and checks candidates against stored argon2 or PBKDF2 strings.
 * hashMatches() picks the checker by prefix, and both checkers give three answers: true, false for
 * a different password, and nullopt when the stored string can't be used. The candidate's UTF-8
 * bytes are held in SecretBytes while the libraries work on them. New hashes are argon2id only;
 * PBKDF2 is just verified.
 */
#include "policy/PasswordHash.h"

#include <QByteArray>
#include <QStringList>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <stdexcept>

namespace policy {
namespace {

// The UTF-8 bytes of a password, overwritten when they go.
struct SecretBytes {
    explicit SecretBytes(const QString &text)
        : bytes(text.toUtf8()) {}
    ~SecretBytes() { sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size())); }
    // Copies of a QByteArray share one buffer, and data() detaches a shared one. With a copy
    // alive, the destructor would wipe a fresh duplicate and leave the password in memory.
    SecretBytes(const SecretBytes &) = delete;
    SecretBytes &operator=(const SecretBytes &) = delete;
    QByteArray bytes;
};

bool sodiumReady() {
    // Runs once per process. sodium_init() returns 1 when the library was already started, so only
    // a negative value is a failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<QByteArray> phcBase64(QStringView text) {
    // Some PBKDF2 strings write '.' where standard Base64 has '+'.
    QByteArray ascii = text.toLatin1().replace('.', '+');
    auto decoded = QByteArray::fromBase64Encoding(ascii, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

// "$pbkdf2-sha256$i=N[,l=L]$salt$hash", or the older "$pbkdf2-sha256$N$salt$hash".
std::optional<bool> pbkdf2Matches(const QString &stored, const QString &candidate) {
    const QStringList parts = stored.split(u'$');
    // The leading '$' makes the first part empty: "$pbkdf2-sha256$i=1000$salt$hash" splits into
    // "", the name, "i=1000", salt and hash.
    if (parts.size() != 5 || !parts[0].isEmpty())
        return std::nullopt;
    const EVP_MD *digest = parts[1] == u"pbkdf2-sha256"   ? EVP_sha256()
                           : parts[1] == u"pbkdf2-sha512" ? EVP_sha512()
                                                          : nullptr;
    if (digest == nullptr)
        return std::nullopt;
    bool ok = false;
    int iterations = 0;
    // "i=600000,l=32" gives 600000: l= is skipped, as the length comes from the decoded hash. With
    // no count at all, ok stays false and the entry is refused.
    for (const QString &parameter : parts[2].split(u',')) {
        if (parameter.startsWith(u"i="))
            iterations = parameter.mid(2).toInt(&ok);
        else if (!parameter.contains(u'='))
            iterations = parameter.toInt(&ok);
    }
    // The upper bound keeps a crafted entry from holding the server for minutes.
    if (!ok || iterations < 1 || iterations > 10'000'000)
        return std::nullopt;
    const auto salt = phcBase64(parts[3]);
    const auto expected = phcBase64(parts[4]);
    // 64 bytes is the full SHA-512 output. An empty hash was already refused by phcBase64();
    // comparing zero bytes would match every password.
    if (!salt || !expected || expected->size() > 64)
        return std::nullopt;
    const SecretBytes secret(candidate);
    // As long as the stored hash, so a 32-byte entry is compared with 32 derived bytes.
    QByteArray derived(expected->size(), Qt::Uninitialized);
    if (PKCS5_PBKDF2_HMAC(secret.bytes.constData(), static_cast<int>(secret.bytes.size()),
                          reinterpret_cast<const unsigned char *>(salt->constData()),
                          static_cast<int>(salt->size()), iterations, digest,
                          static_cast<int>(derived.size()),
                          reinterpret_cast<unsigned char *>(derived.data()))
        != 1)
        return std::nullopt;
    // Takes the same time wherever the first difference lies, unlike memcmp.
    const bool same = CRYPTO_memcmp(derived.constData(), expected->constData(),
                                    static_cast<size_t>(derived.size()))
                      == 0;
    OPENSSL_cleanse(derived.data(), static_cast<size_t>(derived.size()));
    return same;
}

std::optional<bool> argon2Matches(const QString &stored, const QString &candidate) {
    if (!sodiumReady())
        return std::nullopt;
    const QByteArray hash = stored.toLatin1();
    // crypto_pwhash_STRBYTES counts the final NUL, so the text itself must be shorter.
    if (hash.size() >= crypto_pwhash_STRBYTES)
        return std::nullopt;
    // libsodium reads the parameters from the string; it refuses ones it does not support.
    const SecretBytes secret(candidate);
    const int verified
        = crypto_pwhash_str_verify(hash.constData(), secret.bytes.constData(),
                                   static_cast<unsigned long long>(secret.bytes.size()));
    if (verified == 0)
        return true;
    // A well-formed hash of another password, or a string libsodium cannot read: tell them apart
    // by whether it would need rehashing at all (that call only parses).
    if (crypto_pwhash_str_needs_rehash(hash.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE)
        == -1)
        return std::nullopt;
    return false;
}

} // namespace

// Looks at the prefix alone: a damaged hash still counts as one, and hashMatches() then gives
// nullopt.
bool isPasswordHash(const QString &stored) {
    return stored.startsWith(u"$argon2id$") || stored.startsWith(u"$argon2i$")
           || stored.startsWith(u"$pbkdf2-sha256$") || stored.startsWith(u"$pbkdf2-sha512$");
}

// Callers must look at the value inside: an optional holding false still tests as true.
std::optional<bool> hashMatches(const QString &stored, const QString &candidate) {
    if (stored.startsWith(u"$argon2"))
        return argon2Matches(stored, candidate);
    if (stored.startsWith(u"$pbkdf2-"))
        return pbkdf2Matches(stored, candidate);
    return std::nullopt;
}

// Each call draws a new salt, so the same password gives different strings; compare through
// hashMatches(), not by equality. The salt and cost settings travel inside the string. Throws
// instead of returning an empty hash.
QString hashPassword(const QString &password) {
    if (!sodiumReady())
        throw std::runtime_error("libsodium could not start");
    const SecretBytes secret(password);
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(hash, secret.bytes.constData(),
                              static_cast<unsigned long long>(secret.bytes.size()),
                              crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw std::runtime_error("argon2id hashing ran out of memory");
    return QString::fromLatin1(hash);
}

} // namespace policy
