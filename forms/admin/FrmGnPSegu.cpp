#include "forms/admin/FrmGnPSegu.h"

#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSeguLayout.h"
#include "forms/lookup/Captura.h"
#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/controls/TZPField.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/core/HostContext.h"
#include "framework/data/DataSource.h"
#include "framework/data/SDCOMConnection.h"

#include <QAction>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>
#include <initializer_list>
#include <stdexcept>
#include <vector>

using frmgnpsegu::nombrar;

TFrmGnPSegu *FrmGnPSegu = nullptr;
TFrmGnPSegu *gFrmPrograma = nullptr;

namespace {

QWidget *pagina(QTabWidget *control, const char *nombre, const QString &titulo, QFrame *&panel,
                const char *nombrePanel) {
    auto *hoja = nombrar(new QWidget(control), nombre);
    auto *layout = new QVBoxLayout(hoja);
    layout->setContentsMargins(0, 0, 0, 0);
    // A borderless panel that fills the page; the controls lie on it.
    panel = nombrar(new QFrame(hoja), nombrePanel);
    panel->setFrameShape(QFrame::NoFrame);
    layout->addWidget(panel);
    control->addTab(hoja, titulo);
    return hoja;
}

// Adds control to the keyboard order; a compound control (radio group, navigator) adds the
// controls inside it that take focus, in their own order. All items of a radio group are placed,
// although Tab stops only at the one shown selected: which one that is changes with the record.
void enfocables(QWidget *control, std::vector<QWidget *> &orden) {
    if (control->focusPolicy() != Qt::NoFocus) {
        orden.push_back(control);
        return;
    }
    for (QWidget *hijo : control->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        enfocables(hijo, orden);
}

} // namespace

TFrmGnPSegu::TFrmGnPSegu(QWidget *owner)
    : fw::TfrmMaestroSinEmpresa(owner) {
    setObjectName(QStringLiteral("FrmGnPSegu"));
    setWindowTitle(QStringLiteral("GESTION GENERAL - Administración de Autenticación"));
    resize(807, 558);

    DCOMCnction->ServerGUID = QStringLiteral("{AA60267A-A685-487F-BA23-8D0D371E3462}");
    DCOMCnction->ServerName = QStringLiteral("ZGnPSegu.ZGnPSeguDmr");
    NotasTarvex->TituloForma = QStringLiteral("Administración de Autenticación");
    NotasTarvex->Forma = QStringLiteral("FrmGnPSegu");
    ZNvgdrFrm->setHints({});
    for (QAction *impresion : {Imprimir3, PrepararPgina1, Imprimir1})
        impresion->setEnabled(false);

    PageControl1 = nombrar(new QTabWidget, "PageControl1");
    TabSheet1 = pagina(PageControl1, "TabSheet1", QStringLiteral("&General"), Panel1, "Panel1");
    TabSheet2
        = pagina(PageControl1, "TabSheet2", QStringLiteral("&Claves de Acceso"), Panel3, "Panel3");
    TabSheet5
        = pagina(PageControl1, "TabSheet5", QStringLiteral("&Directorio Activo"), Panel7, "Panel7");
    TabSheet3 = pagina(PageControl1, "TabSheet3", QStringLiteral("Diccionario de Cláves Débiles"),
                       Panel6, "Panel6");
    TabSheet4 = pagina(PageControl1, "TabSheet4", QStringLiteral("Histórico de Claves por Usuario"),
                       Panel5, "Panel5");
    ScBFrm->setWidget(PageControl1);

    CrearGeneral();
    CrearClaves();
    CrearDirectorio();
    CrearDiccionario();
    CrearHistorico();
    OrdenTabulacion();
    EnlazarEventos();
    CrearHistorialCambios();
    CrearProbarClave();

    // Tabs 4 and 5 keep their fixed captions, which have no accelerator.
    PageControl1->setTabToolTip(0, QStringLiteral("General (Alt+G)"));
    PageControl1->setTabToolTip(1, QStringLiteral("Claves de Acceso (Alt+C)"));
    PageControl1->setTabToolTip(2, QStringLiteral("Directorio Activo (Alt+D)"));
    PageControl1->setTabToolTip(
        3, QStringLiteral("Diccionario de Cláves Débiles (Ctrl+Tab pasa de una pestaña a otra)"));
    PageControl1->setTabToolTip(
        4, QStringLiteral("Histórico de Claves por Usuario (Ctrl+Tab pasa de una pestaña a otra)"));
    ZNavegador1->setShortcutScope(TabSheet3);
    ZNavegador2->setShortcutScope(TabSheet4);
    connect(PageControl1, &QTabWidget::currentChanged, this, &TFrmGnPSegu::SeguirPestana);
    connect(dtsFrm, &fw::DataSource::dataEvent, this, [this] { MostrarPrimerPaso(); });

    PageControl1->setCurrentWidget(TabSheet2);
    SeguirPestana(PageControl1->currentIndex());
}

TFrmGnPSegu::~TFrmGnPSegu() {
    // The controls outlive this part of the form (the base classes free them); a data source
    // going away while they do must not reach handlers of a form that is already gone.
    for (auto *box : findChildren<fw::DBCheckBox *>())
        box->OnClick = nullptr;
    for (auto *group : findChildren<fw::DBRadioGroup *>())
        group->OnChange = nullptr;
    for (auto *grid : findChildren<fw::TTarvexDBgrid *>())
        grid->OnEditButtonClick = nullptr;
    ZPFldCOD_USUA->OnClick = nullptr;
    if (FrmGnPSegu == this)
        FrmGnPSegu = nullptr;
    if (gFrmPrograma == this)
        gFrmPrograma = nullptr;
}

fw::DataSet *TFrmGnPSegu::Registro() const {
    return DtmGnPSegu != nullptr ? DtmGnPSegu->QryGpPSegu : nullptr;
}

void TFrmGnPSegu::OrdenTabulacion() {
    // Each container's controls in their keyboard positions, containers in theirs.
    const std::initializer_list<QWidget *> controles
        = {// "&General": the master switch, then the group box.
           DBCBACT_SEGU, DBCBUSA_DICC, DBCBUSA_DICU, DBCBENC_CLAV, DBCBINA_USUA, DBEdtINA_NINT,
           DBCBINA_VENC, DBCBGEN_LERR, DBCBCAM_CADM, DBChNUMDBLO, DBNUM_DBLO, DBChNUMDDEL,
           DBNUM_DDEL, DBChEXPCLAV, DBEXP_CLAV, DBChCAMPASS, DBPER_PASS, DBChRES_CLAV, DBChHIS_USUA,
           DBChUTI_ESQU, DBCUtiTble, DBEdit1,
           // "&Claves de Acceso": GroupBox4, GroupBox5 (both boxes before both edits), GroupBox2,
           // the kind of characters, GroupBox3.
           DBCBCON_CSEG, DBEdtCON_NCSE, DBCBCON_CIGU, DBCBCON_CINV, DBCBCON_CNCA, DBEdtCON_CNUC,
           DBCBCON_IGAN, DBCBCON_INAN, DBCBCON_NCAN, DBEdtCON_NUCA, DBCBUSA_LOMI, DBCBUSA_LOMA,
           DBEdtLON_MINI, DBEdtLON_MAXI, DBCBUSA_HCLA, DBEdtCON_DINV, DBCCBCON_TDIN, DBRGCON_TCAR,
           DbcLET_MAYU, DbeNUM_LMAY,
           // "&Directorio Activo".
           DBCVALDIR, DBENOMDOM, DBRTIPVALI, DBEdtADIEMAI, DBChkADICONT, DBChkPED_CLAV, DBENumPort,
           DBEUseApli, DBENomArbo, DBEPasApli,
           // The dictionary: the navigator comes first. The history: the grid first.
           ZNavegador1, DBGrid1, DBGrid2, ZNavegador2, ZSDBQbe1};
    std::vector<QWidget *> orden;
    for (QWidget *control : controles)
        enfocables(control, orden);
    for (std::size_t i = 1; i < orden.size(); ++i)
        QWidget::setTabOrder(orden[i - 1], orden[i]);
}

void TFrmGnPSegu::EnlazarEventos() {
    auto enlazar = [this](fw::DBCheckBox *box, void (TFrmGnPSegu::*manejador)(QObject *)) {
        box->OnClick = [this, manejador](QObject *sender) { (this->*manejador)(sender); };
    };
    enlazar(DBCBACT_SEGU, &TFrmGnPSegu::DBCBACT_SEGUClick);
    enlazar(DBCBINA_USUA, &TFrmGnPSegu::DBCBINA_USUAClick);
    enlazar(DBChNUMDBLO, &TFrmGnPSegu::DBChNUMDBLOClick);
    enlazar(DBChNUMDDEL, &TFrmGnPSegu::DBChNUMDDELClick);
    enlazar(DBChEXPCLAV, &TFrmGnPSegu::DBChEXPCLAVClick);
    enlazar(DBChCAMPASS, &TFrmGnPSegu::DBChCAMPASSClick);
    enlazar(DBCBCON_CSEG, &TFrmGnPSegu::DBCBCON_CSEGClick);
    enlazar(DBCBCON_CNCA, &TFrmGnPSegu::DBCBCON_CNCAClick);
    enlazar(DBCBCON_NCAN, &TFrmGnPSegu::DBCBCON_NCANClick);
    enlazar(DBCBUSA_LOMI, &TFrmGnPSegu::DBCBUSA_LOMIClick);
    enlazar(DBCBUSA_LOMA, &TFrmGnPSegu::DBCBUSA_LOMAClick);
    enlazar(DBCBUSA_HCLA, &TFrmGnPSegu::DBCBUSA_HCLAClick);
    enlazar(DbcLET_MAYU, &TFrmGnPSegu::DbcLET_MAYUClick);
    enlazar(DBCUtiTble, &TFrmGnPSegu::DBCUtiTbleClick);
    enlazar(DBCVALDIR, &TFrmGnPSegu::DBCVALDIRClick);
    enlazar(DBChkADICONT, &TFrmGnPSegu::DBChkADICONTClick);
    DBRTIPVALI->OnChange = [this](QObject *sender) { DBRTIPVALIChange(sender); };
    DBGrid2->OnEditButtonClick = [this](QObject *sender) { DBGrid2EditButtonClick(sender); };
    ZPFldCOD_USUA->OnClick = [this](QObject *sender) { ZPFldCOD_USUAClick(sender); };
}

void TFrmGnPSegu::FormCreate(QObject *Sender) {
    if (DtmGnPSegu == nullptr) // the load creates the data module first
        throw std::runtime_error("El formulario de autenticación necesita el módulo de datos, "
                                 "que no se ha creado.");
    TDtmGnPSegu &dm = *DtmGnPSegu;
    dtsFrm->setDataSet(dm.QryGpPSegu);
    ZSDBQbeFrm->SetDataset(dm.QryGpPSegu);
    gStNombProg = QStringLiteral("ZGnPsegu");
    gByParametro = 3;
    // The master form opens QryGpPSegu once this start-up is done, so that its after-open
    // refresh draws the stored record; in the older order it opens it inside this call, and the
    // step below then leaves the master list disabled until the next refresh.
    fw::TfrmMaestroSinEmpresa::FormCreate(Sender);
    ActivarControles(false);
    dm.QryGnDicla->open();
    ZSDBQbe1->SetDataset(dm.QryGnHicla);
    ZSDBQbe1->Inicializar(true);
    dm.QryGnHicla->open();
}

void TFrmGnPSegu::RecordOpened() {
    EnmascararClaveEnRejilla();
    MostrarPrimerPaso();
}

void TFrmGnPSegu::SeguirPestana(int indice) {
    const bool registro = indice >= 0 && indice < 3;
    ZNvgdrFrm->setEnabled(registro);
    ZSDBQbeFrm->setEnabled(registro);
    fw::DataSource *origen = dtsFrm;
    if (DtmGnPSegu != nullptr && PageControl1->widget(indice) == TabSheet3)
        origen = DtmGnPSegu->DtsGnDicla;
    else if (DtmGnPSegu != nullptr && PageControl1->widget(indice) == TabSheet4)
        origen = DtmGnPSegu->DtsGnHicla;
    setStatusSource(origen);
}

void TFrmGnPSegu::MostrarPrimerPaso() {
    const fw::DataSet *registro = Registro();
    LblPrimerPaso->setVisible(registro != nullptr && registro->active() && registro->isEmpty()
                              && registro->state() == fw::DataSetState::Browse);
}

std::vector<fw::TfrmMaestroSinEmpresa::Shortcut> TFrmGnPSegu::shortcuts() const {
    std::vector<Shortcut> lista = fw::TfrmMaestroSinEmpresa::shortcuts();
    const std::vector<Shortcut> propios = {
        {QStringLiteral("Ctrl+H"), QStringLiteral("Ver el historial de cambios")},
        {QStringLiteral("Ctrl+K"), QStringLiteral("Probar una clave con la política que se edita")},
        {QStringLiteral("Alt+G, Alt+C, Alt+D"),
         QStringLiteral("Abrir las pestañas General, Claves de Acceso y Directorio Activo")},
        {QStringLiteral("Ctrl+Tab, Ctrl+Mayús+Tab"),
         QStringLiteral("Pasar a la pestaña siguiente o a la anterior (también al Diccionario y "
                        "al Histórico)")},
        {QStringLiteral("Flechas"), QStringLiteral("Elegir dentro de un grupo de opciones; "
                                                   "moverse por las filas de una tabla")},
        {QStringLiteral("F2, Intro"), QStringLiteral("En una tabla: editar la celda; Intro la "
                                                     "acepta y Esc la deshace")},
    };
    lista.insert(lista.end(), propios.begin(), propios.end());
    return lista;
}

void TFrmGnPSegu::EnmascararClaveEnRejilla() {
    // The master form's record grid lists every field, each as wide as the grid laid it out; the
    // LDAP application password shows one "*" per character there too, as its edit does.
    const fw::DataSetModel *modelo = DBGFrm->dataSetModel();
    std::vector<fw::GridColumn> columnas;
    for (int i = 0; i < modelo->columnCount(); ++i) {
        const fw::Field *campo = modelo->fieldAt(i);
        if (campo == nullptr)
            continue;
        fw::GridColumn columna;
        columna.FieldName = campo->fieldName();
        columna.Width = DBGFrm->columnWidth(i);
        columna.Masked
            = campo->fieldName().compare(QLatin1String("PAS_APLI"), Qt::CaseInsensitive) == 0;
        columnas.push_back(columna);
    }
    DBGFrm->setColumns(columnas);
}

void TFrmGnPSegu::ZPFldCOD_USUAClick(QObject *) {
    ZPFldCOD_USUA->SQL.clear();
    ZPFldCOD_USUA->SQL.append(QStringLiteral("select cod_usua, nom_usua from gn_usuar"));
    if (Captura == nullptr)
        throw std::runtime_error("La lista de usuarios no está disponible: el diálogo de "
                                 "búsqueda no se ha creado.");
    // The dialog writes the chosen code into the history row itself; its answer is not needed.
    Captura->AbrirCaptura(ZPFldCOD_USUA);
}

void TFrmGnPSegu::DBGrid2EditButtonClick(QObject *) {
    ZPFldCOD_USUA->Click();
}
