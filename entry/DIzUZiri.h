#pragma once
// DIzUZiri.tvxm, the authentication administration module: its nine exported functions.
//
// A host loads the file, may ask for the identity of the module's application server, calls one
// load function with the logged-in user's connection values, embeds the window whose handle it
// receives, and calls ZOpUnLoadDll exactly once per load when the user leaves the screen. Load
// and unload run on the host's user-interface thread; the getters on any thread.
//
// Every function catches its own errors: none leaves through this interface. A load that fails
// returns 0 and leaves its message for TvxTakeLoadError (framework/core/HostApi.h).
//
//  Ordinal  Export              Convention
//        1  getServerPublicTW   TVX_STDCALL
//        2  getServerNameNetW   TVX_STDCALL
//        3  getServerGuidNetW   TVX_STDCALL
//        4  ZOpLoadDllW         TVX_STDCALL
//        5  getServerPublicT    TVX_REGISTER
//        6  getServerNameNet    TVX_REGISTER
//        7  getServerGuidNet    TVX_REGISTER
//        8  ZOpUnLoadDll        (no arguments, no result)
//        9  ZOpLoadDll          TVX_REGISTER

#include "framework/core/Bstr.h"

#include <stdint.h>

// The suite's two conventions. x86-64 Linux has one C calling convention, so both are empty
// here; a 32-bit Windows build defines them (the standard one as __stdcall, the register one as
// its toolchain's register convention) before including this header.
#ifndef TVX_STDCALL
#define TVX_STDCALL
#endif
#ifndef TVX_REGISTER
#define TVX_REGISTER
#endif

#define TVX_MODULE_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define TVX_NOEXCEPT noexcept
extern "C" {
#else
#define TVX_NOEXCEPT
#endif

enum TvxOrdinal {
    TVX_ORDINAL_getServerPublicTW = 1,
    TVX_ORDINAL_getServerNameNetW = 2,
    TVX_ORDINAL_getServerGuidNetW = 3,
    TVX_ORDINAL_ZOpLoadDllW = 4,
    TVX_ORDINAL_getServerPublicT = 5,
    TVX_ORDINAL_getServerNameNet = 6,
    TVX_ORDINAL_getServerGuidNet = 7,
    TVX_ORDINAL_ZOpUnLoadDll = 8,
    TVX_ORDINAL_ZOpLoadDll = 9,
};

// Identity getters: public key token, .NET class name and .NET GUID of the application server.
// They need no load. The W forms store into *result (when result is not null) and return the
// address of a zero-terminated text in the module's constant data: the same address on every
// call, valid while the module stays mapped; do not free or change it.
TVX_MODULE_EXPORT const char16_t *TVX_STDCALL getServerPublicTW(const char16_t **result)
    TVX_NOEXCEPT;
TVX_MODULE_EXPORT const char16_t *TVX_STDCALL getServerNameNetW(const char16_t **result)
    TVX_NOEXCEPT;
TVX_MODULE_EXPORT const char16_t *TVX_STDCALL getServerGuidNetW(const char16_t **result)
    TVX_NOEXCEPT;

// The BSTR forms reallocate the BSTR in *result (null or a valid BSTR) to a new one with the
// text; the caller owns it and frees it with TvxSysFreeString. result is the hidden result
// address of the register convention, here the one explicit argument.
TVX_MODULE_EXPORT void TVX_REGISTER getServerPublicT(TvxBSTR *result) TVX_NOEXCEPT;
TVX_MODULE_EXPORT void TVX_REGISTER getServerNameNet(TvxBSTR *result) TVX_NOEXCEPT;
TVX_MODULE_EXPORT void TVX_REGISTER getServerGuidNet(TvxBSTR *result) TVX_NOEXCEPT;

// Loads the module: stores the values, creates the data module, the administration form and
// the lookup dialog, and returns the form's native window handle, or 0 when the load failed.
// reserved is ignored. clientInfo is "version;date". Null texts count as empty. The module
// copies every text at once and keeps no pointer into the caller's memory. The module never
// shows the window nor gives it a parent: embedding is the host's business.
TVX_MODULE_EXPORT uint32_t TVX_STDCALL ZOpLoadDllW(uint32_t reserved, const char16_t *protocol,
                                                   const char16_t *alias, const char16_t *server,
                                                   const char16_t *user, const char16_t *password,
                                                   const char16_t *company,
                                                   const char16_t *extraParameters,
                                                   const char16_t *clientInfo) TVX_NOEXCEPT;
// The same with BSTR texts, which stay the caller's.
TVX_MODULE_EXPORT uint32_t TVX_REGISTER ZOpLoadDll(uint32_t reserved, TvxBSTR protocol,
                                                   TvxBSTR alias, TvxBSTR server, TvxBSTR user,
                                                   TvxBSTR password, TvxBSTR company,
                                                   TvxBSTR extraParameters,
                                                   TvxBSTR clientInfo) TVX_NOEXCEPT;

// Frees the lookup dialog, then the data module, then closes and frees the form. Harmless when
// nothing is loaded.
TVX_MODULE_EXPORT void ZOpUnLoadDll(void) TVX_NOEXCEPT;

#ifdef __cplusplus
} // extern "C"
#endif
