/*
 * Builds the errors for statements and replies that go past the server's limits, with the limit
 * written as a user reads it. The functions return the error and leave the throw to the caller, as
 * ReplyBudget does with replyTooLarge. A limit exceeded is Refused, since a narrower query can
 * succeed, while a cancelled statement is reported as Connection.
 */
#include "appserver/AppServer.h"

namespace appserver {

namespace {

// "30 s", "1,5 s", "250 ms": as a user reads a limit.
QString shownDuration(std::chrono::milliseconds duration) {
    const qint64 msecs = duration.count();
    if (msecs < 1000)
        return QStringLiteral("%1 ms").arg(msecs);
    if (msecs % 1000 == 0)
        return QStringLiteral("%1 s").arg(msecs / 1000);
    // One decimal, rounded: 1500 ms gives "1,5 s" and 1040 ms gives "1,0 s". QString::number
    // always writes a point, hence the change to a comma.
    return QStringLiteral("%1 s").arg(
        QString::number(double(msecs) / 1000, 'f', 1).replace(u'.', u','));
}

QString shownBytes(qint64 bytes) {
    constexpr qint64 mebibyte = 1024 * 1024;
    // A larger unit is used only when it divides the limit exactly, so the figure shown is never
    // rounded: 1572864 gives "1536 KiB", 1500 gives "1500 bytes".
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

} // namespace

ServerError statementTimedOut(std::chrono::milliseconds limit) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La orden tardó más de %1, el tiempo máximo que el servidor "
                                      "de aplicaciones da a una orden, y se canceló; acote la "
                                      "consulta (con WHERE o LIMIT) o pida al administrador más "
                                      "tiempo.")
                           .arg(shownDuration(limit)));
}

ServerError statementCancelled() {
    return ServerError(ErrorCategory::Connection,
                       QStringLiteral("La orden se canceló: el servidor de aplicaciones se "
                                      "detiene o el puesto se desconectó."));
}

ServerError replyTooLarge(qint64 limit) {
    return ServerError(ErrorCategory::Refused,
                       QStringLiteral("La respuesta a la consulta supera %1, el tamaño máximo que "
                                      "admite el servidor de aplicaciones; acote la consulta (con "
                                      "WHERE o LIMIT) o pida menos columnas.")
                           .arg(shownBytes(limit)));
}

} // namespace appserver
