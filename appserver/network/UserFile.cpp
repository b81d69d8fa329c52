/*
 * Keeps the login credentials in a text file with one user to a line, and looks them up, checks
 * them and edits them there. Nothing is cached: each lookup reads and parses the whole file, so a
 * change counts from the next lookup, and one malformed line makes the lookup of every user fail.
 * Edits go through rewrite, which parses the present lines before changing them. New lines come
 * from userFileLine, whose name and iteration checks keep them within what parseLine accepts.
 */
#include "appserver/network/UserFile.h"

#include "appserver/ServerError.h"
#include "appserver/network/LoginState.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/OwnerFile.h"

#include <QDir>
#include <QHash>

namespace appserver::network {

namespace {

constexpr QLatin1String scramScheme("scram-sha-256");
constexpr QLatin1String pbkdf2Scheme("pbkdf2-sha256");

QString shown(const QString &path) {
    return QDir::toNativeSeparators(path);
}

[[noreturn]] void badFile(const QString &path, const QString &cause) {
    throw ServerError(
        ErrorCategory::Connection,
        QStringLiteral("El archivo de usuarios \"%1\" no es válido: %2.").arg(shown(path), cause));
}

std::optional<QByteArray> base64(const QString &text) {
    auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// The user a line is about, or nothing for a blank line or a comment.
std::optional<QString> userOf(const QString &line) {
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
        return std::nullopt;
    // A line without ':' is returned whole as the user; parseLine then refuses it for its form.
    return trimmed.section(u':', 0, 0);
}

// bad must throw: each check relies on the ones before it, and parts[2] may be read only because a
// line with too few fields has already ended there. Two forms are accepted, six fields with both
// keys or five with the salted password.
scram::Credentials parseLine(const QString &line, const std::function<void(QString)> &bad) {
    const QStringList parts = line.split(u':');
    const bool scram = parts.size() == 6 && parts[1] == scramScheme;
    const bool pbkdf2 = parts.size() == 5 && parts[1] == pbkdf2Scheme;
    if (!scram && !pbkdf2) {
        // An unknown scheme is named in the error, while a known one with the wrong number of
        // fields gets the expected form. "ana:md5:x" gives the first message,
        // "ana:scram-sha-256:4096" the second.
        if (parts.size() >= 2 && parts[1] != scramScheme && parts[1] != pbkdf2Scheme)
            bad(QStringLiteral("usa un método de hash desconocido (\"%1\")").arg(parts[1]));
        bad(QStringLiteral("no tiene la forma usuario:%1:iteraciones:sal:StoredKey:ServerKey")
                .arg(scramScheme));
    }
    if (parts[0].isEmpty())
        bad(QStringLiteral("no tiene usuario"));
    bool ok = false;
    const int iterations = parts[2].toInt(&ok);
    if (!ok || iterations < 1)
        bad(QStringLiteral("no tiene un número de iteraciones válido"));
    // Kept apart from the test above so that the message can say what to do: 0 is not a valid
    // count at all, while 999 is one that workstations refuse.
    if (iterations < scram::minIterations || iterations > scram::maxIterations) {
        bad(QStringLiteral("tiene %1 iteraciones, y los puestos solo aceptan de %2 a %3: dé una "
                           "contraseña nueva a su usuario")
                .arg(iterations)
                .arg(scram::minIterations)
                .arg(scram::maxIterations));
    }
    QList<QByteArray> keys;
    const std::optional<QByteArray> salt = base64(parts[3]);
    // A key that does not decode or is not 32 bytes long is left out, so the count below falls
    // short. Six fields need 6 - 4 = 2 keys and five need 1.
    for (qsizetype i = 4; i < parts.size(); ++i) {
        if (const std::optional<QByteArray> key = base64(parts[i]);
            key && key->size() == scram::keyBytes)
            keys.append(*key);
    }
    if (!salt || salt->isEmpty() || keys.size() != parts.size() - 4)
        bad(QStringLiteral("no tiene una sal y unas claves válidas en base64"));
    // This form stores the salted password itself, from which both keys are derived at each
    // reading, so the callers see the same Credentials for either form.
    if (pbkdf2)
        return scram::credentialsFrom(keys[0], *salt, iterations);
    return scram::Credentials{iterations, *salt, keys[0], keys[1]};
}

const QString userFileWhat = QStringLiteral("el archivo de usuarios");

QStringList readLines(const QString &path, bool mayBeMissing = false) {
    return readFileLines(path, userFileWhat, mayBeMissing);
}

QHash<QString, scram::Credentials> parseUsers(const QString &path, const QStringList &lines) {
    QHash<QString, scram::Credentials> users;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QString> user = userOf(lines[i]);
        if (!user)
            continue;
        const auto bad = [&](const QString &why) {
            // i starts at 0 and also runs over blank lines and comments, so i + 1 is the line's
            // place in the whole file.
            badFile(path, QStringLiteral("la línea %1 %2").arg(i + 1).arg(why));
        };
        // Trimmed as in userOf, so that the user name agrees with the key used for the table and
        // blanks at the end do not spoil the last field's base64.
        scram::Credentials credentials = parseLine(lines[i].trimmed(), bad);
        // A repeated user is an error, not a case where the last line wins. setPassword relies on
        // this when it stops at the first match.
        if (users.contains(*user))
            bad(QStringLiteral("repite el usuario \"%1\"").arg(*user));
        users.insert(*user, std::move(credentials));
    }
    return users;
}

QHash<QString, scram::Credentials> readUsers(const QString &path) {
    return parseUsers(path, readLines(path));
}

// The rules keep a name readable again from its line: a ':' would shift the fields, a leading '#'
// would make the line a comment, blanks at the ends would be trimmed away and a line break would
// split it. Only the first rule broken is reported.
void checkUserName(const QString &user) {
    QString why;
    if (user.isEmpty())
        why = QStringLiteral("está vacío");
    else if (user.size() > maxUserNameLength)
        why = QStringLiteral("tiene más de %1 caracteres").arg(maxUserNameLength);
    else if (user != user.trimmed())
        why = QStringLiteral("empieza o acaba en blanco");
    else if (user.startsWith(u'#'))
        why = QStringLiteral("empieza por #");
    else if (user.contains(u':'))
        why = QStringLiteral("contiene ':'");
    else if (std::any_of(user.begin(), user.end(),
                         [](QChar c) { return c.category() == QChar::Other_Control; }))
        why = QStringLiteral("contiene caracteres de control");
    if (!why.isEmpty()) {
        throw ServerError(
            ErrorCategory::Refused,
            QStringLiteral("El nombre de usuario \"%1\" no es válido: %2.").arg(user, why));
    }
}

// Rewrites the file under a lock, edit changing its lines; nothing is written when edit returns
// false. A malformed file is not rewritten.
bool rewrite(const QString &path, const std::function<bool(QStringList &)> &edit) {
    return rewriteFile(path, userFileWhat, [&](QStringList &lines) {
        // Called only for its exceptions, the table being dropped; it must come before edit so
        // that a malformed file stops the change.
        parseUsers(path, lines);
        return edit(lines);
    });
}

} // namespace

QString userFileLine(const QString &user, const QString &password, int iterations) {
    checkUserName(user);
    if (iterations < scram::minIterations || iterations > scram::maxIterations) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("Las iteraciones de una contraseña van de %1 a %2, no %3.")
                              .arg(scram::minIterations)
                              .arg(scram::maxIterations)
                              .arg(iterations));
    }
    // The salt is new each time, so the same password set twice gives two different lines.
    const QByteArray salt = scram::randomBytes(scram::saltBytes);
    QByteArray salted = scram::saltedPassword(password, salt, iterations);
    const scram::Credentials keys = scram::credentialsFrom(salted, salt, iterations);
    scram::wipe(salted);
    return QStringLiteral("%1:%2:%3:%4:%5:%6")
        .arg(user, scramScheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(keys.storedKey.toBase64()),
             QString::fromLatin1(keys.serverKey.toBase64()));
}

