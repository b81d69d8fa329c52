#pragma once
// Who may log in to tarvex-appserver: a text file of users and password hashes, one user a line,
//
//   # comment
//   ADMIN:pbkdf2-sha256:120000:<salt, base64>:<hash, base64>
//
// the hash being PBKDF2-HMAC-SHA256 of the UTF-8 password with that salt and iteration count,
// 32 bytes. `tarvex-appserver --hash-password USER` writes such a line. No password is kept in
// clear, and there is no built-in user: a server without the file refuses to start. The file is
// read again at each login, so users can be added or removed while the server runs.

#include <QByteArray>
#include <QString>

namespace appserver::network {
struct ServerSettings;
}

namespace appserver::network {

// Where the server looks for the file unless told otherwise.
inline const QString defaultUserFilePath = QStringLiteral("/etc/tarvex/appserver-users");

constexpr int defaultHashIterations = 120'000;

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

    // True when the file names user (letter case significant) with that password. Takes the
    // same time for an unknown user as for a wrong password. Throws as check() does.
    bool verify(const QString &user, const QString &password) const;

    // Adds user, or gives it a new password; writes the file anew (owner-only permissions,
    // replaced at once so that a reader never sees half of it). Throws ServerError naming the
    // file when it cannot be read or written, or user cannot be a user name.
    void setPassword(const QString &user, const QString &password,
                     int iterations = defaultHashIterations) const;
    // Removes user; false when the file does not name it. Throws as setPassword does.
    bool removeUser(const QString &user) const;

private:
    QString path_;
};

// Makes settings take their logins from the user file at path (read again at each login).
void loginFromUserFile(ServerSettings &settings, const QString &path);

} // namespace appserver::network
