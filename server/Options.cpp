/*
 * Turns the command line and an optional configuration file into one checked Options value. Both
 * sources are first reduced to the same map from key to text, each entry remembering where it was
 * written, and the command line's entries then replace the file's. Only after that merge are texts
 * converted to numbers, durations and addresses, over defaults set beforehand. Rules that involve
 * two settings are checked within each source or after the merge, depending on whether one source
 * may complete or replace the other. The first mistake ends the reading with a UsageError.
 */
#include "server/Options.h"

#include "server/Console.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/UserFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <limits>
#include <map>
#include <optional>

namespace appserver::program {
namespace {

namespace net = appserver::network;

// Decides how a raw text is treated before its meaning is known: whether a relative value is
// joined to a folder, and whether the option may stand without a value.
enum class Kind {
    Text,
    Path, // relative to the configuration file's folder when given there
    Flag, // "--name" alone on the command line means yes
};

struct Key {
    QLatin1StringView name;
    Kind kind;
};

// Both parsers accept exactly these names. A new row also needs a branch in readSettings, which
// passes over a key it has no branch for.
const Key keys[] = {
    {QLatin1StringView("listen"), Kind::Text},
    {QLatin1StringView("postgresql"), Kind::Text},
    {QLatin1StringView("lookup-role"), Kind::Text},
    {QLatin1StringView("lookup-postgresql"), Kind::Text},
    {QLatin1StringView("sqlite"), Kind::Path},
    {QLatin1StringView("users"), Kind::Path},
    {QLatin1StringView("allow-readable-users"), Kind::Flag},
    {QLatin1StringView("max-clients"), Kind::Text},
    {QLatin1StringView("tls-certificate"), Kind::Path},
    {QLatin1StringView("tls-key"), Kind::Path},
    {QLatin1StringView("allow-plain-clients"), Kind::Flag},
    {QLatin1StringView("session-key-file"), Kind::Path},
    {QLatin1StringView("ticket-lifetime"), Kind::Text},
    {QLatin1StringView("refused-login-delay"), Kind::Text},
    {QLatin1StringView("max-refused-login-delay"), Kind::Text},
    {QLatin1StringView("audit-retention-days"), Kind::Text},
    {QLatin1StringView("statement-timeout"), Kind::Text},
    {QLatin1StringView("max-reply-size"), Kind::Text},
};

// The comparison is case-sensitive. The result points into the static table, so it stays valid; it
// is null for an unknown name.
const Key *findKey(QStringView name) {
    for (const Key &key : keys)
        if (key.name == name)
            return &key;
    return nullptr;
}

QString keyNames() {
    QStringList names;
    for (const Key &key : keys)
        names.append(key.name);
    return names.join(QStringLiteral(", "));
}

// One setting as the administrator wrote it, and where, for messages.
struct Given {
    QString value;
    QString label; // "--max-clients" on the command line, "max-clients" in the file
    QString where; // "" on the command line, "archivo \"…\", línea 4: " in the file
    // Lets a repeated key, or a second database, be reported with the line of the earlier or
    // conflicting entry.
    int line = 0;  // in the file
};

using Settings = std::map<QString, Given>;

QString shownPath(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// The text ends in ": " so that a message can follow directly; readSettings cuts those two
// characters off when it stores the origin of a connection string.
QString inFile(const QString &path, int line) {
    return QStringLiteral("archivo \"%1\", línea %2: ").arg(shownPath(path)).arg(line);
}

struct CommandLine {
    Command command = Command::Serve;
    QString user;
    // Without a value, readOptions falls back to the default path, which may be absent; a path
    // given here has to exist.
    std::optional<QString> config;
    Settings settings;
};

// Collects the options without converting their values. Since --help and --version only set a
// flag, the remaining arguments are still parsed, and an unknown option after --help is still an
// error.
CommandLine parseCommandLine(const QStringList &arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    std::optional<QString> commandName;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString name = arguments[i];
        std::optional<QString> inlineValue;
        // Splits at the first "=" only, so "--postgresql=host=db" gives the name "--postgresql"
        // and the value "host=db".
        if (const qsizetype equals = name.indexOf(u'='); name.startsWith(u"--") && equals > 0) {
            inlineValue = name.mid(equals + 1);
            name.truncate(equals);
        }
        // Taking the next argument advances i, so the loop does not read that value again as an
        // option. Call this once per option: a second call could consume another argument.
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw UsageError{QStringLiteral("falta el valor de %1").arg(name)};
            return arguments[++i];
        };
        // Repeating the same order is allowed and the last user given wins; two different orders
        // are refused, because the result holds only one command.
        const auto command = [&](Command which) {
            if (commandName && *commandName != name)
                throw UsageError{
                    QStringLiteral("indique una sola orden: %1 o %2").arg(*commandName, name)};
            commandName = name;
            line.command = which;
            line.user = value();
        };
        if (name == u"-h" || name == u"--help") {
            help = true;
        } else if (name == u"--version") {
            version = true;
        } else if (name == u"--config") {
            line.config = value();
        } else if (name == u"--hash-password") {
            command(Command::HashPassword);
        } else if (name == u"--set-password") {
            command(Command::SetPassword);
        } else if (name == u"--remove-user") {
            command(Command::RemoveUser);
        } else if (name == u"--reactivate-user") {
            command(Command::ReactivateUser);
        } else if (const Key *key
                   = name.startsWith(u"--") ? findKey(QStringView(name).mid(2)) : nullptr) {
            // A flag without "=" takes nothing from the next argument. "--allow-plain-clients=no"
            // turns it off, while in "--allow-plain-clients no" the "no" is read as an option of
            // its own and refused.
            QString text = key->kind == Kind::Flag && !inlineValue ? QStringLiteral("sí") : value();
            if (text.isEmpty())
                throw UsageError{QStringLiteral("falta el valor de %1").arg(name)};
            // A repeated option replaces the earlier one, unlike a repeated key in the file. The
            // empty where marks the setting as coming from the command line.
            line.settings[key->name] = Given{std::move(text), name, {}, 0};
        } else {
            // Without what follows an "=": a mistyped option may carry a secret.
            throw UsageError{QStringLiteral("opción desconocida \"%1\"").arg(name)};
        }
    }
    if (line.settings.contains(QStringLiteral("postgresql"))
        && line.settings.contains(QStringLiteral("sqlite")))
        throw UsageError{QStringLiteral("indique una sola base de datos: --postgresql o --sqlite")};
    // Decided after the loop so that position does not matter: help wins over version, and either
    // wins over an order such as --set-password.
    if (help)
        line.command = Command::Help;
    else if (version)
        line.command = Command::Version;
    return line;
}

// "key = value" lines; blank lines and lines starting with # or ; are skipped. The value is the
// rest of the line, trimmed, without one pair of double quotes around it: a # inside it is part
// of it (a path or a connection string may hold one).
Settings parseConfigFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("no se puede leer el archivo de configuración \"%1\": %2")
                             .arg(shownPath(path), file.errorString())};
    const QByteArray bytes = file.readAll();
    // A decoder object is used because it records invalid input; its error state is what tells a
    // file in another encoding apart from a valid one.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw UsageError{QStringLiteral("el archivo de configuración \"%1\" no está en UTF-8")
                             .arg(shownPath(path))};
    // Absolute, so that paths in the file do not depend on the directory the server is started
    // from.
    const QString folder = QFileInfo(path).absolutePath();

    Settings settings;
    const QStringList lines = text.split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int number = static_cast<int>(index + 1);
        // Trimming also removes the CR that remains when a file with CR LF line ends is split at
        // LF.
        const QString content = lines[index].trimmed();
        if (content.isEmpty() || content.startsWith(u'#') || content.startsWith(u';'))
            continue;
        const QString where = inFile(path, number);
        if (content.startsWith(u'['))
            throw UsageError{where
                             + QStringLiteral("el archivo no lleva secciones: escriba solo "
                                              "líneas \"clave = valor\"")};
        // The first "=" separates key from value; later ones stay in the value, as a connection
        // string needs.
        const qsizetype equals = content.indexOf(u'=');
        // The line itself is not shown: it might be a mistyped secret.
        if (equals < 0)
            throw UsageError{where + QStringLiteral("se esperaba una línea \"clave = valor\"")};
        const QString name = content.left(equals).trimmed();
        QString value = content.mid(equals + 1).trimmed();
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        const Key *key = findKey(name);
        if (key == nullptr)
            throw UsageError{where
                             + QStringLiteral("clave desconocida \"%1\" (las claves son: %2)")
                                   .arg(name, keyNames())};
        // A second occurrence is refused rather than taking effect silently, and the message gives
        // the line of the first.
        if (const auto earlier = settings.find(key->name); earlier != settings.end())
            throw UsageError{where
                             + QStringLiteral("%1 ya se dio en la línea %2")
                                   .arg(name)
                                   .arg(earlier->second.line)};
        // Tested after the quotes are removed, so "" counts as missing, and before the path is
        // joined, since joining an empty name would yield the folder itself.
        if (value.isEmpty())
            throw UsageError{where + QStringLiteral("falta el valor de %1").arg(name)};
        // In /etc/tarvex/appserver.conf, "users = people" becomes /etc/tarvex/people; an absolute
        // path is left as it is.
        if (key->kind == Kind::Path)
            value = QDir(folder).filePath(value);
        settings[key->name] = Given{std::move(value), name, where, number};
    }
    // Checks the file alone. A file database together with one on the command line is no conflict,
    // because readOptions drops the file's.
    if (settings.contains(QStringLiteral("postgresql"))
        && settings.contains(QStringLiteral("sqlite")))
        throw UsageError{inFile(path, settings[QStringLiteral("sqlite")].line)
                         + QStringLiteral("indique una sola base de datos: postgresql o sqlite")};
    return settings;
}

