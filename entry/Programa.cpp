#include "entry/Programa.h"

#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/lookup/Captura.h"
#include "framework/core/Application.h"

#include <QtGlobal>
#include <exception>
#include <optional>

namespace {

// While loaded, the module unloads itself in its own order if the application shuts down first.
std::optional<int> idDescargaAlSalir;

// Frees the object ref points at, then clears ref: handlers that run while it goes may still
// reach it through ref. An object the application object no longer owns was destroyed elsewhere
// (for instance with a host window it was embedded in): only the reference is cleared.
template<class T, class Before> void liberar(T *&ref, Before antes) noexcept {
    T *objeto = ref;
    auto &app = fw::Application::instance();
    if (objeto == nullptr || !app.owns(objeto)) {
        ref = nullptr;
        return;
    }
    try {
        antes(*objeto);
    } catch (const std::exception &e) {
        // An unload has no caller to report to; the object is freed all the same.
        qWarning("DIzUZiri: error al cerrar %s: %s", qPrintable(objeto->objectName()), e.what());
    } catch (...) {
        qWarning("DIzUZiri: error al cerrar %s", qPrintable(objeto->objectName()));
    }
    app.release(objeto);
    ref = nullptr;
}

} // namespace

void CrearPrograma() {
    auto &app = fw::Application::instance();
    if (!idDescargaAlSalir)
        idDescargaAlSalir = app.atShutdown([] {
            idDescargaAlSalir.reset();
            LiberarPrograma();
        });
    app.CreateForm(DtmGnPSegu);
    app.CreateForm(FrmGnPSegu);
    app.CreateForm(Captura);
    gFrmPrograma = FrmGnPSegu;
}

void LiberarPrograma() noexcept {
    liberar(Captura, [](TCaptura &) {});
    liberar(DtmGnPSegu, [](TDtmGnPSegu &) {});
    liberar(FrmGnPSegu, [](TFrmGnPSegu &form) { form.close(); });
    gFrmPrograma = nullptr;
    if (idDescargaAlSalir)
        fw::Application::instance().cancelAtShutdown(
            *std::exchange(idDescargaAlSalir, std::nullopt));
}
