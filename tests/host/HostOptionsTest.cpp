/*
 * Checks how the host's command line and environment become a HostOptions, and how the password is
 * then kept out of sight. Parsing gives either options to run with or a text and an exit code to
 * end with, so the tests look at whether options is set before they trust the rest. The fixture
 * points the user's data folder at a temporary one and clears the password variable, which keeps
 * the machine's own settings out of the results. The value, mistake and argv tests are tables in
 * which a new case is one more row. Masking takes two steps in a fixed order: the masked arguments
 * are worked out from argv, and only then is argv overwritten.
 */
#include "host/HostOptions.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Tests search whole messages for this text, so it must be something no message would contain for
// another reason.
const QString kSecret = QStringLiteral("s3cr3t-word");

// The program name goes in front, as in argv, so the cases list only what a user types after it.
// The list is taken by value, so the caller's copy stays as it was.
ParsedCommandLine parse(QStringList arguments) {
    arguments.prepend(QStringLiteral("tarvex-host"));
    return parseHostCommandLine(arguments);
}

class HostCommandLine : public ::testing::Test {
protected:
    // The default database path is built from XDG_DATA_HOME, and a TARVEX_PASSWORD inherited from
    // the shell would fill in a password the tests expect to be empty. When the assertion fails,
    // googletest skips the test body.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        qunsetenv("TARVEX_PASSWORD");
    }
    // The variables are removed, not set back to earlier values, so later tests in this process
    // see neither of them.
    void TearDown() override {
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("TARVEX_PASSWORD");
    }
    // googletest builds a new fixture for each test, so each one starts with an empty folder.
    QTemporaryDir dir;
};

TEST_F(HostCommandLine, DefaultsOpenTheEmbeddedDatabaseInTheUsersDataFolder) {
    const ParsedCommandLine parsed = parse({});
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text.toStdString();
    const HostOptions &o = *parsed.options;
    EXPECT_EQ(o.modulePath,
              QCoreApplication::applicationDirPath() + QStringLiteral("/DIzUZiri.tvxm"));
    EXPECT_EQ(o.protocol, QStringLiteral("sqlite"));
    // Taken from the XDG_DATA_HOME set in SetUp: the tarvex folder inside it, then tarvex.db.
    EXPECT_EQ(o.server, dir.path() + QStringLiteral("/tarvex/tarvex.db"));
    EXPECT_TRUE(o.defaultServer);
    // The default user depends on the surroundings, so only its presence is checked.
    EXPECT_FALSE(o.user.isEmpty());
    EXPECT_TRUE(o.password.isEmpty());
    EXPECT_TRUE(o.extraParameters.isEmpty());
    EXPECT_TRUE(o.screenshotPath.isEmpty());
    // Two fields parted by a semicolon, a version and a day written dd/MM/yyyy. The day only has
    // to be a real date in that form.
    const QStringList client = o.clientInfo.split(u';');
    ASSERT_EQ(client.size(), 2);
    EXPECT_EQ(client[0], QStringLiteral("21.0.1.2"));
    EXPECT_TRUE(QDate::fromString(client[1], QStringLiteral("dd/MM/yyyy")).isValid())
        << client[1].toStdString();
}

struct OptionCase {
    const char *name;
    QStringList arguments;
    // A pointer to member lets a single test body check whichever text field the row is about.
    // Fields that are not QString, such as defaultServer, need a test of their own.
    QString HostOptions::*field;
    QString expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the same namespace as
// OptionCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.name;
}

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HostOption : public HostCommandLine, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(HostOption, SetsItsValue) {
    const ParsedCommandLine parsed = parse(GetParam().arguments);
    ASSERT_TRUE(parsed.options.has_value()) << parsed.text.toStdString();
    EXPECT_EQ((*parsed.options).*GetParam().field, GetParam().expected);
}

// With protocol tcp and no server the default turns from a file path into localhost:7420, while a
// given server is kept whatever the order of the options or the letter case of TCP. Long options
// also work with a single dash, and a value keeps its spaces and quotes. The names become part of
// the test names, so they must be unique and made of letters and digits.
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

