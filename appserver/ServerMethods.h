#pragma once
// The server's late-bound methods, the same for every backend.

#include "appserver/AppServer.h"

#include <QString>
#include <QVariant>

namespace appserver {

// The SQL of a backend's database, as "BuscarDialectoSQL" names it to the clients that write a
// command differently for each (where their planners need different shapes).
inline constexpr QLatin1StringView sqliteDialect("SQLite");
inline constexpr QLatin1StringView postgresqlDialect("PostgreSQL");

// What a method is given: the backend it runs on (its providers serve the method's reads and
// writes, in the caller's session), the positional arguments, the server's clock and the SQL of
// the backend's database.
struct ServerMethodCall {
    AppServer &server;
    const QVariantList &args;
    const Clock &now;
    QLatin1StringView dialect;
};

// The answer to the method of that name (letter case ignored): "BuscarFechaServidor" (no
// arguments) gives now's moment as an OLE date, read only then; "BuscarDialectoSQL" (no
// arguments) the backend's dialect. Throws ServerError(Internal) when now gives no valid
// date-time, ServerError(Refused) naming an unknown method or a method given arguments it does
// not take.
QVariant callServerMethod(AppServer &server, QLatin1StringView dialect, const QString &method,
                          const QVariantList &args, const Clock &now);

// now's moment; throws ServerError(Internal) when the clock gives no valid date-time.
QDateTime serverMoment(const Clock &now);

// Refuses (ServerError Refused) a call to method whose arguments are not count in number.
void expectArgumentCount(const QString &method, const QVariantList &args, qsizetype count);

} // namespace appserver
