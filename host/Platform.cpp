#include "host/Platform.h"

#include <QGuiApplication>
#include <QtGlobal>

namespace {

QtMessageHandler previousHandler = nullptr;

// While the fallback is tried, Qt's warnings about the unreachable display would bury the one
// line the host prints instead.
void quietPlatformWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (context.category != nullptr && qstrncmp(context.category, "qt.qpa.", 7) == 0)
        return;
    if (previousHandler != nullptr)
        previousHandler(type, context, text);
}

QString advice() {
    return QStringLiteral("to render the screen without one: QT_QPA_PLATFORM=offscreen "
                          "tarvex-host --screenshot screen.png");
}

} // namespace

PlatformGuard::PlatformGuard(bool screenshot)
    : screenshot_(screenshot) {
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return; // the user's choice stands
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (screenshot_) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            return;
        }
        before_ = QStringLiteral("tarvex-host: no X display (DISPLAY is not set); ") + advice();
        return;
    }
    // X11 explicitly: its window handles fit the 32 bits a module returns. offscreen catches an
    // unreachable display instead of an abort.
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    fallback_ = true;
    previousHandler = qInstallMessageHandler(quietPlatformWarnings);
}

PlatformGuard::~PlatformGuard() {
    if (fallback_)
        qInstallMessageHandler(previousHandler);
}

std::optional<QString> PlatformGuard::problemAfterStart() {
    if (!fallback_)
        return std::nullopt;
    qInstallMessageHandler(previousHandler);
    fallback_ = false;
    if (screenshot_ || QGuiApplication::platformName() != QStringLiteral("offscreen"))
        return std::nullopt;
    return QStringLiteral("tarvex-host: cannot connect to the X display %1; ")
               .arg(qEnvironmentVariable("DISPLAY"))
           + advice();
}
