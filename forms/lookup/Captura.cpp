#include "forms/lookup/Captura.h"

TCaptura *Captura = nullptr;

TCaptura::TCaptura(QWidget *owner) : QDialog(owner) { setObjectName("Captura"); }

TCaptura::~TCaptura() = default;

bool TCaptura::AbrirCaptura(fw::TZPField *PFld) {
    (void)PFld;
    return false; // first shell: the dialog is being built
}
