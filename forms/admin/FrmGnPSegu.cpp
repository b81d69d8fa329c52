#include "forms/admin/FrmGnPSegu.h"

TFrmGnPSegu *FrmGnPSegu = nullptr;
TFrmGnPSegu *gFrmPrograma = nullptr;

TFrmGnPSegu::TFrmGnPSegu(QWidget *owner) : QWidget(owner) {
    setObjectName("FrmGnPSegu");
    setWindowTitle(QStringLiteral("GESTION GENERAL - Administración de Autenticación"));
    resize(807, 558);
}

TFrmGnPSegu::~TFrmGnPSegu() = default;

void TFrmGnPSegu::afterConstruction() {}

void TFrmGnPSegu::RefrescarCampos() {}
