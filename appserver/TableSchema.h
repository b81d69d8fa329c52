#pragma once
// A table as the server knows it from its own database: the columns with their declared types.
// Every identifier the server writes into a statement comes from here, never from a client.

#include "appserver/DataPacket.h"

#include <QList>
#include <QString>
#include <optional>

namespace appserver {

struct TableSchema {
    QString name;          // as the database spells it
    QList<Column> columns; // in table order

    // The index of the column of that name (letter case ignored), or -1.
    qsizetype indexOf(QStringView column) const;
};

// The column described by an SQL declared type: CHAR(n) and CHARACTER(n) fixed strings,
// VARCHAR(n), VARCHAR2(n), TEXT and CLOB variable strings, SMALLINT, INTEGER and INT integers,
// DOUBLE PRECISION, DOUBLE, FLOAT, REAL and NUMERIC doubles, TIMESTAMP, DATETIME and DATE
// date-times. Nothing for another or an empty declared type.
std::optional<Column> columnFromDeclaredType(const QString &name, QStringView declaredType);

} // namespace appserver
