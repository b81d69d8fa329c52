#pragma once
// tarvex-policy check and account: a candidate password, or an account's state, against the
// database's policy, as the application server applies it ("ValidarClave", "EvaluarCuenta").

#include "policycli/Program.h"

namespace policycli {

QList<QCommandLineOption> checkOptions();
int runCheck(Invocation &invocation);

QList<QCommandLineOption> accountOptions();
int runAccount(Invocation &invocation);

} // namespace policycli
