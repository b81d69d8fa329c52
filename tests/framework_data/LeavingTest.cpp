// Leaving a record: a new record nobody typed into is cancelled, not posted, and the move that
// left it lands on the row the user saw; defaults and audit stamps do not count as typing.

#include "tests/support/MemoryDataSet.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using fw::DataSet;
using fw::DataSetState;
using fw::FieldType;

// One row of the table that LandsOnTheRowShown runs: the fixture inserts before currentBefore,
// types if asked, calls move, then compares id, count and applied changes. An empty applied list
// together with a count of 5 proves that the new record was dropped, not stored.
struct Leaving {
    const char *name;
    int currentBefore;                   // row current when the insert starts (before it)
    bool typed;                          // a value typed into the new record
    std::function<void(DataSet &)> move; // the user's way out
    int expectedId;                      // the record current afterwards
    QStringList applied;                 // what reached the backend
    int expectedCount;
};

// googletest finds this by argument-dependent lookup and prints the case name; without it a
// failure would dump the struct's raw bytes.
void PrintTo(const Leaving &c, std::ostream *os) {
    *os << c.name;
}

class LeavingANewRecord : public ::testing::TestWithParam<Leaving> {};

// Rows 10, 20, 30, 40, 50; the new record stands before the current one.
TEST_P(LeavingANewRecord, LandsOnTheRowShownAndStoresOnlyWhatWasTyped) {
    const Leaving &c = GetParam();
    fwtest::MemoryDataSet set(
        {{10, "diez"}, {20, "veinte"}, {30, "treinta"}, {40, "cuarenta"}, {50, "cincuenta"}});
    // Fields are added in the order of the values in the rows above, so ID reads 10 and NOTE reads
    // "diez" in the first record.
    set.addField(QStringLiteral("ID"), FieldType::Integer);
    set.addField(QStringLiteral("NOTE"), FieldType::String, 10);
    // The default goes through setValue, the same call that typing uses below, so modified() can
    // stay false after insert() only if writes made during OnNewRecord are not counted.
    set.OnNewRecord = [](DataSet &ds) { ds.fieldByName(QStringLiteral("NOTE")).setValue("nuevo"); };
    set.open();
    // With currentBefore 1, record 20 is current; insert() then puts the new record at row 1 and
    // moves 20 down to row 2.
    set.setRecNo(c.currentBefore);
    set.insert();
    EXPECT_FALSE(set.modified()) << "the new record's defaults count as typing";
    // Writing after insert() has returned counts as typing, so the move must post the record: one
    // "Insert" reaches applied and the count becomes 6.
    if (c.typed)
        set.fieldByName(QStringLiteral("ID")).setValue(99);
    c.move(set);
    EXPECT_EQ(set.state(), DataSetState::Browse);
    EXPECT_EQ(set.fieldByName(QStringLiteral("ID")).asInteger(), c.expectedId);
    EXPECT_EQ(set.applied, c.applied);
    EXPECT_EQ(set.recordCount(), c.expectedCount);
}

const QStringList kNothing;
const QStringList kInserted{QStringLiteral("Insert")};

