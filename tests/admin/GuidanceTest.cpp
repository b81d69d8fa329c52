// What guides the administrator on the screen: the keys of the master navigator on the record's
// tabs, the navigator and status line following the tab shown, the first step on an empty
// table, the list of keys, and where the screen is connected.

#include "tests/admin/AdminFormFixture.h"

#include "framework/controls/QbeDialog.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

namespace {

// Sends keys to whichever widget has the focus and checks what the form answers with: record
// states, enabled buttons, labels, tooltips and questions. The window is activated before a test
// starts, because focus and shortcuts depend on it. Tests that press keys first place the focus
// inside the form, and answers to questions are set before the key that raises them. Two
// parameterised suites repeat the same steps, one for each tab and one for each answer to the
// reload offer.
class Guidance : public AdminFormTest {
protected:
    // The base SetUp runs first because form() is needed right after it.
    void SetUp() override {
        AdminFormTest::SetUp();
        QApplication::setActiveWindow(form());
        // Activation arrives as an event, so it has to be waited for. A fatal failure here keeps
        // the test body from running.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form()));
    }
    // The target is looked up at every call, so a key follows the focus wherever the previous one
    // moved it. Some widget must have the focus.
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    QString status(const char *panel) const { return c<QLabel>(panel)->text(); }
};

} // namespace

TEST_F(Guidance, CtrlSStoresTheTypedEditAndEscReturnsTheRecordToBrowsing) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}, {"LON_MAXI", 6}});
    showPage(1);
    auto *maximum = c<fw::DBEdit>("DBEdtLON_MAXI");
    maximum->setFocus(Qt::TabFocusReason);
    maximum->selectAll();
    QTest::keyClicks(maximum, QStringLiteral("7"));
    ASSERT_EQ(record().state(), fw::DataSetState::Edit);
    press(Qt::Key_S, Qt::ControlModifier); // the text typed reaches the field before the post
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI").toInt(), 7);
    EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();

    // The second half drops a change: 5 is typed over the stored 7, and Esc must bring the 7 back
    // in the edit and leave the file as it was.
    maximum->selectAll();
    QTest::keyClicks(maximum, QStringLiteral("5"));
    ASSERT_EQ(record().state(), fw::DataSetState::Edit);
    press(Qt::Key_Escape);
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(maximum->text(), QStringLiteral("7"));
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI").toInt(), 7);
}

TEST_F(Guidance, InsertAndCtrlSupr) {
    showPage(0);
    // Gives press a target on the record's tab, where Insert means a new parameter record.
    c("DBCBACT_SEGU")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Insert);
    ASSERT_EQ(record().state(), fw::DataSetState::Insert);
    // Nothing was typed, so the insertion alone must supply enough to be posted.
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(record().recordCount(), 1);
    // Refused first and accepted afterwards, so the same key is seen both keeping the row and
    // removing it.
    messages.setAnswer(false);
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(messages.last(), QStringLiteral("¿Borrar el registro?"));
    EXPECT_EQ(record().recordCount(), 1);
    messages.setAnswer(true);
    press(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_TRUE(record().isEmpty());
}

// What one tab must show: whether the master controls act there and whose stamp the status line
// carries.
struct TabCase {
    int page;
    bool masterNavigator; // ZNvgdrFrm and ZSDBQbeFrm act
    const char *stamp;    // the user in the status line's stamp
};

class TabFollowing : public Guidance, public ::testing::WithParamInterface<TabCase> {};

