// The state machine and the order of its events: each scenario logs every hook the dataset runs
// and the state it ends in, compared as one string.

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

namespace {

using fw::DataSet;
using fw::DataSetState;
using fwtest::MemoryDataSet;

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when DataSetState grows.
QString stateName(DataSetState state) {
    switch (state) {
    case DataSetState::Inactive:
        return QStringLiteral("Inactive");
    case DataSetState::Browse:
        return QStringLiteral("Browse");
    case DataSetState::Edit:
        return QStringLiteral("Edit");
    case DataSetState::Insert:
        return QStringLiteral("Insert");
    case DataSetState::CalcFields:
        return QStringLiteral("CalcFields");
    }
    // Reached only for a value outside the cases above; the state then shows as empty text in the
    // outcome.
    return {};
}

// Three records (1 uno, 2 dos, 3 tres) with every hook logging its name; the hook named in
// failAt throws instead of returning.
struct Logged {
    // Declared before log and failAt, so it is destroyed after them; its hooks use both and must
    // not run once they are gone.
    MemoryDataSet set;
    QStringList log;
    // Read each time a hook runs, not when it is installed, so a test can set it after opening the
    // dataset.
    QString failAt;

    // rowCount may be 0 to 3, because names has three entries and is indexed without a check. The
    // hooks capture this, so a Logged must stay where it was built and not be copied or moved.
    explicit Logged(int rowCount = 3) {
        set.setObjectName(QStringLiteral("Qry"));
        set.addField(QStringLiteral("ID"), fw::FieldType::SmallInt);
        set.addField(QStringLiteral("NAME"), fw::FieldType::String, 10);
        const QStringList names
            = {QStringLiteral("uno"), QStringLiteral("dos"), QStringLiteral("tres")};
        // Each row lists its values in the order the fields were added: ID, then NAME.
        for (int i = 0; i < rowCount; ++i)
            set.rows.push_back({i + 1, names[i]});
        hook(set.OnNewRecord, QStringLiteral("OnNewRecord"));
        hook(set.BeforePost, QStringLiteral("BeforePost"));
        hook(set.BeforeDelete, QStringLiteral("BeforeDelete"));
        hook(set.AfterOpen, QStringLiteral("AfterOpen"));
        hook(set.AfterClose, QStringLiteral("AfterClose"));
        hook(set.AfterInsert, QStringLiteral("AfterInsert"));
        hook(set.AfterEdit, QStringLiteral("AfterEdit"));
        hook(set.AfterPost, QStringLiteral("AfterPost"));
        hook(set.AfterCancel, QStringLiteral("AfterCancel"));
        hook(set.AfterDelete, QStringLiteral("AfterDelete"));
        hook(set.AfterScroll, QStringLiteral("AfterScroll"));
        // Marks the moment the change reaches the backend. It logs even when the change is then
        // refused, so "Apply" followed by an error means the backend was asked and said no.
        set.onApply = [this](const MemoryDataSet::Change &change) {
            log << QStringLiteral("Apply");
            Q_UNUSED(change);
        };
    }

    // Replaces whatever the event held. The name is captured by value because the argument is a
    // temporary at the call sites.
    void hook(DataSet::Event &event, const QString &name) {
        event = [this, name](DataSet &) {
            // Logging comes before the throw, so a failing hook still appears in the log, ahead of
            // its error.
            log << name;
            if (name == failAt)
                throw fw::DataSetError(QStringLiteral("falla ") + name);
        };
    }

