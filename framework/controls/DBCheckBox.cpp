#include "framework/controls/DBCheckBox.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/core/Flag.h"

namespace fw {

DBCheckBox::DBCheckBox(QWidget *parent)
    : DBCheckBox(QString(), parent) {}

DBCheckBox::DBCheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
    , link_(this) {
    setTristate(false);
    link_.showValue = [this] { showField(); };
    connect(this, &QCheckBox::stateChanged, this, &DBCheckBox::onStateChanged);
}

void DBCheckBox::setDataSource(DataSource *source) {
    link_.setDataSource(source);
}

void DBCheckBox::setDataField(const QString &name) {
    link_.setFieldName(name);
}

void DBCheckBox::showField() {
    const Field *f = link_.field();
    if (!link_.bound())
        return;                         // an unbound box keeps the state code gave it
    if (!f || f->dataSet().isEmpty()) { // no record: nothing shown
        setCheckState(Qt::Unchecked);
        return;
    }
    const QVariant value = f->value();
    if (!flag::isDetermined(value))
        setCheckState(Qt::PartiallyChecked);
    else
        setCheckState(flag::isYes(value) ? Qt::Checked : Qt::Unchecked);
}

void DBCheckBox::nextCheckState() {
    const bool toChecked = checkState() != Qt::Checked;
    if (!link_.bound()) {
        setCheckState(toChecked ? Qt::Checked : Qt::Unchecked);
        return;
    }
    guarded([&] {
        // The box shows what the field holds; the field's change event brings the new state.
        try {
            if (link_.edit())
                link_.field()->setAsString(flag::of(toChecked));
            showField();
        } catch (...) {
            showField();
            throw;
        }
    });
}

void DBCheckBox::onStateChanged() {
    if (checkState() != Qt::PartiallyChecked)
        setTristate(false); // a click never leads back to undetermined
    if (OnClick)
        guarded([this] { OnClick(this); });
}

} // namespace fw
