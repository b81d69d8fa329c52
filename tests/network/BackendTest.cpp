// One behaviour, two backends: every case here runs on the embedded SQLite server and on the
// PostgreSQL server, so that a workstation sees the same rows, refusals and errors whichever
// database it shares.
#include "TestDatabase.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <cmath>
#include <latch>
#include <thread>

namespace appserver::test {
namespace {

// The provider of GN_PSEGU. It may read that table's password column, which other providers are
// refused, and it accepts changes; its rows are found by COD_MODU.
const QString psegu = QStringLiteral("DtsPGpPSegu");
// The provider of GN_DICLA, a table without a key, so a change there finds its row by the old
// values of its fields.
const QString dicla = QStringLiteral("DtsPGnDicla");
// A provider for free queries and lookups. It refuses changes as read-only, as the ReadOnlyLookups
// case shows, and may not read password columns.
const QString temporal = QStringLiteral("DtsPTemporal");
// Passed to changeOf for changes to GN_PSEGU. Changes to GN_DICLA leave the argument out, because
// that table has no key to name.
const QStringList moduleKey{QStringLiteral("COD_MODU")};

// Sorting by the key makes row indexes predictable: with keys 2 and 5 stored, row 0 is 2 and row 1
// is 5. The tests below address rows by such indexes.
DataPacket readRecord(AppServer &server) {
    return server.fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU ORDER BY COD_MODU"));
}

// Rows with the same NOM_CLAV tie in this sort, so their order among themselves is not fixed. A
// test with twin rows has to find out which one it got.
DataPacket readDictionary(AppServer &server) {
    return server.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA ORDER BY NOM_CLAV"));
}

// Finds the column by name, so a test does not depend on the order in which SELECT * lists the
// columns. The row and the column must exist: nothing is tested here.
QVariant valueOf(const DataPacket &packet, qsizetype row, const char *column) {
    return packet.rows[row][columnIndex(packet, QString::fromLatin1(column))];
}

// Builds the insert of one dictionary row without sending it. Left out, remark is an invalid
// QVariant and OBS_ERVA is stored as NULL. The time is the fixed one, so two calls with the same
// arguments give two rows that nothing tells apart.
RowDelta password(const QString &value, const QVariant &remark = {}) {
    return insertOf({{QStringLiteral("NOM_CLAV"), value},
                     {QStringLiteral("OBS_ERVA"), remark},
                     {QStringLiteral("ACT_HORA"), fixedNow()}});
}

// --- fetching ---

using Fetch = BothBackends;

// Writes one record and reads it back, checking the QVariant type as well as the value: a
// comparison of values alone could hide a number served as text.
TEST_P(Fetch, GivesBackEveryValueWithTheTypeOfItsColumn) {
    // The last millisecond of a year: rounding up to the second, or losing the fraction, would
    // show as another date or time.
    const QDateTime stamp(QDate(1999, 12, 31), QTime(23, 59, 59, 999));
    // Sets eight fields at the edges of their types: the lowest 16-bit integer, a fraction that
    // binary cannot hold exactly, letters outside ASCII, an empty text and an explicit NULL. The
    // other columns are not named in the insert.
    server().applyUpdates(psegu,
                          {insertOf({{QStringLiteral("COD_MODU"), 1},
                                     {QStringLiteral("ACT_USUA"), QStringLiteral("ADMIN")},
                                     {QStringLiteral("ACT_HORA"), stamp},
                                     {QStringLiteral("LON_MAXI"), -32768},
                                     {QStringLiteral("NUM_DBLO"), 0.1},
                                     {QStringLiteral("NOM_DOMI"), QStringLiteral("Compañía Ñandú")},
                                     {QStringLiteral("CON_NUCA"), QStringLiteral("")},
                                     {QStringLiteral("CON_TDIN"), QVariant()}})});
    const DataPacket packet = readRecord(server());
    ASSERT_EQ(packet.rows.size(), 1);
    // The whole table is described, including the columns the insert did not mention.
    EXPECT_EQ(packet.columns.size(), 57);
    EXPECT_EQ(valueOf(packet, 0, "COD_MODU").typeId(), QMetaType::Int);
    EXPECT_EQ(valueOf(packet, 0, "COD_MODU"), QVariant(1));
    EXPECT_EQ(valueOf(packet, 0, "LON_MAXI"), QVariant(-32768));
    EXPECT_EQ(valueOf(packet, 0, "ACT_USUA").typeId(), QMetaType::QString);
    EXPECT_EQ(valueOf(packet, 0, "ACT_USUA"), QVariant(QStringLiteral("ADMIN"))); // not padded
    EXPECT_EQ(valueOf(packet, 0, "ACT_HORA").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(valueOf(packet, 0, "ACT_HORA"), QVariant(stamp));
    EXPECT_EQ(valueOf(packet, 0, "NUM_DBLO").typeId(), QMetaType::Double);
    // Exact equality on purpose: 0.1 has no exact binary form, so it holds only if the very same
    // double comes back, with no digits lost on the way.
    EXPECT_EQ(valueOf(packet, 0, "NUM_DBLO").toDouble(), 0.1);
    EXPECT_EQ(valueOf(packet, 0, "NOM_DOMI"), QVariant(QStringLiteral("Compañía Ñandú")));
    EXPECT_EQ(valueOf(packet, 0, "CON_NUCA").typeId(), QMetaType::QString);
    EXPECT_EQ(valueOf(packet, 0, "CON_NUCA"), QVariant(QString())); // empty is not NULL
    EXPECT_FALSE(valueOf(packet, 0, "CON_NUCA").isNull());
    // A NULL arrives as an invalid QVariant, whether it was written explicitly, as CON_TDIN was,
    // or the insert left the column out, as with PED_CLAV below.
    EXPECT_FALSE(valueOf(packet, 0, "CON_TDIN").isValid());
    EXPECT_FALSE(valueOf(packet, 0, "PED_CLAV").isValid());
}

// The test stores no row, so types, widths and the fixed flag have to come from the table's
// declaration and cannot be inferred from values.
TEST_P(Fetch, DescribesTheColumnsAsDeclared) {
    const DataPacket packet = server().fetch(
        psegu, QStringLiteral("SELECT ACT_USUA, ACT_HORA, COD_MODU, NOM_DOMI, NUM_DBLO, uti_tble "
                              "FROM GN_PSEGU"));
    // Name, type, width and whether the string is of fixed length. Width is 0 for types other than
    // strings. The last name is in lower case because the query writes it so: names come back as
    // the query spells them.
    const QList<Column> expected{
        {QStringLiteral("ACT_USUA"), ColumnType::String, 8, true},
        {QStringLiteral("ACT_HORA"), ColumnType::DateTime, 0, false},
        {QStringLiteral("COD_MODU"), ColumnType::SmallInt, 0, false},
        {QStringLiteral("NOM_DOMI"), ColumnType::String, 30, false},
        {QStringLiteral("NUM_DBLO"), ColumnType::Double, 0, false},
        {QStringLiteral("uti_tble"), ColumnType::String, 1, true},
    };
    // Must stop the test on a difference, since the loop indexes packet.columns with the positions
    // of expected.
    ASSERT_EQ(packet.columns.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(packet.columns[i].name, expected[i].name);
        EXPECT_EQ(packet.columns[i].type, expected[i].type);
        EXPECT_EQ(packet.columns[i].width, expected[i].width);
        EXPECT_EQ(packet.columns[i].fixed, expected[i].fixed);
    }
}

// Expressions have no declared column behind them, so their type and width come from what they
// yield. With "abc" and "de" stored, the count is 2, the lengths add up to 5 and half of that is
// 2.5, and the greatest word in upper case is "DE".
TEST_P(Fetch, TypesExpressionsByTheirValues) {
    server().applyUpdates(dicla, {password(QStringLiteral("abc")), password(QStringLiteral("de"))});
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT count(*) AS n, sum(length(NOM_CLAV)) * 0.5 AS mitad, "
                                 "upper(max(NOM_CLAV)) AS mayor, NULL AS nada, "
                                 "min(NOM_CLAV) AS clave FROM GN_DICLA"));
    ASSERT_EQ(packet.columns.size(), 5);
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.columns[0].type, ColumnType::Integer);
    EXPECT_EQ(packet.rows[0][0], QVariant(2));
    EXPECT_EQ(packet.columns[1].type, ColumnType::Double);
    EXPECT_EQ(packet.rows[0][1], QVariant(2.5));
    EXPECT_EQ(packet.columns[2].type, ColumnType::String);
    // The width is that of the value served, two letters, and not the 100 of the column the
    // expression reads.
    EXPECT_EQ(packet.columns[2].width, 2);
    EXPECT_EQ(packet.rows[0][2], QVariant(QStringLiteral("DE")));
    // A column with nothing but NULL gives no hint of its type and is described as a string.
    EXPECT_EQ(packet.columns[3].type, ColumnType::String);
    EXPECT_FALSE(packet.rows[0][3].isValid());
    EXPECT_EQ(packet.rows[0][4], QVariant(QStringLiteral("abc")));
}

