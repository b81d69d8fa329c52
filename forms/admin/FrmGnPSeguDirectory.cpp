// The rules of the tab "&Directorio Activo": the directory switch enables the domain, the type
// and the ask-password box; the type "LDAP NOVELL" enables its four settings; the types "API",
// "SSPI" and "LDAP NOVELL" make the contracts option unavailable, and gBoAdiCont remembers it
// meanwhile. None of these handlers colours anything or looks at the dataset's state.
//
// Open points, decided conservatively:
// - Showing the contracts option unchecked for "API", "SSPI" and "LDAP NOVELL" sets only the
//   box's state: ADI_CONT keeps what it holds (the data-aware box writes its field only on the
//   user's own click), so a record shown again shows the stored value, disabled.
// - The administrator e-mail edit stays disabled from creation; no handler enables it.
// - The type group and the ask-password box start disabled like the domain edit (see the tab's
//   layout), so the tab reflects the unchecked switch from creation on.

#include "forms/admin/FrmGnPSegu.h"
#include "framework/controls/DBCheckBox.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/DBRadioGroup.h"

namespace {

// Positions of DBRTIPVALI's items.
constexpr int kTipoLdap = 1;
constexpr int kTipoLdapNovell = 4;

} // namespace

void TFrmGnPSegu::DBCVALDIRClick(QObject *Sender) {
    if (DBCVALDIR->checked()) {
        DBENOMDOM->setEnabled(true);
        DBRTIPVALI->setEnabled(true);
        DBChkPED_CLAV->setEnabled(true);
    } else {
        DBENOMDOM->setEnabled(false);
        DBRTIPVALI->setEnabled(false);
        DBChkPED_CLAV->setEnabled(false);
        DBENumPort->setEnabled(false);
        DBENomArbo->setEnabled(false);
        DBEUseApli->setEnabled(false);
        DBEPasApli->setEnabled(false);
    }
    DBRTIPVALIChange(Sender);
}

void TFrmGnPSegu::DBRTIPVALIChange(QObject *) {
    const int tipo = DBRTIPVALI->ItemIndex(); // -1: no type
    if (tipo <= kTipoLdap) {
        DBChkADICONT->setChecked(gBoAdiCont);
        DBChkADICONT->setEnabled(true);
    } else {
        // Unchecking a checked box runs its handler, which clears gBoAdiCont; the value read
        // before is stored after it, so the order of these steps matters.
        const bool estaba = DBChkADICONT->checked();
        DBChkADICONT->setChecked(false);
        gBoAdiCont = estaba;
        DBChkADICONT->setEnabled(false);
    }
    const bool novell = DBCVALDIR->checked() && tipo == kTipoLdapNovell;
    DBENumPort->setEnabled(novell);
    DBENomArbo->setEnabled(novell);
    DBEUseApli->setEnabled(novell);
    DBEPasApli->setEnabled(novell);
}

void TFrmGnPSegu::DBChkADICONTClick(QObject *) {
    gBoAdiCont = DBChkADICONT->checked();
}
