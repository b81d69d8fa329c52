/*
 * Obtains the session key and vets the files and connection strings that may carry secrets. The
 * key comes from the environment variable or from a key file, and both texts pass through the same
 * decoder, so one length rule holds for either source. A key file is created if missing, then
 * checked for its permissions, and only then read. Failures leave as UsageError or StartError,
 * whose messages name the variable or path but not the key.
 */
#include "server/Secrets.h"

#include "server/Console.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

namespace appserver::program {
namespace {

QString shownPath(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// Reads errno, so it has to run before another system call can replace the value.
QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The key of a base64 text, or empty when it is not one of sessionKeyBytes bytes or more.
QByteArray decodeKey(const QByteArray &text) {
    // Trimming drops the newline that createKeyFile adds; the strict decoding would otherwise
    // refuse it as a character outside base64.
    const auto decoded
        = QByteArray::fromBase64Encoding(text.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    // The length is that of the decoded bytes, not of the text: 44 characters that decode to 32
    // bytes pass, while a key of 31 bytes gives an empty result.
    if (!decoded || decoded.decoded.size() < sessionKeyBytes)
        return {};
    return decoded.decoded;
}

QByteArray randomKey() {
    // 32 bytes make 8 words of 4 bytes, filled from the operating system's generator.
    std::array<quint32, sessionKeyBytes / sizeof(quint32)> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    return QByteArray(reinterpret_cast<const char *>(words.data()),
                      static_cast<qsizetype>(sizeof(words)));
}

// Writes a new key into path unless the file exists; true when it wrote one.
bool createKeyFile(const QString &path) {
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the test for existence and the creation one step, so an existing key is not
    // overwritten and, of two processes starting together, one creates the file. The mode applies
    // from the creation on, so the key is at no moment readable by others.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw StartError{
            QStringLiteral("No se puede crear el archivo de clave de sesión \"%1\": %2.")
                .arg(shownPath(path), systemError())};
    }
    // A key of 32 bytes gives 44 base64 characters, 45 bytes with the newline.
    const QByteArray line = randomKey().toBase64() + '\n';
    // The file counts as written only when the whole line went out and fsync succeeded, before any
    // ticket is signed with the key.
    const bool written = ::write(fd, line.constData(), static_cast<size_t>(line.size()))
                             == static_cast<ssize_t>(line.size())
                         && ::fsync(fd) == 0;
    // Taken before close and unlink, which may change errno.
    const QString cause = systemError();
    ::close(fd);
    // A partial file left behind would be found as existing at the next start and refused as a
    // malformed key; without it, that start can create a new one.
    if (!written) {
        ::unlink(name.constData());
        throw StartError{
            QStringLiteral("No se puede escribir el archivo de clave de sesión \"%1\": %2.")
                .arg(shownPath(path), cause)};
    }
    return true;
}

} // namespace

SessionKey readSessionKey(const QString &keyFile) {
    // A variable that is set but empty still counts as set: it ends in the UsageError below rather
    // than falling back to the key file.
    if (qEnvironmentVariableIsSet(sessionKeyVariable)) {
        const QByteArray key = decodeKey(qgetenv(sessionKeyVariable));
        // Nothing this process starts later needs to see it.
        qunsetenv(sessionKeyVariable);
        if (key.isEmpty())
            throw UsageError{QStringLiteral("%1 no lleva una clave válida: se espera una clave de "
                                            "%2 bytes o más en base64")
                                 .arg(QLatin1StringView(sessionKeyVariable))
                                 .arg(sessionKeyBytes)};
        return {key,
                QStringLiteral("clave de sesión de %1").arg(QLatin1StringView(sessionKeyVariable))};
    }
    if (keyFile.isEmpty())
        return {{},
                QStringLiteral("clave de sesión aleatoria de este proceso: los tickets de "
                               "reconexión terminan con él")};

    // A new file goes through the same check and reading as an old one, so the key in use is the
    // one a later start will read. The flag only chooses the wording of the description.
    const bool created = createKeyFile(keyFile);
    requireOwnerOnly(keyFile, QStringLiteral("El archivo de clave de sesión"));
    QFile file(keyFile);
    if (!file.open(QIODevice::ReadOnly))
        throw StartError{
            QStringLiteral("No se puede leer el archivo de clave de sesión \"%1\": %2.")
                .arg(shownPath(keyFile), file.errorString())};
    // The limit bounds what a wrong path can load; a file from createKeyFile has 45 bytes.
    const QByteArray key = decodeKey(file.read(4096));
    if (key.isEmpty())
        throw StartError{QStringLiteral("El archivo de clave de sesión \"%1\" no lleva una clave "
                                        "válida: se espera una línea con una clave de %2 bytes o "
                                        "más en base64. Bórrelo y el servidor creará otro.")
                             .arg(shownPath(keyFile))
                             .arg(sessionKeyBytes)};
    return {key, QStringLiteral("clave de sesión %1 \"%2\"")
                     .arg(created ? QStringLiteral("nueva, guardada en") : QStringLiteral("de"),
                          shownPath(keyFile))};
}

void requireOwnerOnly(const QString &path, const QString &what) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        throw StartError{
            // Callers pass what with a capital, as it opens the message about permissions; here it
            // falls inside the sentence, so its first letter is lowered. It must not be empty.
            QStringLiteral("No se puede leer %1 \"%2\": %3.")
                .arg(what.at(0).toLower() + what.mid(1), shownPath(path), systemError())};
    // The mask is 0037: modes 0600 and 0640 pass, 0644 fails on the read bit for others and 0660
    // on the group's write bit.
    const mode_t loose = S_IRWXO | S_IWGRP | S_IXGRP;
    if ((status.st_mode & loose) != 0)
        throw StartError{QStringLiteral("%1 \"%2\" lo pueden leer o cambiar otros usuarios "
                                        "(permisos %3): déjelo solo para su dueño con "
                                        "\"chmod 600 %2\".")
                             .arg(what, shownPath(path))
                             .arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'))};
}

void requireReadable(const QString &path, const QString &what) {
    QFile file(path);
    // A folder is tested apart so that the message can say what is wrong. Here what stands only
    // inside the sentence, so callers pass it in lower case.
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly))
        throw StartError{QStringLiteral("No se puede leer %1 \"%2\": %3.")
                             .arg(what, shownPath(path),
                                  QFileInfo(path).isDir() ? QStringLiteral("es una carpeta")
                                                          : file.errorString())};
}

bool holdsPassword(const QString &connectionString) {
    char *error = nullptr;
    // libpq fills in values only for what the string itself gives, so a password in PGPASSWORD or
    // ~/.pgpass does not count here.
    PQconninfoOption *options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    // Freed before the result is tested, so both paths release it; PQfreemem accepts null.
    PQfreemem(error);
    if (options == nullptr)
        return false; // a malformed string is refused when the database is opened
    bool found = false;
    // The array lists the options libpq knows, with a null value for those not given, and ends at
    // a null keyword. An empty password counts as none.
    for (const PQconninfoOption *option = options; option->keyword != nullptr; ++option)
        if (std::strcmp(option->keyword, "password") == 0 && option->val != nullptr
            && option->val[0] != '\0')
            found = true;
    PQconninfoFree(options);
    return found;
}

} // namespace appserver::program
