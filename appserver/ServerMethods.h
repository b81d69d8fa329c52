#pragma once
// The server's late-bound methods, the same for every backend.

#include "appserver/AppServer.h"

#include <QString>
#include <QVariant>

namespace appserver {

// What a method is given: the backend it runs on (its providers serve the method's reads and
// writes, in the caller's session), the positional arguments and the server's clock.
struct ServerMethodCall {
    AppServer &server;
    const QVariantList &args;
    const Clock &now;
};

// The answer to the method of that name (letter case ignored): "BuscarFechaServidor" (no
// arguments) gives now's moment as an OLE date, read only then. Throws ServerError(Internal) when
// now gives no valid date-time, ServerError(Refused) naming an unknown method or a method given
// arguments it does not take.
QVariant callServerMethod(AppServer &server, const QString &method, const QVariantList &args,
                          const Clock &now);

// now's moment; throws ServerError(Internal) when the clock gives no valid date-time.
QDateTime serverMoment(const Clock &now);

// Refuses (ServerError Refused) a call to method whose arguments are not count in number.
void expectArgumentCount(const QString &method, const QVariantList &args, qsizetype count);

} // namespace appserver
