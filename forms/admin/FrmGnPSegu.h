#pragma once
// The administration form "GESTION GENERAL - Administración de Autenticación": the security
// parameter record on the tabs "&General", "&Claves de Acceso" and "&Directorio Activo", the
// weak-password dictionary and the password history on tabs of their own.
//
// Code by concern: FrmGnPSegu.cpp builds the form and runs its start-up and the history lookup;
// FrmGnPSeguLayout*.cpp lay out the tabs; FrmGnPSeguRules.cpp holds the enabling rules of the
// first two tabs and the table-space rule; FrmGnPSeguDirectory.cpp the rules of the directory
// tab.

#include "framework/forms/TfrmMaestroSinEmpresa.h"

#include <QObject>
#include <QWidget>
#include <array>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QTabWidget;
class TPestanaDiccionario;

namespace fw {
class DBCheckBox;
class DBEdit;
class DBRadioGroup;
class DataSet;
class TDBCmbCodigoBox;
class TTarvexDBgrid;
class TZNavegador;
class TZPField;
class TZSDBQbe;
} // namespace fw

class TFrmGnPSegu : public fw::TfrmMaestroSinEmpresa {
    Q_OBJECT
public:
    // Builds every control; the start-up (FormCreate) runs when the application object has set
    // FrmGnPSegu (Application::CreateForm).
    explicit TFrmGnPSegu(QWidget *owner);
    ~TFrmGnPSegu() override;

    // ---- Start-up, history tab, table-space and directory rules -----------------------------
    // Points dtsFrm and ZSDBQbeFrm at QryGpPSegu, runs the master form's start-up, disables the
    // master list and opens the dictionary and the history. The master form opens QryGpPSegu
    // after this (or inside its start-up, in the older order). Errors propagate.
    void FormCreate(QObject *Sender) override;
    // The master form's keys, the tabs' and the grids'.
    std::vector<Shortcut> shortcuts() const override;
    void ZPFldCOD_USUAClick(QObject *Sender);
    void DBGrid2EditButtonClick(QObject *Sender);
    void DBCUtiTbleClick(QObject *Sender);
    void DBCVALDIRClick(QObject *Sender);
    void DBRTIPVALIChange(QObject *Sender);
    void DBChkADICONTClick(QObject *Sender);

    // ---- Enabling rules -----------------------------------------------------------------------
    // Re-evaluates the enabling of the master list and the refreshed rules from the state of
    // QryGpPSegu: the check boxes while editing, the stored record while browsing.
    void RefrescarCampos();

    // True makes the 39 controls of the master list active (enabled; edits and the combo in the
    // window colour), false inactive (disabled; inactive-border colour).
    void ActivarControles(bool pBoActivar);
    // One rule per check box: enables and colours the controls it governs.
    void ActivarInactivarUsuaurioIntentos(bool pBoActivar);
    void ActivarLongitudMinima(bool pBoActivar);
    void ActivarLongitudMaxima(bool pBoActivar);
    void ActivarClaveUsuarioMismosCaracteres(bool pBoActivar);
    void ActivarClavesMismosCaracteres(bool pBoActivar);
    void ActivarInvalidezClaves(bool pBoActivar);
    void ActivarCaracteresSeguidos(bool pBoActivar);
    void InactivarUsuarioDiasInactividad(bool pBoActivar);
    void BorrarUsuarioDiasInactividad(bool pBoActivar);
    void AdvertirUsuarioDias(bool pBoActivar);
    void ActivarCambiarClaveDias(bool pBoActivar);
    void ActivarLetrasMayusculas(bool pBoActivar);

    // Check-box handlers; each runs on every change of its box's state (the user's click or a
    // record being shown).
    void DBCBACT_SEGUClick(QObject *Sender);
    void DBCBINA_USUAClick(QObject *Sender);
    void DBCBUSA_LOMIClick(QObject *Sender);
    void DBCBUSA_LOMAClick(QObject *Sender);
    void DBCBCON_CNCAClick(QObject *Sender);
    void DBCBCON_NCANClick(QObject *Sender);
    void DBCBUSA_HCLAClick(QObject *Sender);
    void DBCBCON_CSEGClick(QObject *Sender);
    void DBChNUMDBLOClick(QObject *Sender);
    void DBChNUMDDELClick(QObject *Sender);
    void DBChEXPCLAVClick(QObject *Sender);
    void DBChCAMPASSClick(QObject *Sender);
    void DbcLET_MAYUClick(QObject *Sender);

