// The query-by-example button over a real SQLite file: base query, appended conditions, the
// dialog's parameterised conditions, and what it leaves alone on cancel or failure.
#include "MemoryDataSet.h"
#include "appserver/AppServer.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/QbeDialog.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <sqlite3.h>

using fw::QbeOperator;
using fw::TZSDBQbe;

namespace {

// The base query most tests extend. It has neither a where nor an order by, so a first condition
// joins it with " WHERE ".
const QString kUsers = QStringLiteral("select cod_usua, nom_usua from gn_usuar");

// A real database file with five users, served by the embedded application server.
class QbeOnSqlite : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath("tarvex.db");
        // The server is opened before the inserts run: they create no table themselves and rely on
        // gn_usuar already existing in this file.
        connection.setServer(appserver::openSqliteServer(path));
        // The names are picked for the edge cases: a doubled quote that is stored as one in
        // O'Brien, a literal percent sign in "50%", and a NULL name for MARIA.
        exec(path, "INSERT INTO gn_usuar VALUES ('ADMIN', 'Administrador');"
                   "INSERT INTO gn_usuar VALUES ('ANA', 'Ana Pérez');"
                   "INSERT INTO gn_usuar VALUES ('JUAN', 'Juan O''Brien');"
                   "INSERT INTO gn_usuar VALUES ('LUIS', 'Luis 50% Gómez');"
                   "INSERT INTO gn_usuar VALUES ('MARIA', NULL);");
        users.setRemoteServer(&connection);
        users.ProviderName = "DtsPTemporal";
        users.CommandText = kUsers;
        qbe.setObjectName("ZSDBQbe1");
        qbe.SetDataset(&users);
    }

    // Runs SQL on a connection of its own, apart from the server's. The error text is copied
    // before it is freed, and the database is closed before the result is asserted, so a failure
    // leaves nothing open.
    static void exec(const QString &path, const char *sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        const std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }

    // First column of each row, in the order of the result, so queries with an order by have their
    // sorting checked too.
    QStringList codes() {
        QStringList out;
        for (int i = 0; i < users.recordCount(); ++i)
            out << users.valueAt(i, users.field(0)).toString().trimmed();
        return out;
    }

    // Clicks the button; its dialog is filled by fill and then accepted or cancelled.
    void runDialog(std::function<void(fw::QbeDialog &)> fill, bool accept = true) {
        // Takes the place of the modal loop. The captures are by value because the function stays
        // in qbe after runDialog has returned.
        qbe.RunDialog = [fill, accept](fw::QbeDialog &dialog) {
            fill(dialog);
            if (accept)
                dialog.accept();
            else
                dialog.reject();
            // The dialog's own result, not the accept argument, since a dialog may refuse to be
            // accepted.
            return dialog.result();
        };
        // A real click, so the way from the button to the dialog is tested along with the dialog.
        QTest::mouseClick(&qbe, Qt::LeftButton);
    }

    // Declared first and therefore destroyed last: the directory with the database file goes only
    // after the button, the dataset and the connection.
    QTemporaryDir dir;
    fw::SDCOMConnection connection;
    fw::SClientDataSet users;
    TZSDBQbe qbe;
};

} // namespace

TEST_F(QbeOnSqlite, ZqueryAppendsToTheBaseQueryAndReopens) {
    qbe.Inicializar(false);
    int opens = 0;
    // Counts three openings up to the check below: the condition that finds nothing, the empty
    // one, and the empty one with an empty value list.
    users.AfterOpen = [&](fw::DataSet &) { ++opens; };

    qbe.Zquery(" WHERE 1=0");
    EXPECT_EQ(users.CommandText, kUsers + " WHERE 1=0");
    EXPECT_TRUE(users.active());
    EXPECT_EQ(users.recordCount(), 0);
    EXPECT_EQ(users.fieldCount(), 2) << "the columns exist without rows";

    qbe.Zquery("");
    EXPECT_EQ(users.CommandText, kUsers);
    EXPECT_EQ(users.recordCount(), 5);

    qbe.Zquery("", {});
    EXPECT_EQ(opens, 3) << "an empty condition reopens the query unchanged";

    qbe.Zquery(" WHERE cod_usua = ?", {"ANA"});
    EXPECT_EQ(codes(), QStringList({"ANA"}));
    EXPECT_EQ(users.Params, QVariantList({"ANA"}));
    qbe.Zquery("");
    // A value left behind would have no question mark to bind to in the base query.
    EXPECT_TRUE(users.Params.isEmpty()) << "the condition's values go with it";
}

