#include "framework/controls/TTarvexDBgrid.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/controls/SystemColors.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QHideEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <climits>

namespace fw {

namespace {

// The cell editor of an ellipsis column: a line edit with a "..." button at its right end. The
// button takes no focus, so pressing it leaves the edit (and the cell editor) in place.
class EllipsisEdit : public QLineEdit {
public:
    explicit EllipsisEdit(QWidget *parent)
        : QLineEdit(parent)
        , button_(new QToolButton(this)) {
        button_->setObjectName(QStringLiteral("EditButton"));
        button_->setText(QStringLiteral("..."));
        button_->setFocusPolicy(Qt::NoFocus);
        button_->setCursor(Qt::ArrowCursor);
    }
    QToolButton *button() const { return button_; }

protected:
    void resizeEvent(QResizeEvent *event) override {
        QLineEdit::resizeEvent(event);
        const int side = height();
        button_->setGeometry(width() - side, 0, side, side);
        setTextMargins(0, 0, side, 0);
    }

private:
    QToolButton *button_;
};

// How many characters a field shows in an automatic column: a text its declared width (up to a
// line's worth), the other kinds their usual display widths.
int displayChars(const Field &field) {
    switch (field.dataType()) {
    case FieldType::String:
        return field.size() > 0 ? std::min(field.size(), 64) : 20;
    case FieldType::SmallInt:
        return 6;
    case FieldType::Integer:
        return 11;
    case FieldType::Float:
        return 15;
    case FieldType::DateTime:
        return 18;
    }
    return 10;
}

// The record indicator: a column of fixed width whose rows all have the same height. A header
// measures the text of up to 200 of its sections whenever its rows change (an open, a fetch), only
// to have the fixed width win; this one gives its set size at once.
class RecordIndicator : public QHeaderView {
public:
    explicit RecordIndicator(QWidget *parent)
        : QHeaderView(Qt::Vertical, parent) {
        setSectionsClickable(true); // as the table's own header: a click selects the row
        setHighlightSections(true);
    }
    QSize sizeHint() const override { return {minimumWidth(), defaultSectionSize()}; }
};

} // namespace

void showMasked(QLineEdit &edit) {
    edit.setEchoMode(QLineEdit::Password);
    edit.setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
}

// Paints rows in the grid's colours and builds the cell editors.
class GridDelegate : public QStyledItemDelegate {
public:
    explicit GridDelegate(TTarvexDBgrid *grid)
        : QStyledItemDelegate(grid)
        , grid_(grid) {}

    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        // The current record's row carries the focus colour; the others alternate A and B.
        // The view's own selection highlight is replaced by the focus colour.
        option->state &= ~QStyle::State_Selected;
        option->features &= ~QStyleOptionViewItem::Alternate;
        DataSet *ds = grid_->model_->dataSet();
        const bool current = ds && ds->active() && ds->recNo() == index.row();
        QColor background;
        if (current) {
            background = grid_->colorFoco_.isValid() ? grid_->colorFoco_
                                                     : grid_->palette().color(QPalette::Highlight);
            option->palette.setColor(QPalette::Text,
                                     grid_->palette().color(QPalette::HighlightedText));
        } else {
            background = index.row() % 2 == 0 ? grid_->colorFilaA_ : grid_->colorFilaB_;
        }
        if (background.isValid())
            option->backgroundBrush = background;
    }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &,
                          const QModelIndex &index) const override {
        const auto position = static_cast<std::size_t>(index.column());
        const GridColumn *column
            = position < grid_->columns_.size() ? &grid_->columns_[position] : nullptr;
        QLineEdit *edit = nullptr;
        if (column && column->ButtonStyle == ColumnButtonStyle::Ellipsis) {
            auto *ellipsis = new EllipsisEdit(parent);
            QPointer<EllipsisEdit> guard(ellipsis);
            QPersistentModelIndex cell(index);
            connect(ellipsis->button(), &QToolButton::clicked, grid_, [this, guard, cell] {
                grid_->editButtonClick();
                // The hook may have written the field (a lookup): show what it holds now, so
                // closing the editor does not write the old text back.
                if (guard && cell.isValid())
                    showValue(guard, cell);
            });
            edit = ellipsis;
        } else {
            edit = new QLineEdit(parent);
        }
        // The first keystroke takes the record into edit, as typing into any bound control does.
        QPersistentModelIndex cell(index);
        connect(edit, &QLineEdit::textEdited, edit, [this, cell, edit] {
            if (!cell.isValid() || grid_->model_->dataSet() == nullptr
                || grid_->model_->dataSet()->isEditing())
                return;
            // Refused (already shown): the typed text goes away with the edit.
            if (!grid_->model_->startEdit(cell.row()))
                showValue(edit, cell);
        });
        edit->setFrame(false);
        grid_->editor_ = edit;
        grid_->editorCell_ = index;
        if (column && column->Masked)
            showMasked(*edit);
        if (const Field *field = grid_->model_->fieldAt(index.column());
            field && field->dataType() == FieldType::String && field->size() > 0)
            edit->setMaxLength(field->size());
        return edit;
    }

    // The view calls this whenever the row's data changes (the edit that the first keystroke
    // starts, a calculated field): text the user is typing stays.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        auto *edit = static_cast<QLineEdit *>(editor);
        if (!edit->isModified())
            showValue(edit, index);
    }

    static void showValue(QLineEdit *edit, const QModelIndex &index) {
        edit->setText(index.data(Qt::EditRole).toString());
        edit->setModified(false);
    }

    void setModelData(QWidget *editor, QAbstractItemModel *model,
                      const QModelIndex &index) const override {
        auto *edit = static_cast<QLineEdit *>(editor);
        // Only what the user typed goes back: an untouched editor starts no edit.
        if (!edit->isModified())
            return;
        if (model->setData(index, edit->text(), Qt::EditRole))
            edit->setModified(false);
        else
            showValue(edit, index);
    }

