// The guard on fetched commands against SQLite's own statements and pragma functions, refused
// before they can run.
#include "ServerTestSupport.h"

#include <string_view>

namespace appserver::test {
namespace {

struct CommandCase {
    const char *name;
    std::string_view command;
    const char *fragment; // of the refusal
};

constexpr const char *onlyReading = "solo lectura";

// SQLite's own commands and pragma functions; what every backend refuses is tested in
// tests/network/BackendTest.cpp.
const CommandCase refusedCommands[] = {
    {"Replace", "REPLACE INTO GN_DICLA (NOM_CLAV) VALUES ('x')", "empieza por \"REPLACE\""},
    {"Pragma", "PRAGMA table_info(GN_DICLA)", "empieza por \"PRAGMA\""},
    {"PragmaWrite", "pragma writable_schema = 1", "empieza por \"pragma\""},
    {"Attach", "ATTACH DATABASE 'otra.db' AS otra", "empieza por \"ATTACH\""},
    {"Vacuum", "VACUUM", "empieza por \"VACUUM\""},
    {"PragmaFunction", "SELECT * FROM pragma_table_info('GN_DICLA')", onlyReading},
    {"PragmaFunctionInSubquery", "SELECT (SELECT count(*) FROM pragma_database_list) AS n",
     onlyReading},
};

// Uses WithParamInterface because ServerTest already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class RefusedCommand : public ServerTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(RefusedCommand, IsRefusedAndChangesNothing) {
    // Gives REPLACE a table with a known row, so that any change would show below.
    server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("sigue")}})});
    const CommandCase &c = GetParam();
    // Built from pointer and length, as a string_view does not promise a closing null.
    const QString command = QString::fromUtf8(c.command.data(), qsizetype(c.command.size()));
    for (const char *provider : {"DtsPTemporal", "DtsPGnDicla"})
        EXPECT_SERVER_ERROR(server().fetch(QString::fromLatin1(provider), command),
                            ErrorCategory::Refused, c.fragment);
    // Read through a second server, so the check sees what is in the file and not the first
    // server's state.
    const QList<QVariantList> rows = rowsOnFile(QStringLiteral("GN_DICLA"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0][3].toString(), QStringLiteral("sigue"));
    // The ATTACH case names a relative path, so a file created by it would appear in the working
    // directory.
    EXPECT_FALSE(QFile::exists(QStringLiteral("otra.db")));
}

INSTANTIATE_TEST_SUITE_P(Commands, RefusedCommand, ::testing::ValuesIn(refusedCommands),
                         CaseName());

} // namespace
} // namespace appserver::test
