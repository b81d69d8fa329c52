#pragma once
// Who may log in to tarvex-appserver: a text file of users and their SCRAM keys, one user a line,
//
//   # comment
//   ADMIN:scram-sha-256:600000:<salt>:<StoredKey>:<ServerKey>      (base64, keys 32 bytes)
//   OLD:pbkdf2-sha256:120000:<salt>:<PBKDF2-HMAC-SHA256 of the password>
//
// StoredKey and ServerKey are those of SCRAM-SHA-256 (RFC 5802, 7677): they check a client's
// proof and let the server prove itself, but do not let anyone log in. A pbkdf2-sha256 line (as
// written before) holds the salted password, from which the server derives both keys; setPassword
// always writes scram-sha-256. No password is kept in clear, and there is no built-in user: a
// server without the file refuses to start. The file is read again at each login, so users can
// be added or removed while the server runs.

#include "appserver/network/Scram.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace appserver::network {
struct ServerSettings;
}

namespace appserver::network {

// Where the server looks for the file unless told otherwise.
inline const QString defaultUserFilePath = QStringLiteral("/etc/tarvex/appserver-users");

// The longest user name: the suite's user codes are far shorter, and a login's name goes into
// the server's log and its table of refused logins.
constexpr qsizetype maxUserNameLength = 128;

// PBKDF2 iterations of a new password. The workstation does this work at each login, the server
// only once when the password is set.
constexpr int defaultHashIterations = 600'000;

// The line for user with a fresh random salt.
QString userFileLine(const QString &user, const QString &password,
                     int iterations = defaultHashIterations);

class UserFile {
public:
    explicit UserFile(QString path)
        : path_(std::move(path)) {}

    const QString &path() const { return path_; }

    // Reads the whole file and throws ServerError(Connection) naming the file, and the line,
    // when it cannot be read or a line is malformed; returns the number of users.
    int check() const;

    // The keys of user (letter case significant); nothing for an unknown user. Throws as
    // check() does.
    std::optional<scram::Credentials> credentials(const QString &user) const;

    // True when the file names user with that password. Throws as check() does.
    bool verify(const QString &user, const QString &password) const;

    // Adds user, or gives it a new password; writes the file anew (owner-only permissions,
    // replaced at once so that a reader never sees half of it), other lines kept as they were.
    // Throws ServerError naming the file when it cannot be read or written, or user cannot be a
    // user name.
    void setPassword(const QString &user, const QString &password,
                     int iterations = defaultHashIterations) const;
    // Removes user; false when the file does not name it. Throws as setPassword does.
    bool removeUser(const QString &user) const;

private:
    QString path_;
};

// Makes settings take their logins from the user file at path (read again at each login), and
// keep their failed logins beside it (path + loginStateSuffix).
void loginFromUserFile(ServerSettings &settings, const QString &path);

} // namespace appserver::network
