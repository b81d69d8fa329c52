#include "data/DtmGnPSegu.h"

TDtmGnPSegu *DtmGnPSegu = nullptr;

TDtmGnPSegu::TDtmGnPSegu(QObject *owner) : QObject(owner) { setObjectName("DtmGnPSegu"); }

TDtmGnPSegu::~TDtmGnPSegu() = default;
