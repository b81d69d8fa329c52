// The table of tarvex-policy's subcommands. A new one is a function of its own (in a file of its
// own) and a row here.
#include "policycli/AuditCommand.h"
#include "policycli/CheckCommand.h"
#include "policycli/DictionaryCommands.h"
#include "policycli/Program.h"

namespace policycli {
namespace {

// Fills the options column of a row whose subcommand adds none of its own, so that the pointer
// there is not null.
QList<QCommandLineOption> noOptions() {
    return {};
}

// Turns "help check" into "tarvex-policy check --help" and runs the program again on that, so both
// spellings print the same text and return the same exit code. The name is passed on unchecked.
int runHelp(Invocation &invocation) {
    const QStringList &arguments = invocation.arguments();
    if (arguments.size() > 1)
        throw UsageError{QStringLiteral("help lleva como mucho una orden")};
    // The list begins with the program's name because runPolicyProgram takes arguments[0] to be
    // the program.
    QStringList again{QStringLiteral("tarvex-policy")};
    if (!arguments.isEmpty())
        again << arguments.first();
    return runPolicyProgram(again << QStringLiteral("--help"));
}

// Fields are filled by position: name, synopsis, summary, options, run. The three texts share one
// type, so swapping two of them still compiles.
constexpr Subcommand table[] = {
    {u"help", u"[ORDEN]", u"muestra la ayuda del programa o la de una orden", noOptions, runHelp},
    {u"check", u"[--json] USUARIO",
     u"comprueba una clave (leída del terminal sin eco, o una línea de la entrada) con la "
     u"política; una razón por línea; 0 aceptada, 1 rechazada",
     checkOptions, runCheck},
    {u"account", u"[opciones] USUARIO",
     u"lo que la política pide para una cuenta según sus datos (inactivar, bloquear, cambiar la "
     u"clave...); 0 nada que impida entrar, 1 sí",
     accountOptions, runAccount},
    {u"audit", u"[--since FECHA] [--table TABLA] [--verify]",
     u"muestra el historial de cambios de la configuración de seguridad, o comprueba su cadena",
     auditOptions, runAudit},
    {u"import-dictionary", u"[--remark TEXTO] ARCHIVO",
     u"importa al diccionario de claves débiles una lista de claves, una por línea (UTF-8 o "
     u"Latin-1), sin repetidas ni demasiado largas, toda o nada",
     importDictionaryOptions, runImportDictionary},
    {u"export-dictionary", u"[--csv] ARCHIVO",
     u"exporta el diccionario de claves débiles a un archivo, una clave por línea o en CSV",
     exportDictionaryOptions, runExportDictionary},
};

} // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const Subcommand> subcommands() {
    return table;
}

} // namespace policycli
