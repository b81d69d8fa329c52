#pragma once
// A read continued packet by packet by a table's row identity (keyset continuation): each packet
// is one short query for the rows after the last identity served, in identity order, so that no
// statement or transaction stays open between packets, and rows that other workstations insert,
// change or delete meanwhile never make a row that was there throughout come twice or be skipped.
//
// Only a command that reads one table row by row can be continued this way:
//   SELECT [ALL] columns FROM table [[AS] alias] [WHERE condition]
//       [ORDER BY CASE WHEN first THEN 0 ELSE 1 END]
// with no parenthesis among the columns (no aggregate, window or subquery), no comment, no
// quoted string with backslashes or dollar quotes, and nothing else after the condition at its
// own level (another ORDER BY, GROUP BY, LIMIT, UNION...). Any other command is served whole, in
// one packet. Ordered by first, the rows that meet it come first and then the others, each part
// in identity order (as the command reads them then without an index of its own: the search of
// the rows that begin with a text before those that only hold it).

#include <QString>
#include <QStringView>
#include <optional>

namespace appserver {

// The hidden row identity as a packet's query names it: SQLite's rowid, and on PostgreSQL the
// identity column the migrations add to every table. Never one of a packet's columns.
inline constexpr QLatin1StringView rowIdentityColumn("tvx_fila");

struct PagedShape {
    QString table;              // as the command names it
    QString qualifier;          // what names the table's columns: the alias, or the table
    qsizetype columnsAt = 0;    // where the column list begins
    qsizetype conditionAt = -1; // where the condition begins after WHERE; -1: no WHERE
    qsizetype end = 0;          // the end of the condition (or the table), blanks left out
    qsizetype firstWhenAt = -1; // an ordering's condition, from here to firstWhenEnd; -1: none
    qsizetype firstWhenEnd = -1;
};

// The shape of sql when a paged read can continue it; nothing otherwise. Parameters are '?' or
// PostgreSQL's "$n".
std::optional<PagedShape> pagedShape(QStringView sql);

// One packet's query over a command of that shape: the identity (identityExpression, named
// rowIdentityColumn) before the command's columns, the rows after afterMark's identity (none:
// from the first row) that meet skipCondition (none: every row; "%1" in it stands for the
// identity), in identity order, at most limitMark's number of rows. The marks are the parameter
// marks to write ("?", "$3"); they come after every parameter of the command, in that order.
// Ordered by a condition, the query names its marks more than once, and each part is a query of
// its own; the place it gives is below zero in the first part.
QString pagedQuery(QStringView sql, const PagedShape &shape, const QString &identityExpression,
                   const QString &afterMark, const QString &limitMark,
                   const QString &skipCondition = {});

// sql with its '?' marks numbered ("?1", "?2"...), for a query that names one more than once;
// nothing when it has another kind of mark (numbered or named) or cannot be read.
std::optional<QString> numberedMarks(QStringView sql);

} // namespace appserver
