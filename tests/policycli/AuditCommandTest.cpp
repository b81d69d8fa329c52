// tarvex-policy audit on a real database file: the entries a change leaves, their filters, and
// the check of the chain after the file was altered behind the server's back.
#include "appserver/AppServer.h"
#include "policycli/Program.h"
#include "tests/appserver/ServerTestSupport.h"
#include "tests/support/ProgramRun.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace appserver;
using appserver::test::insertOf;

// SetUp leaves two audit entries in a fresh database file by making one change through each of two
// servers, with different users and fixed clocks. The tests then run the audit command on that
// file through audit() and judge its exit code and its tab-separated output. AuditFilter reuses
// the same fixture for a table of filters, and the test of the chain changes the file directly
// between two runs.
class AuditCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // directory that could not be made.
        ASSERT_TRUE(dir.isValid());
        environment = environmentWithHomeIn(dir.path());
        // Fixed clocks make the printed moments exact and put the entries months apart, so a date
        // between them separates one from the other.
        const auto march = [] { return QDateTime(QDate(2026, 3, 2), QTime(9, 15)); };
        const auto june = [] { return QDateTime(QDate(2026, 6, 20), QTime(17, 40)); };
        auto early = openSqliteServer(path(), march);
        // Set before the change is applied, because the entry records who made it.
        early->setAuditIdentity({QStringLiteral("ANA"), QStringLiteral("puesto-1")});
        early->applyUpdates(QStringLiteral("DtsPGpPSegu"),
                            {insertOf({{QStringLiteral("COD_MODU"), 1},
                                       {QStringLiteral("USA_DICC"), QStringLiteral("S")}})});
        // Opens the same file, so this change becomes entry 2 of the same history and not the
        // first of another.
        auto later = openSqliteServer(path(), june);
        later->setAuditIdentity({QStringLiteral("LUIS"), QStringLiteral("puesto-2")});
        later->applyUpdates(QStringLiteral("DtsPGnDicla"),
                            {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("verano")}})});
    }
    QString path() const { return dir.filePath(QStringLiteral("tarvex.db")); }
    // The server and its path go before the word audit, and the options of a test after it.
    ProgramRun audit(QStringList options) {
        return runProgram(QStringLiteral("tarvex-policy"),
                          QStringList{QStringLiteral("--server"), path(), QStringLiteral("audit")}
                              + options,
                          environment);
    }
    // Each test has its own fixture object and so its own directory, removed at the end; an entry
    // altered in one test cannot disturb another.
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

TEST_F(AuditCommand, PrintsEachEntryWithWhoWhenWhatAndItsValues) {
    const ProgramRun run = audit({});
    EXPECT_EQ(run.exitCode, policycli::exitDone) << run.err.toStdString();
    const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Fatal, because the lines are indexed below.
    ASSERT_EQ(lines.size(), 2) << run.out.toStdString();
    // The columns are number, moment, user, post, table, kind of change, key and values; the key
    // COD_MODU appears both in its own column and among the values.
    EXPECT_EQ(lines[0], QStringLiteral("1\t2026-03-02 09:15:00\tANA\tpuesto-1\tGN_PSEGU\tAlta\t"
                                       "COD_MODU=1\tCOD_MODU: \"1\"; USA_DICC: \"S\""));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("2\t2026-06-20 17:40:00\tLUIS\tpuesto-2\t"
                                                   "GN_DICLA\tAlta\tNOM_CLAV=verano")))
        << lines[1].toStdString();
}

struct Filter {
    const char *name;
    QStringList options;
    QList<int> ids;
};

void PrintTo(const Filter &filter, std::ostream *out) {
    *out << filter.name;
}

// AuditCommand already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AuditFilter : public AuditCommand, public ::testing::WithParamInterface<Filter> {};

TEST_P(AuditFilter, KeepsOnlyTheEntriesAsked) {
    const ProgramRun run = audit(GetParam().options);
    EXPECT_EQ(run.exitCode, policycli::exitDone) << run.err.toStdString();
    QList<int> ids;
    // toInt gives 0 for text that is no number, so a stray line in the output would show as an
    // unexpected 0 in the list.
    for (const QString &line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        ids.append(line.section(QLatin1Char('\t'), 0, 0).toInt());
    EXPECT_EQ(ids, GetParam().ids) << run.out.toStdString();
}

// The limit itself is included: 2026-03-02T09:15 keeps entry 1, made at that very minute. A date
// without a time counts from the start of the day, so 2026-06-20 keeps the entry of 17:40. In
// Both, the table keeps entry 1 and the date entry 2, so together they keep none, which still ends
// as done and not as an error.
INSTANTIATE_TEST_SUITE_P(
    Options, AuditFilter,
    ::testing::Values(
        Filter{"SinceADay", {QStringLiteral("--since"), QStringLiteral("2026-06-20")}, {2}},
        Filter{"SinceAMoment",
               {QStringLiteral("--since"), QStringLiteral("2026-03-02T09:15")},
               {1, 2}},
        Filter{"SinceLater", {QStringLiteral("--since"), QStringLiteral("2026-07-01")}, {}},
        Filter{"TableInAnyCase", {QStringLiteral("--table"), QStringLiteral("gn_psegu")}, {1}},
        Filter{"Both",
               {QStringLiteral("--table"), QStringLiteral("GN_PSEGU"), QStringLiteral("--since"),
                QStringLiteral("2026-04-01")},
               {}}),
    appserver::test::CaseName());

TEST_F(AuditCommand, VerifyPassesOnAnIntactFileAndNamesTheEntryEditedByHand) {
    const ProgramRun intact = audit({QStringLiteral("--verify")});
    EXPECT_EQ(intact.exitCode, policycli::exitDone) << intact.err.toStdString();
    EXPECT_TRUE(intact.out.contains(QStringLiteral("íntegro: 2 entradas")))
        << intact.out.toStdString();

    // Written straight to the file, so the change bypasses the server and the chain no longer
    // agrees with the entry.
    appserver::test::RawFile(path()).exec(
        "UPDATE GN_AUDIT SET COD_USUA = 'OTRO' WHERE ID_AUDI = 1");
    const ProgramRun altered = audit({QStringLiteral("--verify")});
    // A chain that fails the check ends with exitRefused, which sets it apart from the exitError
    // of a wrong command line.
    EXPECT_EQ(altered.exitCode, policycli::exitRefused);
    EXPECT_TRUE(
        altered.err.contains(QStringLiteral("entrada 1 del historial de cambios fue modificada")))
        << altered.err.toStdString();
}

// Both command lines are refused before anything is printed: "ayer" is no date, and --verify does
// not combine with a filter.
TEST_F(AuditCommand, RefusesABadDateAndFiltersWithVerify) {
    for (const QStringList &options :
         {QStringList{QStringLiteral("--since"), QStringLiteral("ayer")},
          QStringList{QStringLiteral("--verify"), QStringLiteral("--table"),
                      QStringLiteral("GN_DICLA")}}) {
        const ProgramRun run = audit(options);
        EXPECT_EQ(run.exitCode, policycli::exitError) << run.out.toStdString();
        EXPECT_TRUE(run.out.isEmpty());
    }
}

} // namespace
