/*
 * Carries values both ways between the combo and its linked field: the link's showValue callback
 * runs showField, and a user's choice runs onActivated, which writes the code and then rereads the
 * field.
 */
#include "framework/controls/TDBCmbCodigoBox.h"

#include "framework/controls/ErrorGuard.h"

namespace fw {

TDBCmbCodigoBox::TDBCmbCodigoBox(QWidget *parent)
    : TZsCmbCodigo(parent)
    , link_(this) {
    link_.showValue = [this] { showField(); };
    // Qt emits activated only for user choices, so showField's setCurrentIndex cannot loop back
    // into a write.
    connect(this, &QComboBox::activated, this, &TDBCmbCodigoBox::onActivated);
}

void TDBCmbCodigoBox::setDataSource(DataSource *source) {
    link_.setDataSource(source);
}

void TDBCmbCodigoBox::setDataField(const QString &name) {
    link_.setFieldName(name);
}

void TDBCmbCodigoBox::showField() {
    // Unbound, the combo keeps its selection.
    if (!link_.bound())
        return;
    const Field *f = link_.field();
    setCurrentIndex(f && !f->isNull() ? indexOfCodigo(f->asString()) : -1);
}

void TDBCmbCodigoBox::onActivated(int index) {
    if (!link_.bound())
        return;
    guarded([&] {
        try {
            // Only a different code takes the record into edit.
            const Field *f = link_.field();
            // A null field never counts as same, so picking any entry stores its code.
            const bool same = f && !f->isNull() && indexOfCodigo(f->asString()) == index;
            if (!same && link_.edit())
                link_.field()->setAsString(codigoAt(index));
            // Also undoes the choice when edit() returns false.
            showField();
        } catch (...) {
            showField();
            throw;
        }
    });
}

} // namespace fw
