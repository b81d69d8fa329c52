// Accepting a row: values into the button and the target being edited, the configuration
// messages, the lookup value, the Tag marker during the write, and the double-click.

#include "tests/lookup/LookupFixture.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Codes and names all differ, so a value that arrives shows both which row and which column it
// came from.
const std::vector<std::pair<QString, QString>> kUsers
    = {{"A001", "Ana"}, {"B002", "Beto"}, {"C003", "Carla"}};

// Double-clicks the grid's cell of the current row, as the user does.
void doubleClickCurrentRow(TCaptura &d) {
    QTableView *grid = d.DBGrid1;
    // The data set's record number is used as the model's row, so the data set's current record
    // decides which row is clicked.
    const QModelIndex cell = grid->model()->index(d.CdsTmp->recNo(), 0);
    // Sent to the viewport because that is the widget of a table view that receives the mouse, and
    // visualRect() gives viewport coordinates.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
}

} // namespace

// ---- Where the values go -----------------------------------------------------------------------

enum class Target { None, Browsing, Inserting };

// Separates having a target from writing to it: a target that is only browsing is attached to the
// button and must still be left alone.
struct DeliveryCase {
    const char *name;
    Target target;
    bool written; // the target's COD_USUA receives the code
};

class DeliveryTest : public LookupTest, public ::testing::WithParamInterface<DeliveryCase> {};

TEST_P(DeliveryTest, ValuesReachTheButtonAndOnlyATargetBeingEdited) {
    addUsers(kUsers);
    // Gives the browsing case a current record. Its A001 differs from the C003 accepted below, so
    // a write that should not happen would show.
    execSql("INSERT INTO GN_HICLA (COD_USUA, PAS_USUA) VALUES ('A001', 'x')");
    const DeliveryCase &c = GetParam();
    // Set up by hand rather than with historyInserting(), because the cases need the same data set
    // closed, browsing or inserting.
    auto history = std::make_unique<fw::SClientDataSet>();
    history->ProviderName = "DtsPGnHicla";
    history->CommandText = "SELECT * FROM GN_HICLA";
    history->setRemoteServer(connection.get());
    if (c.target != Target::None) {
        history->open();
        if (c.target == Target::Inserting)
            history->append();
        button->DataSet = history.get();
    }
    // An old value that must be replaced, not added to: the list expected afterwards is exactly
    // {"C003"}.
    button->Valores = {"antes"};
    const bool accepted = run([](TCaptura &d) {
        selectCode(d, "C003");
        d.BitBtnAceptar->click();
    });
    EXPECT_TRUE(accepted);
    EXPECT_EQ(button->Valores, QStringList{"C003"});
    if (c.target != Target::None) {
        // Browsing still reads A001 from the stored row; inserting reads C003 from the new one.
        EXPECT_EQ(history->fieldByName("COD_USUA").asString(),
                  c.written ? QStringLiteral("C003") : QStringLiteral("A001"));
        // Accepting neither posts the insert nor puts a browsing target into edit: the state is
        // the one it had before.
        EXPECT_EQ(history->state(), c.target == Target::Inserting ? fw::DataSetState::Insert
                                                                  : fw::DataSetState::Browse);
    }
    // gtest evaluates what is streamed only when the check fails, so last() is called only when
    // there is a message to show.
    EXPECT_TRUE(messages->messages().empty()) << messages->last().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Lookup, DeliveryTest,
                         ::testing::Values(DeliveryCase{"NoTarget", Target::None, false},
                                           DeliveryCase{"TargetBrowsing", Target::Browsing, false},
                                           DeliveryCase{"TargetInserting", Target::Inserting,
                                                        true}),
                         CaseName());