private:
    TTarvexDBgrid *grid_;
};

TTarvexDBgrid::TTarvexDBgrid(QWidget *parent)
    : QTableView(parent)
    , model_(new DataSetModel(this)) {
    setModel(model_);
    setItemDelegate(new GridDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                    | QAbstractItemView::AnyKeyPressed);
    setWordWrap(false);
    setCornerButtonEnabled(false);
    // Every row has the same height and no column is sized to its contents: opening or scrolling
    // a table of any length does no per-row measuring.
    setVerticalHeader(new RecordIndicator(this));
    QHeaderView *rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    rows->setMinimumSectionSize(fontMetrics().height() + 2);
    rows->setDefaultAlignment(Qt::AlignCenter);
    rows->setFixedWidth(fontMetrics().horizontalAdvance(QStringLiteral("MM")) + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    connect(model_, &DataSetModel::currentRowChanged, this, &TTarvexDBgrid::selectDataSetRow);
    connect(model_, &DataSetModel::updateRecord, this, &TTarvexDBgrid::writeOpenEditor);
    // A cancel drops the text being typed: the open editor shows the field's value again, so
    // that closing it later writes nothing.
    connect(model_, &DataSetModel::editingEnded, this, [this] {
        if (QLineEdit *edit = editor_; edit && edit->isModified() && editorCell_.isValid())
            GridDelegate::showValue(edit, editorCell_);
    });
    connect(model_, &QAbstractItemModel::modelReset, this, &TTarvexDBgrid::layoutColumns);
    connect(model_, &QAbstractItemModel::modelReset, this, &TTarvexDBgrid::tellRowsShown);
    connect(model_, &QAbstractItemModel::modelReset, this, &TTarvexDBgrid::askRecordTotal);
    // Out of sight, the range is set when the grid is laid out as it shows.
    connect(model_, &DataSetModel::recordTotalChanged, this, [this] {
        if (isVisible())
            updateGeometries();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TTarvexDBgrid::scrolledTo);
}

TTarvexDBgrid::~TTarvexDBgrid() = default;

void TTarvexDBgrid::setDataSource(DataSource *source) {
    model_->setDataSource(source);
}

DataSource *TTarvexDBgrid::dataSource() const {
    return model_->dataSource();
}

void TTarvexDBgrid::setColumns(const std::vector<GridColumn> &columns) {
    columns_ = columns;
    std::vector<ModelColumn> modelColumns;
    modelColumns.reserve(columns.size());
    for (const GridColumn &c : columns)
        modelColumns.push_back({c.FieldName, c.Title, c.ReadOnly, c.Masked});
    model_->setColumns(modelColumns); // resets, which applies the widths
}

QStringList TTarvexDBgrid::maskedFields() const {
    QStringList names;
    for (const GridColumn &c : columns_) {
        if (c.Masked)
            names << c.FieldName;
    }
    return names;
}

void TTarvexDBgrid::addColumn(const GridColumn &column) {
    auto columns = columns_;
    columns.push_back(column);
    setColumns(columns);
}

int TTarvexDBgrid::codeWidth(const Field &field) const {
    // A code (a short text: a user, a unit) must show whole, whatever letters it holds: measured
    // in the widest capital, with the cell's margins.
    constexpr int kCodeChars = 12;
    if (field.dataType() != FieldType::String || field.size() <= 0 || field.size() > kCodeChars)
        return 0;
    return fontMetrics().horizontalAdvance(QString(field.size(), u'M')) + 12;
}

void TTarvexDBgrid::layoutColumns() {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        const Field *field = model_->fieldAt(static_cast<int>(i));
        const bool code = field != nullptr && !columns_[i].Masked;
        setColumnWidth(static_cast<int>(i),
                       std::max(columns_[i].Width, code ? codeWidth(*field) : 0));
    }
    if (!columns_.empty())
        return;
    // Automatic columns: wide enough for the field's display width or its title, whichever is
    // wider. Measured from the field and the title only, never from the rows.
    const QFontMetrics titles(horizontalHeader()->font());
    for (int c = 0; c < model_->columnCount(); ++c) {
        const Field *field = model_->fieldAt(c);
        if (field == nullptr)
            continue;
        const int cells = fontMetrics().horizontalAdvance(QString(displayChars(*field), u'X')) + 8;
        const int title
            = titles.horizontalAdvance(model_->headerData(c, Qt::Horizontal).toString()) + 12;
        setColumnWidth(c, std::max({cells, title, codeWidth(*field)}));
    }
}

void TTarvexDBgrid::setColorFilaA(const QColor &color) {
    colorFilaA_ = color;
    viewport()->update();
}

void TTarvexDBgrid::setColorFilaB(const QColor &color) {
    colorFilaB_ = color;
    viewport()->update();
}

void TTarvexDBgrid::setColorFoco(const QColor &color) {
    colorFoco_ = color;
    viewport()->update();
}

void TTarvexDBgrid::setReadOnly(bool readOnly) {
    model_->setReadOnly(readOnly);
}

bool TTarvexDBgrid::isReadOnly() const {
    return model_->isReadOnly();
}

void TTarvexDBgrid::setTitleFont(const QFont &font) {
    horizontalHeader()->setFont(font);
}

QFont TTarvexDBgrid::titleFont() const {
    return horizontalHeader()->font();
}

void TTarvexDBgrid::setBackgroundColor(const QColor &color) {
    background_ = color;
    colors::setBackground(this, color);
    colors::setBackground(viewport(), color);
}

QString TTarvexDBgrid::selectedFieldName() const {
    const QModelIndex index = currentIndex();
    const int column = index.isValid() ? index.column() : -1;
    if (column < 0)
        return {};
    if (static_cast<std::size_t>(column) < columns_.size())
        return columns_[static_cast<std::size_t>(column)].FieldName;
    const Field *field = model_->fieldAt(column);
    return field ? field->fieldName() : QString();
}

void TTarvexDBgrid::closeCellEditor() {
    if (!cellEditorOpen())
        return;
    for (QWidget *editor : viewport()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (editor->isVisible()) {
            closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
            break;
        }
    }
    setFocus(Qt::OtherFocusReason);
}

void TTarvexDBgrid::editButtonClick() {
    if (OnEditButtonClick)
        guarded([this] { OnEditButtonClick(this); });
}

void TTarvexDBgrid::mouseDoubleClickEvent(QMouseEvent *event) {
    if (!OnDblClick) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    // The row under the pointer becomes current first, as the first click of the pair made it.
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && index != currentIndex())
        setCurrentIndex(index);
    guarded([this] { OnDblClick(this); });
}

