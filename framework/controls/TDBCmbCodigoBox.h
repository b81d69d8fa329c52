#pragma once
// The data-aware code combo: shows the entry whose code equals the value of DataField of
// DataSource (none when no code matches or the field is null) and stores the chosen entry's
// code, taking a browsing record into edit. When the field refuses, the error is shown and the
// combo shows the field's value again.

#include "framework/controls/FieldLink.h"
#include "framework/controls/TZsCmbCodigo.h"

namespace fw {

class TDBCmbCodigoBox : public TZsCmbCodigo {
    Q_OBJECT
public:
    explicit TDBCmbCodigoBox(QWidget *parent = nullptr);

    DataSource *dataSource() const { return link_.dataSource(); }
    void setDataSource(DataSource *source); // does not take ownership
    QString dataField() const { return link_.fieldName(); }
    void setDataField(const QString &name);

    FieldLink &link() { return link_; }

private:
    void showField();
    void onActivated(int index);

    FieldLink link_;
};

} // namespace fw
