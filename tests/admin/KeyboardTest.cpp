// The administrator's whole edit, post and cancel cycle with the keyboard alone: Alt and the
// underlined letter for the page, Tab through the controls, typing, the arrow keys in a radio
// group, Space on check boxes and on the master navigator's buttons.

#include "tests/admin/AdminFormFixture.h"

#include <QApplication>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

namespace {

class Keyboard : public AdminFormTest {
protected:
    void SetUp() override {
        AdminFormTest::SetUp();
        QApplication::setActiveWindow(form());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    }

    static QWidget *focused() { return QApplication::focusWidget(); }
    static QString focusName() {
        const QWidget *w = focused();
        return w == nullptr ? QStringLiteral("nothing")
                            : w->parentWidget()->objectName() + u'/' + w->objectName();
    }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(focused(), key, modifiers);
    }

    // Presses Tab until the focus is on parent/name; fails when a whole round of the form's
    // controls goes by without reaching it.
    void tabTo(const QString &target) {
        for (int presses = 0; presses < 120; ++presses) {
            if (focusName() == target)
                return;
            press(Qt::Key_Tab);
        }
        ADD_FAILURE() << "Tab never reaches " << target.toStdString() << "; ends on "
                      << focusName().toStdString();
    }
};

} // namespace

TEST_F(Keyboard, AdministratorEditsPostsAndCancelsWithoutTheMouse) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}, {"LON_MAXI", 6}, {"CON_TCAR", "E"}});
    auto *pages = c<QTabWidget>("PageControl1");
    press(Qt::Key_G, Qt::AltModifier);
    press(Qt::Key_C, Qt::AltModifier);
    ASSERT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));

    // Tab selects the edit's text, typing replaces it and takes the record into edit.
    tabTo(QStringLiteral("GroupBox5/DBEdtLON_MAXI"));
    auto *maximum = c<fw::DBEdit>("DBEdtLON_MAXI");
    EXPECT_EQ(maximum->selectedText(), QStringLiteral("6"));
    QTest::keyClicks(focused(), QStringLiteral("8"));
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);

    // Tab enters the kind of characters on the item shown, "Debe Poseer Letras"; an arrow key
    // moves the choice from there.
    press(Qt::Key_Tab); // the history switch (its number and unit are inactive)
    press(Qt::Key_Tab);
    auto *kinds = c<fw::DBRadioGroup>("DBRGCON_TCAR");
    EXPECT_EQ(focused(), kinds->button(4)) << focusName().toStdString();
    EXPECT_EQ(record().fieldByName(QStringLiteral("LON_MAXI")).asInteger(), 8);
    press(Qt::Key_Up);
    EXPECT_EQ(kinds->ItemIndex(), 3);
    EXPECT_EQ(record().fieldByName(QStringLiteral("CON_TCAR")).asString(),
              QStringLiteral("C")); // "Letras o Números"

    // Space checks a box; Tab goes on from the page to the master navigator.
    press(Qt::Key_Tab);
    EXPECT_EQ(focusName(), QStringLiteral("GroupBox3/DbcLET_MAYU"));
    press(Qt::Key_Space);
    tabTo(QStringLiteral("ZNvgdrFrm/nbPost"));
    press(Qt::Key_Space);
    // Capitals required without their number: stored, with a warning that the rule cannot apply.
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_TRUE(messages.last().contains(QStringLiteral("NUM_LMAY")))
        << messages.last().toStdString();
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI"), QVariant(8LL));
    EXPECT_EQ(stored("GN_PSEGU", "CON_TCAR").toString().trimmed(), QStringLiteral("C"));
    EXPECT_EQ(stored("GN_PSEGU", "LET_MAYU").toString().trimmed(), QStringLiteral("S"));
    EXPECT_EQ(stored("GN_PSEGU", "ACT_ESTA").toString().trimmed(), QStringLiteral("M"));

    // A change dropped with the navigator's cancel: the record and the edit keep the stored 8.
    tabTo(QStringLiteral("GroupBox5/DBEdtLON_MAXI"));
    QTest::keyClicks(focused(), QStringLiteral("5"));
    tabTo(QStringLiteral("ZNvgdrFrm/nbCancel"));
    press(Qt::Key_Space);
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(maximum->text(), QStringLiteral("8"));
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI"), QVariant(8LL));
    EXPECT_EQ(messages.messages().size(), 1u) << "only the post's warning: the cancel shows none";
}
