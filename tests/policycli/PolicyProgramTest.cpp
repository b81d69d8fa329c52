// The tarvex-policy program, run as a user runs it: its commands, its usage and exit codes.
#include "appserver/AppServer.h"
#include "policy/PolicyJson.h"
#include "policycli/Program.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using PolicyRun = ProgramRun;

// Base fixture for running tarvex-policy as a child process. Each test gets its own temporary
// folder, so files left by one test cannot affect another. The derived fixtures add a database or
// parameters on top and reuse run().
class PolicyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The user's folders are the test's own: nothing is read from or written to the real ones.
        environment = environmentWithHomeIn(dir.path());
    }
    // The input is written whole and standard input is then closed. With the default empty input,
    // a command that reads a password meets the end of input at once instead of waiting until
    // runProgram's timeout.
    PolicyRun run(const QStringList &arguments, const QByteArray &input = {}) {
        return runProgram(QStringLiteral("tarvex-policy"), arguments, environment, input);
    }
    // Deleted with everything in it when the test ends. Every path a test makes up should lie
    // below it.
    QTemporaryDir dir;
    // Handed to the child process only; the test program's own environment stays unchanged.
    QProcessEnvironment environment;
};

TEST_F(PolicyProgram, HelpListsEveryCommandAndTheConnectionOptions) {
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")}}) {
        const PolicyRun help = run(arguments);
        // Help that was asked for is a result: exit code 0 and standard output only. The usage
        // mistakes tested in PolicyUsage are the reverse, with their text on standard error.
        EXPECT_EQ(help.exitCode, policycli::exitDone) << help.err.toStdString();
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
        // The names come from policycli::subcommands(), so a command added there is looked for
        // without a change here. The two leading spaces require the indentation of a list entry; a
        // name mentioned after a single space in running text does not match.
        for (const policycli::Subcommand &command : policycli::subcommands())
            EXPECT_TRUE(help.out.contains(QStringLiteral("  ") + command.name.toString()))
                << help.out.toStdString();
        for (const char *option : {"--protocol", "--server", "--user", "--password-file"})
            EXPECT_TRUE(help.out.contains(QLatin1StringView(option))) << help.out.toStdString();
        // The default database is the host's, in the user's data folder.
        EXPECT_TRUE(help.out.contains(dir.filePath(QStringLiteral("data/tarvex/tarvex.db"))))
            << help.out.toStdString();
    }
}

TEST_F(PolicyProgram, EachCommandHasAHelpOfItsOwn) {
    for (const policycli::Subcommand &command : policycli::subcommands()) {
        const QString name = command.name.toString();
        SCOPED_TRACE(name.toStdString());
        // Both spellings must lead to the same usage line, with the command's name straight after
        // the connection placeholder. Only the start is compared, so what follows the name is free
        // to change.
        for (const QStringList &arguments : {QStringList{name, QStringLiteral("--help")},
                                             QStringList{QStringLiteral("help"), name}}) {
            const PolicyRun help = run(arguments);
            EXPECT_EQ(help.exitCode, policycli::exitDone) << help.err.toStdString();
            EXPECT_TRUE(
                help.out.startsWith(QStringLiteral("Uso: tarvex-policy [conexión] ") + name))
                << help.out.toStdString();
        }
    }
}