// The master navigator works on the record's tabs only; the status line shows the stamp of the
// tab's own dataset.
TEST_P(TabFollowing, NavigatorAndStatusLine) {
    showStored({{"ACT_SEGU", "S"}});
    fw::DataSet &dictionary = dataSet("QryGnDicla");
    // Written through the data set and not the grid: this test needs rows to exist and is not
    // about how they are typed.
    dictionary.append();
    dictionary.fieldByName(QStringLiteral("NOM_CLAV")).setValue(QStringLiteral("qwerty"));
    dictionary.post();
    fw::DataSet &history = dataSet("QryGnHicla");
    history.append();
    history.fieldByName(QStringLiteral("COD_USUA")).setValue(QStringLiteral("ADMIN"));
    history.post();
    // Stamps of other users, told apart in the status line.
    for (auto [set, user] : {std::pair{&dictionary, "DICLA"}, std::pair{&history, "HICLA"}}) {
        // A second post gives each row its own user name. The parameter record keeps ADMIN, so the
        // three stamps differ and a status line following the wrong data set would be noticed.
        set->edit();
        set->fieldByName(QStringLiteral("ACT_USUA")).setValue(QString::fromLatin1(user));
        set->post();
    }

    showPage(GetParam().page);
    auto *master = c<fw::TZNavegador>("ZNvgdrFrm");
    EXPECT_EQ(master->isEnabled(), GetParam().masterNavigator);
    EXPECT_EQ(c("ZSDBQbeFrm")->isEnabled(), GetParam().masterNavigator);
    // Only the start is compared; what follows the user name is left open.
    EXPECT_TRUE(status("PnlAuditoria").startsWith(QStringLiteral("Usuario: ") + GetParam().stamp))
        << status("PnlAuditoria").toStdString();
    EXPECT_EQ(master->button(fw::TZNavegador::nbEdit)->isEnabled(), GetParam().masterNavigator);
    // The shortcut is checked apart from the button, since an action still enabled could start a
    // parameter record when Insert is pressed on the dictionary tab.
    EXPECT_EQ(master->shortcutAction(fw::TZNavegador::nbInsert)->isEnabled(),
              GetParam().masterNavigator);
}

INSTANTIATE_TEST_SUITE_P(Pages, TabFollowing,
                         ::testing::Values(TabCase{0, true, "ADMIN"}, TabCase{1, true, "ADMIN"},
                                           TabCase{2, true, "ADMIN"}, TabCase{3, false, "DICLA"},
                                           TabCase{4, false, "HICLA"}),
                         [](const auto &tp) { return "Page" + std::to_string(tp.param.page); });

TEST_F(Guidance, KeysOnTheDictionaryTabActOnTheDictionary) {
    showPage(3);
    auto *grid = c("DBGrid1");
    grid->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Insert);
    EXPECT_EQ(dataSet("QryGnDicla").state(), fw::DataSetState::Insert);
    // Both data sets are checked, because Insert must reach the dictionary without also starting a
    // parameter record.
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    press(Qt::Key_Escape);
    EXPECT_EQ(dataSet("QryGnDicla").state(), fw::DataSetState::Browse);
    // Tab from the grid no longer lands on the master navigator's buttons.
    for (int i = 0; i < 12; ++i) {
        press(Qt::Key_Tab);
        const QWidget *focus = QApplication::focusWidget();
        // Guards the parentWidget call below, which needs a widget.
        ASSERT_NE(focus, nullptr);
        // The navigator's buttons are its children, so the parent's name tells whether the focus
        // landed on one of them.
        EXPECT_NE(focus->parentWidget()->objectName(), QStringLiteral("ZNvgdrFrm"))
            << focus->objectName().toStdString();
    }
}

TEST_F(Guidance, AnEmptyTableShowsTheFirstStepUntilARecordIsInserted) {
    showPage(0);
    auto *notice = c<QLabel>("LblPrimerPaso");
    EXPECT_TRUE(notice->isVisible());
    EXPECT_TRUE(notice->text().contains(QStringLiteral("Activar Parámetros de Seguridad")));
    navigate(fw::TZNavegador::nbInsert);
    EXPECT_FALSE(notice->isVisible());
    // Cancelling leaves the table empty again, so the notice must return; it goes for good only
    // once a record is posted.
    navigate(fw::TZNavegador::nbCancel);
    EXPECT_TRUE(notice->isVisible());
    navigate(fw::TZNavegador::nbInsert);
    navigate(fw::TZNavegador::nbPost);
    EXPECT_FALSE(notice->isVisible());
    reload();
    showPage(0);
    // The label is looked up again after the reload instead of using the earlier pointer, which
    // belongs to the form as it was before.
    EXPECT_FALSE(c<QLabel>("LblPrimerPaso")->isVisible());
}

