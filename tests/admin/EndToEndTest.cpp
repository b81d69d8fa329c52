// An administrator's work end to end, with the mouse and the keyboard, into the SQLite file: the
// security parameter record inserted and changed through the master navigator, dictionary and
// history rows through their grids and navigators, and the history's user lookup.

#include "tests/admin/AdminFormFixture.h"

#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZPField.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <functional>

namespace {

// Works the administration form with simulated clicks and keystrokes, then compares what the data
// sets hold, which messages were recorded and what stored() reads back from the file. A test fills
// in the page being shown, posts through a navigator and then reads the columns. choose and
// lookUpUser wrap the gestures that need more than one fixture call. The recorded messages
// accumulate, so comparing them again with a single kRefusal also shows that the steps in between
// added no message.
const QString kRefusal
    = QStringLiteral("El Máximo de Caracteres Permitidos en el Clave son Ocho(8)");

} // namespace

class EndToEnd : public AdminFormTest {
protected:
    // Picks an item by its index within the group, counted from zero. A disabled button ends this
    // helper only, not the test that called it, because a fatal assertion returns from the
    // function it stands in.
    void choose(const char *group, int item) {
        QRadioButton *button = c<fw::DBRadioGroup>(group)->button(item);
        ASSERT_TRUE(button->isEnabled()) << group;
        // A radio button reacts on its indicator and caption only. Six pixels from the left edge
        // hits the indicator, while the centre of a button wider than its caption could miss both.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(6, button->height() / 2));
    }

    // Presses the "..." of the user cell of the current history row and lets whileShown work
    // on the modal lookup dialog (it must close it).
    void lookUpUser(const std::function<void(QDialog &)> &whileShown) {
        auto *grid = c<fw::TTarvexDBgrid>("DBGrid2");
        bool shown = false;
        // Queued before the click because a modal dialog runs its own event loop and the click
        // does not return until it closes. The timer fires inside that loop, where the dialog is
        // the active modal widget.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr) {
                ADD_FAILURE() << "no modal lookup dialog";
                return;
            }
            shown = true;
            whileShown(*dialog);
            // A dialog still open would keep its event loop running and the click below would
            // never return, so it is rejected after the failure is noted.
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                dialog->reject();
            }
        });
        // The record number serves directly as the model row, so it counts from zero here. Column
        // 0 holds the user code.
        const QModelIndex cell = grid->model()->index(dataSet("QryGnHicla").recNo(), 0);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        // The button belongs to the open cell editor, so it can be looked for only after edit()
        // has run.
        auto *ellipsis = grid->viewport()->findChild<QToolButton *>(QStringLiteral("EditButton"));
        ASSERT_NE(ellipsis, nullptr) << "no ellipsis in the user cell";
        QTest::mouseClick(ellipsis, Qt::LeftButton);
        // The dialog has closed by the time the click returns. A false value means that the timer
        // found no dialog to work on.
        EXPECT_TRUE(shown);
        // The offscreen platform has no window manager to give the form back its activation.
        QApplication::setActiveWindow(form());
        // The dialog taking the focus closed the cell editor already; were it open, Esc would
        // leave it (a further Esc cancels the row).
        if (grid->cellEditorOpen())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_FALSE(grid->cellEditorOpen());
    }

    // No row is picked by hand: accepting takes whatever row the typed search has reached. The
    // lower-case "b0" leads to B002 and "a0" to A001.
    static void acceptSearching(QDialog &dialog, const QString &text) {
        QTest::keyClicks(dialog.findChild<QLineEdit *>(QStringLiteral("edtBusqueda")), text);
        dialog.findChild<QPushButton *>(QStringLiteral("BitBtnAceptar"))->click();
    }
};

