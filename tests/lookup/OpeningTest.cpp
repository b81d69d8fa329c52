// Opening a lookup: the empty first open and its WHERE joint, the shared date format, listing all
// rows or asking the query-by-example dialog first, the caption, titles and version label, and
// cancelling.

#include "tests/lookup/LookupFixture.h"

#include "framework/controls/QbeDialog.h"
#include "framework/core/FormatSettings.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// Codes and names each start with a different letter, so a search for a single letter picks out
// exactly one row.
const std::vector<std::pair<QString, QString>> kUsers
    = {{"A001", "Ana"}, {"B002", "Beto"}, {"C003", "Carla"}};

} // namespace

// ---- The empty first open ----------------------------------------------------------------------

struct WhereCase {
    const char *name;
    QStringList sql;
    // Expected Tag of the dialog's ZSDBQbe1 after the scan: 0 when no WHERE was found in the SQL,
    // 1 when one was.
    int tag;
    QString firstOpen; // the command of the empty first open
};

// Each parameter runs as a test of its own, with a new database, dialog and button.
class WhereDetectionTest : public LookupTest, public ::testing::WithParamInterface<WhereCase> {};

// The first open is soon replaced by the real listing, so its command and columns are read from
// inside the RunDialog callback, which runs between the two.
TEST_P(WhereDetectionTest, EmptyFirstOpenJoinsItsConditionByTheScan) {
    addUsers(kUsers);
    const WhereCase &c = GetParam();
    button->SQL = c.sql;
    button->Titulos.clear();
    button->Tag = 1; // the query-by-example dialog comes first: the dataset still holds the open
    QString seenCommand;
    // Starts at -1 so that a callback that never ran cannot pass for an open with zero rows.
    int seenRows = -1;
    int seenColumns = -1;
    dialog->ZSDBQbe1->RunDialog = [&](fw::QbeDialog &) {
        seenCommand = dialog->CdsTmp->CommandText;
        seenRows = dialog->CdsTmp->recordCount();
        seenColumns = dialog->CdsTmp->fieldCount();
        // Rejecting keeps the query from being reopened with conditions from the example.
        return int(QDialog::Rejected);
    };
    run([](TCaptura &d) { d.reject(); });
    EXPECT_EQ(dialog->ZSDBQbe1->Tag, c.tag);
    EXPECT_TRUE(dialog->ZSDBQbe1->UsarTagWhere);
    EXPECT_EQ(seenCommand, c.firstOpen);
    // The impossible condition fetches no rows but still delivers the columns, which the
    // query-by-example dialog needs for its field list.
    EXPECT_EQ(seenRows, 0);
    EXPECT_EQ(seenColumns, 2);
}

// The condition starts with WHERE or AND depending on the scan, and goes in front of ORDER BY. The
// brackets matter because AND binds tighter than OR: without them, "cod_usua = 'A001' or cod_usua
// = 'B002' AND 1=0" would still return A001, and the open would not be empty.
INSTANTIATE_TEST_SUITE_P(
    Lookup, WhereDetectionTest,
    ::testing::Values(
        WhereCase{"NoWhere",
                  {"select cod_usua, nom_usua from gn_usuar"},
                  0,
                  "select cod_usua, nom_usua from gn_usuar\n WHERE 1=0"},
        WhereCase{"LowerCaseWhereOnSecondLine",
                  {"select cod_usua, nom_usua from gn_usuar", "where cod_usua <> 'Z'"},
                  1,
                  "select cod_usua, nom_usua from gn_usuar\nwhere cod_usua <> 'Z'\n AND 1=0"},
        WhereCase{"TopLevelOrKeptTogether",
                  {"select cod_usua, nom_usua from gn_usuar",
                   "where cod_usua = 'A001' or cod_usua = 'B002'"},
                  1,
                  "select cod_usua, nom_usua from gn_usuar\n"
                  "where (cod_usua = 'A001' or cod_usua = 'B002')\n AND 1=0"},
        WhereCase{"WhereBeforeOrderBy",
                  {"select cod_usua, nom_usua from gn_usuar Where 1=1", "order by nom_usua"},
                  1,
                  "select cod_usua, nom_usua from gn_usuar Where 1=1 AND 1=0 order by nom_usua\n"}),
    CaseName());

