#pragma once
// A group box of radio buttons bound to a field, laid out in Columns columns (filled top to
// bottom, then left to right). Item i stores Values[i] (its text when Values is shorter); the
// item whose value equals the field's value is selected, none when no value matches or the
// field is null. Selecting an item takes a browsing record into edit and stores its value.

#include "framework/controls/FieldLink.h"

#include <QGroupBox>
#include <QStringList>
#include <functional>

class QButtonGroup;
class QGridLayout;
class QRadioButton;

namespace fw {

class DBRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit DBRadioGroup(QWidget *parent = nullptr);
    DBRadioGroup(const QString &title, QWidget *parent = nullptr);

    DataSource *dataSource() const { return link_.dataSource(); }
    void setDataSource(DataSource *source); // does not take ownership
    QString dataField() const { return link_.fieldName(); }
    void setDataField(const QString &name);

    const QStringList &Items() const { return items_; }
    void setItems(const QStringList &items); // rebuilds the buttons
    const QStringList &Values() const { return values_; }
    void setValues(const QStringList &values);
    int Columns() const { return columns_; }
    void setColumns(int columns);

    // Position of the selected item; -1 when none is.
    int ItemIndex() const { return index_; }
    // Selects from code (the field is not written); -1 clears. Runs OnChange when it changes.
    void setItemIndex(int index);
    QString valueAt(int index) const; // the value item index stores
    QRadioButton *button(int index) const;

    // Runs whenever the selected item changes: the user's choice (once the value is stored),
    // a record being shown, or setItemIndex. Errors it raises are shown and go no further.
    std::function<void(QObject *sender)> OnChange;

    FieldLink &link() { return link_; }

private:
    void rebuild();
    void showField();
    void select(int index); // shows index and runs OnChange when it differs
    void onClicked(int index);

    FieldLink link_;
    QStringList items_, values_;
    int columns_ = 1;
    int index_ = -1;
    QButtonGroup *group_;
    QGridLayout *grid_;
};

} // namespace fw
