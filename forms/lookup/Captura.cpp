#include "forms/lookup/Captura.h"

TCaptura *Captura = nullptr;

TCaptura::TCaptura(QWidget *owner) : QDialog(owner) { setObjectName("Captura"); }

TCaptura::~TCaptura() = default;
