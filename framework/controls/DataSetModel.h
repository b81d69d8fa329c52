#pragma once
// Shows a dataset as a table model: one row per record, one column per grid column (a field
// name). Cells are read with DataSet::valueAt, so a row costs nothing until it is painted, and the
// model follows the dataset's row signals with exact inserts, removals and changes (a reset only
// on open, close and reorder).

#include "framework/data/DataSet.h"
#include "framework/data/DataSource.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <vector>

namespace fw {

// How one model column shows its field.
struct ModelColumn {
    QString fieldName;
    QString title;         // empty: the field's display label
    bool readOnly = false; // the grid never edits this column
    bool masked = false;   // one "*" per character of the stored value
};

class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit DataSetModel(QObject *parent = nullptr);
    ~DataSetModel() override;

    // The data source is held weakly; the model follows whatever dataset it points at.
    void setDataSource(DataSource *source);
    DataSource *dataSource() const { return source_; }
    DataSet *dataSet() const; // null when there is no source or no dataset

    // With no columns set, the model shows every field of the dataset in its order.
    void setColumns(const std::vector<ModelColumn> &columns);
    const std::vector<ModelColumn> &columns() const { return columns_; }

    // The field shown in a model column; null when the column names no field of the dataset.
    Field *fieldAt(int column) const;

    // A read-only model refuses every edit (the whole grid read-only).
    void setReadOnly(bool readOnly) { readOnly_ = readOnly; }
    bool isReadOnly() const { return readOnly_; }

    // Masks text as one "*" per character; null and empty give empty text.
    static QString maskedText(const QVariant &value);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The view asks for more rows as it scrolls near the end of those fetched.
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;
    // Takes the record into edit (moving to it first) and writes the field. A refusal (a
    // validation, a conversion, a server error) is shown in an error box and leaves the old value;
    // returns false then.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Moves to row and takes a browsing record into edit; a refusal is shown in an error box and
    // returns false.
    bool startEdit(int row);

    // A row insertion or removal is being announced to the views. A view's selection moves its
    // current index off a removed row on its own then; that move is no user's choice of record.
    bool announcingRows() const { return pendingInsert_ >= 0 || pendingRemove_ >= 0; }

signals:
    // The dataset's current record moved (row -1: none), or rows came or went around it; the
    // grid selects that row.
    void currentRowChanged(int row);
    // The record is about to be posted or left: an open cell editor must write its text now.
    void updateRecord();
    // The dataset left edit or insert (posted or cancelled): typing not written is dropped.
    void editingEnded();
    // The dataset was told how many records its command gives at the source.
    void recordTotalChanged();

private:
    void attach(DataSet *dataSet);
    void onRowsInserted(int row);
    void onRowsRemoved(int row);
    void onRowsFetched(int first, int count);
    void onRowChanged(int row);
    void onReset();
    void followCurrentRow();
    void onDataEvent(DataEvent event, Field *field);
    void resolveFields();
    int rowCountNow() const;
    int dataSetRow(int modelRow) const; // -1: the row being removed

    QPointer<DataSource> source_;
    QPointer<DataSet> dataSet_;
    std::vector<ModelColumn> columns_;
    std::vector<Field *> fields_; // resolved per column; rebuilt when the dataset's fields change
    QList<QMetaObject::Connection> connections_;
    int rows_ = 0;           // the row count the view knows
    int pendingInsert_ = -1; // a row being announced: the view does not know it yet
    int pendingRemove_ = -1; // a row being announced: the dataset has dropped it
    bool readOnly_ = false;
};

} // namespace fw
