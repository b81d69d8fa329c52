#pragma once
// The binding of one data-aware control to one field: the control names a data source and a
// field; the link follows the data source's events and calls the control back to show the
// field's value, to write its pending value into the field, and when the dataset's editing state
// changes. Data source and dataset are held weakly: either may go away first, and the control
// then shows nothing.

#include "framework/data/DataSource.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace fw {

class FieldLink : public QObject {
    Q_OBJECT
public:
    explicit FieldLink(QObject *control); // control is the parent and the sender in messages

    DataSource *dataSource() const { return dataSource_; }
    void setDataSource(DataSource *source); // does not take ownership
    const QString &fieldName() const { return fieldName_; }
    void setFieldName(const QString &name); // matched without regard to case

    // A data source and a field name were set (the source may have gone away since: the control
    // is then bound to nothing and shows nothing). Unbound controls work as plain widgets.
    bool bound() const;
    DataSet *dataSet() const; // null without data source or dataset
    Field *field() const;     // null unless the dataset is active and has the field
    bool active() const;      // the dataset is open
    bool editing() const;     // the dataset is in edit or insert state
    bool canModify() const;   // a record to edit; the field exists and is writable

    // Takes a browsing dataset into edit; true when it is editing afterwards. Errors of the
    // dataset's edit propagate.
    bool edit();

    // The control holds a value the field has not received yet.
    void setModified() { modified_ = true; }
    bool modified() const { return modified_; }

    // Writes the pending value now (through the writeValue hook), when there is one and the
    // dataset is editing. When the field refuses, the control shows the field's value again and
    // the error propagates; when this happens as the record is posted, the post stops with it.
    void updateRecord();

    // Drops any pending value and shows the field's current value.
    void reset();

    // Hooks set by the control.
    std::function<void()> showValue;    // show field() (null field: show nothing)
    std::function<void()> writeValue;   // write the control's value into field()
    std::function<void()> stateChanged; // the dataset's state (or the binding) changed

private:
    void attach();
    void watchDataSet();
    void sourceChanged();
    void onDataEvent(DataEvent event, Field *changed);
    void display();

    QPointer<DataSource> dataSource_;
    QString fieldName_;
    bool attached_ = false;
    bool modified_ = false;
    bool writing_ = false;
    QMetaObject::Connection eventConnection_, changedConnection_, destroyedConnection_;
    QMetaObject::Connection dataSetConnection_;
};

} // namespace fw