// Being noreturn, it lets converters such as yesOrNo end with a call to it and no return value.
// The three texts are substituted in one step, so a "%1" inside the administrator's value stays
// literal.
[[noreturn]] void expected(const Given &given, const QString &what) {
    throw UsageError{
        given.where
        + QStringLiteral("%1 espera %2, no \"%3\"").arg(given.label, what, given.value)};
}

// Text that does not fit an int fails the conversion, so 2147483648 gets the same message as 0 or
// "abc".
int positiveNumber(const Given &given) {
    bool ok = false;
    const int number = given.value.toInt(&ok);
    if (!ok || number < 1)
        expected(given, QStringLiteral("un número mayor que 0"));
    return number;
}

// Lower-casing first makes "SÍ" and "True" match. Any word outside both lists is an error, not a
// no.
bool yesOrNo(const Given &given) {
    const QString word = given.value.toLower();
    for (const char16_t *yes : {u"sí", u"si", u"yes", u"true", u"1"})
        if (word == QStringView(yes))
            return true;
    for (const char16_t *no : {u"no", u"false", u"0"})
        if (word == QStringView(no))
            return false;
    expected(given, QStringLiteral("sí o no"));
}

// "500ms", "30s", "15min", "12h", "7d", or a number of seconds; in milliseconds, above 0.
qint64 durationMsecs(const Given &given) {
    // Spaces may separate number and unit ("15 min"), but fractions, signs and upper-case units do
    // not match. Twelve digits always fit a qint64, so the later conversion cannot fail.
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,12})\\s*(ms|s|min|h|d)?$"));
    const QRegularExpressionMatch match = pattern.match(given.value);
    const QString what = QStringLiteral("una duración mayor que 0 (500ms, 30s, 15min, 12h, 7d)");
    if (!match.hasMatch())
        expected(given, what);
    const QString unit = match.captured(2);
    // With no unit the captured text is empty and falls through to the last case, seconds: "30"
    // gives 30,000.
    const qint64 scale = unit == u"ms"    ? 1
                         : unit == u"min" ? 60'000
                         : unit == u"h"   ? 3'600'000
                         : unit == u"d"   ? 86'400'000
                                          : 1'000;
    const qint64 number = match.captured(1).toLongLong();
    if (number == 0)
        expected(given, what);
    // Twelve digits of days overflow: such a duration is too long for any setting, which says so.
    constexpr qint64 longest = std::numeric_limits<qint64>::max();
    // Dividing the limit avoids overflowing in the test itself. For days the limit is
    // 106,751,991,167, so "999999999999d" yields the largest qint64, which both callers then
    // refuse as too long.
    return number > longest / scale ? longest : number * scale;
}