// SQLite gives each value its own type, so the first row alone would be an integer and the second
// a real number. The packet has one type per column, so the whole number is widened: 1 is served
// as 1.0.
TEST_P(Fetch, MakesAColumnOfWholeAndFractionalNumbersDouble) {
    const DataPacket packet
        = server().fetch(temporal, QStringLiteral("SELECT 1 AS x UNION ALL SELECT 2.5"));
    EXPECT_EQ(packet.columns[0].type, ColumnType::Double);
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(packet.rows[0][0].typeId(), QMetaType::Double);
    EXPECT_EQ(packet.rows[0][0].toDouble(), 1.0);
}

// An alias changes the name alone. The column still leads back to its declaration, which gives
// width 100 and the fixed flag, although the stored word has three letters; compare the width of 2
// that an expression gets in the test above.
TEST_P(Fetch, RenamedColumnKeepsItsDeclaredType) {
    server().applyUpdates(dicla, {password(QStringLiteral("abc"))});
    const DataPacket packet
        = server().fetch(temporal, QStringLiteral("SELECT NOM_CLAV AS clave FROM GN_DICLA"));
    ASSERT_EQ(packet.columns.size(), 1);
    EXPECT_EQ(packet.columns[0].name, QStringLiteral("clave"));
    EXPECT_EQ(packet.columns[0].type, ColumnType::String);
    EXPECT_EQ(packet.columns[0].width, 100);
    EXPECT_TRUE(packet.columns[0].fixed);
    EXPECT_EQ(packet.rows[0][0], QVariant(QStringLiteral("abc")));
}

// A condition that is false for all rows lets a client learn the columns without loading data. The
// packet must therefore describe them even when there is no row to look at.
TEST_P(Fetch, ServesAnEmptyResultWithItsColumns) {
    const DataPacket packet
        = server().fetch(QStringLiteral("DtsPGnUsuar"),
                         QStringLiteral("select cod_usua, nom_usua\nfrom gn_usuar WHERE 1=0"));
    EXPECT_TRUE(packet.rows.isEmpty());
    ASSERT_EQ(packet.columns.size(), 2);
    EXPECT_EQ(packet.columns[1].name, QStringLiteral("nom_usua"));
    EXPECT_EQ(packet.columns[1].width, 40);
}

// Stores two values full of SQL syntax next to a plain one and looks for each through a parameter.
// If a value were pasted into the command, the quote would break it and the second value would end
// it and start another.
TEST_P(Fetch, BindsEachValueAsDataNeverAsSql) {
    const QString quote = QStringLiteral("O'Brien");
    const QString injection = QStringLiteral("x'; DROP TABLE GN_DICLA; --");
    server().applyUpdates(dicla,
                          {password(quote), password(injection), password(QStringLiteral("otra"))});
    // The third value was not stored. As data it matches no row; as part of the SQL it would make
    // the condition true for all three.
    for (const QString &value : {quote, injection, QStringLiteral("' OR '1'='1")}) {
        const DataPacket packet = server().fetch(
            dicla, QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE NOM_CLAV = ?"), {value});
        // Tells the two stored values, which must find one row each, from the one that must find
        // none.
        const bool stored = value != u"' OR '1'='1";
        ASSERT_EQ(packet.rows.size(), stored ? 1 : 0) << value.toStdString();
        if (stored) {
            EXPECT_EQ(packet.rows[0][0], QVariant(value));
        }
    }
    // All three rows are still there, so the table survived both the inserts and the queries.
    EXPECT_EQ(readDictionary(server()).rows.size(), 3);
}

// Four values of four types, each compared with something only its own type and position satisfy.
// In SQLite a 7 bound as text would not equal the number 7, and swapping the last two would ask
// whether 3.25 = 7.
TEST_P(Fetch, BindsParametersByPositionWithTheirTypes) {
    server().applyUpdates(dicla, {password(QStringLiteral("uno"), QStringLiteral("primera")),
                                  password(QStringLiteral("dos"), QStringLiteral("segunda"))});
    const DataPacket packet = server().fetch(
        temporal,
        QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE OBS_ERVA = ? AND ACT_HORA = ? "
                       "AND ? = 7 AND ? > 2.5"),
        {QStringLiteral("segunda"), fixedNow(), 7, 3.25});
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0], QVariant(QStringLiteral("dos")));
    // A null value can be bound too. Both rows have a remark, so a null-aware comparison with NULL
    // finds neither.
    EXPECT_TRUE(server()
                    .fetch(dicla,
                           QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE OBS_ERVA IS NOT "
                                          "DISTINCT FROM ?"),
                           {QVariant()})
                    .rows.isEmpty());
}

// The command holds six question marks: in a literal, a quoted name, a line comment, a block
// comment, the one real placeholder and a last literal. One value is passed, so counting any of
// the others would refuse the query for a wrong number of parameters.
TEST_P(Fetch, CountsOnlyTheQuestionMarksOutsideLiteralsAndComments) {
    server().applyUpdates(dicla, {password(QStringLiteral("?"), QStringLiteral("¿?"))});
    const DataPacket packet = server().fetch(
        temporal,
        QStringLiteral("SELECT '?' AS signo, NOM_CLAV AS \"¿?\" -- ¿y esto?\n"
                       "FROM GN_DICLA /* ? */ WHERE OBS_ERVA = ? AND NOM_CLAV = '?'"),
        {QStringLiteral("¿?")});
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0], QVariant(QStringLiteral("?")));
    // The quoted alias keeps its question mark, so the text was not altered while the placeholders
    // were being found.
    EXPECT_EQ(packet.columns[1].name, QStringLiteral("¿?"));
    EXPECT_EQ(packet.rows[0][1], QVariant(QStringLiteral("?")));
}

// Provider names are matched without regard to case. An unknown one is refused with the name as
// the caller wrote it; the query sent with it is valid, so the provider is the one reason for the
// refusal.
TEST_P(Fetch, FindsProvidersWhateverTheirLetterCase) {
    EXPECT_NO_THROW(
        server().fetch(QStringLiteral("dtspgnusuar"), QStringLiteral("SELECT * FROM gn_usuar")));
    EXPECT_SERVER_ERROR(server().fetch(QStringLiteral("DtsPGnNadie"), QStringLiteral("SELECT 1")),
                        ErrorCategory::Refused, "no tiene el proveedor \"DtsPGnNadie\"");
}

TEST_P(Fetch, ReportsABadQueryAsAStatementError) {
    const auto error
        = errorOf([&] { server().fetch(temporal, QStringLiteral("SELECT * FROM NO_EXISTE")); });
    // The error is optional, empty when nothing was thrown, and is dereferenced from here on.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Statement);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("La consulta no es válida: ")))
        << error->message().toStdString();
    // Letter case is ignored because PostgreSQL folds unquoted names to lower case and reports the
    // table that way.
    EXPECT_TRUE(error->message().contains(QStringLiteral("NO_EXISTE"), Qt::CaseInsensitive))
        << error->message().toStdString();
    // The error carries the command as the caller sent it, apart from the message.
    EXPECT_EQ(error->statement(), QStringLiteral("SELECT * FROM NO_EXISTE"));
    // The server still serves after the failure.
    EXPECT_NO_THROW(readDictionary(server()));
}

// The time takes part twice, as the parameter of the condition and as the value served. A fraction
// lost in either direction would find no row or give another time.
TEST_P(Fetch, ReadsTheStoredDateTimeToTheMillisecond) {
    server().applyUpdates(dicla, {password(QStringLiteral("a"))});
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT ACT_HORA FROM GN_DICLA WHERE ACT_HORA = ?"), {fixedNow()});
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0].toDateTime(), fixedNow());
}

INSTANTIATE_TEST_SUITE_P(Backends, Fetch, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName());

// One condition appended to a query on GN_DICLA, and the refusal expected when it is sent with a
// given number of values.
struct ParameterCase {
    const char *name;
    const char *condition;
    // How many values are sent, whatever the condition contains.
    int count;
    // Text expected in the refusal's message.
    const char *fragment;
};