TEST_F(Guidance, F1ListsTheKeysInAyudaAtajosDeTeclado) {
    auto *ayuda = form()->findChild<QAction *>(QStringLiteral("AtajosTeclado1"));
    ASSERT_NE(ayuda, nullptr);
    EXPECT_EQ(ayuda->text(), QStringLiteral("&Atajos de teclado"));
    QStringList keys;
    // Queued before F1 is pressed, because the dialog is modal and the key press returns only when
    // it closes. The assertions inside leave the lambda, not the test.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Atajos de teclado"));
        auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("TblAtajos"));
        ASSERT_NE(table, nullptr);
        for (int row = 0; row < table->rowCount(); ++row)
            keys << table->item(row, 0)->text();
        // Ends the dialog's event loop, so that press returns and the collected keys can be
        // checked.
        dialog->reject();
    });
    c("DBEdtLON_MAXI")->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F1);
    for (const char *key : {"Ctrl+S", "Esc", "Insert", "Ctrl+Supr", "F5", "Ctrl+T", "F1"})
        EXPECT_TRUE(keys.contains(QLatin1String(key))) << key;
    // filter matches part of a text, so a row naming further keys beside Ctrl+Tab still counts,
    // but there must be exactly one such row.
    EXPECT_TRUE(keys.filter(QStringLiteral("Ctrl+Tab")).size() == 1)
        << keys.join(u'|').toStdString();
}

TEST_F(Guidance, HintsNameTheKeys) {
    auto *master = c<fw::TZNavegador>("ZNvgdrFrm");
    EXPECT_EQ(master->button(fw::TZNavegador::nbPost)->toolTip(),
              QStringLiteral("Grabar (Ctrl+S)"));
    EXPECT_EQ(master->button(fw::TZNavegador::nbCancel)->toolTip(),
              QStringLiteral("Cancelar (Esc)"));
    // The dictionary's navigator names the same key as the master would, since Insert acts on the
    // data set of the tab shown.
    EXPECT_EQ(c<fw::TZNavegador>("ZNavegador1")->button(fw::TZNavegador::nbInsert)->toolTip(),
              QStringLiteral("Insertar (Insert)"));
    EXPECT_EQ(c<QToolButton>("TBtnVista")->toolTip(), QStringLiteral("Ver como tabla (Ctrl+T)"));
    auto *pages = c<QTabWidget>("PageControl1");
    EXPECT_TRUE(pages->tabToolTip(3).contains(QStringLiteral("Ctrl+Tab")));
    EXPECT_TRUE(pages->tabToolTip(4).contains(QStringLiteral("Ctrl+Tab")));
    EXPECT_TRUE(pages->tabToolTip(0).contains(QStringLiteral("Alt+G")));
}