TEST_F(LookupTest, NamesMatchWithoutCaseOrBlanksAndOnlyTheDialogsCopiesAreNormalised) {
    addUsers(kUsers);
    auto history = historyInserting();
    button->DataSet = history.get();
    // Blanks, a tab and mixed case around names the query does have: " cod_usua " has to match
    // COD_USUA and "Nom_Usua\t" NOM_USUA.
    button->Variables = {" cod_usua ", "Nom_Usua\t"};
    // Three lines against two in Variables. The third has no partner, and the dialog's copy keeps
    // it as written, in lower case, while the first two are trimmed and put in capitals.
    button->Destino = {" cod_usua", "nom_usua  ", "surplus lines are ignored"};
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "B002");
        d.BitBtnAceptar->click();
    }));
    // The button's own list is its configuration and must come out exactly as it went in; the
    // normalised names live in the dialog's copies.
    EXPECT_EQ(button->Variables, (QStringList{" cod_usua ", "Nom_Usua\t"}));
    EXPECT_EQ(dialog->variablesCopy(), (QStringList{"COD_USUA", "NOM_USUA"}));
    EXPECT_EQ(dialog->destinoCopy(),
              (QStringList{"COD_USUA", "NOM_USUA", "surplus lines are ignored"}));
    // Values keep the order of Variables, and line by line each goes to the Destino field at the
    // same position: B002 to COD_USUA, Beto to NOM_USUA.
    EXPECT_EQ(button->Valores, (QStringList{"B002", "Beto"}));
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("B002"));
    EXPECT_EQ(history->fieldByName("NOM_USUA").asString(), QStringLiteral("Beto"));
}

TEST_F(LookupTest, EnterAcceptsTheCurrentRow) {
    addUsers(kUsers);
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "B002");
        // The key goes to the search box, not to the button, so this covers Enter pressed where
        // the user types.
        QTest::keyClick(d.edtBusqueda, Qt::Key_Return);
    }));
    EXPECT_EQ(button->Valores, QStringList{"B002"});
}

TEST_F(LookupTest, EmptyVariablesGatherNothingAndKeepValores) {
    addUsers(kUsers);
    button->Variables.clear();
    button->Valores = {"antes"};
    EXPECT_TRUE(runAndAccept());
    // Gathering nothing is not the same as gathering an empty list: the dialog is accepted, yet
    // the previous values stay instead of being cleared.
    EXPECT_EQ(button->Valores, QStringList{"antes"});
}

// ---- Configuration faults ----------------------------------------------------------------------

struct FaultCase {
    const char *name;
    QStringList variables;
    QStringList destino;
    bool withTarget;
    fw::MessageBoxes::Kind kind;
    // The whole text for an Information box; for an Error box only a part that the text must
    // contain.
    QString message;
    QStringList valores; // what the button receives
    // Empty when the fault came before anything was written to it.
    QString targetCode;  // the target's COD_USUA afterwards
};

class FaultTest : public LookupTest, public ::testing::WithParamInterface<FaultCase> {};

// A fault in the configuration is reported once and stops the work on the remaining lines, but the
// dialog closes as accepted and what was gathered up to then is delivered.
TEST_P(FaultTest, MessageNamesTheFaultAndTheDialogStillClosesAccepted) {
    addUsers(kUsers);
    const FaultCase &c = GetParam();
    auto history = historyInserting();
    // Without a target the data set is still inserting but the button does not know it, so its
    // COD_USUA has to stay empty.
    if (c.withTarget)
        button->DataSet = history.get();
    button->Variables = c.variables;
    button->Destino = c.destino;
    button->Valores = {"antes"};
    bool closedByAceptar = false;
    const bool accepted = run([&](TCaptura &d) {
        selectCode(d, "B002");
        d.BitBtnAceptar->click();
        // Read inside the callback, straight after the click, so it shows that Aceptar itself
        // closed the dialog and not something later in the run.
        closedByAceptar = !d.isVisible();
    });
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(closedByAceptar);
    // Fatal on purpose: front() below needs a message to exist. Exactly one also means that no
    // second fault was reported after the first.
    ASSERT_EQ(messages->messages().size(), 1u) << messages->texts().join('|').toStdString();
    EXPECT_EQ(messages->messages().front().kind, c.kind);
    if (c.kind == fw::MessageBoxes::Kind::Information) {
        EXPECT_EQ(messages->last(), c.message);
    } else {
        EXPECT_TRUE(messages->last().contains(c.message)) << messages->last().toStdString();
    }
    EXPECT_EQ(button->Valores, c.valores);
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), c.targetCode);
}

using Kind = fw::MessageBoxes::Kind;