    // The log, any error, and where the dataset ended.
    QString outcome() const {
        // An untouched dataset with an empty log gives " | Browse rec=0 n=3"; the leading space is
        // part of the expected text.
        return log.join(u' ') + QStringLiteral(" | ") + stateName(set.state())
               + QStringLiteral(" rec=") + QString::number(set.recNo()) + QStringLiteral(" n=")
               + QString::number(set.recordCount());
    }
};

struct Scenario {
    const char *name;
    // 0 to 3, the limit set by Logged's constructor.
    int rows;       // records the dataset serves
    bool openFirst; // open (unlogged) before acting
    // Takes effect only after the optional opening, so naming AfterOpen here does nothing when
    // openFirst is true.
    QString failAt;
    // "Insert", "Modify" or "Delete" in the scenarios below, matched to the change being applied.
    QString refuse; // change kind the backend refuses
    std::function<void(DataSet &)> act;
    // UTF-8, because the error texts carry accents. It has the form "hooks !error | State
    // rec=position n=count".
    const char *expected;
};

// GoogleTest finds this overload by argument type and prints the scenario's name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

class EventOrder : public testing::TestWithParam<Scenario> {};

// The opening is done first, then the log is cleared and the failures are armed, so the compared
// string covers the action alone and the setup cannot fail by design.
TEST_P(EventOrder, LogsHooksInOrderAndEndsInState) {
    const Scenario &s = GetParam();
    Logged logged(s.rows);
    if (s.openFirst)
        logged.set.open();
    // Drops the "AfterOpen AfterScroll" that opening three records has just logged.
    logged.log.clear();
    logged.failAt = s.failAt;
    logged.set.refuse = s.refuse;
    // The exception is turned into a log entry rather than ending the test, so the state left
    // behind by the failure is compared too.
    try {
        s.act(logged.set);
    } catch (const std::exception &e) {
        // The "!" separates an error from a hook name, and its place in the log shows which hooks
        // ran before it.
        logged.log << QStringLiteral("!") + QString::fromUtf8(e.what());
    }
    EXPECT_EQ(logged.outcome(), QString::fromUtf8(s.expected));
}

// Shared by scenarios that differ only in the starting state: with records it enters Edit, on an
// empty dataset it starts an insertion, and on a closed one it throws.
const auto edit = [](DataSet &ds) { ds.edit(); };
// Leaves a changed value pending, so the scenario decides whether it is posted, cancelled or
// dropped.
const auto editName = [](DataSet &ds) {
    ds.edit();
    ds.fieldByName(QStringLiteral("NAME")).setValue(QStringLiteral("nuevo"));
};

// Positions count from 0, and -1 means there is no current record. A record being inserted already
// counts in n, so three records become n=4 before any post.
INSTANTIATE_TEST_SUITE_P(
    DataSet, EventOrder,
    testing::Values(
        Scenario{"OpenScrollsToTheFirstRecord",
                 3,
                 false,
                 {},
                 {},
                 [](DataSet &ds) { ds.open(); },
                 "AfterOpen AfterScroll | Browse rec=0 n=3"},
        Scenario{"OpenEmptyDoesNotScroll",
                 0,
                 false,
                 {},
                 {},
                 [](DataSet &ds) { ds.open(); },
                 "AfterOpen | Browse rec=-1 n=0"},
        Scenario{"OpenTwiceIsOneOpen",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.open(); },
                 " | Browse rec=0 n=3"},
        Scenario{"Close",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.close(); },
                 "AfterClose | Inactive rec=-1 n=0"},
        Scenario{"CloseDropsAnEditWithoutCancelEvents",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The pending value is thrown away: neither BeforePost nor AfterCancel runs,
                     // and nothing is applied.
                     editName(ds);
                     ds.close();
                 },
                 "AfterEdit AfterClose | Inactive rec=-1 n=0"},
        Scenario{"CloseWithEventsDisabledRunsNoHook",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // Must come before close, or AfterClose would be logged. The dataset still
                     // ends Inactive, so disabling events silences hooks without stopping the
                     // work.
                     ds.setEventsEnabled(false);
                     ds.close();
                 },
                 " | Inactive rec=-1 n=0"},
        Scenario{"InsertRunsNewRecordBeforeAfterInsert",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The new record takes the current position and pushes the old one down: next
                     // moves to 1, and insert then stays at rec=1 with n=4. The first AfterScroll
                     // belongs to next, the last to the insertion.
                     ds.next();
                     ds.insert();
                 },
                 "AfterScroll OnNewRecord AfterInsert AfterScroll | Insert rec=1 n=4"},
        Scenario{"AppendGoesToTheEnd",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.append(); },
                 "OnNewRecord AfterInsert AfterScroll | Insert rec=3 n=4"},
        Scenario{"InsertThenPost",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The backend is called between BeforePost and AfterPost, so BeforePost can
                     // still stop the change and AfterPost runs only once it was accepted. Posting
                     // does not scroll: the record stays at 3.
                     ds.append();
                     ds.post();
                 },
                 "OnNewRecord AfterInsert AfterScroll BeforePost Apply AfterPost | Browse rec=3 "
                 "n=4"},
        Scenario{"InsertThenCancelScrollsBack",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // Cancelling removes the new record, so another record becomes current and
                     // AfterScroll runs a second time, although rec is 0 before and after.
                     ds.insert();
                     ds.cancel();
                 },
                 "OnNewRecord AfterInsert AfterScroll AfterCancel AfterScroll | Browse rec=0 n=3"},
        Scenario{"FailingNewRecordAbandonsTheInsertion",
                 3,
                 true,
                 "OnNewRecord",
                 {},
                 [](DataSet &ds) {
                     // Moving to record 2 first proves that the old position is restored, not just
                     // reset to 0. AfterInsert does not run, and n falls back to 3.
                     ds.last();
                     ds.insert();
                 },
                 "AfterScroll OnNewRecord !falla OnNewRecord | Browse rec=2 n=3"},
        Scenario{"EditRunsAfterEdit", 3, true, {}, {}, edit, "AfterEdit | Edit rec=0 n=3"},
        Scenario{"EditWhileEditingIsNothing",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The second edit neither repeats AfterEdit nor throws, so callers need not
                     // check the state first.
                     ds.edit();
                     ds.edit();
                 },
                 "AfterEdit | Edit rec=0 n=3"},
        Scenario{"EditOnEmptyInserts",
                 0,
                 true,
                 {},
                 {},
                 edit,
                 "OnNewRecord AfterInsert AfterScroll | Insert rec=0 n=1"},
        Scenario{"FailingAfterEditStaysInEdit",
                 3,
                 true,
                 "AfterEdit",
                 {},
                 edit,
                 "AfterEdit !falla AfterEdit | Edit rec=0 n=3"},
        Scenario{"EditThenPost",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // Unlike a posted insertion, there is no AfterScroll before it, since editing
                     // does not change the current record.
                     editName(ds);
                     ds.post();
                 },
                 "AfterEdit BeforePost Apply AfterPost | Browse rec=0 n=3"},
        Scenario{"PostInBrowseIsNothing",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.post(); },
                 " | Browse rec=0 n=3"},
        Scenario{"FailingBeforePostStaysInEdit",
                 3,
                 true,
                 "BeforePost",
                 {},
                 [](DataSet &ds) {
                     // The throw comes before the backend is asked, so there is no "Apply", and
                     // the dataset stays in Edit for the user to correct or cancel.
                     editName(ds);
                     ds.post();
                 },
                 "AfterEdit BeforePost !falla BeforePost | Edit rec=0 n=3"},
        Scenario{"RefusedPostStaysInEdit",
                 3,
                 true,
                 {},
                 "Modify",
                 [](DataSet &ds) {
                     // Here the backend was asked, so "Apply" is logged, but AfterPost is skipped
                     // and the edit stays open.
                     editName(ds);
                     ds.post();
                 },
                 "AfterEdit BeforePost Apply !El servidor rechazó el cambio | Edit rec=0 n=3"},
        Scenario{"RefusedInsertStaysInInsert",
                 3,
                 true,
                 {},
                 "Insert",
                 [](DataSet &ds) {
                     // A refused insertion keeps its record: rec=3 and n=4 still count it, so the
                     // user can correct it and post again.
                     ds.append();
                     ds.post();
                 },
                 "OnNewRecord AfterInsert AfterScroll BeforePost Apply !El servidor rechazó el "
                 "cambio | Insert rec=3 n=4"},
        Scenario{"EditThenCancel",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // Only a cancelled insertion scrolls; cancelling an edit stays on the same
                     // record, so AfterCancel stands alone.
                     editName(ds);
                     ds.cancel();
                 },
                 "AfterEdit AfterCancel | Browse rec=0 n=3"},
        Scenario{"Delete",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.deleteRecord(); },
                 "BeforeDelete Apply AfterDelete AfterScroll | Browse rec=0 n=2"},
        Scenario{"DeleteTheLastRecordMovesBack",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // With record 2 gone nothing follows it, so the position falls to 1, the new
                     // last record. Deleting record 0 keeps rec=0 instead, because the next record
                     // moves up.
                     ds.last();
                     ds.deleteRecord();
                 },
                 "AfterScroll BeforeDelete Apply AfterDelete AfterScroll | Browse rec=1 n=2"},
        Scenario{"DeleteWhileInsertingCancels",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The record was not yet stored, so this is a cancel: no BeforeDelete and no
                     // Apply. Position 3 no longer exists afterwards, so the dataset lands on the
                     // last record, 2, and not on 0 where it started.
                     ds.append();
                     ds.deleteRecord();
                 },
                 "OnNewRecord AfterInsert AfterScroll AfterCancel AfterScroll | Browse rec=2 n=3"},
        Scenario{"DeleteWhileEditingDropsTheEdit",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The change is not posted before the record goes: the only Apply is the
                     // deletion's, and neither BeforePost nor AfterCancel runs.
                     editName(ds);
                     ds.deleteRecord();
                 },
                 "AfterEdit BeforeDelete Apply AfterDelete AfterScroll | Browse rec=0 n=2"},
        Scenario{"RefusedDeleteRemovesNothing",
                 3,
                 true,
                 {},
                 "Delete",
                 [](DataSet &ds) { ds.deleteRecord(); },
                 "BeforeDelete Apply !El servidor rechazó el cambio | Browse rec=0 n=3"},
        Scenario{"FailingBeforeDeleteRemovesNothing",
                 3,
                 true,
                 "BeforeDelete",
                 {},
                 [](DataSet &ds) { ds.deleteRecord(); },
                 "BeforeDelete !falla BeforeDelete | Browse rec=0 n=3"},
        Scenario{"DeleteOnEmptyIsAnError",
                 0,
                 true,
                 {},
                 {},
                 [](DataSet &ds) { ds.deleteRecord(); },
                 "!No se puede realizar esta operación en un conjunto de datos vacío | Browse "
                 "rec=-1 n=0"},
        Scenario{"MovesScrollOnlyWhenTheRecordChanges",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // Seven calls give three scrolls: next goes 0 to 1, last goes 1 to 2, and
                     // moveBy(-5) stops at 0 instead of failing. The other four end where they
                     // began and stay silent, including setRecNo(2) on record 2.
                     ds.first(); // already there
                     ds.prior(); // at the start
                     ds.next();  // to 1
                     ds.last();  // to 2
                     ds.next();  // at the end
                     ds.setRecNo(2);
                     ds.moveBy(-5); // to 0
                 },
                 "AfterScroll AfterScroll AfterScroll | Browse rec=0 n=3"},
        Scenario{"MovingPostsAPendingEdit",
                 3,
                 true,
                 {},
                 {},
                 [](DataSet &ds) {
                     // The post completes, AfterPost included, before the move, so AfterPost still
                     // sees the edited record as the current one.
                     editName(ds);
                     ds.next();
                 },
                 "AfterEdit BeforePost Apply AfterPost AfterScroll | Browse rec=1 n=3"},
        Scenario{"RefusedPostKeepsTheRecordWhereItWas",
                 3,
                 true,
                 {},
                 "Modify",
                 [](DataSet &ds) {
                     // The move depends on the post. When the post is refused, last throws before
                     // moving, so the unsaved values stay on screen at rec=0.
                     editName(ds);
                     ds.last();
                 },
                 "AfterEdit BeforePost Apply !El servidor rechazó el cambio | Edit rec=0 n=3"},
        Scenario{"EditingAClosedDataSetIsAnError",
                 3,
                 false,
                 {},
                 {},
                 edit,
                 "!No se puede realizar esta operación en un conjunto de datos cerrado | "
                 "Inactive rec=-1 n=0"}),
    [](const testing::TestParamInfo<Scenario> &p) { return std::string(p.param.name); });

