#include "framework/controls/TZSDBQbe.h"

#include "framework/controls/QbeDialog.h"
#include "framework/data/DataSet.h"

namespace fw {

TZSDBQbe::TZSDBQbe(QWidget *parent)
    : QToolButton(parent) {}
TZSDBQbe::~TZSDBQbe() = default;
void TZSDBQbe::SetDataset(DataSet *dataSet) {
    dataSet_ = dataSet;
}
void TZSDBQbe::Inicializar(bool) {
    initialized_ = true;
}
void TZSDBQbe::Zquery(const QString &condition, const QVariantList &params) {
    condition_ = condition;
    conditionParams_ = params;
}
QString TZSDBQbe::whereJoint() const {
    return QStringLiteral(" WHERE ");
}
bool TZSDBQbe::Execute() {
    return false;
}

} // namespace fw
