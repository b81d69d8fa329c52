#pragma once
// The administration form "GESTION GENERAL - Administración de Autenticación".

#include "framework/core/Application.h"
#include "framework/data/SDCOMConnection.h"

#include <QWidget>

class TFrmGnPSegu : public QWidget, public fw::Creatable {
    Q_OBJECT
public:
    explicit TFrmGnPSegu(QWidget *owner);
    ~TFrmGnPSegu() override;

    void afterConstruction() override;
    // Re-evaluates which controls are enabled from the security parameter record.
    void RefrescarCampos();

    // The connection to the application server: the remote server of every dataset of the data
    // module. A child of the form.
    fw::SDCOMConnection *DCOMCnction = nullptr;
};

// Module-wide references; null until the load creates the form. gFrmPrograma is the form whose
// window handle the load returns (always the same object as FrmGnPSegu).
extern TFrmGnPSegu *FrmGnPSegu;
extern TFrmGnPSegu *gFrmPrograma;