// The first three cases send a number of values that differs from the number of question marks.
// The last three send exactly one value but write the placeholder in a form that SQLite itself
// would accept, so both databases must refuse it for its form and not for the count.
const ParameterCase refusedParameters[] = {
    {"TooFew", "NOM_CLAV = ? AND OBS_ERVA = ?", 1, "tiene 2 parámetros '?' y se recibieron 1"},
    {"TooMany", "NOM_CLAV = ?", 2, "tiene 1 parámetros '?' y se recibieron 2"},
    {"NoneExpected", "1 = 1", 1, "tiene 0 parámetros"},
    {"Named", "NOM_CLAV = :clave", 1, "\":clave\" no lo es"},
    {"Numbered", "NOM_CLAV = ?1", 1, "\"?1\" no lo es"},
    {"Dollar", "NOM_CLAV = $clave", 1, "\"$clave\" no lo es"},
};

using FetchParameters = BackendCase<ParameterCase>;

// The values are all the same short text, since the refusal depends on how many there are and not
// on what they hold.
TEST_P(FetchParameters, AreRefusedUnlessOnePerQuestionMark) {
    QVariantList params;
    for (int i = 0; i < param().count; ++i)
        params.append(QStringLiteral("x"));
    EXPECT_SERVER_ERROR(server().fetch(dicla,
                                       QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE ")
                                           + QString::fromUtf8(param().condition),
                                       params),
                        ErrorCategory::Refused, param().fragment);
}

INSTANTIATE_TEST_SUITE_P(Parameters, FetchParameters,
                         ::testing::ValuesIn(onBothBackends(refusedParameters)), BackendCaseName());

// --- the guard on fetched commands ---

struct CommandCase {
    // Becomes part of the test's name, so it must be unique in its table and made of letters and
    // digits.
    const char *name;
    // A view with its own length and not a C string, because one of the commands contains a NUL
    // character that has to reach the server.
    std::string_view command;
    const char *fragment; // of the refusal
};

using namespace std::string_view_literals;
// Expected when a command begins like a query, with WITH, but goes on to write.
constexpr const char *onlyReading = "solo lectura";
// Expected when something follows the first statement, even if it is just a second semicolon.
constexpr const char *onlyOne = "única consulta";

// Commands that are not one single query. Comments are skipped before the first word is judged, so
// a SELECT inside a comment does not make a DELETE pass, and a semicolon inside a literal or a
// comment does not count as the separator. A command with no words left counts as empty, while a
// lone semicolon is reported as its first word.
const CommandCase refusedCommands[] = {
    {"SecondSelect", "SELECT 1; SELECT 2", onlyOne},
    {"DropAfterSelect", "SELECT * FROM GN_DICLA; DROP TABLE GN_DICLA", onlyOne},
    {"DropAfterCondition", "SELECT * FROM GN_DICLA WHERE NOM_CLAV = 'a'; DROP TABLE GN_DICLA --",
     onlyOne},
    {"DeleteAfterUnion", "select 1 union select 2; delete from GN_DICLA", onlyOne},
    {"SemicolonHiddenInComment", "SELECT 1 /* ; */; DELETE FROM GN_DICLA", onlyOne},
    {"DeleteAfterQuotedSemicolon", "SELECT ';' AS s; DELETE FROM GN_DICLA", onlyOne},
    {"DoubleSemicolon", "SELECT 1;;", onlyOne},
    {"NulBeforeSecondStatement", "SELECT 1;\0DELETE FROM GN_DICLA"sv, onlyOne},
    {"Insert", "INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('x')", "empieza por \"INSERT\""},
    {"Update", "UPDATE GN_DICLA SET NOM_CLAV = 'x'", "empieza por \"UPDATE\""},
    {"Delete", "DELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"Drop", "DROP TABLE GN_DICLA", "empieza por \"DROP\""},
    {"Create", "CREATE TABLE x (a INTEGER)", "empieza por \"CREATE\""},
    {"Begin", "BEGIN", "empieza por \"BEGIN\""},
    {"Explain", "EXPLAIN SELECT 1", "empieza por \"EXPLAIN\""},
    {"DeleteBehindBlockComment", "/* SELECT */ DELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"DeleteBehindLineComment", "-- SELECT\nDELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"ParenthesisFirst", "(SELECT 1)", "empieza por \"(\""},
    {"WithDelete", "WITH x AS (SELECT 1) DELETE FROM GN_DICLA", onlyReading},
    {"WithInsert", "WITH x(a) AS (SELECT 'x') INSERT INTO GN_DICLA (NOM_CLAV) SELECT a FROM x",
     onlyReading},
    {"Empty", "", "vacía"},
    {"Blank", "  \n\t ", "vacía"},
    {"OnlyComment", "-- nada que hacer", "vacía"},
    {"OnlySemicolon", ";", "empieza por \";\""},
};

using RefusedCommand = BackendCase<CommandCase>;

// Each command is sent with a row already in the table, so that a DELETE, DROP or INSERT that got
// through would show in what is read afterwards.
TEST_P(RefusedCommand, IsRefusedAndChangesNothing) {
    server().applyUpdates(dicla, {password(QStringLiteral("sigue"))});
    // Passing the length keeps what follows a NUL. Read as a C string, that case would shrink to
    // "SELECT 1;", which is an acceptable query, and the test would check nothing.
    const QString command
        = QString::fromUtf8(param().command.data(), qsizetype(param().command.size()));
    // The refusal must not depend on the provider: the second one accepts changes to this very
    // table through applyUpdates, but fetch does not run them.
    for (const QString &provider : {temporal, dicla})
        EXPECT_SERVER_ERROR(server().fetch(provider, command), ErrorCategory::Refused,
                            param().fragment);
    // Read through a newly opened server, so the answer comes from the database and not from the
    // session that received the command.
    const DataPacket rows = readDictionary(*database.open());
    ASSERT_EQ(rows.rows.size(), 1);
    EXPECT_EQ(valueOf(rows, 0, "NOM_CLAV"), QVariant(QStringLiteral("sigue")));
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedCommand,
                         ::testing::ValuesIn(onBothBackends(refusedCommands)), BackendCaseName());

// A query that must pass the guard, with the number of rows it gives on a database holding one
// dictionary word and no users.
struct AcceptedCase {
    const char *name;
    const char *command;
    int rows;
};

// The counterpart of refusedCommands, close to its borders: one final semicolon with blanks around
// it, leading comments, semicolons and doubled quotes inside literals, and WITH followed by a
// SELECT. A stricter guard would fail here first.
const AcceptedCase acceptedCommands[] = {
    {"Plain", "SELECT * FROM GN_DICLA", 1},
    {"LowerCaseOnTwoLines", "select cod_usua, nom_usua\nfrom gn_usuar", 0},
    {"TrailingSemicolon", "SELECT * FROM GN_DICLA;", 1},
    {"BlanksAround", "  \n SELECT * FROM GN_DICLA ;  \n", 1},
    {"LeadingBlockComment", "/* lista */ SELECT * FROM GN_DICLA", 1},
    {"LeadingLineComment", "-- lista\nSELECT * FROM GN_DICLA", 1},
    {"SemicolonInLiteral", "SELECT 'a;b' AS s FROM GN_DICLA WHERE NOM_CLAV <> 'x; DROP'", 1},
    {"QuoteInLiteral", "SELECT 'it''s; fine' AS s FROM GN_DICLA", 1},
    {"With", "WITH x(n) AS (SELECT 1) SELECT n FROM x", 1},
    {"EmptyFirstOpen", "select cod_usua, nom_usua from gn_usuar WHERE 1=0", 0},
    {"EmptyFirstOpenWithWhere", "select * from GN_DICLA\nwhere NOM_CLAV <> '' AND 1=0", 0},
    {"Subquery", "SELECT * FROM (SELECT NOM_CLAV FROM GN_DICLA) AS t", 1},
};

using AcceptedCommand = BackendCase<AcceptedCase>;

