#include "framework/controls/DataSetModel.h"

#include "framework/data/DataSource.h"

namespace fw {

DataSetModel::DataSetModel(QObject *parent)
    : QAbstractTableModel(parent) {}
DataSetModel::~DataSetModel() = default;

void DataSetModel::setDataSource(DataSource *source) {
    source_ = source;
}
DataSet *DataSetModel::dataSet() const {
    return source_ ? source_->dataSet() : nullptr;
}
void DataSetModel::setColumns(const std::vector<ModelColumn> &columns) {
    columns_ = columns;
}
Field *DataSetModel::fieldAt(int) const {
    return nullptr;
}
QString DataSetModel::maskedText(const QVariant &value) {
    return value.isValid() ? QString(value.toString().size(), QLatin1Char('*')) : QString();
}
int DataSetModel::rowCount(const QModelIndex &) const {
    return 0;
}
int DataSetModel::columnCount(const QModelIndex &) const {
    return 0;
}
QVariant DataSetModel::data(const QModelIndex &, int) const {
    return {};
}
QVariant DataSetModel::headerData(int, Qt::Orientation, int) const {
    return {};
}
Qt::ItemFlags DataSetModel::flags(const QModelIndex &) const {
    return Qt::NoItemFlags;
}
bool DataSetModel::setData(const QModelIndex &, const QVariant &, int) {
    return false;
}

} // namespace fw