// The flag goes by whether --server was given, apart from the path itself, so the rest of the host
// can tell the user's own database from the built-in choice.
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
    // Closing writes out the buffered text; the parser opens the file by name and could otherwise
    // find it empty.
    file.close();
    // Only the first line counts, without its line end: "first line\nsecond line\n" gives "first
    // line".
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
    // The secret comes before each mistake, so every message is produced while a password is among
    // the arguments. TwoPasswordSources relies on this too: its row holds only --password-file,
    // and the clash comes from the --password added here.
    const ParsedCommandLine parsed
        = parse(QStringList{"--password", kSecret} + GetParam().arguments);
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exitCode, 2);
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("tarvex-host: ")))
        << parsed.text.toStdString();
    EXPECT_TRUE(parsed.text.contains(GetParam().says)) << parsed.text.toStdString();
    // For StrayArgument the stray value is the same text as kSecret, so this line also proves that
    // it is not echoed. The two literals must be changed together.
    EXPECT_FALSE(parsed.text.contains(kSecret)) << parsed.text.toStdString();
}

// An empty name in --screenshot= is refused because an empty screenshotPath is also what a command
// line without the option gives, and the two could not be told apart later.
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

// The file named here was never created in the test's folder. The result has the same shape as a
// mistyped option: no options and exit code 2.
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
    // Exit code 0 does not mean there is something to run. Help leaves options empty, so a caller
    // has to check that first.
    EXPECT_FALSE(parsed.options.has_value());
    EXPECT_EQ(parsed.exitCode, 0);
    // The list is kept by hand, so a new option has to be added here as well as to the help text.
    for (const char *option : {"--help", "--module", "--protocol", "--alias", "--server", "--user",
                               "--password", "--password-file", "--company", "--params", "--client",
                               "--screenshot", "TARVEX_PASSWORD"})
        EXPECT_TRUE(parsed.text.contains(QLatin1String(option))) << option;
    EXPECT_TRUE(parsed.text.startsWith(QStringLiteral("Usage: tarvex-host")));
    EXPECT_FALSE(parsed.text.contains(kSecret));
}

// The strings in shown are joined by spaces because the masked line is written over argv as one
// text, not as separate arguments.
struct ArgvCase {
    const char *name;
    std::vector<std::string> before; // "%p" stands for the password
    std::vector<std::string> masked; // as Qt gets them
    std::string shown;               // what the process list shows; empty: argv untouched
};

void PrintTo(const ArgvCase &c, std::ostream *os) {
    *os << c.name;
}

