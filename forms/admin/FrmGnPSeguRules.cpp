// Which controls of the tabs "&General" and "&Claves de Acceso" the user can change, and when.
// The rules only enable, disable and colour controls: they never change a value, so a number
// whose switch goes off stays in the record and is saved with it.

#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "framework/controls/DBCheckBox.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/SystemColors.h"
#include "framework/controls/TDBCmbCodigoBox.h"
#include "framework/core/Flag.h"

#include <QLabel>
#include <initializer_list>

namespace {

// An edit or combo is active (enabled, window colour) or inactive (disabled, the grey of an
// inactive border).
void colorear(QWidget *control, bool activo) {
    fw::colors::setBackground(control,
                              activo ? fw::colors::clWindow() : fw::colors::clInactiveBorder());
}

void gobernar(std::initializer_list<QWidget *> controles, bool activo) {
    for (QWidget *control : controles)
        control->setEnabled(activo);
    for (QWidget *control : controles)
        colorear(control, activo);
}

} // namespace

std::array<QWidget *, 12> TFrmGnPSegu::ListaColoreada() const {
    return {DBEdtINA_NINT, DBEdtLON_MINI, DBEdtLON_MAXI, DBEdtCON_CNUC,
            DBEdtCON_NUCA, DBEdtCON_DINV, DBCCBCON_TDIN, DBEdtCON_NCSE,
            DBNUM_DBLO,    DBNUM_DDEL,    DBEXP_CLAV,    DBPER_PASS};
}

std::array<QWidget *, 27> TFrmGnPSegu::ListaHabilitada() const {
    return {DBCBUSA_DICC, DBCBENC_CLAV, DBCBCON_CSEG, DBCBINA_USUA, DBCBINA_VENC, DBCBGEN_LERR,
            DBCBCAM_CADM, DBCBUSA_LOMI, DBCBUSA_LOMA, DBCBCON_CIGU, DBCBCON_CINV, DBCBCON_CNCA,
            DBCBCON_IGAN, DBCBCON_INAN, DBCBCON_NCAN, DBRGCON_TCAR, DBCBUSA_HCLA, DBChNUMDBLO,
            DBChNUMDDEL,  DBChEXPCLAV,  DBChCAMPASS,  DBChRES_CLAV, DBChHIS_USUA, DBChUTI_ESQU,
            DBCUtiTble,   DBCBUSA_DICU, DbcLET_MAYU};
}

void TFrmGnPSegu::ActivarControles(bool pBoActivar) {
    const auto coloreados = ListaColoreada();
    for (QWidget *control : coloreados)
        colorear(control, pBoActivar);
    // The eleven edits, then the combo (DBCCBCON_TDIN, seventh in the colour order), then the
    // check boxes and the radio group.
    for (QWidget *control : coloreados)
        if (control != DBCCBCON_TDIN)
            control->setEnabled(pBoActivar);
    DBCCBCON_TDIN->setEnabled(pBoActivar);
    for (QWidget *control : ListaHabilitada())
        control->setEnabled(pBoActivar);
}

void TFrmGnPSegu::ActivarInactivarUsuaurioIntentos(bool pBoActivar) {
    gobernar({DBEdtINA_NINT}, pBoActivar);
}
void TFrmGnPSegu::ActivarLongitudMinima(bool pBoActivar) {
    gobernar({DBEdtLON_MINI}, pBoActivar);
}
void TFrmGnPSegu::ActivarLongitudMaxima(bool pBoActivar) {
    gobernar({DBEdtLON_MAXI}, pBoActivar);
}
void TFrmGnPSegu::ActivarClaveUsuarioMismosCaracteres(bool pBoActivar) {
    gobernar({DBEdtCON_CNUC}, pBoActivar);
}
void TFrmGnPSegu::ActivarClavesMismosCaracteres(bool pBoActivar) {
    gobernar({DBEdtCON_NUCA}, pBoActivar);
}
void TFrmGnPSegu::ActivarInvalidezClaves(bool pBoActivar) {
    gobernar({DBEdtCON_DINV, DBCCBCON_TDIN}, pBoActivar);
}
void TFrmGnPSegu::ActivarCaracteresSeguidos(bool pBoActivar) {
    gobernar({DBEdtCON_NCSE}, pBoActivar);
}
void TFrmGnPSegu::InactivarUsuarioDiasInactividad(bool pBoActivar) {
    gobernar({DBNUM_DBLO}, pBoActivar);
}
void TFrmGnPSegu::BorrarUsuarioDiasInactividad(bool pBoActivar) {
    gobernar({DBNUM_DDEL}, pBoActivar);
}
void TFrmGnPSegu::AdvertirUsuarioDias(bool pBoActivar) {
    gobernar({DBEXP_CLAV}, pBoActivar);
}
void TFrmGnPSegu::ActivarCambiarClaveDias(bool pBoActivar) {
    gobernar({DBPER_PASS}, pBoActivar);
}
void TFrmGnPSegu::ActivarLetrasMayusculas(bool pBoActivar) {
    // The label is only enabled; the edit is also coloured.
    LblNumeroLetras->setEnabled(pBoActivar);
    gobernar({DbeNUM_LMAY}, pBoActivar);
}