TEST_F(Guidance, TheStatusLineSaysWhichDatabaseFileAndUser) {
    auto *where = c<QLabel>("PnlConexion");
    EXPECT_EQ(where->text(), QStringLiteral("Local: tarvex.db · Usuario: ADMIN"));
    // The label has room for the file name only; the tooltip gives the absolute path with the
    // separators of the platform.
    EXPECT_EQ(where->toolTip(), QStringLiteral("Base de datos local ")
                                    + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
    EXPECT_TRUE(where->isVisible());
}

// The name becomes the suffix of the test's name, so it has to be unique and made of letters,
// digits or underscores.
struct ReloadCase {
    const char *name;
    bool reload; // the answer to the offer
};

class RefusedPost : public Guidance, public ::testing::WithParamInterface<ReloadCase> {};

// Another workstation changed the policy after this screen read it: the refusal names who and
// when, from the row's stamp, and offers to read the record again.
TEST_P(RefusedPost, NamesTheOtherUserAndOffersToReload) {
    // The screen must read the record, with its 6, before the other connection changes it;
    // otherwise there would be no conflict to refuse.
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}, {"LON_MAXI", 6}});
    {
        fw::SDCOMConnection elsewhere; // the same file, as another workstation's connection
        // Declared after the connection it uses, so it is destroyed first when the block ends,
        // before the screen tries its own post.
        fw::SClientDataSet policy;
        policy.ProviderName = QStringLiteral("DtsPGpPSegu");
        policy.CommandText = QStringLiteral("SELECT * FROM GN_PSEGU");
        policy.setRemoteServer(&elsewhere);
        policy.open();
        policy.edit();
        policy.fieldByName(QStringLiteral("ACT_USUA")).setValue(QStringLiteral("ANA"));
        // A fixed time makes the wording of the refusal predictable down to the second.
        policy.fieldByName(QStringLiteral("ACT_HORA"))
            .setValue(QDateTime(QDate(2024, 12, 24), QTime(17, 3, 11)));
        // Three different values tell the sources apart: 6 was read by the screen, 5 is the other
        // user's and 7 is typed below.
        policy.fieldByName(QStringLiteral("LON_MAXI")).setValue(5);
        policy.post();
    }
    showPage(1);
    auto *maximum = c<fw::DBEdit>("DBEdtLON_MAXI");
    maximum->setFocus(Qt::TabFocusReason);
    maximum->selectAll();
    QTest::keyClicks(maximum, QStringLiteral("7"));
    messages.setAnswer(GetParam().reload);
    press(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(messages.messages().size(), 1u);
    // The refusal comes as a question, not a plain notice, because the user has to decide about
    // the reload.
    EXPECT_EQ(messages.messages()[0].kind, fw::MessageBoxes::Kind::Question);
    EXPECT_TRUE(messages.last().startsWith(
        QStringLiteral("ANA modificó este registro el 24/12/2024 a las 17:03:11")))
        << messages.last().toStdString();
    EXPECT_TRUE(messages.last().contains(QStringLiteral("¿Volver a leer el registro?")));
    // Accepting drops the typed 7 and shows the other user's 5 and stamp. Declining keeps the 7 on
    // the screen, with the record still in edit.
    if (GetParam().reload) {
        EXPECT_EQ(record().state(), fw::DataSetState::Browse);
        EXPECT_EQ(maximum->text(), QStringLiteral("5"));
        EXPECT_TRUE(status("PnlAuditoria").startsWith(QStringLiteral("Usuario: ANA")));
    } else {
        EXPECT_EQ(record().state(), fw::DataSetState::Edit);
        EXPECT_EQ(maximum->text(), QStringLiteral("7"));
    }
    // Holds for both answers: the refused post wrote nothing over the other user's value.
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI").toInt(), 5);
}

INSTANTIATE_TEST_SUITE_P(Answers, RefusedPost,
                         ::testing::Values(ReloadCase{"Reloaded", true},
                                           ReloadCase{"KeptInEdit", false}),
                         [](const auto &tp) { return std::string(tp.param.name); });

// The query by example of the record: every row's value box shows whole, beside its operator.
TEST_F(Guidance, TheRecordsQueryByExampleShowsItsValueColumn) {
    fw::QbeDialog dialog(record(), {}, {QStringLiteral("PAS_APLI")}, {}, true, form());
    dialog.show();
    // The layout gives the boxes their real sizes once the dialog is shown, so measuring waits for
    // that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    auto *scroll = dialog.findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    const int visible = scroll->viewport()->width();
    // Without any field the loop below would pass without checking anything.
    ASSERT_FALSE(dialog.fieldNames().isEmpty());
    for (const QString &name : dialog.fieldNames()) {
        auto *value = dialog.findChild<QLineEdit *>(QStringLiteral("val_") + name);
        ASSERT_NE(value, nullptr) << name.toStdString();
        // The right edge of the box in viewport coordinates: a box 150 wide starting at 200 ends
        // at 350, which must not exceed the visible width.
        const int right = value->mapTo(scroll->viewport(), QPoint(value->width(), 0)).x();
        EXPECT_LE(right, visible) << name.toStdString();
        // Fitting is not enough, as a box squeezed to nothing would fit too; it must have the
        // width of five capital Ms.
        EXPECT_GE(value->width(), value->fontMetrics().horizontalAdvance(QStringLiteral("MMMMM")))
            << name.toStdString();
    }
    // A maximum of zero means the contents are no wider than the viewport.
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << "nothing to scroll sideways";
}
