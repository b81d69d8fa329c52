#pragma once
// What travels between a client dataset and the application server: the rows a provider serves
// (kept compact, PacketRows.h) and the changes of one row that a client applies. Values are
// QVariant; an invalid QVariant is SQL NULL. Strings are QString, dates QDateTime (local time,
// millisecond precision), small integers int (an INTEGER beyond the range of int comes as
// qlonglong), floats double. The width of an expression's string column is that of its longest
// value.
//
// Fixed CHAR(n) columns are never padded: the server stores a value without its trailing blanks,
// serves it as stored, and ignores trailing blanks when it compares an old value to find a row.
// An empty string stays an empty string; it is not NULL.

#include "appserver/PacketRows.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace appserver {

enum class ColumnType { String, SmallInt, Integer, Double, DateTime };

struct Column {
    QString name; // as the server spells it
    ColumnType type = ColumnType::String;
    int width = 0;      // characters, for strings; 0 when unknown
    bool fixed = false; // CHAR(n) rather than VARCHAR(n)
};

// Where a paged read stands between two packets: after the row of that identity, or at the
// first row. The server keeps nothing of a read between packets; the client carries this.
struct PacketPlace {
    bool atStart = true;
    qint64 afterRow = 0; // the last row identity served (not atStart)
    // Rows the reader holds already, by identity (the rows it inserted itself): left out of
    // the packet. Only the reader keeps them: a packet's next place has none.
    QList<qint64> skipRows;
};

struct DataPacket {
    QList<Column> columns;
    PacketRows rows; // each row holds one value per column, in order
    // A packet of a paged read: whether rows remain after it, and where the next one begins.
    bool more = false;
    PacketPlace next;
};

// Provider flags of a field, as a client dataset declares them.
enum FieldFlag : unsigned { InUpdate = 1u, InWhere = 2u, InKey = 4u };

struct FieldDelta {
    QString name;
    ColumnType type = ColumnType::String;
    unsigned flags = InUpdate | InWhere;
    QVariant oldValue;    // as read from the server (Modify, Delete)
    QVariant newValue;    // as the user left it (Insert, Modify)
    bool changed = false; // Modify: newValue differs from oldValue
};

enum class ChangeKind { Insert, Modify, Delete };

struct RowDelta {
    ChangeKind kind = ChangeKind::Modify;
    QList<FieldDelta> fields; // data fields only; calculated fields never travel
};

} // namespace appserver