TEST_P(AcceptedCommand, ServesItsRows) {
    server().applyUpdates(dicla, {password(QStringLiteral("clave"))});
    const DataPacket packet = server().fetch(temporal, QString::fromUtf8(param().command));
    EXPECT_EQ(packet.rows.size(), param().rows);
    // Holds for the cases without rows as well: an empty result still brings its columns.
    EXPECT_FALSE(packet.columns.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, AcceptedCommand,
                         ::testing::ValuesIn(onBothBackends(acceptedCommands)), BackendCaseName());

// --- credentials ---

// Only the providers of GN_PSEGU and GN_HICLA read the passwords those tables hold; any other
// query that names a password column is refused, whatever it does with it: a filter or a sort
// would leak it a letter at a time.
const QString historyPassword = QStringLiteral("ClaveVieja1");
// Both passwords are also written out inside the commands and parameters of the case tables below.
// Change them together, or the filters there would stop matching what is stored.
const QString ldapPassword = QStringLiteral("LdapSecreta9");

// Fills the tables the credential cases read: one history row, one record, one dictionary word and
// two users. The row counts in permittedReads depend on exactly these.
void storeCredentials(AppServer &server, const TestDatabase &database) {
    server.applyUpdates(QStringLiteral("DtsPGnHicla"),
                        {insertOf({{QStringLiteral("COD_USUA"), QStringLiteral("ADMIN")},
                                   {QStringLiteral("PAS_USUA"), historyPassword},
                                   {QStringLiteral("NOM_USUA"), QStringLiteral("Administrador")},
                                   {QStringLiteral("NOM_MAQU"), QStringLiteral("PC-01")},
                                   {QStringLiteral("ACT_HORA"), fixedNow()}})});
    server.applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1},
                                          {QStringLiteral("USE_APLI"), QStringLiteral("ldap")},
                                          {QStringLiteral("PAS_APLI"), ldapPassword}})});
    server.applyUpdates(dicla, {password(QStringLiteral("123456"))});
    // Written with plain SQL because the provider of gn_usuar is read-only and would refuse an
    // insert.
    database.exec(QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua) VALUES "
                                 "('ADMIN', 'Administrador'), ('PEPE', 'Pepe Pérez')"));
}

// A query that touches a password column, the provider it is sent through and its parameters. Most
// cases rely on the defaults and give just a name and a command.
struct CredentialCase {
    const char *name;
    const char *command;
    const char *provider = "DtsPTemporal";
    QVariantList params = {};
};

// Ways to reach a password column other than through its own table's provider: by name, through a
// star, under an alias, inside a subquery or an expression, and in filters, sorts, groups and
// joins that do not show the column. The CTE case is refused although its outer query leaves the
// password out. The last two show that having a table of its own does not let a provider read
// another table's password.
const CredentialCase credentialReads[] = {
    {"HistoryPassword", "SELECT PAS_USUA FROM GN_HICLA"},
    {"LowerCase", "select pas_usua from gn_hicla"},
    {"LdapPassword", "SELECT PAS_APLI FROM GN_PSEGU"},
    {"EveryHistoryColumn", "SELECT * FROM GN_HICLA"},
    {"EveryRecordColumn", "SELECT * FROM GN_PSEGU"},
    {"QualifiedStar", "SELECT h.* FROM GN_HICLA h"},
    {"Renamed", "SELECT PAS_USUA AS nombre FROM GN_HICLA"},
    {"Subquery", "SELECT x FROM (SELECT PAS_USUA AS x FROM GN_HICLA) t"},
    {"ScalarSubquery", "SELECT (SELECT max(PAS_APLI) FROM GN_PSEGU) AS x"},
    {"CteLikeAView", "WITH v AS (SELECT COD_USUA, PAS_USUA FROM GN_HICLA) SELECT COD_USUA FROM v"},
    {"Length", "SELECT length(PAS_USUA) AS n FROM GN_HICLA"},
    {"FirstLetter", "SELECT substr(PAS_APLI, 1, 1) AS c FROM GN_PSEGU"},
    {"Concatenated", "SELECT COD_USUA || PAS_USUA AS x FROM GN_HICLA"},
    {"Aggregate", "SELECT count(DISTINCT PAS_USUA) AS n FROM GN_HICLA"},
    {"Case", "SELECT CASE WHEN PAS_APLI > 'M' THEN 1 ELSE 0 END AS x FROM GN_PSEGU"},
    {"WhereEquals", "SELECT COD_USUA FROM GN_HICLA WHERE PAS_USUA = 'ClaveVieja1'"},
    {"WhereLike", "SELECT COD_USUA FROM GN_HICLA WHERE PAS_USUA LIKE 'C%'"},
    {"WhereParameter",
     "SELECT COD_MODU FROM GN_PSEGU WHERE PAS_APLI = ?",
     "DtsPTemporal",
     {QStringLiteral("LdapSecreta9")}},
    {"OrderBy", "SELECT COD_USUA FROM GN_HICLA ORDER BY PAS_USUA"},
    {"GroupBy", "SELECT count(*) AS n FROM GN_HICLA GROUP BY PAS_USUA"},
    {"Join", "SELECT u.cod_usua FROM gn_usuar u JOIN GN_HICLA h ON h.PAS_USUA = u.nom_usua"},
    {"Exists", "SELECT cod_usua FROM gn_usuar WHERE EXISTS (SELECT 1 FROM GN_HICLA WHERE "
               "PAS_USUA LIKE 'C%')"},
    {"Union", "SELECT NOM_CLAV FROM GN_DICLA UNION SELECT PAS_USUA FROM GN_HICLA"},
    {"ThroughTheDictionary", "SELECT PAS_USUA FROM GN_HICLA", "DtsPGnDicla"},
    {"ThroughTheUserList",
     "SELECT cod_usua FROM gn_usuar WHERE EXISTS (SELECT 1 FROM GN_PSEGU WHERE PAS_APLI = 'x')",
     "DtsPGnUsuar"},
};

// A case on a database that holds both passwords, a dictionary word and two users.
template<class Case> class WithCredentials : public BackendCase<Case> {
protected:
    // Runs after the base has prepared the backend, since the rows are stored through its server.
    void SetUp() override {
        // The explicit base, and this-> below, are needed because the base class depends on the
        // template parameter and its members are not found otherwise.
        BackendCase<Case>::SetUp();
        // A skip raised in the base's SetUp returns from that function alone and not from this
        // one. Without the check, the rows would be sent to a backend that is not there.
        if (!this->IsSkipped())
            storeCredentials(this->server(), this->database);
    }
};

using CredentialRead = WithCredentials<CredentialCase>;

// Checks the category, the whole message and the statement, and then that the same server still
// answers a plain lookup.
TEST_P(CredentialRead, IsRefusedWithoutShowingIt) {
    const auto error = errorOf([&] {
        server().fetch(QString::fromLatin1(param().provider), QString::fromUtf8(param().command),
                       param().params);
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Refused);
    // The full text is compared, not a fragment, so it cannot contain a stored value, and it is
    // the same whichever way the query reached the column.
    EXPECT_EQ(error->message(),
              QStringLiteral("No se permite leer claves en esta consulta: las columnas PAS_APLI de "
                             "GN_PSEGU y PAS_USUA de GN_HICLA no se pueden mostrar, filtrar ni "
                             "ordenar fuera del proveedor de su propia tabla."));
    EXPECT_EQ(error->statement(), QString::fromUtf8(param().command));
    // The server still serves the lookups.
    EXPECT_EQ(server()
                  .fetch(temporal, QStringLiteral("select cod_usua, nom_usua from gn_usuar"))
                  .rows.size(),
              2);
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialRead,
                         ::testing::ValuesIn(onBothBackends(credentialReads)), BackendCaseName());

// A query that must be served in spite of the rule on passwords, with its number of rows.
struct ReadCase {
    const char *name;
    const char *command;
    // Counts rows of the result and not of the table: a count(*) gives 1 however many rows it
    // counts.
    qsizetype rows;
    const char *provider = "DtsPTemporal";
};

// The borders of the rule. The tables that hold passwords can be read by anyone who leaves that
// column out, and an alias spelt like a password column is allowed, because what matters is the
// column read and not the name given to it. With ADMIN and PEPE stored, the LIKE 'A%' lookup
// serves one row and the whole list two. A table's own provider may also filter and sort by its
// password.
const ReadCase permittedReads[] = {
    {"UserLookup",
     "select cod_usua, nom_usua from gn_usuar where cod_usua like 'A%' and nom_usua <> '' "
     "order by nom_usua",
     1},
    {"UserLookupFirstOpen", "select cod_usua, nom_usua from gn_usuar WHERE 1=0", 0},
    {"HistoryWithoutItsPassword",
     "SELECT COD_USUA, NOM_USUA, NOM_MAQU, ACT_HORA FROM GN_HICLA WHERE COD_USUA = 'ADMIN' "
     "ORDER BY ACT_HORA",
     1},
    {"HistoryRowsCounted", "SELECT count(*) AS n FROM GN_HICLA", 1},
    {"RecordWithoutItsPassword", "SELECT COD_MODU, USE_APLI, NOM_DOMI FROM GN_PSEGU", 1},
    {"Dictionary", "SELECT * FROM GN_DICLA", 1},
    {"UserList", "SELECT * FROM gn_usuar", 2, "DtsPGnUsuar"},
    {"AliasNamedLikeAPassword", "SELECT nom_usua AS PAS_USUA FROM gn_usuar", 2},
    {"HistoryByItsProvider", "SELECT * FROM GN_HICLA WHERE PAS_USUA = 'ClaveVieja1'", 1,
     "DtsPGnHicla"},
    {"RecordByItsProvider", "SELECT * FROM GN_PSEGU ORDER BY PAS_APLI", 1, "DtsPGpPSegu"},
};

using PermittedRead = WithCredentials<ReadCase>;

TEST_P(PermittedRead, ServesItsRows) {
    const DataPacket packet
        = server().fetch(QString::fromLatin1(param().provider), QString::fromUtf8(param().command));
    EXPECT_EQ(packet.rows.size(), param().rows);
}

INSTANTIATE_TEST_SUITE_P(Credentials, PermittedRead,
                         ::testing::ValuesIn(onBothBackends(permittedReads)), BackendCaseName());

using CredentialProviders = BothBackends;

// The two providers that own a password column get the stored text itself, neither masked nor left
// out.
TEST_P(CredentialProviders, ReadTheirOwnPasswordsAsStored) {
    storeCredentials(server(), database);
    const DataPacket history
        = server().fetch(QStringLiteral("DtsPGnHicla"), QStringLiteral("SELECT * FROM GN_HICLA"));
    ASSERT_EQ(history.rows.size(), 1);
    EXPECT_EQ(valueOf(history, 0, "PAS_USUA"), QVariant(historyPassword));
    const DataPacket record = readRecord(server());
    ASSERT_EQ(record.rows.size(), 1);
    EXPECT_EQ(valueOf(record, 0, "PAS_APLI"), QVariant(ldapPassword));
    // And change them: the refusal is about reading, through the other providers.
    server().applyUpdates(
        psegu, {changeOf(ChangeKind::Modify, record, 0,
                         {{QStringLiteral("PAS_APLI"), QStringLiteral("Otra2")}}, moduleKey)});
    // Reading through the same provider shows the new password, so the change was stored and can
    // be read back.
    EXPECT_EQ(valueOf(readRecord(server()), 0, "PAS_APLI"), QVariant(QStringLiteral("Otra2")));
}

INSTANTIATE_TEST_SUITE_P(Backends, CredentialProviders,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

// --- applying changes ---

class ApplyUpdates : public BothBackends {
protected:
    // Leaves one record with key 1 for the tests to change: USA_LOMA "S", LON_MAXI 8 and the fixed
    // time. The columns not named here are NULL.
    void SetUp() override {
        BothBackends::SetUp();
        // The base may have skipped the test, in which case there is no server to write to.
        if (IsSkipped())
            return;
        server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1},
                                                {QStringLiteral("USA_LOMA"), QStringLiteral("S")},
                                                {QStringLiteral("LON_MAXI"), 8},
                                                {QStringLiteral("ACT_HORA"), fixedNow()}})});
    }
    // Reads through a server opened for the purpose, so it sees what was committed and nothing
    // that only the session under test might see.
    QList<QVariantList> recordOnDatabase() const {
        return readRecord(*database.open()).rows.toList();
    }
};

