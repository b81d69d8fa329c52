#pragma once
// The server's late-bound methods, the same for every backend.

#include "appserver/AppServer.h"

#include <QString>
#include <QVariant>

namespace appserver {

// The answer to the method of that name (letter case ignored): "BuscarFechaServidor" gives now's
// moment as an OLE date, read only then. Throws ServerError(Internal) when now gives no valid
// date-time, ServerError(Refused) naming an unknown method.
QVariant callServerMethod(const QString &method, const Clock &now);

} // namespace appserver
