#include "forms/admin/FrmGnPSegu.h"

TFrmGnPSegu *FrmGnPSegu = nullptr;
TFrmGnPSegu *gFrmPrograma = nullptr;

TFrmGnPSegu::TFrmGnPSegu(QWidget *owner) : QWidget(owner) {
    setObjectName("FrmGnPSegu");
    setWindowTitle(QStringLiteral("GESTION GENERAL - Administración de Autenticación"));
    resize(807, 558);
    DCOMCnction = new fw::SDCOMConnection(this);
    DCOMCnction->setObjectName("DCOMCnction");
    DCOMCnction->ServerGUID = QStringLiteral("{AA60267A-A685-487F-BA23-8D0D371E3462}");
    DCOMCnction->ServerName = QStringLiteral("ZGnPSegu.ZGnPSeguDmr");
}

TFrmGnPSegu::~TFrmGnPSegu() = default;

void TFrmGnPSegu::afterConstruction() {}

void TFrmGnPSegu::RefrescarCampos() {}
