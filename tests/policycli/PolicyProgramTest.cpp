// The tarvex-policy program, run as a user runs it: its commands, its usage and exit codes.
#include "policycli/Program.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using PolicyRun = ProgramRun;

class PolicyProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The user's folders are the test's own: nothing is read from or written to the real ones.
        environment = environmentWithHomeIn(dir.path());
    }
    PolicyRun run(const QStringList &arguments, const QByteArray &input = {}) {
        return runProgram(QStringLiteral("tarvex-policy"), arguments, environment, input);
    }
    QTemporaryDir dir;
    QProcessEnvironment environment;
};

TEST_F(PolicyProgram, HelpListsEveryCommandAndTheConnectionOptions) {
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")}}) {
        const PolicyRun help = run(arguments);
        EXPECT_EQ(help.exitCode, policycli::exitDone) << help.err.toStdString();
        EXPECT_TRUE(help.err.isEmpty()) << help.err.toStdString();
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

struct BadCommandLine {
    const char *name;
    QStringList arguments;
    const char *message;
};

void PrintTo(const BadCommandLine &c, std::ostream *out) {
    *out << c.name;
}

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
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("data"))).exists()) << "a folder was created";
}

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

} // namespace
