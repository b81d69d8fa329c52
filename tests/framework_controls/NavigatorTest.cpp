// The navigator: which buttons are enabled in each state and position of its dataset, what each
// button does, the delete confirmation, and that a refused action is shown, not thrown.

#include "ControlsFixture.h"

#include "framework/controls/TZNavegador.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

using namespace fwtest;
using Nav = fw::TZNavegador;

namespace {

// Row i holds the text "r" followed by i, so TEXT tells which row is current: rows(3) gives r0, r1
// and r2. The values must keep the order of the fixture's fields: FLAG, TEXT, CODE, NUM.
std::vector<QVariantList> rows(int count) {
    std::vector<QVariantList> result;
    for (int i = 0; i < count; ++i)
        result.push_back({fw::flag::No, QStringLiteral("r%1").arg(i), null(), i});
    return result;
}

class NavigatorTest : public ControlsTest {
protected:
    // The window becomes the navigator's parent and deletes it, so tests keep a plain pointer.
    Nav *navigator() {
        auto *nav = add(new Nav);
        nav->setDataSource(source.get());
        return nav;
    }
    // The enabled buttons, as a string of their names' initials in button order.
    static QString enabled(const Nav &nav) {
        // nbPost is 'S', which keeps it apart from the 'P' of nbPrior. The order of this table is
        // the order of the letters in every expected string, so a change here means changing those
        // strings too.
        static const std::pair<Nav::NavigateBtn, char> all[]
            = {{Nav::nbFirst, 'F'},  {Nav::nbPrior, 'P'},  {Nav::nbNext, 'N'}, {Nav::nbLast, 'L'},
               {Nav::nbInsert, 'I'}, {Nav::nbDelete, 'D'}, {Nav::nbEdit, 'E'}, {Nav::nbPost, 'S'},
               {Nav::nbCancel, 'C'}, {Nav::nbRefresh, 'R'}};
        QString result;
        for (const auto &[which, letter] : all)
            result += nav.button(which)->isEnabled() ? QLatin1Char(letter) : QLatin1Char('-');
        return result;
    }
    // Sends a mouse click rather than calling the action, so a disabled button ignores it as it
    // would for a user.
    void click(Nav &nav, Nav::NavigateBtn which) {
        QTest::mouseClick(nav.button(which), Qt::LeftButton);
    }
};

struct EnablingCase {
    const char *name;
    int rowCount; // -1: dataset closed
    // Run after opening to move or change state; left empty when the case is about the dataset as
    // opened.
    std::function<void(fw::DataSet &)> then;
    const char *expected; // F P N L I D E S C R, '-' when disabled
};

class NavigatorEnabling : public NavigatorTest,
                          public ::testing::WithParamInterface<EnablingCase> {};

TEST_P(NavigatorEnabling, followsStateAndPosition) {
    const EnablingCase &c = GetParam();
    // Created while the dataset is still closed, so the buttons can be right only if the navigator
    // follows the opening and what comes after it.
    Nav *nav = navigator();
    if (c.rowCount >= 0)
        open(rows(c.rowCount));
    if (c.then)
        c.then(*data);
    EXPECT_EQ(enabled(*nav), QString::fromLatin1(c.expected));
}

// In Editing the dataset stands on the first of three rows: First and Prior are off and Next and
// Last on, as when browsing there, while Edit and Refresh go off and Post and Cancel come on.
// Insert stays available during an edit. On the new row of an empty dataset, Delete is off.
INSTANTIATE_TEST_SUITE_P(
    States, NavigatorEnabling,
    ::testing::Values(
        EnablingCase{"Closed", -1, nullptr, "----------"},
        EnablingCase{"Empty", 0, nullptr, "----I----R"},
        EnablingCase{"OneRecord", 1, nullptr, "----IDE--R"},
        EnablingCase{"FirstOfThree", 3, nullptr, "--NLIDE--R"},
        EnablingCase{"MiddleOfThree", 3, [](fw::DataSet &d) { d.next(); }, "FPNLIDE--R"},
        EnablingCase{"LastOfThree", 3, [](fw::DataSet &d) { d.last(); }, "FP--IDE--R"},
        EnablingCase{"Editing", 3, [](fw::DataSet &d) { d.edit(); }, "--NLID-SC-"},
        EnablingCase{"InsertingIntoEmpty", 0, [](fw::DataSet &d) { d.insert(); }, "----I--SC-"},
        EnablingCase{"ClosedAgain", 3, [](fw::DataSet &d) { d.close(); }, "----------"}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(NavigatorTest, buttonsMoveInsertEditPostAndCancel) {
    open(rows(3));
    Nav *nav = navigator();
    // Positions count from 0, so the three rows are 0, 1 and 2; the clicks visit 1, 2, 1 and 0.
    click(*nav, Nav::nbNext);
    EXPECT_EQ(data->recNo(), 1);
    click(*nav, Nav::nbLast);
    EXPECT_EQ(data->recNo(), 2);
    click(*nav, Nav::nbPrior);
    EXPECT_EQ(data->recNo(), 1);
    click(*nav, Nav::nbFirst);
    EXPECT_EQ(data->recNo(), 0);

    click(*nav, Nav::nbEdit);
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    // The field is changed but never posted, so cancelling must bring r0 back and leave the count
    // of applied changes alone.
    field("TEXT").setAsString(QStringLiteral("cambio"));
    click(*nav, Nav::nbCancel);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(field("TEXT").asString(), "r0");

    click(*nav, Nav::nbInsert);
    EXPECT_EQ(data->state(), fw::DataSetState::Insert);
    field("TEXT").setAsString(QStringLiteral("nuevo"));
    click(*nav, Nav::nbPost);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(data->recordCount(), 4);
    // One change for the whole test: the inserted row. The cancelled edit must not have reached
    // applyChange.
    EXPECT_EQ(data->appliedChanges, 1);
    EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();
}

TEST_F(NavigatorTest, deleteAsksFirstAndDeletesOnlyOnYes) {
    open(rows(2));
    Nav *nav = navigator();
    // The question is answered by the recorder. With no as the answer, the row must survive
    // although the button was clicked.
    messages.setAnswer(false);
    click(*nav, Nav::nbDelete);
    EXPECT_EQ(messages.texts(), QStringList{"¿Borrar el registro?"});
    EXPECT_EQ(messages.messages().front().kind, fw::MessageBoxes::Kind::Question);
    EXPECT_EQ(data->recordCount(), 2);

    messages.setAnswer(true);
    click(*nav, Nav::nbDelete);
    EXPECT_EQ(data->recordCount(), 1);
    // Deleting row r0 leaves the dataset on the row that took its place, r1.
    EXPECT_EQ(field("TEXT").asString(), "r1");
}

TEST_F(NavigatorTest, refusedPostIsShownAndTheRecordStaysInEdit) {
    open(rows(1));
    Nav *nav = navigator();
    // Makes applyChange throw during the post. The error must come back as a box, since an
    // exception leaving a Qt event handler would not reach this test in an orderly way.
    data->refusal = QStringLiteral("El servidor rechazó el cambio");
    click(*nav, Nav::nbEdit);
    field("TEXT").setAsString(QStringLiteral("cambio"));
    click(*nav, Nav::nbPost);
    EXPECT_EQ(messages.texts(), QStringList{"El servidor rechazó el cambio"});
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    // The user's change is still in the record, so it can be corrected and posted again.
    EXPECT_EQ(field("TEXT").asString(), "cambio");
    // The pieces join into "----ID-SC-": a single row has nowhere to move, and the record is still
    // being edited, so Post and Cancel remain on.
    EXPECT_EQ(enabled(*nav), "--"
                             "--"
                             "ID-SC-");
}

TEST_F(NavigatorTest, refreshReadsTheRecordsAgainAndKeepsThePosition) {
    open(rows(3));
    Nav *nav = navigator();
    data->next();
    // Replaces what the next fetch will return; the open dataset goes on showing its old records
    // until the button makes it read again.
    data->rows = rows(4);
    // Index 1 is both the current row and the position of TEXT within a row, so this is the value
    // the navigator's user should see after the refresh.
    data->rows[1][1] = QStringLiteral("releído");
    click(*nav, Nav::nbRefresh);
    EXPECT_EQ(data->recordCount(), 4);
    EXPECT_EQ(data->recNo(), 1);
    EXPECT_EQ(field("TEXT").asString(), "releído");
}

TEST_F(NavigatorTest, visibleButtonsFlatAndHints) {
    Nav *nav = navigator();
    nav->setVisibleButtons(Nav::allButtons() & ~Nav::NavigateBtns(Nav::nbRefresh));
    // Needed before asking for visibility, because children of a hidden window do not count as
    // visible.
    window->show();
    EXPECT_TRUE(nav->button(Nav::nbCancel)->isVisible());
    EXPECT_FALSE(nav->button(Nav::nbRefresh)->isVisible());
    // Buttons are flat unless told otherwise, which shows as auto raise on the tool button.
    EXPECT_TRUE(nav->button(Nav::nbFirst)->autoRaise());
    nav->setFlat(false);
    EXPECT_FALSE(nav->button(Nav::nbFirst)->autoRaise());

    // Empty list: the default hints, naming the keys.
    EXPECT_EQ(nav->button(Nav::nbDelete)->toolTip(), "Borrar (Ctrl+Supr)");
    EXPECT_EQ(nav->button(Nav::nbNext)->toolTip(), "Siguiente");
    // The list may be shorter than the row of buttons, and an empty entry keeps the default: First
    // takes the new text while Prior still says "Anterior".
    nav->setHints({"Ir al primero", ""});
    EXPECT_EQ(nav->button(Nav::nbFirst)->toolTip(), "Ir al primero");
    EXPECT_EQ(nav->button(Nav::nbPrior)->toolTip(), "Anterior");
    EXPECT_EQ(nav->findChild<QToolButton *>("nbPost"), nav->button(Nav::nbPost));
}

// The keys of the navigator, pressed in an edit inside its scope.
class NavigatorKeys : public NavigatorTest {
protected:
    // If the window does not become active, the assertion ends the set-up and the test body is
    // skipped, as key presses would prove nothing without focus.
    void SetUp() override {
        open(rows(2));
        nav = navigator();
        // add gives each control the same rectangle, starting at y 10 and 60 high; moving the
        // navigator to y 80 keeps it clear of the edit added below.
        nav->move(10, 80);
        nav->setShortcutScope(window.get());
        edit = add(new QLineEdit);
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        edit->setFocus();
    }
    // The key goes to the widget with the focus, as it does for a user. A line edit has uses of
    // its own for some of these keys, so the navigator's shortcut has to win over them.
    void press(QKeyCombination key) {
        QTest::keyClick(QApplication::focusWidget(), key.key(), key.keyboardModifiers());
    }
    Nav *nav = nullptr;
    QLineEdit *edit = nullptr;
};

struct KeyCase {
    const char *name;
    // Prepares the dataset before the key is pressed; empty when the key acts on the dataset as
    // opened.
    std::function<void(fw::DataSet &)> before;
    QKeyCombination key;
    bool answerYes; // to the delete question
    fw::DataSetState state;
    const char *text; // TEXT of the current row afterwards
    int rowCount;
    int applied; // changes that reached the "server"
    QStringList asked;
};

class NavigatorKey : public NavigatorKeys, public ::testing::WithParamInterface<KeyCase> {};

// The five checks together separate what happened on screen from what was sent: a row can be
// inserted, or an edit kept, without any change being applied.
TEST_P(NavigatorKey, actsAsItsButton) {
    const KeyCase &k = GetParam();
    messages.setAnswer(k.answerYes);
    if (k.before)
        k.before(*data);
    press(k.key);
    EXPECT_EQ(data->state(), k.state);
    EXPECT_EQ(field("TEXT").asString(), k.text);
    EXPECT_EQ(data->recordCount(), k.rowCount);
    EXPECT_EQ(data->appliedChanges, k.applied);
    EXPECT_EQ(messages.texts(), k.asked);
}

// Puts the dataset in edit with a value not yet posted. The line edit of this fixture is not bound
// to the field, so the change is made on the dataset itself.
const auto editText = [](fw::DataSet &set) {
    set.edit();
    set.fieldByName(QStringLiteral("TEXT")).setValue(QStringLiteral("nuevo"));
};

// An inserted row counts before it is posted, so InsertInserts expects 2 + 1 = 3 rows, an empty
// TEXT and 0 applied changes; Escape on such a row goes back to 2. A confirmed delete leaves 1 row
// and counts as 1 applied change, while a refused one leaves both numbers untouched.
INSTANTIATE_TEST_SUITE_P(
    Keys, NavigatorKey,
    ::testing::Values(
        KeyCase{"InsertInserts", {}, Qt::Key_Insert, true, fw::DataSetState::Insert, "", 3, 0, {}},
        KeyCase{"CtrlSPosts",
                editText,
                Qt::CTRL | Qt::Key_S,
                true,
                fw::DataSetState::Browse,
                "nuevo",
                2,
                1,
                {}},
        KeyCase{
            "EscCancels", editText, Qt::Key_Escape, true, fw::DataSetState::Browse, "r0", 2, 0, {}},
        KeyCase{"EscDropsAnInsertedRow",
                [](fw::DataSet &set) { set.insert(); },
                Qt::Key_Escape,
                true,
                fw::DataSetState::Browse,
                "r0",
                2,
                0,
                {}},
        KeyCase{"CtrlSupr",
                {},
                Qt::CTRL | Qt::Key_Delete,
                true,
                fw::DataSetState::Browse,
                "r1",
                1,
                1,
                {"¿Borrar el registro?"}},
        KeyCase{"CtrlSuprAnsweredNo",
                {},
                Qt::CTRL | Qt::Key_Delete,
                false,
                fw::DataSetState::Browse,
                "r0",
                2,
                0,
                {"¿Borrar el registro?"}},
        KeyCase{"F5ReadsAgain",
                [](fw::DataSet &set) {
                    // The cast holds because NavigatorKey passes the fixture's own MemoryDataSet.
                    // Only the rows for the next fetch change here, so seeing "otro" and a count
                    // of 1 proves that F5 read them again.
                    static_cast<MemoryDataSet &>(set).rows = {{fw::flag::No, "otro", null(), 7}};
                },
                Qt::Key_F5,
                true,
                fw::DataSetState::Browse,
                "otro",
                1,
                0,
                {}},
        // Keys of buttons that are disabled do nothing.
        KeyCase{"CtrlSWhileBrowsing",
                {},
                Qt::CTRL | Qt::Key_S,
                true,
                fw::DataSetState::Browse,
                "r0",
                2,
                0,
                {}},
        KeyCase{"F5WhileEditing",
                editText,
                Qt::Key_F5,
                true,
                fw::DataSetState::Edit,
                "nuevo",
                2,
                0,
                {}}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(NavigatorKeys, doNothingForAHiddenButtonADisabledNavigatorOrOutsideTheScope) {
    // A hidden button must not keep a working key, or the user could insert where the form offers
    // no way to do so.
    nav->setVisibleButtons(Nav::allButtons() & ~Nav::NavigateBtns(Nav::nbInsert));
    press(Qt::Key_Insert);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);

    // The button is shown again first, so that the disabled navigator is the one thing that can
    // stop the key this time.
    nav->setVisibleButtons(Nav::allButtons());
    nav->setEnabled(false);
    press(Qt::Key_Insert);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    nav->setEnabled(true);

    // A second top-level window, not a child of the scope widget. It is active and focused when
    // the key is pressed, so what is tested is the scope and not a lack of focus.
    QWidget other;
    auto *outside = new QLineEdit(&other);
    other.show();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    outside->setFocus();
    press(Qt::Key_Insert);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);

    QApplication::setActiveWindow(window.get());
    edit->setFocus();
    // The same key now works. Without this last step the three earlier checks would also pass with
    // a shortcut that never fires.
    press(Qt::Key_Insert);
    EXPECT_EQ(data->state(), fw::DataSetState::Insert);
}

TEST_F(NavigatorTest, disabledWhileTheRecordMovesThenEnabledFollowsTheRecord) {
    open(rows(3));
    Nav *nav = navigator();
    // A disabled parent makes its buttons report disabled as well, so the move to the last row
    // happens while their own state cannot be seen. Once enabled again they must match the last of
    // three rows, not the first row they were showing before.
    nav->setEnabled(false);
    data->last();
    nav->setEnabled(true);
    EXPECT_EQ(enabled(*nav), "FP--IDE--R");
}

TEST_F(NavigatorTest, survivesItsDatasetGoingAway) {
    open(rows(2));
    Nav *nav = navigator();
    // The dataset goes first while the source still exists, then the source itself. The click in
    // between must find nothing to move, and at the end no button may be left enabled.
    data.reset();
    click(*nav, Nav::nbNext);
    source.reset();
    EXPECT_EQ(enabled(*nav), "----------");
}

} // namespace