// One insertion stays pending across three pages and is posted once, so values typed on a page
// must survive the change to the next.
TEST_F(EndToEnd, RecordInsertedAndChangedThroughTheFormReachesTheFile) {
    navigate(fw::TZNavegador::nbInsert);
    showPage(0);
    click("DBCBACT_SEGU");
    click("DBCBINA_USUA");
    type("DBEdtINA_NINT", QStringLiteral("3"));
    click("DBCUtiTble");
    type("DBEdit1", QStringLiteral("TARVEX_DAT"));

    showPage(1);
    click("DBCBUSA_LOMA");
    type("DBEdtLON_MAXI", QStringLiteral("9"));
    // Nine is over the limit of eight. The message is there before any post, so leaving the edit
    // already checks the value; the 8 typed next adds none.
    EXPECT_EQ(messages.texts(), QStringList{kRefusal});
    type("DBEdtLON_MAXI", QStringLiteral("8"));
    choose("DBRGCON_TCAR", 4); // "Debe Poseer Letras"
    click("DBCBUSA_HCLA");
    type("DBEdtCON_DINV", QStringLiteral("6"));
    auto *unit = c<fw::TDBCmbCodigoBox>("DBCCBCON_TDIN");
    unit->setFocus(Qt::TabFocusReason);
    QTest::keyClick(unit, Qt::Key_Down); // nothing chosen yet: the first unit
    QTest::keyClick(unit, Qt::Key_Down); // "Semanas"
    EXPECT_EQ(unit->currentText(), QStringLiteral("Semanas"));

    showPage(2);
    click("DBCVALDIR");
    type("DBENOMDOM", QStringLiteral("TARVEX.LOCAL"));
    choose("DBRTIPVALI", 4); // "LDAP NOVELL"
    type("DBENumPort", QStringLiteral("389"));
    type("DBEPasApli", QStringLiteral("secreto"));
    // The mask affects the display alone: seven letters give seven asterisks, while the file is
    // expected to hold the text as typed.
    EXPECT_EQ(c<fw::DBEdit>("DBEPasApli")->displayText(), QStringLiteral("*******"));

    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(messages.texts(), QStringList{kRefusal});
    ASSERT_EQ(record().state(), fw::DataSetState::Browse);
    session.reset(); // the module lets go of the file

    // COD_MODU, ACT_ESTA, ACT_USUA and USA_LOMI are not entered by any step above, so their values
    // must come from the insertion itself. The choices arrive as codes: item 4 of CON_TCAR is E,
    // item 4 of TIP_VALI is N and "Semanas" is S. INA_NINT is text although it holds a digit.
    const std::pair<const char *, QVariant> inserted[]
        = {{"COD_MODU", 1LL},       {"ACT_ESTA", "A"},
           {"ACT_USUA", "ADMIN"},   {"ACT_SEGU", "S"},
           {"INA_USUA", "S"},       {"INA_NINT", "3"},
           {"uti_tble", "S"},       {"nom_tble", "TARVEX_DAT"},
           {"USA_LOMA", "S"},       {"LON_MAXI", 8LL},
           {"CON_TCAR", "E"},       {"USA_HCLA", "S"},
           {"CON_DINV", 6LL},       {"CON_TDIN", "S"},
           {"UTI_DIRA", "S"},       {"NOM_DOMI", "TARVEX.LOCAL"},
           {"TIP_VALI", "N"},       {"NUM_PORT", 389LL},
           {"PAS_APLI", "secreto"}, {"USA_LOMI", "N"}};
    for (const auto &[column, value] : inserted) {
        QVariant inFile = stored("GN_PSEGU", column);
        if (inFile.typeId() == QMetaType::QString)
            inFile = inFile.toString().trimmed(); // fixed-width columns may come padded
        EXPECT_EQ(inFile, value) << column;
    }

    // A later session: the refresh button shows the stored picture; typing changes the record.
    reload();
    navigate(fw::TZNavegador::nbRefresh);
    showPage(1);
    type("DBEdtLON_MAXI", QStringLiteral("6"));
    // Typing is enough to leave browsing; the navigator's edit button is not pressed.
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);
    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(messages.texts(), QStringList{kRefusal});
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI"), QVariant(6LL));
    // The state letter goes from A after the insertion to M after the change.
    EXPECT_EQ(stored("GN_PSEGU", "ACT_ESTA").toString().trimmed(), QStringLiteral("M"));
    // A column left alone in this session keeps its value through the update.
    EXPECT_EQ(stored("GN_PSEGU", "NUM_PORT"), QVariant(389LL));
}

TEST_F(EndToEnd, MaximumLengthRefusedAsTheNavigatorPostsStopsThePost) {
    showStored({{"ACT_SEGU", "S"}, {"USA_LOMA", "S"}, {"LON_MAXI", 6}});
    // Read before the attempt, so that the comparison after the refusal can show the row was not
    // rewritten.
    const QVariant stampBefore = stored("GN_PSEGU", "ACT_HORA");
    showPage(1);
    auto *edit = c<fw::DBEdit>("DBEdtLON_MAXI");
    edit->setFocus(Qt::TabFocusReason);
    edit->selectAll();
    // The keys go straight to the edit and the focus stays there, so the value is not checked
    // until the post.
    QTest::keyClicks(edit, QStringLiteral("9")); // still pending: the post writes it back
    ASSERT_EQ(record().state(), fw::DataSetState::Edit);

    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(messages.texts(), QStringList{kRefusal});
    // The refusal stops the post halfway: the record is still being edited, and the edit drops the
    // 9 for the 6 it had.
    EXPECT_EQ(record().state(), fw::DataSetState::Edit);
    EXPECT_EQ(edit->text(), QStringLiteral("6"));
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI"), QVariant(6LL));
    EXPECT_EQ(stored("GN_PSEGU", "ACT_ESTA").toString().trimmed(), QStringLiteral("A"));
    EXPECT_EQ(stored("GN_PSEGU", "ACT_HORA"), stampBefore);

    // The user corrects the value and posts again: now it is stored.
    edit->selectAll();
    // With the old text selected, 7 replaces the 6 instead of joining it as a two-digit number.
    QTest::keyClicks(edit, QStringLiteral("7"));
    navigate(fw::TZNavegador::nbPost);
    EXPECT_EQ(messages.texts(), QStringList{kRefusal});
    EXPECT_EQ(record().state(), fw::DataSetState::Browse);
    EXPECT_EQ(stored("GN_PSEGU", "LON_MAXI"), QVariant(7LL));
    EXPECT_EQ(stored("GN_PSEGU", "ACT_ESTA").toString().trimmed(), QStringLiteral("M"));
}

