/*
 * Finds columns by name and turns an SQL declared type into a Column. One regular expression
 * splits the type into its words and an optional width, then the words pick the column type; text
 * that fails either step gives nothing rather than a default type.
 */
#include "appserver/TableSchema.h"

#include <QRegularExpression>

namespace appserver {

qsizetype TableSchema::indexOf(QStringView column) const {
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (column.compare(columns[i].name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

std::optional<Column> columnFromDeclaredType(const QString &name, QStringView declaredType) {
    // A type name of one or more words, then an optional "(width)" or "(precision, scale)".
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([A-Za-z]+(?:\s+[A-Za-z]+)*)\s*(?:\(\s*(\d+)\s*(?:,\s*\d+\s*)?\))?\s*$)"));
    const QRegularExpressionMatch match = pattern.match(declaredType);
    if (!match.hasMatch())
        return std::nullopt;
    // Brings "double   precision" to "DOUBLE PRECISION", the spelling compared below.
    const QString type = match.captured(1).simplified().toUpper();
    // Without a width the capture is empty and toInt() gives 0. "NUMERIC(12, 2)" gives 12, which
    // the Double branch ignores; the scale is matched but not captured.
    const int width = match.captured(2).toInt();

    Column column{name, ColumnType::String, 0, false};
    if (type == u"CHAR" || type == u"CHARACTER" || type == u"NCHAR") {
        column.width = width > 0 ? width : 1; // CHAR alone is CHAR(1)
        column.fixed = true;
    } else if (type == u"VARCHAR" || type == u"VARCHAR2" || type == u"NVARCHAR"
               || type == u"CHARACTER VARYING" || type == u"TEXT" || type == u"CLOB") {
        // TEXT or a bare VARCHAR leaves 0 here, unlike a bare CHAR, which becomes 1.
        column.width = width;
    } else if (type == u"SMALLINT") {
        column.type = ColumnType::SmallInt;
    } else if (type == u"INTEGER" || type == u"INT" || type == u"BIGINT") {
        column.type = ColumnType::Integer;
    } else if (type == u"DOUBLE PRECISION" || type == u"DOUBLE" || type == u"FLOAT"
               || type == u"REAL" || type == u"NUMERIC" || type == u"DECIMAL") {
        column.type = ColumnType::Double;
    } else if (type == u"TIMESTAMP" || type == u"DATETIME" || type == u"DATE") {
        column.type = ColumnType::DateTime;
    } else {
        return std::nullopt;
    }
    return column;
}

} // namespace appserver