// The strings of an argument vector one after the other, as the kernel lays them out.
struct ArgumentArea {
    // Works in two passes: all the strings are copied first, each with its closing NUL, and
    // pointers are taken only afterwards, because a growing vector moves its bytes and would leave
    // earlier pointers dangling.
    explicit ArgumentArea(const std::vector<std::string> &arguments) {
        for (const std::string &argument : arguments)
            bytes.insert(bytes.end(), argument.c_str(), argument.c_str() + argument.size() + 1);
        size_t offset = 0;
        // For {"h", "--password"} the offsets are 0 and 2: one letter and its NUL come before the
        // second string.
        for (const std::string &argument : arguments) {
            argv.push_back(bytes.data() + offset);
            offset += argument.size() + 1;
        }
    }
    // What /proc/PID/cmdline gives: the whole area, or up to its first NUL once its last byte
    // is no longer one.
    std::string cmdline() const {
        // Looking at back() needs at least one argument; each case starts with the program name.
        if (bytes.back() != '\0')
            return std::string(bytes.data());
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<char> bytes;
    // These point into bytes, so a copy of the struct would still refer to the original's text.
    std::vector<char *> argv;
};

class PasswordArgument : public ::testing::TestWithParam<ArgvCase> {};

TEST_P(PasswordArgument, IsMaskedTheSameWhateverItsLength) {
    // One password is 4 characters long and the other 22. Both must end in the same masked
    // arguments and the same shown line, since a difference would give the length away.
    for (const std::string password : {"abcd", "a much longer password"}) {
        SCOPED_TRACE(password);
        std::vector<std::string> before = GetParam().before;
        for (std::string &argument : before) {
            if (const size_t at = argument.find("%p"); at != std::string::npos)
                argument.replace(at, 2, password);
        }
        ArgumentArea area(before);
        const std::string untouched = area.cmdline();
        const int argc = static_cast<int>(area.argv.size());
        // This has to come before showInProcessList, which overwrites the strings it reads from.
        const QList<QByteArray> masked = maskedArguments(argc, area.argv.data());
        std::vector<std::string> maskedTexts;
        for (const QByteArray &argument : masked)
            maskedTexts.push_back(argument.toStdString());
        EXPECT_EQ(maskedTexts, GetParam().masked);

        showInProcessList(argc, area.argv.data(), masked);
        if (GetParam().shown.empty()) {
            EXPECT_EQ(area.cmdline(), untouched);
        } else {
            // The expected line has no NUL in it, so the two are equal only if the last byte of
            // the area was also changed; otherwise cmdline() would return the whole area, NULs
            // included.
            EXPECT_EQ(area.cmdline(), GetParam().shown);
            // Searches every byte, because cmdline() stops at the first NUL and would not show a
            // piece of the password left behind it.
            EXPECT_EQ(std::string(area.bytes.begin(), area.bytes.end()).find(password),
                      std::string::npos);
        }
    }
}

// Both spellings are masked, with the value as the next argument or after an equals sign. A final
// --password has no value to hide, so argv stays as it is. --password-file merely begins like the
// password option, and its file name must remain readable.
INSTANTIATE_TEST_SUITE_P(
    Forms, PasswordArgument,
    ::testing::Values(ArgvCase{"Separate",
                               {"h", "--password", "%p", "--user", "abc"},
                               {"h", "--password", "***", "--user", "abc"},
                               "h --password *** --user abc"},
                      ArgvCase{"WithEquals",
                               {"h", "--password=%p", "-x"},
                               {"h", "--password=***", "-x"},
                               "h --password=*** -x"},
                      ArgvCase{"SingleDash",
                               {"h", "-password", "%p", "-x"},
                               {"h", "-password", "***", "-x"},
                               "h -password *** -x"},
                      ArgvCase{"LastArgument", {"h", "--password"}, {"h", "--password"}, ""},
                      ArgvCase{"OtherOptionsUntouched",
                               {"h", "--password-file", "f", "--params", "--password"},
                               {"h", "--password-file", "f", "--params", "--password"},
                               ""}),
    [](const auto &test) { return std::string(test.param.name); });

// The variable is read once, its text wiped where the process keeps it and the variable removed:
// a program the host starts does not inherit it.
TEST_F(HostCommandLine, ThePasswordOfTheEnvironmentLeavesIt) {
    // putenv stores this very pointer and makes no copy, so the array must outlive the call, hence
    // static. It also lets the test look at the bytes after the parser has been at them.
    static char variable[] = "TARVEX_PASSWORD=from-environment";
    // In the second round the option wins, and the variable must be wiped and removed all the
    // same.
    for (const QStringList &arguments : {QStringList{}, QStringList{"--password", "given"}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        ASSERT_EQ(::putenv(variable), 0);
        // Puts the full text back, since the round before left the value wiped. The size counts
        // the closing NUL.
        std::memcpy(variable, "TARVEX_PASSWORD=from-environment", sizeof variable);
        const ParsedCommandLine parsed = parse(arguments);
        ASSERT_TRUE(parsed.options);
        EXPECT_EQ(parsed.options->password, arguments.isEmpty() ? QStringLiteral("from-environment")
                                                                : QStringLiteral("given"));
        EXPECT_FALSE(qEnvironmentVariableIsSet("TARVEX_PASSWORD"));
        EXPECT_EQ(std::string(variable + std::strlen("TARVEX_PASSWORD=")), "");
        // Looks past the first NUL as well: clearing only the first byte of the value would
        // satisfy the line above and still leave "rom-environment" in memory.
        EXPECT_EQ(std::string(variable, sizeof variable).find("environment"), std::string::npos);
    }
}

// A core dump or a debugger would read the password from memory.
TEST(HostPassword, MakesTheProcessNonDumpableOnlyWhenThereIsOne) {
    // This style starts the test program afresh for the child instead of only forking a process
    // that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const QString &password : {QString(), kSecret}) {
        SCOPED_TRACE(password.toStdString());
        // 1 is the usual state of a process and 0 means no core dump, so an empty password must
        // leave the flag alone.
        const int expected = password.isEmpty() ? 1 : 0;
        // The flag belongs to the whole process, so it is changed and read in a child and the test
        // process keeps its own.
        EXPECT_EXIT(
            {
                keepPasswordOutOfCoreDumps(password);
                _exit(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == expected ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

} // namespace
