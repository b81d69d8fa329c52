// Editing sequences on the dictionary and history grids, driven with the mouse and the keyboard
// through the grid, its cell editor and the navigator, with the SQLite file read back after each
// step: what the file holds, which record is current, and that the grid shows that record as
// current. No sequence may show an error box.

#include "tests/admin/AdminFormFixture.h"

#include "framework/controls/TTarvexDBgrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <functional>
#include <sqlite3.h>

// Plays scripted user actions on a database grid and, after each one, compares the SQLite file,
// the current record and the grid's highlighted row with what the script expects. A sequence names
// the screen it runs on, the rows to seed and its steps; the parameterised test seeds the file,
// runs the steps in order and reads the file back through a separate connection. State carries
// over from step to step, so an expectation holds only after the steps before it. The action type
// takes the fixture by reference, hence this declaration ahead of the class. Two further tests
// cover the security record and the scroll bar of a long history.
class EditingTest;

namespace {

using Nav = fw::TZNavegador;

// A grid tab of the form and the table behind it.
struct Screen {
    // Object names, looked up on the form at run time; the step helpers use them, so one helper
    // serves both screens.
    const char *grid;
    const char *navigator;
    const char *dataSet;
    int page;        // of PageControl1
    const char *key; // the field that names a record in the expectations
    const char *table;
    const char *columns; // read back, in this order, joined by "|" (NULL as "-")
    // Must list three columns in the order key, remark, state, because seed() supplies three
    // values in that order.
    const char *seedColumns;
};

// The page number is also written out in the sequence that changes tabs, which leaves for page 4
// and comes back to page 3.
const Screen kDictionary{"DBGrid1",
                         "ZNavegador1",
                         "QryGnDicla",
                         3,
                         "NOM_CLAV",
                         "GN_DICLA",
                         "NOM_CLAV, OBS_ERVA, ACT_ESTA",
                         "NOM_CLAV, OBS_ERVA, ACT_ESTA"};
const Screen kHistory{"DBGrid2",
                      "ZNavegador2",
                      "QryGnHicla",
                      4,
                      "NOM_MAQU",
                      "GN_HICLA",
                      "NOM_MAQU, NOM_USUA, ACT_ESTA",
                      "NOM_MAQU, NOM_USUA, ACT_ESTA"};

using Action = std::function<void(EditingTest &)>;

// The expectations describe the moment after the action has run and pending events have been
// processed.
struct Step {
    const char *what;
    Action act;
    // In rowid order, which is the order of insertion and can differ from the order the grid
    // shows.
    std::vector<QString> stored; // the table's rows in the file, in their order
    // The current record by its key; "+" followed by the key typed so far while a new record
    // is being inserted, "~" followed by the key while a record is being edited.
    QString current;
};

struct Sequence {
    const char *name;
    const Screen *screen;
    // When empty, seeding is skipped altogether and the data set is not reopened.
    std::vector<const char *> seed; // keys of the rows in the file before the screen opens
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Sequence. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Sequence &sequence, std::ostream *out) {
    *out << sequence.name;
}

} // namespace

class EditingTest : public AdminFormTest, public ::testing::WithParamInterface<Sequence> {
public:
    // Reads the test parameter, so it and the helpers built on it work only while a parameterised
    // test is running.
    const Screen &screen() const { return *GetParam().screen; }
    fw::TTarvexDBgrid *grid() const { return c<fw::TTarvexDBgrid>(screen().grid); }
    fw::DataSet &data() const { return dataSet(screen().dataSet); }

