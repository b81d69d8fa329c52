#pragma once
// The checks and choices behind a client's changes, the same for every backend: which provider
// may be changed, which columns of its table a change names, which of them a statement writes and
// which find the row; and the refusals, so every backend refuses in the same words.

#include "appserver/DataPacket.h"
#include "appserver/Providers.h"
#include "appserver/ServerError.h"
#include "appserver/TableSchema.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <vector>

namespace appserver {

// The provider of that name, when it takes changes; throws ServerError(Refused) naming it when
// there is none or it is read-only.
const Provider &requireWritableProvider(const QString &providerName);

// Refused: the provider serves lookup queries and has no table of its own to change.
ServerError noOwnTable(const Provider &provider);

// The table a backend keeps for the provider, by the provider's table name.
template<class Table>
const Table &tableOfProvider(const QHash<QString, Table> &tables, const Provider &provider) {
    const auto found = tables.constFind(provider.table);
    if (found == tables.constEnd())
        throw noOwnTable(provider);
    return *found;
}

// One field of a change, with the index of its column in the table.
struct ChangedField {
    qsizetype index;
    const FieldDelta *delta;
};

// The fields of one change, in the order the change lists them.
struct ChangeFields {
    QList<ChangedField> written; // Insert: in the update; Modify: changed and in the update
    QList<ChangedField> located; // Modify, Delete: in the key or the comparison; may be empty
};

// Every field of the change matched to a column of the table; throws ServerError(Refused) for a
// field that is no column or that comes twice.
ChangeFields changeFields(const TableSchema &table, const RowDelta &change);

// Refused: a Modify or Delete without a single field that finds its row.
ServerError unidentifiedRow(const TableSchema &table);

// Conflict: the row read earlier is no longer there as it was, reported with the statement.
ServerError changeConflict(const QByteArray &sql);

// Every change planned by plan, in order, before the first one is written: one refused change
// leaves the database untouched.
template<class Table, class Plan>
auto planChanges(const Table &table, const QList<RowDelta> &changes, Plan &&plan) {
    std::vector<decltype(plan(table, changes.front()))> planned;
    planned.reserve(static_cast<size_t>(changes.size()));
    for (const RowDelta &change : changes)
        planned.push_back(plan(table, change));
    return planned;
}

// An identifier as a double-quoted SQL name.
QString quotedIdentifier(const QString &identifier);

} // namespace appserver
