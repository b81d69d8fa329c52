/*
 * Carries out the commands on the user file, from checking the name to the message and exit code.
 * Each command validates the name before it reads a password or touches a file. Setting a password
 * runs in a fixed order: read it, apply the database's policy if there is a database, write the
 * user file, then record the change in the history. A user missing from the file gives an exit
 * code, while other refusals are thrown as UsageError or StartError for main to print.
 */
#include "server/UserCommands.h"

#include "server/Console.h"

#include "appserver/PolicyMethods.h"
#include "appserver/ServerError.h"
#include "appserver/network/LoginState.h"
#include "appserver/network/Scram.h"
#include "appserver/network/UserFile.h"
#include "policy/PasswordHash.h"
#include "policy/PolicyJson.h"

#include <QSysInfo>

#include <QDir>

namespace appserver::program {
namespace {

namespace net = appserver::network;
using appserver::AppServer;
using appserver::ChangeKind;
using appserver::ColumnType;
using appserver::ErrorCategory;
using appserver::FieldDelta;
using appserver::InUpdate;
using appserver::InWhere;
using appserver::RowDelta;
using appserver::ServerError;

// Checked before a password is asked for, so that a wrong name wastes no typing.
void requireUserName(const QString &user) {
    // Blanks at the ends are refused rather than trimmed, so " ana" is an error and does not
    // silently become "ana".
    if (user.isEmpty() || user.contains(u':') || user.trimmed() != user)
        throw UsageError{QStringLiteral("el usuario no puede estar vacío, llevar ':' ni blancos "
                                        "a los lados")};
}

// Asks for the repetition only on a terminal, where a typing slip would go unseen; piped input
// supplies the password once. End of input and an empty password are both refused.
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

// The policy of the database, applied to a password of the server's own users: nothing when the
// database holds no record; the reasons, and StartError, when the policy refuses it.
std::optional<policy::PolicyRecord> applyPolicy(AppServer &database, const QString &user,
                                                const QString &password) {
    QVariant answer;
    try {
        answer = database.call(QStringLiteral("ValidarClave"), {user, password});
    } catch (const ServerError &error) {
        // The category alone does not tell a missing record from another refusal, so the start of
        // the message decides. It has to keep matching the server's wording: otherwise a database
        // without a record would stop each password change instead of letting it through without a
        // policy.
        if (error.category() == ErrorCategory::Refused
            && error.message().startsWith(u"No hay registro de parámetros de seguridad"))
            return std::nullopt;
        // Any other error stops the command, so a policy that could not be consulted is not taken
        // as passed.
        throw StartError{QStringLiteral("No se pudo aplicar la política de claves de la base de "
                                        "datos: %1")
                             .arg(error.message())};
    }
    const auto rules = policy::rulesFromJson(answer.toString());
    if (!rules)
        throw StartError{QStringLiteral("La base de datos dio una respuesta de la política que "
                                        "este programa no entiende.")};
    QString refused;
    // A rule that is itself misconfigured only prints a warning and does not block the password.
    // The reasons of the unmet rules are gathered first, so that two failed rules give one error
    // with two indented lines and the user can correct both at once.
    for (const policy::RuleResult &rule : *rules) {
        if (rule.outcome == policy::Outcome::PolicyError)
            print(stderr, QStringLiteral("tarvex-appserver: aviso: %1\n").arg(rule.reason));
        else if (rule.outcome != policy::Outcome::Met)
            refused += QStringLiteral("\n  ") + rule.reason;
    }
    if (!refused.isEmpty())
        throw StartError{QStringLiteral("La política de claves rechaza la contraseña:") + refused};
    // The answer above holds only rule results; the caller needs the record itself to see whether
    // the history is in use.
    return appserver::storedPolicy(database);
}

// The change in the user's password history, always hashed: the server's own users' passwords
// are never written in clear. A name longer than the history's user column is not recorded.
void recordInHistory(AppServer &database, const QString &user, const QString &password) {
    // A name of 8 characters such as "servicio" is recorded, one of 9 is skipped without a
    // message. The password is already in the user file by then.
    if (user.size() > 8)
        return;
    // The columns share their type and flags, so each one below gives only its name and value.
    const auto field = [](const char *name, const QVariant &value) {
        return FieldDelta{
            QString::fromLatin1(name), ColumnType::String, InUpdate | InWhere, {}, value, false};
    };
    // The database's clock dates the entry, not this machine's. It arrives as an OLE date, in days
    // since 30 December 1899: 2.5 is noon on 1 January 1900.
    const QVariant now = database.call(QStringLiteral("BuscarFechaServidor"));
    // COD_USUA is the user whose password changed, while ACT_USUA names the server as the one who
    // made the change. The host name is cut to 50 characters.
    RowDelta row{ChangeKind::Insert,
                 {field("ACT_USUA", QStringLiteral("APPSERV")),
                  field("ACT_HORA", fromOleDate(now.toDouble())),
                  field("ACT_ESTA", QStringLiteral("A")), field("COD_USUA", user),
                  field("PAS_USUA", policy::hashPassword(password)),
                  field("NOM_MAQU", QSysInfo::machineHostName().left(50)),
                  field("NOM_USUA", QStringLiteral("tarvex-appserver"))}};
    database.applyUpdates(QStringLiteral("DtsPGnHicla"), {row});
}

QString shownPath(const QString &path) {
    return QDir::toNativeSeparators(path);
}

// Returns the code that main gives for a StartError, so callers can return it directly as their
// own.
int noSuchUser(const QString &usersFile, const QString &user) {
    print(stderr, QStringLiteral("tarvex-appserver: el archivo de usuarios \"%1\" no tiene el "
                                 "usuario \"%2\".\n")
                      .arg(shownPath(usersFile), user));
    return startExitCode;
}

} // namespace

// Opens no database, so the policy that setPassword applies is not checked here.
int hashPassword(const QString &user) {
    requireUserName(user);
    print(stdout, net::userFileLine(user, newPassword()) + u'\n');
    return 0;
}

int setPassword(const QString &usersFile, const QString &user, const BackendOpener &database) {
    requireUserName(user);
    QString password = newPassword();
    // Wipes the password when the function is left, also by an exception from the policy, the file
    // or the history. It holds a reference, so it must be declared after password, to be destroyed
    // before it.
    const struct Wipe {
        QString &text;
        ~Wipe() { net::scram::wipe(text); }
    } wipeAtEnd{password};
    // With an empty opener the backend stays null, and both the policy and the history are
    // skipped.
    std::unique_ptr<AppServer> backend = database ? database() : nullptr;
    std::optional<policy::PolicyRecord> policy;
    if (backend)
        policy = applyPolicy(*backend, user, password);
    // Runs after the policy, whose refusal throws, so a rejected password leaves the file as it
    // was.
    net::UserFile(usersFile).setPassword(user, password);
    // A policy is present only when applyPolicy ran on a backend, so backend is not null here.
    // Both flags are needed: the record must be active and must use the history.
    if (policy && policy->flag(u"ACT_SEGU") && policy->flag(u"USA_HCLA"))
        recordInHistory(*backend, user, password);
    print(stdout, QStringLiteral("tarvex-appserver: contraseña del usuario \"%1\" guardada en "
                                 "\"%2\".\n")
                      .arg(user, shownPath(usersFile)));
    return 0;
}

int removeUser(const QString &usersFile, const QString &user) {
    requireUserName(user);
    // A false result means the file had no such user, and becomes a message and a failing exit
    // code.
    if (!net::UserFile(usersFile).removeUser(user))
        return noSuchUser(usersFile, user);
    print(stdout, QStringLiteral("tarvex-appserver: usuario \"%1\" quitado de \"%2\".\n")
                      .arg(user, shownPath(usersFile)));
    return 0;
}

int reactivateUser(const QString &usersFile, const QString &user) {
    requireUserName(user);
    // Looked up for two reasons: to refuse a name the file does not have, and to get the salt that
    // forget needs with the name.
    const std::optional<net::scram::Credentials> keys = net::UserFile(usersFile).credentials(user);
    if (!keys)
        return noSuchUser(usersFile, user);
    const net::LoginRecord before
        = net::LoginStateFile(usersFile + net::loginStateSuffix).forget(user, keys->salt);
    // Uses the record from before the reset to tell the two cases apart: a user with 3 failures
    // who was not inactive is told that those 3 are forgotten. Both cases count as success.
    print(stdout, before.inactive()
                      ? QStringLiteral("tarvex-appserver: usuario \"%1\" reactivado.\n").arg(user)
                      : QStringLiteral("tarvex-appserver: el usuario \"%1\" no estaba inactivo; "
                                       "se olvidan sus %2 inicios de sesión fallidos seguidos.\n")
                            .arg(user)
                            .arg(before.failures));
    return 0;
}

} // namespace appserver::program
