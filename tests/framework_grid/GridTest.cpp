// The grid widget on the offscreen platform: columns, selection following the current record
// both ways, cell editing through the real editor, the ellipsis button, colours and hooks.
#include "MemoryDataSet.h"
#include "framework/controls/SystemColors.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/data/DataSource.h"
#include "framework/forms/MessageBox.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using fw::ColumnButtonStyle;
using fw::GridColumn;
using fw::TTarvexDBgrid;
using gridtest::MemoryDataSet;

namespace {

// An open dataset, its source and a shown grid, wired together. Columns are addressed by position
// in the tests: 0 is COD with the ellipsis button, 1 the calculated LARGO, 2 the masked PAS, 3 the
// plain NUM. Rows count from zero, so row i holds "R<i>", "pw<i>" and i.
struct GridFixture {
    explicit GridFixture(int rows)
        : ds(MemoryDataSet::numbered(rows)) {
        source.setDataSet(&ds);
        grid.setObjectName("DBGridPrueba");
        grid.setDataSource(&source);
        grid.setColumns({{"COD", 79, {}, false, false, ColumnButtonStyle::Ellipsis},
                         {"LARGO", 60, "Largo", false, false, ColumnButtonStyle::Auto},
                         {"PAS", 94, {}, false, true, ColumnButtonStyle::Auto},
                         {"NUM", 50, {}, false, false, ColumnButtonStyle::Auto}});
        grid.resize(400, 300);
        // Opened only once the source and columns are set, so the layout has to survive the
        // dataset going from closed to open.
        ds.open();
        grid.show();
        // A constructor cannot use ASSERT, which returns from the function, so a window that never
        // appears is recorded and the test carries on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }
    // The point is in viewport coordinates, so clicks must be sent to grid.viewport() and not to
    // the grid itself.
    QPoint cellCentre(int row, int column) {
        return grid.visualRect(grid.model()->index(row, column)).center();
    }
    // The open cell editor; closed ones are deleted first.
    QLineEdit *editor() {
        // A closed editor stays a child of the viewport until its deferred delete is delivered.
        // Without this flush findChild could return the old editor, and the tests that expect
        // nullptr or a newly opened one would be misled.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return grid.viewport()->findChild<QLineEdit *>();
    }

    // Declaration order matters: the grid is destroyed first, then the source, then the dataset,
    // so neither of the first two outlives what it points to.
    MemoryDataSet ds;
    fw::DataSource source;
    TTarvexDBgrid grid;
};

} // namespace

TEST(TTarvexDBgrid, ColumnsCarryWidthsAndTitles) {
    GridFixture f(3);
    // A code column is at least as wide as asked, and wide enough for any code of its width.
    const int codeColumn = f.grid.columnWidth(0);
    EXPECT_GE(codeColumn, 79);
    // Eight M's stand for the widest code of eight characters, which is why the width may exceed
    // the 79 asked for.
    EXPECT_GT(codeColumn, f.grid.fontMetrics().horizontalAdvance("MMMMMMMM")) << "COD holds 8";
    // PAS, unlike the code column, gets exactly the width it asked for.
    EXPECT_EQ(f.grid.columnWidth(2), 94);
    EXPECT_EQ(f.grid.model()->headerData(0, Qt::Horizontal).toString(), "Código");
    EXPECT_EQ(f.grid.model()->headerData(1, Qt::Horizontal).toString(), "Largo");
    // Reopening keeps the widths.
    f.ds.close();
    f.ds.open();
    EXPECT_EQ(f.grid.columnWidth(0), codeColumn);
    EXPECT_EQ(f.grid.columnWidth(3), 50);
}

TEST(TTarvexDBgrid, AutomaticColumnsAreAsWideAsTheirFieldsOrTitles) {
    MemoryDataSet ds;
    fw::DataSource source;
    source.setDataSet(&ds);
    TTarvexDBgrid grid;
    grid.setDataSource(&source);
    grid.resize(600, 200);
    ds.open(); // no rows: the widths come from the fields alone
    const QFontMetrics cells = grid.fontMetrics();
    const QFontMetrics titles = grid.horizontalHeader()->fontMetrics();
    ASSERT_EQ(grid.model()->columnCount(), 4);
    EXPECT_GE(grid.columnWidth(0), cells.horizontalAdvance("PNAVARRO")) << "COD holds 8";
    EXPECT_GT(grid.columnWidth(0), cells.horizontalAdvance("CARMSERR"));
    EXPECT_GT(grid.columnWidth(0), cells.horizontalAdvance("MMMMMMMM")) << "a code shows whole";
    // PAS holds ten characters against the eight of COD, so its column has to come out wider.
    EXPECT_GT(grid.columnWidth(1), grid.columnWidth(0)) << "PAS holds 10";
    for (int c = 0; c < 4; ++c) {
        EXPECT_GT(grid.columnWidth(c),
                  titles.horizontalAdvance(grid.model()->headerData(c, Qt::Horizontal).toString()))
            << c;
    }
}

TEST(TTarvexDBgrid, ClickingARowMovesTheRecordAndMovingTheRecordSelectsItsRow) {
    GridFixture f(6);
    // Row 4 is clicked in the NUM column. recNo counts from zero like the model's rows, so the two
    // numbers compare directly.
    QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, {}, f.cellCentre(4, 3));
    EXPECT_EQ(f.ds.recNo(), 4);
    // Now the other way round: the dataset moves by itself and the grid follows, changing the row
    // but not the column chosen by the click.
    f.ds.setRecNo(1);
    EXPECT_EQ(f.grid.currentIndex().row(), 1);
    EXPECT_EQ(f.grid.currentIndex().column(), 3) << "the column stays";
    f.ds.last();
    EXPECT_EQ(f.grid.currentIndex().row(), 5);
    // With six rows the last is 5, so one step up must bring the dataset to record 4.
    QTest::keyClick(f.grid.viewport(), Qt::Key_Up);
    EXPECT_EQ(f.ds.recNo(), 4);
    EXPECT_EQ(f.grid.selectedFieldName(), "NUM");
}

