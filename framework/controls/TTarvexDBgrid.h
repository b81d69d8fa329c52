#pragma once
// A data grid over a data source: one row per record, the columns the owner lists. Built on a
// QTableView with the DataSetModel adapter, uniform row heights and no sizing to contents, so a
// table of a million rows opens and scrolls without per-row work.
//
// Clicking a row makes it the dataset's current record; moving the dataset selects its row.
// Editing a cell of a writable column takes the record into edit and writes the field; a refusal
// is shown in an error box and the cell shows the old value again.

#include "framework/controls/DataSetModel.h"

#include <QColor>
#include <QFont>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <functional>
#include <vector>

namespace fw {

class DataSource;

// Makes edit show one "*" per character of its text, as a masked column shows its cells: the
// style's own mask character differs per platform.
void showMasked(QLineEdit &edit);

enum class ColumnButtonStyle {
    Auto,     // a plain text editor
    Ellipsis, // the editor carries a "..." button that runs the grid's OnEditButtonClick
};

struct GridColumn {
    QString FieldName;
    int Width = 64;        // pixels
    QString Title;         // empty: the field's display label
    bool ReadOnly = false; // calculated fields are read-only whatever this says
    bool Masked = false;   // password column: one "*" per character, never the stored text
    ColumnButtonStyle ButtonStyle = ColumnButtonStyle::Auto;
};

class TTarvexDBgrid : public QTableView {
    Q_OBJECT
public:
    explicit TTarvexDBgrid(QWidget *parent = nullptr);
    ~TTarvexDBgrid() override;

    // Does not take ownership; held weakly.
    void setDataSource(DataSource *source);
    DataSource *dataSource() const;

    // The columns, left to right. With none set, every field of the dataset is shown, each as
    // wide as its field's display width or its title.
    void setColumns(const std::vector<GridColumn> &columns);
    void addColumn(const GridColumn &column);
    const std::vector<GridColumn> &columns() const { return columns_; }
    // The fields of the masked columns, in column order.
    QStringList maskedFields() const;
    // Lays the columns out again: the set widths, and automatic columns from their fields and
    // their current titles (a dataset's display labels may change after it opened).
    void layoutColumns();

    // Row colours: odd and even rows alternate A and B; the current record's row uses the focus
    // colour. Invalid colours fall back to the palette.
    void setColorFilaA(const QColor &color);
    void setColorFilaB(const QColor &color);
    void setColorFoco(const QColor &color);
    QColor colorFilaA() const { return colorFilaA_; }
    QColor colorFilaB() const { return colorFilaB_; }
    QColor colorFoco() const { return colorFoco_; }

    // The whole grid refuses editing (the lookup dialog's grid).
    void setReadOnly(bool readOnly);
    bool isReadOnly() const;

    void setTitleFont(const QFont &font);
    QFont titleFont() const;
    // Background of the cells area (the form uses the tooltip background).
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return background_; }

    // The field name of the current column; empty when there is none.
    QString selectedFieldName() const;

    DataSetModel *dataSetModel() const { return model_; }

    // Runs OnEditButtonClick with this grid as sender, as the "..." button of an edited cell
    // does. Errors are shown in an error box.
    void editButtonClick();

    // Whether a cell is being edited; closing its editor drops what was typed in it.
    bool cellEditorOpen() const { return state() == QAbstractItemView::EditingState; }
    void closeCellEditor();

    // Whether the grid, shown with records left to fetch, counts them at the source
    // (DataSet::countAtSource) for its scroll range when the dataset's owner has not told their
    // number (DataSet::setRecordTotal). Off by default: a count may cost as much as a read.
    bool CountRecordsAtSource = false;

    // Hooks; the sender is this grid.
    std::function<void(QObject *)> OnEditButtonClick;
    std::function<void(QObject *)> OnDblClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void updateGeometries() override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Tells the dataset how many rows the cells area holds once it has a size, and fetches what
    // it lacks of them: a dataset opened while this grid was out of sight may hold only its
    // current record.
    void tellRowsShown();
    // The scroll range covers the records at the source (DataSet::recordTotal) before they are
    // fetched; dragging past those fetched fetches what the bar passes.
    void askRecordTotal();
    void scrolledTo(int firstRow);
    void selectDataSetRow(int row);
    int codeWidth(const Field &field) const; // 0 for a field that is no code
    // Writes the open cell editor's typed text into its field, as the record is posted or left.
    void writeOpenEditor();

    DataSetModel *model_ = nullptr; // owned by this grid (Qt parent)
    std::vector<GridColumn> columns_;
    QColor colorFilaA_;
    QColor colorFilaB_;
    QColor colorFoco_;
    QColor background_;
    int rowsShown_ = 0;       // rows the cells area holds; 0 until it has been laid out
    bool countAsked_ = false; // a count at the source waits for the event loop
    bool syncing_ = false;    // a dataset move is selecting its row: do not move the dataset back
    QPointer<QLineEdit> editor_; // the open cell editor, if any
    QPersistentModelIndex editorCell_;
    friend class GridDelegate;
};

} // namespace fw