TEST_F(QbeOnSqlite, ConditionGoesBeforeATrailingOrderBy) {
    // The line break before the order by is part of the test: the condition goes in its place and
    // the result has a single space there.
    users.CommandText = kUsers + "\norder by nom_usua desc";
    qbe.Inicializar(false);
    qbe.Zquery(" WHERE cod_usua LIKE ?", {"A%"});
    EXPECT_EQ(users.CommandText, kUsers + " WHERE cod_usua LIKE ? order by nom_usua desc");
    // "A%" finds ADMIN and ANA. Sorted by name descending, "Ana Pérez" comes before
    // "Administrador", so the order shows that the order by still applies.
    EXPECT_EQ(codes(), QStringList({"ANA", "ADMIN"}));
}

TEST_F(QbeOnSqlite, ConditionJoinedByAndNarrowsAWholeWhereClauseWithATopLevelOr) {
    // AND binds tighter than OR. Without brackets, "ANA or JUAN AND 1=0" would still return ANA,
    // so the old clause has to be bracketed before a condition is added.
    const QString anaOrJuan = " where cod_usua = 'ANA' or cod_usua = 'JUAN'";
    const QString bracketed = " where (cod_usua = 'ANA' or cod_usua = 'JUAN')";
    struct Case {
        const char *name;
        QString base;
        QString condition;
        QVariantList params;
        QString query; // what the dataset runs
        QStringList codes;
    };
    // The first four cases need brackets and the last four must be left as they are, because their
    // where has no or at its top level. In the line comment case the closing bracket goes on a new
    // line, as the comment would otherwise swallow it.
    const std::vector<Case> cases = {
        {"top-level or", kUsers + anaOrJuan, " AND 1=0", {}, kUsers + bracketed + " AND 1=0", {}},
        {"a built condition",
         kUsers + anaOrJuan,
         " AND cod_usua LIKE ?",
         {"J%"},
         kUsers + bracketed + " AND cod_usua LIKE ?",
         {"JUAN"}},
        {"before an order by",
         kUsers + "\n" + anaOrJuan + "\norder by cod_usua desc",
         " AND cod_usua LIKE ?",
         {"%A%"},
         kUsers + "\n" + bracketed + " AND cod_usua LIKE ? order by cod_usua desc",
         {"JUAN", "ANA"}},
        {"line comment at the end",
         kUsers + anaOrJuan + " -- dos\n",
         " AND 1=0",
         {},
         kUsers + " where (cod_usua = 'ANA' or cod_usua = 'JUAN' -- dos\n)\n AND 1=0",
         {}},
        {"no or: untouched",
         kUsers + " where cod_usua like 'A%'",
         " AND 1=0",
         {},
         kUsers + " where cod_usua like 'A%' AND 1=0",
         {}},
        {"or already in brackets: untouched",
         kUsers + bracketed,
         " AND cod_usua = ?",
         {"ANA"},
         kUsers + bracketed + " AND cod_usua = ?",
         {"ANA"}},
        {"or inside a text: untouched",
         kUsers + " where nom_usua <> 'a or b'",
         " AND 1=0",
         {},
         kUsers + " where nom_usua <> 'a or b' AND 1=0",
         {}},
        {"or inside a subquery: untouched",
         kUsers + " where cod_usua in (select cod_usua from gn_usuar where 1=0 or 1=1)",
         " AND cod_usua = ?",
         {"LUIS"},
         kUsers
             + " where cod_usua in (select cod_usua from gn_usuar where 1=0 or 1=1) AND "
               "cod_usua = ?",
         {"LUIS"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The button and dataset are shared by the cases, so each one sets the query, clears the
        // values of the last and calls Inicializar again to take the new query as base.
        users.CommandText = c.base;
        users.Params.clear();
        qbe.Inicializar(false);
        qbe.Zquery(c.condition, c.params);
        EXPECT_EQ(users.CommandText, c.query);
        EXPECT_EQ(codes(), c.codes);
    }
}

TEST_F(QbeOnSqlite, AFailedReopenRestoresTheQueryAndReportsTheError) {
    qbe.Inicializar(false);
    qbe.Zquery("");
    // The column does not exist, so the failure comes from running the query, after the condition
    // has been appended. The text must go back to the base while the dataset stays closed.
    EXPECT_ANY_THROW(qbe.Zquery(" WHERE no_such_column = 1"));
    EXPECT_EQ(users.CommandText, kUsers);
    EXPECT_FALSE(users.active());
    // The button must still be usable after the failure, without another Inicializar.
    qbe.Zquery("");
    EXPECT_EQ(users.recordCount(), 5);
}

TEST_F(QbeOnSqlite, DialogConditionsAreBoundNotSpliced) {
    // Makes the comparison ignore case, which is how the typed "an" finds "Ana Pérez".
    qbe.SQLUpperCase = true;
    qbe.Inicializar(true);
    users.open();
    struct Case {
        const char *name;
        const char *field;
        QbeOperator op;
        QString typed;
        QStringList expected;
    };
    // Each typed text must count as plain characters. The two injection cases are compared as
    // whole values, which no row has, so they find nothing.
    const std::vector<Case> cases = {
        {"begins with, any case", "nom_usua", QbeOperator::BeginsWith, "an", {"ANA"}},
        {"a quote is a character", "nom_usua", QbeOperator::Contains, "o'b", {"JUAN"}},
        {"percent matches itself", "nom_usua", QbeOperator::Contains, "50%", {"LUIS"}},
        {"injection finds nothing",
         "nom_usua",
         QbeOperator::Equal,
         "'; DROP TABLE gn_usuar; --",
         {}},
        {"or-always-true finds nothing", "cod_usua", QbeOperator::Equal, "x' OR '1'='1", {}},
        {"is null", "nom_usua", QbeOperator::IsNull, "", {"MARIA"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        runDialog(
            [&](fw::QbeDialog &dialog) { ASSERT_TRUE(dialog.setEntry(c.field, c.op, c.typed)); });
        // Each dialog replaces the condition of the one before. Were they added up, "o'b" after
        // "an" would find nobody instead of JUAN.
        EXPECT_EQ(codes(), c.expected);
        // The value has to travel as a parameter and not in the SQL text. Cases with nothing typed
        // are left out because each string contains the empty one.
        if (!c.typed.isEmpty() && c.op != QbeOperator::IsNull) {
            EXPECT_FALSE(users.CommandText.contains(c.typed)) << users.CommandText.toStdString();
        }
        EXPECT_TRUE(users.CommandText.startsWith(kUsers + " WHERE "));
    }
    // The table is still there, with every row.
    qbe.Zquery("");
    EXPECT_EQ(users.recordCount(), 5);
}

TEST_F(QbeOnSqlite, AcceptingAnEmptyDialogListsEveryRow) {
    qbe.Inicializar(false);
    // Starts from an empty result, so the five rows at the end can only come from the dialog's
    // reopening.
    qbe.Zquery(" WHERE 1=0");
    runDialog([](fw::QbeDialog &) {});
    EXPECT_EQ(users.CommandText, kUsers);
    EXPECT_EQ(users.recordCount(), 5);
}

TEST_F(QbeOnSqlite, CancelChangesNothing) {
    qbe.Inicializar(false);
    qbe.Zquery(" WHERE cod_usua = ?", {"ANA"});
    int opens = 0;
    // Attached after the query has been opened, so any opening it counts comes from the cancelled
    // dialog.
    users.AfterOpen = [&](fw::DataSet &) { ++opens; };
    runDialog(
        [](fw::QbeDialog &dialog) { dialog.setEntry("cod_usua", QbeOperator::Equal, "JUAN"); },
        false);
    EXPECT_EQ(opens, 0);
    EXPECT_EQ(codes(), QStringList({"ANA"}));
    EXPECT_EQ(users.CommandText, kUsers + " WHERE cod_usua = ?");
}

TEST_F(QbeOnSqlite, ABadValueKeepsTheDialogOpenWithAMessage) {
    // A numeric column: a query over the row count.
    users.CommandText = "select cod_usua, length(cod_usua) as largo from gn_usuar";
    qbe.Inicializar(false);
    qbe.Zquery("");
    ASSERT_EQ(users.fieldCount(), 2);
    // An SQLite expression has no declared type, so the server may report length() as text.
    // "cuatro" would then be a valid value and there would be nothing to refuse.
    if (users.field(1).dataType() == fw::FieldType::String)
        GTEST_SKIP() << "the server reports computed columns as text";
    fw::MessageRecorder boxes;
    bool stayedOpen = false;
    // Plays the whole session in one go: a value that is no number, an attempt to accept, a
    // correction, and a second attempt.
    qbe.RunDialog = [&](fw::QbeDialog &dialog) {
        dialog.setEntry("largo", QbeOperator::Equal, "cuatro");
        dialog.accept();
        // Noted at this point because the second accept changes the result.
        stayedOpen = dialog.result() != QDialog::Accepted;
        dialog.setEntry("largo", QbeOperator::Equal, "4");
        dialog.accept();
        return dialog.result();
    };
    EXPECT_TRUE(qbe.Execute());
    EXPECT_TRUE(stayedOpen);
    // One box only, for the bad value; the corrected one is accepted in silence.
    ASSERT_EQ(boxes.messages().size(), 1u);
    EXPECT_TRUE(boxes.last().contains("cuatro"));
    // Codes with four letters. ANA has three, and ADMIN and MARIA have five.
    EXPECT_EQ(codes(), QStringList({"JUAN", "LUIS"}));
}

TEST_F(QbeOnSqlite, ExcludedAndCalculatedFieldsAreNotOffered) {
    users.CommandText = "select cod_usua, nom_usua, cod_usua as act_usua from gn_usuar";
    // Written in upper case while the query's column is in lower case, so the exclusion has to
    // ignore case.
    qbe.ExcluirCampos = QStringList({"ACT_USUA"});
    qbe.Inicializar(false);
    qbe.Zquery("");
    QStringList offered;
    qbe.RunDialog = [&](fw::QbeDialog &dialog) {
        offered = dialog.fieldNames();
        // setEntry reports a field that is not offered by returning false.
        EXPECT_FALSE(dialog.setEntry("act_usua", QbeOperator::Equal, "ADMIN"));
        return int(QDialog::Rejected);
    };
    qbe.Execute();
    EXPECT_EQ(offered, QStringList({"cod_usua", "nom_usua"}));
}

TEST_F(QbeOnSqlite, RefiningNarrowsTheCurrentResult) {
    qbe.PermiteFiltro = true;
    qbe.Inicializar(false);
    qbe.Zquery(" WHERE cod_usua LIKE ?", {"A%"});
    qbe.RunDialog = [](fw::QbeDialog &dialog) {
        // Refining adds to the query now in force instead of starting again from the base: "A%"
        // has left ADMIN and ANA, and "Adm%" then keeps only ADMIN.
        dialog.setRefine(true);
        dialog.setEntry("nom_usua", QbeOperator::BeginsWith, "Adm");
        dialog.accept();
        return dialog.result();
    };
    EXPECT_TRUE(qbe.Execute());
    EXPECT_EQ(codes(), QStringList({"ADMIN"}));
    // Question marks are bound by position, so the value of the earlier condition has to stay in
    // front of the new one.
    EXPECT_EQ(users.Params, QVariantList({"A%", "Adm%"}));
}

TEST(TZSDBQbe, WhereJointFromTagOrFromTheQuery) {
    struct Case {
        const char *name;
        QString query;
        bool useTag;
        int tag;
        QString joint;
    };
    // A where counts only as a whole word at the top level of the query, not inside a longer name,
    // a subquery or a quoted text. In the two tag cases the tag contradicts the query on purpose,
    // to show that it wins when UsarTagWhere is set.
    const std::vector<Case> cases = {
        {"no where", kUsers, false, 0, " WHERE "},
        {"where in lower case on a second line", "select a\nfrom t\nwhere a > 1", false, 0,
         " AND "},
        {"where only inside a longer name", "select somewhere from t", false, 0, " WHERE "},
        {"where only in a subquery", "select a from (select a from t where a > 1) s", false, 0,
         " WHERE "},
        {"where only in a text", "select 'where' from t", false, 0, " WHERE "},
        {"where before order by", "select a from t where a > 1 order by a", false, 0, " AND "},
        {"tag 1 says there is one", "select somewhere from t", true, 1, " AND "},
        {"tag 0 says there is none", "select a from t where a > 1", true, 0, " WHERE "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fw::SClientDataSet ds;
        ds.CommandText = c.query;
        TZSDBQbe qbe;
        qbe.SetDataset(&ds);
        // The tag settings go in before Inicializar. The dataset is never opened, so no server is
        // needed to work out the joint.
        qbe.UsarTagWhere = c.useTag;
        qbe.Tag = c.tag;
        qbe.Inicializar(false);
        EXPECT_EQ(qbe.whereJoint(), c.joint);
    }
}

TEST(TZSDBQbe, FollowingTheQueryTakesAnOutsideChangeAsTheNewBase) {
    fw::SClientDataSet ds;
    ds.CommandText = "select a from t";
    // Two buttons on the same dataset that differ only in the argument to Inicializar, so the same
    // change of query must reach one and not the other.
    TZSDBQbe follows, fixed;
    follows.SetDataset(&ds);
    follows.Inicializar(true);
    fixed.SetDataset(&ds);
    fixed.Inicializar(false);
    ds.CommandText = "select a from t where b = 1"; // the host's filter, say
    // Neither can open without a server; the base they would use is what matters.
    EXPECT_ANY_THROW(follows.Zquery(""));
    // Zquery took over the changed query before its opening failed. The new base has a where, so
    // the next condition joins it with " AND ".
    EXPECT_EQ(follows.baseQuery(), "select a from t where b = 1");
    EXPECT_EQ(follows.whereJoint(), " AND ");
    EXPECT_EQ(fixed.baseQuery(), "select a from t");
}

TEST(TZSDBQbe, WithoutADataSetTheClickShowsAMessage) {
    TZSDBQbe qbe;
    fw::MessageRecorder boxes;
    // The user's route reports a missing dataset with a message and returns false, while a direct
    // call to Zquery throws to its caller.
    EXPECT_FALSE(qbe.Execute());
    EXPECT_EQ(boxes.messages().size(), 1u);
    EXPECT_THROW(qbe.Zquery(""), fw::DataSetError);
}

TEST(TZSDBQbe, AnInMemoryDataSetIsReopened) {
    // This dataset is not an SClientDataSet and has no query text here to extend, yet Zquery must
    // still open it, and only once.
    gridtest::MemoryDataSet ds(gridtest::MemoryDataSet::numbered(2));
    TZSDBQbe qbe;
    qbe.SetDataset(&ds);
    qbe.Inicializar(false);
    int opens = 0;
    ds.AfterOpen = [&](fw::DataSet &) { ++opens; };
    qbe.Zquery("");
    EXPECT_TRUE(ds.active());
    EXPECT_EQ(opens, 1);
}

TEST(TZSDBQbe, SettingsOfTheButton) {
    TZSDBQbe qbe;
    qbe.setFlat(true);
    qbe.setHint("Query By Example");
    // The settings are checked through the QToolButton properties behind them: flat is autoRaise
    // and the hint is the tooltip.
    EXPECT_TRUE(qbe.autoRaise());
    EXPECT_EQ(qbe.toolTip(), "Query By Example");
    qbe.setFlat(false);
    EXPECT_FALSE(qbe.flat());
}

TEST_F(QbeOnSqlite, TheClickRunsTheModalDialogAsAUserFillsIt) {
    qbe.SQLUpperCase = true;
    qbe.Inicializar(true);
    users.open();
    fw::MessageRecorder boxes;
    QStringList labels;
    // Queued before the click because the click blocks in the dialog's modal loop. The timer fires
    // inside that loop, when the dialog is the active modal widget. RunDialog is left unset here,
    // so the real dialog runs.
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<fw::QbeDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // The dialog names its widgets "op_" and "val_" followed by the field's name; renaming
        // them breaks this test and the masking one below.
        auto *op = dialog->findChild<QComboBox *>("op_nom_usua");
        auto *value = dialog->findChild<QLineEdit *>("val_nom_usua");
        ASSERT_TRUE(op && value);
        for (int i = 0; i < op->count(); ++i)
            labels << op->itemText(i);
        op->setCurrentIndex(op->findText("contiene"));
        // Typed in capitals, yet it finds "Pérez" and "Gómez" because SQLUpperCase is set.
        QTest::keyClicks(value, "EZ");
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    QTest::mouseClick(&qbe, Qt::LeftButton);
    EXPECT_EQ(labels, QStringList({"=", "<>", "<", "<=", ">", ">=", "comienza con", "contiene",
                                   "es nulo"}));
    EXPECT_EQ(codes(), QStringList({"ANA", "LUIS"})) << users.CommandText.toStdString();
    EXPECT_TRUE(boxes.messages().empty());
    EXPECT_EQ(users.Params.size(), 1);
}

TEST(TZSDBQbe, ValueBoxOfAFieldTheWindowShowsMaskedHidesWhatIsTyped) {
    // Where the window shows PAS, if at all. The value box is to be masked only if the same field
    // of the same dataset is masked there.
    enum class Shown {
        Nowhere,
        MaskedColumn,
        PlainColumn,
        OtherDataSetsMaskedColumn,
        PasswordEdit
    };
    struct Case {
        const char *name;
        Shown pas;
        bool masked; // the value box of PAS
    };
    const std::vector<Case> cases = {
        {"not shown", Shown::Nowhere, false},
        {"masked grid column", Shown::MaskedColumn, true},
        {"plain grid column", Shown::PlainColumn, false},
        {"masked column of another dataset", Shown::OtherDataSetsMaskedColumn, false},
        {"password edit", Shown::PasswordEdit, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        gridtest::MemoryDataSet ds(gridtest::MemoryDataSet::numbered(2));
        gridtest::MemoryDataSet other;
        fw::DataSource source, otherSource;
        source.setDataSet(&ds);
        otherSource.setDataSet(&other);
        // The grid, the edit and the button are children of the window, which deletes them and
        // gives the button a common parent through which to find the others.
        auto *grid = new fw::TTarvexDBgrid(&window);
        auto *edit = new fw::DBEdit(&window);
        const bool maskedColumn
            = c.pas == Shown::MaskedColumn || c.pas == Shown::OtherDataSetsMaskedColumn;
        // In the other dataset's case the grid has a masked PAS column too, but over a different
        // source, so it must not affect this button's dialog.
        grid->setDataSource(c.pas == Shown::OtherDataSetsMaskedColumn ? &otherSource : &source);
        grid->setColumns({{"COD", 80, {}, false, false, fw::ColumnButtonStyle::Auto}});
        if (c.pas == Shown::MaskedColumn || c.pas == Shown::PlainColumn || maskedColumn)
            grid->addColumn({"PAS", 80, {}, false, maskedColumn, fw::ColumnButtonStyle::Auto});
        // The edit exists in each case but is bound to a field only here. Its field name is in
        // lower case, so it must match PAS regardless of case.
        if (c.pas == Shown::PasswordEdit) {
            edit->setDataSource(&source);
            edit->setDataField("pas");
            edit->setPasswordChar(QLatin1Char('*'));
        }
        auto *qbe = new TZSDBQbe(&window);
        qbe->SetDataset(&ds);
        QStringList shown;
        qbe->RunDialog = [&](fw::QbeDialog &dialog) {
            // COD is never masked in the window, so its box shows that masking goes by field and
            // not by dialog.
            for (const char *name : {"val_COD", "val_PAS"}) {
                auto *value = dialog.findChild<QLineEdit *>(name);
                EXPECT_NE(value, nullptr) << name;
                if (value == nullptr)
                    continue;
                QTest::keyClicks(value, "clave1");
                // displayText is what the user sees, so a masked box gives six asterisks for the
                // six characters of "clave1".
                shown << value->displayText();
            }
            return int(QDialog::Rejected);
        };
        qbe->Execute();
        EXPECT_EQ(shown, QStringList({"clave1", c.masked ? "******" : "clave1"}));
    }
}