// In an insert, the flags of each field decide whether its value is written.
TEST_P(ApplyUpdates, InsertsTheInUpdateFieldsOnly) {
    RowDelta insert = insertOf({{QStringLiteral("COD_MODU"), 2},
                                {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                                {QStringLiteral("LON_MINI"), 4}});
    for (FieldDelta &field : insert.fields) {
        // Replaces the flags, so the field is no longer marked InUpdate. Its value 4 must then be
        // left out and the column stay NULL.
        if (field.name == u"LON_MINI")
            field.flags = InWhere;
    }
    server().applyUpdates(psegu, {insert});
    const DataPacket packet = readRecord(server());
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(valueOf(packet, 1, "ACT_ESTA"), QVariant(QStringLiteral("A")));
    EXPECT_FALSE(valueOf(packet, 1, "LON_MINI").isValid());
}

// The second record has the same LON_MAXI of 8 as the first. If the row were not found by its key,
// the change could reach that one as well.
TEST_P(ApplyUpdates, ModifiesOnlyTheChangedFieldsOfTheRowFoundByItsKey) {
    server().applyUpdates(
        psegu, {insertOf({{QStringLiteral("COD_MODU"), 2}, {QStringLiteral("LON_MAXI"), 8}})});
    // Takes the old values from row 0 of what was just read and sets new ones for two fields. The
    // others keep their old value and must come out untouched.
    RowDelta modify = changeOf(
        ChangeKind::Modify, readRecord(server()), 0,
        {{QStringLiteral("LON_MAXI"), 6}, {QStringLiteral("ACT_ESTA"), QStringLiteral("M")}},
        moduleKey);
    server().applyUpdates(psegu, {modify});
    const DataPacket after = readRecord(server());
    EXPECT_EQ(valueOf(after, 0, "LON_MAXI"), QVariant(6));
    EXPECT_EQ(valueOf(after, 0, "ACT_ESTA"), QVariant(QStringLiteral("M")));
    EXPECT_EQ(valueOf(after, 0, "USA_LOMA"), QVariant(QStringLiteral("S")));
    EXPECT_EQ(valueOf(after, 0, "ACT_HORA"), QVariant(fixedNow()));
    EXPECT_EQ(valueOf(after, 1, "LON_MAXI"), QVariant(8));
}

// The row has to be looked for by the old key, 1, while the new key, 5, is written.
TEST_P(ApplyUpdates, ModifiesAKeyFieldAndDeletesByKey) {
    server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, readRecord(server()), 0,
                                           {{QStringLiteral("COD_MODU"), 5}}, moduleKey)});
    EXPECT_EQ(valueOf(readRecord(server()), 0, "COD_MODU"), QVariant(5));
    server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 2}})});
    // With keys 2 and 5 stored, row 1 is the one that was renumbered, so the delete also shows
    // that the new key finds it.
    server().applyUpdates(psegu,
                          {changeOf(ChangeKind::Delete, readRecord(server()), 1, {}, moduleKey)});
    const DataPacket after = readRecord(server());
    ASSERT_EQ(after.rows.size(), 1);
    EXPECT_EQ(valueOf(after, 0, "COD_MODU"), QVariant(2));
}

// In SQL a comparison with = NULL is not true even for a NULL, so the search for the row needs a
// null-aware comparison. Otherwise this change would end as a conflict although nobody touched the
// row.
TEST_P(ApplyUpdates, FindsARowWhoseOldValuesAreNull) {
    server().applyUpdates(dicla, {password(QStringLiteral("nula"))}); // OBS_ERVA, ACT_USUA NULL
    server().applyUpdates(dicla,
                          {changeOf(ChangeKind::Modify, readDictionary(server()), 0,
                                    {{QStringLiteral("OBS_ERVA"), QStringLiteral("vista")}})});
    EXPECT_EQ(valueOf(readDictionary(server()), 0, "OBS_ERVA"), QVariant(QStringLiteral("vista")));
}

// Both rows satisfy the same search by old values. A plain UPDATE or DELETE would hit the two of
// them, while the user changed just one.
TEST_P(ApplyUpdates, TouchesExactlyOneOfTwinRowsInATableWithoutKey) {
    server().applyUpdates(dicla,
                          {password(QStringLiteral("123456")), password(QStringLiteral("123456"))});
    server().applyUpdates(dicla,
                          {changeOf(ChangeKind::Modify, readDictionary(server()), 1,
                                    {{QStringLiteral("OBS_ERVA"), QStringLiteral("revisada")}})});
    DataPacket packet = readDictionary(server());
    ASSERT_EQ(packet.rows.size(), 2);
    // One remark in total, in either of the two rows: the sort by NOM_CLAV does not say which twin
    // comes first.
    EXPECT_EQ(int(valueOf(packet, 0, "OBS_ERVA").isValid())
                  + int(valueOf(packet, 1, "OBS_ERVA").isValid()),
              1);
    // The index of the twin still without a remark. Deleting it must leave the marked one.
    const qsizetype plain = valueOf(packet, 0, "OBS_ERVA").isValid() ? 1 : 0;
    server().applyUpdates(dicla, {changeOf(ChangeKind::Delete, packet, plain)});
    packet = readDictionary(server());
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(valueOf(packet, 0, "OBS_ERVA"), QVariant(QStringLiteral("revisada")));
}

// Trailing blanks are removed before the width is checked: the text has 205 characters, yet it is
// stored as the five of "clave" and not refused as longer than 100. A text of blanks alone becomes
// empty.
TEST_P(ApplyUpdates, StoresFixedStringsWithoutTrailingBlanks) {
    // Five letters and 200 blanks.
    const QString padded = QStringLiteral("clave") + QString(200, u' '); // wider than CHAR(100)
    server().applyUpdates(dicla, {password(padded, QStringLiteral("  "))});
    const DataPacket packet = readDictionary(server());
    EXPECT_EQ(valueOf(packet, 0, "NOM_CLAV"), QVariant(QStringLiteral("clave")));
    EXPECT_EQ(valueOf(packet, 0, "OBS_ERVA"), QVariant(QString())); // blank, not NULL
    EXPECT_TRUE(valueOf(packet, 0, "OBS_ERVA").isValid());
    // And the row is found again by those values.
    server().applyUpdates(dicla, {changeOf(ChangeKind::Delete, packet, 0)});
    EXPECT_TRUE(readDictionary(server()).rows.isEmpty());
}

