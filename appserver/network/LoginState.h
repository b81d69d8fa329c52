#pragma once
// The consecutive failed logins of tarvex-appserver's users, and the users deactivated for
// them, in a file of the server's own beside the user file (that one is the administrator's,
// which the server only reads), one user a line:
//
//   # comment
//   ANA:2:<salt>:                           two failed logins in a row
//   PEDRO:3:<salt>:2026-12-24T18:00:00Z     inactive since then (UTC)
//
// A line belongs to the password whose salt it names (base64, as the user file holds it; the
// salt is no secret, a login's challenge sends it): once the administrator gives the user a new
// password, which always has a new salt, the line no longer counts. So --set-password
// reactivates a user without writing this file. The server writes it at a failed login and at
// the login that ends a run of failures, replaced at once, for its owner alone.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>

namespace appserver::network {

// path + this suffix is where the server keeps the login state of the users of the user file
// at path.
inline const QString loginStateSuffix = QStringLiteral(".logins");

struct LoginRecord {
    int failures = 0;        // consecutive failed logins
    QDateTime inactiveSince; // UTC; invalid: active
    bool inactive() const { return inactiveSince.isValid(); }
    bool empty() const { return failures == 0 && !inactive(); }
};

class LoginStateFile {
public:
    explicit LoginStateFile(QString path)
        : path_(std::move(path)) {}

    const QString &path() const { return path_; }

    // The record of user's password of that salt: empty when the file holds none, or one of an
    // earlier password. Throws ServerError(Connection) naming the file, and the line, when it
    // cannot be read or a line is malformed.
    LoginRecord record(const QString &user, const QByteArray &salt) const;

    // Changes that record under the file's lock and writes the file (a record left empty is
    // taken out; nothing is written when nothing changes); returns it as changed. Throws as
    // record() does, and when the file cannot be written.
    LoginRecord update(const QString &user, const QByteArray &salt,
                       const std::function<void(LoginRecord &)> &change) const;

    // Takes user's line out, whatever its password; returns the record as record() gave it.
    // Throws as update() does.
    LoginRecord forget(const QString &user, const QByteArray &salt) const;

private:
    QString path_;
};

} // namespace appserver::network
