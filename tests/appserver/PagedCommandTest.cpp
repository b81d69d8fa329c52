// Which commands a paged read continues by the row identity, and the query of one packet: a
// command of any other shape must be served whole, never cut into packets that would change its
// rows or their order.
#include "appserver/PagedCommand.h"
#include "tests/appserver/ServerTestSupport.h"

#include <gtest/gtest.h>

namespace appserver::test {
namespace {

// One row of the shape table. When table is empty the test expects no shape at all and does not
// look at qualifier, so both are left empty in those rows.
struct ShapeCase {
    const char *name;
    const char *sql;
    const char *table; // empty: served whole
    // What the row identity gets prefixed with in the paged query: the alias if the command gives
    // one, otherwise the table's own name. "FROM GN_DICLA AS d" gives d.
    const char *qualifier;
};

// Keywords count in either letter case, but only outside quotes and parentheses: the subquery's
// ORDER BY 1 LIMIT 2 leaves its command paged, while the same words at the outer level do not.
// UnbalancedParenthesis has as many closing as opening marks, yet wrapping its condition would
// give "(1) OR (1) AND rowid > ?", where the place limits only the second half. A new rule in
// pagedShape needs a row here for each side of it.
const ShapeCase shapeCases[] = {
    {"Star", "SELECT * FROM GN_DICLA", "GN_DICLA", "GN_DICLA"},
    {"Columns", "select cod_usua, nom_usua\nfrom gn_usuar", "gn_usuar", "gn_usuar"},
    {"All", "SELECT ALL NOM_CLAV FROM GN_DICLA", "GN_DICLA", "GN_DICLA"},
    {"Alias", "SELECT d.* FROM GN_DICLA d WHERE d.NOM_CLAV = ?", "GN_DICLA", "d"},
    {"AsAlias", "SELECT * FROM GN_DICLA AS d", "GN_DICLA", "d"},
    {"ConditionWithParentheses", "SELECT * FROM GN_HICLA WHERE (COD_USUA = 'A' OR COD_USUA = 'B')",
     "GN_HICLA", "GN_HICLA"},
    {"SubqueryInCondition",
     "SELECT * FROM GN_HICLA WHERE COD_USUA IN (SELECT cod_usua FROM gn_usuar ORDER BY 1 LIMIT 2)",
     "GN_HICLA", "GN_HICLA"},
    {"QuotedTextWithKeywords", "SELECT * FROM GN_DICLA WHERE OBS_ERVA = 'x'' ORDER BY 1'",
     "GN_DICLA", "GN_DICLA"},
    {"PostgresParameters", "SELECT * FROM GN_DICLA WHERE NOM_CLAV > $1", "GN_DICLA", "GN_DICLA"},
    {"OrderBy", "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV", "", ""},
    {"OrderByAfterCondition", "SELECT * FROM GN_DICLA WHERE 1 = 1 order by 1", "", ""},
    {"Limit", "SELECT * FROM GN_DICLA LIMIT 5", "", ""},
    {"GroupBy", "SELECT NOM_CLAV FROM GN_DICLA GROUP BY NOM_CLAV", "", ""},
    {"Distinct", "SELECT DISTINCT NOM_CLAV FROM GN_DICLA", "", ""},
    {"Aggregate", "SELECT count(*) FROM GN_DICLA", "", ""},
    {"Window", "SELECT NOM_CLAV, row_number() OVER () FROM GN_DICLA", "", ""},
    {"Union", "SELECT NOM_CLAV FROM GN_DICLA WHERE 1 = 1 UNION SELECT cod_usua FROM gn_usuar", "",
     ""},
    {"Join", "SELECT * FROM GN_HICLA h JOIN gn_usuar u ON u.cod_usua = h.COD_USUA", "", ""},
    {"TwoTables", "SELECT * FROM GN_HICLA, gn_usuar", "", ""},
    {"QuotedTable", "SELECT * FROM \"GN_DICLA\"", "", ""},
    {"SchemaQualified", "SELECT * FROM public.GN_DICLA", "", ""},
    {"With", "WITH x AS (SELECT * FROM GN_DICLA) SELECT * FROM x", "", ""},
    {"Comment", "SELECT * FROM GN_DICLA -- ORDER BY 1", "", ""},
    {"BlockComment", "SELECT * FROM GN_DICLA /* x */", "", ""},
    {"Semicolon", "SELECT * FROM GN_DICLA;", "", ""},
    {"Backslash", "SELECT * FROM GN_DICLA WHERE OBS_ERVA = E'a\\' ORDER BY 1'", "", ""},
    {"DollarQuote", "SELECT * FROM GN_DICLA WHERE OBS_ERVA = $$ ORDER BY $$", "", ""},
    {"UnbalancedParenthesis", "SELECT * FROM GN_DICLA WHERE 1) OR (1", "", ""},
    {"NoFrom", "SELECT 1", "", ""},
    {"ForUpdate", "SELECT * FROM GN_DICLA WHERE 1 = 1 FOR UPDATE", "", ""},
    // Ordered by one condition, its rows first: read in two parts.
    {"OrderedByCondition",
     "SELECT * FROM GN_DICLA WHERE lower(NOM_CLAV) LIKE ? ORDER BY CASE WHEN lower(NOM_CLAV) "
     "LIKE ? THEN 0 ELSE 1 END",
     "GN_DICLA", "GN_DICLA"},
    {"OrderedByConditionWithoutWhere",
     "SELECT d.* FROM GN_DICLA d order by case when d.OBS_ERVA IS NULL then 0 else 1 end",
     "GN_DICLA", "d"},
    {"OrderedByConditionDescending",
     "SELECT * FROM GN_DICLA ORDER BY CASE WHEN a = 1 THEN 0 ELSE 1 END DESC", "", ""},
    {"OrderedByConditionThenMore",
     "SELECT * FROM GN_DICLA ORDER BY CASE WHEN a = 1 THEN 0 ELSE 1 END, NOM_CLAV", "", ""},
    {"OrderedByConditionOtherWay",
     "SELECT * FROM GN_DICLA ORDER BY CASE WHEN a = 1 THEN 1 ELSE 0 END", "", ""},
    {"OrderedByNestedCase",
     "SELECT * FROM GN_DICLA ORDER BY CASE WHEN CASE WHEN a = 1 THEN b END THEN 0 ELSE 1 END", "",
     ""},
    {"OrderedByEmptyCondition", "SELECT * FROM GN_DICLA ORDER BY CASE WHEN THEN 0 ELSE 1 END", "",
     ""},
    {"OrderedByConditionThenLimit",
     "SELECT * FROM GN_DICLA ORDER BY CASE WHEN a = 1 THEN 0 ELSE 1 END LIMIT 3", "", ""},
};

// Carries no state, since pagedShape works from the command's text alone and needs no server or
// file.
class PagedShapeOf : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(PagedShapeOf, IsFoundOnlyForOneTableReadRowByRow) {
    const ShapeCase &c = GetParam();
    const std::optional<PagedShape> shape = pagedShape(QString::fromUtf8(c.sql));
    // The view measures the text behind the pointer; comparing c.table with "" would compare
    // addresses.
    if (QByteArrayView(c.table).isEmpty()) {
        EXPECT_FALSE(shape) << "served whole";
        return;
    }
    // Stops the case here when there is no shape, because the next lines dereference it.
    ASSERT_TRUE(shape);
    // Compared letter for letter: a table written as gn_usuar must come back in lower case, not
    // folded to the case of the schema.
    EXPECT_EQ(shape->table, QString::fromUtf8(c.table));
    EXPECT_EQ(shape->qualifier, QString::fromUtf8(c.qualifier));
}

// CaseName puts the name field into the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Commands, PagedShapeOf, ::testing::ValuesIn(shapeCases), CaseName());

struct QueryCase {
    const char *name;
    const char *sql;
    // The SQL text that goes after "rowid >", not a row's value. The cases pass a parameter mark,
    // so the place itself would be bound later.
    const char *after; // empty: from the first row
    // The whole query, spaces included, since the test compares the full text.
    const char *expected;
};

// ConditionKeptWhole shows why the original condition goes in parentheses: AND binds tighter than
// OR, so "a = ? OR b = ? AND d.rowid > ?" would return rows with a matching a again in each
// packet. The added marks follow the command's own, first the place and then the limit, which
// fixes the order of binding. The identity column goes after ALL and before the command's columns,
// and LaterPacket's trailing spaces are dropped.
const QueryCase queryCases[] = {
    {"FirstPacket", "SELECT * FROM GN_DICLA", "",
     "SELECT GN_DICLA.rowid AS tvx_fila, * FROM GN_DICLA ORDER BY GN_DICLA.rowid LIMIT ?"},
    {"LaterPacket", "SELECT * FROM GN_DICLA  ", "?",
     "SELECT GN_DICLA.rowid AS tvx_fila, * FROM GN_DICLA WHERE GN_DICLA.rowid > ? ORDER BY "
     "GN_DICLA.rowid LIMIT ?"},
    {"ConditionKeptWhole", "SELECT d.NOM_CLAV FROM GN_DICLA d WHERE a = ? OR b = ?", "?",
     "SELECT d.rowid AS tvx_fila, d.NOM_CLAV FROM GN_DICLA d WHERE (a = ? OR b = ?) AND d.rowid "
     "> ? ORDER BY d.rowid LIMIT ?"},
    {"FirstPacketWithCondition", "SELECT ALL * FROM GN_DICLA WHERE a = 1", "",
     "SELECT ALL GN_DICLA.rowid AS tvx_fila, * FROM GN_DICLA WHERE (a = 1) ORDER BY "
     "GN_DICLA.rowid LIMIT ?"},
};

class PagedQueryOf : public ::testing::TestWithParam<QueryCase> {};

TEST_P(PagedQueryOf, ReadsThePacketAfterThePlaceInIdentityOrder) {
    const QueryCase &c = GetParam();
    const QString sql = QString::fromUtf8(c.sql);
    // Taken from the same text that pagedQuery gets, so the shape describes exactly the command
    // being rewritten.
    const std::optional<PagedShape> shape = pagedShape(sql);
    ASSERT_TRUE(shape);
    // The last argument is the text written after LIMIT; it is present in a first packet too,
    // where the place is empty and no comparison with the identity is added.
    EXPECT_EQ(pagedQuery(sql, *shape, QStringLiteral("rowid"), QString::fromUtf8(c.after),
                         QStringLiteral("?"))
                  .toStdString(),
              c.expected);
}

INSTANTIATE_TEST_SUITE_P(Commands, PagedQueryOf, ::testing::ValuesIn(queryCases), CaseName());

// Here an empty string could not mark a refusal as clearly as nullptr, which can never be mistaken
// for a numbered command.
struct MarksCase {
    const char *name;
    const char *sql;
    const char *numbered; // nullptr: cannot be numbered
};

// Numbers start at 1 and skip quoted marks, so in QuotedMarkIsText the second question mark
// becomes ?1. A command without marks comes back unchanged, which differs from a refusal. One
// numbered or named parameter is enough to refuse the whole command, even beside a bare mark.
const MarksCase marksCases[] = {
    {"Each", "SELECT * FROM t WHERE a = ? AND b LIKE ?",
     "SELECT * FROM t WHERE a = ?1 AND b LIKE ?2"},
    {"QuotedMarkIsText", "SELECT * FROM t WHERE a = '?' AND b = ?",
     "SELECT * FROM t WHERE a = '?' AND b = ?1"},
    {"None", "SELECT * FROM t", "SELECT * FROM t"},
    {"AlreadyNumbered", "SELECT * FROM t WHERE a = ?1 AND b = ?", nullptr},
    {"Named", "SELECT * FROM t WHERE a = :a AND b = ?", nullptr},
    {"NamedWithAt", "SELECT * FROM t WHERE a = @a", nullptr},
    {"Dollar", "SELECT * FROM t WHERE a = $1", nullptr},
    {"Comment", "SELECT * FROM t WHERE a = ? -- ?", nullptr},
};

class NumberedMarksOf : public ::testing::TestWithParam<MarksCase> {};

TEST_P(NumberedMarksOf, NumbersOnlyBareMarksOutsideQuotes) {
    const MarksCase &c = GetParam();
    const std::optional<QString> numbered = numberedMarks(QString::fromUtf8(c.sql));
    // Tests the pointer before it is used as text: comparing with a null C string further down
    // would be undefined.
    if (c.numbered == nullptr) {
        EXPECT_FALSE(numbered);
        return;
    }
    ASSERT_TRUE(numbered);
    EXPECT_EQ(numbered->toStdString(), c.numbered);
}

INSTANTIATE_TEST_SUITE_P(Commands, NumberedMarksOf, ::testing::ValuesIn(marksCases), CaseName());

} // namespace
} // namespace appserver::test