// Stores each text in both string columns and compares what comes back. Seven, eight and nine
// letters surround one step of eight; nine blanks in the middle of a text are longer than a step
// and must stay; 99 and 100 letters leave one blank of padding and none.
TEST_P(ApplyUpdates, ServesFixedStringsOfEveryLengthWithTheirInnerBlanks) {
    // Lengths on both sides of the eight-blank steps the padding is skipped by.
    const QStringList values{QStringLiteral("a"),
                             QStringLiteral("abcdefg"),
                             QStringLiteral("abcdefgh"),
                             QStringLiteral("abcdefghi"),
                             QStringLiteral("x") + QString(9, u' ') + QStringLiteral("y"),
                             QStringLiteral("ñandú con tildes"),
                             QString(99, u'z'),
                             QString(100, u'w')};
    QList<RowDelta> inserts;
    for (const QString &value : values)
        inserts.append(password(value, value));
    server().applyUpdates(dicla, inserts);
    const DataPacket packet = readDictionary(server());
    QStringList served;
    for (qsizetype row = 0; row < packet.rows.size(); ++row) {
        // The same text went into both columns, so a difference would mean that one of them was
        // cut or padded.
        EXPECT_EQ(valueOf(packet, row, "OBS_ERVA"), valueOf(packet, row, "NOM_CLAV"));
        served << valueOf(packet, row, "NOM_CLAV").toString();
    }
    QStringList expected = values;
    // Both lists are sorted here because the order of the rows follows the database's collation,
    // which need not be the order in which QString compares.
    std::sort(expected.begin(), expected.end());
    std::sort(served.begin(), served.end());
    EXPECT_EQ(served, expected);
}

// The value would close an INSERT's parenthesis and drop the table if it were pasted into the
// command. It must come back letter for letter.
TEST_P(ApplyUpdates, StoresValuesAsDataNeverAsSql) {
    const QString injection = QStringLiteral("'); DROP TABLE GN_DICLA; --");
    server().applyUpdates(dicla, {password(injection)});
    const DataPacket packet = readDictionary(server());
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(valueOf(packet, 0, "NOM_CLAV"), QVariant(injection));
}

// A modification without new values has nothing to write, but the row must still be there as it
// was read.
TEST_P(ApplyUpdates, ChecksTheRowEvenWhenNothingChanged) {
    const DataPacket packet = readRecord(server());
    EXPECT_NO_THROW(
        server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, packet, 0, {}, moduleKey)}));
    // After this, packet describes a row that no longer exists, which the same empty modification
    // must report as a conflict.
    server().applyUpdates(psegu, {changeOf(ChangeKind::Delete, packet, 0, {}, moduleKey)});
    EXPECT_SERVER_ERROR(
        server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, packet, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado por otro usuario");
}

// Two sessions read the same record and the first one changes it. What the second holds is then
// out of date, and neither its modifications nor its delete may go through until it reads again.
TEST_P(ApplyUpdates, RefusesToOverwriteAChangeMadeSinceTheRowWasRead) {
    const std::unique_ptr<AppServer> userA = database.open();
    const std::unique_ptr<AppServer> userB = database.open();
    const DataPacket readByA = readRecord(*userA);
    const DataPacket readByB = readRecord(*userB);
    userA->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readByA, 0,
                                         {{QStringLiteral("LON_MAXI"), 6}}, moduleKey)});
    // Changing another field conflicts too: the row is compared with all that was read and not
    // just with the field being changed. The value "7" is valid for both columns, so the conflict
    // is the one possible reason for the refusal.
    for (const char *field : {"LON_MAXI", "USA_LOMA"}) { // the same field or another one
        EXPECT_SERVER_ERROR(
            userB->applyUpdates(
                psegu, {changeOf(ChangeKind::Modify, readByB, 0,
                                 {{QString::fromLatin1(field), QStringLiteral("7")}}, moduleKey)}),
            ErrorCategory::Conflict,
            "El registro fue modificado o eliminado por otro usuario después de leerlo. Vuelva "
            "a leer los datos e intente de nuevo.");
    }
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByB, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");
    // A third session shows that the first user's 6 is stored and that USA_LOMA kept its value
    // through the refused attempts.
    const DataPacket stored = readRecord(*database.open());
    ASSERT_EQ(stored.rows.size(), 1);
    EXPECT_EQ(valueOf(stored, 0, "LON_MAXI"), QVariant(6));
    EXPECT_EQ(valueOf(stored, 0, "USA_LOMA"), QVariant(QStringLiteral("S")));

    // With the record read again, the same user's change is accepted: the refusal does not outlast
    // the old values.
    userB->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readRecord(*userB), 0,
                                         {{QStringLiteral("LON_MAXI"), 7}}, moduleKey)});
    EXPECT_EQ(valueOf(readRecord(*userA), 0, "LON_MAXI"), QVariant(7));
}

// A deleted row is reported just like a changed one, also when the second user wanted to delete it
// as well.
TEST_P(ApplyUpdates, RefusesToChangeOrDeleteARowDeletedSinceItWasRead) {
    const std::unique_ptr<AppServer> userA = database.open();
    const std::unique_ptr<AppServer> userB = database.open();
    const DataPacket readByA = readRecord(*userA);
    const DataPacket readByB = readRecord(*userB);
    userA->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByA, 0, {}, moduleKey)});
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readByB, 0,
                                             {{QStringLiteral("LON_MAXI"), 7}}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByB, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_TRUE(recordOnDatabase().isEmpty());
}

// Without a key the old values are all that identifies the row. The second user changes just the
// remark, but the word they read is gone, so the search finds nothing and the change is a conflict
// instead of being lost silently.
TEST_P(ApplyUpdates, GuardsAlsoTheRowsOfATableWithoutKey) {
    const std::unique_ptr<AppServer> userA = database.open();
    const std::unique_ptr<AppServer> userB = database.open();
    userA->applyUpdates(dicla, {password(QStringLiteral("qwerty"))});
    const DataPacket readByA = readDictionary(*userA);
    const DataPacket readByB = readDictionary(*userB);
    userA->applyUpdates(dicla,
                        {changeOf(ChangeKind::Modify, readByA, 0,
                                  {{QStringLiteral("NOM_CLAV"), QStringLiteral("asdfgh")}})});
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(dicla,
                            {changeOf(ChangeKind::Modify, readByB, 0,
                                      {{QStringLiteral("OBS_ERVA"), QStringLiteral("nota")}})}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_EQ(valueOf(readDictionary(*database.open()), 0, "NOM_CLAV"),
              QVariant(QStringLiteral("asdfgh")));
}

// The changes of one call are all stored or none is. In both failures the bad change comes last,
// after two that are valid by themselves, so there is something to undo.
TEST_P(ApplyUpdates, RollsBackTheWholeListWhenOneChangeFails) {
    const QList<QVariantList> before = recordOnDatabase();
    const DataPacket packet = readRecord(server());
    const RowDelta good
        = changeOf(ChangeKind::Modify, packet, 0, {{QStringLiteral("LON_MAXI"), 3}}, moduleKey);
    const RowDelta newRow = insertOf({{QStringLiteral("COD_MODU"), 2}});

    // Key 1 is already taken by the record from SetUp, so the database itself rejects the third
    // change.
    EXPECT_SERVER_ERROR(
        server().applyUpdates(psegu, {good, newRow, insertOf({{QStringLiteral("COD_MODU"), 1}})}),
        ErrorCategory::Statement, "ya existe un registro con la misma clave");
    EXPECT_EQ(recordOnDatabase(), before);

    RowDelta stale
        = changeOf(ChangeKind::Modify, packet, 0, {{QStringLiteral("LON_MINI"), 1}}, moduleKey);
    // Makes the old value wrong on purpose: 8 is stored and the change claims to have read 99. The
    // fields follow the order of the packet's columns, which is why the column's index finds the
    // right one.
    stale.fields[columnIndex(packet, QStringLiteral("LON_MAXI"))].oldValue = 99;
    EXPECT_SERVER_ERROR(server().applyUpdates(psegu, {good, newRow, stale}),
                        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_EQ(recordOnDatabase(), before);

    // The same two changes pass once the bad one is gone. Had either failure left key 2 behind,
    // this insert would now be a duplicate.
    server().applyUpdates(psegu, {good, newRow});
    EXPECT_EQ(recordOnDatabase().size(), 2);
}

// The accepted side of the limits in badChanges: 30 characters fill the width where 31 are
// refused, text with blanks around a number is read as that number, and 8.0 fits an integer field
// because it is whole, unlike 2.5.
TEST_P(ApplyUpdates, AcceptsAStringOfExactlyTheWidthAndNumbersAsText) {
    server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), QStringLiteral(" 2 ")},
                                            {QStringLiteral("NOM_DOMI"), QString(30, u'x')},
                                            {QStringLiteral("NUM_DBLO"), QStringLiteral("1.5")},
                                            {QStringLiteral("LON_MAXI"), 8.0}})});
    const DataPacket packet = readRecord(server());
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(valueOf(packet, 1, "COD_MODU"), QVariant(2));
    EXPECT_EQ(valueOf(packet, 1, "NOM_DOMI").toString().size(), 30);
    EXPECT_EQ(valueOf(packet, 1, "NUM_DBLO"), QVariant(1.5));
    EXPECT_EQ(valueOf(packet, 1, "LON_MAXI"), QVariant(8));
}

