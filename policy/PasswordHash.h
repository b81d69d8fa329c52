#pragma once
// Passwords stored as hashes in the PHC string format: "$argon2id$v=19$m=..,t=..,p=..$salt$hash"
// (libsodium) and "$pbkdf2-sha256$i=N$salt$hash" or "$pbkdf2-sha512$i=N$salt$hash" (OpenSSL;
// salt and hash in base64 without padding, "." standing for "+" as some writers use).

#include <QString>
#include <optional>

namespace policy {

// Whether a stored password is a hash of a form above (by its prefix), rather than clear text.
bool isPasswordHash(const QString &stored);

// Whether candidate hashes to stored with stored's own salt and parameters; nothing when stored
// is a hash of a form above that cannot be read (bad parameters, salt or length).
std::optional<bool> hashMatches(const QString &stored, const QString &candidate);

// password as "$argon2id$..." with libsodium's interactive limits and a random salt. Throws
// std::runtime_error when libsodium cannot (out of memory).
QString hashPassword(const QString &password);

} // namespace policy
