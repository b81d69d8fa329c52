#pragma once
// The master form every maintenance screen of the suite derives from. It supplies the frame:
// the file menu, the record navigator and query-by-example button on the form's data source
// dtsFrm, the connection to the application server, the record area and a status line with the
// dataset's state and the current row's audit stamp.
//
// The record area (PnlGrdFrm) shows one of two views of dtsFrm: the form view ScBFrm, where the
// derived form places its own controls, or the record grid DBGFrm. The form view is shown at
// start. The user switches with the "Ver como tabla" entry of the "Ver" menu, the tool button
// next to the navigator, or Ctrl+T (all one checkable action, VerComoTabla1); a double click on
// a grid row goes back to the form view on that record.
//
// Start-up: the constructor only builds components; afterConstruction (run by
// Application::CreateForm) calls FormCreate(this). Derived forms override FormCreate, set their
// data source's dataset first, then call this class's FormCreate, which opens it.

#include "framework/core/Application.h"
#include "framework/data/DataSet.h"

#include <QObject>
#include <QString>
#include <QWidget>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QStackedLayout;
class QToolButton;

namespace fw {

class DataSource;
class SDCOMConnection;
class TTarvexDBgrid;
class TZNavegador;
class TZSDBQbe;

// The form's notes: which form it is and its title, for the suite's notes and help.
class TZNotas : public QObject {
    Q_OBJECT
public:
    explicit TZNotas(QObject *parent = nullptr)
        : QObject(parent) {}
    QString TituloForma;
    QString Forma;
};

class TfrmMaestroSinEmpresa : public QWidget, public Creatable {
    Q_OBJECT
public:
    explicit TfrmMaestroSinEmpresa(QWidget *parent = nullptr);
    ~TfrmMaestroSinEmpresa() override;

    // Components (children of the form; every objectName is the member's name).
    SDCOMConnection *DCOMCnction; // remote server of the module's datasets
    DataSource *dtsFrm;           // the record the form maintains
    TZSDBQbe *ZSDBQbeFrm;         // query by example on dtsFrm's dataset (set by the derived form)
    TZNavegador *ZNvgdrFrm;       // navigator on dtsFrm
    TZNotas *NotasTarvex;
    QMenuBar *MMnFrm;
    QMenu *Archivo1;         // "&Archivo"
    QAction *Imprimir3;      // "&Imprimir..."
    QAction *PrepararPgina1; // "Preparar &Página..."
    QAction *Imprimir1;      // "Imprimir &Tabla..."
    QAction *Salir1;         // "&Salir": closes the window that holds the form
    QMenu *Ver1;             // "&Ver"
    QAction *VerComoTabla1;  // "Ver como &tabla" (checkable, Ctrl+T)
    QToolButton *TBtnVista;  // the same action beside the navigator
    QWidget *PnlGrdFrm;      // the record area: DBGFrm or ScBFrm
    TTarvexDBgrid *DBGFrm;   // the record grid on dtsFrm
    QScrollArea *ScBFrm;     // the form view; the derived form sets its widget
    QLabel *PnlEstado;       // "Consultando", "Editando", "Insertando", "Inactivo"
    QLabel *PnlAuditoria;    // the current row's ACT_USUA, ACT_HORA and ACT_ESTA

    // Start-up: opens dtsFrm's dataset when one is set and closed. Errors propagate.
    virtual void FormCreate(QObject *sender);
    void afterConstruction() override { FormCreate(this); }

    // Which view the record area shows.
    bool gridShown() const;
    void showGrid(bool grid);

    // The texts of the status line, for the current state and row.
    static QString stateText(DataSetState state);
    QString auditText() const;

private:
    void buildMenu();
    void onDataEvent(DataEvent event, Field *field);
    void updateStatus();
    void notAvailable();

    QStackedLayout *views_;
};

} // namespace fw
