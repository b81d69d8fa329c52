/*
 * Turns the evaluators' result lists and a policy record into compact JSON text and back. Writing
 * takes the Spanish word for each enum value from one table, and reading searches the same table,
 * so both directions share one vocabulary. Reading is all or nothing: a text that does not parse,
 * a list that is missing or an entry with an unknown word gives no result rather than a partial
 * list. Other absent fields read as empty text or false.
 */
#include "policy/PolicyJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>

namespace policy {
namespace {

using namespace Qt::StringLiterals;

// Indexed by the enum's numeric value in outcomeName, so the rows must stay in the order of
// Outcome's declaration; a new value needs its row at the same position.
constexpr std::array<std::pair<Outcome, QStringView>, 4> outcomes{{
    {Outcome::Met, u"cumplida"},
    {Outcome::Broken, u"incumplida"},
    {Outcome::NotVerifiable, u"no verificable"},
    {Outcome::PolicyError, u"error de política"},
}};

// Same rule as above: row order is AccountAction's order, because actionName indexes it directly.
constexpr std::array<std::pair<AccountAction, QStringView>, 6> actions{{
    {AccountAction::Deactivate, u"inactivar"},
    {AccountAction::Block, u"bloquear"},
    {AccountAction::Delete, u"borrar"},
    {AccountAction::WarnExpiry, u"avisar"},
    {AccountAction::MustChange, u"cambiar"},
    {AccountAction::LogWrongPassword, u"registrar"},
}};

// The match is exact, letter case and accents included. A missing JSON field arrives here as an
// empty string, matches no row and so gives nothing.
template<typename Key, std::size_t N>
std::optional<Key> byName(const std::array<std::pair<Key, QStringView>, N> &names,
                          const QString &name) {
    for (const auto &[key, text] : names)
        if (text == name)
            return key;
    return std::nullopt;
}

// Both a syntax error and a valid document whose root is an array give nothing.
std::optional<QJsonObject> object(const QString &text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString compact(const QJsonObject &object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

QString outcomeName(Outcome outcome) {
    return outcomes[static_cast<std::size_t>(outcome)].second.toString();
}

QString actionName(AccountAction action) {
    return actions[static_cast<std::size_t>(action)].second.toString();
}

// An empty list counts as accepted, which is what evaluarReglas returns when ACT_SEGU is not "S".
// NotVerifiable and PolicyError refuse just as Broken does.
bool accepted(const QList<RuleResult> &results) {
    return std::all_of(results.cbegin(), results.cend(),
                       [](const RuleResult &r) { return r.outcome == Outcome::Met; });
}

QString rulesToJson(const QList<RuleResult> &results) {
    QJsonArray rules;
    for (const RuleResult &r : results) {
        rules.append(QJsonObject{{u"regla"_s, r.rule},
                                 {u"campos"_s, QJsonArray::fromStringList(r.fields)},
                                 {u"resultado"_s, outcomeName(r.outcome)},
                                 {u"motivo"_s, r.reason}});
    }
    return compact({{u"aceptada"_s, accepted(results)}, {u"reglas"_s, rules}});
}

// The stored "aceptada" is not read; call accepted() on the returned list to get it again.
std::optional<QList<RuleResult>> rulesFromJson(const QString &text) {
    const auto root = object(text);
    if (!root || !(*root)[u"reglas"].isArray())
        return std::nullopt;
    QList<RuleResult> results;
    for (const QJsonValue &value : (*root)[u"reglas"].toArray()) {
        // An element that is no object becomes an empty one, so its outcome lookup fails and the
        // whole text is refused.
        const QJsonObject o = value.toObject();
        const auto outcome = byName(outcomes, o[u"resultado"].toString());
        if (!outcome)
            return std::nullopt;
        QStringList fields;
        for (const QJsonValue &f : o[u"campos"].toArray())
            fields << f.toString();
        results << RuleResult{o[u"regla"].toString(), fields, *outcome, o[u"motivo"].toString()};
    }
    return results;
}

QString accountToJson(const QList<AccountResult> &results) {
    QJsonArray list;
    for (const AccountResult &r : results) {
        QJsonObject o{{u"regla"_s, r.rule},
                      {u"campos"_s, QJsonArray::fromStringList(r.fields)},
                      {u"accion"_s, actionName(r.action)},
                      {u"error"_s, r.policyError},
                      {u"motivo"_s, r.reason}};
        // The key is left out when there is no count, which keeps "no expiry to report" distinct
        // from 0 days left.
        if (r.daysLeft)
            o.insert(u"diasRestantes"_s, *r.daysLeft);
        list.append(o);
    }
    return compact({{u"acciones"_s, list}});
}

std::optional<QList<AccountResult>> accountFromJson(const QString &text) {
    const auto root = object(text);
    if (!root || !(*root)[u"acciones"].isArray())
        return std::nullopt;
    QList<AccountResult> results;
    for (const QJsonValue &value : (*root)[u"acciones"].toArray()) {
        const QJsonObject o = value.toObject();
        const auto action = byName(actions, o[u"accion"].toString());
        if (!action)
            return std::nullopt;
        QStringList fields;
        for (const QJsonValue &f : o[u"campos"].toArray())
            fields << f.toString();
        // Stays empty unless the key is present, mirroring accountToJson.
        std::optional<int> days;
        if (o.contains(u"diasRestantes"))
            days = o[u"diasRestantes"].toInt();
        results << AccountResult{
            *action, o[u"regla"].toString(), fields, o[u"error"].toBool(), o[u"motivo"].toString(),
            days};
    }
    return results;
}

QString recordToJson(const PolicyRecord &policy) {
    return compact(QJsonObject::fromVariantMap(policy.values()));
}

// Dates come back as text, not as date values. The constructor puts the keys in upper case, so
// hand-edited JSON may use any letter case.
std::optional<PolicyRecord> recordFromJson(const QString &text) {
    const auto root = object(text);
    if (!root)
        return std::nullopt;
    return PolicyRecord(root->toVariantMap());
}

} // namespace policy