TEST(TTarvexDBgrid, ARefusedPostKeepsTheSelectionOnTheEditedRecord) {
    GridFixture f(4);
    f.ds.setRecNo(0);
    // Record 0 now has an unsaved change, so leaving it for another row has to post first, and
    // refuseWith makes that post fail.
    f.ds.edit();
    f.ds.fieldByName("NUM").setAsString("99");
    f.ds.refuseWith = QStringLiteral("Registro bloqueado");
    fw::MessageRecorder boxes;
    QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, {}, f.cellCentre(2, 3));
    EXPECT_EQ(boxes.last(), "Registro bloqueado");
    EXPECT_EQ(f.ds.recNo(), 0);
    // The click asked for row 2, but the selection must come back to row 0; otherwise the grid
    // would mark one record while the dataset edits another.
    EXPECT_EQ(f.grid.currentIndex().row(), 0);
    EXPECT_TRUE(f.ds.isEditing());
}

TEST(TTarvexDBgrid, TypingIntoACellEditsTheRecordAndEnterStoresIt) {
    GridFixture f(3);
    QTest::mouseClick(f.grid.viewport(), Qt::LeftButton, {}, f.cellCentre(1, 3));
    // The key both opens the editor and becomes its first character, replacing the old value 1.
    // The "3" typed next makes "73", not "173".
    QTest::keyClick(f.grid.viewport(), Qt::Key_7);
    QLineEdit *edit = f.editor();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(f.ds.state(), fw::DataSetState::Edit) << "the first keystroke takes it into edit";
    QTest::keyClicks(edit, "3");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits an editor's data queued
    EXPECT_EQ(f.ds.fieldByName("NUM").asInteger(), 73);
    EXPECT_EQ(f.grid.model()->data(f.grid.model()->index(1, 3)).toString(), "73");
}

