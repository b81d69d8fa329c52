/*
 * Turns a dataset's signals into the begin/end calls of Qt's model protocol and routes cell edits
 * back into the dataset. A data source supplies the dataset; attach() subscribes to its row
 * signals, while onDataEvent() handles the source's events about state, field values and the
 * current record. rows_ and fields_ are a copy of what the views have been told, so they change
 * only between the matching begin and end calls. When a signal does not fit that copy, the handler
 * falls back to onReset(), which rebuilds both. Calls that may throw out of an edit or a fetch run
 * through guarded().
 */
#include "framework/controls/DataSetModel.h"

#include "framework/controls/ErrorGuard.h"

#include <QLocale>

namespace fw {

namespace {

QString displayText(const Field &field, const QVariant &value) {
    if (!value.isValid())
        return {};
    switch (field.dataType()) {
    case FieldType::DateTime:
        // As every other control shows a date-time (dd/MM/yyyy, the time left out at midnight).
        return field.textOf(value);
    case FieldType::Float:
        return QLocale().toString(value.toDouble(), 'g', 15);
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::String:
        break;
    }
    return value.toString();
}

bool isNumeric(const Field &field) {
    return field.dataType() == FieldType::SmallInt || field.dataType() == FieldType::Integer
           || field.dataType() == FieldType::Float;
}

} // namespace

DataSetModel::DataSetModel(QObject *parent)
    : QAbstractTableModel(parent) {}

DataSetModel::~DataSetModel() {
    // QObject's destructor would cut these too, but only after this class's members are gone;
    // until then a signal could still reach a slot that uses them.
    for (const auto &c : connections_)
        disconnect(c);
}

void DataSetModel::setDataSource(DataSource *source) {
    if (source_ == source)
        return;
    // Drops all three connections to the old source at once; the lambdas are included because they
    // were connected with this as their context object.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source) {
        // The lambda asks source_ when it runs instead of capturing the dataset, so it attaches
        // whatever the source points at by then.
        connect(source, &DataSource::dataSetChanged, this,
                [this] { attach(source_ ? source_->dataSet() : nullptr); });
        connect(source, &DataSource::dataEvent, this, &DataSetModel::onDataEvent);
        // The dataset may outlive its source. Without this the model would go on showing a dataset
        // that its source no longer gives it.
        connect(source, &QObject::destroyed, this, [this] { attach(nullptr); });
    }
    attach(source ? source->dataSet() : nullptr);
}

DataSet *DataSetModel::dataSet() const {
    return dataSet_;
}

void DataSetModel::attach(DataSet *dataSet) {
    // The handles are disconnected rather than the dataset pointer, because this also runs from
    // the dataset's own destroyed signal, when dataSet_ already reads null.
    for (const auto &c : connections_)
        disconnect(c);
    connections_.clear();
    dataSet_ = dataSet;
    if (dataSet) {
        connections_ << connect(dataSet, &DataSet::rowsInserted, this,
                                &DataSetModel::onRowsInserted)
                     << connect(dataSet, &DataSet::rowsRemoved, this, &DataSetModel::onRowsRemoved)
                     << connect(dataSet, &DataSet::rowsFetched, this, &DataSetModel::onRowsFetched)
                     << connect(dataSet, &DataSet::rowChanged, this, &DataSetModel::onRowChanged)
                     << connect(dataSet, &DataSet::reset, this, &DataSetModel::onReset)
                     << connect(dataSet, &DataSet::recordTotalChanged, this,
                                &DataSetModel::recordTotalChanged)
                     << connect(dataSet, &QObject::destroyed, this, [this] { attach(nullptr); });
    }
    onReset();
}

void DataSetModel::setColumns(const std::vector<ModelColumn> &columns) {
    // The number of columns may change, so the views must drop their indexes. rows_ stays, since
    // columns do not affect the record count.
    beginResetModel();
    columns_ = columns;
    resolveFields();
    endResetModel();
}

// Keeps fields_ parallel to columns_ when columns are set: a name the dataset lacks gets a null
// entry instead of being skipped. Columns A, X, B with X unknown give A, null, B, so index 2 still
// means B in both vectors. The pointers belong to the dataset, so this must run again whenever its
// fields change.
void DataSetModel::resolveFields() {
    fields_.clear();
    DataSet *ds = dataSet_;
    if (columns_.empty()) {
        if (ds) {
            for (int i = 0; i < ds->fieldCount(); ++i)
                fields_.push_back(&ds->field(i));
        }
        return;
    }
    for (const ModelColumn &c : columns_)
        fields_.push_back(ds ? ds->findField(c.fieldName) : nullptr);
}

// The dataset's count at this moment, which can differ from rows_ while a change is still to be
// announced. A closed dataset counts as 0 rows.
int DataSetModel::rowCountNow() const {
    DataSet *ds = dataSet_;
    return ds && ds->active() ? ds->recordCount() : 0;
}

