/*
 * Decides whether a login whose proof was already checked is accepted, and keeps the run of
 * failures behind that decision. judge looks up the user's record, refuses an inactive one, clears
 * the run after a right password and otherwise lets count add a failure when the policy asks for
 * it; logRefusal then logs the refusal. Users with a salt are kept in the state file when there is
 * one, the others in memory_ under memoryMutex_. refusalMessage words the same verdict for the
 * client.
 */
#include "appserver/network/AccountLockout.h"

#include "appserver/ServerError.h"
#include "appserver/network/NetworkServer.h"

namespace appserver::network {

namespace {

using namespace Qt::StringLiterals;

// Names in memory at most: they come from outside. Past that the table starts afresh, which
// gives an unknown name its guesses again, but no known user's (those are in the file).
constexpr qsizetype maxRememberedNames = 10'000;

// For the log only: it tells an unknown user from a wrong password, which refusalMessage must not
// tell the client.
QString refusalReason(const LoginAttempt &attempt, const LoginVerdict &verdict) {
    if (verdict.inactive)
        return QStringLiteral("usuario inactivo");
    if (attempt.byTicket)
        return QStringLiteral("sesión anterior no válida");
    return attempt.salt ? QStringLiteral("contraseña incorrecta")
                        : QStringLiteral("usuario desconocido");
}

} // namespace

AccountLockout::AccountLockout(PolicyReader readPolicy, QString stateFile, Log log)
    : readPolicy_(std::move(readPolicy))
    , log_(std::move(log)) {
    if (!stateFile.isEmpty())
        state_.emplace(std::move(stateFile));
}

LoginRecord AccountLockout::recordOf(const LoginAttempt &attempt) {
    if (state_ && attempt.salt)
        return state_->record(attempt.user, *attempt.salt);
    const std::lock_guard lock(memoryMutex_);
    // value() gives a default record for a name not held and does not insert it, so a lookup does
    // not fill the table.
    return memory_.value(attempt.user);
}

LoginVerdict AccountLockout::judge(const LoginAttempt &attempt) {
    LoginVerdict verdict;
    // A ServerError from the state file is not caught here: the attempt ends without a verdict and
    // the caller must refuse it.
    const LoginRecord record = recordOf(attempt);
    // Tested before the password: an inactive user is refused even with the right one, and the
    // refusal adds no failure.
    if (record.inactive()) {
        verdict.inactive = true;
        logRefusal(attempt, verdict, policyForRefusal(attempt));
        return verdict;
    }
    if (attempt.passwordRight) {
        if (record.failures > 0)
            reset(attempt);
        verdict.accepted = true;
        return verdict;
    }
    const std::optional<policy::PolicyRecord> policy = policyForRefusal(attempt);
    // A ticket that fails is no wrong password: it is not counted.
    if (policy && !attempt.byTicket && policy->flag(u"ACT_SEGU") && policy->flag(u"INA_USUA"))
        count(attempt, *policy, verdict);
    // When this very attempt deactivated the user, deactivatedAfter is set but inactive stays
    // false, so the refusal is still worded as a failed login; the next attempt finds the record
    // inactive.
    logRefusal(attempt, verdict, policy);
    return verdict;
}

std::optional<policy::PolicyRecord> AccountLockout::policyForRefusal(const LoginAttempt &attempt) {
    if (!readPolicy_)
        return std::nullopt;
    // An unreadable policy is logged and then treated like a database that holds none: the attempt
    // is still refused, but not counted.
    try {
        return readPolicy_();
    } catch (const ServerError &error) {
        log_(LogPriority::Error,
             QStringLiteral("%1: usuario \"%2\": no se pudo leer la política de seguridad de la "
                            "base de datos; este inicio de sesión rechazado no se cuenta: %3")
                 .arg(attempt.peer, attempt.user, error.message()));
        return std::nullopt;
    }
}

// One more failure; deactivated when evaluarCuenta says so of the new count.
LoginRecord AccountLockout::count(const LoginAttempt &attempt, const policy::PolicyRecord &policy,
                                  LoginVerdict &verdict) {
    // Applied to the record that the state file's update or memory_ supplies. If evaluarCuenta
    // answers Deactivate at 3 failures, a record holding 2 goes to 3, gets inactiveSince and sets
    // deactivatedAfter to 3; a record holding 1 only goes to 2.
    const auto change = [&](LoginRecord &record) {
        ++record.failures;
        policy::AccountFacts facts;
        facts.consecutiveFailures = record.failures;
        const QDateTime now = QDateTime::currentDateTimeUtc();
        for (const policy::AccountResult &result : policy::evaluarCuenta(policy, facts, now)) {
            if (result.rule != u"INA_USUA")
                continue;
            if (result.policyError) {
                log_(LogPriority::Error,
                     QStringLiteral("%1: la política de seguridad de la base de datos no inactiva "
                                    "usuarios: %2")
                         .arg(attempt.peer, result.reason));
            } else if (result.action == policy::AccountAction::Deactivate) {
                record.inactiveSince = now;
                verdict.deactivatedAfter = record.failures;
            }
        }
    };
    LoginRecord record;
    if (state_ && attempt.salt) {
        try {
            record = state_->update(attempt.user, *attempt.salt, change);
        } catch (const ServerError &error) {
            log_(LogPriority::Error,
                 QStringLiteral("%1: usuario \"%2\": no se pudo contar el inicio de sesión "
                                "fallido: %3")
                     .arg(attempt.peer, attempt.user, error.message()));
            // change may have run before the update failed, so a deactivation it noted must not be
            // announced to the client.
            verdict.deactivatedAfter = 0;
            return {};
        }
    } else {
        const std::lock_guard lock(memoryMutex_);
        // A name already held does not trigger the clearing: with 10,000 names in memory only a
        // new one empties the table, and names treated as inactive are forgotten with it.
        if (memory_.size() >= maxRememberedNames && !memory_.contains(attempt.user))
            memory_.clear();
        change(memory_[attempt.user]);
        record = memory_[attempt.user];
    }
    if (verdict.deactivatedAfter > 0) {
        log_(LogPriority::Warning,
             attempt.salt
                 ? QStringLiteral("%1: el usuario \"%2\" queda inactivo tras %3 inicios de sesión "
                                  "fallidos seguidos (INA_USUA, INA_NINT); lo reactiva "
                                  "--reactivate-user o una contraseña nueva (--set-password)")
                       .arg(attempt.peer, attempt.user)
                       .arg(verdict.deactivatedAfter)
                 : QStringLiteral("%1: el usuario desconocido \"%2\" se trata como inactivo tras "
                                  "%3 inicios de sesión fallidos seguidos, como uno conocido")
                       .arg(attempt.peer, attempt.user)
                       .arg(verdict.deactivatedAfter));
    }
    return record;
}

// A successful login ends the run of failures. Not counted again, it would only deactivate
// sooner: logged, and the login goes on.
void AccountLockout::reset(const LoginAttempt &attempt) {
    // Only the count is cleared; inactiveSince needs no change because judge has already refused
    // inactive users.
    if (state_ && attempt.salt) {
        try {
            state_->update(attempt.user, *attempt.salt,
                           [](LoginRecord &record) { record.failures = 0; });
        } catch (const ServerError &error) {
            log_(LogPriority::Error,
                 QStringLiteral("%1: usuario \"%2\": no se pudieron olvidar sus inicios de sesión "
                                "fallidos: %3")
                     .arg(attempt.peer, attempt.user, error.message()));
        }
        return;
    }
    const std::lock_guard lock(memoryMutex_);
    // Removing the entry works as a reset because recordOf gives a default record for a missing
    // name, and it frees a place in the table.
    memory_.remove(attempt.user);
}

void AccountLockout::logRefusal(const LoginAttempt &attempt, const LoginVerdict &verdict,
                                const std::optional<policy::PolicyRecord> &policy) {
    bool logWrongPassword = false;
    if (policy) {
        // Facts and date are left empty because only the LogWrongPassword action is looked for
        // here.
        for (const policy::AccountResult &result : policy::evaluarCuenta(*policy, {}, {}))
            logWrongPassword
                = logWrongPassword || result.action == policy::AccountAction::LogWrongPassword;
    }
    QString line = QStringLiteral("%1: inicio de sesión rechazado para el usuario \"%2\"")
                       .arg(attempt.peer, attempt.user);
    // Unless the policy asks for the detailed record, a wrong password or an unknown user is
    // logged without a reason.
    if (logWrongPassword) {
        line += QStringLiteral(" (%1); registro de claves erróneas (GEN_LERR): %2, desde %3")
                    .arg(refusalReason(attempt, verdict),
                         QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs), attempt.peer);
    } else if (verdict.inactive || attempt.byTicket) {
        line += QStringLiteral(" (%1)").arg(refusalReason(attempt, verdict));
    }
    log_(LogPriority::Notice, line);
}

