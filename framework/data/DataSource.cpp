/*
 * Relays the events of one attached dataset to those who listen to the source, and swaps its
 * connections when another dataset, or none, is attached.
 */
#include "framework/data/DataSource.h"

namespace fw {

DataSource::DataSource(QObject *parent)
    : QObject(parent) {}

void DataSource::setDataSet(DataSet *dataSet) {
    if (dataSet == dataSet_)
        return;
    // Both links to the previous dataset go first, so that neither its events nor its destruction
    // are reported here once another is attached.
    disconnect(connection_);
    disconnect(destroyedConnection_);
    dataSet_ = dataSet;
    if (dataSet) {
        // Controls hear that their dataset went away (dataSet() is null by then).
        destroyedConnection_
            = connect(dataSet, &QObject::destroyed, this, [this] { emit dataSetChanged(); });
        connection_
            = connect(dataSet, &DataSet::dataEvent, this, [this](DataEvent event, Field *field) {
                  emit dataEvent(event, field);
                  if (event != DataEvent::UpdateRecord)
                      emit dataChange(field);
              });
    }
    emit dataSetChanged();
}

DataSetState DataSource::state() const {
    return dataSet_ ? dataSet_->state() : DataSetState::Inactive;
}

} // namespace fw