// Targets are counted in the rows as shown, with the new record still there. For currentBefore 1
// these are 10, new, 20, 30, 40, 50, so moveBy(2) and setRecNo(3) both mean shown row 3, record
// 30, which is row 2 once the new record is gone. Counting after the cancel would land on 40 for
// setRecNo(3). In the post() case the new record stays current with its ID unset, which reads as
// 0.
INSTANTIATE_TEST_SUITE_P(
    DataSet, LeavingANewRecord,
    ::testing::Values(
        // The new record stands at row 1, between 10 and 20 (shown rows: 10, new, 20, ...).
        Leaving{"NextGoesToTheRowShownBelow", 1, false, [](DataSet &d) { d.next(); }, 20, kNothing,
                5},
        Leaving{"PriorGoesToTheRowShownAbove", 1, false, [](DataSet &d) { d.prior(); }, 10,
                kNothing, 5},
        Leaving{"MovingByTwoCountsTheNewRow", 1, false, [](DataSet &d) { d.moveBy(2); }, 30,
                kNothing, 5},
        Leaving{"ARowShownBelowIsTheOneChosen", 1, false, [](DataSet &d) { d.setRecNo(3); }, 30,
                kNothing, 5},
        Leaving{"ARowShownAboveIsTheOneChosen", 1, false, [](DataSet &d) { d.setRecNo(0); }, 10,
                kNothing, 5},
        Leaving{"LastIsTheLastRow", 1, false, [](DataSet &d) { d.last(); }, 50, kNothing, 5},
        Leaving{"NextBeforeTheLastRowGoesToIt", 4, false, [](DataSet &d) { d.next(); }, 50,
                kNothing, 5},
        Leaving{"PriorBeforeTheFirstRowStaysOnIt", 0, false, [](DataSet &d) { d.prior(); }, 10,
                kNothing, 5},
        Leaving{"LocateFindsItsRecord", 1, false,
                [](DataSet &d) { d.locate(QStringLiteral("ID"), 40); }, 40, kNothing, 5},
        Leaving{"CheckBrowseModeGoesBackToTheRowBefore", 2, false,
                [](DataSet &d) { d.checkBrowseMode(); }, 30, kNothing, 5},
        Leaving{"ATypedRecordIsPostedAndNextGoesOnFromIt", 1, true, [](DataSet &d) { d.next(); },
                20, kInserted, 6},
        Leaving{"ATypedRecordIsPostedByAnExplicitMove", 1, true, [](DataSet &d) { d.setRecNo(0); },
                10, kInserted, 6},
        Leaving{"AnExplicitPostStoresEvenAnUntypedRecord", 1, false, [](DataSet &d) { d.post(); },
                0, kInserted, 6}),
    [](const ::testing::TestParamInfo<Leaving> &param) { return std::string(param.param.name); });

TEST(DataSetModified, StampsWrittenWhenAnEditStartsAreNoTyping) {
    fwtest::MemoryDataSet set(std::vector<QVariantList>{{10}});
    set.addField(QStringLiteral("ID"), FieldType::Integer);
    // Plays the part of an audit stamp: it writes ID while edit() is starting, and modified() must
    // still be false when edit() returns.
    set.AfterEdit = [](DataSet &ds) { ds.fieldByName(QStringLiteral("ID")).setValue(11); };
    set.open();
    set.edit();
    EXPECT_FALSE(set.modified());
    // The same field written once the edit is under way does count, so the difference lies in when
    // the write happens, not in which field it touches.
    set.fieldByName(QStringLiteral("ID")).setValue(12);
    EXPECT_TRUE(set.modified());
    // An edit is kept whether typed into or not: only a new record is dropped.
    EXPECT_FALSE(set.discardUntouchedInsert());
    EXPECT_EQ(set.state(), DataSetState::Edit);
}

TEST(DataSetModified, DiscardingAnUntouchedInsertCancelsItAndATypedOneStays) {
    fwtest::MemoryDataSet set(std::vector<QVariantList>{{10}});
    set.addField(QStringLiteral("ID"), FieldType::Integer);
    set.open();
    // The dataset has one stored record; a count of 1 after the discard shows that the appended
    // row went away with the cancel.
    set.append();
    EXPECT_TRUE(set.discardUntouchedInsert());
    EXPECT_EQ(set.state(), DataSetState::Browse);
    EXPECT_EQ(set.recordCount(), 1);
    set.append();
    set.fieldByName(QStringLiteral("ID")).setValue(20);
    // The typed record is neither cancelled nor posted here: the state stays Insert and applied
    // stays empty, so the caller still has to decide what happens to it.
    EXPECT_FALSE(set.discardUntouchedInsert());
    EXPECT_EQ(set.state(), DataSetState::Insert);
    EXPECT_TRUE(set.applied.isEmpty());
}

TEST(LiveDataSets, ListsEveryDataSetWhileItLives) {
    auto first = std::make_unique<fwtest::MemoryDataSet>();
    auto second = std::make_unique<fwtest::MemoryDataSet>();
    const auto live = [] { return DataSet::liveDataSets(); };
    const auto contains = [&](const DataSet *ds) {
        // The lambda returns its list by value, so one copy is held in a local; calling live()
        // separately for begin and end would mix iterators of two different lists.
        const auto all = live();
        return std::find(all.begin(), all.end(), ds) != all.end();
    };
    EXPECT_TRUE(contains(first.get()));
    EXPECT_TRUE(contains(second.get()));
    // Kept just as an address to search for after reset() has destroyed the dataset; std::find
    // compares it with the listed pointers and does not dereference it.
    const DataSet *gone = first.get();
    first.reset();
    EXPECT_FALSE(contains(gone));
    EXPECT_TRUE(contains(second.get()));
}

} // namespace
