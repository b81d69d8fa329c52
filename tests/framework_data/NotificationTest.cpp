// What controls and grids hear: the data events a data source forwards (and its data-change
// signal, which skips only UpdateRecord), and the exact row signals grid models follow.

#include "tests/support/MemoryDataSet.h"
#include "framework/data/DataSource.h"

#include <gtest/gtest.h>

namespace {

using fw::DataEvent;
using fw::DataSet;
using fw::DataSource;
using fw::Field;
using fw::FieldType;

// Gives the names the expected sequences below are written with. The switch has no default, so
// compilers that check enum switches can warn when a new DataEvent is not handled here.
QString eventName(DataEvent event) {
    switch (event) {
    case DataEvent::FieldChange:
        return QStringLiteral("FieldChange");
    case DataEvent::RecordChange:
        return QStringLiteral("RecordChange");
    case DataEvent::DataSetChange:
        return QStringLiteral("DataSetChange");
    case DataEvent::DataSetScroll:
        return QStringLiteral("DataSetScroll");
    case DataEvent::UpdateState:
        return QStringLiteral("UpdateState");
    case DataEvent::UpdateRecord:
        return QStringLiteral("UpdateRecord");
    }
    // Reached for a value outside the cases above; the log then shows an empty name.
    return {};
}

// Dataset, source and log wired together before the dataset opens, so the events of open() are
// recorded too. The connected lambdas capture this, so a Watched has to stay where it was built.
// Being declared after set, source is destroyed before it.
struct Watched {
    fwtest::MemoryDataSet set;
    DataSource source;
    QStringList events;
    int dataChanges = 0;
    Field *name = nullptr;

