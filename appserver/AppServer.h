#pragma once
// The application server as its clients see it: named providers that serve rows and apply
// changes, and late-bound methods without arguments. One interface for every backend (the
// embedded SQLite server, the network client). Every member may throw ServerError.

#include "appserver/DataPacket.h"

#include <QDateTime>
#include <functional>
#include <memory>

namespace appserver {

class AppServer {
public:
    virtual ~AppServer() = default;

    // Rows of commandText, which must be exactly one read-only SELECT. Each '?' in it binds the
    // parameter at the same position (no value is ever spliced into the text). Providers:
    // "DtsPGpPSegu", "DtsPGnDicla", "DtsPGnHicla", "DtsPGnUsuar" and "DtsPTemporal".
    virtual DataPacket fetch(const QString &provider, const QString &commandText,
                             const QVariantList &params = {}) = 0;

    // Applies the changes to the provider's own table in one transaction: all or nothing.
    // A Modify or Delete whose row no longer matches its key and where-fields is refused with
    // ErrorCategory::Conflict and nothing is written.
    virtual void applyUpdates(const QString &provider, const QList<RowDelta> &changes) = 0;

    // A late-bound method call with no arguments, e.g. "BuscarFechaServidor", which answers the
    // server's clock as an OLE Automation date (double: days since 30 December 1899).
    virtual QVariant call(const QString &method) = 0;
};

// The server's clock; tests replace it.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// The embedded server over the SQLite file at path, created with its schema when missing and
// upgraded by the numbered migrations that have not run on it yet.
std::unique_ptr<AppServer> openSqliteServer(const QString &path, Clock clock = systemClock());

// Days since 30 December 1899 (the fraction is the time of day), and back.
double toOleDate(const QDateTime &dateTime);
QDateTime fromOleDate(double oleDate);

} // namespace appserver
