#pragma once
// The record lookup dialog: lists the rows of a lookup button's query, lets the user search
// them, and copies named columns of the chosen row into the button and a target dataset.

#include "framework/controls/TZPField.h"
#include "framework/core/Application.h"

#include <QDialog>

class TCaptura : public QDialog, public fw::Creatable {
    Q_OBJECT
public:
    explicit TCaptura(QWidget *owner);
    ~TCaptura() override;

    // Shows the dialog modally over the rows of PFld's query. True when the user accepted a
    // row (its values are then in PFld->Valores / LookUpValue and the target fields).
    bool AbrirCaptura(fw::TZPField *PFld);
};

// Module-wide reference to the single dialog; null until the load creates it.
extern TCaptura *Captura;
