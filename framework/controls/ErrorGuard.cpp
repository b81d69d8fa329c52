#include "framework/controls/ErrorGuard.h"

#include "framework/forms/MessageBox.h"

#include <QString>
#include <stdexcept>

namespace fw {

QString messageOf(const std::exception_ptr &error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("Error desconocido") : text;
    } catch (...) {
    }
    return QStringLiteral("Error desconocido");
}

void showException(const std::exception_ptr &error) noexcept {
    try {
        ShowError(messageOf(error));
    } catch (...) {
        // The box itself failed (out of memory, a throwing interceptor): nowhere left to show
        // it, so it goes to the log rather than out of the slot.
        qCritical("fw: an error could not be shown: %s", qPrintable(messageOf(error)));
    }
}

} // namespace fw
