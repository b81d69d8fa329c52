/*
 * Reads a text file into lines and rewrites one as a single read, edit and replace cycle.
 * rewriteFile takes the lock first, reads through readFileLines, hands the lines to the caller's
 * edit and, if that returns true, checks the owner and writes them to a QSaveFile that takes the
 * old file's place on commit. A throw or an early return before the commit leaves the old file as
 * it was. readFileLines takes no lock, as the replacement shows a reader either the old content or
 * the new.
 */
#include "appserver/network/OwnerFile.h"

#include "appserver/ServerError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <unistd.h>

namespace appserver::network {

namespace {

QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

QString capitalized(const QString &text) {
    return text.left(1).toUpper() + text.mid(1);
}

} // namespace

QStringList readFileLines(const QString &path, const QString &what, bool mayBeMissing) {
    QFile file(path);
    // Only absence is forgiven: a file that exists but cannot be opened still throws, even with
    // mayBeMissing.
    if (mayBeMissing && !file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede leer %1 \"%2\": %3.")
                              .arg(what, shown(path), file.errorString()));
    }
    QStringList lines;
    // Text mode has already turned "\r\n" into "\n". "a\nb" and "a\nb\n" both give the two lines a
    // and b, and an empty file gives none.
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        if (line.endsWith(u'\n'))
            line.chop(1);
        lines.append(line);
    }
    return lines;
}

bool rewriteFile(const QString &path, const QString &what,
                 const std::function<bool(QStringList &)> &edit) {
    // Held until the function returns or throws. It has to come before the read: two writers
    // starting from the same lines would lose one of the two changes.
    QLockFile lock(path + QStringLiteral(".lock"));
    if (!lock.tryLock(10'000)) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede bloquear %1 \"%2\" para cambiarlo (%3.lock): "
                                         "otro programa lo está cambiando o no hay permiso en la "
                                         "carpeta.")
                              .arg(what, shown(path), shown(path)));
    }
    QStringList lines = readFileLines(path, what, true);
    if (!edit(lines))
        return false;
    // The new file replaces the old one: it must stay its owner's, or the server that reads it
    // as that user could not any more.
    const QFileInfo existing(path);
    const bool asRoot = ::geteuid() == 0;
    if (existing.exists() && !asRoot && existing.ownerId() != ::geteuid()) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("%1 \"%2\" es de otro usuario del sistema (%3): cámbielo "
                                         "como ese usuario, o como root, para que el servidor "
                                         "pueda seguir leyéndolo.")
                              .arg(capitalized(what), shown(path), existing.owner()));
    }
    QSaveFile file(path);
    const auto failed = [&] {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede escribir %1 \"%2\": %3.")
                              .arg(what, shown(path), file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        failed();
    // Owner-only before a byte is written: what these files hold is for no other user.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        failed();
    // A file created by root would belong to root, so the old owner and group are put back before
    // the commit makes the file visible under its real name.
    if (existing.exists() && asRoot
        && ::fchown(file.handle(), existing.ownerId(), existing.groupId()) != 0)
        failed();
    for (const QString &line : lines) {
        if (file.write((line + u'\n').toUtf8()) < 0)
            failed();
    }
    if (!file.commit())
        failed();
    return true;
}

} // namespace appserver::network
