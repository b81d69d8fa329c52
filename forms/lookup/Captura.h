#pragma once
// The record lookup dialog: lists the rows of a lookup button's query, lets the user search
// them, and copies named columns of the chosen row into the button and a target dataset.
//
// One instance serves every lookup of the module (Captura, created at load). A run starts in
// AbrirCaptura, shows the dialog modally and ends when the user accepts ("Aceptar", Enter, a
// double-click on a row) or cancels ("Cancelar", Esc).

#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/controls/TZPField.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/controls/TZsCmbCodigo.h"
#include "framework/core/Application.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"

#include <QDate>
#include <QDialog>
#include <QPointer>
#include <QStringList>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TCaptura : public QDialog, public fw::Creatable {
    Q_OBJECT
public:
    explicit TCaptura(QWidget *owner);
    ~TCaptura() override;

    // Modal results of a run.
    static constexpr int mrOk = 1;
    static constexpr int mrCancel = 2;

    // Shows the dialog modally over the rows of PFld's query. True when the user accepted a
    // row (its values are then in PFld->Valores / LookUpValue and the target fields). The
    // connection is PFld's own or, when it has none, its target dataset's.
    bool AbrirCaptura(fw::TZPField *PFld);

    // One run over the given settings; AbrirCaptura calls it with the button's. valores receives
    // the gathered values when there are any; titulos is read while the run lasts. Errors while
    // the query is prepared and first opened propagate before the dialog is shown.
    bool EjecutarCaptura(fw::SDCOMConnection *remoteServer, fw::DataSet *targetDataSet,
                         const QStringList &sql, const QStringList &variables,
                         const QStringList &destino, QStringList &valores,
                         const QStringList &titulos, const QString &titulo);

    // Components; each one's objectName is its member name.
    QLabel *Label3 = nullptr;
    fw::TZsCmbCodigo *CmbCampos = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *edtBusqueda = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *edtValor = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    fw::TTarvexDBgrid *DBGrid1 = nullptr;
    fw::TZNavegador *ZNavegador1 = nullptr;
    QFrame *Panel2 = nullptr;
    QPushButton *BitBtnAceptar = nullptr;
    QPushButton *BitBtn2 = nullptr;
    fw::TZSDBQbe *ZSDBQbe1 = nullptr;
    QPushButton *BitBtn3 = nullptr;
    QFrame *sistemas = nullptr;
    QLabel *ImgTarvex = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *LblVersion = nullptr;
    QLabel *LblNmVersion = nullptr;
    fw::DataSource *Datos1 = nullptr;
    fw::SClientDataSet *CdsTmp = nullptr;

    // Event handlers; Sender is the component that raised the event.
    void FormShow(QObject *Sender);
    void BitBtnAceptarClick(QObject *Sender);
    void DBGrid1DblClick(QObject *Sender);
    void Datos1DataChange(fw::Field *Field);
    void CdsTmpAfterOpen(fw::DataSet &DataSet);
    void CmbCamposClick(QObject *Sender);
    void edtBusquedaKeyPress(QObject *Sender);
    void edtBusquedaChange(QObject *Sender);
    void SpeedButton1Click(QObject *Sender);

    // The dialog's copies of the last run's lists, as acceptance left them.
    const QStringList &variablesCopy() const { return FVariables; }
    const QStringList &destinoCopy() const { return FDestino; }
    const QStringList &valoresCopy() const { return FValores; }

    // The local date the version label is taken from; tests set a fixed one.
    static inline std::function<QDate()> Hoy = [] { return QDate::currentDate(); };

    void reject() override; // Esc and "Cancelar": modal result 2

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void crearComponentes();

    bool FBoAbrir = true;
    QStringList FValores;
    QStringList FVariables;
    QStringList FDestino;
    QPointer<fw::DataSet> FDataSet; // not owned; null when there is no target
};

// Module-wide reference to the single dialog; null until the load creates it.
extern TCaptura *Captura;