QString AccountLockout::refusalMessage(const LoginAttempt &attempt, const LoginVerdict &verdict) {
    const QString ask = QStringLiteral("pida al administrador que lo reactive o que le dé una "
                                       "contraseña nueva.");
    if (verdict.inactive) {
        return QStringLiteral("El servidor de aplicaciones no admite al usuario \"%1\": está "
                              "inactivo tras demasiados inicios de sesión fallidos seguidos; %2")
            .arg(attempt.user, ask);
    }
    if (attempt.byTicket) {
        return QStringLiteral("El servidor de aplicaciones ya no acepta la sesión del usuario "
                              "\"%1\" (caducó, el servidor cambió de clave de sesión, o el "
                              "usuario cambió de contraseña o ya no existe): cargue el módulo de "
                              "nuevo para iniciar sesión.")
            .arg(attempt.user);
    }
    // The same words serve a wrong password and an unknown user, so the client cannot tell which
    // users exist.
    QString text = QStringLiteral("El servidor de aplicaciones rechazó el inicio de sesión del "
                                  "usuario \"%1\": usuario o contraseña incorrectos.")
                       .arg(attempt.user);
    if (verdict.deactivatedAfter > 0)
        text += QStringLiteral(" Tras %1 intentos fallidos seguidos el usuario queda inactivo: %2")
                    .arg(verdict.deactivatedAfter)
                    .arg(ask);
    return text;
}

} // namespace appserver::network