TEST_F(LookupTest, WhereInsideALongerNameCountsAndTheFirstOpenFailsBeforeShowing) {
    // The scan finds the letters inside the alias, so the first open appends " AND 1=0" to a
    // query without WHERE: the server refuses it and the error reaches the caller.
    addUsers(kUsers);
    button->SQL = {"select cod_usua, nom_usua as nowhere_name from gn_usuar"};
    button->Valores = {"antes"};
    // Called directly and not through run(), which would report a failure because the dialog is
    // never shown.
    EXPECT_ANY_THROW(dialog->AbrirCaptura(button.get()));
    EXPECT_EQ(dialog->ZSDBQbe1->Tag, 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->CdsTmp->active());
    EXPECT_EQ(button->Valores, QStringList{"antes"});
}

TEST_F(LookupTest, ButtonWithoutAnyConnectionIsRefusedBeforeShowing) {
    button->RemoteServer = nullptr;
    // Caught by hand because the message matters too: it has to name the dataset that lacks a
    // connection.
    try {
        dialog->AbrirCaptura(button.get());
        ADD_FAILURE() << "no error";
    } catch (const fw::DataSetError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("CdsTmp"))) << e.what();
    }
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(LookupTest, ButtonWithoutConnectionUsesItsTargetDataSetsConnection) {
    addUsers(kUsers);
    // Supplies both the fallback connection and a row in insert state for the accepted code to go
    // into. It is a local, so it is gone before TearDown releases the connection.
    auto history = historyInserting();
    button->RemoteServer = nullptr;
    button->DataSet = history.get();
    EXPECT_TRUE(run([](TCaptura &d) {
        selectCode(d, "B002");
        d.BitBtnAceptar->click();
    }));
    // The button maps the query's cod_usua, listed in Variables, to the target field COD_USUA,
    // listed in Destino.
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("B002"));
}

// ---- Shared date format ------------------------------------------------------------------------

struct DateFormatCase {
    const char *name;
    QString before;
    QString after;
};

class DateFormatTest : public LookupTest, public ::testing::WithParamInterface<DateFormatCase> {};

// The format is set before the run because opening the dialog is what replaces an empty one;
// cancelling at once is therefore enough. TearDown puts the earlier format back.
TEST_P(DateFormatTest, EmptyFormatBecomesDayFirstForTheWholeProcess) {
    const DateFormatCase &c = GetParam();
    fw::formats::setShortDateFormat(c.before);
    run([](TCaptura &d) { d.reject(); });
    EXPECT_EQ(fw::formats::shortDateFormat(), c.after);
    EXPECT_EQ(dialog->ZSDBQbe1->FormatoFecha, c.after);
}

// Blanks and control characters count as empty as well. QString::trimmed would not cover the third
// case, since it strips the tab but keeps \x01, which is not white space.
INSTANTIATE_TEST_SUITE_P(Lookup, DateFormatTest,
                         ::testing::Values(DateFormatCase{"Empty", "", "dd/MM/yyyy"},
                                           DateFormatCase{"Blanks", "   ", "dd/MM/yyyy"},
                                           DateFormatCase{"ControlCharacters", "\x01\t",
                                                          "dd/MM/yyyy"},
                                           DateFormatCase{"Kept", "yyyy-MM-dd", "yyyy-MM-dd"}),
                         CaseName());

// ---- What the dialog shows first ---------------------------------------------------------------

TEST_F(LookupTest, TagZeroListsEveryRowAtOnce) {
    addUsers(kUsers);
    int rows = -1;
    bool qbeRan = false;
    // Records an unexpected call and returns at once, where a real dialog would wait for input.
    dialog->ZSDBQbe1->RunDialog = [&](fw::QbeDialog &) {
        qbeRan = true;
        return int(QDialog::Rejected);
    };
    run([&](TCaptura &d) {
        rows = d.CdsTmp->recordCount();
        EXPECT_EQ(d.windowTitle(), QStringLiteral(" Lista de Usuarios"));
        EXPECT_FALSE(d.ZSDBQbe1->flat());
        EXPECT_TRUE(d.BitBtnAceptar->isEnabled());
        d.reject();
    });
    EXPECT_EQ(rows, 3);
    EXPECT_FALSE(qbeRan);
    EXPECT_FALSE(dialog->CdsTmp->active()); // closed at the end of every run
}

