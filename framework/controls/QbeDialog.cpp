#include "framework/controls/QbeDialog.h"

namespace fw {

QString qbeOperatorText(QbeOperator) {
    return {};
}
bool isPlainIdentifier(const QString &) {
    return false;
}
QbeCondition buildQbeCondition(const DataSet &, const std::vector<QbeEntry> &, const QbeOptions &) {
    return {};
}
QbeDialog::QbeDialog(const DataSet &dataSet, const QStringList &, const QbeOptions &options, bool,
                     QWidget *parent)
    : QDialog(parent)
    , dataSet_(dataSet)
    , options_(options) {}
QbeDialog::~QbeDialog() = default;
QStringList QbeDialog::fieldNames() const {
    return {};
}
bool QbeDialog::setEntry(const QString &, QbeOperator, const QString &) {
    return false;
}
std::vector<QbeEntry> QbeDialog::entries() const {
    return {};
}
bool QbeDialog::refine() const {
    return false;
}
void QbeDialog::setRefine(bool) {}
void QbeDialog::accept() {
    QDialog::accept();
}

} // namespace fw
