// "Probar una clave" as the administrator meets it: Ctrl+K opens it, every rule that applies is
// listed as met or not while a candidate is typed, and as the policy on the screen changes before
// it is posted; the dictionary goes through the server; nothing is stored.
#include "tests/admin/AdminFormFixture.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

namespace {

// Each test starts from a stored policy with three applicable rules: the dictionary of weak
// passwords, a minimum of 8 characters, and letters with digits. The panel is found as a child of
// the form and driven with simulated keys and clicks.
class ProbarClave : public AdminFormTest {
protected:
    void SetUp() override {
        AdminFormTest::SetUp();
        showStored({{"ACT_SEGU", "S"},
                    {"USA_LOMI", "S"},
                    {"LON_MINI", 8},
                    {"USA_DICC", "S"},
                    {"CON_TCAR", "A"}});
        // The word is posted in lower case while the first test types QWERTY, so the refusal
        // expected there also checks that letter case is ignored.
        dataSet("QryGnDicla").append();
        dataSet("QryGnDicla")
            .fieldByName(QStringLiteral("NOM_CLAV"))
            .setValue(QStringLiteral("qwerty"));
        dataSet("QryGnDicla").post();
    }
    // ASSERT macros cannot be used in a function that returns a value, so a missing panel is only
    // recorded here and returned as null; each test asserts on it before going on.
    QWidget *open() {
        QTest::keyClick(form(), Qt::Key_K, Qt::ControlModifier);
        auto *panel = form()->findChild<QWidget *>(QStringLiteral("FrmProbarClave"));
        EXPECT_NE(panel, nullptr);
        if (panel) {
            EXPECT_TRUE(panel->isVisible());
        }
        return panel;
    }
    // "Result: reason" per row of the list.
    static QStringList rows(QWidget *panel) {
        auto *list = panel->findChild<QTreeWidget *>(QStringLiteral("LstReglas"));
        QStringList found;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            found << list->topLevelItem(i)->text(0) + QStringLiteral(": ")
                         + list->topLevelItem(i)->text(1);
        return found;
    }
    // Selecting everything first makes the typed text replace what was there; keyClicks sends one
    // key at a time, so the panel sees each step.
    static void typeInto(QWidget *panel, const char *edit, const QString &text) {
        auto *line = panel->findChild<QLineEdit *>(QString::fromLatin1(edit));
        line->setFocus();
        line->selectAll();
        QTest::keyClicks(line, text);
    }
};

TEST_F(ProbarClave, ListsEveryRuleMetOrNotAsTheCandidateIsTyped) {
    QWidget *panel = open();
    ASSERT_NE(panel, nullptr);
    typeInto(panel, "EdtUsuario", QStringLiteral("JPEREZ"));
    // QWERTY breaks all three rules: it is in the dictionary, has 6 characters where 8 are needed,
    // and has no digit.
    typeInto(panel, "EdtClave", QStringLiteral("QWERTY"));
    EXPECT_EQ(rows(panel),
              (QStringList{QStringLiteral("No cumple: La clave no puede ser una del diccionario de "
                                          "claves débiles."),
                           QStringLiteral("No cumple: La clave debe tener al menos 8 caracteres."),
                           QStringLiteral("No cumple: La clave debe tener letras y números.")}));
    EXPECT_TRUE(panel->findChild<QLabel *>(QStringLiteral("LblResumen"))
                    ->text()
                    .contains(QStringLiteral("no cumple 3 de las 3 reglas")));
    // Typed without selecting, so the 12 is appended: QWERTY12 has 8 characters, letters and
    // digits, and no longer equals the dictionary word. Merely containing that word must not fail
    // the rule.
    QTest::keyClicks(panel->findChild<QLineEdit *>(QStringLiteral("EdtClave")),
                     QStringLiteral("12"));
    EXPECT_EQ(rows(panel),
              (QStringList{QStringLiteral("Cumple: La clave no puede ser una del diccionario de "
                                          "claves débiles."),
                           QStringLiteral("Cumple: La clave debe tener al menos 8 caracteres."),
                           QStringLiteral("Cumple: La clave debe tener letras y números.")}));
}

TEST_F(ProbarClave, TheCandidateIsMaskedUntilShown) {
    QWidget *panel = open();
    ASSERT_NE(panel, nullptr);
    auto *candidate = panel->findChild<QLineEdit *>(QStringLiteral("EdtClave"));
    EXPECT_EQ(candidate->echoMode(), QLineEdit::Password);
    // A check box reacts only to clicks on its indicator or label, so the click goes near the left
    // edge; the centre of a wide box could miss.
    QTest::mouseClick(panel->findChild<QCheckBox *>(QStringLiteral("ChkMostrar")), Qt::LeftButton,
                      {}, QPoint(5, 5));
    EXPECT_EQ(candidate->echoMode(), QLineEdit::Normal);
    panel->close();
    EXPECT_TRUE(candidate->text().isEmpty());
}

TEST_F(ProbarClave, FollowsThePolicyBeingEditedAndStoresNothing) {
    QWidget *panel = open();
    ASSERT_NE(panel, nullptr);
    // abcdef12 has exactly 8 characters, so it meets the stored minimum at its limit and fails
    // once the minimum is raised to 10.
    typeInto(panel, "EdtClave", QStringLiteral("abcdef12"));
    EXPECT_TRUE(
        rows(panel).contains(QStringLiteral("Cumple: La clave debe tener al menos 8 caracteres.")));

    showPage(1);
    navigate(fw::TZNavegador::nbEdit);
    type("DBEdtLON_MINI", QStringLiteral("10"));
    EXPECT_TRUE(rows(panel).contains(
        QStringLiteral("No cumple: La clave debe tener al menos 10 caracteres.")))
        << rows(panel).join(u'\n').toStdString();
    // Advice of the record being edited, too.
    auto *advice = panel->findChild<QTreeWidget *>(QStringLiteral("LstAvisos"));
    EXPECT_GT(advice->topLevelItemCount(), 0);

    // Cancelling drops the unposted 10, and the open panel must go back to the stored 8 without
    // the candidate being typed again.
    navigate(fw::TZNavegador::nbCancel);
    EXPECT_TRUE(
        rows(panel).contains(QStringLiteral("Cumple: La clave debe tener al menos 8 caracteres.")));
    EXPECT_EQ(stored("GN_PSEGU", "LON_MINI"), QVariant(8));
    EXPECT_EQ(stored("GN_HICLA", "COUNT(*)").toInt(), 0) << "the candidate was stored";
}

} // namespace

namespace {

// Posting values that cannot work together stores them, with one warning naming each.
TEST_F(AdminFormTest, APostedIncoherentRecordIsStoredWithAWarning) {
    // Minimum 6 and maximum 8 agree, so the single warning expected below comes from raising the
    // minimum to 9, which is stored all the same.
    showStored({{"ACT_SEGU", "S"},
                {"USA_LOMI", "S"},
                {"LON_MINI", 6},
                {"USA_LOMA", "S"},
                {"LON_MAXI", 8}});
    showPage(1);
    navigate(fw::TZNavegador::nbEdit);
    type("DBEdtLON_MINI", QStringLiteral("9"));
    navigate(fw::TZNavegador::nbPost);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_TRUE(
        messages.last().contains(QStringLiteral("La longitud mínima (9) supera la máxima (8)")))
        << messages.last().toStdString();
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(stored("GN_PSEGU", "LON_MINI"), QVariant(9LL));
}

} // namespace
