#pragma once
// Calls the module's load functions, linked in, with a set of values a test adjusts.

#include "entry/DIzUZiri.h"
#include "framework/core/HostApi.h"

#include <QString>
#include <QTemporaryDir>
#include <cstdint>

struct LoadValues {
    QString protocol = QStringLiteral("sqlite");
    QString alias = QStringLiteral("tarvex");
    QString server;
    QString user = QStringLiteral("ADMIN");
    QString password = QStringLiteral("clave");
    QString company = QStringLiteral("1");
    QString extra;
    QString client = QStringLiteral("21.0.1.2;31/01/2024");
};

inline const char16_t *wide(const QString &text) {
    return reinterpret_cast<const char16_t *>(text.utf16());
}

inline std::uint32_t loadW(const LoadValues &v) {
    return ZOpLoadDllW(0, wide(v.protocol), wide(v.alias), wide(v.server), wide(v.user),
                       wide(v.password), wide(v.company), wide(v.extra), wide(v.client));
}

// The message a failed load left, taken through the framework's C interface.
inline QString takeLoadError() {
    fw::bstr::Owned message(TvxTakeLoadError());
    return message.toQString();
}