void TFrmGnPSegu::DBCBACT_SEGUClick(QObject *) {
    // A record being shown changes the switch too; the refresh that follows it decides then.
    const fw::DataSet *registro = Registro();
    if (registro != nullptr && registro->isEditing())
        ActivarControles(DBCBACT_SEGU->checked());
}

void TFrmGnPSegu::DBCBINA_USUAClick(QObject *) {
    ActivarInactivarUsuaurioIntentos(DBCBINA_USUA->checked());
}
void TFrmGnPSegu::DBCBUSA_LOMIClick(QObject *) {
    ActivarLongitudMinima(DBCBUSA_LOMI->checked());
}
void TFrmGnPSegu::DBCBUSA_LOMAClick(QObject *) {
    ActivarLongitudMaxima(DBCBUSA_LOMA->checked());
}
void TFrmGnPSegu::DBCBCON_CNCAClick(QObject *) {
    ActivarClaveUsuarioMismosCaracteres(DBCBCON_CNCA->checked());
}
void TFrmGnPSegu::DBCBCON_NCANClick(QObject *) {
    ActivarClavesMismosCaracteres(DBCBCON_NCAN->checked());
}
void TFrmGnPSegu::DBCBUSA_HCLAClick(QObject *) {
    ActivarInvalidezClaves(DBCBUSA_HCLA->checked());
}
void TFrmGnPSegu::DBCBCON_CSEGClick(QObject *) {
    ActivarCaracteresSeguidos(DBCBCON_CSEG->checked());
}
void TFrmGnPSegu::DBChNUMDBLOClick(QObject *) {
    InactivarUsuarioDiasInactividad(DBChNUMDBLO->checked());
}
void TFrmGnPSegu::DBChNUMDDELClick(QObject *) {
    BorrarUsuarioDiasInactividad(DBChNUMDDEL->checked());
}
void TFrmGnPSegu::DBChEXPCLAVClick(QObject *) {
    AdvertirUsuarioDias(DBChEXPCLAV->checked());
}
void TFrmGnPSegu::DBChCAMPASSClick(QObject *) {
    ActivarCambiarClaveDias(DBChCAMPASS->checked());
}
void TFrmGnPSegu::DbcLET_MAYUClick(QObject *) {
    ActivarLetrasMayusculas(DbcLET_MAYU->checked());
}

void TFrmGnPSegu::RefrescarCampos() {
    const fw::DataSet *registro = Registro();
    if (registro != nullptr && registro->isEditing()) {
        // Editing: the check boxes as they stand now.
        ActivarControles(DBCBACT_SEGU->checked());
        ActivarInactivarUsuaurioIntentos(DBCBINA_USUA->checked());
        ActivarLongitudMinima(DBCBUSA_LOMI->checked());
        ActivarLongitudMaxima(DBCBUSA_LOMA->checked());
        ActivarClaveUsuarioMismosCaracteres(DBCBCON_CNCA->checked());
        ActivarClavesMismosCaracteres(DBCBCON_NCAN->checked());
        ActivarInvalidezClaves(DBCBUSA_HCLA->checked());
        ActivarCaracteresSeguidos(DBCBCON_CSEG->checked());
        return;
    }
    if (registro == nullptr || !registro->active() || registro->isEmpty()) {
        ActivarControles(false);
        ActivarInactivarUsuaurioIntentos(false);
        ActivarLongitudMinima(false);
        ActivarLongitudMaxima(false);
        ActivarClaveUsuarioMismosCaracteres(false);
        ActivarClavesMismosCaracteres(false);
        ActivarInvalidezClaves(false);
        return;
    }
    // Browsing: the stored record. Only "S" exactly means yes; a null flag reads as empty.
    const TDtmGnPSegu &dm = *DtmGnPSegu;
    auto si = [](const fw::Field *flag) { return fw::flag::isYes(flag->asString()); };
    ActivarControles(si(dm.QryGpPSeguACT_SEGU));
    ActivarInactivarUsuaurioIntentos(si(dm.QryGpPSeguINA_USUA));
    ActivarLongitudMinima(si(dm.QryGpPSeguUSA_LOMI));
    ActivarLongitudMaxima(si(dm.QryGpPSeguUSA_LOMA));
    ActivarClaveUsuarioMismosCaracteres(si(dm.QryGpPSeguCON_CNCA));
    ActivarClavesMismosCaracteres(si(dm.QryGpPSeguCON_NCAN));
    ActivarInvalidezClaves(si(dm.QryGpPSeguUSA_HCLA));
    ActivarCaracteresSeguidos(si(dm.QryGpPSeguCON_CSEG));
}

void TFrmGnPSegu::DBCUtiTbleClick(QObject *) {
    // The default name reaches NOM_TBLE like typed text, when the record is posted while being
    // edited or inserted; this handler neither starts editing nor colours the edit.
    if (DBCUtiTble->checked()) {
        DBEdit1->setEnabled(true);
    } else {
        DBEdit1->setText(QStringLiteral("TARVEX_TMP"));
        DBEdit1->setEnabled(false);
    }
}
