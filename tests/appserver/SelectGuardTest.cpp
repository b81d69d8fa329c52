// The guard on fetched commands: exactly one read-only SELECT, anything else refused before it
// can run.
#include "ServerTestSupport.h"

#include <string_view>

namespace appserver::test {
namespace {

using namespace std::string_view_literals;

struct CommandCase {
    const char *name;
    std::string_view command;
    const char *fragment; // of the refusal
};

constexpr const char *onlyReading = "solo lectura";
constexpr const char *onlyOne = "única consulta";

const CommandCase refusedCommands[] = {
    {"SecondSelect", "SELECT 1; SELECT 2", onlyOne},
    {"DropAfterSelect", "SELECT * FROM GN_DICLA; DROP TABLE GN_DICLA", onlyOne},
    {"DropAfterCondition", "SELECT * FROM GN_DICLA WHERE NOM_CLAV = 'a'; DROP TABLE GN_DICLA --",
     onlyOne},
    {"DeleteAfterUnion", "select 1 union select 2; delete from GN_DICLA", onlyOne},
    {"SemicolonHiddenInComment", "SELECT 1 /* ; */; DELETE FROM GN_DICLA", onlyOne},
    {"DoubleSemicolon", "SELECT 1;;", onlyOne},
    {"NulBeforeSecondStatement", "SELECT 1;\0DELETE FROM GN_DICLA"sv, onlyOne},
    {"Insert", "INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('x')", "empieza por \"INSERT\""},
    {"Replace", "REPLACE INTO GN_DICLA (NOM_CLAV) VALUES ('x')", "empieza por \"REPLACE\""},
    {"Update", "UPDATE GN_DICLA SET NOM_CLAV = 'x'", "empieza por \"UPDATE\""},
    {"Delete", "DELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"Drop", "DROP TABLE GN_DICLA", "empieza por \"DROP\""},
    {"Create", "CREATE TABLE x (a)", "empieza por \"CREATE\""},
    {"Pragma", "PRAGMA table_info(GN_DICLA)", "empieza por \"PRAGMA\""},
    {"PragmaWrite", "pragma writable_schema = 1", "empieza por \"pragma\""},
    {"Attach", "ATTACH DATABASE 'otra.db' AS otra", "empieza por \"ATTACH\""},
    {"Begin", "BEGIN", "empieza por \"BEGIN\""},
    {"Vacuum", "VACUUM", "empieza por \"VACUUM\""},
    {"Explain", "EXPLAIN SELECT 1", "empieza por \"EXPLAIN\""},
    {"DeleteBehindBlockComment", "/* SELECT */ DELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"DeleteBehindLineComment", "-- SELECT\nDELETE FROM GN_DICLA", "empieza por \"DELETE\""},
    {"ParenthesisFirst", "(SELECT 1)", "empieza por \"(\""},
    {"WithDelete", "WITH x AS (SELECT 1) DELETE FROM GN_DICLA", onlyReading},
    {"WithInsert", "WITH x(a) AS (SELECT 'x') INSERT INTO GN_DICLA (NOM_CLAV) SELECT a FROM x",
     onlyReading},
    {"PragmaFunction", "SELECT * FROM pragma_table_info('GN_DICLA')", onlyReading},
    {"PragmaFunctionInSubquery", "SELECT (SELECT count(*) FROM pragma_database_list) AS n",
     onlyReading},
    {"Empty", "", "vacía"},
    {"Blank", "  \n\t ", "vacía"},
    {"OnlyComment", "-- nada que hacer", "vacía"},
    {"OnlySemicolon", ";", "empieza por \";\""},
};

class RefusedCommand : public ServerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RefusedCommand, IsRefusedAndChangesNothing) {
    server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("sigue")}})});
    const CommandCase &c = GetParam();
    const QString command = QString::fromUtf8(c.command.data(), qsizetype(c.command.size()));
    for (const char *provider : {"DtsPTemporal", "DtsPGnDicla"})
        EXPECT_SERVER_ERROR(server().fetch(QString::fromLatin1(provider), command),
                            ErrorCategory::Refused, c.fragment);
    const QList<QVariantList> rows = rowsOnFile(QStringLiteral("GN_DICLA"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("sigue"));
    EXPECT_FALSE(QFile::exists(QStringLiteral("otra.db")));
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedCommand, ::testing::ValuesIn(refusedCommands),
                         CaseName());

struct AcceptedCase {
    const char *name;
    const char *command;
    int rows;
};

const AcceptedCase acceptedCommands[] = {
    {"Plain", "SELECT * FROM GN_DICLA", 1},
    {"LowerCaseOnTwoLines", "select cod_usua, nom_usua\nfrom gn_usuar", 0},
    {"TrailingSemicolon", "SELECT * FROM GN_DICLA;", 1},
    {"BlanksAround", "  \n SELECT * FROM GN_DICLA ;  \n", 1},
    {"LeadingBlockComment", "/* lista */ SELECT * FROM GN_DICLA", 1},
    {"LeadingLineComment", "-- lista\nSELECT * FROM GN_DICLA", 1},
    {"SemicolonInLiteral", "SELECT 'a;b' AS s FROM GN_DICLA WHERE NOM_CLAV <> 'x; DROP'", 1},
    {"With", "WITH x(n) AS (SELECT 1) SELECT n FROM x", 1},
    {"EmptyFirstOpen", "select cod_usua, nom_usua from gn_usuar WHERE 1=0", 0},
    {"EmptyFirstOpenWithWhere", "select * from GN_DICLA\nwhere NOM_CLAV <> '' AND 1=0", 0},
    {"Subquery", "SELECT * FROM (SELECT NOM_CLAV FROM GN_DICLA) AS t", 1},
};

class AcceptedCommand : public ServerTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(AcceptedCommand, ServesItsRows) {
    server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("clave")}})});
    const AcceptedCase &c = GetParam();
    const DataPacket packet
        = server().fetch(QStringLiteral("DtsPTemporal"), QString::fromUtf8(c.command));
    EXPECT_EQ(packet.rows.size(), c.rows);
    EXPECT_FALSE(packet.columns.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, AcceptedCommand, ::testing::ValuesIn(acceptedCommands),
                         CaseName());

} // namespace
} // namespace appserver::test