TEST(TTarvexDBgrid, MaskedCellEditorHidesTheText) {
    GridFixture f(2);
    f.grid.edit(f.grid.model()->index(0, 2));
    QLineEdit *edit = f.editor();
    ASSERT_NE(edit, nullptr);
    // Password mode changes only what is painted; text() would still return the real value.
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit->displayText(), "***") << "one \"*\" per character of \"pw0\"";
}

TEST(TTarvexDBgrid, ReadOnlyGridAndCalculatedColumnOpenNoEditor) {
    GridFixture f(2);
    // Two separate reasons to refuse: column 1 is calculated although the grid is writable, and
    // column 0 is an ordinary field stopped only by setReadOnly.
    f.grid.edit(f.grid.model()->index(0, 1)); // calculated LARGO
    EXPECT_EQ(f.editor(), nullptr);
    f.grid.setReadOnly(true);
    f.grid.edit(f.grid.model()->index(0, 0));
    EXPECT_EQ(f.editor(), nullptr);
    EXPECT_EQ(f.ds.state(), fw::DataSetState::Browse);
}

TEST(TTarvexDBgrid, EllipsisButtonRunsTheHookAndTheEditorShowsWhatItWrote) {
    GridFixture f(3);
    QObject *sender = nullptr;
    f.grid.OnEditButtonClick = [&](QObject *s) {
        sender = s;
        // What a lookup does: write the chosen code into the record being edited.
        f.ds.fieldByName("COD").setAsString("ELEGIDO");
    };
    f.ds.setRecNo(1);
    // The record is current and in edit before the button is pressed, because the hook writes
    // straight into the dataset's current record.
    f.ds.edit();
    f.grid.edit(f.grid.model()->index(1, 0));
    QLineEdit *edit = f.editor();
    ASSERT_NE(edit, nullptr);
    auto *button = edit->findChild<QToolButton *>("EditButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "...");
    EXPECT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    // The hook receives the grid as sender, not the tool button inside the editor.
    EXPECT_EQ(sender, &f.grid);
    // The open editor must reload after the hook. If it still held "R1", the Return below would
    // store that over the "ELEGIDO" just written.
    EXPECT_EQ(edit->text(), "ELEGIDO");
    QTest::keyClick(edit, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.ds.fieldByName("COD").asString(), "ELEGIDO");
    // Plain columns have no button.
    f.grid.edit(f.grid.model()->index(1, 3));
    ASSERT_NE(f.editor(), nullptr);
    EXPECT_EQ(f.editor()->findChild<QToolButton *>(), nullptr);
}

TEST(TTarvexDBgrid, HookErrorsAreShownNotThrown) {
    GridFixture f(2);
    // Both hooks throw from inside event handling, and Qt does not support exceptions passing
    // through its event loop, so the grid has to turn them into message boxes.
    f.grid.OnEditButtonClick = [](QObject *) { throw fw::DataSetError("Sin conexión"); };
    f.grid.OnDblClick = [](QObject *) { throw fw::DataSetError("Sin datos"); };
    fw::MessageRecorder boxes;
    // The button's hook is reached by a direct call, with no editor open, while the other goes
    // through a real double click.
    f.grid.editButtonClick();
    QTest::mouseDClick(f.grid.viewport(), Qt::LeftButton, {}, f.cellCentre(1, 0));
    EXPECT_EQ(boxes.texts(), QStringList({"Sin conexión", "Sin datos"}));
}

TEST(TTarvexDBgrid, DoubleClickRunsTheHookOnTheClickedRowInsteadOfEditing) {
    GridFixture f(4);
    int runs = 0;
    int rowSeen = -1;
    f.grid.OnDblClick = [&](QObject *sender) {
        ++runs;
        // Read inside the hook, to show that the record has already moved to the clicked row when
        // the hook runs.
        rowSeen = f.ds.recNo();
        EXPECT_EQ(sender, &f.grid);
    };
    QTest::mouseDClick(f.grid.viewport(), Qt::LeftButton, {}, f.cellCentre(2, 3));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rowSeen, 2);
    // NUM can be edited, so the missing editor is due to the hook having taken over the double
    // click.
    EXPECT_EQ(f.editor(), nullptr);
}

