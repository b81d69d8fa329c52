/*
 * Runs fw::text::trimmed and fw::text::isBlank over one table of texts, so both are held to the
 * same rule: a text is blank exactly when trimming it leaves nothing. Each row becomes a test of
 * its own, named after the row.
 */
#include "framework/core/Text.h"

#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

namespace {

struct TrimCase {
    const char *name;
    QString text;
    QString trimmed;
};

class Trimming : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trimming, RemovesEveryCodeUpTo32FromBothEndsOnly) {
    const TrimCase &c = GetParam();
    EXPECT_EQ(fw::text::trimmed(c.text), c.trimmed);
    EXPECT_EQ(fw::text::isBlank(c.text), c.trimmed.isEmpty());
}

// Some literals are split in two because a hex escape swallows the hex digits after it: "\x01a"
// would be one character. The NUL row passes its length, 3, since a search for the terminator
// would stop at the first character.
INSTANTIATE_TEST_SUITE_P(
    Texts, Trimming,
    ::testing::Values(
        TrimCase{"Empty", QString(), QString()},
        TrimCase{"BlanksOnly", QStringLiteral("   "), QString()},
        TrimCase{"Blanks", QStringLiteral("  a b  "), QStringLiteral("a b")},
        TrimCase{"ControlCharacters",
                 QStringLiteral("\t\r\n\x01"
                                "a\x1f\x0b"),
                 QStringLiteral("a")},
        TrimCase{"NulAtTheEnds", QString::fromUtf16(u"\0a\0", 3), QStringLiteral("a")},
        TrimCase{"InnerControlKept", QStringLiteral(" a\tb "), QStringLiteral("a\tb")},
        // Code 127 and the Unicode spaces are above 32: they stay.
        TrimCase{"DeleteKept",
                 QStringLiteral("\x7f"
                                "a"),
                 QStringLiteral("\x7f"
                                "a")},
        TrimCase{"NoBreakSpaceKept", QStringLiteral(" \u00a0a\u2003 "),
                 QStringLiteral("\u00a0a\u2003")}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