    // Stores rows "key|remark|A" straight into the file and lets the screen read them.
    void seed(const std::vector<const char *> &keys) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        for (const char *key : keys) {
            // The key fills both the first value and, with a dot added, the second: key "B" is
            // stored as 'B', 'B.', 'A' and reads back as "B|B.|A".
            const QByteArray sql
                = QStringLiteral("INSERT INTO %1 (%2) VALUES ('%3', '%3.', 'A')")
                      .arg(screen().table, screen().seedColumns, QString::fromLatin1(key))
                      .toUtf8();
            ASSERT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
        }
        sqlite3_close(db);
        // The rows were written behind the data set's back, so it is reopened to read them. The
        // sequences then count on the first row being current: one starts by deleting A without
        // clicking it.
        data().close();
        data().open();
    }

    // Reads through its own read-only connection, so the result is what has reached the file, not
    // what the data set holds in memory.
    std::vector<QString> storedRows() const {
        std::vector<QString> rows;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            != SQLITE_OK) {
            ADD_FAILURE() << "cannot open " << path.toStdString();
            // SQLite hands out a connection object even when opening fails, and it still has to be
            // closed.
            sqlite3_close(db);
            return rows;
        }
        const QByteArray sql = QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                                   .arg(screen().columns, screen().table)
                                   .toUtf8();
        sqlite3_stmt *select = nullptr;
        // A failed prepare leaves the statement null: the failure is recorded, the loop is
        // skipped, and finalizing null does nothing.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &select, nullptr) != SQLITE_OK)
            ADD_FAILURE() << sqlite3_errmsg(db);
        while (select != nullptr && sqlite3_step(select) == SQLITE_ROW) {
            QStringList cells;
            for (int i = 0; i < sqlite3_column_count(select); ++i) {
                // SQLite owns this text and may release it at the next step, so it is copied into
                // a QString straight away.
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(select, i));
                // NULL becomes "-" while an empty text stays empty, so the two can be told apart.
                // Trimming keeps padding blanks out of the expectations.
                cells << (text == nullptr ? QStringLiteral("-")
                                          : QString::fromUtf8(text).trimmed());
            }
            rows.push_back(cells.join(QLatin1Char('|')));
        }
        // The statement has to go before the connection: sqlite3_close refuses to close while one
        // is still pending.
        sqlite3_finalize(select);
        sqlite3_close(db);
        return rows;
    }

    QString currentRecord() const {
        const fw::DataSet &ds = data();
        // With no current record the result is empty, without a state prefix.
        if (ds.recNo() < 0)
            return {};
        // This is the field's value, not the text in an open cell editor. While "w1" is being
        // typed the result is still "+"; after Tab it is "+w1".
        const QString key = ds.fieldByName(QLatin1String(screen().key)).asString().trimmed();
        switch (ds.state()) {
        case fw::DataSetState::Insert:
            return QStringLiteral("+") + key;
        case fw::DataSetState::Edit:
            return QStringLiteral("~") + key;
        default:
            return key;
        }
    }

    // A cell's centre on the grid's viewport.
    QPoint cellCentre(int row, int column) const {
        // visualRect answers in viewport coordinates, which is why the clicks are sent to the
        // viewport and not to the grid itself.
        return grid()->visualRect(grid()->model()->index(row, column)).center();
    }

    // Questions are left out, so a step may ask for confirmation; a message of another kind fails
    // it.
    std::vector<QString> errorBoxes() const {
        std::vector<QString> texts;
        for (const auto &m : messages.messages())
            if (m.kind != fw::MessageBoxes::Kind::Question)
                texts.push_back(m.text);
        return texts;
    }

    // Steps.
    static Action clickRow(int row, int column = 0) {
        // The row is the position shown at the time of the click, and a new row still being
        // inserted counts. The values are captured by copy because the steps are built before any
        // form exists.
        return [row, column](EditingTest &t) {
            QTest::mouseClick(t.grid()->viewport(), Qt::LeftButton, {}, t.cellCentre(row, column));
        };
    }
    // Clicks a cell of the current record's row.
    static Action clickCurrentRow(int column) {
        // The record number is read when the step runs, not when the table is built, so the click
        // follows the current record wherever earlier steps left it.
        return [column](EditingTest &t) { clickRow(t.data().recNo(), column)(t); };
    }
    static Action press(Nav::NavigateBtn button) {
        return [button](EditingTest &t) { t.navigate(button, t.screen().navigator); };
    }
    // Types into whatever has the focus (the grid's first key opens the cell editor).
    static Action keys(const char *text) {
        // The focus is asked for again before each character: the first one goes to the grid and
        // opens the editor, and the rest must go to that editor.
        return [text](EditingTest &t) {
            for (const QChar ch : QString::fromUtf8(text))
                QTest::keyClicks(QApplication::focusWidget(), QString(ch));
            (void)t;
        };
    }
    static Action key(Qt::Key k) {
        return [k](EditingTest &) {
            QTest::keyClick(QApplication::focusWidget(), k);
            QApplication::processEvents(); // the cell editor commits on a queued call
        };
    }
    static Action page(int index) {
        return [index](EditingTest &t) { t.showPage(index); };
    }
};

