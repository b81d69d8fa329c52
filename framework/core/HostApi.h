#pragma once
// What the framework offers a host through a C interface, beside the BSTR functions: the error
// that made a module's load return no window.

#include "framework/core/Bstr.h"

#ifdef __cplusplus
extern "C" {
#endif

// The message of the error that ended the last failed load, as a new BSTR the caller frees with
// TvxSysFreeString, or null when there is none. Taking it clears it; a load that succeeds
// clears it too.
TVX_FW_API TvxBSTR TvxTakeLoadError(void) TVX_FW_NOEXCEPT;

#ifdef __cplusplus
}
#endif