// For settings kept as an int of milliseconds: "15min" gives 900,000, while "25d" is 2,160,000,000
// and exceeds the int range.
int msecsSetting(const Given &given) {
    const qint64 msecs = durationMsecs(given);
    if (msecs > std::numeric_limits<int>::max())
        expected(given, QStringLiteral("una duración de menos de 24 días"));
    return static_cast<int>(msecs);
}

int secsSetting(const Given &given) {
    const qint64 msecs = durationMsecs(given);
    // The range comes first because a duration capped at the largest qint64 also leaves a
    // remainder, and would otherwise be reported as not being in whole seconds.
    if (msecs / 1000 > std::numeric_limits<int>::max())
        expected(given, QStringLiteral("una duración de menos de 68 años"));
    // "1500ms" is refused rather than rounded. "500ms" fails here too, so the result is at least
    // 1.
    if (msecs % 1000 != 0)
        expected(given, QStringLiteral("una duración en segundos enteros"));
    return static_cast<int>(msecs / 1000);
}

// Accepts literal IP addresses plus the name localhost, which is mapped to the IPv4 loopback
// address without a lookup. Other host names end in the same message as a malformed address.
void readListen(const Given &given, Options &options) {
    const QString what = QStringLiteral("una dirección IP y un puerto (127.0.0.1:%1, 0.0.0.0:%1, "
                                        "[::1]:%1)")
                             .arg(net::defaultPort);
    net::ServerAddress address;
    try {
        // The address parser's ServerError is replaced by a UsageError, so the message names the
        // setting and the place it was written.
        address = net::parseServerAddress(given.value, true);
    } catch (const ServerError &) {
        expected(given, what);
    }
    if (address.host.compare(u"localhost", Qt::CaseInsensitive) == 0)
        options.listenHost = QHostAddress::LocalHost;
    else if (!options.listenHost.setAddress(address.host))
        expected(given, what);
    options.listenPort = address.port;
}

