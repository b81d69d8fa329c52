/*
 * Sends a user's press and a direct call to Click through the same guarded hook, and finds the
 * connection a lookup uses.
 */
#include "framework/controls/TZPField.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/data/SClientDataSet.h"

namespace fw {

TZPField::TZPField(QWidget *parent)
    : QToolButton(parent) {
    setText(QStringLiteral("..."));
    connect(this, &QToolButton::clicked, this, &TZPField::Click);
}

TZPField::~TZPField() = default;

SDCOMConnection *TZPField::effectiveRemoteServer() const {
    if (RemoteServer)
        return RemoteServer.data();
    if (auto *cds = qobject_cast<SClientDataSet *>(DataSet.data()))
        return cds->remoteServer();
    return nullptr;
}

void TZPField::Click() {
    // Calling an empty std::function throws, so a button without a hook does nothing.
    if (OnClick)
        guarded([this] { OnClick(this); });
}

} // namespace fw