void TTarvexDBgrid::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
    // While a row comes or goes the selection moves on its own; the dataset has already chosen
    // its current record, which the model reports once the row is announced.
    if (syncing_ || model_->announcingRows() || !current.isValid())
        return;
    DataSet *ds = model_->dataSet();
    if (!ds || !ds->active() || ds->recNo() == current.row())
        return;
    // Moving the record posts an edit in progress; a refusal keeps the dataset where it was, so
    // the selection goes back to its row.
    const int wanted = current.row();
    if (!guarded([&] { ds->setRecNo(wanted); }) || ds->recNo() != wanted)
        selectDataSetRow(ds->recNo());
    viewport()->update();
}

void TTarvexDBgrid::writeOpenEditor() {
    DataSet *ds = model_->dataSet();
    QLineEdit *edit = editor_;
    if (edit == nullptr || !edit->isModified() || !editorCell_.isValid() || ds == nullptr
        || !ds->isEditing() || editorCell_.row() != ds->recNo())
        return;
    Field *field = model_->fieldAt(editorCell_.column());
    if (field == nullptr)
        return;
    try {
        field->setAsString(edit->text());
        edit->setModified(false);
    } catch (...) {
        // The post under way stops with this error and shows it; the editor shows the field's
        // value again, as a bound edit does.
        ds->refuseUpdateRecord(std::current_exception());
        GridDelegate::showValue(edit, editorCell_);
    }
}

