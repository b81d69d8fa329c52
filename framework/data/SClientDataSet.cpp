/*
 * Fills a dataset from a provider on the application server, whole or packet by packet, and sends
 * each posted change back as a row delta. An open runs through fetchRows, which matches packet
 * columns to fields, recordsOf, which turns packet rows into records, and rememberPlace, which
 * keeps where the next packet starts. Later packets reuse the command, parameters, column mapping
 * and place saved at open, so fetchRows has to run first and closeCursor ends their use. Records
 * inserted while packets are still outstanding could arrive a second time; rememberOwnChange
 * tracks them by server row number or by value, and later fetches leave them out.
 */
#include "framework/data/SClientDataSet.h"

#include "appserver/Providers.h"
#include "appserver/ServerError.h"
#include "framework/data/Messages.h"
#include "framework/data/SDCOMConnection.h"

#include <QDateTime>
#include <QMetaType>
#include <QRegularExpression>
#include <algorithm>

namespace fw {

namespace {

FieldType fieldTypeOf(appserver::ColumnType type) {
    switch (type) {
    case appserver::ColumnType::String:
        return FieldType::String;
    case appserver::ColumnType::SmallInt:
        return FieldType::SmallInt;
    case appserver::ColumnType::Integer:
        return FieldType::Integer;
    case appserver::ColumnType::Double:
        return FieldType::Float;
    case appserver::ColumnType::DateTime:
        return FieldType::DateTime;
    }
    return FieldType::String;
}

appserver::ColumnType columnTypeOf(FieldType type) {
    switch (type) {
    case FieldType::String:
        return appserver::ColumnType::String;
    case FieldType::SmallInt:
        return appserver::ColumnType::SmallInt;
    case FieldType::Integer:
        return appserver::ColumnType::Integer;
    case FieldType::Float:
        return appserver::ColumnType::Double;
    case FieldType::DateTime:
        return appserver::ColumnType::DateTime;
    }
    return appserver::ColumnType::String;
}

// Translates bit by bit, so the numeric values of the two flag sets need not agree: pfInUpdate |
// pfInKey (1 + 4) becomes InUpdate | InKey whatever those are worth.
unsigned deltaFlagsOf(unsigned providerFlags) {
    unsigned flags = 0;
    if (providerFlags & pfInUpdate)
        flags |= appserver::InUpdate;
    if (providerFlags & pfInWhere)
        flags |= appserver::InWhere;
    if (providerFlags & pfInKey)
        flags |= appserver::InKey;
    return flags;
}

// Has to agree with the storage forms convertTo produces. normalize compares against this id to
// skip conversion, so a mismatch would leave values in the wrong type or convert them needlessly.
int storageTypeId(FieldType type) {
    switch (type) {
    case FieldType::String:
        return QMetaType::QString;
    case FieldType::SmallInt:
        return QMetaType::Int;
    case FieldType::Integer:
        return QMetaType::LongLong;
    case FieldType::Float:
        return QMetaType::Double;
    case FieldType::DateTime:
        return QMetaType::QDateTime;
    }
    return QMetaType::UnknownType;
}

// Most values already come in the field's storage type; only the others are converted.
void normalize(QVariant &value, const Field &field) {
    if (!value.isValid() || value.metaType().id() == storageTypeId(field.dataType()))
        return;
    value = convertTo(field.dataType(), value, field.displayLabel());
}

// Null equals only null. A null and an empty string therefore differ, and changing one into the
// other counts as a modification.
bool sameValue(const QVariant &a, const QVariant &b) {
    if (!a.isValid() || !b.isValid())
        return a.isValid() == b.isValid();
    return a == b;
}

} // namespace

SClientDataSet::SClientDataSet(QObject *parent)
    : DataSet(parent) {}

void SClientDataSet::setRemoteServer(SDCOMConnection *connection) {
    remoteServer_ = connection;
}

void SClientDataSet::setRemoteServerReference(std::function<SDCOMConnection *()> reference) {
    remoteServerReference_ = std::move(reference);
}

// A connection set directly wins over the reference function, which is called again at each
// lookup, so its answer may change between calls.
SDCOMConnection *SClientDataSet::remoteServer() const {
    if (remoteServer_)
        return remoteServer_;
    return remoteServerReference_ ? remoteServerReference_() : nullptr;
}

SDCOMConnection &SClientDataSet::connection() const {
    SDCOMConnection *connection = remoteServer();
    if (!connection)
        throw DataSetError(msg::noConnection(objectName()));
    return *connection;
}

// CommandText wins unless it is blank; it is then sent untrimmed. Otherwise the lines of SQL are
// joined with line breaks.
QString SClientDataSet::command() const {
    return CommandText.trimmed().isEmpty() ? SQL.join(u'\n') : CommandText;
}

// A PacketRecords of zero or less means no paging and is returned as it is; a FirstPacketRecords
// of zero or less gives the first packet the ordinary size. Otherwise the rows on display decide,
// plus one: with 20 rows shown, 21 are requested.
int SClientDataSet::firstPacketRecords() const {
    if (PacketRecords <= 0 || FirstPacketRecords <= 0)
        return PacketRecords;
    return rowsShown() > 0 ? rowsShown() + 1 : FirstPacketRecords;
}

appserver::PacketRows SClientDataSet::fetchRows() {
    appserver::AppServer &server = connection().server();
    // Command and parameters are copied because later packets must continue the same query even if
    // the properties are edited while the dataset is open.
    openCommand_ = command();
    openParams_ = Params;
    // A fresh read starts from the beginning, so rows inserted earlier are legitimate results now
    // and must not be filtered out.
    ownInserts_.clear();
    const bool paged = PacketRecords > 0;
    appserver::DataPacket packet
        = paged ? server.fetchPacket(ProviderName, openCommand_, openParams_,
                                     appserver::PacketPlace{}, firstPacketRecords())
                : server.fetch(ProviderName, openCommand_, openParams_);
    const auto columnCount = packet.columns.size();

    // Which packet column feeds each data field.
    source_.clear();
    if (fieldCount() == 0) {
        // Marks the fields as built from this packet, so that closeCursor removes them and the
        // next open can build others for a different query.
        fieldsFromPacket_ = true;
        for (const appserver::Column &column : packet.columns) {
            // A query may name a column twice; the second gets a suffix so both stay reachable.
            QString name = column.name;
            // Tries suffixes until the name is free: three columns called NAME become NAME, NAME_1
            // and NAME_2.
            for (int n = 1; findField(name); ++n)
                name = column.name + u'_' + QString::number(n);
            Field &field = addField(name, fieldTypeOf(column.type), column.width);
            field.setFixedChar(column.fixed);
            source_.push_back(static_cast<qsizetype>(source_.size()));
        }
    } else {
        // With fields already defined, each data field takes the first column whose name matches
        // without regard to case. Extra packet columns are ignored, but a field without a column
        // stops the open.
        for (int c = 0; c < dataFieldCount(); ++c) {
            const Field &field = dataField(c);
            qsizetype found = -1;
            for (qsizetype i = 0; i < columnCount && found < 0; ++i)
                if (packet.columns[i].name.compare(field.fieldName(), Qt::CaseInsensitive) == 0)
                    found = i;
            if (found < 0)
                throw DataSetError(msg::columnMissing(field.fieldName(), ProviderName));
            source_.push_back(found);
        }
    }

    const auto width = static_cast<qsizetype>(source_.size());
    // True only when every column feeds the field at its own position. Fields A, C over columns A,
    // B, C give source_ {0, 2}: the widths 2 and 3 differ, so rows have to be rebuilt.
    identity_ = width == columnCount;
    for (qsizetype c = 0; identity_ && c < width; ++c)
        identity_ = source_[static_cast<std::size_t>(c)] == c;

    try {
        // recordsOf goes first: on the last packet rememberPlace empties ownInserts_, which
        // recordsOf still needs for matching. It may also move the rows out of the packet, but
        // rememberPlace reads only next and more.
        appserver::PacketRows records = recordsOf(packet);
        rememberPlace(packet);
        return records;
    } catch (...) {
        // A value that cannot be converted ends the open here; closing the cursor also drops
        // fields just created from the packet.
        closeCursor();
        throw;
    }
}

appserver::PacketRows SClientDataSet::fetchMoreRows(int wanted) {
    // PacketRecords is the floor and largestPacketRecords caps only the wanted count. With
    // PacketRecords 50, a request for 10 still fetches 50.
    const int rows = std::max(PacketRecords, std::min(wanted, largestPacketRecords));
    appserver::DataPacket packet
        = connection().server().fetchPacket(ProviderName, openCommand_, openParams_, place_, rows);
    if (packet.columns.size() < static_cast<qsizetype>(source_.size()))
        throw DataSetError(msg::recordWidth(recordCount(), static_cast<int>(packet.columns.size()),
                                            static_cast<int>(source_.size())));
    appserver::PacketRows records = recordsOf(packet);
    rememberPlace(packet);
    return records;
}

void SClientDataSet::rememberPlace(const appserver::DataPacket &packet) {
    // Taken out before place_ is overwritten by the server's next place, since the rows to skip
    // are tracked on this side and would be lost.
    QList<qint64> skipped = std::move(place_.skipRows);
    place_ = packet.next;
    // Only rows after the place can come again.
    skipped.removeIf([&](qint64 row) { return !place_.atStart && row <= place_.afterRow; });
    place_.skipRows = packet.more ? std::move(skipped) : QList<qint64>();
    setFetchedAll(!packet.more);
    if (!packet.more)
        ownInserts_.clear();
}

namespace {

// As the server keeps it: a string without its trailing blanks.
bool sameStored(const QVariant &a, const QVariant &b) {
    if (a.typeId() == QMetaType::QString && b.typeId() == QMetaType::QString) {
        const auto trimmed = [](const QVariant &value) {
            QStringView text = *static_cast<const QString *>(value.constData());
            while (!text.isEmpty() && text.back() == u' ')
                text.chop(1);
            return text;
        };
        return trimmed(a) == trimmed(b);
    }
    return sameValue(a, b);
}

bool sameRecord(const QVariantList &a, const QVariantList &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameStored(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

namespace {

using Cell = appserver::PacketRows::Cell;
using Tag = appserver::PacketRows::Tag;

// Whether a cell already holds a value of the field's storage type (or null).
bool inStorageType(const Cell &cell, FieldType type) {
    switch (cell.tag) {
    case Tag::Null:
        return true;
    case Tag::Latin1:
    case Tag::Utf16:
        return type == FieldType::String;
    case Tag::Int:
        return type == FieldType::SmallInt;
    case Tag::LongLong:
        return type == FieldType::Integer;
    case Tag::Double:
        return type == FieldType::Float;
    case Tag::DateTime:
        return type == FieldType::DateTime;
    case Tag::Other:
        break;
    }
    return false;
}

} // namespace

// Returns one record per row, in field order and storage types, minus the rows this dataset
// inserted itself. The packet's rows may be moved out, so callers must not read them afterwards.
appserver::PacketRows SClientDataSet::recordsOf(appserver::DataPacket &packet) {
    appserver::PacketRows &rows = packet.rows;
    const auto columnCount = packet.columns.size();
    if (rows.width() != columnCount && !rows.isEmpty()) {
        for (qsizetype r = 0; r < rows.size(); ++r)
            if (rows.valueCount(r) != columnCount)
                throw DataSetError(msg::recordWidth(static_cast<int>(r),
                                                    static_cast<int>(rows.valueCount(r)),
                                                    static_cast<int>(columnCount)));
    }
    const auto width = static_cast<qsizetype>(source_.size());
    std::vector<FieldType> types;
    types.reserve(static_cast<std::size_t>(width));
    for (qsizetype c = 0; c < width; ++c)
        types.push_back(dataField(static_cast<int>(c)).dataType());

    // Most packets already hold each field's values in its type, in the fields' order: the
    // packet's rows then become the records as they are.
    bool asServed = identity_ && ownInserts_.empty();
    for (qsizetype r = 0; asServed && r < rows.size(); ++r) {
        qsizetype c = 0;
        rows.forEachCell(r, [&](const Cell &cell) {
            // Counting cells with c works only because identity_ holds here: cell c belongs to
            // field c, so types has an entry for it. One misfit ends the check.
            asServed = asServed && inStorageType(cell, types[static_cast<std::size_t>(c++)]);
        });
    }
    if (asServed)
        return std::move(rows);

    appserver::PacketRows records;
    records.reserve(rows.size());
    std::vector<Cell> cells;
    cells.reserve(static_cast<std::size_t>(columnCount));
    for (qsizetype r = 0; r < rows.size(); ++r) {
        cells.clear();
        rows.forEachCell(r, [&](const Cell &cell) { cells.push_back(cell); });
        records.beginRow();
        for (qsizetype c = 0; c < width; ++c) {
            // source_ does the reordering: with source_ {2, 0}, field 0 reads the row's third cell
            // and field 1 its first.
            const Cell &cell
                = cells[static_cast<std::size_t>(source_[static_cast<std::size_t>(c)])];
            const FieldType type = types[static_cast<std::size_t>(c)];
            if (inStorageType(cell, type)) {
                records.addCell(cell, rows);
            } else if (cell.tag == Tag::Int && type == FieldType::Integer) {
                records.addLongLong(cell.intValue());
            } else {
                QVariant value = appserver::PacketRows::decode(cell, rows);
                normalize(value, dataField(static_cast<int>(c)));
                records.addValue(value);
            }
        }
        records.endRow();
        if (ownInserts_.empty())
            continue;
        // Compared after conversion, since ownInserts_ holds values in field order and storage
        // type; the raw packet row could differ in both.
        const QVariantList record = records.last();
        const auto own
            = std::find_if(ownInserts_.begin(), ownInserts_.end(),
                           [&](const QVariantList &mine) { return sameRecord(mine, record); });
        if (own != ownInserts_.end()) {
            // Each remembered insert cancels a single row. If two equal records were inserted here
            // and three arrive, two are dropped and the third is kept as someone else's.
            ownInserts_.erase(own);
            records.dropLastRow();
        }
    }
    return records;
}

// While open, counts what was actually opened, so the figure matches the records being fetched;
// when closed, it counts what an open would run now.
qint64 SClientDataSet::serverRecordCount() const {
    return connection().server().count(ProviderName, active() ? openCommand_ : command(),
                                       active() ? openParams_ : Params);
}

// Sends one record's change as a single delta covering all data fields, changed or not, so the
// server also gets the old values and flags of untouched fields. The change is remembered only
// after the server accepted it.
void SClientDataSet::applyChange(const Change &change) {
    appserver::RowDelta delta;
    switch (change.kind) {
    case Change::Kind::Insert:
        delta.kind = appserver::ChangeKind::Insert;
        break;
    case Change::Kind::Modify:
        delta.kind = appserver::ChangeKind::Modify;
        break;
    case Change::Kind::Delete:
        delta.kind = appserver::ChangeKind::Delete;
        break;
    }
    const int count = dataFieldCount();
    delta.fields.reserve(count);
    for (int c = 0; c < count; ++c) {
        const Field &field = dataField(c);
        appserver::FieldDelta fd;
        fd.name = field.fieldName();
        fd.type = columnTypeOf(field.dataType());
        fd.flags = deltaFlagsOf(field.providerFlags());
        if (change.oldValues)
            fd.oldValue = change.oldValues->at(c);
        if (change.newValues)
            fd.newValue = change.newValues->at(c);
        switch (change.kind) {
        case Change::Kind::Insert:
            // Nulls in a new record are not marked as changed, which tells them apart from values
            // really supplied.
            fd.changed = fd.newValue.isValid();
            break;
        case Change::Kind::Modify:
            // The strict comparison applies: going from "AB" to "AB " is a change, though
            // sameStored would call them equal.
            fd.changed = !sameValue(fd.oldValue, fd.newValue);
            break;
        case Change::Kind::Delete:
            fd.changed = false;
            break;
        }
        delta.fields.append(std::move(fd));
    }
    // A refusal (appserver::ServerError) reaches the caller as the server raised it; a conflict
    // names, where it can, who changed the row and when.
    QList<qint64> inserted;
    try {
        inserted = connection().server().applyUpdates(ProviderName, {delta});
    } catch (const appserver::ServerError &error) {
        // Without old values there is no key to look the row up by, so such a conflict passes
        // through unaltered, like other refusals.
        if (error.category() != appserver::ErrorCategory::Conflict || !change.oldValues)
            throw;
        throw appserver::ServerError(appserver::ErrorCategory::Conflict,
                                     describeConflict(*change.oldValues, error.message()),
                                     error.nativeCode(), error.statement());
    }
    // value(0) yields 0 when the server reported no row, and rememberOwnChange then falls back to
    // recognising the record by its values.
    rememberOwnChange(change, inserted.value(0));
}

// Every path that cannot name the user returns serverMessage, so the caller always has a text to
// show. Fields flagged pfInKey form the condition.
QString SClientDataSet::describeConflict(const QVariantList &oldValues,
                                         const QString &serverMessage) {
    // The row's stamp as it is now, found by the key of the row as it was read: one query by
    // the key in the provider's own table, whatever the command and the table's size.
    const appserver::Provider *provider = appserver::findProvider(ProviderName);
    const QString table
        = provider && !provider->table.isEmpty() ? QString(provider->table) : SMainTable;
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    // Table and field names go into the statement text because parameters can stand only for
    // values. Anything but a plain identifier, an empty name included, gives up the lookup.
    if (!plainName.match(table).hasMatch())
        return serverMessage;
    QStringList conditions;
    QVariantList params;
    for (int c = 0; c < dataFieldCount(); ++c) {
        if ((dataField(c).providerFlags() & pfInKey) == 0)
            continue;
        const QString name = dataField(c).fieldName();
        if (!plainName.match(name).hasMatch())
            return serverMessage;
        const QVariant &value = oldValues.at(c);
        if (!value.isValid()) { // NULL: the apply's guard matches NULL to NULL too
            conditions.append(name + QStringLiteral(" IS NULL"));
        } else {
            // Parameters are appended in the order of their question marks. Keys A = 5 and B null
            // give "A = ? AND B IS NULL" with the single parameter 5.
            conditions.append(name + QStringLiteral(" = ?"));
            params.append(value);
        }
    }
    // With no key field the query would have no condition to find the row by.
    if (conditions.empty())
        return serverMessage;
    appserver::DataPacket now;
    try {
        now = connection().server().fetch(
            ProviderName,
            QStringLiteral("SELECT ACT_USUA, ACT_HORA FROM %1 WHERE %2")
                .arg(table, conditions.join(QStringLiteral(" AND "))),
            params);
    } catch (const std::exception &) {
        return serverMessage; // the conflict is what the user must hear about
    }
    // No row under the old key any more: it is reported as deleted.
    if (now.rows.isEmpty())
        return QStringLiteral("Otro usuario eliminó este registro después de que usted lo leyera.");
    const QVariantList &row = now.rows.first();
    const QString user = row.value(0).toString().trimmed();
    if (user.isEmpty())
        return serverMessage;
    const QDateTime when = row.value(1).toDateTime();
    return QStringLiteral("%1 modificó este registro el %2, después de que usted lo leyera.")
        .arg(user, when.isValid() ? when.toString(QStringLiteral("dd/MM/yyyy 'a las' HH:mm:ss"))
                                  : QStringLiteral("(fecha desconocida)"));
}

void SClientDataSet::rememberOwnChange(const Change &change, qint64 insertedRow) {
    // Once the last packet is in, no row can arrive twice, so nothing needs tracking.
    if (!canFetchMore())
        return;
    // A new row the server told the place of is left out of the later packets by the server
    // (a few hundred at most: each is a parameter of the packets' query); any other is
    // recognised by its values.
    constexpr qsizetype mostSkippedRows = 500;
    if (change.kind == Change::Kind::Insert && insertedRow > 0
        && place_.skipRows.size() < mostSkippedRows) {
        // Only rows beyond the place can still come. With the place after row 200, a new row 150
        // needs no entry while 201 is added; both cases are finished here.
        if (place_.atStart || insertedRow > place_.afterRow)
            place_.skipRows.append(insertedRow);
        return;
    }
    const auto own
        = change.oldValues == nullptr
              ? ownInserts_.end()
              : std::find_if(ownInserts_.begin(), ownInserts_.end(), [&](const QVariantList &r) {
                    return sameRecord(r, *change.oldValues);
                });
    switch (change.kind) {
    case Change::Kind::Insert:
        ownInserts_.push_back(*change.newValues);
        break;
    case Change::Kind::Modify:
        // The remembered copy follows the edit, because the server will send the row with its new
        // values.
        if (own != ownInserts_.end())
            *own = *change.newValues;
        break;
    case Change::Kind::Delete:
        // Forgotten along with the row; otherwise an equal record from another user would be
        // dropped in its place.
        if (own != ownInserts_.end())
            ownInserts_.erase(own);
        break;
    }
}

void SClientDataSet::closeCursor() {
    ownInserts_.clear();
    openParams_.clear();
    place_ = {};
    // Only fields created from a packet are removed; those defined beforehand survive closing.
    if (fieldsFromPacket_) {
        fieldsFromPacket_ = false;
        removeAllFields();
    }
}

} // namespace fw