// The label of a setting for a message about two of them: as given, or the file key.
QString labelOf(const Settings &settings, const QString &key) {
    // The key can be absent when a default takes part in the conflict; there is then no label, and
    // the bare key is shown.
    const auto found = settings.find(key);
    return found == settings.end() ? key : found->second.label;
}

// Expects the merged settings. The defaults are written first, so a key nobody gave keeps its
// default, while options without one here stay as Options initialises them, such as
// auditRetentionDays at 0.
void readSettings(const Settings &settings, Options &options) {
    const net::ServerSettings defaults;
    options.listenHost = QHostAddress::LocalHost;
    options.listenPort = net::defaultPort;
    options.users = net::defaultUserFilePath;
    options.maxClients = defaults.maxClients;
    options.allowPlainClients = defaults.allowPlainClients;
    options.ticketLifetimeSecs = defaults.sessionTicketLifetimeSecs;
    options.refusedLoginDelayMsecs = defaults.refusedLoginDelayMsecs;
    options.maxRefusedLoginDelayMsecs = defaults.maxRefusedLoginDelayMsecs;
    options.statementTimeoutMsecs = static_cast<int>(defaults.requestLimits.statementTime.count());
    // Shifting by 20 converts bytes to the whole mebibytes this option counts in: 67,108,864 bytes
    // would give 64.
    options.maxReplyMebibytes = static_cast<int>(defaults.requestLimits.replyBytes >> 20);

    // The map yields keys in alphabetical order, not in the order written, so no branch may rely
    // on another having run.
    for (const auto &[key, given] : settings) {
        if (key == u"listen") {
            readListen(given, options);
        } else if (key == u"postgresql") {
            options.postgresql = given.value;
            options.postgresqlOrigin
                = given.where.isEmpty() ? given.label : given.where.chopped(2); // without its ": "
        } else if (key == u"lookup-role") {
            options.lookupRole = given.value;
        } else if (key == u"lookup-postgresql") {
            options.lookupPostgresql = given.value;
            options.lookupPostgresqlOrigin
                = given.where.isEmpty() ? given.label : given.where.chopped(2);
        } else if (key == u"sqlite") {
            // A value from the file is already absolute here; one from the command line is
            // resolved against the current directory.
            options.sqlite = QFileInfo(given.value).absoluteFilePath();
        } else if (key == u"users") {
            options.users = given.value;
        } else if (key == u"allow-readable-users") {
            options.allowReadableUsers = yesOrNo(given);
        } else if (key == u"max-clients") {
            options.maxClients = positiveNumber(given);
        } else if (key == u"tls-certificate") {
            options.tlsCertificate = given.value;
        } else if (key == u"tls-key") {
            options.tlsKey = given.value;
        } else if (key == u"allow-plain-clients") {
            options.allowPlainClients = yesOrNo(given);
        } else if (key == u"session-key-file") {
            options.sessionKeyFile = given.value;
        } else if (key == u"ticket-lifetime") {
            options.ticketLifetimeSecs = secsSetting(given);
        } else if (key == u"refused-login-delay") {
            options.refusedLoginDelayMsecs = msecsSetting(given);
        } else if (key == u"max-refused-login-delay") {
            options.maxRefusedLoginDelayMsecs = msecsSetting(given);
        } else if (key == u"audit-retention-days") {
            options.auditRetentionDays = positiveNumber(given);
        } else if (key == u"statement-timeout") {
            options.statementTimeoutMsecs = msecsSetting(given);
        } else if (key == u"max-reply-size") {
            options.maxReplyMebibytes = positiveNumber(given);
        }
    }
    // Checked after the loop because either value may be a default: raising only
    // refused-login-delay above the default maximum is refused as well. Equal values are accepted.
    if (options.maxRefusedLoginDelayMsecs < options.refusedLoginDelayMsecs)
        throw UsageError{QStringLiteral("%1 (%2 ms) no puede ser menor que %3 (%4 ms)")
                             .arg(labelOf(settings, QStringLiteral("max-refused-login-delay")))
                             .arg(options.maxRefusedLoginDelayMsecs)
                             .arg(labelOf(settings, QStringLiteral("refused-login-delay")))
                             .arg(options.refusedLoginDelayMsecs)};
}

} // namespace

