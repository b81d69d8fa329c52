// The nine exported functions. None lets an error out: the load functions turn one into a zero
// handle and a message for the host, the others cannot fail.
#include "entry/DIzUZiri.h"

#include "entry/Carga.h"
#include "entry/Programa.h"
#include "entry/ServerIdentity.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const char16_t *entregar(const char16_t *texto, const char16_t **resultado) noexcept {
    if (resultado != nullptr)
        *resultado = texto;
    return texto;
}

void reasignar(TvxBSTR *resultado, const char16_t *texto) noexcept {
    if (resultado != nullptr)
        TvxSysReAllocString(resultado, texto);
}

} // namespace

extern "C" {

const char16_t *getServerPublicTW(const char16_t **result) noexcept {
    return entregar(identity::kPublicKeyToken, result);
}

const char16_t *getServerNameNetW(const char16_t **result) noexcept {
    return entregar(identity::kServerNameNet, result);
}

const char16_t *getServerGuidNetW(const char16_t **result) noexcept {
    return entregar(identity::kServerGUIDNet, result);
}

void getServerPublicT(TvxBSTR *result) noexcept {
    reasignar(result, identity::kPublicKeyToken);
}

void getServerNameNet(TvxBSTR *result) noexcept {
    reasignar(result, identity::kServerNameNet);
}

void getServerGuidNet(TvxBSTR *result) noexcept {
    reasignar(result, identity::kServerGUIDNet);
}

uint32_t ZOpLoadDllW(uint32_t /*reserved*/, const char16_t *protocol, const char16_t *alias,
                     const char16_t *server, const char16_t *user, const char16_t *password,
                     const char16_t *company, const char16_t *extraParameters,
                     const char16_t *clientInfo) noexcept {
    try {
        using fw::bstr::fromWide;
        return CargarModuloProtegido({fromWide(protocol), fromWide(alias), fromWide(server),
                                      fromWide(user), fromWide(password), fromWide(company),
                                      fromWide(extraParameters), fromWide(clientInfo)});
    } catch (...) {
        return FalloDeCarga(); // out of memory while copying the texts
    }
}

uint32_t ZOpLoadDll(uint32_t /*reserved*/, TvxBSTR protocol, TvxBSTR alias, TvxBSTR server,
                    TvxBSTR user, TvxBSTR password, TvxBSTR company, TvxBSTR extraParameters,
                    TvxBSTR clientInfo) noexcept {
    try {
        using fw::bstr::toQString;
        return CargarModuloProtegido({toQString(protocol), toQString(alias), toQString(server),
                                      toQString(user), toQString(password), toQString(company),
                                      toQString(extraParameters), toQString(clientInfo)});
    } catch (...) {
        return FalloDeCarga(); // out of memory while copying the texts
    }
}

void ZOpUnLoadDll(void) noexcept {
    // Widgets can be destroyed only on the thread of the QApplication; there is no error channel
    // back to the host here, so the refused call is logged.
    const QCoreApplication *app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() != app->thread()) {
        qWarning("DIzUZiri: ZOpUnLoadDll se ignora fuera del hilo de la interfaz del anfitrión.");
        return;
    }
    LiberarPrograma();
}

} // extern "C"