TEST_F(LookupTest, TagOneAsksTheQueryByExampleDialogFirstAndBindsTheValue) {
    addUsers(kUsers);
    button->Tag = 1;
    QStringList offered;
    // Takes the place of showing the dialog: it fills in one condition, accepts and hands back the
    // result, so the lookup goes on as if a user had done it.
    dialog->ZSDBQbe1->RunDialog = [&](fw::QbeDialog &qbe) {
        offered = qbe.fieldNames();
        EXPECT_TRUE(qbe.setEntry("nom_usua", fw::QbeOperator::BeginsWith, "b"));
        qbe.accept();
        return qbe.result();
    };
    int rows = -1;
    QString code;
    run([&](TCaptura &d) {
        rows = d.CdsTmp->recordCount();
        code = currentCode(d);
        d.reject();
    });
    // The fields are offered in the order of the query's columns, under their field names and not
    // their titles.
    EXPECT_EQ(offered, (QStringList{"cod_usua", "nom_usua"}));
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(code, QStringLiteral("B002")); // SQLUpperCase: "b" finds "Beto"
}

TEST_F(LookupTest, CancelledQueryByExampleLeavesNoRowsAndAceptarDisabled) {
    // The table has rows, so a disabled button can only come from the cancelled query and not from
    // an empty table.
    addUsers(kUsers);
    button->Tag = 1;
    dialog->ZSDBQbe1->RunDialog = [](fw::QbeDialog &) { return int(QDialog::Rejected); };
    // Starts as the opposite of what is expected, so the check cannot pass unless the callback has
    // run.
    bool enabled = true;
    run([&](TCaptura &d) {
        enabled = d.BitBtnAceptar->isEnabled();
        d.reject();
    });
    EXPECT_FALSE(enabled);
}

// ---- Cancelling --------------------------------------------------------------------------------

struct CancelCase {
    const char *name;
    // Has to close the dialog itself; run() fails the test if it is still open afterwards.
    std::function<void(TCaptura &)> cancel;
};

class CancelTest : public LookupTest, public ::testing::WithParamInterface<CancelCase> {};