TEST(TTarvexDBgrid, PaintsAlternatingAndFocusColours) {
    GridFixture f(4);
    const QColor a(255, 255, 255), b = fw::colors::clInfoBk(), focus(0, 120, 215);
    f.grid.setColorFilaA(a);
    f.grid.setColorFilaB(b);
    f.grid.setColorFoco(focus);
    f.ds.setRecNo(1);
    const QImage image = f.grid.viewport()->grab().toImage();
    auto colourAt = [&](int row) {
        const QRect r = f.grid.visualRect(f.grid.model()->index(row, 3));
        // Sampled two pixels in from the top right corner, to hit the cell's background and not
        // its text or border.
        return image.pixelColor(r.right() - 2, r.top() + 2);
    };
    EXPECT_EQ(colourAt(0), a);
    // By alternation row 1 would have colour B; as the current record's row it takes the focus
    // colour instead. Rows 0 and 2 have A, and row 3 has B.
    EXPECT_EQ(colourAt(1), focus);
    EXPECT_EQ(colourAt(2), a);
    EXPECT_EQ(colourAt(3), b);
}

TEST(TTarvexDBgrid, TitleFontAndBackgroundAreSettable) {
    GridFixture f(1);
    QFont font("Arial");
    font.setPixelSize(11);
    f.grid.setTitleFont(font);
    f.grid.setBackgroundColor(fw::colors::clInfoBk());
    EXPECT_EQ(f.grid.horizontalHeader()->font().pixelSize(), 11);
    EXPECT_EQ(f.grid.horizontalHeader()->font().family(), "Arial");
    EXPECT_EQ(f.grid.backgroundColor(), fw::colors::clInfoBk());
    // The viewport is what paints behind the rows, so its colour is checked as well as the
    // getter's.
    EXPECT_EQ(fw::colors::background(f.grid.viewport()), fw::colors::clInfoBk());
}

TEST(TTarvexDBgrid, RowsHaveOneFixedHeight) {
    GridFixture f(3);
    EXPECT_EQ(f.grid.verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    EXPECT_EQ(f.grid.rowHeight(0), f.grid.rowHeight(2));
}

// The record indicator is the grid's own column: a click on it makes that row's record current,
// and it keeps its width whatever the rows hold.
TEST(TTarvexDBgrid, ClickingTheRecordIndicatorMovesTheRecord) {
    GridFixture f(6);
    QHeaderView *indicator = f.grid.verticalHeader();
    const int width = indicator->width();
    // Aims at the middle of section 3: its top position plus half its height.
    QTest::mouseClick(indicator->viewport(), Qt::LeftButton, {},
                      QPoint(indicator->width() / 2, indicator->sectionViewportPosition(3)
                                                         + indicator->sectionSize(3) / 2));
    EXPECT_EQ(f.ds.recNo(), 3);
    EXPECT_EQ(f.grid.currentIndex().row(), 3);
    f.ds.close();
    // From 6 rows to 500, the row numbers would grow from one digit to three, and a header sized
    // to its numbers would widen.
    f.ds.rows = MemoryDataSet::numbered(500);
    f.ds.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(indicator->width(), width);
}

// A grid out of sight (another tab) lays nothing out while its dataset moves; once it shows,
// the current record's row is in view.
TEST(TTarvexDBgrid, AGridOutOfSightShowsTheCurrentRowWhenItAppears) {
    GridFixture f(200);
    f.grid.hide();
    f.ds.setRecNo(150);
    // The current index follows the dataset even while the grid is hidden; only the scrolling may
    // wait.
    EXPECT_EQ(f.grid.currentIndex().row(), 150);
    f.grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.grid));
    // Lets work queued by showing the grid run before the row's position is measured.
    QCoreApplication::processEvents();
    const QRect row = f.grid.visualRect(f.grid.currentIndex());
    // In a grid 300 pixels high, row 150 is far below the first page, so it can be wholly in view
    // only if the grid has scrolled to it.
    EXPECT_TRUE(f.grid.viewport()->rect().contains(row)) << "row 150 at " << row.y();
}
