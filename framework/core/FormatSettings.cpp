/*
 * Holds the short date format in a function-local static, constructed empty at the first read or
 * write.
 */
#include "framework/core/FormatSettings.h"

namespace fw::formats {

namespace {
QString &shortDate() {
    static QString format;
    return format;
}
} // namespace

QString shortDateFormat() {
    return shortDate();
}

void setShortDateFormat(const QString &format) {
    shortDate() = format;
}

} // namespace fw::formats
