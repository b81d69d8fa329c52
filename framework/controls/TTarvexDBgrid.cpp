#include "framework/controls/TTarvexDBgrid.h"

namespace fw {

TTarvexDBgrid::TTarvexDBgrid(QWidget *parent)
    : QTableView(parent)
    , model_(new DataSetModel(this)) {
    setModel(model_);
}
TTarvexDBgrid::~TTarvexDBgrid() = default;
void TTarvexDBgrid::setDataSource(DataSource *source) {
    model_->setDataSource(source);
}
DataSource *TTarvexDBgrid::dataSource() const {
    return model_->dataSource();
}
void TTarvexDBgrid::setColumns(const std::vector<GridColumn> &columns) {
    columns_ = columns;
}
void TTarvexDBgrid::addColumn(const GridColumn &column) {
    columns_.push_back(column);
}
void TTarvexDBgrid::setColorFilaA(const QColor &color) {
    colorFilaA_ = color;
}
void TTarvexDBgrid::setColorFilaB(const QColor &color) {
    colorFilaB_ = color;
}
void TTarvexDBgrid::setColorFoco(const QColor &color) {
    colorFoco_ = color;
}
void TTarvexDBgrid::setReadOnly(bool readOnly) {
    model_->setReadOnly(readOnly);
}
bool TTarvexDBgrid::isReadOnly() const {
    return model_->isReadOnly();
}
void TTarvexDBgrid::setTitleFont(const QFont &font) {
    Q_UNUSED(font)
}
QFont TTarvexDBgrid::titleFont() const {
    return font();
}
void TTarvexDBgrid::setBackgroundColor(const QColor &color) {
    background_ = color;
}
QString TTarvexDBgrid::selectedFieldName() const {
    return {};
}
void TTarvexDBgrid::editButtonClick() {
    if (OnEditButtonClick)
        OnEditButtonClick(this);
}
void TTarvexDBgrid::mouseDoubleClickEvent(QMouseEvent *event) {
    QTableView::mouseDoubleClickEvent(event);
}
void TTarvexDBgrid::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
}
void TTarvexDBgrid::applyColumns() {}
void TTarvexDBgrid::selectDataSetRow(int) {}

} // namespace fw
