#pragma once
// Links data-aware controls to a dataset. Controls hold the data source; the data source holds
// its dataset weakly, so either may go away first.

#include "framework/data/DataSet.h"

#include <QObject>
#include <QPointer>

namespace fw {

class DataSource : public QObject {
    Q_OBJECT
public:
    explicit DataSource(QObject *parent = nullptr);

    DataSet *dataSet() const { return dataSet_; }
    void setDataSet(DataSet *dataSet); // does not take ownership
    DataSetState state() const;        // Inactive when there is no dataset

signals:
    void dataEvent(fw::DataEvent event, fw::Field *field);
    void dataSetChanged(); // another dataset (or none) was attached, or the dataset was destroyed
    // Fired on every data change (any DataEvent but UpdateRecord): Datos1DataChange-style handlers.
    void dataChange(fw::Field *field);

private:
    QPointer<DataSet> dataSet_;
    QMetaObject::Connection connection_;
    QMetaObject::Connection destroyedConnection_;
};

} // namespace fw
