#include "entry/Carga.h"

#include "entry/Programa.h"
#include "entry/SepararParametros.h"
#include "entry/ServerIdentity.h"
#include "forms/admin/FrmGnPSegu.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/core/Application.h"
#include "framework/core/HostContext.h"
#include "framework/core/Text.h"

#include <QApplication>
#include <QStringList>
#include <QThread>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

std::uint32_t manejadorDeVentana(TFrmGnPSegu &form) {
    const WId id = form.winId(); // creates the native window when there is none yet
    if (id == 0)
        throw std::runtime_error("No se pudo crear la ventana del formulario.");
    if (id > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error(
            QStringLiteral("El identificador de ventana %1 de la plataforma gráfica \"%2\" no cabe "
                           "en 32 bits; use la plataforma xcb u offscreen.")
                .arg(id)
                .arg(QGuiApplication::platformName())
                .toStdString());
    return static_cast<std::uint32_t>(id);
}

// The module's windows need the host's QApplication, and may be created only on its thread.
void comprobarHiloDeInterfaz() {
    const QCoreApplication *app = QCoreApplication::instance();
    if (qobject_cast<const QApplication *>(app) == nullptr)
        throw std::runtime_error("El módulo necesita que el anfitrión haya creado su QApplication "
                                 "antes de cargarlo.");
    if (QThread::currentThread() != app->thread())
        throw std::runtime_error("El módulo se carga y se descarga solo desde el hilo de la "
                                 "interfaz del anfitrión.");
}

} // namespace

std::uint32_t CargarModulo(const ArgumentosCarga &argumentos) {
    comprobarHiloDeInterfaz();
    LiberarPrograma();

    gStParSrv = argumentos.servidor;
    gStParUsu = argumentos.usuario;
    gStParPas = argumentos.clave;
    gStParEmp = argumentos.empresa;
    gStParHpv = argumentos.parametros;
    gStAliasCnx = argumentos.alias;

    // A blank text stays exactly as passed, and the parameter list stays as it was.
    if (!fw::text::isBlank(gStParHpv))
        SepararParametros(gStParHpv);

    gStProtocolo = argumentos.protocolo;

    gStServerGUID = QString::fromUtf16(identity::kServerGUID);
    gStServerName = QString::fromUtf16(identity::kServerName);
    gStServerGUIDNet = QString::fromUtf16(identity::kServerGUIDNet);
    gStServerNameNet = QString::fromUtf16(identity::kServerNameNet);
    gStPublicKeyToken = QString::fromUtf16(identity::kPublicKeyToken);

    // Version before the first ";", date up to a second one; a missing part is empty.
    const QStringList partes = argumentos.cliente.split(u';');
    gStVersionCliente = partes.value(0);
    gStFechaCliente = partes.value(1);

    try {
        CrearPrograma();
        return manejadorDeVentana(*gFrmPrograma);
    } catch (...) {
        LiberarPrograma();
        throw;
    }
}

std::uint32_t CargarModuloProtegido(const ArgumentosCarga &argumentos) noexcept {
    try {
        fw::Application::instance().setLoadError(QString());
        return CargarModulo(argumentos);
    } catch (...) {
        return FalloDeCarga();
    }
}

std::uint32_t FalloDeCarga() noexcept {
    auto &app = fw::Application::instance();
    try {
        try {
            throw;
        } catch (const std::bad_alloc &) {
            app.setLoadError(QStringLiteral("No hay memoria suficiente para cargar el módulo."));
        } catch (...) {
            app.setLoadError(fw::messageOf(std::current_exception()));
        }
    } catch (...) {
        // No memory left even for the message: the zero handle alone says it failed, and no
        // earlier message may stand in for this one.
        app.setLoadError(QString());
    }
    return 0;
}
