// The radio group with stored values and the code combos: which entry a stored value shows, what
// a choice stores, and when the change hook runs.

#include "ControlsFixture.h"

#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/SystemColors.h"
#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TZsCmbCodigo.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

using namespace fwtest;

namespace {

// Runs parallel to kValues: choosing item i stores kValues[i], so "Ambos" at index 2 stores "A".
const QStringList kItems{"Letras", "Números", "Ambos", "Alguno"};
// "Alguno" stores "C" although it begins with an A, so a group that stored first letters instead
// of these values would fail.
const QStringList kValues{"L", "N", "A", "C"};

// A stored value and the entry it must select, used for both the radio group and the code combo.
// An index of -1 means that nothing is selected.
struct StoredCase {
    const char *name;
    QVariant stored;
    int index;
};

class RadioGroupShows : public ControlsTest, public ::testing::WithParamInterface<StoredCase> {};

TEST_P(RadioGroupShows, theItemWhoseValueIsStored) {
    open({{null(), null(), GetParam().stored, 0}});
    auto *group = add(new fw::DBRadioGroup(QStringLiteral("Tipo")));
    group->setItems(kItems);
    group->setValues(kValues);
    group->setColumns(2);
    group->setDataSource(source.get());
    group->setDataField(QStringLiteral("CODE"));
    EXPECT_EQ(group->ItemIndex(), GetParam().index);
    // Checks the buttons as well as ItemIndex, since the two could disagree. For an index of -1
    // the comparison is false for each button, so none may be checked.
    for (int i = 0; i < kItems.size(); ++i)
        EXPECT_EQ(group->button(i)->isChecked(), i == GetParam().index) << i;
}

// A null and a value outside the list both clear the selection rather than falling back to the
// first item. Values are compared with regard to case: "l" does not select "L".
INSTANTIATE_TEST_SUITE_P(Values, RadioGroupShows,
                         ::testing::Values(StoredCase{"First", QStringLiteral("L"), 0},
                                           StoredCase{"Last", QStringLiteral("C"), 3},
                                           StoredCase{"Null", null(), -1},
                                           StoredCase{"NoMatch", QStringLiteral("Z"), -1},
                                           StoredCase{"CaseMatters", QStringLiteral("l"), -1}),
                         [](const auto &tp) { return std::string(tp.param.name); });

class RadioGroupTest : public ControlsTest {
protected:
    // Builds the four-item group over the CODE column. Items and values are set before the
    // binding, so that the first record shown can already be matched to an item.
    fw::DBRadioGroup *boundGroup() {
        auto *group = add(new fw::DBRadioGroup(QStringLiteral("Tipo")));
        group->setGeometry(10, 10, 300, 120);
        group->setItems(kItems);
        group->setValues(kValues);
        group->setColumns(2);
        // Attached before the binding, so selecting the item of the current record is recorded
        // too. Tests interested only in later changes clear the list first.
        group->OnChange = [this, group](QObject *sender) {
            EXPECT_EQ(sender, group);
            changes << group->ItemIndex();
        };
        group->setDataSource(source.get());
        group->setDataField(QStringLiteral("CODE"));
        return group;
    }
    // The selected index as read inside the hook, one per run; it also proves that ItemIndex is
    // already up to date there.
    QList<int> changes;
};

// Four items in two columns put 0 and 1 on the left and 2 and 3 on the right, so 0 and 2 share a
// row. Filling row by row would put 1 beside 0 instead.
TEST_F(RadioGroupTest, twoColumnsFillTopToBottom) {
    auto *group = boundGroup();
    // The positions are compared once the window is shown, because a layout places its widgets
    // when it is activated.
    window->show();
    EXPECT_EQ(group->button(0)->y(), group->button(2)->y());
    EXPECT_LT(group->button(0)->x(), group->button(2)->x());
    EXPECT_LT(group->button(0)->y(), group->button(1)->y());
}

TEST_F(RadioGroupTest, userChoiceEditsAndStoresTheValue) {
    open({{null(), null(), QStringLiteral("L"), 0}});
    auto *group = boundGroup();
    changes.clear();
    // Item 2 maps to kValues[2], "A"; the click alone moves the dataset to Edit.
    clickIndicator(group->button(2));
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    EXPECT_EQ(field("CODE").asString(), "A");
    EXPECT_EQ(group->ItemIndex(), 2);
    EXPECT_EQ(changes, QList<int>{2});
    clickIndicator(group->button(2)); // the same item again: no change
    EXPECT_EQ(changes, QList<int>{2});
}

// Down moves from item 0 to item 1 and chooses it at once, so the key stores "N" just as a click
// would.
TEST_F(RadioGroupTest, arrowKeysChooseTheNextItem) {
    open({{null(), null(), QStringLiteral("L"), 0}});
    auto *group = boundGroup();
    window->show();
    window->activateWindow();
    // Keyboard focus needs an active window; without the wait the test would depend on how fast
    // the window system reacts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    changes.clear();
    group->button(0)->setFocus();
    QTest::keyClick(group->button(0), Qt::Key_Down);
    EXPECT_EQ(field("CODE").asString(), "N");
    EXPECT_EQ(group->ItemIndex(), 1);
    EXPECT_EQ(changes, QList<int>{1});
}

// The widgets are added in the order before, group, after, which is the tab order the test walks.
// The first record selects item 3 and the second selects nothing, so both ways into the group are
// covered.
TEST_F(RadioGroupTest, tabEntersTheGroupOnTheItemShownSelected) {
    open({{null(), null(), QStringLiteral("C"), 0}, {null(), null(), null(), 0}});
    auto *before = add(new QLineEdit);
    auto *group = boundGroup();
    auto *after = add(new QLineEdit);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // Puts the focus on a widget, presses Tab there and returns the widget that has the focus
    // afterwards.
    auto tabFrom = [](QWidget *w, Qt::KeyboardModifiers modifiers = {}) {
        w->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(w, Qt::Key_Tab, modifiers);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(tabFrom(before), group->button(3));
    EXPECT_EQ(tabFrom(group->button(3)), after) << "the group is one stop";
    // Focus by itself does not choose: item 1 gets it while the record still shows item 3.
    group->button(1)->setFocus(Qt::MouseFocusReason); // focus on another item...
    data->next();                                     // ...and a record that selects nothing
    // Going backwards with nothing selected, the focus lands on the first item, not on item 1,
    // which had it last.
    EXPECT_EQ(tabFrom(after, Qt::ShiftModifier), group->button(0));
    data->prior();
    // Back on the first record, the entry point has to follow the selection again, from item 0 to
    // item 3.
    EXPECT_EQ(tabFrom(before), group->button(3));
    EXPECT_EQ(field("CODE").asString(), "C") << "passing through chooses nothing";
}

TEST_F(RadioGroupTest, changeHookRunsWhenTheShownRecordChangesTheSelection) {
    open({{null(), null(), QStringLiteral("L"), 0},
          {null(), null(), QStringLiteral("L"), 0},
          {null(), null(), null(), 0},
          {null(), null(), QStringLiteral("C"), 0}});
    boundGroup();
    // Binding moves the selection from -1 to 0, which counts as a change.
    EXPECT_EQ(changes, QList<int>{0});
    data->next(); // same value
    data->next(); // null
    data->next(); // C
    // The second "L" adds nothing; the null adds -1 and "C" adds 3.
    EXPECT_EQ(changes, (QList<int>{0, -1, 3}));
}

// A clicked radio button checks itself and unchecks its neighbour before the field has its say, so
// after a refusal the group must put both buttons back. That is why the buttons are checked along
// with ItemIndex.
TEST_F(RadioGroupTest, refusedChoiceIsShownAndTheStoredItemStaysSelected) {
    open({{null(), null(), QStringLiteral("L"), 0}});
    field("CODE").OnValidate
        = [](fw::Field &) { throw fw::DataSetError(QStringLiteral("Tipo no permitido")); };
    auto *group = boundGroup();
    changes.clear();
    clickIndicator(group->button(1));
    EXPECT_EQ(messages.texts(), QStringList{"Tipo no permitido"});
    EXPECT_EQ(group->ItemIndex(), 0);
    EXPECT_TRUE(group->button(0)->isChecked());
    EXPECT_FALSE(group->button(1)->isChecked());
    // The brief move to item 1 and back must not reach the hook.
    EXPECT_TRUE(changes.isEmpty());
}

// The dataset is closed here. The clicked button would stay checked on its own, so the group has
// to uncheck it to match an index of -1.
TEST_F(RadioGroupTest, choiceWithoutARecordSelectsNothing) {
    auto *group = boundGroup();
    clickIndicator(group->button(1));
    EXPECT_EQ(group->ItemIndex(), -1);
    EXPECT_FALSE(group->button(1)->isChecked());
}

// No setValues call is made, so the caption serves as the stored value in both directions: "Beta"
// in the record selects item 1, and choosing item 0 writes "Alfa".
TEST_F(RadioGroupTest, withoutValuesTheItemTextIsStored) {
    open({{null(), QStringLiteral("Beta"), null(), 0}});
    auto *group = add(new fw::DBRadioGroup);
    group->setItems({"Alfa", "Beta"});
    group->setDataSource(source.get());
    group->setDataField(QStringLiteral("TEXT"));
    EXPECT_EQ(group->ItemIndex(), 1);
    clickIndicator(group->button(0));
    EXPECT_EQ(field("TEXT").asString(), "Alfa");
}

// Uses the combo without a dataset. Items and codes are parallel lists, so the code is looked up
// by the position of the entry; with nothing selected the code is empty.
TEST(CodeCombo, codeAtTheSelectedItem) {
    fw::TZsCmbCodigo combo;
    combo.setItems({"Días", "Semanas", "Meses"});
    combo.setCodigos({"D", "S", "M"});
    EXPECT_EQ(combo.ItemIndex(), -1);
    EXPECT_EQ(combo.Codigo(), "");
    combo.setItemIndex(1);
    EXPECT_EQ(combo.Codigo(), "S");
    EXPECT_EQ(combo.indexOfCodigo("M "), 2); // CHAR columns come padded
    EXPECT_EQ(combo.indexOfCodigo("X"), -1);
    // Adds to both lists at once, which keeps them aligned: the new entry gets index 3 and its
    // code is found there.
    combo.addItem(QStringLiteral("Años"), QStringLiteral("A"));
    EXPECT_EQ(combo.codigoAt(3), "A");
    // Typed text would have no code to go with it.
    EXPECT_FALSE(combo.isEditable());
}

class CodeBoxShows : public ControlsTest, public ::testing::WithParamInterface<StoredCase> {};

// Same rule as in the radio group, with codes in place of values: a null or unknown code leaves
// the combo without a selection.
TEST_P(CodeBoxShows, theEntryWhoseCodeIsStored) {
    open({{null(), null(), GetParam().stored, 0}});
    auto *combo = add(new fw::TDBCmbCodigoBox);
    combo->setItems({"Días", "Semanas", "Meses", "Años"});
    combo->setCodigos({"D", "S", "M", "A"});
    combo->setDataSource(source.get());
    combo->setDataField(QStringLiteral("CODE"));
    EXPECT_EQ(combo->ItemIndex(), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Values, CodeBoxShows,
                         ::testing::Values(StoredCase{"First", QStringLiteral("D"), 0},
                                           StoredCase{"Last", QStringLiteral("A"), 3},
                                           StoredCase{"Null", null(), -1},
                                           StoredCase{"NoMatch", QStringLiteral("Z"), -1}),
                         [](const auto &tp) { return std::string(tp.param.name); });

class CodeBoxTest : public ControlsTest {
protected:
    // Fills the combo before binding it, so that a record that is already open can find its entry.
    // Without an open dataset it starts with no selection.
    fw::TDBCmbCodigoBox *boundCombo() {
        auto *combo = add(new fw::TDBCmbCodigoBox);
        combo->setItems({"Días", "Semanas", "Meses", "Años"});
        combo->setCodigos({"D", "S", "M", "A"});
        combo->setDataSource(source.get());
        combo->setDataField(QStringLiteral("CODE"));
        return combo;
    }
};

TEST_F(CodeBoxTest, choosingAnEntryEditsAndStoresItsCode) {
    open({{null(), null(), QStringLiteral("D"), 0}, {null(), null(), QStringLiteral("M"), 0}});
    auto *combo = boundCombo();
    // On a closed drop-down list the key changes the entry directly, here from "Días" at 0 to
    // "Semanas" at 1.
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    EXPECT_EQ(field("CODE").asString(), "S");
    EXPECT_EQ(combo->currentText(), "Semanas");
    // Posting ends the edit before the move; the second record holds "M", so the text must follow
    // to "Meses".
    data->post();
    data->next();
    EXPECT_EQ(combo->currentText(), "Meses");
}

// The combo has already moved to entry 1 when the field refuses "S", so it must go back to the
// entry of the stored "D".
TEST_F(CodeBoxTest, refusedCodeIsShownAndTheStoredEntryComesBack) {
    open({{null(), null(), QStringLiteral("D"), 0}});
    field("CODE").OnValidate
        = [](fw::Field &) { throw fw::DataSetError(QStringLiteral("Código no permitido")); };
    auto *combo = boundCombo();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(messages.texts(), QStringList{"Código no permitido"});
    EXPECT_EQ(combo->ItemIndex(), 0);
}

// The key picks an entry although there is no record to store it in; the combo must drop it again.
// Unlike a refusal by the field, this gives no message.
TEST_F(CodeBoxTest, choiceWithoutARecordShowsNothing) {
    auto *combo = boundCombo();
    QTest::keyClick(combo, Qt::Key_Down);
    EXPECT_EQ(combo->ItemIndex(), -1);
    EXPECT_TRUE(messages.messages().empty());
}

} // namespace

namespace {

// Checks the painted result rather than the palette, because a style may use other colours for a
// disabled control.
TEST_F(CodeBoxTest, isPaintedInTheColourSetAlsoWhenDisabled) {
    auto *combo = boundCombo();
    combo->resize(120, 24);
    for (bool enabled : {true, false}) {
        combo->setEnabled(enabled);
        for (const QColor &colour : {fw::colors::clInactiveBorder(), fw::colors::clWindow()}) {
            fw::colors::setBackground(combo, colour);
            const QImage picture = combo->grab().toImage();
            // The point is taken from the size of the picture, so it also holds on scaled screens.
            // At 120 by 24 it is (40, 12), away from the drop-down arrow, and with no entry
            // selected there is no text to hit.
            EXPECT_EQ(picture.pixelColor(picture.width() / 3, picture.height() / 2), colour)
                << colour.name().toStdString() << enabled;
        }
    }
}

} // namespace
