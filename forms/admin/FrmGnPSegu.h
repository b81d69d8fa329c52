#pragma once
// The administration form "GESTION GENERAL - Administración de Autenticación".

#include "framework/core/Application.h"

#include <QWidget>

class TFrmGnPSegu : public QWidget, public fw::Creatable {
    Q_OBJECT
public:
    explicit TFrmGnPSegu(QWidget *owner);
    ~TFrmGnPSegu() override;

    void afterConstruction() override;
    // Re-evaluates which controls are enabled from the security parameter record.
    void RefrescarCampos();
};

// Module-wide references; null until the load creates the form. gFrmPrograma is the form whose
// window handle the load returns (always the same object as FrmGnPSegu).
extern TFrmGnPSegu *FrmGnPSegu;
extern TFrmGnPSegu *gFrmPrograma;
