#pragma once
// BSTR strings: UTF-16 text preceded by its length in bytes (32 bits) and followed by a zero
// character. A BSTR points at the text, so it also reads as a zero-terminated UTF-16 string.
// Hosts and modules allocate and free every BSTR they hand each other through these functions,
// the one allocator of the process; the C interface serves hosts not written in C++.

#include <stdint.h>

#ifdef __cplusplus
#include <QString>
#include <cstddef>
#include <utility>
#else
#include <uchar.h>
#endif

#define TVX_FW_API __attribute__((visibility("default")))

#ifdef __cplusplus
#define TVX_FW_NOEXCEPT noexcept
extern "C" {
#else
#define TVX_FW_NOEXCEPT
#endif

typedef char16_t *TvxBSTR;

// A copy of the zero-terminated text. Null for null text or when memory runs out.
TVX_FW_API TvxBSTR TvxSysAllocString(const char16_t *text) TVX_FW_NOEXCEPT;
// A string of length characters copied from text (zeros when text is null), plus the terminator.
// Null when memory runs out or the byte length would not fit in 32 bits.
TVX_FW_API TvxBSTR TvxSysAllocStringLen(const char16_t *text, uint32_t length) TVX_FW_NOEXCEPT;
// Replaces *target by a copy of the zero-terminated text (null text gives null) and frees the
// string *target held, which must be null or a BSTR. text may point into *target. Returns 0
// and leaves *target as it was when memory runs out, 1 otherwise.
TVX_FW_API int TvxSysReAllocString(TvxBSTR *target, const char16_t *text) TVX_FW_NOEXCEPT;
// Frees a BSTR; null is ignored.
TVX_FW_API void TvxSysFreeString(TvxBSTR text) TVX_FW_NOEXCEPT;
// Length in characters, from the prefix (zero characters inside the text count); 0 for null.
TVX_FW_API uint32_t TvxSysStringLen(const char16_t *text) TVX_FW_NOEXCEPT;

#ifdef __cplusplus
} // extern "C"

namespace fw::bstr {

// The whole text of a BSTR, by its prefix length; empty for null.
QString toQString(const char16_t *bstr);
// A zero-terminated UTF-16 text (a W argument); empty for null.
QString fromWide(const char16_t *text);
// A new BSTR with the text; null when memory runs out. The caller owns it.
TvxBSTR allocate(const QString &text) noexcept;

// BSTRs allocated and not yet freed in the process, for leak checks.
std::ptrdiff_t liveCount() noexcept;

// Owns one BSTR and frees it on destruction.
class Owned {
public:
    Owned() = default;
    explicit Owned(TvxBSTR text)
        : text_(text) {}
    explicit Owned(const QString &text)
        : text_(allocate(text)) {}
    ~Owned() { TvxSysFreeString(text_); }
    Owned(Owned &&other) noexcept
        : text_(std::exchange(other.text_, nullptr)) {}
    Owned &operator=(Owned &&other) noexcept {
        std::swap(text_, other.text_);
        return *this;
    }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;

    TvxBSTR get() const { return text_; }
    // The address to hand a function that stores or reallocates a BSTR into it.
    TvxBSTR *out() { return &text_; }
    QString toQString() const { return bstr::toQString(text_); }

private:
    TvxBSTR text_ = nullptr;
};

} // namespace fw::bstr
#endif