// An empty list is a valid request and not an error.
TEST_P(ApplyUpdates, DoesNothingForAnEmptyList) {
    const QList<QVariantList> before = recordOnDatabase();
    server().applyUpdates(psegu, {});
    EXPECT_EQ(recordOnDatabase(), before);
}

INSTANTIATE_TEST_SUITE_P(Backends, ApplyUpdates,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

// One change that must be refused, with the provider it goes to and the kind and text of the
// error.
struct BadChangeCase {
    const char *name;
    const char *provider;
    RowDelta change;
    // Refused when the request itself is not allowed or not well formed; Statement when a value
    // does not fit its field or the database rejects the row.
    ErrorCategory category;
    const char *fragment;
};

// An insert with a free key, 3, and one more field, so that the field under test is the one cause
// of the refusal. SetUp stores key 1 only.
RowDelta insertOne(const char *field, QVariant value) {
    return insertOf(
        {{QStringLiteral("COD_MODU"), 3}, {QString::fromLatin1(field), std::move(value)}});
}

const BadChangeCase badChanges[] = {
    {"UnknownField", "DtsPGpPSegu", insertOne("NO_EXISTE", 1), ErrorCategory::Refused,
     "\"NO_EXISTE\" no es una columna de la tabla GN_PSEGU"},
    {"FieldTwice", "DtsPGpPSegu",
     RowDelta{
         ChangeKind::Insert,
         {FieldDelta{QStringLiteral("COD_MODU"), ColumnType::SmallInt, InUpdate, {}, 3, false},
          FieldDelta{QStringLiteral("cod_modu"), ColumnType::SmallInt, InUpdate, {}, 4, false}}},
     ErrorCategory::Refused, "aparece dos veces"},
    {"NoKeyNorWhereField", "DtsPGpPSegu",
     RowDelta{
         ChangeKind::Delete,
         {FieldDelta{QStringLiteral("COD_MODU"), ColumnType::SmallInt, InUpdate, 1, 1, false}}},
     ErrorCategory::Refused, "no identifica el registro"},
    {"ReadOnlyUserList", "DtsPGnUsuar",
     insertOf({{QStringLiteral("cod_usua"), QStringLiteral("X")}}), ErrorCategory::Refused,
     "solo lectura"},
    {"ReadOnlyLookups", "DtsPTemporal", insertOne("LON_MAXI", 1), ErrorCategory::Refused,
     "solo lectura"},
    {"UnknownProvider", "DtsPGnOtro", insertOne("LON_MAXI", 1), ErrorCategory::Refused,
     "DtsPGnOtro"},
    {"StringTooLong", "DtsPGpPSegu", insertOne("NOM_DOMI", QString(31, u'x')),
     ErrorCategory::Statement, "NOM_DOMI tiene 31 caracteres y el campo admite como máximo 30"},
    {"FlagTooLong", "DtsPGpPSegu", insertOne("USA_LOMA", QStringLiteral("SI")),
     ErrorCategory::Statement, "admite como máximo 1"},
    {"SmallIntTooBig", "DtsPGpPSegu", insertOne("LON_MAXI", 32768), ErrorCategory::Statement,
     "fuera del rango del campo LON_MAXI"},
    {"SmallIntNotWhole", "DtsPGpPSegu", insertOne("LON_MAXI", 2.5), ErrorCategory::Statement,
     "no es válido para el campo LON_MAXI"},
    {"SmallIntWord", "DtsPGpPSegu", insertOne("LON_MAXI", QStringLiteral("ocho")),
     ErrorCategory::Statement, "\"ocho\" no es válido para el campo LON_MAXI"},
    {"DoubleNotANumber", "DtsPGpPSegu", insertOne("NUM_DBLO", std::nan("")),
     ErrorCategory::Statement, "NUM_DBLO"},
    {"DateTimeWord", "DtsPGpPSegu", insertOne("ACT_HORA", QStringLiteral("mañana")),
     ErrorCategory::Statement, "\"mañana\" no es válido para el campo ACT_HORA"},
    {"InvalidDateTime", "DtsPGpPSegu", insertOne("ACT_HORA", QDateTime()), ErrorCategory::Statement,
     "ACT_HORA"},
    {"NullKey", "DtsPGpPSegu", insertOf({{QStringLiteral("COD_MODU"), QVariant()}}),
     ErrorCategory::Statement, "La base de datos rechazó la orden"},
    {"DuplicateKey", "DtsPGpPSegu", insertOf({{QStringLiteral("COD_MODU"), 1}}),
     ErrorCategory::Statement, "ya existe un registro con la misma clave"},
};

class BadChange : public BackendCase<BadChangeCase> {
protected:
    // Stores the record whose key the DuplicateKey case repeats. It also gives the test a row that
    // must stay as it is.
    void SetUp() override {
        BackendCase::SetUp();
        if (!IsSkipped())
            server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1}})});
    }
};

TEST_P(BadChange, IsRefusedWithItsReasonAndWritesNothing) {
    // Taken from a separate session before the attempt and compared with another one after it, so
    // a partial write would show.
    const QList<QVariantList> before = readRecord(*database.open()).rows.toList();
    EXPECT_SERVER_ERROR(
        server().applyUpdates(QString::fromLatin1(param().provider), {param().change}),
        param().category, param().fragment);
    EXPECT_EQ(readRecord(*database.open()).rows, before);
}

INSTANTIATE_TEST_SUITE_P(Changes, BadChange, ::testing::ValuesIn(onBothBackends(badChanges)),
                         BackendCaseName());

// --- many workstations at once ---

using ConcurrentPosts = BothBackends;

// One server per client, as the network server opens them, all posting rows of distinct keys at
// the same moment: each post waits for the others instead of failing, and every row lands once.
TEST_P(ConcurrentPosts, WaitForEachOtherAndAllLand) {
    // 50 clients with 40 posts each make 2000 rows. The keys are client * 40 + post: client 3 at
    // its post 5 writes 125, and the last one is 49 * 40 + 39 = 1999, so none repeats and all fit
    // in a 16-bit field.
    constexpr int clients = 50;
    constexpr int postsEach = 40;
    server(); // the schema, before the clients race for it
    // Opened one after another before the threads exist, so the race is between the posts and not
    // between the connections.
    std::vector<std::unique_ptr<AppServer>> servers;
    for (int i = 0; i < clients; ++i)
        servers.push_back(database.open());
    // Holds each thread until all of them have arrived, so that the first posts really coincide.
    std::latch start(clients);
    std::atomic<int> failures{0};
    // One place per client. Each thread writes just its own element and the list is not resized
    // meanwhile, so no lock is needed.
    std::vector<std::string> messages(clients);
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // client is copied because the loop changes it while the threads run. The rest is captured
        // by reference and outlives them, since they are joined below.
        threads.emplace_back([&, client] {
            start.arrive_and_wait();
            for (int post = 0; post < postsEach; ++post) {
                try {
                    servers[static_cast<size_t>(client)]->applyUpdates(
                        psegu, {insertOf({{QStringLiteral("COD_MODU"), client * postsEach + post},
                                          {QStringLiteral("ACT_USUA"),
                                           QStringLiteral("C%1").arg(client)}})});
                } catch (const ServerError &error) {
                    // Atomic, because several threads may fail at once. The client goes on with
                    // its next post after a failure.
                    ++failures;
                    messages[static_cast<size_t>(client)] = error.message().toStdString();
                }
            }
        });
    }
    // The messages may be read only after this: until then the threads can still write them.
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);
    for (const std::string &message : messages)
        EXPECT_EQ(message, "");
    EXPECT_EQ(database.column(QStringLiteral("SELECT count(*) FROM GN_PSEGU")),
              QStringList{QString::number(clients * postsEach)});
    // The total alone would not reveal one row stored twice and another one lost; the number of
    // distinct keys would.
    EXPECT_EQ(database.column(QStringLiteral("SELECT count(DISTINCT COD_MODU) FROM GN_PSEGU")),
              QStringList{QString::number(clients * postsEach)});
}

