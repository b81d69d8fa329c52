#pragma once
// The secrets tarvex-appserver starts with, none of them in its code or in its output: the
// session key that signs the reconnection tickets, the TLS private key, and a check that the
// database password is kept where libpq looks for it (~/.pgpass, PGPASSFILE, PGPASSWORD)
// rather than in a connection string that others can see.

#include <QByteArray>
#include <QString>

namespace appserver::program {

// The variable that may carry the session key, in base64.
inline constexpr char sessionKeyVariable[] = "TARVEX_APPSERVER_SESSION_KEY";
constexpr qsizetype sessionKeyBytes = 32;

struct SessionKey {
    QByteArray key;      // empty: a random key of this process
    QString description; // for the log: where the key comes from
};

// The key from sessionKeyVariable when it is set (then removed from the environment), else from
// keyFile when that is not empty (a base64 line; the file is created with a new random key,
// owner-only, when missing), else none. Throws UsageError for a malformed variable and
// StartError for a key file that cannot be read, created or used; neither names the key.
SessionKey readSessionKey(const QString &keyFile);

// Throws StartError, naming what and path, when others than the file's owner and group may
// read it or anyone but its owner may change it (group read is allowed, so that a key can be
// shared with a service group such as ssl-cert), or it cannot be examined.
void requireOwnerOnly(const QString &path, const QString &what);

// Throws StartError naming what and path when the file cannot be opened for reading.
void requireReadable(const QString &path, const QString &what);

// True when connectionString, in libpq's form or as a URI, names a password.
bool holdsPassword(const QString &connectionString);

} // namespace appserver::program
