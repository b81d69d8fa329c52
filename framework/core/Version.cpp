/*
 * Returns the version text fixed at build time by the TARVEX_FRAMEWORK_VERSION macro.
 */
#include "framework/core/Version.h"

namespace fw {

QString frameworkVersion() {
    return QStringLiteral(TARVEX_FRAMEWORK_VERSION);
}

} // namespace fw
