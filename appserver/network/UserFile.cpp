#include "appserver/network/UserFile.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>

namespace appserver::network {

namespace {

constexpr QLatin1String scheme("pbkdf2-sha256");
constexpr int hashBytes = 32;
constexpr int saltBytes = 16;

struct Entry {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

QByteArray derive(const QString &password, const QByteArray &salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, hashBytes);
}

bool sameBytes(const QByteArray &a, const QByteArray &b) { // in constant time
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

[[noreturn]] void badFile(const QString &path, const QString &cause) {
    throw ServerError(ErrorCategory::Connection,
                      QStringLiteral("El archivo de usuarios \"%1\" no es válido: %2.")
                          .arg(QDir::toNativeSeparators(path), cause));
}

QHash<QString, Entry> readUsers(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede leer el archivo de usuarios \"%1\": %2.")
                              .arg(QDir::toNativeSeparators(path), file.errorString()));
    }
    QHash<QString, Entry> users;
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const QStringList parts = line.split(u':');
        const auto bad = [&](const QString &why) {
            badFile(path, QStringLiteral("la línea %1 %2").arg(lineNumber).arg(why));
        };
        if (parts.size() != 5)
            bad(QStringLiteral("no tiene la forma usuario:%1:iteraciones:sal:hash").arg(scheme));
        if (parts[0].isEmpty())
            bad(QStringLiteral("no tiene usuario"));
        if (parts[1] != scheme)
            bad(QStringLiteral("usa un método de hash desconocido (\"%1\")").arg(parts[1]));
        bool ok = false;
        Entry entry;
        entry.iterations = parts[2].toInt(&ok);
        if (!ok || entry.iterations < 1)
            bad(QStringLiteral("no tiene un número de iteraciones válido"));
        const auto salt = QByteArray::fromBase64Encoding(parts[3].toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        const auto hash = QByteArray::fromBase64Encoding(parts[4].toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (!salt || (*salt).isEmpty() || !hash || (*hash).size() != hashBytes)
            bad(QStringLiteral("no tiene una sal y un hash válidos en base64"));
        entry.salt = *salt;
        entry.hash = *hash;
        if (users.contains(parts[0]))
            bad(QStringLiteral("repite el usuario \"%1\"").arg(parts[0]));
        users.insert(parts[0], entry);
    }
    return users;
}

} // namespace

QString userFileLine(const QString &user, const QString &password, int iterations) {
    QByteArray salt(saltBytes, Qt::Uninitialized);
    for (char &byte : salt)
        byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QStringLiteral("%1:%2:%3:%4:%5")
        .arg(user, scheme)
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()),
             QString::fromLatin1(derive(password, salt, iterations).toBase64()));
}

int UserFile::check() const {
    return static_cast<int>(readUsers(path_).size());
}

bool UserFile::verify(const QString &user, const QString &password) const {
    const QHash<QString, Entry> users = readUsers(path_);
    const auto found = users.constFind(user);
    if (found == users.constEnd()) {
        // As much work as a wrong password, so that timing does not tell who exists.
        derive(password, QByteArrayLiteral("tarvex-no-such-user"), defaultHashIterations);
        return false;
    }
    return sameBytes(derive(password, found->salt, found->iterations), found->hash);
}

void UserFile::setPassword(const QString &, const QString &, int) const {
    throw ServerError(ErrorCategory::Internal, QStringLiteral("setPassword: not yet written"));
}

bool UserFile::removeUser(const QString &) const {
    throw ServerError(ErrorCategory::Internal, QStringLiteral("removeUser: not yet written"));
}

void loginFromUserFile(ServerSettings &settings, const QString &path) {
    settings.checkLogin = [file = UserFile(path)](const QString &user, const QString &password) {
        return file.verify(user, password);
    };
}

} // namespace appserver::network
