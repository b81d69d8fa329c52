#include "host/HostOptions.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const QString kSecret = QStringLiteral("s3cr3t-word");

ParsedCommandLine parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("tarvex-host"));
    return parseHostCommandLine(arguments);
}

class HostCommandLine : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        qunsetenv("TARVEX_PASSWORD");
    }
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TARVEX_PASSWORD");
    }
    QTemporaryDir dir;
};

TEST_F(HostCommandLine, DefaultsOpenTheEmbeddedDatabaseInTheUsersDataFolder) {
    const ParsedCommandLine parsed = parse({});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text.toStdString();
    const HostOptions &o = *parsed.options;
    EXPECT_EQ(o.modulePath,
              QCoreApplication::applicationDirPath() + QStringLiteral("/DIzUZiri.tvxm"));
    EXPECT_EQ(o.protocol, QStringLiteral("sqlite"));
    EXPECT_EQ(o.server, dir.path() + QStringLiteral("/tarvex/tarvex.db"));
    EXPECT_TRUE(o.defaultServer);
    EXPECT_FALSE(o.user.isEmpty());
    EXPECT_TRUE(o.password.isEmpty());
    EXPECT_TRUE(o.extraParameters.isEmpty());
    EXPECT_TRUE(o.screenshotPath.isEmpty());
    const QStringList client = o.clientInfo.split(u';');
    ASSERT_EQ(client.size(), 2);
    EXPECT_EQ(client[0], QStringLiteral("21.0.1.2"));
    EXPECT_TRUE(QDate::fromString(client[1], QStringLiteral("dd/MM/yyyy")).isValid())
        << client[1].toStdString();
}

struct OptionCase {
    const char *name;
    QStringList arguments;
    QString HostOptions::*field;
    QString expected;
};

void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.name;
}

