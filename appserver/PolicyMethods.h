#pragma once
// The policy of the security parameter record applied by the server, over the caller's own
// connection (so the suite's login and password-change screens reach it as they reach the
// data): the server reads the record, the dictionary and the user's history itself.

#include "appserver/ServerMethods.h"
#include "policy/Policy.h"

#include <optional>

namespace appserver {

// The stored security parameter record (the first by COD_MODU); nothing when there is none.
std::optional<policy::PolicyRecord> storedPolicy(AppServer &server);

// The values to look a password up by in the dictionary's index on lower(NOM_CLAV), letter case
// ignored ("lower(NOM_CLAV) IN (...)"): SQLite's lower() folds only A-Z, so each letter beyond
// ASCII is tried in both cases (at most 129 keys, whatever the length). The rows found must be
// compared again with full case folding.
QStringList dictionaryKeys(const QString &candidate);

// The spellings of text the dictionary (GN_DICLA) holds, equal to it with full case folding,
// found through that index by dictionaryKeys. The keys and the query's copies are wiped (text
// may be a candidate password); the spellings returned are the caller's to wipe.
QStringList dictionarySpellings(AppServer &server, const QString &text);

// "ValidarClave"(user code, candidate[, record as JSON]): every rule that applies, met or not,
// as policy::rulesToJson. The record given (the one being edited, unsaved) stands for the
// stored one. The candidate is compared, never stored or logged, and wiped from the method's
// copies. Throws ServerError(Refused) when there is no record.
QVariant validarClave(const ServerMethodCall &call);

// "EvaluarCuenta"(user code, consecutive failures, last login, password set, set by the
// administrator[, record as JSON]): what the account's state calls for, as
// policy::accountToJson. Dates may be NULL (unknown).
QVariant evaluarCuentaMethod(const ServerMethodCall &call);

} // namespace appserver
