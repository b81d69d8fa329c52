/*
 * Builds strings as one heap block: a 4-byte count of text bytes, the UTF-16 characters, then a
 * zero. Callers hold the address of the characters, and freeing or measuring steps back from it to
 * the block's start, so those functions accept only null or a pointer this allocator returned.
 * Every allocation passes through TvxSysAllocStringLen, which enforces the length limit and raises
 * the live counter that TvxSysFreeString lowers.
 */
#include "framework/core/Bstr.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

using Prefix = std::uint32_t;
constexpr std::size_t kPrefixBytes = sizeof(Prefix);
// The longest text whose byte length still fits in the prefix.
constexpr std::uint32_t kMaxLength = std::numeric_limits<Prefix>::max() / sizeof(char16_t) - 1;

// A plain tally that orders no other memory, so relaxed operations are enough.
std::atomic<std::ptrdiff_t> live{0};

unsigned char *blockOf(const char16_t *text) {
    return const_cast<unsigned char *>(reinterpret_cast<const unsigned char *>(text))
           - kPrefixBytes;
}

// Text that is too long yields kMaxLength + 1, which still fits 32 bits and which
// TvxSysAllocStringLen refuses; a bare cast could wrap to a small, valid-looking length.
std::uint32_t lengthOfZeroTerminated(const char16_t *text) {
    std::size_t n = 0;
    while (text[n] != u'\0')
        ++n;
    return n > kMaxLength ? kMaxLength + 1 : static_cast<std::uint32_t>(n);
}

} // namespace

extern "C" {

TvxBSTR TvxSysAllocStringLen(const char16_t *text, uint32_t length) noexcept {
    if (length > kMaxLength)
        return nullptr;
    const std::size_t textBytes = std::size_t{length} * sizeof(char16_t);
    // Three characters take 4 + 6 + 2 = 12 bytes, and the prefix stores 6: the terminator is not
    // counted.
    void *block = std::malloc(kPrefixBytes + textBytes + sizeof(char16_t));
    if (block == nullptr)
        return nullptr;
    auto *bytes = static_cast<unsigned char *>(block);
    const auto prefix = static_cast<Prefix>(textBytes);
    std::memcpy(bytes, &prefix, kPrefixBytes);
    auto *result = reinterpret_cast<char16_t *>(bytes + kPrefixBytes);
    if (text != nullptr)
        std::memcpy(result, text, textBytes);
    else
        std::memset(result, 0, textBytes);
    result[length] = u'\0';
    live.fetch_add(1, std::memory_order_relaxed);
    return result;
}

TvxBSTR TvxSysAllocString(const char16_t *text) noexcept {
    if (text == nullptr)
        return nullptr;
    return TvxSysAllocStringLen(text, lengthOfZeroTerminated(text));
}

int TvxSysReAllocString(TvxBSTR *target, const char16_t *text) noexcept {
    if (target == nullptr)
        return 0;
    // Copy first: text may lie inside the string being replaced.
    TvxBSTR copy = nullptr;
    if (text != nullptr) {
        // Failure returns before *target is touched; null text skips this, leaving copy null, and
        // counts as success.
        copy = TvxSysAllocString(text);
        if (copy == nullptr)
            return 0;
    }
    TvxSysFreeString(*target);
    *target = copy;
    return 1;
}

void TvxSysFreeString(TvxBSTR text) noexcept {
    if (text == nullptr)
        return;
    live.fetch_sub(1, std::memory_order_relaxed);
    std::free(blockOf(text));
}

uint32_t TvxSysStringLen(const char16_t *text) noexcept {
    if (text == nullptr)
        return 0;
    Prefix bytes = 0;
    std::memcpy(&bytes, blockOf(text), kPrefixBytes);
    return static_cast<std::uint32_t>(bytes / sizeof(char16_t));
}

} // extern "C"

namespace fw::bstr {

QString toQString(const char16_t *bstr) {
    if (bstr == nullptr)
        return {};
    return QString::fromUtf16(bstr, TvxSysStringLen(bstr));
}

QString fromWide(const char16_t *text) {
    if (text == nullptr)
        return {};
    // With no length given, reading stops at the first zero character, unlike toQString.
    return QString::fromUtf16(text);
}

TvxBSTR allocate(const QString &text) noexcept {
    // Compared in 64 bits before the narrowing below, which would turn 4294967297 into 1.
    if (static_cast<std::uint64_t>(text.size()) > kMaxLength)
        return nullptr;
    // Empty text still gets a block of its own, so a null result means failure.
    return TvxSysAllocStringLen(reinterpret_cast<const char16_t *>(text.utf16()),
                                static_cast<std::uint32_t>(text.size()));
}

std::ptrdiff_t liveCount() noexcept {
    return live.load(std::memory_order_relaxed);
}

} // namespace fw::bstr
