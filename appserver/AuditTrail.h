#pragma once
// The record of every change the server applies to the security tables: one entry per changed
// row (one per bulk import), written by the backend in the transaction of the change itself, so
// that no workstation can skip it. Entries are only ever appended; each carries the hash of the
// one before it, so that an entry edited or removed in the database afterwards breaks the chain
// and the check names it. The values of credential columns never enter an entry: a changed
// password is recorded as changed, nothing more.

#include "appserver/DataPacket.h"
#include "appserver/TableSchema.h"

#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <optional>

namespace appserver {

// Who makes the changes a server instance applies, and from where.
struct AuditIdentity {
    QString user;        // the logged-in user
    QString workstation; // the workstation's address or machine name
};

// What an entry records, by its one-letter code in OPE_AUDI.
enum class AuditOperation : char {
    Insert = 'A', // a row created
    Modify = 'M', // a row changed
    Delete = 'B', // a row deleted
    Import = 'I', // rows imported at once; the changes hold the counts
    Purge = 'P',  // earlier entries removed by the retention setting
};

// One entry as stored in GN_AUDIT.
struct AuditEntry {
    qint64 id = 0;    // 1, 2, ... with no gap
    QDateTime moment; // the server's clock, to the millisecond
    QString user;
    QString workstation;
    QString table;  // GN_PSEGU, GN_DICLA, GN_HICLA
    QString rowKey; // "COD_MODU=1", "NOM_CLAV=secreto"...
    AuditOperation operation = AuditOperation::Modify;
    QString changes;      // a JSON array: [{"campo":..,"antes":..,"despues":..}, ...]
    QString previousHash; // the hash of entry id-1; empty for the first entry kept
    QString hash;         // over every other member (auditHash)
};

// The audit table as the migrations create it, and its statements' column list.
inline constexpr const char *auditTable = "GN_AUDIT";
inline constexpr const char *auditColumns = "ID_AUDI, FEC_AUDI, COD_USUA, NOM_MAQU, NOM_TABL, "
                                            "CLA_FILA, OPE_AUDI, CAM_BIOS, HAS_ANTE, HAS_AUDI";

// The entries of changes to table, in order, without id and hashes (chainEntries gives those).
// Insert lists every field given a value, Modify every field it writes with its old value,
// Delete every old value; a credential column only as {"campo": name, "cambiado": true}.
QList<AuditEntry> auditEntriesFor(const TableSchema &table, const QList<RowDelta> &changes,
                                  const AuditIdentity &identity, const QDateTime &moment);

// The last entry stored, which the next one links to.
struct AuditLink {
    qint64 id = 0; // 0 when there is none
    QString hash;
};

// Numbers the entries after last and links each to the one before it.
void chainEntries(QList<AuditEntry> &entries, const AuditLink &last);

// The SHA-256, in lower-case hex, of every member of entry but hash itself.
QString auditHash(const AuditEntry &entry);

// The stored form of an entry's moment, the one the hash covers: "yyyy-MM-dd HH:mm:ss.zzz".
QString auditMomentText(const QDateTime &moment);

// The values an INSERT of the entry binds, in the order of auditColumns.
QVariantList auditInsertValues(const AuditEntry &entry);

// The entry of a row read back in the order of auditColumns.
AuditEntry auditEntryFromRow(const QVariantList &row);

// Checks a chain one entry at a time, in id order, from the first entry kept.
class AuditChainCheck {
public:
    // Null while the chain holds; otherwise why entry stops it, in Spanish.
    std::optional<QString> add(const AuditEntry &entry);
    // Once every entry was added: null when the first entry kept is the first ever written or
    // the first after the latest purge; otherwise which entries are missing before it.
    std::optional<QString> finish() const;
    qint64 checked() const { return checked_; }

private:
    qint64 checked_ = 0;
    qint64 firstId_ = 0;
    qint64 purgedUpTo_ = 0; // the latest purge's last removed entry
    AuditLink last_;
};

// The changes of a purge entry: how many entries it removed, up to which id, older than when.
QString auditPurgeChanges(qint64 removed, qint64 upToId, const QDateTime &before);

// The purge entry of a removal of entries up to upToId, to be chained after the last entry.
AuditEntry auditPurgeEntry(qint64 removed, qint64 upToId, const QDateTime &before,
                           const AuditIdentity &identity, const QDateTime &moment);

// The entry of a bulk import into table: how many rows it added and how many of the passwords
// sent were left out as repeated (within the import or already in the table), with the remark.
AuditEntry auditImportEntry(const QString &table, qint64 added, qint64 repeated,
                            const QString &remark, const AuditIdentity &identity,
                            const QDateTime &moment);

// The Spanish name of an operation ("Alta", "Modificación", ...).
QString auditOperationName(AuditOperation operation);

// One field's change within an entry, as its changes list it.
struct AuditFieldChange {
    QString field;
    QJsonValue before;       // undefined when the entry has none (an insert), null for NULL
    QJsonValue after;        // undefined when the entry has none (a delete)
    bool credential = false; // a password: only that it changed
};

// The field changes of an entry's JSON; empty for one that is not such a list (an import's).
QList<AuditFieldChange> auditFieldChanges(const QString &changes);

class AppServer;

// The whole chain read through server's provider "DtsPGnAudit", oldest first, a page at a time.
struct AuditVerification {
    qint64 checked = 0;            // entries found sound
    std::optional<QString> broken; // the first break, in Spanish; null when the chain holds
};
AuditVerification verifyAuditTrail(AppServer &server);

// The query of that provider that reads entries in the stored column order.
QString auditSelect();

} // namespace appserver
