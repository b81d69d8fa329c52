#pragma once
// "Probar una clave": a user code and a candidate tried against the policy being edited (its
// unsaved values included), as the administrator types. Every rule that applies is listed as met
// or not with its reason; the dictionary and the history are checked by the application server
// ("ValidarClave"). The record's coherence and advice are listed below. Nothing is stored.

#include <QWidget>

namespace appserver {
class AppServer;
}
namespace fw {
class DataSet;
}
class QCheckBox;
class QLabel;
class QLineEdit;
class QTreeWidget;

class TFrmProbarClave : public QWidget {
    Q_OBJECT
public:
    // record is the security parameter dataset whose current values are tried; it must outlive
    // the window (the form owns both).
    TFrmProbarClave(appserver::AppServer &server, fw::DataSet &record, QWidget *parent = nullptr);
    ~TFrmProbarClave() override;

    // Evaluates again with the current values; called on every change.
    void Evaluar();

    QLineEdit *EdtUsuario = nullptr;
    QLineEdit *EdtClave = nullptr;
    QCheckBox *ChkMostrar = nullptr;
    QTreeWidget *LstReglas = nullptr; // one row per rule that applies: result, reason
    QTreeWidget *LstAvisos = nullptr; // the record's coherence warnings and advice
    QLabel *LblResumen = nullptr;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    appserver::AppServer &server_;
    fw::DataSet &record_;
};
