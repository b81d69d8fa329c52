// Locate: the first record in dataset order whose field matches, compared in the field's type,
// with the case-insensitive and partial-key options.

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

namespace {

using fw::DataSet;
using fw::FieldType;

// A search on the Names rows. The value may be of another type than the field, such as the text
// "20" for a SmallInt, and options is a bit mask in which 0 asks for an exact match.
struct Search {
    const char *name;
    const char *field;
    QVariant value;
    unsigned options;
    int expectedRow; // -1: not found, the current record (row 1) stays
};

void PrintTo(const Search &s, std::ostream *os) {
    *os << s.name;
}

// Rows: 0 Alba/10/1.5, 1 alberto/20/2.5 (current), 2 Bruno/null/3.0, 3 bruno/20/null,
// 4 Ωmega €/30/4.0, 5 álbum/40/5.0.
struct Names {
    fwtest::MemoryDataSet set;
    // Counts AfterScroll calls made after the constructor has finished, that is, those caused by
    // the test's own actions.
    int scrolls = 0;
    Names() {
        set.addField(QStringLiteral("NOM"), FieldType::String, 20);
        set.addField(QStringLiteral("NUM"), FieldType::SmallInt);
        set.addField(QStringLiteral("DIAS"), FieldType::Float);
        // Values follow the order of the addField calls: NOM, NUM, DIAS. They must be in place
        // before open(), which is when the dataset fetches them.
        set.rows = {
            {QStringLiteral("Alba"), 10, 1.5},          {QStringLiteral("alberto"), 20, 2.5},
            {QStringLiteral("Bruno"), QVariant(), 3.0}, {QStringLiteral("bruno"), 20, QVariant()},
            {QStringLiteral("Ωmega €"), 30, 4.0},       {QStringLiteral("álbum"), 40, 5.0}};
        set.open();
        // Starting on row 1 lets a match on row 0 prove that the search begins at the first record
        // and not at the current one.
        set.next();
        // Hooked up after open() and next(), so that neither of them adds to scrolls.
        set.AfterScroll = [this](DataSet &) { ++scrolls; };
    }
};

class Locate : public testing::TestWithParam<Search> {};

TEST_P(Locate, FindsTheFirstMatchOrStays) {
    const Search &s = GetParam();
    Names names;
    const bool found = names.set.locate(QString::fromUtf8(s.field), s.value, s.options);
    EXPECT_EQ(found, s.expectedRow >= 0);
    EXPECT_EQ(names.set.recNo(), s.expectedRow >= 0 ? s.expectedRow : 1);
    // The condition reads as (found and not row 1) ? 1 : 0. A match on row 1, the record already
    // current, therefore expects true from locate but no scroll, the same scroll count as a failed
    // search.
    EXPECT_EQ(names.scrolls, s.expectedRow >= 0 && s.expectedRow != 1 ? 1 : 0)
        << "AfterScroll only when the record changed";
}

constexpr unsigned ci = fw::loCaseInsensitive;
constexpr unsigned partial = fw::loPartialKey;

// Several keys fit two records, to pin down which one wins: "BRUNO" without case fits rows 2 and 3
// and must give 2, while exact "bruno" skips 2 and gives 3; "20" fits rows 1 and 3 and gives 1.
// The text "2" with loPartialKey would be a prefix of 20, but numeric fields compare as numbers,
// so it finds nothing. The null key stops at row 2, the one record whose NUM is null.
INSTANTIATE_TEST_SUITE_P(
    DataSet, Locate,
    testing::Values(
        Search{"ExactIsCaseSensitive", "NOM", QStringLiteral("bruno"), 0, 3},
        Search{"ExactMissesOtherCase", "NOM", QStringLiteral("BRUNO"), 0, -1},
        Search{"CaseInsensitiveTakesTheFirst", "NOM", QStringLiteral("BRUNO"), ci, 2},
        Search{"ExactIsWholeValue", "NOM", QStringLiteral("Alb"), 0, -1},
        Search{"PartialIsCaseSensitive", "NOM", QStringLiteral("alb"), partial, 1},
        Search{"PartialMatchesOnlyAtTheStart", "NOM", QStringLiteral("LB"), partial | ci, -1},
        Search{"PartialCaseInsensitiveTakesTheFirst", "NOM", QStringLiteral("AL"), partial | ci, 0},
        Search{"PartialEmptyKeyMatchesTheFirst", "NOM", QStringLiteral(""), partial, 0},
        Search{"FieldNameWithoutCase", "nom", QStringLiteral("Bruno"), 0, 2},
        Search{"NumberFromText", "NUM", QStringLiteral("20"), 0, 1},
        Search{"NumberIgnoresPartialKey", "NUM", QStringLiteral("2"), partial | ci, -1},
        Search{"NumberFound", "NUM", 10, 0, 0},
        Search{"FloatFromDecimalComma", "DIAS", QStringLiteral("3,0"), 0, 2},
        Search{"NullFindsTheFirstNull", "NUM", QVariant(), 0, 2},
        Search{"NotFoundStays", "NOM", QStringLiteral("Carmen"), ci, -1},
        Search{"BeyondLatin1Exact", "NOM", QStringLiteral("Ωmega €"), 0, 4},
        Search{"BeyondLatin1CaseInsensitive", "NOM", QStringLiteral("ωMEGA €"), ci, 4},
        Search{"BeyondLatin1Partial", "NOM", QStringLiteral("ωm"), partial | ci, 4},
        Search{"BeyondLatin1PartialIsCaseSensitive", "NOM", QStringLiteral("ωm"), partial, -1},
        Search{"AccentedCaseInsensitive", "NOM", QStringLiteral("ÁLBUM"), ci, 5},
        Search{"AccentedPartialIsCaseSensitive", "NOM", QStringLiteral("Álb"), partial, -1}),
    [](const testing::TestParamInfo<Search> &p) { return std::string(p.param.name); });

// A key that cannot become a number throws instead of returning false, and the current record
// stays at row 1 as it does for a failed search.
TEST(LocateErrors, UnconvertibleKeyIsAConversionError) {
    Names names;
    EXPECT_THROW(names.set.locate(QStringLiteral("NUM"), QStringLiteral("12a"), 0),
                 fw::ConversionError);
    EXPECT_EQ(names.set.recNo(), 1);
}

// A misspelt field name is told apart from "no such record": it throws, whereas a missing value
// makes locate return false.
TEST(LocateErrors, UnknownFieldIsADataSetError) {
    Names names;
    EXPECT_THROW(names.set.locate(QStringLiteral("NADA"), QStringLiteral("x"), 0),
                 fw::DataSetError);
}

// Row 1 is changed from "alberto" to "Zoe" and left unposted. The search for "zoe" finds it on row
// 1, with a single "Modify" applied and the dataset back in Browse, so the pending value is stored
// by the time locate returns.
TEST(LocateErrors, APendingEditIsPostedFirst) {
    Names names;
    names.set.edit();
    names.set.fieldByName(QStringLiteral("NOM")).setValue(QStringLiteral("Zoe"));
    EXPECT_TRUE(names.set.locate(QStringLiteral("NOM"), QStringLiteral("zoe"), ci));
    EXPECT_EQ(names.set.state(), fw::DataSetState::Browse);
    EXPECT_EQ(names.set.applied, QStringList{QStringLiteral("Modify")});
    EXPECT_EQ(names.set.recNo(), 1);
}

} // namespace