class HostOption : public HostCommandLine, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(HostOption, SetsItsValue) {
    const ParsedCommandLine parsed = parse(GetParam().arguments);
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text.toStdString();
    EXPECT_EQ((*parsed.options).*GetParam().field, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Options, HostOption,
    ::testing::Values(
        OptionCase{"Module", {"--module", "/m/x.tvxm"}, &HostOptions::modulePath, "/m/x.tvxm"},
        OptionCase{"Protocol", {"--protocol", "pg"}, &HostOptions::protocol, "pg"},
        OptionCase{"Alias", {"--alias", "central"}, &HostOptions::alias, "central"},
        OptionCase{"Server", {"--server", "/d/t.db"}, &HostOptions::server, "/d/t.db"},
        OptionCase{"NetworkServerByDefaultOnThisMachine",
                   {"--protocol", "tcp"},
                   &HostOptions::server,
                   "localhost:7420"},
        OptionCase{"NetworkServer",
                   {"--server", "srv:7000", "--protocol", "TCP"},
                   &HostOptions::server,
                   "srv:7000"},
        OptionCase{"User", {"--user", "ADMIN"}, &HostOptions::user, "ADMIN"},
        OptionCase{"SingleDashLongOption", {"-user", "ADMIN"}, &HostOptions::user, "ADMIN"},
        OptionCase{"Password", {"--password", "pw"}, &HostOptions::password, "pw"},
        OptionCase{"PasswordWithEquals", {"--password=p w"}, &HostOptions::password, "p w"},
        OptionCase{"Company", {"--company", "7"}, &HostOptions::company, "7"},
        OptionCase{"ExtraParameters",
                   {"--params", "a \"AND b = 1\""},
                   &HostOptions::extraParameters,
                   "a \"AND b = 1\""},
        OptionCase{"ClientInformation",
                   {"--client", "1.0;01/02/2024"},
                   &HostOptions::clientInfo,
                   "1.0;01/02/2024"},
        OptionCase{"Screenshot", {"--screenshot", "s.png"}, &HostOptions::screenshotPath, "s.png"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(HostCommandLine, AGivenServerIsNotTheDefaultDatabase) {
    const ParsedCommandLine parsed = parse({"--server", "/d/t.db"});
    ASSERT_TRUE(parsed.options.has_value());
    EXPECT_FALSE(parsed.options->defaultServer);
}

TEST_F(HostCommandLine, PasswordComesFromTheOptionThenTheFileThenTheEnvironment) {
    qputenv("TARVEX_PASSWORD", "from-environment");
    EXPECT_EQ(parse({}).options->password, QStringLiteral("from-environment"));
    EXPECT_EQ(parse({"--password", "given"}).options->password, QStringLiteral("given"));

    QFile file(dir.filePath(QStringLiteral("password")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("first line\nsecond line\n");
    file.close();
    EXPECT_EQ(parse({"--password-file", file.fileName()}).options->password,
              QStringLiteral("first line"));
}

struct BadCase {
    const char *name;
    QStringList arguments;
    QString says;
};

void PrintTo(const BadCase &c, std::ostream *os) {
    *os << c.name;
}

class BadCommandLine : public HostCommandLine, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadCommandLine, IsAClearMessageAndExitCode2WithoutThePassword) {
    const ParsedCommandLine parsed
        = parse(QStringList{"--password", kSecret} + GetParam().arguments);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exitCode, 2);
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("tarvex-host: ")))
        << parsed.text.toStdString();
    EXPECT_TRUE(parsed.text.contains(GetParam().says)) << parsed.text.toStdString();
    EXPECT_FALSE(parsed.text.contains(kSecret)) << parsed.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Mistakes, BadCommandLine,
    ::testing::Values(
        BadCase{"UnknownOption", {"--sever", "x"}, "Unknown option 'sever'"},
        BadCase{"MissingValue", {"--server"}, "Missing value after '--server'"},
        // A stray value (a mistyped option's password, say) is not repeated back.
        BadCase{"StrayArgument", {"s3cr3t-word"}, "unexpected argument"},
        BadCase{
            "TwoPasswordSources", {"--password-file", "-"}, "either --password or --password-file"},
        BadCase{"EmptyScreenshotName", {"--screenshot="}, "--screenshot needs a file name"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(HostCommandLine, AnUnreadablePasswordFileIsAClearMessage) {
    const ParsedCommandLine parsed
        = parse({"--password-file", dir.filePath(QStringLiteral("none"))});
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exitCode, 2);
    EXPECT_TRUE(parsed.text.contains(QStringLiteral("cannot read the password file")))
        << parsed.text.toStdString();
}

TEST_F(HostCommandLine, HelpDocumentsEveryOptionAndExitsWithZero) {
    const ParsedCommandLine parsed = parse({"--password", kSecret, "--help"});
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exitCode, 0);
    for (const char *option : {"--help", "--module", "--protocol", "--alias", "--server", "--user",
                               "--password", "--password-file", "--company", "--params", "--client",
                               "--screenshot", "TARVEX_PASSWORD"})
        EXPECT_TRUE(parsed.text.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: tarvex-host")));
    EXPECT_FALSE(parsed.text.contains(kSecret));
}

struct ArgvCase {
    const char *name;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

void PrintTo(const ArgvCase &c, std::ostream *os) {
    *os << c.name;
}

class PasswordArgument : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(PasswordArgument, IsOverwrittenInTheProcessArguments) {
    std::vector<std::string> storage = GetParam().before;
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(s.data());
    hidePasswordArgument(static_cast<int>(argv.size()), argv.data());
    std::vector<std::string> after;
    for (const char *a : argv)
        after.emplace_back(a);
    EXPECT_EQ(after, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordArgument,
    ::testing::Values(ArgvCase{"Separate",
                               {"h", "--password", "abc", "--user", "abc"},
                               {"h", "--password", "xxx", "--user", "abc"}},
                      ArgvCase{"WithEquals", {"h", "--password=abc"}, {"h", "--password=xxx"}},
                      ArgvCase{"SingleDash", {"h", "-password", "abc"}, {"h", "-password", "xxx"}},
                      ArgvCase{"LastArgument", {"h", "--password"}, {"h", "--password"}},
                      ArgvCase{"OtherOptionsUntouched",
                               {"h", "--password-file", "f", "--params", "--password"},
                               {"h", "--password-file", "f", "--params", "--password"}}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