TEST_P(EditingTest, EachStepStoresWhatTheUserDidOnTheRowShownAsCurrent) {
    const Sequence &sequence = GetParam();
    // The page comes first because the grid needs to be visible to take the focus, and the typing
    // steps send their keys to whatever has it.
    showPage(screen().page);
    grid()->setFocus(Qt::OtherFocusReason);
    if (!sequence.seed.empty())
        seed(sequence.seed);
    for (const Step &step : sequence.steps) {
        SCOPED_TRACE(step.what);
        step.act(*this);
        // Lets queued work, such as a cell editor's commit, finish before the file and the record
        // are read.
        QApplication::processEvents();
        // These checks do not stop the sequence, so one wrong step can make later ones fail too;
        // look at the first failing step.
        EXPECT_EQ(storedRows(), step.stored);
        EXPECT_EQ(currentRecord(), step.current);
        // The record number and the grid's row count alike from 0, so they can be compared
        // directly, a row being inserted included.
        const int current = data().recNo();
        EXPECT_EQ(grid()->currentIndex().row(), current) << "the grid highlights another row";
        EXPECT_EQ(errorBoxes(), std::vector<QString>{});
        // Keeps a message from being blamed on the next step as well.
        messages.clear();
    }
}

namespace {

using T = EditingTest;
// What the file holds after seeding A to E. It is defined ahead of the sequences because they copy
// it during static initialisation, which follows the order of definition within a file.
const std::vector<QString> kFive{"A|A.|A", "B|B.|A", "C|C.|A", "D|D.|A", "E|E.|A"};
// Takes its own copy of the rows, so the shared list stays intact. A row that is not found leaves
// the list unchanged.
std::vector<QString> without(std::vector<QString> rows, const QString &row) {
    std::erase(rows, row);
    return rows;
}

// Insert, type a word, Tab, type a remark and leave its cell editor open; then the given steps.
// Nothing reaches the file before them.
std::vector<Step> typingANewRow(const std::vector<QString> &stored, const char *word,
                                const char *remark, std::vector<Step> then) {
    // The expected current record once Tab has moved the word from the editor into the field,
    // "+w1" for "w1".
    const QString typed = QStringLiteral("+") + QLatin1String(word);
    // The word's own step still expects a bare "+", since the text is in the editor until Tab. The
    // remark never shows in the current record, which carries the key alone.
    std::vector<Step> steps{{"insert", T::press(Nav::nbInsert), stored, "+"},
                            {"click the word's cell", T::clickCurrentRow(0), stored, "+"},
                            {"type a word", T::keys(word), stored, "+"},
                            {"Tab to the remark", T::key(Qt::Key_Tab), stored, typed},
                            {"type a remark, cell left open", T::keys(remark), stored, typed}};
    steps.insert(steps.end(), then.begin(), then.end());
    return steps;
}

// Click rows are grid positions: after an insert before A the grid shows the blank row, A, B, so B
// is row 2. A new row stands before the current one in the grid but comes last in the file, so
// after posting w1 before A, "last" moves to A while the file lists A, then w1. Deleting moves to
// the next row, or to the previous one at the end: E gives D. Typing replaces a cell's whole text,
// and posting an edit turns the state from A to M, hence "D|x|M".
const Sequence kSequences[] = {
    {"DeletingTheFirstRowMakesTheSecondCurrent",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"delete A", T::press(Nav::nbDelete), without(kFive, "A|A.|A"), "B"},
      {"delete again: B goes", T::press(Nav::nbDelete), {"C|C.|A", "D|D.|A", "E|E.|A"}, "C"}}},
    {"DeletingAMiddleRowMakesTheNextCurrent",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"click C", T::clickRow(2), kFive, "C"},
      {"delete C", T::press(Nav::nbDelete), without(kFive, "C|C.|A"), "D"},
      {"edit D's remark", T::clickCurrentRow(1), without(kFive, "C|C.|A"), "D"},
      {"type", T::keys("x"), without(kFive, "C|C.|A"), "~D"},
      {"post", T::press(Nav::nbPost), {"A|A.|A", "B|B.|A", "D|x|M", "E|E.|A"}, "D"}}},
    {"DeletingTheLastRowMakesTheNewLastCurrent",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"click E", T::clickRow(4), kFive, "E"},
      {"delete E", T::press(Nav::nbDelete), without(kFive, "E|E.|A"), "D"}}},
    {"CancellingAnInsertGoesBackToTheRowItStoodBefore",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"click B", T::clickRow(1), kFive, "B"},
      {"insert", T::press(Nav::nbInsert), kFive, "+"},
      {"cancel", T::press(Nav::nbCancel), kFive, "B"},
      {"delete acts on B", T::press(Nav::nbDelete), without(kFive, "B|B.|A"), "C"}}},
    {"CancellingAnInsertBeforeTheLastRowGoesBackToIt",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"click E", T::clickRow(4), kFive, "E"},
      {"insert", T::press(Nav::nbInsert), kFive, "+"},
      {"cancel", T::press(Nav::nbCancel), kFive, "E"},
      {"edit acts on E", T::press(Nav::nbEdit), kFive, "~E"},
      {"cancel the edit", T::press(Nav::nbCancel), kFive, "E"}}},
    {"AnUntouchedNewRowLeftForAnotherRowIsNotStored",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"insert before A", T::press(Nav::nbInsert), kFive, "+"},
      {"click B, shown third", T::clickRow(2), kFive, "B"}}},
    {"AnUntouchedNewRowLeftWithTheNavigatorIsNotStored",
     &kDictionary,
     {"A", "B", "C", "D", "E"},
     {{"click B", T::clickRow(1), kFive, "B"},
      {"insert before B", T::press(Nav::nbInsert), kFive, "+"},
      {"next: the row shown below", T::press(Nav::nbNext), kFive, "B"},
      {"insert before B", T::press(Nav::nbInsert), kFive, "+"},
      {"prior: the row shown above", T::press(Nav::nbPrior), kFive, "A"},
      {"insert before A", T::press(Nav::nbInsert), kFive, "+"},
      {"insert again", T::press(Nav::nbInsert), kFive, "+"},
      {"last", T::press(Nav::nbLast), kFive, "E"}}},
    {"AnUntouchedNewRowLeftForAnotherTabIsNotStored",
     &kDictionary,
     {"A", "B"},
     {{"insert", T::press(Nav::nbInsert), {"A|A.|A", "B|B.|A"}, "+"},
      {"history tab", T::page(4), {"A|A.|A", "B|B.|A"}, "A"},
      {"back", T::page(3), {"A|A.|A", "B|B.|A"}, "A"}}},
    {"AnUntouchedHistoryRowLeftForAnotherRowIsNotStored",
     &kHistory,
     {"PC1", "PC2"},
     {{"insert", T::press(Nav::nbInsert), {"PC1|PC1.|A", "PC2|PC2.|A"}, "+"},
      {"click PC2", T::clickRow(2), {"PC1|PC1.|A", "PC2|PC2.|A"}, "PC2"},
      {"delete PC2", T::press(Nav::nbDelete), {"PC1|PC1.|A"}, "PC1"}}},
    {"APostedRowThenACancelledOneLeaveOnlyThePostedRow",
     &kDictionary,
     {},
     typingANewRow(
         {}, "clave1", "nota",
         {{"insert posts both", T::press(Nav::nbInsert), {"clave1|nota|A"}, "+"},
          {"cancel", T::press(Nav::nbCancel), {"clave1|nota|A"}, "clave1"},
          {"click elsewhere in the row", T::clickCurrentRow(1), {"clave1|nota|A"}, "clave1"}})},
    {"TheOpenCellEditorIsPostedByTheNavigator",
     &kDictionary,
     {"A"},
     typingANewRow({"A|A.|A"}, "w1", "r1",
                   {{"post", T::press(Nav::nbPost), {"A|A.|A", "w1|r1|A"}, "w1"}})},
    {"TheOpenCellEditorIsPostedByClickingAnotherRow",
     &kDictionary,
     {"A"},
     typingANewRow({"A|A.|A"}, "w1", "r1",
                   {{"click A", T::clickRow(1), {"A|A.|A", "w1|r1|A"}, "A"}})},
    {"TheOpenCellEditorIsPostedByMovingWithTheNavigator",
     &kDictionary,
     {"A"},
     typingANewRow({"A|A.|A"}, "w1", "r1",
                   {{"last", T::press(Nav::nbLast), {"A|A.|A", "w1|r1|A"}, "A"}})},
    {"AnEditCancelledWithTheCellOpenStoresNothing",
     &kDictionary,
     {"A", "B"},
     {{"click B's remark", T::clickRow(1, 1), {"A|A.|A", "B|B.|A"}, "B"},
      {"type", T::keys("zz"), {"A|A.|A", "B|B.|A"}, "~B"},
      {"cancel", T::press(Nav::nbCancel), {"A|A.|A", "B|B.|A"}, "B"},
      {"click A", T::clickRow(0), {"A|A.|A", "B|B.|A"}, "A"}}},
};

} // namespace

