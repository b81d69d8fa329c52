#pragma once
// tarvex-policy import-dictionary and export-dictionary: the weak-password dictionary to and from
// word lists, through the same server methods and queries as the administration screen.

#include "policycli/Program.h"

namespace policycli {

QList<QCommandLineOption> importDictionaryOptions();
int runImportDictionary(Invocation &invocation);

QList<QCommandLineOption> exportDictionaryOptions();
int runExportDictionary(Invocation &invocation);

} // namespace policycli