// What a failing hook leaves behind, beyond the state: the values.
TEST(DataSetFailures, AfterEditThatThrowsKeepsWhatItWrote) {
    Logged logged;
    logged.set.open();
    // Replaces the logging hook with one that writes first and throws afterwards, to show that the
    // write is not undone.
    logged.set.AfterEdit = [](DataSet &ds) {
        ds.fieldByName(QStringLiteral("NAME")).setValue(QStringLiteral("sellado"));
        throw fw::DataSetError(QStringLiteral("sin hora del servidor"));
    };
    // The exception reaches the caller although the dataset has already entered Edit, so a caller
    // that catches it must still post or cancel.
    EXPECT_THROW(logged.set.edit(), fw::DataSetError);
    EXPECT_EQ(logged.set.state(), DataSetState::Edit);
    EXPECT_EQ(logged.set.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("sellado"));
}

TEST(DataSetFailures, RefusedPostKeepsTheUsersValuesAndTheStoredRecord) {
    Logged logged;
    logged.set.open();
    // "Modify" is the kind for a changed record; an insertion or a deletion would still be
    // accepted.
    logged.set.refuse = QStringLiteral("Modify");
    editName(logged.set);
    EXPECT_THROW(logged.set.post(), std::runtime_error);
    // The same Field object is read before and after cancel: it follows the dataset's current
    // values, "nuevo" while the edit is pending and "uno" once it is dropped.
    fw::Field &name = logged.set.fieldByName(QStringLiteral("NAME"));
    EXPECT_EQ(name.asString(), QStringLiteral("nuevo"));
    logged.set.cancel();
    EXPECT_EQ(name.asString(), QStringLiteral("uno"));
}

