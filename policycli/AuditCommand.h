#pragma once
// tarvex-policy audit: the record of changes to the security settings, and the check of its chain.

#include "policycli/Program.h"

namespace policycli {

QList<QCommandLineOption> auditOptions();
int runAudit(Invocation &invocation);

} // namespace policycli
