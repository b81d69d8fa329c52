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
// Application::CreateForm) calls FormCreate(this), then opens dtsFrm's dataset (OpenRecord), so
// that the first picture of the record is drawn once the derived form's own start-up is done.
// Derived forms override FormCreate, set their data source's dataset first, then call this
// class's FormCreate. With openInStartUp set (a host that wants the older order) FormCreate
// opens the dataset itself, inside the derived form's start-up. Errors of either propagate.
//
// The status line shows the state and the audit stamp of one data source (dtsFrm unless the
// derived form names another, for a tab of its own) and where the connection leads.

#include "framework/core/Application.h"
#include "framework/data/DataSet.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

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
    QMenu *Ayuda1;           // "A&yuda"
    QAction *AtajosTeclado1; // "&Atajos de teclado" (F1): the list of shortcuts()
    QToolButton *TBtnVista;  // the same action beside the navigator
    QWidget *PnlGrdFrm;      // the record area: DBGFrm or ScBFrm
    TTarvexDBgrid *DBGFrm;   // the record grid on dtsFrm
    QScrollArea *ScBFrm;     // the form view; the derived form sets its widget
    QLabel *PnlEstado;       // "Consultando", "Editando", "Insertando", "Inactivo"
    QLabel *PnlAuditoria;    // the current row's ACT_USUA, ACT_HORA and ACT_ESTA
    QLabel *PnlConexion;     // where DCOMCnction leads and its user; the tooltip says it whole

    // Start-up: opens dtsFrm's dataset here when openInStartUp is set. Errors propagate.
    virtual void FormCreate(QObject *sender);
    void afterConstruction() override;
    // Opens dtsFrm's dataset when one is set and closed, then runs RecordOpened.
    void OpenRecord();
    // Where the record is opened, for every master form of the process; false by default.
    static void setOpenInStartUp(bool inStartUp);
    static bool openInStartUp();

    // The data source whose state and stamp the status line shows; null goes back to dtsFrm.
    void setStatusSource(DataSource *source);
    DataSource *statusSource() const;

    // Which view the record area shows.
    bool gridShown() const;
    void showGrid(bool grid);

    // The keys of the screen, as "Atajos de teclado" lists them: the key as a Spanish keyboard
    // labels it, and what it does. A derived form adds its own to the master form's.
    struct Shortcut {
        QString keys;
        QString action;
    };
    virtual std::vector<Shortcut> shortcuts() const;
    // Shows the list of shortcuts() in a modal dialog (object name "DlgAtajos").
    void showShortcuts();

    // The texts of the status line, for the current state and row.
    static QString stateText(DataSetState state);
    QString auditText() const;

protected:
    // Runs once dtsFrm's dataset has been opened by the start-up.
    virtual void RecordOpened() {}

private:
    void buildMenu();
    void onDataEvent(DataEvent event, Field *field);
    void updateStatus();
    void notAvailable();

    QStackedLayout *views_;
    QPointer<DataSource> statusSource_;
    QMetaObject::Connection statusEvents_, statusChanges_;
};

} // namespace fw
