#pragma once
// The application server as its clients see it: named providers that serve rows and apply
// changes, and late-bound methods. One interface for every backend (the
// embedded SQLite server, the network client). Every member may throw ServerError. Provider and
// method names are matched without regard to letter case, as late binding does. One instance
// serves one thread at a time.

#include "appserver/AuditTrail.h"
#include "appserver/DataPacket.h"
#include "appserver/ServerError.h"

#include <QDateTime>
#include <chrono>
#include <functional>
#include <memory>

namespace appserver {

// What one request may take of a database backend; zero: no bound. The network server sets
// them for its clients, so that one query cannot hold the database or the server's memory.
struct RequestLimits {
    // A request's statements: a longer one is cancelled and the request fails
    // (ErrorCategory::Statement), its transaction rolled back.
    std::chrono::milliseconds statementTime{0};
    // The rows a fetch answers, as they take memory; a larger answer is Refused while it is
    // read, before it takes more. A streamed read (streamPacket) is bounded part by part.
    qint64 replyBytes = 0;
};

class AppServer {
public:
    virtual ~AppServer() = default;

    // Rows of commandText, which must be exactly one read-only SELECT (or WITH ... SELECT);
    // anything else is refused with ErrorCategory::Refused. Each '?' in it binds the parameter
    // at the same position (no value is ever spliced into the text). Providers: "DtsPGpPSegu",
    // "DtsPGnDicla", "DtsPGnHicla", "DtsPGnUsuar" and "DtsPTemporal". A column takes its type
    // and width from its declared type; an expression takes its type from its values.
    virtual DataPacket fetch(const QString &provider, const QString &commandText,
                             const QVariantList &params = {})
        = 0;

    // One packet of the same rows: at most maxRows (at least 1) rows after place, in the order
    // of the rows' hidden identity, with more and next telling whether and where the read goes
    // on (PagedCommand.h). Each packet is a short query of its own: nothing stays open between
    // two packets. A command that cannot be continued this way comes whole, without more.
    virtual DataPacket fetchPacket(const QString &provider, const QString &commandText,
                                   const QVariantList &params, const PacketPlace &place,
                                   int maxRows)
        = 0;

    // As fetchPacket, for a caller that passes rows on as they come (the network server): the
    // rows are handed to part partRows at a time as they are read, each part with the columns
    // as far as they are known, and what is returned is the read's last part, with the columns
    // as fetchPacket gives them and more and next; the caller then never holds the whole read.
    // What part throws ends the read. A backend that cannot stream returns the whole packet.
    using PacketPart = std::function<void(DataPacket &part)>;
    virtual DataPacket streamPacket(const QString &provider, const QString &commandText,
                                    const QVariantList &params, const PacketPlace &place,
                                    int maxRows, int partRows, const PacketPart &part) {
        static_cast<void>(partRows);
        static_cast<void>(part);
        return fetchPacket(provider, commandText, params, place, maxRows);
    }

    // How many rows the command gives, counted by the database (count(*)) without serving them.
    // Refused and checked as fetch is.
    virtual qint64 count(const QString &provider, const QString &commandText,
                         const QVariantList &params = {})
        = 0;

    // Applies the changes to the provider's own table in one transaction: all or nothing.
    // Insert writes the in-update fields; Modify writes the changed in-update fields; Modify and
    // Delete find exactly one row whose in-key and in-where fields still hold their old values
    // (NULL matching NULL). A Modify or Delete whose row no longer matches is refused with
    // ErrorCategory::Conflict and nothing is written. A field that is no column of the table, or
    // a read-only provider ("DtsPGnUsuar", "DtsPTemporal"), is Refused; a value that does not
    // fit its column (too long, out of range, wrong type) is a Statement error.
    // Returns the hidden row identity (PagedCommand.h) of each row an Insert added, in the order
    // of the inserts; 0 for one it cannot tell.
    virtual QList<qint64> applyUpdates(const QString &provider, const QList<RowDelta> &changes) = 0;

    // As applyUpdates, once for requestId (a workstation's random identifier of one apply): a
    // backend of a database records it in the apply's transaction, and an apply whose
    // identifier it holds is answered as done without being applied again, so that a
    // workstation may send again an apply whose answer it lost (it then tells no identities).
    // Others apply as applyUpdates.
    virtual QList<qint64> applyUpdatesOnce(const QByteArray &requestId, const QString &provider,
                                           const QList<RowDelta> &changes) {
        static_cast<void>(requestId);
        return applyUpdates(provider, changes);
    }

    // A late-bound method call with positional arguments (values of the types that travel: see
    // network/Protocol.h), e.g. "BuscarFechaServidor" without any, which answers the server's
    // clock as an OLE Automation date (double: days since 30 December 1899). A method given
    // arguments it does not take is Refused.
    virtual QVariant call(const QString &method, const QVariantList &args = {}) = 0;

    // Whom the changes this instance applies are recorded as made by, and from where
    // (AuditTrail.h). The network server sets the user it authenticated and the workstation's
    // address; the embedded server's connection, the module's user and this machine. A network
    // client ignores it: its server records whom it authenticated.
    virtual void setAuditIdentity(const AuditIdentity &identity) { static_cast<void>(identity); }

    // Removes the audit entries older than before, in one transaction that records the removal
    // as an entry of its own, and returns how many it removed. Only the server's own
    // administration calls it: a network client refuses it (ErrorCategory::Refused).
    virtual qint64 purgeAuditEntries(const QDateTime &before);

    // A backend of a database bounds its requests from now on; others ignore it.
    virtual void setRequestLimits(const RequestLimits &limits) { static_cast<void>(limits); }
    // Stops the statement that runs now for this instance's thread (it fails as cancelled and
    // its transaction is rolled back), and any that starts before that request ends. The one
    // member that may be called from another thread, while a request runs. Does nothing on a
    // backend that cannot.
    virtual void cancel() {}
};

// Days an apply's identifier is kept (applyUpdatesOnce): longer than any workstation retries.
constexpr int appliedRequestDays = 1;

// The refusals of a request beyond its RequestLimits, in the words every backend uses.
ServerError statementTimedOut(std::chrono::milliseconds limit);
ServerError statementCancelled();
ServerError replyTooLarge(qint64 limit);

// The server's clock; tests replace it.
using Clock = std::function<QDateTime()>;
Clock systemClock();

// The embedded server over the SQLite file at path, created with its schema when missing and
// upgraded by the numbered migrations that have not run on it yet.
std::unique_ptr<AppServer> openSqliteServer(const QString &path, Clock clock = systemClock());

// Where the backends tell what is no error but should be known (an SQLite file created, one that
// other users can read, a PostgreSQL database whose dictionary cannot have its search index);
// without a handler, to Qt's warnings.
void setServerNoticeHandler(std::function<void(const QString &line)> handler);

// Days since 30 December 1899 (the fraction is the time of day), and back, in local time to the
// millisecond. Before that day the whole part counts back and the fraction still counts forward
// from midnight (-1.25 is 29 December 1899, 06:00). An invalid date gives NaN; a value that is
// not finite or outside the years 100 to 9999 gives an invalid QDateTime.
double toOleDate(const QDateTime &dateTime);
QDateTime fromOleDate(double oleDate);

} // namespace appserver
