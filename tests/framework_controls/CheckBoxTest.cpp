// The flag check box: what it shows for each stored value, what a click stores, and that its
// click hook runs exactly once per change of state whatever caused the change.

#include "ControlsFixture.h"

#include "framework/controls/DBCheckBox.h"

#include <QTest>

using namespace fwtest;

namespace {

// One row of the table: a stored flag, how it appears and what a click turns it into. The checked
// member is narrower than shown, because the undetermined state counts as not checked.
struct ShownCase {
    const char *name;
    QVariant stored;
    Qt::CheckState shown;
    bool checked;
    QString afterClick; // what a click on the box stores
};

// Takes the parameter through WithParamInterface because ControlsTest already brings the
// GoogleTest fixture base; TestWithParam would add a second one.
class CheckBoxShows : public ControlsTest, public ::testing::WithParamInterface<ShownCase> {};

TEST_P(CheckBoxShows, storedFlagAsStateAndClickStoresTheOther) {
    const ShownCase &c = GetParam();
    // The values of a record stand in column order: FLAG, TEXT, CODE and a number.
    open({{c.stored, QStringLiteral("t"), null(), 1}});
    auto *box = add(new fw::DBCheckBox(QStringLiteral("Flag")));
    box->setDataSource(source.get());
    box->setDataField(QStringLiteral("flag")); // names match without regard to case

    EXPECT_EQ(box->checkState(), c.shown);
    EXPECT_EQ(box->checked(), c.checked);

    clickIndicator(box);
    // The test does not call edit itself: the click has to put the dataset into Edit before it can
    // store the flag.
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    EXPECT_EQ(field("FLAG").value(), QVariant(c.afterClick));
    EXPECT_EQ(box->checked(), c.afterClick == fw::flag::Yes);
    // The streamed part is evaluated only on failure, so last() is not called on an empty list.
    EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();
}

// Only an exact "S" or "N" counts as a flag; null, empty, lower case and other texts show as
// undetermined. A click on an undetermined box stores "S", so clicking alternates between the two
// flags and does not lead back to the third state.
INSTANTIATE_TEST_SUITE_P(
    Values, CheckBoxShows,
    ::testing::Values(ShownCase{"Yes", QStringLiteral("S"), Qt::Checked, true, "N"},
                      ShownCase{"No", QStringLiteral("N"), Qt::Unchecked, false, "S"},
                      ShownCase{"LowerCaseS", QStringLiteral("s"), Qt::PartiallyChecked, false,
                                "S"},
                      ShownCase{"Empty", QStringLiteral(""), Qt::PartiallyChecked, false, "S"},
                      ShownCase{"Null", null(), Qt::PartiallyChecked, false, "S"},
                      ShownCase{"Other", QStringLiteral("X"), Qt::PartiallyChecked, false, "S"}),
    [](const auto &tp) { return std::string(tp.param.name); });

class CheckBoxTest : public ControlsTest {
protected:
    // Creates the box with its counting hook and binds it last. Tests that want a record shown at
    // once call open first; the others get a box on a closed dataset.
    fw::DBCheckBox *boundBox() {
        auto *box = add(new fw::DBCheckBox(QStringLiteral("Flag")));
        box->OnClick = [this](QObject *sender) {
            ++clicks;
            EXPECT_EQ(sender, box_);
            shownAtClick << box_->checkState();
        };
        // Must be set before the binding: showing a record can already run the hook, which
        // dereferences this pointer.
        box_ = box;
        box->setDataSource(source.get());
        box->setDataField(QStringLiteral("FLAG"));
        return box;
    }
    fw::DBCheckBox *box_ = nullptr;
    int clicks = 0;
    // The state read inside the hook, in order of the runs; it shows that the box has its new
    // state by the time the hook is called.
    QList<Qt::CheckState> shownAtClick;
};

// With no field to accept or refuse the value, the click simply stands, and it still runs the
// hook.
TEST_F(CheckBoxTest, startsUncheckedAndUnboundBoxTogglesOnItsOwn) {
    fw::DBCheckBox box;
    EXPECT_EQ(box.checkState(), Qt::Unchecked);
    int runs = 0;
    box.OnClick = [&](QObject *) { ++runs; };
    box.resize(100, 20);
    clickIndicator(&box);
    EXPECT_TRUE(box.checked());
    EXPECT_EQ(runs, 1);
}

// Five records give three changes: checked at the second, undetermined at the fourth, unchecked at
// the fifth. A hook tied to record moves rather than to the state would count four.
TEST_F(CheckBoxTest, clickHookRunsOncePerChangeOfTheShownRecord) {
    open({{QStringLiteral("N"), null(), null(), 0},
          {QStringLiteral("S"), null(), null(), 0},
          {QStringLiteral("S"), null(), null(), 0},
          {null(), null(), null(), 0},
          {QStringLiteral("N"), null(), null(), 0}});
    boundBox();
    EXPECT_EQ(clicks, 0); // unchecked at creation, "N" shown: no change

    data->next(); // S
    EXPECT_EQ(clicks, 1);
    data->next(); // S again: no change
    EXPECT_EQ(clicks, 1);
    data->next(); // null: undetermined
    EXPECT_EQ(clicks, 2);
    data->next(); // N
    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(shownAtClick,
              (QList<Qt::CheckState>{Qt::Checked, Qt::PartiallyChecked, Qt::Unchecked}));
    EXPECT_EQ(data->state(), fw::DataSetState::Browse); // showing records never edits them
}

TEST_F(CheckBoxTest, clickHookRunsOncePerUserClickAndPerChangeFromCode) {
    open({{QStringLiteral("N"), null(), null(), 0}});
    auto *box = boundBox();

    clickIndicator(box);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(field("FLAG").asString(), "S");
    QTest::keyClick(box, Qt::Key_Space); // the keyboard clicks like the mouse
    EXPECT_EQ(clicks, 2);
    EXPECT_EQ(field("FLAG").asString(), "N");

    // Afterwards the box reads checked while FLAG still holds "N": setChecked runs the hook but is
    // no way to store a flag.
    box->setChecked(true); // from code: the shown state only
    EXPECT_EQ(clicks, 3);
    EXPECT_TRUE(box->checked());
    EXPECT_EQ(field("FLAG").asString(), "N");
    box->setChecked(true); // no change, no hook
    EXPECT_EQ(clicks, 3);
}

TEST_F(CheckBoxTest, cancelShowsTheStoredFlagAgain) {
    open({{QStringLiteral("N"), null(), null(), 0}});
    auto *box = boundBox();
    clickIndicator(box);
    ASSERT_TRUE(box->checked());
    data->cancel();
    EXPECT_FALSE(box->checked());
    EXPECT_EQ(field("FLAG").asString(), "N");
    // One run for the click and one for the cancel, which turns the box back to unchecked.
    EXPECT_EQ(clicks, 2);
}

TEST_F(CheckBoxTest, refusedFlagIsShownAndTheBoxKeepsTheFieldsValue) {
    open({{QStringLiteral("N"), null(), null(), 0}});
    // Throws when the click tries to store the flag; the box has to turn the exception into a
    // message instead of letting it escape from the event handler.
    field("FLAG").OnValidate
        = [](fw::Field &) { throw fw::DataSetError(QStringLiteral("No se permite activar")); };
    auto *box = boundBox();
    clickIndicator(box);
    EXPECT_EQ(messages.texts(), QStringList{"No se permite activar"});
    EXPECT_EQ(messages.messages().front().kind, fw::MessageBoxes::Kind::Error);
    EXPECT_EQ(box->checkState(), Qt::Unchecked);
    EXPECT_EQ(field("FLAG").asString(), "N");
    // A refused click leaves the state as it was, so the hook does not run: it reports changes
    // that stand, not attempts.
    EXPECT_EQ(clicks, 0);
}

TEST_F(CheckBoxTest, clickWithoutARecordToEditChangesNothing) {
    auto *box = boundBox(); // dataset closed
    clickIndicator(box);
    EXPECT_FALSE(box->checked());
    open({}); // open, empty
    clickIndicator(box);
    EXPECT_FALSE(box->checked());
    // Still Browse, so the click has not inserted a record into the empty dataset to hold the
    // flag.
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(CheckBoxTest, errorRaisedByTheClickHookIsShownAndTheClickStands) {
    open({{QStringLiteral("N"), null(), null(), 0}});
    auto *box = add(new fw::DBCheckBox(QStringLiteral("Flag")));
    box->setDataSource(source.get());
    box->setDataField(QStringLiteral("FLAG"));
    // Throws something other than DataSetError, to show that the box also reports ordinary
    // exceptions. Qt does not support exceptions passing through its event delivery.
    box->OnClick = [](QObject *) { throw std::runtime_error("fallo del manejador"); };
    clickIndicator(box);
    EXPECT_EQ(messages.texts(), QStringList{"fallo del manejador"});
    // The flag was accepted before the hook ran, so the hook's failure does not undo it.
    EXPECT_EQ(field("FLAG").asString(), "S");
}

TEST_F(CheckBoxTest, survivesItsDatasetGoingAway) {
    open({{QStringLiteral("S"), null(), null(), 0}});
    auto *box = boundBox();
    ASSERT_TRUE(box->checked());
    // The dataset goes first and the source after it, so the box is also clicked while it has a
    // source that leads to no dataset.
    data.reset();
    clickIndicator(box); // bound to nothing: no crash, nothing stored
    source.reset();
    clickIndicator(box);
    EXPECT_FALSE(box->checked());
    EXPECT_TRUE(messages.messages().empty());
}

} // namespace