INSTANTIATE_TEST_SUITE_P(Grids, EditingTest, ::testing::ValuesIn(kSequences),
                         [](const ::testing::TestParamInfo<Sequence> &param) {
                             // This becomes part of the test's name, so sequence names must be
                             // unique and hold only letters, digits and underscores.
                             return std::string(param.param.name);
                         });

// The security parameter record: inserting and cancelling while a record exists goes back to it
// without a word, in the form view and in the grid view.
TEST_F(AdminFormTest, CancellingANewSecurityRecordGoesBackToTheStoredOneWithoutAMessage) {
    showStored({{QStringLiteral("ACT_SEGU"), QStringLiteral("S")}});
    auto *records = c<fw::TTarvexDBgrid>("DBGFrm");
    // Both passes use the same form, the second after Ctrl+T has switched the view, so the first
    // must leave the record as it found it.
    for (const bool gridView : {false, true}) {
        SCOPED_TRACE(gridView ? "grid view" : "form view");
        if (gridView)
            QTest::keyClick(form(), Qt::Key_T, Qt::ControlModifier);
        QApplication::processEvents();
        navigate(Nav::nbInsert);
        navigate(Nav::nbCancel);
        // Takes in messages of any kind, questions too, so cancelling an untouched new record may
        // not even ask for confirmation.
        EXPECT_EQ(messages.texts(), QStringList{});
        EXPECT_EQ(record().state(), fw::DataSetState::Browse);
        // The stored record is the sole one, so going back to it means number 0 in the data set
        // and row 0 in the grid.
        EXPECT_EQ(record().recNo(), 0);
        EXPECT_EQ(records->currentIndex().row(), 0);
        EXPECT_EQ(record().fieldByName(QStringLiteral("ACT_SEGU")).asString(), QStringLiteral("S"));
        // Still one row in the file: the cancelled record was never stored.
        EXPECT_EQ(stored("GN_PSEGU", "COUNT(*)"), QVariant(1LL));
        messages.clear();
    }
}

