/*
 * Turns the command line and the environment into the HostOptions of a load, and keeps the
 * password out of the process list and core dumps. parseHostCommandLine starts from the computed
 * defaults, lays the given options over them, and returns either options or a text with an exit
 * code; it prints nothing and never exits. maskedArguments and showInProcessList work as a pair on
 * the raw argv: the first builds the masked list, the second writes it over the argument strings,
 * so the real arguments must be copied before that.
 */
#include "host/HostOptions.h"

#include "appserver/network/Protocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef TARVEX_HOST_VERSION
// Has to be a string literal: defaultHostOptions joins it to ";" by placing the two literals side
// by side.
#define TARVEX_HOST_VERSION "0.0.0.0"
#endif

namespace {

// Follows the kernel's link to the running executable, which needs no application object. A host
// started through a symbolic link thus looks for its module beside the real file.
QString programFile() {
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

// The account database comes first, by the real user id; USER, which anyone can set, serves only
// when there is no entry.
QString loginName() {
    if (const passwd *entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr)
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

QString defaultDatabase() {
    // The suite's data folder, whatever the program's own name.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           + QStringLiteral("/tarvex");
    return folder + QStringLiteral("/tarvex.db");
}

// tarvex-appserver on this machine, at its own default port.
QString defaultNetworkServer() {
    return QStringLiteral("localhost:%1").arg(appserver::network::defaultPort);
}

// Taken once and wiped where the process keeps its environment, so that neither the programs
// the host starts nor a reading of its memory find it there.
QString takeEnvironmentPassword() {
    char *value = std::getenv("TARVEX_PASSWORD");
    if (value == nullptr)
        return {};
    const QString password = QString::fromLocal8Bit(value);
    // getenv points into the environment itself, so this overwrites the original text. The copy
    // must come before it, and unsetenv after it, because unsetenv only drops the entry and leaves
    // its bytes in memory.
    std::memset(value, 0, std::strlen(value));
    ::unsetenv("TARVEX_PASSWORD");
    return password;
}

// Returns nullopt and sets *error when the file can't be opened. An empty file is no error: it
// gives an empty password.
std::optional<QString> readPasswordFile(const QString &path, QString *error) {
    QFile file;
    bool opened = false;
    if (path == QStringLiteral("-")) {
        opened = file.open(stdin, QIODevice::ReadOnly | QIODevice::Text);
    } else {
        file.setFileName(path);
        opened = file.open(QIODevice::ReadOnly | QIODevice::Text);
    }
    if (!opened) {
        *error
            = QStringLiteral("cannot read the password file %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QTextStream in(&file);
    // The line end is dropped but blanks are kept: a file holding "abc " and a second line gives
    // "abc " with its blank.
    return in.readLine();
}

} // namespace

HostOptions defaultHostOptions() {
    HostOptions o;
    const QString program = programFile();
    o.modulePath = QFileInfo(program).absolutePath() + QStringLiteral("/DIzUZiri.tvxm");
    o.protocol = QStringLiteral("sqlite");
    o.alias = QStringLiteral("tarvex");
    o.server = defaultDatabase();
    o.defaultServer = true;
    o.user = loginName();
    // The date half of clientInfo is the executable's modification date, so copying or touching
    // the file can change it.
    const QDate built = QFileInfo(program).lastModified().date();
    o.clientInfo
        = QStringLiteral(TARVEX_HOST_VERSION ";") + built.toString(QStringLiteral("dd/MM/yyyy"));
    return o;
}

ParsedCommandLine parseHostCommandLine(const QStringList &arguments) {
    // Taken before anything can return, so the variable is also wiped for --help, for a bad
    // command line and when another password source wins.
    const QString environmentPassword = takeEnvironmentPassword();
    const HostOptions defaults = defaultHostOptions();
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Loads a Tarvex module, embeds the screen it returns and unloads it when "
                       "the window closes."));
    // Makes "-password x" mean the same as "--password x". optionName relies on this reading when
    // it looks for the value to mask.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help and exits."));
    const QCommandLineOption module(
        QStringLiteral("module"),
        QStringLiteral("Module file to load (default: %1).").arg(defaults.modulePath),
        QStringLiteral("file"));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("Connection protocol: sqlite, the embedded server on a database file, or "
                       "tcp, the network server tarvex-appserver (default: %1).")
            .arg(defaults.protocol),
        QStringLiteral("name"));
    const QCommandLineOption alias(
        QStringLiteral("alias"),
        QStringLiteral("Connection alias (default: %1).").arg(defaults.alias),
        QStringLiteral("name"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Server: for sqlite the database file (default: %1, its folder created "
                       "when missing); for tcp host:port of tarvex-appserver (default: %2).")
            .arg(defaults.server, defaultNetworkServer()),
        QStringLiteral("server"));
    const QCommandLineOption user(
        QStringLiteral("user"),
        QStringLiteral("User code (default: the login name, %1).").arg(defaults.user),
        QStringLiteral("code"));
    const QCommandLineOption password(
        QStringLiteral("password"),
        QStringLiteral("Password. Other users can see command lines: prefer --password-file or "
                       "TARVEX_PASSWORD. Default: empty."),
        QStringLiteral("text"));
    const QCommandLineOption passwordFile(
        QStringLiteral("password-file"),
        QStringLiteral(
            "Reads the password from the first line of the file (- for standard input)."),
        QStringLiteral("file"));
    const QCommandLineOption company(QStringLiteral("company"),
                                     QStringLiteral("Company code (default: empty)."),
                                     QStringLiteral("code"));
    const QCommandLineOption extra(
        QStringLiteral("params"),
        QStringLiteral("Extra parameters: entries separated by blanks, \"quoted\" entries may hold "
                       "blanks; the last entry beginning with AND is the filter (default: none)."),
        QStringLiteral("text"));
    const QCommandLineOption client(
        QStringLiteral("client"),
        QStringLiteral("Client information \"version;date\" (default: %1).")
            .arg(defaults.clientInfo),
        QStringLiteral("text"));
    const QCommandLineOption screenshot(
        QStringLiteral("screenshot"),
        QStringLiteral("Renders the window with the module's screen to a PNG file and exits; "
                       "works without a display (QT_QPA_PLATFORM=offscreen)."),
        QStringLiteral("file"));
    parser.addOptions({help, module, protocol, alias, server, user, password, passwordFile, company,
                       extra, client, screenshot});

    ParsedCommandLine result;
    // parse() only records an error, where process() would print it and end the program; the
    // caller gets the text instead.
    if (!parser.parse(arguments)) {
        // Qt's message names the option, never a value.
        result.text
            = QStringLiteral("tarvex-host: %1\nTry 'tarvex-host --help'.").arg(parser.errorText());
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(help)) {
        // Qt names the program after the running executable, or a placeholder before the
        // application object exists; the usage line names the command a user types.
        QString text = parser.helpText();
        const QString usage = QStringLiteral("Usage: ");
        // For "Usage: /opt/bin/host [options]" the name starts at 7, the length of "Usage: ", and
        // ends where " [options]" begins; that stretch becomes "tarvex-host". Help text of another
        // shape, such as a translated one, is left alone.
        const qsizetype options = text.indexOf(QStringLiteral(" [options]"));
        if (text.startsWith(usage) && options > 0)
            text.replace(usage.size(), options - usage.size(), QStringLiteral("tarvex-host"));
        result.text = text
                      + QStringLiteral("\nEnvironment:\n  TARVEX_PASSWORD  The password, when "
                                       "neither --password nor --password-file is given.\n");
        // exitCode stays 0 and options stays empty, which is how the caller tells help from a run.
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        // Not echoed: a stray argument may well be a password.
        result.text = QStringLiteral("tarvex-host: unexpected argument without an option; every "
                                     "value follows its --option.\nTry 'tarvex-host --help'.");
        result.exitCode = 2;
        return result;
    }
    if (parser.isSet(password) && parser.isSet(passwordFile)) {
        result.text
            = QStringLiteral("tarvex-host: give either --password or --password-file, not both.");
        result.exitCode = 2;
        return result;
    }

    HostOptions o = defaults;
    // An option that isn't given leaves the default in place. One given with an empty value counts
    // as set and clears it, and of a repeated option the last value is used.
    const auto take = [&parser](const QCommandLineOption &option, QString &target) {
        if (parser.isSet(option))
            target = parser.value(option);
    };
    take(module, o.modulePath);
    take(protocol, o.protocol);
    take(alias, o.alias);
    // Needs o.protocol to be taken already, since the default server depends on it: "--protocol
    // TCP" without --server gives localhost with the default port instead of the database file. In
    // both branches defaultServer is cleared, so the host creates no data folder.
    if (parser.isSet(server)) {
        o.server = parser.value(server);
        o.defaultServer = false;
    } else if (o.protocol.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0) {
        o.server = defaultNetworkServer();
        o.defaultServer = false;
    }
    take(user, o.user);
    take(company, o.company);
    take(extra, o.extraParameters);
    take(client, o.clientInfo);
    take(screenshot, o.screenshotPath);
    // The test is on the option being given, not on its text: an explicit empty --password still
    // wins over TARVEX_PASSWORD.
    if (parser.isSet(password)) {
        o.password = parser.value(password);
    } else if (parser.isSet(passwordFile)) {
        QString error;
        const auto read = readPasswordFile(parser.value(passwordFile), &error);
        if (!read) {
            result.text = QStringLiteral("tarvex-host: ") + error;
            result.exitCode = 2;
            return result;
        }
        o.password = *read;
    } else {
        // Empty when the variable was not set, so a run without any password source goes on with
        // an empty password.
        o.password = environmentPassword;
    }
    // An empty screenshotPath means an interactive run, so a given but empty name is refused
    // rather than opening the window.
    if (parser.isSet(screenshot) && o.screenshotPath.isEmpty()) {
        result.text = QStringLiteral("tarvex-host: --screenshot needs a file name.");
        result.exitCode = 2;
        return result;
    }
    // The one place where options is filled; every earlier return leaves it empty.
    result.options = std::move(o);
    return result;
}

namespace {

// The same whatever the password's length.
constexpr char passwordMask[] = "***";

// The option an argument names without its dashes ("--password" and, read as the same long
// option, "-password"); null for a value.
const char *optionName(const char *argument) {
    // Two dashes are tested first, or "--password" would yield "-password" and match nothing. A
    // lone "-" gives an empty name.
    if (std::strncmp(argument, "--", 2) == 0)
        return argument + 2;
    if (argument[0] == '-')
        return argument + 1;
    return nullptr;
}

} // namespace

// Gives exactly argc entries, in order, with argv itself untouched. "--password abc" becomes
// "--password ***" and "--password=abc" becomes "--password=***"; the program name is never taken
// for an option.
QList<QByteArray> maskedArguments(int argc, char **argv) {
    QList<QByteArray> shown;
    for (int i = 0; i < argc; ++i) {
        shown.append(QByteArray(argv[i]));
        const char *name = i == 0 ? nullptr : optionName(argv[i]);
        if (name == nullptr)
            continue;
        // The whole name must match, so "--password-file" and its path stay readable. As the last
        // argument, "--password" has no value to mask and is kept as it is.
        if (std::strcmp(name, "password") == 0 && i + 1 < argc) {
            shown.append(QByteArray(passwordMask));
            ++i;
        } else if (std::strncmp(name, "password=", 9) == 0) {
            // name points into argv[i], so the difference is the length up to and including the
            // "=": 2 + 9 = 11 for "--password=abc".
            shown.last().truncate(name + 9 - argv[i]);
            shown.last().append(passwordMask);
        }
    }
    return shown;
}

void showInProcessList(int argc, char **argv, const QList<QByteArray> &shown) {
    if (argc == 0)
        return;
    // With nothing masked the two lists are equal, and argv is then left intact.
    bool same = shown.size() == argc;
    for (int i = 0; same && i < argc; ++i)
        same = shown[i] == argv[i];
    if (same)
        return;
    // The strings of argv lie one after the other; the kernel shows that area.
    char *const start = argv[0];
    // One past the NUL of the last string. It must be worked out before the area is cleared,
    // because strlen reads argv.
    char *const end = argv[argc - 1] + std::strlen(argv[argc - 1]) + 1;
    const auto room = static_cast<qsizetype>(end - start);
    if (room < 2)
        return;
    QByteArray title = shown.join(' ');
    // Two bytes are held back: a NUL that ends the title and the final blank. For "host",
    // "--password", "abcdef" the room is 5 + 11 + 7 = 23, so up to 21 characters fit and the 19 of
    // "host --password ***" are shown whole.
    title.truncate(room - 2);
    std::memset(start, 0, static_cast<size_t>(room));
    std::memcpy(start, title.constData(), static_cast<size_t>(title.size()));
    // Not a NUL: the kernel then shows the area up to its first NUL, as one title, as it does
    // for setproctitle. The rest stays NUL, and no length shows through.
    end[-1] = ' ';
}

// Needs calling again whenever a password may have been entered later. An empty one changes
// nothing and doesn't make the process dumpable again.
void keepPasswordOutOfCoreDumps(const QString &password) {
    if (!password.isEmpty())
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}
