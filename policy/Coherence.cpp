// Whether the record's values make sense together, and what current practice (NIST SP 800-63B,
// revision 4) advises about them. Warnings only: the record is stored as the administrator
// wrote it.
#include "policy/Policy.h"

#include <QtNumeric>

namespace policy {
namespace {

using namespace Qt::StringLiterals;

// The true marks values that contradict each other or that a rule can't use; advise() stores false
// for mere recommendations.
void incoherent(QList<Advice> &list, QStringList fields, QString text) {
    list << Advice{std::move(fields), true, std::move(text)};
}

void advise(QList<Advice> &list, QStringList fields, QString text) {
    list << Advice{std::move(fields), false, std::move(text)};
}

} // namespace

// Findings come in order: unusable values of single rules, contradictions between fields, then
// recommendations. With ACT_SEGU off, the one entry about that is the whole result, as no rule
// applies.
QList<Advice> revisarPolitica(const PolicyRecord &policy) {
    QList<Advice> list;
    if (!policy.flag(u"ACT_SEGU")) {
        advise(list, {u"ACT_SEGU"_s},
               QStringLiteral("Los parámetros de seguridad no están activos: no se aplica "
                              "ninguna regla a las claves."));
        return list;
    }
    // Each rule's own inapplicable values, as the evaluators find them.
    for (const RuleResult &r : evaluarReglas(policy, QString(), PasswordContext{})) {
        if (r.outcome == Outcome::PolicyError)
            incoherent(list, r.fields, r.reason);
    }
    // Default facts and an invalid date suffice, since a field's value is checked before any date
    // is compared. Without a password date there is no expiry, so passwordAge() never reaches its
    // comparison with now.
    for (const AccountResult &r : evaluarCuenta(policy, AccountFacts{}, QDateTime())) {
        if (r.policyError)
            incoherent(list, r.fields, r.reason);
    }

    // NaN where the rule is off or has no value: every comparison with it is false.
    const auto valueIf = [&](QStringView flag, QStringView field) {
        return policy.flag(flag) ? policy.number(field).value_or(qQNaN()) : qQNaN();
    };
    // An unusable value, such as a negative one, is still compared below, so one field can appear
    // in more than one entry.
    const double minimum = valueIf(u"USA_LOMI", u"LON_MINI");
    const double maximum = valueIf(u"USA_LOMA", u"LON_MAXI");
    const double capitals = valueIf(u"LET_MAYU", u"NUM_LMAY");
    // For example, 10 against 8 is reported, while 8 against 8 passes because one length still
    // fits. With either rule off, the NaN makes this false.
    if (minimum > maximum)
        incoherent(list, {u"LON_MINI"_s, u"LON_MAXI"_s},
                   QStringLiteral("La longitud mínima (%1) supera la máxima (%2): ninguna clave "
                                  "se acepta.")
                       .arg(minimum)
                       .arg(maximum));
    // Applies only with the minimum rule on and a value present; a missing minimum gets the
    // recommendation further down instead.
    if (minimum < 1)
        incoherent(list, {u"LON_MINI"_s},
                   QStringLiteral("La longitud mínima es menor que 1: admite una clave vacía."));
    const QString kinds = policy.text(u"CON_TCAR");
    // One required capital is enough for the conflict; with 0 the two rules can live together.
    if (capitals >= 1 && kinds == u"N")
        incoherent(list, {u"CON_TCAR"_s, u"LET_MAYU"_s},
                   QStringLiteral("Una clave de solo números no puede tener letras mayúsculas: "
                                  "ninguna clave se acepta."));
    // Needing 9 capitals in at most 8 characters can't be met; 8 in 8 can.
    if (capitals > maximum)
        incoherent(list, {u"NUM_LMAY"_s, u"LON_MAXI"_s},
                   QStringLiteral("Las mayúsculas exigidas (%1) superan la longitud máxima (%2).")
                       .arg(capitals)
                       .arg(maximum));

    if (!policy.flag(u"USA_DICC"))
        advise(list, {u"USA_DICC"_s},
               QStringLiteral("Se recomienda rechazar las claves de una lista de claves débiles "
                              "(Usa Diccionario)."));
    // Not the same as minimum < 15: the negated form is also true for NaN, so a policy with no
    // minimum gets the advice too. A minimum of 8 or 14 gets it as well, and 15 ends it.
    if (!(minimum >= 15))
        advise(list, {u"USA_LOMI"_s, u"LON_MINI"_s},
               QStringLiteral("Se recomienda una longitud mínima de al menos 8 caracteres, y de "
                              "15 si la clave es el único factor de autenticación."));
    // Depends on the flag alone, so it is given whatever LON_MAXI holds.
    if (policy.flag(u"USA_LOMA")) {
        advise(list, {u"USA_LOMA"_s, u"LON_MAXI"_s},
               QStringLiteral("Se recomienda admitir claves de al menos 64 caracteres; con "
                              "Longitud Máxima activa la suite no admite un máximo por encima "
                              "de 8: desactívela para admitir claves largas."));
    }
    // Any non-empty value counts here, not just the "N" tested above.
    if (!kinds.isEmpty())
        advise(list, {u"CON_TCAR"_s},
               QStringLiteral("NIST SP 800-63B desaconseja exigir o limitar tipos de caracteres "
                              "(Tipo de Caracteres): se recomienda admitir cualquier carácter, "
                              "espacios incluidos."));
    if (policy.flag(u"LET_MAYU"))
        advise(list, {u"LET_MAYU"_s},
               QStringLiteral("NIST SP 800-63B desaconseja exigir letras mayúsculas: llevan a "
                              "claves previsibles."));
    if (policy.flag(u"CAM_PASS"))
        advise(list, {u"CAM_PASS"_s},
               QStringLiteral("NIST SP 800-63B desaconseja forzar cambios periódicos de clave: "
                              "pida el cambio solo cuando haya indicios de que se conoce."));
    return list;
}

} // namespace policy
