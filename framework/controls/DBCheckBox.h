#pragma once
// A check box bound to a yes/no flag field: "S" shows checked, "N" unchecked, anything else
// (null and empty included) undetermined, which counts as not checked. A user click takes a
// browsing record into edit and writes the new flag at once; when the field refuses, the error is
// shown and the box shows the field's value again.

#include "framework/controls/FieldLink.h"

#include <QCheckBox>
#include <functional>

namespace fw {

class DBCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit DBCheckBox(QWidget *parent = nullptr);
    DBCheckBox(const QString &text, QWidget *parent = nullptr);

    DataSource *dataSource() const { return link_.dataSource(); }
    void setDataSource(DataSource *source); // does not take ownership
    QString dataField() const { return link_.fieldName(); }
    void setDataField(const QString &name);

    // Checked only when the state is Qt::Checked; undetermined reads as false.
    bool checked() const { return checkState() == Qt::Checked; }
    // Changes the shown state only (the field is not written); runs OnClick when it changes.
    void setChecked(bool checked) { setCheckState(checked ? Qt::Checked : Qt::Unchecked); }

    // Runs once on every change of the box's state: the user's click, a record being shown, or
    // setChecked/setCheckState from code. Errors it raises are shown and go no further.
    std::function<void(QObject *sender)> OnClick;

    FieldLink &link() { return link_; }

protected:
    // A click: from unchecked to checked, from checked or undetermined as classic boxes do
    // (undetermined goes to checked); bound boxes write the field instead of toggling.
    void nextCheckState() override;

private:
    void showField();
    void onStateChanged();

    FieldLink link_;
};

} // namespace fw