// Lines are handled one at a time, gathering then writing, and counted from 1 in the messages.
// With an empty second Variables line, B002 is already gathered and written; with an empty first
// one nothing is, and "antes" stays although the second line is good. An empty first Destino line
// lets B002 be gathered but not written. When Destino is one line short, B002 is written and Beto
// is gathered before the error. A missing variable gives an Information box with a target, an
// Error box without one.
INSTANTIATE_TEST_SUITE_P(
    Lookup, FaultTest,
    ::testing::Values(FaultCase{"SecondVariablesLineEmpty",
                                {"cod_usua", "  "},
                                {"COD_USUA", "NOM_USUA"},
                                true,
                                Kind::Information,
                                "[Error en VARIABLES][Linea (2) vacia ]",
                                {"B002"},
                                "B002"},
                      FaultCase{"FirstVariablesLineEmpty",
                                {"", "cod_usua"},
                                {"NOM_USUA", "COD_USUA"},
                                true,
                                Kind::Information,
                                "[Error en VARIABLES][Linea (1) vacia ]",
                                {"antes"},
                                ""},
                      FaultCase{"VariableNotInQuery",
                                {"cod_usua", " clave "},
                                {"COD_USUA", "PAS_USUA"},
                                true,
                                Kind::Information,
                                "[Error en VARIABLES][no existe variable <CLAVE> en Query ]",
                                {"B002"},
                                "B002"},
                      FaultCase{"VariableNotInQueryWithoutTarget",
                                {"cod_usua", "clave"},
                                {},
                                false,
                                Kind::Error,
                                "CLAVE",
                                {"B002"},
                                ""},
                      FaultCase{"DestinoLineEmpty",
                                {"cod_usua", "nom_usua"},
                                {" ", "NOM_USUA"},
                                true,
                                Kind::Information,
                                "[Error en DESTINO][Linea (1) vacia ]",
                                {"B002"},
                                ""},
                      FaultCase{"DestinoShorterThanVariables",
                                {"cod_usua", "nom_usua"},
                                {"COD_USUA"},
                                true,
                                Kind::Error,
                                "DESTINO",
                                {"B002", "Beto"},
                                "B002"},
                      FaultCase{"DestinoNamesNoField",
                                {"cod_usua"},
                                {"NO_EXISTE"},
                                true,
                                Kind::Error,
                                "NO_EXISTE",
                                {"B002"},
                                ""}),
    CaseName());

TEST_F(LookupTest, RealMessageBoxesAreModalAndTheRunGoesOnOnceTheUserClosesThem) {
    messages.reset(); // the boxes are shown, as to the user
    addUsers(kUsers);
    button->Titulos = {"Código"}; // one title for two columns: a box after each open
    button->Variables = {"cod_usua", " "};
    QStringList seen;
    bool aceptar = false;
    // Counts the ticks on which there was nothing to answer. At 5 ms each, passing 2000 takes
    // about ten seconds.
    int ticks = 0;
    QTimer user;
    // Plays the user. The timer goes on firing in whichever modal loop is running, the dialog's or
    // a box's, so it can answer windows that block the code below.
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            // The text is read first, since the click closes the box.
            seen << box->text();
            box->button(QMessageBox::Ok)->click();
        } else if (modal == dialog.get() && !aceptar) {
            // Set before the acceptance is queued; otherwise each later tick that finds the dialog
            // in front would queue another one.
            aceptar = true;
            // From a timer of its own: its box opens a loop in which this one goes on closing.
            QTimer::singleShot(0, dialog.get(), [this] {
                selectCode(*dialog, "B002");
                dialog->BitBtnAceptar->click();
            });
        } else if (++ticks > 2000 && modal != nullptr) {
            // The way out if a window is never answered: the failure names its class, and closing
            // it lets the blocked call return instead of hanging the test.
            ADD_FAILURE() << "a window stayed open: " << modal->metaObject()->className();
            modal->close();
        }
    });
    user.start(5);
    // Called directly rather than through run(), because the timer above does the user's part. It
    // blocks until the dialog closes, so the timer has to be running already.
    const bool accepted = dialog->AbrirCaptura(button.get());
    user.stop();
    const QString titles = "[Error en TITULOS][Falta definicion de titulos]";
    // Checks the order as well as the texts: the two boxes about the titles come before the one
    // about the blank second line of Variables.
    EXPECT_EQ(seen, (QStringList{titles, titles, "[Error en VARIABLES][Linea (2) vacia ]"}));
    EXPECT_TRUE(accepted);
    // The first line was gathered before the blank second one stopped the work.
    EXPECT_EQ(button->Valores, QStringList{"B002"});
}

