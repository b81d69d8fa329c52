/*
 * Checks the string routines declared by Bstr.h from both sides: the C functions that allocate,
 * measure, replace and free, and the C++ wrapper and conversions in fw::bstr. The tests share one
 * process-wide live count, so they record it first and compare later readings with that baseline
 * rather than with zero. Coming back to the baseline shows that nothing leaked and nothing was
 * freed twice.
 */
#include "framework/core/Bstr.h"

#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Reads the four bytes just before the first character, so the pointer must be non-null and come
// from the allocator. memcpy avoids reading them through a pointer of another type.
std::uint32_t prefixOf(const char16_t *bstr) {
    std::uint32_t bytes = 0;
    std::memcpy(&bytes, reinterpret_cast<const unsigned char *>(bstr) - sizeof bytes, sizeof bytes);
    return bytes;
}

struct LayoutCase {
    const char *name;
    QString text;
};

class BstrLayout : public ::testing::TestWithParam<LayoutCase> {};

// Lengths count UTF-16 units, not visible characters. "ab\0cd" has 5 units, so the prefix is 10
// and toQString gives all 5, while fromWide stops at "ab". Where the text holds no zero, indexOf
// gives -1 and left(-1) is the whole text.
TEST_P(BstrLayout, LengthPrefixInBytesThenTextThenZero) {
    const QString &text = GetParam().text;
    const std::ptrdiff_t live = fw::bstr::liveCount();
    {
        fw::bstr::Owned b(text);
        ASSERT_NE(b.get(), nullptr);
        EXPECT_EQ(prefixOf(b.get()), static_cast<std::uint32_t>(text.size() * 2));
        EXPECT_EQ(TvxSysStringLen(b.get()), static_cast<std::uint32_t>(text.size()));
        EXPECT_EQ(b.get()[text.size()], u'\0');
        EXPECT_EQ(b.toQString(), text);
        // Read as a plain zero-terminated text, it ends at the first zero character.
        EXPECT_EQ(fw::bstr::fromWide(b.get()), text.left(text.indexOf(QChar(u'\0'))));
        EXPECT_EQ(fw::bstr::liveCount(), live + 1);
    }
    EXPECT_EQ(fw::bstr::liveCount(), live);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BstrLayout,
    ::testing::Values(LayoutCase{"Empty", QString()}, LayoutCase{"Ascii", QStringLiteral("abc")},
                      LayoutCase{"Accented", QStringLiteral("Parámetros")},
                      LayoutCase{"SurrogatePair", QString::fromUtf16(u"a\U0001F600b")},
                      LayoutCase{"EmbeddedZero", QString::fromUtf16(u"ab\0cd", 5)}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Bstr, AllocateWithLengthCopiesThatManyCharactersOrZeros) {
    fw::bstr::Owned part(TvxSysAllocStringLen(u"abcdef", 3));
    EXPECT_EQ(part.toQString(), QStringLiteral("abc"));
    EXPECT_EQ(part.get()[3], u'\0');

    // With no source text the length still counts: 4 characters are reserved and read back as
    // zeros.
    fw::bstr::Owned zeros(TvxSysAllocStringLen(nullptr, 4));
    ASSERT_NE(zeros.get(), nullptr);
    EXPECT_EQ(TvxSysStringLen(zeros.get()), 4u);
    EXPECT_EQ(zeros.toQString(), QString(4, QChar(u'\0')));
}

TEST(Bstr, NullAndImpossibleRequests) {
    const std::ptrdiff_t live = fw::bstr::liveCount();
    EXPECT_EQ(TvxSysAllocString(nullptr), nullptr);
    EXPECT_EQ(TvxSysStringLen(nullptr), 0u);
    TvxSysFreeString(nullptr);
    // The byte length would not fit in the 32-bit prefix.
    EXPECT_EQ(TvxSysAllocStringLen(nullptr, 0x7fffffffu), nullptr);
    // Doubled in 32 bits, this length would wrap round to 0xfffffffe.
    EXPECT_EQ(TvxSysAllocStringLen(nullptr, 0xffffffffu), nullptr);
    // Without a variable to replace, the call reports 0 and leaves no new string behind.
    EXPECT_EQ(TvxSysReAllocString(nullptr, u"x"), 0);
    EXPECT_EQ(fw::bstr::toQString(nullptr), QString());
    EXPECT_EQ(fw::bstr::fromWide(nullptr), QString());
    EXPECT_EQ(fw::bstr::liveCount(), live);
}

TEST(Bstr, ReallocateReplacesAndFreesTheOldString) {
    const std::ptrdiff_t live = fw::bstr::liveCount();
    TvxBSTR b = nullptr;
    ASSERT_EQ(TvxSysReAllocString(&b, u"first"), 1);
    EXPECT_EQ(fw::bstr::toQString(b), QStringLiteral("first"));
    EXPECT_EQ(fw::bstr::liveCount(), live + 1);

    ASSERT_EQ(TvxSysReAllocString(&b, u"second one"), 1);
    EXPECT_EQ(fw::bstr::toQString(b), QStringLiteral("second one"));
    EXPECT_EQ(fw::bstr::liveCount(), live + 1);

    // From inside the string it replaces.
    ASSERT_EQ(TvxSysReAllocString(&b, b + 7), 1);
    // Index 7 of "second one" is the "o" of "one". The new text has to be copied before the old
    // block is freed, or the source would be gone.
    EXPECT_EQ(fw::bstr::toQString(b), QStringLiteral("one"));

    ASSERT_EQ(TvxSysReAllocString(&b, nullptr), 1);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(fw::bstr::liveCount(), live);
}

TEST(Bstr, OwnedFreesOnceAcrossMoves) {
    const std::ptrdiff_t live = fw::bstr::liveCount();
    {
        fw::bstr::Owned a(QStringLiteral("a"));
        fw::bstr::Owned b(std::move(a));
        EXPECT_EQ(a.get(), nullptr);
        fw::bstr::Owned c(QStringLiteral("c"));
        c = std::move(b);
        EXPECT_EQ(c.toQString(), QStringLiteral("a"));
        // Both strings are still live here: assigning to c does not free its former text "c" at
        // once. That text goes by the end of the scope.
        EXPECT_EQ(fw::bstr::liveCount(), live + 2);
    }
    EXPECT_EQ(fw::bstr::liveCount(), live);
}

} // namespace
