#include "framework/controls/TZPField.h"

#include "framework/data/SClientDataSet.h"

namespace fw {

TZPField::TZPField(QWidget *parent)
    : QToolButton(parent) {}
TZPField::~TZPField() = default;
SDCOMConnection *TZPField::effectiveRemoteServer() const {
    return RemoteServer.data();
}
void TZPField::Click() {
    if (OnClick)
        OnClick(this);
}

} // namespace fw
