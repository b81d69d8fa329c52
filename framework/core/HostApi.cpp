#include "framework/core/HostApi.h"

#include "framework/core/Application.h"

extern "C" TvxBSTR TvxTakeLoadError(void) noexcept {
    try {
        const QString message = fw::Application::instance().takeLoadError();
        return message.isEmpty() ? nullptr : fw::bstr::allocate(message);
    } catch (...) {
        return nullptr; // out of memory: nothing to hand out
    }
}
