#pragma once
// Edits the values the host passes at the next load.

#include "host/HostOptions.h"

#include <QDialog>

class QLineEdit;

class ConnectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConnectionDialog(const HostOptions &options, QWidget *parent = nullptr);
    HostOptions options() const;

private:
    HostOptions original_;
    QLineEdit *module_, *protocol_, *alias_, *server_, *user_, *password_, *company_, *params_,
        *client_;
};
