#include "appserver/ServerMethods.h"

#include "appserver/ServerError.h"

namespace appserver {

QVariant callServerMethod(const QString &method, const Clock &now) {
    if (method.compare(u"BuscarFechaServidor", Qt::CaseInsensitive) == 0) {
        const QDateTime moment = now();
        if (!moment.isValid()) {
            throw ServerError(ErrorCategory::Internal,
                              QStringLiteral("El reloj del servidor no dio una fecha válida."));
        }
        return QVariant(toOleDate(moment));
    }
    throw ServerError(ErrorCategory::Refused, QStringLiteral("Método desconocido: %1").arg(method));
}

} // namespace appserver
