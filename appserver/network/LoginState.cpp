/*
 * Looks up, changes and removes one user's failed-login record in a text file with a line per
 * user. Each operation reads the whole file through find, which parses every line, so a malformed
 * line makes it throw even when it belongs to another user. recordOf then decides whether the line
 * found counts for the caller's salt. update and forget do this inside the callback given to
 * rewriteFile, under a mutex of the process, and the callback returns false when the lines are
 * left as they were.
 */
#include "appserver/network/LoginState.h"

#include "appserver/ServerError.h"
#include "appserver/network/OwnerFile.h"

#include <QDir>
#include <QStringList>
#include <mutex>
#include <optional>

namespace appserver::network {

namespace {

const QString what = QStringLiteral("el archivo de estado de los inicios de sesión");

// One rewrite at a time in this process: the lock file keeps other processes out, and the
// clients' threads out of each other's read and write.
std::mutex rewriting;

struct Line {
    QString user;
    QByteArray salt;
    LoginRecord record;
};

// The line's contents; nothing for a blank line or a comment. Throws naming the line.
std::optional<Line> parse(const QString &path, qsizetype index, const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return std::nullopt;
    // Does not return: the code after each check relies on the fields before it being valid. index
    // counts from 0, the message from 1.
    const auto bad = [&](const QString &why) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("%1 \"%2\" no es válido: la línea %3 %4; bórrela, o "
                                         "reactive al usuario con --reactivate-user.")
                              .arg(QStringLiteral("El archivo de estado de los inicios de sesión"),
                                   QDir::toNativeSeparators(path))
                              .arg(index + 1)
                              .arg(why));
    };
    // The date holds colons of its own: it is the rest of the line.
    const QStringList parts = trimmed.split(u':');
    // At least four parts, not exactly four: "PEDRO:3:<salt>:2026-12-24T18:00:00Z" splits into
    // six, and "ANA:2:<salt>:" into four, the last one empty, which means active.
    if (parts.size() < 4 || parts[0].isEmpty())
        bad(QStringLiteral("no tiene la forma usuario:fallos:sal:inactivo desde"));
    Line line{parts[0], {}, {}};
    bool ok = false;
    line.record.failures = parts[1].toInt(&ok);
    if (!ok || line.record.failures < 0)
        bad(QStringLiteral("no tiene un número de fallos válido"));
    auto salt = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors);
    if (!salt || salt.decoded.isEmpty())
        bad(QStringLiteral("no tiene una sal válida en base64"));
    line.salt = salt.decoded;
    const QString since = parts.mid(3).join(u':');
    if (!since.isEmpty()) {
        line.record.inactiveSince = QDateTime::fromString(since, Qt::ISODateWithMs);
        if (!line.record.inactiveSince.isValid())
            bad(QStringLiteral("no tiene una fecha de inactivación válida"));
        line.record.inactiveSince = line.record.inactiveSince.toUTC();
    }
    return line;
}

QString format(const QString &user, const QByteArray &salt, const LoginRecord &record) {
    return QStringLiteral("%1:%2:%3:%4")
        .arg(user)
        .arg(record.failures)
        .arg(QString::fromLatin1(salt.toBase64()),
             record.inactive() ? record.inactiveSince.toUTC().toString(Qt::ISODate) : QString());
}

const QString header = QStringLiteral("# tarvex-appserver: inicios de sesión fallidos seguidos de "
                                      "cada usuario (usuario:fallos:sal:inactivo desde)");

// The index of user's line, or -1; every line is checked on the way.
qsizetype find(const QString &path, const QStringList &lines, const QString &user,
               std::optional<Line> &found) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        std::optional<Line> line = parse(path, i, lines[i]);
        // The loop goes on after a match, so with two lines for the same user both at and found
        // end at the last one.
        if (line && line->user == user) {
            at = i;
            found = std::move(line);
        }
    }
    return at;
}

// A line of another salt gives the same result as no line at all: no failures and active.
LoginRecord recordOf(const std::optional<Line> &line, const QByteArray &salt) {
    return line && line->salt == salt ? line->record : LoginRecord{};
}

} // namespace

LoginRecord LoginStateFile::record(const QString &user, const QByteArray &salt) const {
    std::optional<Line> line;
    find(path_, readFileLines(path_, what, true), user, line);
    return recordOf(line, salt);
}

// change runs with the process mutex and the file's rewrite in progress, so it must not call
// update or forget itself: the mutex is not recursive and the thread would wait for itself.
LoginRecord LoginStateFile::update(const QString &user, const QByteArray &salt,
                                   const std::function<void(LoginRecord &)> &change) const {
    const std::lock_guard lock(rewriting);
    LoginRecord changed;
    rewriteFile(path_, what, [&](QStringList &lines) {
        std::optional<Line> line;
        const qsizetype at = find(path_, lines, user, line);
        const LoginRecord before = recordOf(line, salt);
        changed = before;
        change(changed);
        // An unchanged record is no reason to write, unless the line found carries another salt.
        // Then the code goes on, and a record that is empty takes the stale line out.
        if (changed.failures == before.failures && changed.inactiveSince == before.inactiveSince
            && (at < 0 || line->salt == salt))
            return false;
        if (changed.empty()) {
            if (at < 0)
                return false;
            lines.removeAt(at);
        } else if (at < 0) {
            if (lines.isEmpty())
                lines.append(header);
            lines.append(format(user, salt, changed));
        } else {
            // Also reached for a line of an earlier password: the new salt and count replace it in
            // place, so the user keeps a single line.
            lines[at] = format(user, salt, changed);
        }
        return true;
    });
    return changed;
}

LoginRecord LoginStateFile::forget(const QString &user, const QByteArray &salt) const {
    const std::lock_guard lock(rewriting);
    LoginRecord before;
    rewriteFile(path_, what, [&](QStringList &lines) {
        std::optional<Line> line;
        const qsizetype at = find(path_, lines, user, line);
        // The line goes even when its salt differs; the record returned is then an empty one.
        before = recordOf(line, salt);
        if (at < 0)
            return false;
        lines.removeAt(at);
        return true;
    });
    return before;
}

} // namespace appserver::network
