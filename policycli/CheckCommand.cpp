/*
 * Asks the application server to judge a candidate password or an account's state, and turns its
 * JSON answer into printed reasons and an exit code. Both commands take one user, call a server
 * method by name, require a string back and parse it; an answer that fails either step becomes a
 * CommandError. The exit code comes from the parsed results even when --json prints the raw text,
 * so both output forms agree. A refusal outranks a policy error, and a policy error outranks
 * success.
 */
#include "policycli/CheckCommand.h"

#include "appserver/ServerError.h"
#include "appserver/network/Scram.h"
#include "policy/PolicyJson.h"
#include "server/Console.h"

#include <QDateTime>

namespace policycli {
namespace {

using namespace Qt::StringLiterals;

const QCommandLineOption jsonOption(u"json"_s,
                                    u"escribe la respuesta del servidor en JSON, con cada regla "
                                    u"que se aplica, cumplida o no"_s);

// Blanks around the name are dropped before the emptiness test, so an argument of spaces alone is
// refused as empty instead of reaching the server.
QString userArgument(const Invocation &invocation) {
    if (invocation.arguments().size() != 1)
        throw UsageError{u"indique un usuario, y solo uno"_s};
    const QString user = invocation.arguments().first().trimmed();
    if (user.isEmpty())
        throw UsageError{u"el usuario está vacío"_s};
    return user;
}

// The type is checked first because QVariant::toString() would quietly turn a number or a null
// into text, and the fault would then surface later as bad JSON.
QString answerText(const QVariant &answer) {
    if (answer.typeId() != QMetaType::QString)
        throw CommandError{u"el servidor de aplicaciones dio una respuesta que este programa no "
                           u"entiende"_s};
    return answer.toString();
}

// "2026-01-31" (midnight) or "2026-01-31T10:00[:00]", local time.
QDateTime dateOption(const Invocation &invocation, const QCommandLineOption &option) {
    if (!invocation.options().isSet(option))
        return {};
    const QString text = invocation.options().value(option).trimmed();
    QDateTime when = QDateTime::fromString(text, Qt::ISODate);
    // A second try for a bare day. If the day does not parse either, startOfDay() of an invalid
    // date is itself invalid, and the check below catches both failures.
    if (!when.isValid())
        when = QDate::fromString(text, Qt::ISODate).startOfDay();
    if (!when.isValid())
        throw UsageError{QStringLiteral("--%1 espera una fecha AAAA-MM-DD o AAAA-MM-DDTHH:MM")
                             .arg(option.names().first())};
    return when;
}

const QCommandLineOption failuresOption(u"failures"_s,
                                        u"intentos fallidos seguidos (por omisión 0)"_s, u"N"_s);
const QCommandLineOption lastLoginOption(u"last-login"_s,
                                         u"última entrada del usuario (por omisión, nunca)"_s,
                                         u"FECHA"_s);
const QCommandLineOption passwordSetOption(u"password-set"_s,
                                           u"cuándo se puso la clave actual (por omisión, no se "
                                           u"sabe)"_s,
                                           u"FECHA"_s);
const QCommandLineOption byAdministratorOption(u"set-by-administrator"_s,
                                               u"la clave actual la puso el administrador"_s);

} // namespace

QList<QCommandLineOption> checkOptions() {
    return {jsonOption};
}

int runCheck(Invocation &invocation) {
    const QString user = userArgument(invocation);
    // Connecting comes before the prompt, so nobody types a password for a server that cannot be
    // reached. With --password-file - over tcp, this also fixes the reading order: the login
    // password first, then the candidate.
    const std::unique_ptr<appserver::AppServer> server = invocation.connect();
    // Never from the command line, which others can read: the terminal without echo, or one
    // line of standard input.
    std::optional<QString> candidate
        = appserver::program::readPassword(QStringLiteral("Clave a comprobar para %1: ").arg(user));
    if (!candidate)
        throw CommandError{u"la entrada terminó antes de la clave"_s};
    QVariant answer;
    // The candidate is wiped whether the call returns or throws, and before the answer is
    // examined, since answerText and the parsing below can leave by an exception of their own.
    try {
        answer = server->call(u"ValidarClave"_s, {user, *candidate});
    } catch (...) {
        appserver::network::scram::wipe(*candidate);
        throw;
    }
    appserver::network::scram::wipe(*candidate);
    const QString text = answerText(answer);
    const auto rules = policy::rulesFromJson(text);
    if (!rules)
        throw CommandError{u"el servidor de aplicaciones dio una respuesta que este programa no "
                           u"entiende"_s};
    bool refused = false, policyError = false;
    QString lines;
    // Met rules are silent, so an accepted password prints nothing without --json. One unmet rule
    // beside one PolicyError gives exitRefused; the PolicyError alone gives exitError.
    for (const policy::RuleResult &r : *rules) {
        if (r.outcome == policy::Outcome::Met)
            continue;
        refused = refused || r.outcome != policy::Outcome::PolicyError;
        policyError = policyError || r.outcome == policy::Outcome::PolicyError;
        lines += r.reason + u'\n';
    }
    printOut(invocation.options().isSet(jsonOption) ? text + u'\n' : lines);
    // A rule the record leaves inapplicable is no pass: the policy cannot be applied as written.
    return refused ? exitRefused : policyError ? exitError : exitDone;
}

QList<QCommandLineOption> accountOptions() {
    return {failuresOption, lastLoginOption, passwordSetOption, byAdministratorOption, jsonOption};
}

int runAccount(Invocation &invocation) {
    const QString user = userArgument(invocation);
    int failures = 0;
    if (invocation.options().isSet(failuresOption)) {
        // toInt reports failure for text, for an empty value and for a number too large for int,
        // so "3" passes while "tres", "-1" and "99999999999" are refused before any connection is
        // made.
        bool ok = false;
        failures = invocation.options().value(failuresOption).toInt(&ok);
        if (!ok || failures < 0)
            throw UsageError{u"--failures espera un número de 0 o más"_s};
    }
    const QDateTime lastLogin = dateOption(invocation, lastLoginOption);
    const QDateTime passwordSet = dateOption(invocation, passwordSetOption);
    const std::unique_ptr<appserver::AppServer> server = invocation.connect();
    // The arguments are positional: user, failures, last login, password date, set by
    // administrator. A date that was not given travels as a null QVariant, which keeps "never" and
    // "not known" apart from any real date.
    const QString text = answerText(server->call(
        u"EvaluarCuenta"_s, {user, failures, lastLogin.isValid() ? QVariant(lastLogin) : QVariant(),
                             passwordSet.isValid() ? QVariant(passwordSet) : QVariant(),
                             invocation.options().isSet(byAdministratorOption)}));
    const auto actions = policy::accountFromJson(text);
    if (!actions)
        throw CommandError{u"el servidor de aplicaciones dio una respuesta que este programa no "
                           u"entiende"_s};
    bool restricted = false, policyError = false;
    QString lines;
    // Unlike runCheck, this prints every result's reason, including those that do not restrict the
    // user. A lone WarnExpiry therefore prints its text and still returns exitDone, while a policy
    // error counts only towards policyError, whatever its action.
    for (const policy::AccountResult &a : *actions) {
        policyError = policyError || a.policyError;
        // A warning and the logging of wrong passwords let the user in.
        restricted = restricted
                     || (!a.policyError && a.action != policy::AccountAction::WarnExpiry
                         && a.action != policy::AccountAction::LogWrongPassword);
        lines += a.reason + u'\n';
    }
    printOut(invocation.options().isSet(jsonOption) ? text + u'\n' : lines);
    return restricted ? exitRefused : policyError ? exitError : exitDone;
}

} // namespace policycli