    // The state the contracts option last had while it was available; never stored.
    bool gBoAdiCont = false;

    // ---- Components (children of the form; every objectName is the member's name) ------------
    QTabWidget *PageControl1 = nullptr;
    QWidget *TabSheet1 = nullptr; // "&General"
    QWidget *TabSheet2 = nullptr; // "&Claves de Acceso"
    QWidget *TabSheet5 = nullptr; // "&Directorio Activo"
    QWidget *TabSheet3 = nullptr; // "Diccionario de Cláves Débiles"
    QWidget *TabSheet4 = nullptr; // "Histórico de Claves por Usuario"
    QFrame *Panel1 = nullptr;
    QFrame *Panel3 = nullptr;
    QFrame *Panel7 = nullptr;
    QFrame *Panel6 = nullptr;
    QFrame *Panel5 = nullptr;

    // "&General"
    fw::DBCheckBox *DBCBACT_SEGU = nullptr;
    QLabel *LblPrimerPaso = nullptr; // the first step, shown while the table has no record
    QGroupBox *GroupBox1 = nullptr;
    fw::DBCheckBox *DBCBUSA_DICC = nullptr;
    fw::DBCheckBox *DBCBUSA_DICU = nullptr;
    fw::DBCheckBox *DBCBENC_CLAV = nullptr;
    fw::DBCheckBox *DBCBINA_USUA = nullptr;
    fw::DBEdit *DBEdtINA_NINT = nullptr;
    QLabel *Label4 = nullptr;
    fw::DBCheckBox *DBCBINA_VENC = nullptr;
    fw::DBCheckBox *DBCBGEN_LERR = nullptr;
    fw::DBCheckBox *DBCBCAM_CADM = nullptr;
    fw::DBCheckBox *DBChNUMDBLO = nullptr;
    fw::DBEdit *DBNUM_DBLO = nullptr;
    QLabel *Label5 = nullptr;
    fw::DBCheckBox *DBChNUMDDEL = nullptr;
    fw::DBEdit *DBNUM_DDEL = nullptr;
    QLabel *Label6 = nullptr;
    fw::DBCheckBox *DBChEXPCLAV = nullptr;
    fw::DBEdit *DBEXP_CLAV = nullptr;
    QLabel *Label8 = nullptr;
    fw::DBCheckBox *DBChCAMPASS = nullptr;
    fw::DBEdit *DBPER_PASS = nullptr;
    QLabel *Label9 = nullptr;
    fw::DBCheckBox *DBChRES_CLAV = nullptr;
    fw::DBCheckBox *DBChHIS_USUA = nullptr;
    fw::DBCheckBox *DBChUTI_ESQU = nullptr;
    fw::DBCheckBox *DBCUtiTble = nullptr;
    QLabel *Label10 = nullptr;
    fw::DBEdit *DBEdit1 = nullptr;