// The button and the history row are given known contents first, so that both overwriting and
// clearing them would show.
TEST_P(CancelTest, ReturnsFalseAndChangesNothing) {
    addUsers(kUsers);
    auto history = historyInserting();
    button->DataSet = history.get();
    button->Valores = {"antes"};
    button->LookUpField = "nom_usua";
    button->LookUpValue = "previo";
    const bool accepted = run([](TCaptura &d) {
        // Moves to a row that is not the first, so there is a definite choice for the cancel to
        // discard.
        selectCode(d, "C003");
        GetParam().cancel(d);
    });
    EXPECT_FALSE(accepted);
    EXPECT_EQ(button->Valores, QStringList{"antes"});
    EXPECT_EQ(button->LookUpValue, QStringLiteral("previo"));
    EXPECT_TRUE(history->fieldByName("COD_USUA").isNull());
    EXPECT_TRUE(messages->messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Lookup, CancelTest,
                         ::testing::Values(CancelCase{"CancelarButton",
                                                      [](TCaptura &d) { d.BitBtn2->click(); }},
                                           CancelCase{"EscapeKey",
                                                      [](TCaptura &d) {
                                                          // Sent to the search box and not to the dialog, so
                                                          // the key has to travel up from the child for
                                                          // QDialog to reject.
                                                          QTest::keyClick(d.edtBusqueda,
                                                                          Qt::Key_Escape);
                                                      }}),
                         CaseName());

// ---- Titles ------------------------------------------------------------------------------------

struct TitlesCase {
    const char *name;
    QStringList titulos;
    QStringList headers;
    // Can differ from the headers: the combo takes titles by position even when their number is
    // wrong, while the grid then keeps the field names.
    QStringList comboItems;
    int titleMessages; // after the empty first open and after the show's open
};

class TitlesTest : public LookupTest, public ::testing::WithParamInterface<TitlesCase> {};

// Titles only change what is displayed; the codes behind the combo entries stay the field names in
// every case, and the first field is preselected.
TEST_P(TitlesTest, HeadersAndFieldComboFollowTheTitles) {
    addUsers(kUsers);
    const TitlesCase &c = GetParam();
    button->Titulos = c.titulos;
    QStringList headers;
    QStringList items;
    QStringList codes;
    dialog->ZSDBQbe1->RunDialog = nullptr;
    run([&](TCaptura &d) {
        for (int i = 0; i < d.DBGrid1->model()->columnCount(); ++i)
            headers << d.DBGrid1->model()->headerData(i, Qt::Horizontal).toString();
        items = d.CmbCampos->Items();
        codes = d.CmbCampos->Codigos();
        EXPECT_EQ(d.CmbCampos->ItemIndex(), 0);
        d.reject();
    });
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(items, c.comboItems);
    EXPECT_EQ(codes, (QStringList{"cod_usua", "nom_usua"}));
    // Builds a list of that many copies of the message, so 0 means that no message at all may
    // appear.
    EXPECT_EQ(messages->texts(),
              QStringList(c.titleMessages, "[Error en TITULOS][Falta definicion de titulos]"));
}

// The grid uses titles only if there is one for each column. The combo drops a surplus one
// ("Sobra") and falls back to the field name where one is lacking ("nom_usua"). An empty list is a
// valid choice and gives no message, unlike a wrong number.
INSTANTIATE_TEST_SUITE_P(
    Lookup, TitlesTest,
    ::testing::Values(
        TitlesCase{
            "OnePerColumn", {"Código", "Nombre"}, {"Código", "Nombre"}, {"Código", "Nombre"}, 0},
        TitlesCase{"None", {}, {"cod_usua", "nom_usua"}, {"cod_usua", "nom_usua"}, 0},
        TitlesCase{"OneTooMany",
                   {"Código", "Nombre", "Sobra"},
                   {"cod_usua", "nom_usua"},
                   {"Código", "Nombre"},
                   2},
        TitlesCase{"OneTooFew", {"Código"}, {"cod_usua", "nom_usua"}, {"Código", "nom_usua"}, 2}),
    CaseName());

TEST_F(LookupTest, ColumnsAreLaidOutAgainForTheirTitles) {
    addUsers(kUsers);
    // Much longer than four-character codes such as A001, so a column sized by its values alone
    // would be too narrow.
    button->Titulos = {"Código de usuario del sistema", "Nombre"};
    int width = 0;
    int titleWidth = 0;
    run([&](TCaptura &d) {
        width = d.DBGrid1->columnWidth(0);
        // Measured with the header's own font while the dialog is up, as the dataset is closed
        // when the run ends.
        titleWidth = d.DBGrid1->horizontalHeader()->fontMetrics().horizontalAdvance(
            d.DBGrid1->model()->headerData(0, Qt::Horizontal).toString());
        d.reject();
    });
    EXPECT_GT(width, titleWidth) << "a title longer than its column's values";
}

// Reopening with the example's condition rebuilds the result, and an untitled column 1 would read
// "nom_usua", as in the "None" case above.
TEST_F(LookupTest, TitlesAreAppliedAgainAfterTheQueryByExampleReopens) {
    addUsers(kUsers);
    button->Tag = 1;
    dialog->ZSDBQbe1->RunDialog = [](fw::QbeDialog &qbe) {
        qbe.setEntry("cod_usua", fw::QbeOperator::Equal, "A001");
        qbe.accept();
        return qbe.result();
    };
    QString header;
    run([&](TCaptura &d) {
        header = d.DBGrid1->model()->headerData(1, Qt::Horizontal).toString();
        d.reject();
    });
    EXPECT_EQ(header, QStringLiteral("Nombre"));
}

TEST_F(LookupTest, ComboIsRebuiltForTheNextButtonsQuery) {
    addUsers(kUsers);
    // Fills the combo with two entries first. The second query has one column, so entries carried
    // over from this run would show up next to "Nombre".
    run([](TCaptura &d) { d.reject(); });
    button->SQL = {"select nom_usua from gn_usuar"};
    button->Titulos = {"Nombre"};
    QStringList items;
    run([&](TCaptura &d) {
        items = d.CmbCampos->Items();
        d.reject();
    });
    EXPECT_EQ(items, QStringList{"Nombre"});
}

// ---- Version label -----------------------------------------------------------------------------

TEST_F(LookupTest, VersionLabelFollowsTheLocalYear) {
    // Hoy is static and shared by all dialogs, so the original is kept to be restored after the
    // loop.
    const auto saved = TCaptura::Hoy;
    // The number is the last two digits of the year, padded to two: 2021 gives 21 and 2100 gives
    // 00, while the full year follows unchanged.
    for (const auto &[date, label] :
         std::vector<std::pair<QDate, QString>>{{QDate(2021, 3, 4), "Versión 21.0 2021"},
                                                {QDate(2034, 12, 31), "Versión 34.0 2034"},
                                                {QDate(2100, 1, 1), "Versión 00.0 2100"}}) {
        // The copy is needed because C++17 does not let a lambda capture a structured binding by
        // name.
        TCaptura::Hoy = [d = date] { return d; };
        QString shown;
        // The label is written at each show, so the same dialog can serve all three dates.
        run([&](TCaptura &d) {
            shown = d.LblVersion->text();
            d.reject();
        });
        EXPECT_EQ(shown, label);
    }
    TCaptura::Hoy = saved;
}