// The order matters: parse the command line, read the file, drop the file's database if it is
// replaced, merge, convert, then check what serving needs.
Options readOptions(const QStringList &arguments) {
    CommandLine line = parseCommandLine(arguments);
    Options options;
    options.command = line.command;
    options.user = line.user;
    // These orders return before the file is looked for, so a broken configuration cannot stop
    // --help. Setting values on the command line are not converted either.
    if (line.command == Command::Help || line.command == Command::Version
        || line.command == Command::HashPassword)
        return options;

    Settings settings;
    // A file named explicitly must exist, while a missing default file just means that no file
    // settings apply.
    if (line.config) {
        if (!QFileInfo::exists(*line.config))
            throw UsageError{QStringLiteral("no existe el archivo de configuración \"%1\"")
                                 .arg(shownPath(*line.config))};
        options.configFile = *line.config;
    } else if (QFileInfo::exists(defaultConfigPath)) {
        options.configFile = defaultConfigPath;
    }
    if (!options.configFile.isEmpty())
        settings = parseConfigFile(options.configFile);

    // The command line's database replaces the file's, whichever kind each names, and the
    // file's lookup session with it: that named the file's database.
    if (line.settings.contains(QStringLiteral("postgresql"))
        || line.settings.contains(QStringLiteral("sqlite"))) {
        // Without this, a file with postgresql and a command line with --sqlite would leave both
        // set after the merge. The file's lookup-role is kept and applies to the new database too.
        settings.erase(QStringLiteral("postgresql"));
        settings.erase(QStringLiteral("sqlite"));
        settings.erase(QStringLiteral("lookup-postgresql"));
    }
    // The whole entry is replaced, label and place included, so a later message points at the
    // source that won.
    for (auto &[key, given] : line.settings)
        settings[key] = std::move(given);
    // Runs before the command is examined, so a bad max-clients in the file also stops an order
    // such as --set-password.
    readSettings(settings, options);

    // The orders that change users need neither a database nor TLS, so the remaining checks apply
    // only to serving.
    if (options.command != Command::Serve)
        return options;
    if (options.postgresql.isEmpty() && options.sqlite.isEmpty())
        throw UsageError{QStringLiteral("indique la base de datos con --postgresql o --sqlite, o "
                                        "con postgresql o sqlite en el archivo de configuración")};
    // Compares whether each is empty: both or neither passes. It has to follow the merge, since
    // the certificate may come from the file and the key from the command line.
    if (options.tlsCertificate.isEmpty() != options.tlsKey.isEmpty())
        throw UsageError{QStringLiteral("indique el certificado y la clave TLS juntos: falta %1")
                             .arg(options.tlsKey.isEmpty() ? QStringLiteral("tls-key")
                                                           : QStringLiteral("tls-certificate"))};
    return options;
}

} // namespace appserver::program
