#pragma once
// The server's own text files (its users, their login state): read line by line, and rewritten
// under a lock into a file that replaces the old one at once, for its owner alone.

#include <QString>
#include <QStringList>
#include <functional>

namespace appserver::network {

// The lines of the file at path, without their line ends; none when it does not exist and
// mayBeMissing. what names the file in messages ("el archivo de usuarios"). Throws
// ServerError(Connection) when it cannot be read.
QStringList readFileLines(const QString &path, const QString &what, bool mayBeMissing = false);

// Rewrites the file at path under a lock (path.lock), edit changing its lines (none when it
// does not exist); nothing is written when edit returns false, or throws. The new file has
// owner-only permissions and keeps the owner of the old one. Throws ServerError(Connection)
// naming the file when it cannot be locked, read or written.
bool rewriteFile(const QString &path, const QString &what,
                 const std::function<bool(QStringList &)> &edit);

} // namespace appserver::network
