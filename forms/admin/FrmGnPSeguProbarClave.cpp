// The form's way to "Probar una clave": the Ver menu's entry and the window it opens.
#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmProbarClave.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/data/SDCOMConnection.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>

void TFrmGnPSegu::CrearProbarClave() {
    ProbarClave1 = Ver1->addAction(QStringLiteral("&Probar una clave..."));
    ProbarClave1->setObjectName(QStringLiteral("ProbarClave1"));
    ProbarClave1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    ProbarClave1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    ProbarClave1->setToolTip(
        QStringLiteral("Probar una clave con la política que se edita (Ctrl+K)"));
    addAction(ProbarClave1);
    connect(ProbarClave1, &QAction::triggered, this,
            [this] { fw::guarded([this] { ProbarClave1Click(ProbarClave1); }); });
}

void TFrmGnPSegu::ProbarClave1Click(QObject *) {
    if (DtmGnPSegu == nullptr || DtmGnPSegu->QryGpPSegu == nullptr)
        return;
    // One window per form: a second click brings the open one forward.
    auto *prueba = findChild<TFrmProbarClave *>(QStringLiteral("FrmProbarClave"));
    if (prueba == nullptr) {
        prueba = new TFrmProbarClave(DCOMCnction->server(), *DtmGnPSegu->QryGpPSegu, this);
        prueba->setWindowFlag(Qt::Window);
        prueba->setAttribute(Qt::WA_DeleteOnClose);
    }
    prueba->show();
    prueba->raise();
    prueba->activateWindow();
    prueba->EdtUsuario->setFocus();
}