// One faulty command line. The message is a UTF-8 fragment to be found in standard error, not the
// whole text.
struct BadCommandLine {
    const char *name;
    QStringList arguments;
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
// Without it, a parameter of this type is shown as a dump of its bytes.
void PrintTo(const BadCommandLine &c, std::ostream *out) {
    *out << c.name;
}

// WithParamInterface and not TestWithParam: PolicyProgram already derives from ::testing::Test,
// and TestWithParam would bring in a second copy of that base.
class PolicyUsage : public PolicyProgram, public ::testing::WithParamInterface<BadCommandLine> {};

// Every mistake is one line and a hint on standard error, exit code 2, and nothing done.
TEST_P(PolicyUsage, IsExplainedWithExitCodeTwo) {
    const PolicyRun result = run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, policycli::exitError);
    EXPECT_TRUE(result.out.isEmpty()) << result.out.toStdString();
    EXPECT_TRUE(result.err.contains(QString::fromUtf8(GetParam().message)))
        << result.err.toStdString();
    EXPECT_TRUE(result.err.contains(QStringLiteral("Pruebe 'tarvex-policy --help'.")))
        << result.err.toStdString();
    // XDG_DATA_HOME points to this folder, where the default database goes. Its absence shows that
    // the command line was refused before anything was prepared on disk.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("data"))).exists()) << "a folder was created";
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, PolicyUsage,
    ::testing::Values(
        BadCommandLine{"NoCommand", {}, "falta la orden"},
        BadCommandLine{"OnlyConnection",
                       {QStringLiteral("--server"), QStringLiteral("x.db")},
                       "falta la orden"},
        // A stray word may be a password: it is not repeated.
        BadCommandLine{"UnknownCommand", {QStringLiteral("s3cr3t")}, "orden desconocida"},
        BadCommandLine{"UnknownOption", {QStringLiteral("--nada")}, "nada"},
        BadCommandLine{
            "OptionWithoutValue", {QStringLiteral("help"), QStringLiteral("--server")}, "server"},
        BadCommandLine{
            "UnknownProtocol",
            {QStringLiteral("--protocol"), QStringLiteral("dcom"), QStringLiteral("help")},
            "protocolo desconocido \"dcom\""},
        BadCommandLine{"HelpOfTwoCommands",
                       {QStringLiteral("help"), QStringLiteral("help"), QStringLiteral("help")},
                       "help lleva como mucho una orden"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

namespace policycheck {

using namespace Qt::StringLiterals;

// A database whose record turns on a few rules, a dictionary word and a history.
class PolicyCheck : public PolicyProgram {
protected:
    // The base goes first: it checks the temporary folder in which the database is then created.
    void SetUp() override {
        PolicyProgram::SetUp();
        database = dir.filePath(u"tarvex.db"_s);
        // Creates the file as well as opening it. The variable is local, so it is gone before a
        // test starts the program on the same file.
        const auto server = appserver::openSqliteServer(database);
        // Makes an inserted row from field names and values. Every field is declared as String,
        // even where the value is a number such as 8. The map sorts by name, so the order in which
        // a caller lists the fields has no effect.
        const auto insert = [](const std::map<QString, QVariant> &values) {
            appserver::RowDelta delta{appserver::ChangeKind::Insert, {}};
            for (const auto &[field, value] : values)
                delta.fields.append({field,
                                     appserver::ColumnType::String,
                                     appserver::InUpdate | appserver::InWhere,
                                     {},
                                     value,
                                     false});
            return delta;
        };
        // Expected texts further down depend on these values: the 8 in LON_MINI returns in "al
        // menos 8 caracteres" and the 3 in INA_NINT in "tras 3 intentos fallidos". Change them
        // together.
        server->applyUpdates(u"DtsPGpPSegu"_s, {insert({{u"COD_MODU"_s, 1},
                                                        {u"ACT_SEGU"_s, u"S"_s},
                                                        {u"USA_LOMI"_s, u"S"_s},
                                                        {u"LON_MINI"_s, 8},
                                                        {u"USA_DICC"_s, u"S"_s},
                                                        {u"CON_TCAR"_s, u"A"_s},
                                                        {u"INA_USUA"_s, u"S"_s},
                                                        {u"INA_NINT"_s, u"3"_s}})});
        // Stored in lower case, while a case below enters "QWERTY": the match has to ignore letter
        // case.
        server->applyUpdates(u"DtsPGnDicla"_s, {insert({{u"NOM_CLAV"_s, u"qwerty"_s}})});
    }
    // Connection options come before the command, as the usage line shows, so they are put in
    // front of the arguments.
    QStringList withDatabase(QStringList arguments) const {
        return QStringList{u"--server"_s, database} + arguments;
    }
    QString database;
};

// A candidate as it arrives on standard input, line end included, with the outcome expected for
// it.
struct CheckCase {
    const char *name;
    QByteArray input;
    int exitCode;
    QStringList lines; // the reasons printed, in order
};

void PrintTo(const CheckCase &c, std::ostream *out) {
    *out << c.name;
}

class CheckCommand : public PolicyCheck, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckCommand, PrintsAReasonPerLineAndExitsByTheOutcome) {
    const PolicyRun r = run(withDatabase({u"check"_s, u"JPEREZ"_s}), GetParam().input);
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err.toStdString();
    // Skipping empty parts drops the piece after the last line feed. It also makes an empty output
    // an empty list, which is what the accepted cases expect.
    EXPECT_EQ(r.out.split(u'\n', Qt::SkipEmptyParts), GetParam().lines);
    // Trimmed, because with its line feed the candidate would not be found inside a printed
    // sentence. The empty check is needed since every string contains the empty one.
    const QString candidate = QString::fromUtf8(GetParam().input).trimmed();
    EXPECT_FALSE(!candidate.isEmpty() && (r.out + r.err).contains(candidate))
        << "the candidate was printed";
}

// Against the record above, "Largo.y.1" has 9 characters with letters and a digit, so it passes.
// "QWERTY" is in the dictionary, has 6 characters and no digit: three reasons, in that order.
// "corta" is not in the dictionary, so only the last two remain.
INSTANTIATE_TEST_SUITE_P(
    Candidates, CheckCommand,
    ::testing::Values(CheckCase{"Accepted", "Largo.y.1\n", policycli::exitDone, {}},
                      CheckCase{"WithoutLineEnd", "Largo.y.1", policycli::exitDone, {}},
                      CheckCase{"BreaksThreeRules",
                                "QWERTY\n",
                                policycli::exitRefused,
                                {u"La clave no puede ser una del diccionario de claves débiles."_s,
                                 u"La clave debe tener al menos 8 caracteres."_s,
                                 u"La clave debe tener letras y números."_s}},
                      CheckCase{"OnlyTheFirstLineIsRead",
                                "corta\nLargo.y.1\n",
                                policycli::exitRefused,
                                {u"La clave debe tener al menos 8 caracteres."_s,
                                 u"La clave debe tener letras y números."_s}}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// The plain output prints broken rules only; the JSON also holds those that are met. The exit code
// still reports the refusal.
TEST_F(PolicyCheck, JsonListsEveryRuleThatApplies) {
    const PolicyRun r = run(withDatabase({u"check"_s, u"--json"_s, u"JPEREZ"_s}), "corto\n");
    EXPECT_EQ(r.exitCode, policycli::exitRefused) << r.err.toStdString();
    const auto rules = policy::rulesFromJson(r.out);
    ASSERT_TRUE(rules.has_value()) << r.out.toStdString();
    EXPECT_EQ(rules->size(), 3); // dictionary met, length and kinds broken
    // Compared as text without a space after the colon, so the output has to be compact JSON.
    EXPECT_TRUE(r.out.contains(u"\"aceptada\":false"_s)) << r.out.toStdString();
}

TEST_F(PolicyCheck, ErrorsExitWithTwo) {
    // No byte at all is an error, unlike a candidate that merely lacks its line end, which
    // CheckCommand accepts.
    const PolicyRun noInput = run(withDatabase({u"check"_s, u"JPEREZ"_s}), "");
    EXPECT_EQ(noInput.exitCode, policycli::exitError);
    EXPECT_TRUE(noInput.err.contains(u"la entrada terminó antes de la clave"_s))
        << noInput.err.toStdString();

    const PolicyRun noDatabase
        = run({u"--server"_s, dir.filePath(u"otra.db"_s), u"check"_s, u"JPEREZ"_s}, "x\n");
    EXPECT_EQ(noDatabase.exitCode, policycli::exitError);
    EXPECT_TRUE(noDatabase.err.contains(u"no existe la base de datos"_s))
        << noDatabase.err.toStdString();
    // A mistyped path must not leave an empty database behind. The program only reports it,
    // whereas openSqliteServer, called next, does create its file.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(u"otra.db"_s)));

    appserver::openSqliteServer(dir.filePath(u"vacia.db"_s)); // a database without a record
    const PolicyRun noRecord
        = run({u"--server"_s, dir.filePath(u"vacia.db"_s), u"check"_s, u"JPEREZ"_s}, "x\n");
    // Without a record there are no rules to judge by, and that is an error, not an acceptance.
    EXPECT_EQ(noRecord.exitCode, policycli::exitError);
    EXPECT_TRUE(noRecord.err.contains(u"No hay registro de parámetros de seguridad"_s))
        << noRecord.err.toStdString();

    // Port 1 on the loopback address normally has no listener, so the connection fails without
    // leaving the machine. Only the exit code is checked.
    const PolicyRun unreachable
        = run({u"--protocol"_s, u"tcp"_s, u"--server"_s, u"127.0.0.1:1"_s, u"check"_s, u"JPEREZ"_s},
              "x\n");
    EXPECT_EQ(unreachable.exitCode, policycli::exitError) << unreachable.err.toStdString();

    // Database and input are both in order here, which leaves the missing user as the sole cause.
    const PolicyRun noUser = run(withDatabase({u"check"_s}), "x\n");
    EXPECT_EQ(noUser.exitCode, policycli::exitError);
    EXPECT_TRUE(noUser.err.contains(u"indique un usuario"_s)) << noUser.err.toStdString();
}

// The options go between the command and the user. The line is a fragment to be found in standard
// output; an empty one matches any output, so those cases test the exit code alone.
struct AccountCase {
    const char *name;
    QStringList options;
    int exitCode;
    const char *line;
};

void PrintTo(const AccountCase &c, std::ostream *out) {
    *out << c.name;
}

class AccountCommand : public PolicyCheck, public ::testing::WithParamInterface<AccountCase> {};

TEST_P(AccountCommand, SaysWhatTheAccountsStateCallsFor) {
    const PolicyRun r = run(
        withDatabase(QStringList{u"account"_s} + GetParam().options + QStringList{u"JPEREZ"_s}));
    EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QString::fromUtf8(GetParam().line))) << r.out.toStdString();
}

// The record's limit is 3: two failures ask for nothing, and the third already deactivates. A
// negative count and a date written day first are errors (2), distinct from an account that calls
// for action (exitRefused).
INSTANTIATE_TEST_SUITE_P(
    Facts, AccountCommand,
    ::testing::Values(
        AccountCase{"NothingToDo", {u"--failures"_s, u"2"_s}, policycli::exitDone, ""},
        AccountCase{"Deactivated",
                    {u"--failures"_s, u"3"_s, u"--last-login"_s, u"2026-01-31"_s},
                    policycli::exitRefused,
                    "tras 3 intentos fallidos"},
        AccountCase{"BadCount", {u"--failures"_s, u"-1"_s}, policycli::exitError, ""},
        AccountCase{"BadDate", {u"--password-set"_s, u"31/01/2026"_s}, policycli::exitError, ""}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

} // namespace policycheck

} // namespace