// ---- Lookup value ------------------------------------------------------------------------------

struct LookUpCase {
    // The cases cross the state of the target with the field asked for, because an empty
    // LookUpField has a different effect depending on whether a line is written.
    const char *name;
    Target target;
    QString lookUpField;
    QString lookUpValue; // afterwards; the test starts from "previo"
    QString error;       // expected error box text, empty for none
};

class LookUpValueTest : public LookupTest, public ::testing::WithParamInterface<LookUpCase> {};

TEST_P(LookUpValueTest, LookUpValueIsSetOnlyWhenALineIsWritten) {
    addUsers(kUsers);
    const LookUpCase &c = GetParam();
    auto history = historyInserting();
    // historyInserting() hands over a data set in insert; cancelling takes it back to browse. For
    // None it stays in insert but is not attached to the button.
    if (c.target == Target::Browsing)
        history->cancel();
    if (c.target != Target::None)
        button->DataSet = history.get();
    button->LookUpField = c.lookUpField;
    // Tells a value that was kept, "previo", from one that was cleared, which reads as empty.
    button->LookUpValue = "previo";
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "C003");
        d.BitBtnAceptar->click();
    }));
    EXPECT_EQ(button->LookUpValue, c.lookUpValue);
    if (c.error.isEmpty()) {
        EXPECT_TRUE(messages->messages().empty()) << messages->last().toStdString();
    } else {
        // Fatal, since front() needs a message to exist.
        ASSERT_EQ(messages->messages().size(), 1u);
        EXPECT_EQ(messages->messages().front().kind, fw::MessageBoxes::Kind::Error);
        EXPECT_EQ(messages->last(), c.error);
    }
    // A missing LookUpField does not stop the copy.
    if (c.target == Target::Inserting) {
        EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("C003"));
    }
}

// The field name is matched without regard to case or surrounding blanks, so " NOM_USUA " gives
// Carla just as "nom_usua" does. An empty name clears the old value, but only when the target is
// being written; browsing or without a target "previo" stays. A name the query lacks also keeps
// "previo", and the message quotes it as configured, with its leading blank.
INSTANTIATE_TEST_SUITE_P(
    Lookup, LookUpValueTest,
    ::testing::Values(LookUpCase{"ColumnOfTheQuery", Target::Inserting, "nom_usua", "Carla", ""},
                      LookUpCase{"NameWithBlanks", Target::Inserting, " NOM_USUA ", "Carla", ""},
                      LookUpCase{"EmptyClearsIt", Target::Inserting, "", "", ""},
                      LookUpCase{"EmptyWithTargetBrowsingKeepsIt", Target::Browsing, "", "previo",
                                 ""},
                      LookUpCase{"EmptyWithoutTargetKeepsIt", Target::None, "", "previo", ""},
                      LookUpCase{"NotInQuery", Target::Inserting, " clave", "previo",
                                 " Error de parametrización de componente [ZPFldCOD_USUA] campo "
                                 "LookUpField [ clave] no encontrado en query de consulta "}),
    CaseName());

// ---- The Tag marker ----------------------------------------------------------------------------

TEST_F(LookupTest, DestinationTagIsRaisedBy1000DuringTheWriteOnly) {
    addUsers(kUsers);
    auto history = historyInserting();
    fw::Field &code = history->fieldByName("COD_USUA");
    // Not zero, so that the test can tell adding from assigning: during the write the handlers
    // must see 7 + 1000 = 1007, and afterwards the tag must be 7 again.
    code.setTag(7);
    std::vector<int> seenInValidate;
    std::vector<int> seenInChange;
    // Both handlers collect into lists, so the checks below also show that each ran exactly once
    // for the one value written.
    code.OnValidate = [&](fw::Field &f) { seenInValidate.push_back(f.tag()); };
    code.OnChange = [&](fw::Field &f) { seenInChange.push_back(f.tag()); };
    button->DataSet = history.get();
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "A001");
        d.BitBtnAceptar->click();
    }));
    EXPECT_EQ(seenInValidate, std::vector<int>{1007});
    EXPECT_EQ(seenInChange, std::vector<int>{1007});
    EXPECT_EQ(code.tag(), 7);
    EXPECT_EQ(code.asString(), QStringLiteral("A001"));
}

