#pragma once
// The evaluators' answers as JSON text, the form in which the application server's methods
// "ValidarClave" and "EvaluarCuenta" return them (only plain values travel) and in which
// tarvex-policy --json prints them; and a record's values as JSON, for a policy being edited.
//
//   {"aceptada": false, "reglas": [{"regla": "USA_LOMI", "campos": ["USA_LOMI", "LON_MINI"],
//     "resultado": "incumplida", "motivo": "La clave debe tener al menos 8 caracteres."}, ...]}
//   resultado: "cumplida", "incumplida", "no verificable", "error de política"
//
//   {"acciones": [{"regla": "INA_USUA", "campos": [...], "accion": "inactivar", "error": false,
//     "motivo": "...", "diasRestantes": 3}, ...]}
//   accion: "inactivar", "bloquear", "borrar", "avisar", "cambiar", "registrar"

#include "policy/Policy.h"

#include <QString>
#include <optional>

namespace policy {

QString rulesToJson(const QList<RuleResult> &results);
// Nothing when text is not such an answer.
std::optional<QList<RuleResult>> rulesFromJson(const QString &text);
// Whether a candidate passes: every rule met.
bool accepted(const QList<RuleResult> &results);

QString accountToJson(const QList<AccountResult> &results);
std::optional<QList<AccountResult>> accountFromJson(const QString &text);

// A record's values (dates as ISO text) and back; nothing for text that is no JSON object.
QString recordToJson(const PolicyRecord &policy);
std::optional<PolicyRecord> recordFromJson(const QString &text);

QString outcomeName(Outcome outcome);
QString actionName(AccountAction action);

} // namespace policy
