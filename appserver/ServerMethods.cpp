/*
 * Answers calls to server methods by name. callServerMethod looks the name up in a constant table
 * and hands the row's function a ServerMethodCall, which refers to the caller's own objects and so
 * must not be kept after the call. The dispatcher does not check the arguments: that is left to
 * the function, and the two defined here call expectArgumentCount before anything else.
 */
#include "appserver/ServerMethods.h"

#include "appserver/DictionaryImport.h"
#include "appserver/PolicyMethods.h"
#include "appserver/ServerError.h"

#include <span>

namespace appserver {
namespace {

QVariant buscarFechaServidor(const ServerMethodCall &call) {
    expectArgumentCount(QStringLiteral("BuscarFechaServidor"), call.args, 0);
    return QVariant(toOleDate(serverMoment(call.now)));
}

QVariant buscarDialectoSql(const ServerMethodCall &call) {
    expectArgumentCount(QStringLiteral("BuscarDialectoSQL"), call.args, 0);
    return QVariant(QString(call.dialect));
}

// A new method needs a function of this signature and a row below. The lookup takes the first row
// that matches, so names must differ by more than letter case.
struct ServerMethod {
    QStringView name;
    QVariant (*run)(const ServerMethodCall &);
};

// One row per method; the name is matched without regard to letter case.
constexpr ServerMethod serverMethods[] = {
    {u"BuscarFechaServidor", buscarFechaServidor},
    {u"BuscarDialectoSQL", buscarDialectoSql},
    {u"ValidarClave", validarClave},
    {u"EvaluarCuenta", evaluarCuentaMethod},
    {u"IniciarImportacionDiccionario", iniciarImportacionDiccionario},
    {u"CargarLoteDiccionario", cargarLoteDiccionario},
    {u"ContarRepetidasDiccionario", contarRepetidasDiccionario},
    {u"TerminarImportacionDiccionario", terminarImportacionDiccionario},
    {u"CancelarImportacionDiccionario", cancelarImportacionDiccionario},
};

} // namespace

QDateTime serverMoment(const Clock &now) {
    // The clock is read once, so the moment checked is the moment returned.
    const QDateTime moment = now();
    if (!moment.isValid()) {
        throw ServerError(ErrorCategory::Internal,
                          QStringLiteral("El reloj del servidor no dio una fecha válida."));
    }
    return moment;
}

void expectArgumentCount(const QString &method, const QVariantList &args, qsizetype count) {
    if (args.size() == count)
        return;
    throw ServerError(ErrorCategory::Refused,
                      QStringLiteral("El método %1 lleva %2 argumento(s) y recibió %3.")
                          .arg(method)
                          .arg(count)
                          .arg(args.size()));
}

QVariant callServerMethod(AppServer &server, QLatin1StringView dialect, const QString &method,
                          const QVariantList &args, const Clock &now) {
    for (const ServerMethod &candidate : std::span(serverMethods)) {
        if (method.compare(candidate.name, Qt::CaseInsensitive) == 0)
            return candidate.run(ServerMethodCall{server, args, now, dialect});
    }
    throw ServerError(ErrorCategory::Refused, QStringLiteral("Método desconocido: %1").arg(method));
}

} // namespace appserver
