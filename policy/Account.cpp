// The account rules of the security parameter record: what a user's failed logins, inactivity
// and password age call for. Each rule's definition is above its code and in README.md.
#include "policy/Policy.h"

#include <cmath>

namespace policy {
namespace {

using namespace Qt::StringLiterals;

struct AccountEvaluation {
    const PolicyRecord &policy;
    const AccountFacts &facts;
    const QDateTime &now;
    QList<AccountResult> results;

    void add(AccountAction action, QString rule, QStringList fields, QString reason,
             std::optional<int> daysLeft = std::nullopt) {
        results << AccountResult{action, std::move(rule),   std::move(fields),
                                 false,  std::move(reason), daysLeft};
    }
    void error(AccountAction action, QString rule, QStringList fields, const QString &reason) {
        results << AccountResult{action,
                                 std::move(rule),
                                 std::move(fields),
                                 true,
                                 reason + QStringLiteral(": la regla no se aplica."),
                                 std::nullopt};
    }
    // A number of days from a field: nothing, and a policy error, when null or negative.
    std::optional<double> days(AccountAction action, const QString &rule, const QStringList &fields,
                               QStringView field, QStringView label) {
        const auto n = policy.number(field);
        if (!n || *n < 0 || !std::isfinite(*n)) {
            error(action, rule, fields,
                  QStringLiteral("%1 (%2) no tiene un valor de 0 o más").arg(label, field));
            return std::nullopt;
        }
        return n;
    }
    static qint64 msecsOfDays(double days) { return static_cast<qint64>(days * 86'400'000.0); }

    // INA_USUA/INA_NINT: deactivate once the consecutive failed logins reach INA_NINT (one digit
    // from 1 to 9; anything else is a policy error).
    void failures() {
        if (!policy.flag(u"INA_USUA"))
            return;
        const QStringList fields{u"INA_USUA"_s, u"INA_NINT"_s};
        const auto n = policy.digitCount(u"INA_NINT");
        if (!n || *n < 1) {
            error(AccountAction::Deactivate, u"INA_USUA"_s, fields,
                  QStringLiteral("El número de intentos fallidos (INA_NINT) no es una cifra de 1 "
                                 "a 9"));
            return;
        }
        if (facts.consecutiveFailures >= *n)
            add(AccountAction::Deactivate, u"INA_USUA"_s, fields,
                QStringLiteral("El usuario se inactiva tras %1 intentos fallidos seguidos.")
                    .arg(*n));
    }

    // The moment the password expires: PER_PASS days after it was set, when CAM_PASS is "S".
    std::optional<QDateTime> expiry() const {
        const auto period = policy.number(u"PER_PASS");
        if (!policy.flag(u"CAM_PASS") || !period || *period < 0 || !facts.passwordSet.isValid())
            return std::nullopt;
        return facts.passwordSet.addMSecs(msecsOfDays(*period));
    }

    // CAM_PASS/PER_PASS: the password must be changed once PER_PASS days have passed since it
    // was set. INA_VENC: past that moment the user is deactivated instead of asked to change.
    // EXP_CLAV/DIA_EXPI: from DIA_EXPI days before that moment until it, the user is warned.
    void passwordAge() {
        const QStringList periodFields{u"CAM_PASS"_s, u"PER_PASS"_s};
        if (policy.flag(u"CAM_PASS")
            && !days(AccountAction::MustChange, u"CAM_PASS"_s, periodFields, u"PER_PASS",
                     u"Los días para cambio de clave"))
            return;
        const std::optional<QDateTime> expires = expiry();
        if (expires && now >= *expires) {
            if (policy.flag(u"INA_VENC"))
                add(AccountAction::Deactivate, u"INA_VENC"_s, {u"INA_VENC"_s, u"PER_PASS"_s},
                    QStringLiteral("La clave venció y el usuario se inactiva."));
            else
                add(AccountAction::MustChange, u"CAM_PASS"_s, periodFields,
                    QStringLiteral("La clave venció: debe cambiarse (cada %1 días).")
                        .arg(*policy.number(u"PER_PASS")));
            return;
        }
        if (!policy.flag(u"EXP_CLAV"))
            return;
        const QStringList warnFields{u"EXP_CLAV"_s, u"DIA_EXPI"_s};
        const auto warn = days(AccountAction::WarnExpiry, u"EXP_CLAV"_s, warnFields, u"DIA_EXPI",
                               u"Los días para expiración");
        if (!warn)
            return;
        if (!expires) {
            // Without a date the password has no expiry yet; without a period, never.
            if (policy.flag(u"CAM_PASS"))
                return;
            error(AccountAction::WarnExpiry, u"EXP_CLAV"_s, warnFields + periodFields,
                  QStringLiteral("La clave no vence sin cambio de clave por tiempo (CAM_PASS, "
                                 "PER_PASS)"));
            return;
        }
        if (now.msecsTo(*expires) <= msecsOfDays(*warn)) {
            const int left = static_cast<int>(
                std::ceil(static_cast<double>(now.msecsTo(*expires)) / 86'400'000.0));
            add(AccountAction::WarnExpiry, u"EXP_CLAV"_s, warnFields,
                QStringLiteral("La clave vence en %1 día(s).").arg(left), left);
        }
    }

    // CAM_CADM: a password the administrator set must be changed by the user.
    void administrator() {
        if (policy.flag(u"CAM_CADM") && facts.setByAdministrator)
            add(AccountAction::MustChange, u"CAM_CADM"_s, {u"CAM_CADM"_s},
                QStringLiteral("El administrador cambió la clave: el usuario debe cambiarla."));
    }

    // BLO_USUA/NUM_DBLO and DEL_USUA/NUM_DDEL: block, or delete, once NUM_DBLO (NUM_DDEL) days
    // have passed since the last login, or since the password was set for a user who never
    // logged in (neither known: nothing is done).
    void inactivity() {
        const QDateTime since = facts.lastLogin.isValid() ? facts.lastLogin : facts.passwordSet;
        const auto check = [&](AccountAction action, QStringView flag, QStringView field,
                               QStringView label, const QString &reason) {
            if (!policy.flag(flag))
                return;
            const QStringList fields{flag.toString(), field.toString()};
            const auto limit = days(action, flag.toString(), fields, field, label);
            if (limit && since.isValid() && since.msecsTo(now) >= msecsOfDays(*limit))
                add(action, flag.toString(), fields, reason.arg(*limit));
        };
        check(AccountAction::Block, u"BLO_USUA", u"NUM_DBLO",
              u"Los días de inactividad para "
              u"bloqueo",
              QStringLiteral("El usuario se bloquea tras %1 días sin entrar."));
        check(AccountAction::Delete, u"DEL_USUA", u"NUM_DDEL",
              u"Los días de inactividad para "
              u"borrado",
              QStringLiteral("El usuario se borra tras %1 días sin entrar."));
    }

    // GEN_LERR: each wrong password is logged (never the password itself).
    void logging() {
        if (policy.flag(u"GEN_LERR"))
            add(AccountAction::LogWrongPassword, u"GEN_LERR"_s, {u"GEN_LERR"_s},
                QStringLiteral("Cada clave errónea se registra."));
    }
};

} // namespace

QList<AccountResult> evaluarCuenta(const PolicyRecord &policy, const AccountFacts &facts,
                                   const QDateTime &now) {
    if (!policy.flag(u"ACT_SEGU"))
        return {};
    AccountEvaluation e{policy, facts, now, {}};
    e.failures();
    e.passwordAge();
    e.administrator();
    e.inactivity();
    e.logging();
    return e.results;
}

} // namespace policy
