#pragma once
// The data module: every dataset of the module, their fields, defaults, audit stamps and
// validations.

#include "framework/core/Application.h"

#include <QObject>

class TDtmGnPSegu : public QObject, public fw::Creatable {
    Q_OBJECT
public:
    explicit TDtmGnPSegu(QObject *owner);
    ~TDtmGnPSegu() override;
};

// Module-wide reference; null until the load creates the data module.
extern TDtmGnPSegu *DtmGnPSegu;