    Watched() {
        set.addField(QStringLiteral("ID"), FieldType::SmallInt);
        // Keeps the address of the field that addField returns, so tests can type into NAME
        // without looking it up.
        name = &set.addField(QStringLiteral("NAME"), FieldType::String, 10);
        set.rows = {{1, QStringLiteral("uno")}, {2, QStringLiteral("dos")}};
        source.setDataSet(&set);
        // An event that carries a field is logged with the field's name, as in
        // "FieldChange(NAME)"; one without a field is logged bare.
        QObject::connect(&source, &DataSource::dataEvent, [this](DataEvent e, Field *f) {
            events << eventName(e) + (f ? u'(' + f->fieldName() + u')' : QString());
        });
        // Counted apart from events, so that a test can compare the two signals.
        QObject::connect(&source, &DataSource::dataChange, [this](Field *) { ++dataChanges; });
    }
};

// Walks one dataset through its life and compares the whole log as a single string, so a missing,
// extra or reordered event fails. The sequence has 15 events, one of them UpdateRecord, which
// leaves 14 data changes.
TEST(DataSourceEvents, ForwardsEveryDataEventInOrder) {
    Watched w;
    w.set.open();
    w.set.edit();
    w.name->setValue(QStringLiteral("otro"));
    w.set.post();
    w.set.next();
    w.set.append();
    w.set.cancel();
    w.set.deleteRecord();
    w.set.close();
    EXPECT_EQ(w.events.join(u' '),
              QStringLiteral("UpdateState DataSetChange "             // open
                             "UpdateState "                           // edit
                             "FieldChange(NAME) "                     // the value
                             "UpdateRecord UpdateState RecordChange " // post
                             "DataSetScroll "                         // next
                             "UpdateState DataSetChange "             // append
                             "UpdateState DataSetChange "             // cancel
                             "DataSetChange "                         // delete
                             "UpdateState DataSetChange"));           // close
    EXPECT_EQ(w.dataChanges, w.events.size() - 1) << "every event but UpdateRecord";
}

TEST(DataSourceEvents, ControlsWriteBackBeforeThePostDecides) {
    // A control holding typed text writes it on UpdateRecord; the post then stores it.
    Watched w;
    // A second listener on the same signal stands in for the control. Its write arrives while
    // post() is running, so post() has to send UpdateRecord before it takes the values to store
    // and before it leaves the Edit state.
    QObject::connect(&w.source, &DataSource::dataEvent, [&w](DataEvent e, Field *) {
        if (e == DataEvent::UpdateRecord)
            w.name->setValue(QStringLiteral("tecleado"));
    });
    w.set.open();
    w.set.edit();
    w.set.post();
    EXPECT_EQ(w.name->asString(), QStringLiteral("tecleado"));
    EXPECT_EQ(w.set.state(), fw::DataSetState::Browse);
}

TEST(DataSourceEvents, FollowsOnlyItsCurrentDataSetAndSurvivesIt) {
    Watched w;
    int attached = 0;
    // Connected after Watched has attached its own dataset, so that first attachment is not
    // counted.
    QObject::connect(&w.source, &DataSource::dataSetChanged, [&] { ++attached; });
    auto other = std::make_unique<fwtest::MemoryDataSet>();
    w.source.setDataSet(other.get());
    EXPECT_EQ(attached, 1);
    w.set.open();
    EXPECT_TRUE(w.events.isEmpty()) << "the former dataset is no longer heard";
    other->open();
    EXPECT_EQ(w.source.state(), fw::DataSetState::Browse);
    // Destroying the dataset while the source still points to it must clear the pointer and emit
    // dataSetChanged; otherwise dataSet() would dangle and state() would read a dead object.
    other.reset();
    EXPECT_EQ(attached, 2) << "controls hear that the dataset is gone";
    EXPECT_EQ(w.source.dataSet(), nullptr);
    EXPECT_EQ(w.source.state(), fw::DataSetState::Inactive);
}

// Each row signal becomes a short token: + inserted, - removed, ~ changed, followed by the row.
// Open and close give "reset"; the edit, its value and its post together give the two "~0"; insert
// and cancel give "+0 -0"; deleting the last record gives "-1". The move made by last() adds
// nothing, since no row changed.
TEST(GridSignals, RowChangesAreExact) {
    Watched w;
    QStringList rows;
    QObject::connect(&w.set, &DataSet::rowsInserted,
                     [&](int r) { rows << QStringLiteral("+%1").arg(r); });
    QObject::connect(&w.set, &DataSet::rowsRemoved,
                     [&](int r) { rows << QStringLiteral("-%1").arg(r); });
    QObject::connect(&w.set, &DataSet::rowChanged,
                     [&](int r) { rows << QStringLiteral("~%1").arg(r); });
    QObject::connect(&w.set, &DataSet::reset, [&] { rows << QStringLiteral("reset"); });
    w.set.open();
    w.set.edit();
    w.name->setValue(QStringLiteral("otro"));
    w.set.post();
    w.set.insert();
    // The insert before row 0 pushes the edited record to row 1, and reading it there must still
    // give the posted value.
    EXPECT_EQ(w.set.valueAt(1, *w.name), QVariant(QStringLiteral("otro")))
        << "the record that was current moved down";
    w.set.cancel();
    w.set.last();
    w.set.deleteRecord();
    w.set.close();
    EXPECT_EQ(rows.join(u' '), QStringLiteral("reset ~0 ~0 +0 -0 -1 reset"));
}

// The two served records are rows 0 and 1, so the appended one is row 2. Its unposted value must
// be readable there while the other rows keep their stored values.
TEST(GridSignals, GridReadsTheRecordBeingTyped) {
    Watched w;
    w.set.open();
    w.set.append();
    w.name->setValue(QStringLiteral("nuevo"));
    EXPECT_EQ(w.set.valueAt(2, *w.name), QVariant(QStringLiteral("nuevo")));
    EXPECT_EQ(w.set.valueAt(0, *w.name), QVariant(QStringLiteral("uno")));
    EXPECT_EQ(w.set.valueAt(3, *w.name), QVariant()) << "past the end reads null";
}

} // namespace
