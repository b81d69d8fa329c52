// The schema: the four tables with their declared types, built and upgraded by numbered
// migrations that each run once per file.
#include "ServerTestSupport.h"

#include "appserver/sqlite/SqliteMigrations.h"

namespace appserver::test {
namespace {

// One expected column. Its position in the array counts as well, because the test compares by
// index with what SELECT * returns.
struct ExpectedColumn {
    const char *name;
    ColumnType type;
    // Nonzero for the text columns below and 0 for the numeric and date-time ones.
    int width;
    // Set on text columns alone. Four text columns of psegu have it false: UTI_DIRA, NOM_DOMI,
    // TIP_VALI and ADI_EMAI.
    bool fixed;
};

constexpr ColumnType S = ColumnType::String;
constexpr ColumnType I = ColumnType::SmallInt;
constexpr ColumnType D = ColumnType::Double;
constexpr ColumnType T = ColumnType::DateTime;

// Names are compared with their case, so the lower-case uti_tble and nom_tble among upper-case
// neighbours are part of the expectation.
const ExpectedColumn psegu[] = {
    {"ACT_USUA", S, 8, true},  {"ACT_HORA", T, 0, false},  {"ACT_ESTA", S, 1, true},
    {"COD_MODU", I, 0, false}, {"ACT_SEGU", S, 1, true},   {"USA_DICC", S, 1, true},
    {"USA_LOMI", S, 1, true},  {"LON_MINI", I, 0, false},  {"USA_LOMA", S, 1, true},
    {"LON_MAXI", I, 0, false}, {"CON_CIGU", S, 1, true},   {"CON_CINV", S, 1, true},
    {"CON_CNCA", S, 1, true},  {"CON_CNUC", I, 0, false},  {"CON_TCAR", S, 1, true},
    {"CON_CSEG", S, 1, true},  {"CON_NCSE", S, 1, true},   {"INA_USUA", S, 1, true},
    {"INA_NINT", S, 1, true},  {"INA_VENC", S, 1, true},   {"GEN_LERR", S, 1, true},
    {"CAM_CADM", S, 1, true},  {"USA_HCLA", S, 1, true},   {"CON_DINV", I, 0, false},
    {"CON_TDIN", S, 1, true},  {"CON_IGAN", S, 1, true},   {"CON_INAN", S, 1, true},
    {"CON_NCAN", S, 1, true},  {"CON_NUCA", S, 1, true},   {"ENC_CLAV", S, 1, true},
    {"USU_ACTU", S, 1, true},  {"uti_tble", S, 1, true},   {"nom_tble", S, 30, true},
    {"UTI_DIRA", S, 1, false}, {"NOM_DOMI", S, 30, false}, {"TIP_VALI", S, 1, false},
    {"BLO_USUA", S, 1, true},  {"NUM_DBLO", D, 0, false},  {"DEL_USUA", S, 1, true},
    {"NUM_DDEL", D, 0, false}, {"EXP_CLAV", S, 1, true},   {"DIA_EXPI", D, 0, false},
    {"CAM_PASS", S, 1, true},  {"PER_PASS", D, 0, false},  {"ADI_EMAI", S, 50, false},
    {"ADI_CONT", S, 1, true},  {"NUM_PORT", I, 0, false},  {"NOM_ARBO", S, 10, true},
    {"USE_APLI", S, 30, true}, {"PAS_APLI", S, 30, true},  {"LET_MAYU", S, 1, true},
    {"NUM_LMAY", I, 0, false}, {"RES_CLAV", S, 1, true},   {"USA_DICU", S, 1, true},
    {"HIS_USUA", S, 1, true},  {"UTI_ESQU", S, 1, true},   {"PED_CLAV", S, 1, true},
};
const ExpectedColumn dicla[] = {
    {"ACT_USUA", S, 8, true},   {"ACT_HORA", T, 0, false},  {"ACT_ESTA", S, 1, true},
    {"NOM_CLAV", S, 100, true}, {"OBS_ERVA", S, 255, true},
};
const ExpectedColumn hicla[] = {
    {"ACT_USUA", S, 8, true},  {"ACT_HORA", T, 0, false},  {"ACT_ESTA", S, 1, true},
    {"COD_USUA", S, 8, true},  {"PAS_USUA", S, 100, true}, {"NOM_MAQU", S, 50, true},
    {"NOM_USUA", S, 50, true},
};
const ExpectedColumn usuar[] = {{"cod_usua", S, 8, true}, {"nom_usua", S, 40, true}};

struct TableCase {
    const char *provider;
    const char *table;
    // A view of one of the arrays above, which takes its length from the array; the test gets the
    // expected number of columns from it.
    std::span<const ExpectedColumn> columns;
};

const TableCase tableCases[] = {
    {"DtsPGpPSegu", "GN_PSEGU", psegu},
    {"DtsPGnDicla", "GN_DICLA", dicla},
    {"DtsPGnHicla", "GN_HICLA", hicla},
    {"DtsPGnUsuar", "gn_usuar", usuar},
};

class SchemaTable : public ServerTest, public ::testing::WithParamInterface<TableCase> {};

// Checks the packet's column descriptions and not its rows, so nothing has to be inserted first.
TEST_P(SchemaTable, ServesEveryColumnWithItsDeclaredType) {
    const TableCase &c = GetParam();
    const DataPacket packet
        = server().fetch(QString::fromLatin1(c.provider),
                         QStringLiteral("SELECT * FROM %1").arg(QString::fromLatin1(c.table)));
    // Must be an ASSERT: with fewer columns than expected, the loop below would index past the end
    // of packet.columns.
    ASSERT_EQ(packet.columns.size(), qsizetype(c.columns.size()));
    for (size_t i = 0; i < c.columns.size(); ++i) {
        const Column &column = packet.columns[qsizetype(i)];
        const ExpectedColumn &expected = c.columns[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(column.name, QString::fromLatin1(expected.name));
        EXPECT_EQ(column.type, expected.type);
        EXPECT_EQ(column.width, expected.width);
        EXPECT_EQ(column.fixed, expected.fixed);
    }
}

// The table name becomes the test's suffix, so it may hold only letters, digits and underscores
// and must not repeat.
INSTANTIATE_TEST_SUITE_P(Tables, SchemaTable, ::testing::ValuesIn(tableCases),
                         [](const auto &table) { return std::string(table.param.table); });

// Takes the expected versions from the migration list itself, so a new migration needs no change
// here. They are turned into text because RawFile::column is compared as a list of strings.
QStringList allVersions() {
    QStringList versions;
    for (const sqlite::Migration &migration : sqlite::migrations())
        versions.append(QString::number(migration.version));
    return versions;
}

using Migrations = ServerTest;

TEST_F(Migrations, RecordEachMigrationOnceOnANewFile) {
    server();
    RawFile file(path());
    // The rows are sorted by version, so the comparison also requires migrations() to be listed in
    // ascending order. A version that was skipped would make the two lists differ.
    EXPECT_EQ(file.column("SELECT version FROM schema_version ORDER BY version"), allVersions());
}

TEST_F(Migrations, RunNothingAgainWhenTheFileIsReopened) {
    server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("123456")}})});
    // Joining version and applied_at into one string means that a migration recorded again with
    // another time shows up, even if the version numbers stay the same.
    const QStringList before = RawFile(path()).column("SELECT version || ' ' || applied_at FROM "
                                                      "schema_version ORDER BY version");
    for (int i = 0; i < 2; ++i)
        openServer();
    RawFile file(path());
    EXPECT_EQ(
        file.column("SELECT version || ' ' || applied_at FROM schema_version ORDER BY version"),
        before);
    // The row written before the reopenings must still be there once, which would fail if a
    // migration had rebuilt the table.
    EXPECT_EQ(file.column("SELECT NOM_CLAV FROM GN_DICLA"), QStringList{QStringLiteral("123456")});
}