Field *DataSetModel::fieldAt(int column) const {
    if (column < 0 || column >= static_cast<int>(fields_.size()))
        return nullptr;
    return fields_[static_cast<std::size_t>(column)];
}

// With an insert pending at row 2, model rows 0 and 1 map to themselves and model row 2 is found
// at dataset row 3. With a removal pending at row 2, model row 2 gives -1 and model row 3 is found
// at dataset row 2.
int DataSetModel::dataSetRow(int modelRow) const {
    // While the view is told of a row change, the dataset already holds the new rows: translate
    // so the view sees the rows it knows until the change is announced.
    if (pendingInsert_ >= 0 && modelRow >= pendingInsert_)
        return modelRow + 1;
    if (pendingRemove_ >= 0 && modelRow >= pendingRemove_)
        return modelRow == pendingRemove_ ? -1 : modelRow - 1;
    return modelRow;
}

void DataSetModel::onRowsInserted(int row) {
    // row equal to rows_ is valid here, as an append; in onRowsRemoved it is not.
    if (row < 0 || row > rows_) {
        onReset();
        return;
    }
    pendingInsert_ = row;
    beginInsertRows({}, row, row);
    // beginInsertRows lets views read with the old numbering, endInsertRows with the new one. The
    // translation must therefore end, and rows_ grow, between the two calls.
    pendingInsert_ = -1;
    ++rows_;
    endInsertRows();
    followCurrentRow();
}

// Accepts only a block that starts right after the known rows: with rows_ at 50, first 50 and
// count 25 announce rows 50 to 74 and leave rows_ at 75. Appending shifts no existing row, so no
// pending marker is needed.
void DataSetModel::onRowsFetched(int first, int count) {
    if (first != rows_ || count <= 0) {
        onReset();
        return;
    }
    beginInsertRows({}, first, first + count - 1);
    rows_ += count;
    endInsertRows();
}

bool DataSetModel::canFetchMore(const QModelIndex &parent) const {
    return !parent.isValid() && dataSet_ && dataSet_->canFetchMore();
}

void DataSetModel::fetchMore(const QModelIndex &parent) {
    if (!canFetchMore(parent))
        return;
    // Views call this from their own event handling, where an exception must not pass through Qt.
    // rows_ is not touched here; it grows in onRowsFetched when the dataset signals the rows.
    guarded([&] { dataSet_->fetchMore(); });
}

void DataSetModel::onRowsRemoved(int row) {
    if (row < 0 || row >= rows_) {
        onReset();
        return;
    }
    pendingRemove_ = row;
    beginRemoveRows({}, row, row);
    pendingRemove_ = -1;
    --rows_;
    endRemoveRows();
    followCurrentRow();
}

void DataSetModel::followCurrentRow() {
    // The dataset chose its current record before it told of the row: the view follows that
    // choice, not the one its selection made while the row came or went.
    DataSet *ds = dataSet_;
    if (ds && ds->active())
        emit currentRowChanged(ds->recNo());
}

void DataSetModel::onRowChanged(int row) {
    // With no columns, the last index of the range would have column -1 and be invalid.
    if (row < 0 || row >= rows_ || columnCount() == 0)
        return;
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    // The state marker is drawn in the vertical header, which dataChanged does not cover.
    emit headerDataChanged(Qt::Vertical, row, row);
}

void DataSetModel::onReset() {
    beginResetModel();
    resolveFields();
    rows_ = rowCountNow();
    endResetModel();
    DataSet *ds = dataSet_;
    // Sent after endResetModel because a reset clears the view's current index; a row selected
    // earlier would be lost.
    emit currentRowChanged(ds && ds->active() ? ds->recNo() : -1);
}

void DataSetModel::onDataEvent(DataEvent event, Field *) {
    DataSet *ds = dataSet_;
    switch (event) {
    case DataEvent::UpdateState:
        if (ds && !ds->isEditing())
            emit editingEnded();
        // Entering or leaving edit also changes the marker of the current row, so the row is
        // repainted as for a value change.
        [[fallthrough]];
    case DataEvent::FieldChange:
    case DataEvent::RecordChange:
        // The current record's values (calculated ones included) or its state marker.
        if (ds && ds->active())
            onRowChanged(ds->recNo());
        break;
    case DataEvent::DataSetChange:
        // Row signals already told the view; a count that still differs means a change came
        // without them.
        if (rowCountNow() != rows_
            || (columns_.empty() && ds && ds->fieldCount() != static_cast<int>(fields_.size())))
            onReset();
        else if (ds && ds->active())
            emit currentRowChanged(ds->recNo());
        break;
    case DataEvent::DataSetScroll:
        emit currentRowChanged(ds && ds->active() ? ds->recNo() : -1);
        break;
    case DataEvent::UpdateRecord:
        emit updateRecord();
        break;
    }
}

