/*
 * Turns changes to rows into hash-chained history entries, and reads such entries back to check
 * that the chain still holds. auditEntriesFor, auditPurgeEntry and auditImportEntry leave id and
 * hashes blank, so chainEntries has to run before auditInsertValues gives the values to store.
 * Reading goes the other way: verifyAuditTrail fetches pages of rows, auditEntryFromRow rebuilds
 * each entry, and AuditChainCheck recomputes its hash and follows its link. Both directions share
 * the column order, the text form of the moment and the JSON key names, so changing one of these
 * also affects entries already stored.
 */
#include "appserver/AuditTrail.h"

#include "appserver/AppServer.h"
#include "appserver/SchemaMigrations.h"
#include "appserver/ServerError.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <array>

namespace appserver {

namespace {

// What names a row whose change carries no key field: the record's module, the dictionary's
// word, the history's user and moment.
struct RowNames {
    const char *table;
    // A null fills the second slot for a table named by a single column; rowKeyOf skips it.
    std::array<const char *, 2> columns;
};
constexpr std::array<RowNames, 3> rowNamesWithoutKey{{
    {"GN_PSEGU", {"COD_MODU", nullptr}},
    {"GN_DICLA", {"NOM_CLAV", nullptr}},
    {"GN_HICLA", {"COD_USUA", "ACT_HORA"}},
}};

// The one text form of a value in row keys and change lists. Dates take the same form as an
// entry's moment.
QString valueText(const QVariant &value) {
    if (value.metaType().id() == QMetaType::QDateTime)
        return auditMomentText(value.toDateTime());
    // Seventeen significant digits are enough to tell every double from its neighbours, so two
    // different values never read alike in the history.
    if (value.metaType().id() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 17);
    return value.toString();
}

// NULL becomes JSON null and everything else a string, numbers included, so a NULL and an empty
// text stay distinguishable when auditFieldChanges reads them back.
QJsonValue jsonOf(const QVariant &value) {
    if (!value.isValid() || value.isNull())
        return QJsonValue(QJsonValue::Null);
    return QJsonValue(valueText(value));
}

const RowNames *rowNamesOf(const QString &table) {
    for (const RowNames &names : rowNamesWithoutKey) {
        if (table.compare(QLatin1String(names.table), Qt::CaseInsensitive) == 0)
            return &names;
    }
    return nullptr;
}

// Describes the row as "NAME=value" pairs joined by ", ". Key fields come first; only when they
// yield nothing are the table's naming columns tried. A table with neither gives an empty key.
QString rowKeyOf(const TableSchema &table, const RowDelta &change) {
    const auto valueOf = [&](const FieldDelta &field) {
        // An inserted row has only new values. The others are named by their old ones, so a Modify
        // that takes a key from 1 to 2 is recorded under 1, the row it was applied to.
        const QVariant &value = change.kind == ChangeKind::Insert ? field.newValue : field.oldValue;
        return field.name + QLatin1Char('=') + valueText(value);
    };
    QStringList parts;
    for (const FieldDelta &field : change.fields) {
        // The key is stored in clear, so a credential column is left out even when it is part of
        // the key.
        if ((field.flags & InKey) && !isCredentialColumn(table.name, field.name))
            parts.append(valueOf(field));
    }
    if (!parts.isEmpty())
        return parts.join(QStringLiteral(", "));
    // No key field: the table's own naming columns, in their order.
    if (const RowNames *names = rowNamesOf(table.name)) {
        // Looping over the columns outside and the fields inside fixes the order: a GN_HICLA row
        // reads "COD_USUA=..., ACT_HORA=..." however the change lists its fields.
        for (const char *column : names->columns) {
            for (const FieldDelta &field : change.fields) {
                if (column && field.name.compare(QLatin1String(column), Qt::CaseInsensitive) == 0)
                    parts.append(valueOf(field));
            }
        }
    }
    return parts.join(QStringLiteral(", "));
}

AuditOperation operationOf(ChangeKind kind) {
    switch (kind) {
    case ChangeKind::Insert:
        return AuditOperation::Insert;
    case ChangeKind::Delete:
        return AuditOperation::Delete;
    case ChangeKind::Modify:
        break;
    }
    return AuditOperation::Modify;
}

// Builds the JSON array stored as the entry's changes. A field going from 1 to 2 gives an object
// with its name under "campo", "1" under "antes" and "2" under "despues"; an Insert has no "antes"
// and a Delete no "despues".
QString changesOf(const TableSchema &table, const RowDelta &change) {
    QJsonArray fields;
    for (const FieldDelta &field : change.fields) {
        // Insert and Modify list only fields that are written. Delete ignores the flags, because
        // the whole row disappears and its old values would otherwise be lost; NULLs are left out
        // there and on Insert.
        const bool listed = change.kind == ChangeKind::Insert
                                ? (field.flags & InUpdate) && !field.newValue.isNull()
                            : change.kind == ChangeKind::Delete
                                ? !field.oldValue.isNull()
                                : (field.flags & InUpdate) && field.changed;
        if (!listed)
            continue;
        QJsonObject entry{{QStringLiteral("campo"), field.name}};
        // This test has to come before the values are touched: the entry of a credential column
        // gets the marker alone, neither old nor new value.
        if (isCredentialColumn(table.name, field.name)) {
            entry.insert(QStringLiteral("cambiado"), true);
        } else {
            if (change.kind != ChangeKind::Insert)
                entry.insert(QStringLiteral("antes"), jsonOf(field.oldValue));
            if (change.kind != ChangeKind::Delete)
                entry.insert(QStringLiteral("despues"), jsonOf(field.newValue));
        }
        fields.append(entry);
    }
    return QString::fromUtf8(QJsonDocument(fields).toJson(QJsonDocument::Compact));
}

} // namespace

// Gives one entry per change, in the order of the changes, all with the same moment and identity.
QList<AuditEntry> auditEntriesFor(const TableSchema &table, const QList<RowDelta> &changes,
                                  const AuditIdentity &identity, const QDateTime &moment) {
    QList<AuditEntry> entries;
    entries.reserve(changes.size());
    for (const RowDelta &change : changes) {
        AuditEntry entry;
        entry.moment = moment;
        entry.user = identity.user;
        entry.workstation = identity.workstation;
        entry.table = table.name;
        entry.rowKey = rowKeyOf(table, change);
        entry.operation = operationOf(change.kind);
        entry.changes = changesOf(table, change);
        entries.append(std::move(entry));
    }
    return entries;
}

// Continues the chain from last: after id 7 the entries become 8, 9 and so on, and with the
// default AuditLink the first gets id 1 and an empty previous hash.
void chainEntries(QList<AuditEntry> &entries, const AuditLink &last) {
    AuditLink link = last;
    for (AuditEntry &entry : entries) {
        entry.id = link.id + 1;
        entry.previousHash = link.hash;
        // The hash covers id and previousHash, so both must be set before this line, and no hashed
        // member may change after it.
        entry.hash = auditHash(entry);
        link = {entry.id, entry.hash};
    }
}

// An invalid moment gives an empty text. The milliseconds matter: a moment read back has to
// produce the same text, or its entry no longer matches its hash.
QString auditMomentText(const QDateTime &moment) {
    return moment.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// The choice of members, their order and their text forms are part of the stored format. Changing
// one of them makes entries already written fail AuditChainCheck::add.
QString auditHash(const AuditEntry &entry) {
    // Members joined by the unit separator, which none of them may hold unnoticed: a member that
    // held it would only move the join, and the hash would still differ from an honest one's.
    const QStringList members{QString::number(entry.id),
                              auditMomentText(entry.moment),
                              entry.user,
                              entry.workstation,
                              entry.table,
                              entry.rowKey,
                              QString(QChar::fromLatin1(static_cast<char>(entry.operation))),
                              entry.changes,
                              entry.previousHash};
    return QString::fromLatin1(
        QCryptographicHash::hash(members.join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha256)
            .toHex());
}

// Ten values, position by position as in auditColumns; auditEntryFromRow reads by the same
// positions, so the three change together.
QVariantList auditInsertValues(const AuditEntry &entry) {
    return {entry.id,
            entry.moment,
            entry.user,
            entry.workstation,
            entry.table,
            entry.rowKey,
            QString(QChar::fromLatin1(static_cast<char>(entry.operation))),
            entry.changes,
            entry.previousHash,
            entry.hash};
}

AuditEntry auditEntryFromRow(const QVariantList &row) {
    AuditEntry entry;
    // A short row gives a default entry. Its empty hash cannot equal a computed one, so the chain
    // check reports it instead of reading past the end of the row.
    if (row.size() < 10)
        return entry;
    entry.id = row[0].toLongLong();
    entry.moment = row[1].toDateTime();
    entry.user = row[2].toString();
    entry.workstation = row[3].toString();
    entry.table = row[4].toString();
    entry.rowKey = row[5].toString();
    const QString operation = row[6].toString();
    // The letter is not checked against the enumerators. An unknown one is kept as it is, takes
    // part in the hash, and is shown as "Desconocida" by auditOperationName.
    entry.operation
        = static_cast<AuditOperation>(operation.isEmpty() ? '?' : operation[0].toLatin1());
    entry.changes = row[7].toString();
    entry.previousHash = row[8].toString();
    entry.hash = row[9].toString();
    return entry;
}

// Members change only after every check has passed, so checked_ counts sound entries and last_
// remains the last of them.
std::optional<QString> AuditChainCheck::add(const AuditEntry &entry) {
    const auto broken = [&](const QString &why) {
        return QStringLiteral("La entrada %1 del historial de cambios %2.").arg(entry.id).arg(why);
    };
    // Tested before the link, since a gap would break the link as well and the message can name
    // what is absent: 8 after 5 reports entries 6 to 7.
    if (checked_ > 0 && entry.id != last_.id + 1) {
        return QStringLiteral("Faltan las entradas %1 a %2 del historial de cambios.")
            .arg(last_.id + 1)
            .arg(entry.id - 1);
    }
    if (checked_ > 0 && entry.previousHash != last_.hash)
        return broken(QStringLiteral("no enlaza con la anterior"));
    // A first entry with a higher id may link to a purged one whose hash is gone, so its link is
    // not judged here; finish decides whether its starting id is explained.
    if (checked_ == 0 && entry.id == 1 && !entry.previousHash.isEmpty())
        return broken(QStringLiteral("es la primera y enlaza con otra"));
    if (auditHash(entry) != entry.hash)
        return broken(QStringLiteral("fue modificada después de escribirse"));
    if (checked_ == 0)
        firstId_ = entry.id;
    if (entry.operation == AuditOperation::Purge) {
        const QJsonObject purge = QJsonDocument::fromJson(entry.changes.toUtf8()).object();
        // Several purges may be on record, and the highest id removed counts. A missing "hasta"
        // reads as 0 and leaves the value alone.
        purgedUpTo_ = std::max(
            purgedUpTo_, static_cast<qint64>(purge.value(QStringLiteral("hasta")).toDouble()));
    }
    ++checked_;
    last_ = {entry.id, entry.hash};
    return std::nullopt;
}

std::optional<QString> AuditChainCheck::finish() const {
    // Without a purge the chain must begin at 1. After a purge up to 40 it must begin at 41:
    // starting at 45 reports 41 to 44 as missing, while starting at 30 reports an entry that the
    // purge should have removed.
    const qint64 expectedFirst = purgedUpTo_ + 1;
    if (checked_ == 0 || firstId_ == expectedFirst)
        return std::nullopt;
    if (firstId_ < expectedFirst) {
        return QStringLiteral("La entrada %1 del historial de cambios debía haberse eliminado "
                              "con la depuración de las entradas hasta la %2.")
            .arg(firstId_)
            .arg(purgedUpTo_);
    }
    return QStringLiteral("Faltan las entradas %1 a %2 del historial de cambios.")
        .arg(expectedFirst)
        .arg(firstId_ - 1);
}

// An object, not an array, so auditFieldChanges finds no field changes in it. AuditChainCheck::add
// reads "hasta" back by that name. The counts travel as doubles, exact up to 2^53.
QString auditPurgeChanges(qint64 removed, qint64 upToId, const QDateTime &before) {
    const QJsonObject purge{{QStringLiteral("eliminadas"), static_cast<double>(removed)},
                            {QStringLiteral("hasta"), static_cast<double>(upToId)},
                            {QStringLiteral("anteriores_a"), auditMomentText(before)}};
    return QString::fromUtf8(QJsonDocument(purge).toJson(QJsonDocument::Compact));
}

// The entry belongs to the audit table itself and has no row key, as it stands for many rows.
AuditEntry auditPurgeEntry(qint64 removed, qint64 upToId, const QDateTime &before,
                           const AuditIdentity &identity, const QDateTime &moment) {
    AuditEntry entry;
    entry.moment = moment;
    entry.user = identity.user;
    entry.workstation = identity.workstation;
    entry.table = QLatin1String(auditTable);
    entry.operation = AuditOperation::Purge;
    entry.changes = auditPurgeChanges(removed, upToId, before);
    return entry;
}

AuditEntry auditImportEntry(const QString &table, qint64 added, qint64 repeated,
                            const QString &remark, const AuditIdentity &identity,
                            const QDateTime &moment) {
    AuditEntry entry;
    entry.moment = moment;
    entry.user = identity.user;
    entry.workstation = identity.workstation;
    entry.table = table;
    entry.operation = AuditOperation::Import;
    QJsonObject counts{{QStringLiteral("agregadas"), static_cast<double>(added)},
                       {QStringLiteral("repetidas"), static_cast<double>(repeated)}};
    // The key is present only when there is a remark.
    if (!remark.isEmpty())
        counts.insert(QStringLiteral("observaciones"), remark);
    entry.changes = QString::fromUtf8(QJsonDocument(counts).toJson(QJsonDocument::Compact));
    return entry;
}

QString auditSelect() {
    return QStringLiteral("SELECT %1 FROM GN_AUDIT").arg(QLatin1String(auditColumns));
}

// Each page restarts after the last id seen, so 12000 entries take three fetches of 5000, 5000 and
// 2000 rows. Stops at the first break, which is not counted in checked. A ServerError from fetch
// passes through to the caller.
AuditVerification verifyAuditTrail(AppServer &server) {
    constexpr int page = 5000;
    AuditVerification verification;
    AuditChainCheck check;
    qint64 after = 0;
    // The check compares neighbours, so rows must come in id order.
    const QString query
        = auditSelect() + QStringLiteral(" WHERE ID_AUDI > ? ORDER BY ID_AUDI LIMIT %1").arg(page);
    for (;;) {
        const DataPacket packet
            = server.fetch(QStringLiteral("DtsPGnAudit"), query, {QVariant(after)});
        for (const QVariantList &row : packet.rows) {
            const AuditEntry entry = auditEntryFromRow(row);
            if (std::optional<QString> broken = check.add(entry)) {
                verification.broken = std::move(broken);
                verification.checked = check.checked();
                return verification;
            }
            after = entry.id;
        }
        // A short page is the last one. When the total is an exact multiple of the page, one more
        // fetch returns no rows and ends the loop.
        if (packet.rows.size() < page)
            break;
    }
    verification.checked = check.checked();
    verification.broken = check.finish();
    return verification;
}

// The answer of a server that does not override it: refuse and remove nothing.
qint64 AppServer::purgeAuditEntries(const QDateTime &before) {
    static_cast<void>(before);
    throw ServerError(ErrorCategory::Refused,
                      QStringLiteral("Solo el propio servidor de aplicaciones depura el historial "
                                     "de cambios."));
}

QString auditOperationName(AuditOperation operation) {
    switch (operation) {
    case AuditOperation::Insert:
        return QStringLiteral("Alta");
    case AuditOperation::Modify:
        return QStringLiteral("Modificación");
    case AuditOperation::Delete:
        return QStringLiteral("Baja");
    case AuditOperation::Import:
        return QStringLiteral("Importación");
    case AuditOperation::Purge:
        return QStringLiteral("Depuración");
    }
    // Reached by a code read from the table that matches no enumerator.
    return QStringLiteral("Desconocida");
}

QList<AuditFieldChange> auditFieldChanges(const QString &changes) {
    QList<AuditFieldChange> fields;
    const QJsonDocument document = QJsonDocument::fromJson(changes.toUtf8());
    // The changes of purges and imports are objects, and unreadable text gives a null document;
    // both end here with an empty list.
    if (!document.isArray())
        return fields;
    for (const QJsonValue &value : document.array()) {
        const QJsonObject object = value.toObject();
        AuditFieldChange field;
        field.field = object.value(QStringLiteral("campo")).toString();
        // A key that is absent gives an undefined value, while a stored NULL gives JSON null; this
        // is how an insert differs from a field that was NULL before.
        field.before = object.value(QStringLiteral("antes"));
        field.after = object.value(QStringLiteral("despues"));
        field.credential = object.value(QStringLiteral("cambiado")).toBool();
        fields.append(field);
    }
    return fields;
}

} // namespace appserver
