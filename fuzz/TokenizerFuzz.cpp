// The extra-parameter tokenizer over any text a host may pass, as UTF-16 (the W entry points)
// and as UTF-8: it splits or refuses with its message, and what it publishes holds together.
#include "entry/SepararParametros.h"
#include "framework/core/HostContext.h"

#include <QStringList>
#include <cstdlib>
#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    QString text = size % 2 == 0 ? QString::fromUtf16(reinterpret_cast<const char16_t *>(data),
                                                      static_cast<qsizetype>(size / 2))
                                 : QString::fromUtf8(reinterpret_cast<const char *>(data),
                                                     static_cast<qsizetype>(size));
    const QString given = text;
    try {
        SepararParametros(text);
    } catch (const std::length_error &) {
        if (given.size() <= kLongitudMaximaParametros || text != given)
            std::abort(); // refused within the limit, or changed by a refusal
        return 0;
    }
    if (!gSlParams)
        std::abort();
    // The filter is one of the entries, or empty.
    if (!text.isEmpty() && !gSlParams->contains(text))
        std::abort();
    return 0;
}