QString DataSetModel::maskedText(const QVariant &value) {
    if (!value.isValid())
        return {};
    return QString(value.toString().size(), QLatin1Char('*'));
}

// Returns the announced count, not the dataset's, so that the views see a number consistent with
// the begin/end calls. A valid parent has no rows because the table is flat.
int DataSetModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : rows_;
}

int DataSetModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(fields_.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rows_)
        return {};
    const Field *field = fieldAt(index.column());
    DataSet *ds = dataSet_;
    if (!field || !ds)
        return {};
    // Indexing columns_ is in range here: fieldAt accepted the column, and fields_ has the same
    // length whenever columns are set.
    const bool masked
        = !columns_.empty() && columns_[static_cast<std::size_t>(index.column())].masked;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const int row = dataSetRow(index.row());
        // Row -1 is the record being removed: the view may still ask for it, but the dataset has
        // no values for it.
        if (row < 0 || row >= ds->recordCount())
            return {};
        QVariant value;
        try {
            value = ds->valueAt(row, *field);
        } catch (const std::exception &) {
            // A calculated field that fails for one row shows nothing rather than ending the
            // paint; the error surfaces where the user edits that row.
            return {};
        }
        // Qt's standard delegate picks its editor by the type of this value, so text is returned
        // even for numbers and nulls, which gives a line edit. The text is not localised: where
        // 1234.5 is displayed as 1.234,5, the editor still receives 1234.5.
        if (role == Qt::EditRole)
            return value.isValid() ? QVariant(value.toString()) : QVariant(QString());
        return masked ? maskedText(value) : displayText(*field, value);
    }
    case Qt::TextAlignmentRole:
        return isNumeric(*field) && !masked
                   ? QVariant(static_cast<int>(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant(static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

// A column heading is the configured title, else the field's display label, else the configured
// field name, so a column whose field is not found still has a heading.
QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= columnCount())
            return {};
        const auto s = static_cast<std::size_t>(section);
        if (!columns_.empty() && !columns_[s].title.isEmpty())
            return columns_[s].title;
        if (const Field *f = fieldAt(section))
            return f->displayLabel();
        return columns_.empty() ? QVariant() : QVariant(columns_[s].fieldName);
    }
    // The record indicator: the current row's marker shows the dataset's state.
    if (section < 0 || section >= rows_)
        return {};
    DataSet *ds = dataSet_;
    if (!ds || !ds->active() || dataSetRow(section) != ds->recNo())
        return QString();
    switch (ds->state()) {
    case DataSetState::Edit:
        return QStringLiteral("I");
    case DataSetState::Insert:
        return QStringLiteral("*");
    default:
        return QStringLiteral("\u25B6");
    }
}

// setData relies on the editable flag computed here, so the read-only rules for the model, the
// column and the field, and the exclusion of calculated fields, are kept in this one place.
Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    const Field *field = fieldAt(index.column());
    const bool columnReadOnly
        = !columns_.empty() && columns_[static_cast<std::size_t>(index.column())].readOnly;
    if (!readOnly_ && !columnReadOnly && field && !field->readOnly() && !field->isCalculated())
        result |= Qt::ItemIsEditable;
    return result;
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid() || !(flags(index) & Qt::ItemIsEditable))
        return false;
    DataSet *ds = dataSet_;
    Field *field = fieldAt(index.column());
    if (!ds || !ds->active() || !field)
        return false;
    const int row = index.row();
    const bool ok = guarded([&] {
        // The move comes first because the comparison below reads the field of the current record.
        // If it throws, nothing is written and setData returns false.
        if (ds->recNo() != row)
            ds->setRecNo(row); // posts an edit in progress on another row
        // Text that equals the field's text changes nothing: no edit is started for it.
        if (!ds->isEditing() && value.toString() == field->asString())
            return;
        if (!ds->isEditing())
            ds->edit();
        // Text goes through the field's own conversion from text; a value of another type is
        // handed over as it is.
        if (value.typeId() == QMetaType::QString)
            field->setAsString(value.toString());
        else
            field->setValue(value);
    });
    // Only a failure is repainted from here. After a successful write, the row is repainted when
    // the source reports FieldChange to onDataEvent.
    if (!ok) {
        // The field kept its value: repaint the cell with it.
        emit dataChanged(index, index);
    }
    return ok;
}

// Checks the row and the model's read-only flag but no particular column. A dataset already
// editing that row is left as it is and the result is true; if the move to the row fails, edit()
// is not reached.
bool DataSetModel::startEdit(int row) {
    DataSet *ds = dataSet_;
    if (!ds || !ds->active() || row < 0 || row >= rows_ || readOnly_)
        return false;
    return guarded([&] {
        if (ds->recNo() != row)
            ds->setRecNo(row);
        if (!ds->isEditing())
            ds->edit();
    });
}

} // namespace fw