TEST_F(LookupTest, DestinationTagIsRestoredWhenTheWriteIsRefused) {
    addUsers(kUsers);
    auto history = historyInserting();
    fw::Field &code = history->fieldByName("COD_USUA");
    code.setTag(-3);
    // Refuses the value by throwing out of the middle of the write, while the tag is raised. The
    // tag has to be put back on this path too, here to -3.
    code.OnValidate = [](fw::Field &) { throw fw::DataSetError("Usuario no permitido"); };
    button->DataSet = history.get();
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "A001");
        d.BitBtnAceptar->click();
    }));
    EXPECT_EQ(code.tag(), -3);
    // The refused A001 leaves no trace in the field, although the dialog still closed as accepted.
    EXPECT_TRUE(code.isNull());
    // The text of the exception reaches the user unchanged and only once.
    EXPECT_EQ(messages->texts(), QStringList{"Usuario no permitido"});
    EXPECT_EQ(button->Valores, QStringList{"A001"}); // gathered before the write
}

// ---- Double-click ------------------------------------------------------------------------------

TEST_F(LookupTest, DoubleClickAcceptsTheRow) {
    addUsers(kUsers);
    auto history = historyInserting();
    button->DataSet = history.get();
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "C003");
        // Unlike the other tests, no button is pressed: the double-click alone must deliver the
        // values and end the run as accepted.
        doubleClickCurrentRow(d);
    }));
    EXPECT_EQ(button->Valores, QStringList{"C003"});
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("C003"));
}

TEST_F(LookupTest, WithoutRowsAceptarIsDisabledAndDoubleClickDoesNothing) {
    addUsers(kUsers);
    // No user has this code, so the query opens with its two columns but without rows.
    button->SQL = {"select cod_usua, nom_usua from gn_usuar", "where cod_usua = 'NADIE'"};
    button->Valores = {"antes"};
    // Both flags start with the value the test must not end with, so a callback that never ran
    // would fail the checks.
    bool enabled = true;
    bool openAfterDoubleClick = false;
    const bool accepted = run([&](TCaptura &d) {
        enabled = d.BitBtnAceptar->isEnabled();
        QTest::mouseDClick(d.DBGrid1->viewport(), Qt::LeftButton, {}, QPoint(20, 10));
        // A table view signals a double-click only over a valid cell, so the click on the empty
        // grid may not get this far. Calling the handler directly checks that it copes without a
        // row by itself.
        d.DBGrid1DblClick(d.DBGrid1);
        openAfterDoubleClick = d.isVisible();
        QTest::keyClick(d.edtBusqueda, Qt::Key_Return); // the disabled default button
        // Joined with the earlier result: the dialog must have stayed open after the double-click
        // and after Enter.
        openAfterDoubleClick = openAfterDoubleClick && d.isVisible();
        // Nothing above closes the dialog, so the run has to be ended here; this is also why it
        // comes back as not accepted.
        d.reject();
    });
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(openAfterDoubleClick);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(button->Valores, QStringList{"antes"});
}

TEST_F(LookupTest, DoubleClickWhoseWriteFailsLeavesTheDialogOpen) {
    addUsers(kUsers);
    auto history = historyInserting();
    button->DataSet = history.get();
    // The fault of the DestinoNamesNoField case above, where Aceptar closes the dialog in spite of
    // the error. Reached by double-click, the same fault leaves it open.
    button->Destino = {"NO_EXISTE"};
    bool openAfter = false;
    const bool accepted = run([&](TCaptura &d) {
        selectCode(d, "B002");
        doubleClickCurrentRow(d);
        // Read before reject(), which closes the dialog in any case.
        openAfter = d.isVisible();
        d.reject();
    });
    EXPECT_TRUE(openAfter);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(messages->messages().size(), 1u);
    // What was gathered before the error still reaches the button.
    EXPECT_EQ(button->Valores, QStringList{"B002"});
}
