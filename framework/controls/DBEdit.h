#pragma once
// A line edit bound to a field. It shows the field's text; typing into a browsing record takes
// the record into edit at the first keystroke; the text reaches the field when editing finishes
// (Enter, focus leaving) and before the record is posted. Text set from code is pending like
// typed text: the field receives it when the record is being edited or inserted (setting it does
// not start editing). When the field refuses a value, the edit shows the field's previous value
// again and the error is shown; refused as the record is posted, the post stops with that error
// and the record stays in edit. Escape drops the pending text.

#include "framework/controls/FieldLink.h"

#include <QLineEdit>

namespace fw {

class DBEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit DBEdit(QWidget *parent = nullptr);

    DataSource *dataSource() const { return link_.dataSource(); }
    void setDataSource(DataSource *source); // does not take ownership
    QString dataField() const { return link_.fieldName(); }
    void setDataField(const QString &name);

    // A non-null character hides the text: one passwordChar per character is shown.
    QChar passwordChar() const { return passwordChar_; }
    void setPasswordChar(QChar c);

    FieldLink &link() { return link_; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showField();
    void writeField();
    void commit(); // writes the pending text now, showing a refusal
    bool startEditing();
    void onTextChanged();

    FieldLink link_;
    QChar passwordChar_;
    bool showing_ = false; // the text is being set from the field, not changed
};

} // namespace fw
