#include "framework/controls/FieldLink.h"

#include "framework/controls/ErrorGuard.h"

namespace fw {

FieldLink::FieldLink(QObject *control)
    : QObject(control) {}

void FieldLink::setDataSource(DataSource *source) {
    if (source == dataSource_ && attached_ == (source != nullptr))
        return;
    disconnect(eventConnection_);
    disconnect(changedConnection_);
    disconnect(destroyedConnection_);
    dataSource_ = source;
    attached_ = source != nullptr;
    attach();
}

void FieldLink::setFieldName(const QString &name) {
    if (name == fieldName_)
        return;
    fieldName_ = name;
    sourceChanged();
}

void FieldLink::attach() {
    if (dataSource_) {
        eventConnection_
            = connect(dataSource_, &DataSource::dataEvent, this, &FieldLink::onDataEvent);
        changedConnection_ = connect(dataSource_, &DataSource::dataSetChanged, this, [this] {
            watchDataSet();
            sourceChanged();
        });
        // The source going away leaves the control bound to nothing: it shows nothing.
        destroyedConnection_
            = connect(dataSource_, &QObject::destroyed, this, &FieldLink::sourceChanged);
    }
    watchDataSet();
    sourceChanged();
}

void FieldLink::watchDataSet() {
    disconnect(dataSetConnection_);
    if (DataSet *set = dataSet())
        dataSetConnection_ = connect(set, &QObject::destroyed, this, &FieldLink::sourceChanged);
}

void FieldLink::sourceChanged() {
    modified_ = false;
    display();
    if (stateChanged)
        stateChanged();
}

bool FieldLink::bound() const {
    return attached_ && !fieldName_.isEmpty();
}

DataSet *FieldLink::dataSet() const {
    return dataSource_ ? dataSource_->dataSet() : nullptr;
}

Field *FieldLink::field() const {
    DataSet *set = dataSet();
    if (!set || !set->active() || fieldName_.isEmpty())
        return nullptr;
    return set->findField(fieldName_);
}

bool FieldLink::active() const {
    DataSet *set = dataSet();
    return set && set->active();
}

bool FieldLink::editing() const {
    DataSet *set = dataSet();
    return set && set->isEditing();
}

bool FieldLink::canModify() const {
    // An empty dataset has no record to edit: the control stays read-only until one is inserted.
    const Field *f = field();
    return f && !f->readOnly() && !f->isCalculated() && !f->dataSet().isEmpty();
}

bool FieldLink::edit() {
    if (!canModify())
        return false;
    DataSet *set = dataSet();
    if (!set->isEditing())
        set->edit();
    return set->isEditing();
}

void FieldLink::updateRecord() {
    if (!modified_ || writing_ || !editing() || !field() || !writeValue)
        return;
    writing_ = true;
    try {
        writeValue();
    } catch (...) {
        writing_ = false;
        // The field keeps its previous value; so must the control.
        reset();
        throw;
    }
    writing_ = false;
    modified_ = false;
}

void FieldLink::reset() {
    modified_ = false;
    display();
}

void FieldLink::display() {
    if (writing_)
        return;
    if (showValue)
        showValue();
}

void FieldLink::onDataEvent(DataEvent event, Field *changed) {
    switch (event) {
    case DataEvent::FieldChange:
        if (changed && changed != field())
            return;
        modified_ = false;
        // The control's own write comes back here: show what the field now holds (it may have
        // been converted), and let the write finish first.
        if (showValue)
            showValue();
        return;
    case DataEvent::RecordChange:
    case DataEvent::DataSetChange:
    case DataEvent::DataSetScroll:
        modified_ = false;
        display();
        return;
    case DataEvent::UpdateState:
        // Leaving edit drops pending text (a cancel); text set while browsing stays pending
        // until the record changes, so it reaches the field once editing starts.
        if (!active() || (modified_ && !editing() && !writing_))
            reset();
        if (stateChanged)
            stateChanged();
        return;
    case DataEvent::UpdateRecord:
        // Called from inside post, through a signal that cannot carry an error back: a refusal
        // goes to the dataset, whose post then stops with it (its caller shows it). The control
        // already shows the field's value again; the record stays in edit.
        try {
            updateRecord();
        } catch (...) {
            if (DataSet *set = dataSet())
                set->refuseUpdateRecord(std::current_exception());
            else
                showException(std::current_exception());
        }
        return;
    }
}

} // namespace fw