    // "&Claves de Acceso"
    QGroupBox *GroupBox4 = nullptr;
    fw::DBCheckBox *DBCBCON_CSEG = nullptr;
    QLabel *Label7 = nullptr;
    fw::DBEdit *DBEdtCON_NCSE = nullptr;
    fw::DBCheckBox *DBCBCON_CIGU = nullptr;
    fw::DBCheckBox *DBCBCON_CINV = nullptr;
    fw::DBCheckBox *DBCBCON_CNCA = nullptr;
    fw::DBEdit *DBEdtCON_CNUC = nullptr;
    QLabel *Label1 = nullptr;
    fw::DBCheckBox *DBCBCON_IGAN = nullptr;
    fw::DBCheckBox *DBCBCON_INAN = nullptr;
    fw::DBCheckBox *DBCBCON_NCAN = nullptr;
    fw::DBEdit *DBEdtCON_NUCA = nullptr;
    QLabel *Label3 = nullptr;
    QGroupBox *GroupBox5 = nullptr;
    fw::DBCheckBox *DBCBUSA_LOMI = nullptr;
    fw::DBEdit *DBEdtLON_MINI = nullptr;
    fw::DBCheckBox *DBCBUSA_LOMA = nullptr;
    fw::DBEdit *DBEdtLON_MAXI = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    fw::DBCheckBox *DBCBUSA_HCLA = nullptr;
    QLabel *Label2 = nullptr;
    fw::DBEdit *DBEdtCON_DINV = nullptr;
    fw::TDBCmbCodigoBox *DBCCBCON_TDIN = nullptr;
    fw::DBRadioGroup *DBRGCON_TCAR = nullptr;
    QGroupBox *GroupBox3 = nullptr;
    fw::DBCheckBox *DbcLET_MAYU = nullptr;
    QLabel *LblNumeroLetras = nullptr;
    fw::DBEdit *DbeNUM_LMAY = nullptr;

    // "&Directorio Activo"
    fw::DBCheckBox *DBCVALDIR = nullptr;
    QLabel *Label15 = nullptr;
    fw::DBEdit *DBENOMDOM = nullptr;
    fw::DBRadioGroup *DBRTIPVALI = nullptr;
    QLabel *Label24 = nullptr;
    fw::DBEdit *DBEdtADIEMAI = nullptr;
    fw::DBCheckBox *DBChkADICONT = nullptr;
    fw::DBCheckBox *DBChkPED_CLAV = nullptr;
    QLabel *Label25 = nullptr;
    fw::DBEdit *DBENumPort = nullptr;
    QLabel *Label27 = nullptr;
    fw::DBEdit *DBEUseApli = nullptr;
    QLabel *Label26 = nullptr;
    fw::DBEdit *DBENomArbo = nullptr;
    QLabel *Label28 = nullptr;
    fw::DBEdit *DBEPasApli = nullptr;

    // "Diccionario de Cláves Débiles"
    TPestanaDiccionario *PestanaDiccionario = nullptr; // search, count, sort, import, export
    fw::TTarvexDBgrid *DBGrid1 = nullptr;
    fw::TZNavegador *ZNavegador1 = nullptr;

    // "Histórico de Claves por Usuario"
    fw::TTarvexDBgrid *DBGrid2 = nullptr;
    fw::TZNavegador *ZNavegador2 = nullptr;
    fw::TZSDBQbe *ZSDBQbe1 = nullptr;
    fw::TZPField *ZPFldCOD_USUA = nullptr; // hidden: reached through DBGrid2's ellipsis

    // "Ver > Historial de cambios...": the record of changes, in a window of its own.
    QAction *HistorialCambios1 = nullptr;
    void HistorialCambios1Click(QObject *Sender);

    // "Ver > Probar una clave...": a candidate tried against the policy being edited.
    QAction *ProbarClave1 = nullptr;
    void ProbarClave1Click(QObject *Sender);

protected:
    void RecordOpened() override;

private:
    void CrearHistorialCambios();
    void CrearProbarClave();
    // The master navigator and query by example act on the first three tabs only; the status
    // line follows the dataset of the tab shown.
    void SeguirPestana(int indice);
    void MostrarPrimerPaso();

    // One builder per tab, in tab order.
    void CrearGeneral();
    void CrearClaves();
    void CrearDirectorio();
    void CrearDiccionario();
    void CrearHistorico();
    void EnlazarEventos();
    void OrdenTabulacion();
    void EnmascararClaveEnRejilla(); // once QryGpPSegu is open

    // The security parameter dataset of the data module; null without one.
    fw::DataSet *Registro() const;

    // The master list: the twelve coloured controls, then the 27 only enabled, in rule order.
    std::array<QWidget *, 12> ListaColoreada() const;
    std::array<QWidget *, 27> ListaHabilitada() const;
};

// Module-wide references; null until the load creates the form. gFrmPrograma is the form whose
// window handle the load returns (always the same object as FrmGnPSegu).
extern TFrmGnPSegu *FrmGnPSegu;
extern TFrmGnPSegu *gFrmPrograma;