INSTANTIATE_TEST_SUITE_P(Backends, ConcurrentPosts,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

// --- late-bound methods ---

using Call = BothBackends;

// The date travels as a double that counts days. Converted back it must equal the servers' fixed
// clock, so the fraction of the day has to survive the trip.
TEST_P(Call, AnswersTheServerClockAsAnOleDate) {
    const QVariant now = server().call(QStringLiteral("buscarfechaservidor"));
    EXPECT_EQ(now.typeId(), QMetaType::Double);
    EXPECT_EQ(fromOleDate(now.toDouble()), fixedNow());
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("BorrarTodo")), ErrorCategory::Refused,
                        "Método desconocido: BorrarTodo");
}

// The answer depends on the backend, which lets a client write its SQL for the right database. An
// argument the method does not take is refused, not ignored.
TEST_P(Call, NamesTheSqlOfItsDatabase) {
    EXPECT_EQ(server().call(QStringLiteral("BuscarDialectoSQL")).toString(),
              GetParam() == Backend::Sqlite ? u"SQLite" : u"PostgreSQL");
    EXPECT_SERVER_ERROR(server().call(QStringLiteral("BuscarDialectoSQL"), {1}),
                        ErrorCategory::Refused, "BuscarDialectoSQL lleva 0 argumento(s)");
}

INSTANTIATE_TEST_SUITE_P(Backends, Call, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName());

// --- applies sent again ---

using ApplyOnce = BothBackends;

// The identifier makes a repeated send harmless: a client that lost the reply can send the same
// changes again. The dictionary has no key, so a second apply would not be rejected by the
// database but would show as another row.
TEST_P(ApplyOnce, AnIdentifierAlreadyCommittedAppliesNothingAgain) {
    const QByteArray first(16, 'a');
    const QByteArray second(16, 'b');
    const QList<RowDelta> post{password(QStringLiteral("repetida"))};
    server().applyUpdatesOnce(first, dicla, post);
    server().applyUpdatesOnce(first, dicla, post);
    EXPECT_EQ(readDictionary(server()).rows.size(), 1);
    // Sent again on another session of the database, as after a reconnection.
    database.open()->applyUpdatesOnce(first, dicla, post);
    // The second session did not see the first apply, so the identifier must be kept in the
    // database and not in the server object.
    EXPECT_EQ(readDictionary(server()).rows.size(), 1);
    // The same rows under a new identifier are a new request and are stored again: only the
    // identifier decides.
    server().applyUpdatesOnce(second, dicla, post);
    EXPECT_EQ(readDictionary(server()).rows.size(), 2) << "another apply of the same rows";
}

// The identifier is recorded in the apply's transaction: an apply that fails leaves none, and
// the same identifier applies later.
TEST_P(ApplyOnce, AFailedApplyRecordsNoIdentifier) {
    // Used for the failing apply and again for the one that must succeed.
    const QByteArray id(16, 'c');
    // Inserting, reading and deleting a row leaves stored describing something that is gone, so a
    // delete built from it is sure to conflict.
    server().applyUpdates(dicla, {password(QStringLiteral("vieja"))});
    const DataPacket stored = readDictionary(server());
    server().applyUpdates(dicla, {changeOf(ChangeKind::Delete, stored, 0)});
    // The insert comes first and is valid; the delete after it fails and must take the insert back
    // with it.
    EXPECT_SERVER_ERROR(server().applyUpdatesOnce(id, dicla,
                                                  {password(QStringLiteral("nueva")),
                                                   changeOf(ChangeKind::Delete, stored, 0)}),
                        ErrorCategory::Conflict, "");
    EXPECT_EQ(readDictionary(server()).rows.size(), 0);
    // Had the failed attempt left its identifier behind, this call would do nothing and the table
    // would stay empty.
    server().applyUpdatesOnce(id, dicla, {password(QStringLiteral("nueva"))});
    EXPECT_EQ(readDictionary(server()).rows.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, ApplyOnce, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName());

// --- bounds of a request ---

// Runs until something stops it.
const QString endlessQuery = QStringLiteral(
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) SELECT count(*) FROM r");

using RequestBounds = BothBackends;

// Both of the PostgreSQL server's sessions: a provider that may read credentials runs on the
// server's, a lookup provider on the lookup role's.
TEST_P(RequestBounds, AStatementPastItsTimeIsCancelledAndTheServerGoesOn) {
    // The first value bounds the time of a request and the second the size of its reply. Zero
    // leaves that bound out.
    server().setRequestLimits({std::chrono::milliseconds(300), 0});
    for (const QString &provider : {temporal, psegu}) {
        SCOPED_TRACE(provider.toStdString());
        EXPECT_SERVER_ERROR(server().fetch(provider, endlessQuery), ErrorCategory::Refused,
                            "La orden tardó más de 300 ms, el tiempo máximo");
        // The limit is still in force here, but the cancelled statement must not leave the session
        // unusable for a quick query.
        EXPECT_NO_THROW(readDictionary(server()));
    }
    // Writing works as well after the two cancelled queries, so no transaction was left open or
    // broken.
    server().applyUpdates(dicla, {password(QStringLiteral("tras-el-limite"))});
    EXPECT_EQ(readDictionary(server()).rows.size(), 1);
}

// The query runs in its own thread while this one calls cancel on the same server, the one call
// made from outside the thread that is using it.
TEST_P(RequestBounds, ACancelFromAnotherThreadStopsTheRunningStatement) {
    // Much longer than the test needs. If cancelling did not work, the query would still end by
    // itself and the join below would return.
    server().setRequestLimits({std::chrono::minutes(2), 0}); // the test's own bound
    // Written by the thread and read after the join, so it needs no lock.
    std::optional<ServerError> error;
    std::atomic_bool ended{false};
    std::thread running([&] {
        error = errorOf([&] { server().fetch(temporal, endlessQuery); });
        ended = true;
    });
    // Again and again: a cancel before the statement starts does not stop it.
    const QDeadlineTimer patience(30'000);
    // Cancels every 50 ms until the query has ended, giving up after 30 seconds.
    while (!ended && !patience.hasExpired()) {
        server().cancel();
        QThread::msleep(50);
    }
    running.join();
    ASSERT_TRUE(error);
    // A cancelled request counts as a connection error, while one that ran past its time is
    // Refused, so a caller can tell the two apart.
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    EXPECT_TRUE(error->message().contains(QStringLiteral("La orden se canceló")))
        << error->message().toStdString();
    // There is nothing to stop at this point, and the cancel must not be remembered for the query
    // that follows.
    server().cancel(); // between requests: the next one is not stopped
    EXPECT_NO_THROW(readDictionary(server()));
}

// The size is watched while rows come in, so a reply that is too big is given up before it is
// complete. The server must answer normally afterwards.
TEST_P(RequestBounds, AReplyPastItsSizeIsRefusedWhileItsRowsAreRead) {
    // No limit on time, and 1 << 20 = 1048576 bytes, the 1 MiB of the message.
    server().setRequestLimits({std::chrono::milliseconds(0), 1 << 20});
    const QString rows
        = QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 "
                         "FROM r WHERE n < %1) SELECT n, 'abcdefghijklmnopqrstuvwxyz' "
                         "AS t FROM r");
    // 1000 rows of 26 letters are about 26000 bytes of text and pass. The 100000 rows asked for
    // below would be 2.6 million and do not.
    EXPECT_EQ(server().fetch(temporal, rows.arg(1000)).rows.size(), 1000);
    const char *refusal = "La respuesta a la consulta supera 1 MiB, el tamaño máximo";
    EXPECT_SERVER_ERROR(server().fetch(temporal, rows.arg(100'000)), ErrorCategory::Refused,
                        refusal);
    // One value alone.
    const QString huge = GetParam() == Backend::Sqlite
                             ? QStringLiteral("SELECT printf('%.*c', 2000000, 'x') AS t")
                             : QStringLiteral("SELECT repeat('x', 2000000) AS t");
    // A single row with two million characters: counting only between rows would let it through.
    // Each database has its own function to build such a text, hence the two queries.
    EXPECT_SERVER_ERROR(server().fetch(temporal, huge), ErrorCategory::Refused, refusal);
    EXPECT_NO_THROW(readDictionary(server()));
}

INSTANTIATE_TEST_SUITE_P(Backends, RequestBounds,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