int UserFile::check() const {
    // The count leaves out comments and blank lines; a malformed file throws instead of giving a
    // number.
    return static_cast<int>(readUsers(path_).size());
}

std::optional<scram::Credentials> UserFile::credentials(const QString &user) const {
    const QHash<QString, scram::Credentials> users = readUsers(path_);
    const auto found = users.constFind(user);
    // Nothing means that a well-formed file lacks this user; a malformed file throws from
    // readUsers.
    if (found == users.constEnd())
        return std::nullopt;
    return *found;
}

bool UserFile::verify(const QString &user, const QString &password) const {
    const std::optional<scram::Credentials> keys = credentials(user);
    if (!keys)
        return false;
    // The salt and iterations must be those of the stored line, since with others the right
    // password would give another key.
    QByteArray salted = scram::saltedPassword(password, keys->salt, keys->iterations);
    const scram::Credentials given = scram::credentialsFrom(salted, keys->salt, keys->iterations);
    scram::wipe(salted);
    return scram::sameBytes(given.storedKey, keys->storedKey);
}

void UserFile::setPassword(const QString &user, const QString &password, int iterations) const {
    // Made before rewrite takes its lock, so the slow key derivation does not run while the file
    // is locked.
    const QString line = userFileLine(user, password, iterations);
    rewrite(path_, [&](QStringList &lines) {
        for (QString &existing : lines) {
            // Comments and blank lines have no user and so do not match. The line is replaced in
            // place, which keeps the order and the remarks around it.
            if (userOf(existing) == user) {
                existing = line;
                return true;
            }
        }
        lines.append(line);
        return true;
    });
}

bool UserFile::removeUser(const QString &user) const {
    checkUserName(user);
    return rewrite(path_, [&](QStringList &lines) {
        const qsizetype before = lines.size();
        lines.removeIf([&](const QString &existing) { return userOf(existing) == user; });
        // False when no line was removed, in which case rewrite leaves the file as it is and the
        // caller learns that the user was not there.
        return lines.size() != before;
    });
}

void loginFromUserFile(ServerSettings &settings, const QString &path) {
    // The lambda holds its own UserFile, so findUser does not depend on the path argument after
    // this returns.
    settings.findUser
        = [file = UserFile(path)](const QString &user) { return file.credentials(user); };
    settings.loginStateFile = path + loginStateSuffix;
}

} // namespace appserver::network