void TTarvexDBgrid::showEvent(QShowEvent *event) {
    QTableView::showEvent(event);
    tellRowsShown(); // sized while out of sight, its rows were not fetched then
    askRecordTotal();
}

void TTarvexDBgrid::updateGeometries() {
    QTableView::updateGeometries();
    const DataSet *ds = model_->dataSet();
    const int rows = model_->rowCount();
    if (ds == nullptr || !ds->canFetchMore() || ds->recordTotal() <= rows
        || verticalScrollMode() != QAbstractItemView::ScrollPerItem)
        return;
    // A bar per row, as the view's own: its last value shows the last rows whole.
    const int rowHeight = std::max(verticalHeader()->defaultSectionSize(), 1);
    const int whole = std::max(viewport()->height() / rowHeight, 1);
    const qint64 last = std::min<qint64>(ds->recordTotal() - whole, INT_MAX);
    QScrollBar *bar = verticalScrollBar();
    if (last > bar->maximum())
        bar->setRange(0, static_cast<int>(last));
}

void TTarvexDBgrid::askRecordTotal() {
    DataSet *ds = model_->dataSet();
    if (!CountRecordsAtSource || countAsked_ || !isVisible() || ds == nullptr || !ds->canFetchMore()
        || ds->recordTotal() >= 0)
        return;
    // After the event loop's turn: the open or refresh that asked ends first, and an owner
    // that counts after it (the dictionary's tab) tells the total before the grid would count.
    countAsked_ = true;
    QTimer::singleShot(0, this, [this] {
        countAsked_ = false;
        DataSet *shown = model_->dataSet();
        if (isVisible() && shown != nullptr && shown->canFetchMore() && shown->recordTotal() < 0)
            guarded([shown] { shown->setRecordTotal(shown->countAtSource()); });
    });
}

void TTarvexDBgrid::scrolledTo(int firstRow) {
    DataSet *ds = model_->dataSet();
    const int rows = model_->rowCount();
    if (ds == nullptr || !ds->canFetchMore() || firstRow + rowsShown_ < rows)
        return;
    // The bar went past the rows fetched: they come now, and the view shows where it points.
    if (guarded([&] { ds->fetchThrough(firstRow + rowsShown_); }) && firstRow < model_->rowCount())
        verticalHeader()->setOffsetToSectionPosition(firstRow);
    viewport()->update();
}

void TTarvexDBgrid::hideEvent(QHideEvent *event) {
    QTableView::hideEvent(event);
    // Out of sight with its page (another tab, the screen going away), not hidden itself: a new
    // row nobody typed into goes too.
    if (event->spontaneous() || isHidden())
        return;
    if (DataSet *ds = model_->dataSet(); ds && !model_->isReadOnly())
        guarded([ds] { ds->discardUntouchedInsert(); });
}

bool TTarvexDBgrid::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Resize) {
        const int rowHeight = std::max(verticalHeader()->defaultSectionSize(), 1);
        rowsShown_ = (viewport()->height() + rowHeight - 1) / rowHeight; // a part row counts
        tellRowsShown();
    }
    return QTableView::viewportEvent(event);
}

void TTarvexDBgrid::tellRowsShown() {
    DataSet *ds = model_->dataSet();
    if (ds == nullptr || rowsShown_ <= 0)
        return;
    ds->setRowsShown(rowsShown_);
    // Now rather than when the view next lays itself out: the rows come before they are painted.
    if (isVisible() && model_->rowCount() <= rowsShown_ && model_->canFetchMore({}))
        model_->fetchMore({});
}

void TTarvexDBgrid::selectDataSetRow(int row) {
    // An editor left open on another row would write its text there when it closes: the text
    // was written into its own record before the dataset moved (or dropped by a cancel).
    if (QLineEdit *edit = editor_; edit && editorCell_.isValid() && editorCell_.row() != row)
        closeEditor(edit, QAbstractItemDelegate::NoHint);
    const QModelIndex current = currentIndex();
    if (row < 0 || row >= model_->rowCount()) {
        viewport()->update();
        return;
    }
    if (current.isValid() && current.row() == row) {
        viewport()->update();
        return;
    }
    const int column = current.isValid() ? current.column() : 0;
    const QModelIndex target = model_->index(row, column);
    if (!target.isValid())
        return;
    syncing_ = true;
    selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect
                                                  | QItemSelectionModel::Rows);
    syncing_ = false;
    // Out of sight, the view scrolls to its current row when it shows; scrolling now would lay
    // out a view nobody sees.
    if (isVisible())
        scrollTo(target);
    viewport()->update();
}

} // namespace fw