TEST_F(EndToEnd, DictionaryRowsAreTypedIntoTheGridAndPostedWithItsNavigator) {
    showPage(3);
    auto *grid = c<fw::TTarvexDBgrid>("DBGrid1");
    // The second argument names the navigator to press; without it the master navigator acts on
    // the parameter record.
    navigate(fw::TZNavegador::nbInsert, "ZNavegador1");
    typeInCell(grid, 0, QStringLiteral("qwerty"));
    typeInCell(grid, 1, QStringLiteral("teclado"));
    navigate(fw::TZNavegador::nbPost, "ZNavegador1");
    ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    EXPECT_EQ(stored("GN_DICLA", "NOM_CLAV").toString().trimmed(), QStringLiteral("qwerty"));
    EXPECT_EQ(stored("GN_DICLA", "OBS_ERVA").toString().trimmed(), QStringLiteral("teclado"));
    EXPECT_EQ(stored("GN_DICLA", "ACT_ESTA").toString().trimmed(), QStringLiteral("A"));

    // Deleting asks first.
    messages.setAnswer(true);
    navigate(fw::TZNavegador::nbDelete, "ZNavegador1");
    EXPECT_EQ(messages.last(), QStringLiteral("¿Borrar el registro?"));
    EXPECT_TRUE(dataSet("QryGnDicla").isEmpty());
}

TEST_F(EndToEnd, HistoryUserComesFromTheLookupOnlyIntoARowBeingEdited) {
    // Two users with different initials, so the search has to choose between them.
    addUser("A001", "Ana");
    addUser("B002", "Beto");
    showPage(4);
    auto *lookup = c<fw::TZPField>("ZPFldCOD_USUA");
    navigate(fw::TZNavegador::nbInsert, "ZNavegador2");
    lookUpUser([](QDialog &d) { acceptSearching(d, QStringLiteral("b0")); });
    fw::DataSet &history = dataSet("QryGnHicla");
    EXPECT_EQ(history.fieldByName(QStringLiteral("COD_USUA")).asString().trimmed(),
              QStringLiteral("B002"));
    auto *grid = c<fw::TTarvexDBgrid>("DBGrid2");
    EXPECT_EQ(grid->model()->index(history.recNo(), 1).data().toString().trimmed(),
              QStringLiteral("Beto"));
    EXPECT_EQ(lookup->SQL, QStringList{"select cod_usua, nom_usua from gn_usuar"});
    typeInCell(grid, 2, QStringLiteral("abc"));
    // The grid shows one asterisk for each of the three letters; the stored column below is
    // expected to hold the letters.
    EXPECT_EQ(grid->model()->index(history.recNo(), 2).data().toString(), QStringLiteral("***"));
    navigate(fw::TZNavegador::nbPost, "ZNavegador2");
    ASSERT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    EXPECT_EQ(stored("GN_HICLA", "COD_USUA").toString().trimmed(), QStringLiteral("B002"));
    EXPECT_EQ(stored("GN_HICLA", "PAS_USUA").toString().trimmed(), QStringLiteral("abc"));

    // Browsing: the chosen code reaches the button's values, not the row.
    ASSERT_EQ(history.state(), fw::DataSetState::Browse);
    // The same gesture with the row in Browse: A001 ends up in Valores, while the row keeps B002
    // and is not taken into edit.
    lookUpUser([](QDialog &d) { acceptSearching(d, QStringLiteral("a0")); });
    EXPECT_EQ(lookup->Valores, QStringList{"A001"});
    EXPECT_EQ(history.state(), fw::DataSetState::Browse);
    EXPECT_EQ(history.fieldByName(QStringLiteral("COD_USUA")).asString().trimmed(),
              QStringLiteral("B002"));
    EXPECT_EQ(stored("GN_HICLA", "COD_USUA").toString().trimmed(), QStringLiteral("B002"));
}