TEST_F(Migrations, UpgradeAFileOfAnOlderVersionKeepingItsRows) {
    {
        // The file is built by hand before the first call of server(), so that call finds version
        // 1 already in place and has to upgrade it.
        RawFile old(path());
        old.exec("CREATE TABLE schema_version (version INTEGER PRIMARY KEY, applied_at TEXT NOT "
                 "NULL)");
        // Runs the first entry of the list and records it as version 1 in the next statement, so
        // this setup relies on that entry being migration 1. Without the record the server would
        // run it again over tables that already exist, which makes opening fail as in
        // LeaveTheFileUnchangedWhenOneFails.
        old.exec(sqlite::migrations()[0].sql);
        old.exec("INSERT INTO schema_version VALUES (1, '2020-01-01 00:00:00.000')");
        old.exec("INSERT INTO gn_usuar VALUES ('ADMIN', 'Administrador')");
    }
    server();
    RawFile file(path());
    EXPECT_EQ(file.column("SELECT version FROM schema_version ORDER BY version"), allVersions());
    // The old time must survive, which shows that the first migration was neither run nor recorded
    // again.
    EXPECT_EQ(file.column("SELECT applied_at FROM schema_version WHERE version = 1"),
              QStringList{QStringLiteral("2020-01-01 00:00:00.000")});
    // The indexes present after the upgrade, in name order. SQLite names its automatic indexes
    // sqlite_autoindex_..., so the pattern leaves them out. A migration that adds or drops an
    // index with this prefix needs this list changed too.
    EXPECT_EQ(file.column("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                          "'GN_%' ORDER BY name"),
              (QStringList{QStringLiteral("GN_AUDIT_FEC_AUDI"), QStringLiteral("GN_DICLA_NOM_CLAV"),
                           QStringLiteral("GN_DICLA_NOM_CLAV_INICIAL"),
                           QStringLiteral("GN_DICLA_NOM_CLAV_INICIALES"),
                           QStringLiteral("GN_DICLA_NOM_CLAV_LOWER"),
                           QStringLiteral("GN_DICLA_OBS_ERVA_LOWER"),
                           QStringLiteral("GN_HICLA_COD_USUA")}));
    EXPECT_EQ(file.column("SELECT nom_usua FROM gn_usuar"),
              QStringList{QStringLiteral("Administrador")});
}

TEST_F(Migrations, RefuseAFileOfANewerServer) {
    server();
    // 99 stands for a version this server does not know, so it must stay above the highest number
    // in migrations().
    RawFile(path()).exec("INSERT INTO schema_version VALUES (99, '2099-01-01 00:00:00.000')");
    EXPECT_SERVER_ERROR(openServer(), ErrorCategory::Connection, "versión 99");
}

TEST_F(Migrations, LeaveTheFileUnchangedWhenOneFails) {
    // A table of another application in the way of the first migration.
    RawFile(path()).exec("CREATE TABLE GN_DICLA (otra_cosa TEXT)");
    EXPECT_SERVER_ERROR(openServer(), ErrorCategory::Connection, "migración 1");
    RawFile file(path());
    // The table that was in the way is the only thing left: neither schema_version nor any table
    // or index created before the failure may remain, so the failed migration has to be undone as
    // a whole.
    EXPECT_EQ(file.column("SELECT name FROM sqlite_master ORDER BY name"),
              QStringList{QStringLiteral("GN_DICLA")});
}

} // namespace
} // namespace appserver::test