TEST(DataSetFailures, PostedValuesReachTheBackendAsOldAndNew) {
    Logged logged;
    logged.set.open();
    QVariantList oldValues, newValues;
    // The lists are copied out of the change so that they can be compared after post has returned.
    logged.set.onApply = [&](const MemoryDataSet::Change &change) {
        oldValues = *change.oldValues;
        newValues = *change.newValues;
    };
    editName(logged.set);
    logged.set.post();
    // Both lists hold every field in order, not just the changed one, so the unchanged ID 1
    // appears in each.
    EXPECT_EQ(oldValues, (QVariantList{1, QStringLiteral("uno")}));
    EXPECT_EQ(newValues, (QVariantList{1, QStringLiteral("nuevo")}));
    EXPECT_EQ(logged.set.fieldByName(QStringLiteral("NAME")).asString(), QStringLiteral("nuevo"));
}

TEST(DataSetFailures, AbandonedInsertionLeavesNoRecord) {
    Logged logged;
    logged.set.open();
    // Writes into the half-made record before failing, so a leftover row would be recognisable by
    // its text.
    logged.set.OnNewRecord = [](DataSet &ds) {
        ds.fieldByName(QStringLiteral("NAME")).setValue(QStringLiteral("a medias"));
        throw fw::DataSetError(QStringLiteral("sin hora del servidor"));
    };
    EXPECT_THROW(logged.set.insert(), fw::DataSetError);
    // An ASSERT, because the loop below reads rows 0 to 2 and makes sense only if exactly three
    // exist.
    ASSERT_EQ(logged.set.recordCount(), 3);
    // Each row is searched, since the text could also have leaked into an existing record and not
    // only into an extra one.
    for (int row = 0; row < 3; ++row)
        EXPECT_NE(logged.set.valueAt(row, logged.set.fieldByName(QStringLiteral("NAME"))),
                  QVariant(QStringLiteral("a medias")));
    EXPECT_EQ(logged.set.fieldByName(QStringLiteral("ID")).asInteger(), 1);
}

TEST(DataSetNavigation, EndFlagsFollowTheClassicLoop) {
    Logged logged;
    logged.set.open();
    QStringList seen;
    // eof turns true only when next fails to move on from the last record. Were it true on arrival
    // at "tres", the loop would stop early and miss it.
    for (logged.set.first(); !logged.set.eof(); logged.set.next())
        seen << logged.set.fieldByName(QStringLiteral("NAME")).asString();
    EXPECT_EQ(seen.join(u','), QStringLiteral("uno,dos,tres"));
    EXPECT_FALSE(logged.set.bof());
    logged.set.first();
    // first sets bof at once, even though no prior has yet been refused.
    EXPECT_TRUE(logged.set.bof());
    logged.set.prior();
    // A prior at the start changes nothing: bof stays true and the position stays 0.
    EXPECT_TRUE(logged.set.bof());
    EXPECT_EQ(logged.set.recNo(), 0);
}

} // namespace
