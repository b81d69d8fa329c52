#include "framework/controls/DBRadioGroup.h"

#include "framework/controls/ErrorGuard.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>
#include <algorithm>

namespace fw {

DBRadioGroup::DBRadioGroup(QWidget *parent)
    : DBRadioGroup(QString(), parent) {}

DBRadioGroup::DBRadioGroup(const QString &title, QWidget *parent)
    : QGroupBox(title, parent)
    , link_(this)
    , group_(new QButtonGroup(this))
    , grid_(new QGridLayout(this)) {
    group_->setExclusive(true);
    link_.showValue = [this] { showField(); };
    connect(group_, &QButtonGroup::idClicked, this, &DBRadioGroup::onClicked);
}

void DBRadioGroup::setDataSource(DataSource *source) {
    link_.setDataSource(source);
}

void DBRadioGroup::setDataField(const QString &name) {
    link_.setFieldName(name);
}

void DBRadioGroup::setItems(const QStringList &items) {
    items_ = items;
    rebuild();
}

void DBRadioGroup::setValues(const QStringList &values) {
    values_ = values;
    showField();
}

void DBRadioGroup::setColumns(int columns) {
    columns_ = std::max(1, columns);
    rebuild();
}

QString DBRadioGroup::valueAt(int index) const {
    if (index < 0 || index >= items_.size())
        return {};
    return index < values_.size() ? values_.at(index) : items_.at(index);
}

QRadioButton *DBRadioGroup::button(int index) const {
    return qobject_cast<QRadioButton *>(group_->button(index));
}

void DBRadioGroup::rebuild() {
    for (QAbstractButton *b : group_->buttons()) {
        group_->removeButton(b);
        delete b;
    }
    const int count = static_cast<int>(items_.size());
    const int rows = (count + columns_ - 1) / columns_;
    for (int i = 0; i < count; ++i) {
        auto *b = new QRadioButton(items_.at(i), this);
        b->setObjectName(QStringLiteral("item%1").arg(i));
        group_->addButton(b, i);
        grid_->addWidget(b, rows > 0 ? i % rows : 0, rows > 0 ? i / rows : 0);
        b->show(); // visible with the group, also when the items change after it is shown
    }
    const int shown = index_;
    index_ = -1;
    if (link_.bound())
        showField();
    else
        select(shown < count ? shown : -1);
}

void DBRadioGroup::setItemIndex(int index) {
    select(index >= 0 && index < items_.size() ? index : -1);
}

void DBRadioGroup::showField() {
    if (!link_.bound())
        return;
    const Field *f = link_.field();
    int found = -1;
    if (f && !f->isNull()) {
        const QString value = f->asString();
        for (int i = 0; i < items_.size() && found < 0; ++i)
            if (valueAt(i) == value)
                found = i;
    }
    select(found);
}

void DBRadioGroup::select(int index) {
    // An exclusive group cannot show no selection; lift that while clearing.
    group_->setExclusive(false);
    for (QAbstractButton *b : group_->buttons())
        b->setChecked(group_->id(b) == index);
    group_->setExclusive(true);
    // The group is one stop of the keyboard order and Tab enters it on the item shown selected
    // (the first when none is), so the arrow keys move the choice from there. Qt would keep the
    // stop on whichever item last had the focus.
    for (QAbstractButton *b : group_->buttons()) {
        const bool stop = group_->id(b) == std::max(index, 0);
        b->setFocusPolicy(stop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (index == index_)
        return;
    index_ = index;
    if (OnChange)
        guarded([this] { OnChange(this); });
}

void DBRadioGroup::onClicked(int index) {
    if (!link_.bound()) {
        select(index);
        return;
    }
    guarded([&] {
        try {
            // The buttons show the field; the field's change event selects the new item.
            if (index != index_ && link_.edit())
                link_.field()->setAsString(valueAt(index));
            showField();
        } catch (...) {
            showField();
            throw;
        }
    });
}

} // namespace fw
