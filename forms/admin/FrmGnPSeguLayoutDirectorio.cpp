// The tab "&Directorio Activo": one column of directory settings, each edit under its label.

#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmGnPSeguLayout.h"

#include <QFrame>
#include <QGridLayout>
#include <QVBoxLayout>

using namespace frmgnpsegu;

void TFrmGnPSegu::CrearDirectorio() {
    QWidget *p = Panel7;
    auto *panel = new QVBoxLayout(p);
    panel->setContentsMargins(12, 8, 12, 8);
    panel->setSpacing(2);

    constexpr int kColumna = 260; // width of each column of the two-column lines

    // The contracts box is bound first: when a record is shown it takes the stored value before
    // the switch and the type group apply their rules to it, so the tab ends as those rules say.
    DBChkADICONT = casilla(p, "DBChkADICONT", QStringLiteral("Cuentas de Usuario con Contratos"),
                           dtsFrm, "ADI_CONT");
    DBCVALDIR
        = casilla(p, "DBCVALDIR", QStringLiteral("Valida Directorio Activo"), dtsFrm, "UTI_DIRA");
    Label15 = etiqueta(p, "Label15", QStringLiteral("Dominio"));
    DBENOMDOM = edicion(p, "DBENOMDOM", dtsFrm, "NOM_DOMI", 2 * kColumna);
    DBRTIPVALI = nombrar(new fw::DBRadioGroup(QStringLiteral(" Tipo "), p), "DBRTIPVALI");
    DBRTIPVALI->setColumns(2);
    llenarOpciones(DBRTIPVALI, codes::TipVali);
    DBRTIPVALI->setDataSource(dtsFrm);
    DBRTIPVALI->setDataField(QStringLiteral("TIP_VALI"));
    DBRTIPVALI->setFixedWidth(2 * kColumna);
    Label24 = etiqueta(p, "Label24", QStringLiteral("Correo Electrónico Administrador"));
    DBEdtADIEMAI = edicion(p, "DBEdtADIEMAI", dtsFrm, "ADI_EMAI", 2 * kColumna);
    DBChkPED_CLAV = casilla(p, "DBChkPED_CLAV", QStringLiteral("Pedir Clave al Inicio de Sesión"),
                            dtsFrm, "PED_CLAV");
    Label25 = etiqueta(p, "Label25", QStringLiteral("Puerto"));
    DBENumPort = edicion(p, "DBENumPort", dtsFrm, "NUM_PORT", 80);
    Label27 = etiqueta(p, "Label27", QStringLiteral("Usuario aplicacion LDAP"));
    DBEUseApli = edicion(p, "DBEUseApli", dtsFrm, "USE_APLI", kColumna);
    Label26 = etiqueta(p, "Label26", QStringLiteral("Arbol"));
    DBENomArbo = edicion(p, "DBENomArbo", dtsFrm, "NOM_ARBO", 120);
    Label28 = etiqueta(p, "Label28", QStringLiteral("Clave usuario aplicacion LDAP"));
    DBEPasApli = edicion(p, "DBEPasApli", dtsFrm, "PAS_APLI", kColumna);
    DBEPasApli->setPasswordChar(QLatin1Char('*'));

    for (QWidget *inactivo :
         {static_cast<QWidget *>(DBENOMDOM), static_cast<QWidget *>(DBEdtADIEMAI),
          static_cast<QWidget *>(DBENumPort), static_cast<QWidget *>(DBEUseApli),
          static_cast<QWidget *>(DBENomArbo), static_cast<QWidget *>(DBEPasApli)})
        inactivo->setEnabled(false);
    // The type group and the ask-password box follow the directory switch; they start as an
    // unchecked switch leaves them, like the domain edit.
    DBRTIPVALI->setEnabled(false);
    DBChkPED_CLAV->setEnabled(false);

    panel->addWidget(DBCVALDIR);
    panel->addSpacing(6);
    panel->addWidget(Label15);
    panel->addWidget(DBENOMDOM);
    panel->addSpacing(6);
    panel->addWidget(DBRTIPVALI);
    panel->addSpacing(6);
    panel->addWidget(Label24);
    panel->addWidget(DBEdtADIEMAI);
    panel->addSpacing(6);

    auto *pares = new QGridLayout;
    pares->setContentsMargins(0, 0, 0, 0);
    pares->setHorizontalSpacing(0);
    pares->setVerticalSpacing(2);
    pares->setColumnMinimumWidth(0, kColumna);
    pares->addWidget(DBChkADICONT, 0, 0);
    pares->addWidget(DBChkPED_CLAV, 0, 1);
    pares->setRowMinimumHeight(1, 6);
    pares->addWidget(Label25, 2, 0);
    pares->addWidget(Label27, 2, 1);
    pares->addWidget(DBENumPort, 3, 0);
    pares->addWidget(DBEUseApli, 3, 1);
    pares->setRowMinimumHeight(4, 6);
    pares->addWidget(Label26, 5, 0);
    pares->addWidget(Label28, 5, 1);
    pares->addWidget(DBENomArbo, 6, 0);
    pares->addWidget(DBEPasApli, 6, 1);
    pares->setColumnStretch(2, 1);
    panel->addLayout(pares);
    panel->addStretch(1);

    // Edits and the group keep to the left of the column, not centred in it.
    for (int i = 0; i < panel->count(); ++i)
        if (QWidget *control = panel->itemAt(i)->widget())
            panel->setAlignment(control, Qt::AlignLeft);
}