// A history longer than a packet: its scroll bar covers every row, counted on the server once
// the tab shows, before they are fetched.
TEST_F(AdminFormTest, TheHistoryScrollBarCoversEveryRow) {
    // Has to match the 300 written in the SQL below, which generates the rows equipo1 to
    // equipo300.
    constexpr int rows = 300;
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                               "WHERE i < 300) INSERT INTO GN_HICLA (NOM_MAQU, NOM_USUA, ACT_ESTA) "
                               "SELECT 'equipo' || i, 'usuario', 'A' FROM n",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    // The rows were inserted through a separate connection, so the form has to read its data
    // again.
    reload();
    QTabBar *tabs = c<QTabWidget>("PageControl1")->tabBar();
    // A real click on the tab, so the history is shown the way a user would show it, which is what
    // sets off the count.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(4).center());
    QTest::qWait(20); // the count waits for the event loop
    auto *history = c<fw::TTarvexDBgrid>("DBGrid2");
    fw::DataSet &records = dataSet("QryGnHicla");
    // A precondition for the rest: were all 300 rows already fetched, the scroll bar would cover
    // them without any count on the server.
    EXPECT_LT(records.recordCount(), rows) << "a packet, not the whole history";
    EXPECT_EQ(records.recordTotal(), rows);
    // Rows that fit completely; the integer division drops a partly visible one. A viewport 250
    // pixels high with rows of 24 gives 10.
    const int whole
        = history->viewport()->height() / history->verticalHeader()->defaultSectionSize();
    // The bar counts in rows and its maximum is the topmost row when scrolled to the end: with 10
    // rows fitting, 300 - 10 = 290.
    EXPECT_EQ(history->verticalScrollBar()->maximum(), rows - whole);
}
