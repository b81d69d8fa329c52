#pragma once
// The work of both load functions, on private copies of the host's texts.

#include <QString>
#include <cstdint>

struct ArgumentosCarga {
    QString protocolo;
    QString alias;
    QString servidor;
    QString usuario;
    QString clave;
    QString empresa;
    QString parametros;
    QString cliente; // "version;date"
};

// Loads the module and returns the form's window handle; throws on failure, after freeing what
// this load created (the values already stored stay). A repeated load first frees the objects of
// the earlier one, as an unload would.
std::uint32_t CargarModulo(const ArgumentosCarga &argumentos);

// The load as the exported functions run it: never throws. A failure returns 0 and leaves its
// message in the application object for the host (TvxTakeLoadError).
std::uint32_t CargarModuloProtegido(const ArgumentosCarga &argumentos) noexcept;

// Called while handling the error that ended a load: keeps its message for the host in place of
// any earlier one, and returns the zero handle.
std::uint32_t FalloDeCarga() noexcept;
