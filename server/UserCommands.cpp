#include "server/UserCommands.h"

#include "server/Console.h"

#include "appserver/network/UserFile.h"

#include <QDir>

namespace appserver::program {
namespace {

namespace net = appserver::network;

// Checked before a password is asked for, so that a wrong name wastes no typing.
void requireUserName(const QString &user) {
    if (user.isEmpty() || user.contains(u':') || user.trimmed() != user)
        throw UsageError{QStringLiteral("el usuario no puede estar vacío, llevar ':' ni blancos "
                                        "a los lados")};
}

QString newPassword() {
    const std::optional<QString> password = readPassword(QStringLiteral("Contraseña: "));
    if (!password || password->isEmpty())
        throw StartError{QStringLiteral("No se leyó ninguna contraseña.")};
    if (standardInputIsTerminal()) {
        const std::optional<QString> again = readPassword(QStringLiteral("Repita la contraseña: "));
        if (!again || *again != *password)
            throw StartError{QStringLiteral("Las contraseñas no coinciden.")};
    }
    return *password;
}

QString shownPath(const QString &path) {
    return QDir::toNativeSeparators(path);
}

} // namespace

int hashPassword(const QString &user) {
    requireUserName(user);
    print(stdout, net::userFileLine(user, newPassword()) + u'\n');
    return 0;
}

int setPassword(const QString &usersFile, const QString &user) {
    requireUserName(user);
    net::UserFile(usersFile).setPassword(user, newPassword());
    print(stdout, QStringLiteral("tarvex-appserver: contraseña del usuario \"%1\" guardada en "
                                 "\"%2\".\n")
                      .arg(user, shownPath(usersFile)));
    return 0;
}

int removeUser(const QString &usersFile, const QString &user) {
    requireUserName(user);
    if (!net::UserFile(usersFile).removeUser(user)) {
        print(stderr, QStringLiteral("tarvex-appserver: el archivo de usuarios \"%1\" no tiene "
                                     "el usuario \"%2\".\n")
                          .arg(shownPath(usersFile), user));
        return startExitCode;
    }
    print(stdout, QStringLiteral("tarvex-appserver: usuario \"%1\" quitado de \"%2\".\n")
                      .arg(user, shownPath(usersFile)));
    return 0;
}

} // namespace appserver::program
