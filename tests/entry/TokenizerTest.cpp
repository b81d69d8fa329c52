/*
 * Drives SepararParametros, which splits a text into entries, publishes them in gSlParams and
 * overwrites the text with the last entry that begins with the letters "and" in either case, or
 * with an empty text if none does. The table covers blanks, control characters, quotes and the
 * filter; separate tests cover repeated runs and both sides of the length limit. The tests share
 * the globals gSlParams and gStParHpv, so they set what they rely on before the call.
 */
#include "entry/SepararParametros.h"
#include "framework/core/HostContext.h"

#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct TokenCase {
    const char *name;
    QString text;
    QStringList entries;
    QString filter;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name;
// without it, a failure would dump the bytes of the struct.
void PrintTo(const TokenCase &c, std::ostream *os) {
    *os << c.name;
}

class Tokenizer : public ::testing::TestWithParam<TokenCase> {
protected:
    // Clears the list left by an earlier test, so a value found after the call must come from that
    // call.
    void SetUp() override { gSlParams.reset(); }
};

TEST_P(Tokenizer, SplitsIntoEntriesAndKeepsTheLastAndEntryAsTheFilter) {
    const TokenCase &c = GetParam();
    gStParHpv = c.text;
    // The global is input and result at once: the call replaces the text with the filter, which is
    // why the row keeps its own copy.
    SepararParametros(gStParHpv);
    // Must be an ASSERT: the next line dereferences the optional, which is undefined when it is
    // empty.
    ASSERT_TRUE(gSlParams.has_value());
    EXPECT_EQ(*gSlParams, c.entries);
    EXPECT_EQ(gStParHpv, c.filter);
}

const QString E; // an empty entry

// Blanks before an unquoted first entry yield one empty entry, however many there are: "  abc"
// gives "" and "abc". A closing quote ends its entry without needing a blank, so "a b"c d in
// quotes gives three entries. An opening quote with no partner yields an empty entry and the rest
// is read as plain text. The filter is chosen among finished entries, so the unquoted "x AND y"
// leaves just "AND".
INSTANTIATE_TEST_SUITE_P(
    HostTexts, Tokenizer,
    ::testing::Values(
        TokenCase{"TwoWords", "abc def", {"abc", "def"}, E},
        TokenCase{"TwoBlanksBetween", "a  b", {"a", "b"}, E},
        TokenCase{"LeadingBlanksGiveAnEmptyFirstEntry", "  abc", {E, "abc"}, E},
        TokenCase{"TrailingBlanks", "abc  ", {"abc"}, E},
        TokenCase{"LeadingTab", "\tabc def", {"abc", "def"}, E},
        TokenCase{"TabInsideAnEntry", "a\tb c", {"a\tb", "c"}, E},
        TokenCase{"QuotedWithBlank", "\"a b\" c", {"a b", "c"}, E},
        TokenCase{"QuotedIsTrimmed", "\"  a b  \"  c", {"a b", "c"}, E},
        TokenCase{"QuotedBackToBack", "\"a\"\"b\"", {"a", "b"}, E},
        TokenCase{"TextRightAfterAClosingQuote", "\"a b\"c d", {"a b", "c", "d"}, E},
        TokenCase{"NoClosingQuote", "\"abc", {E, "abc"}, E},
        TokenCase{"EmptyQuotes", "\"\"", {E}, E},
        TokenCase{"QuotedFilter", "x \"AND cod = 1\" y", {"x", "AND cod = 1", "y"}, "AND cod = 1"},
        TokenCase{"LastFilterWins",
                  "p1 \"AND x=1\" p2 \"and y=2\"",
                  {"p1", "AND x=1", "p2", "and y=2"},
                  "and y=2"},
        TokenCase{"UnquotedConditionIsSplit", "x AND y", {"x", "AND", "y"}, "AND"},
        TokenCase{"NoWordBoundaryAfterAnd", "Andes", {"Andes"}, "Andes"},
        TokenCase{"MixedCaseAnd", "aNd=1", {"aNd=1"}, "aNd=1"},
        TokenCase{"TooShortForAnd", "AN x", {"AN", "x"}, E},
        TokenCase{"OnlyAsciiLettersAreCapitalised", "\u00e1nd x", {"\u00e1nd", "x"}, E},
        TokenCase{"ControlCharactersOnlyBeforeABlank", "\t\x01 abc", {E, "abc"}, E},
        // A quote that does not open an entry is an ordinary character: nothing is lost.
        TokenCase{"QuoteInsideAnEntry", "ab\"cd ef", {"ab\"cd", "ef"}, E},
        TokenCase{"QuoteEndingAnEntry", "ab\" c", {"ab\"", "c"}, E},
        TokenCase{"QuotesInsideAnUnquotedEntry", "x\"a b\"", {"x\"a", "b\""}, E},
        TokenCase{"QuoteAfterAnotherEntry", "p AND\"x\"", {"p", "AND\"x\""}, "AND\"x\""},
        // After control characters at the start, a quote still opens a quoted entry.
        TokenCase{"QuoteAfterLeadingTab", "\t\"AND a = 1\" b", {"AND a = 1", "b"}, "AND a = 1"},
        TokenCase{"UnclosedQuoteAfterLeadingTab", "\t\"abc", {E, "abc"}, E}),
    [](const auto &test) { return std::string(test.param.name); });

// The second text has a single entry, so a list that was appended to would show up as a, b, c.
TEST(TokenizerList, EachRunPublishesAFreshList) {
    gStParHpv = QStringLiteral("a b");
    SepararParametros(gStParHpv);
    gStParHpv = QStringLiteral("c");
    SepararParametros(gStParHpv);
    ASSERT_TRUE(gSlParams.has_value());
    EXPECT_EQ(*gSlParams, QStringList{QStringLiteral("c")});
}

TEST(TokenizerLength, TakesTheLongestText) {
    // 16,382 one-letter entries and a filter: 32,767 characters.
    QString text = QStringLiteral("a ").repeated(16382) + QStringLiteral("AND");
    // Has to be checked before the call, which shortens the text to the three letters of the
    // filter.
    ASSERT_EQ(text.size(), kLongitudMaximaParametros);
    SepararParametros(text);
    ASSERT_TRUE(gSlParams.has_value());
    // The filter counts as an entry too: 16,382 + 1 = 16,383.
    EXPECT_EQ(gSlParams->size(), 16383);
    EXPECT_EQ(gSlParams->count(QStringLiteral("a")), 16382);
    EXPECT_EQ(text, QStringLiteral("AND"));
}

TEST(TokenizerLength, RefusesLongerTextsWithAMessageAndChangesNothing) {
    gSlParams = QStringList{QStringLiteral("before")};
    // The first length, 32,768, is one past the limit. Both elements must have the same type for
    // the loop's list to be deduced, hence the explicit qsizetype.
    for (const qsizetype length : {kLongitudMaximaParametros + 1, qsizetype{1'000'000}}) {
        QString text(length, QChar(u'x'));
        const QString original = text;
        try {
            SepararParametros(text);
            FAIL() << length << " characters were accepted";
        } catch (const std::length_error &e) {
            // The message carries an accented letter, so what() is read as UTF-8. The length
            // appears as plain digits, without group separators.
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                QStringLiteral("Los parámetros adicionales tienen %1 caracteres; el máximo es "
                               "32767.")
                    .arg(length));
        }
        EXPECT_EQ(text, original);
        // An optional equals a plain value only when it holds one, so this also fails if the old
        // list was cleared.
        EXPECT_EQ(gSlParams, QStringList{QStringLiteral("before")});
    }
}

} // namespace
