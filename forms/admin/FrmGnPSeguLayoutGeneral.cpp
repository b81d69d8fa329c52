// The tab "&General": the master switch above a group box of one rule per line.

#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmGnPSeguLayout.h"

#include <QFrame>
#include <QGroupBox>
#include <QVBoxLayout>

using namespace frmgnpsegu;

// Builds the tab on Panel1: the master switch, a hint for the first use, and GroupBox1 with its
// fifteen lines of rules. Every box and edit is bound to dtsFrm as it is created, so that source
// must already exist, and Panel1 must not have a layout yet. The controls are created first and
// arranged at the end; both orders agree, which keeps Qt's default tab order in step with the
// lines on screen. No handler is connected here.
void TFrmGnPSegu::CrearGeneral() {
    QWidget *p = Panel1;
    auto *panel = new QVBoxLayout(p);
    panel->setContentsMargins(8, 6, 8, 6);
    panel->setSpacing(4);

    DBCBACT_SEGU = casilla(p, "DBCBACT_SEGU", QStringLiteral("Activar Parámetros de Seguridad"),
                           dtsFrm, "ACT_SEGU");
    panel->addWidget(DBCBACT_SEGU);

    // The hint lies between the switch and the group. Its text names the Insert key, Ctrl+S and
    // the caption of the switch above, so a change to any of these has to be repeated here.
    LblPrimerPaso = etiqueta(
        p, "LblPrimerPaso",
        QStringLiteral("Aún no hay parámetros de seguridad guardados. Primer paso: pulse "
                       "Insertar en el navegador (tecla Insert), marque \"Activar Parámetros de "
                       "Seguridad\" y las reglas que necesite, y grabe (Ctrl+S)."));
    LblPrimerPaso->setWordWrap(true);
    LblPrimerPaso->setFrameShape(QFrame::StyledPanel);
    LblPrimerPaso->setMargin(6);
    fw::colors::setBackground(LblPrimerPaso, fw::colors::clInfoBk());
    // A label leaves its background to its parent by default; filling it makes the tooltip colour
    // cover the whole framed area.
    LblPrimerPaso->setAutoFillBackground(true);
    // The hint starts hidden, and a layout reserves no room for a hidden widget, so the group sits
    // directly under the switch until the hint is shown.
    LblPrimerPaso->hide();
    panel->addWidget(LblPrimerPaso);

    GroupBox1 = nombrar(new QGroupBox(p), "GroupBox1");
    panel->addWidget(GroupBox1);
    // The stretch takes the spare height of the tab, so the group box keeps its natural height and
    // its lines stay close together.
    panel->addStretch(1);
    QWidget *g = GroupBox1;
    auto *filas = new QVBoxLayout(g);
    filas->setContentsMargins(10, 6, 10, 6);
    filas->setSpacing(2);

    // Edits of a one-character count and of a number of days.
    constexpr int kCifra = 32;
    // Shared by the four edits that hold days: NUM_DBLO, NUM_DDEL, DIA_EXPI and PER_PASS.
    constexpr int kDias = 48;

    DBCBUSA_DICC = casilla(g, "DBCBUSA_DICC", QStringLiteral("Usar Diccionar de Claves No Válidas"),
                           dtsFrm, "USA_DICC");
    DBCBUSA_DICU
        = casilla(g, "DBCBUSA_DICU", QStringLiteral("Usar Diccionar de Usuarios No Válidas"),
                  dtsFrm, "USA_DICU");
    DBCBENC_CLAV
        = casilla(g, "DBCBENC_CLAV", QStringLiteral("Encriptar Claves"), dtsFrm, "ENC_CLAV");
    // This caption is used again for the BLO_USUA box below. Here the number counts connection
    // attempts, there it counts days of inactivity; only the label after the edit shows the
    // difference.
    DBCBINA_USUA = casilla(g, "DBCBINA_USUA", QStringLiteral("Inactivar Usuarios despues de "),
                           dtsFrm, "INA_USUA");
    DBEdtINA_NINT = edicion(g, "DBEdtINA_NINT", dtsFrm, "INA_NINT", kCifra);
    Label4 = etiqueta(g, "Label4", QStringLiteral("Intentos de Conexión"));
    DBCBINA_VENC = casilla(
        g, "DBCBINA_VENC",
        QStringLiteral("Inactivar Usuarios Sino Cambia la Clave luego de la Fecha de Expiración"),
        dtsFrm, "INA_VENC");
    DBCBGEN_LERR
        = casilla(g, "DBCBGEN_LERR", QStringLiteral("Generar Log por Error de Clave Ingresa"),
                  dtsFrm, "GEN_LERR");
    DBCBCAM_CADM = casilla(g, "DBCBCAM_CADM",
                           QStringLiteral("Forzar Cambio de Clave Si el Administrador Modifica la "
                                          "Clave"),
                           dtsFrm, "CAM_CADM");
    // Control and field names differ in this part: DBChNUMDBLO holds the switch BLO_USUA, while
    // DBNUM_DBLO holds the number NUM_DBLO. DBChNUMDDEL with DEL_USUA and DBNUM_DDEL with NUM_DDEL
    // follow the same pattern.
    DBChNUMDBLO = casilla(g, "DBChNUMDBLO", QStringLiteral("Inactivar Usuarios despues de "),
                          dtsFrm, "BLO_USUA");
    DBNUM_DBLO = edicion(g, "DBNUM_DBLO", dtsFrm, "NUM_DBLO", kDias);
    Label5 = etiqueta(g, "Label5", QStringLiteral("Dias de Inactividad"));
    DBChNUMDDEL = casilla(g, "DBChNUMDDEL", QStringLiteral("Borrar Usuarios despues de"), dtsFrm,
                          "DEL_USUA");
    DBNUM_DDEL = edicion(g, "DBNUM_DDEL", dtsFrm, "NUM_DDEL", kDias);
    Label6 = etiqueta(g, "Label6", QStringLiteral("Dias de Inactividad"));
    DBChEXPCLAV = casilla(g, "DBChEXPCLAV", QStringLiteral("Advertir al Usuario a los"), dtsFrm,
                          "EXP_CLAV");
    // Despite its name this edit is bound to DIA_EXPI, the number of days; EXP_CLAV is the field
    // of the box before it. Binding by the control's name would put both on the same field.
    DBEXP_CLAV = edicion(g, "DBEXP_CLAV", dtsFrm, "DIA_EXPI", kDias);
    Label8 = etiqueta(g, "Label8", QStringLiteral("Dias Antes de Expirar la Clave"));
    DBChCAMPASS
        = casilla(g, "DBChCAMPASS", QStringLiteral("Cambiar Clave cada"), dtsFrm, "CAM_PASS");
    DBPER_PASS = edicion(g, "DBPER_PASS", dtsFrm, "PER_PASS", kDias);
    Label9 = etiqueta(g, "Label9", QStringLiteral("Dias"));
    DBChRES_CLAV = casilla(g, "DBChRES_CLAV", QStringLiteral("Resetear Clave por el Usuario"),
                           dtsFrm, "RES_CLAV");
    DBChHIS_USUA
        = casilla(g, "DBChHIS_USUA", QStringLiteral("Historico de Usuarios"), dtsFrm, "HIS_USUA");
    DBChUTI_ESQU
        = casilla(g, "DBChUTI_ESQU", QStringLiteral("Utilizar Esquema de seguridad Oracle"), dtsFrm,
                  "UTI_ESQU");
    // The record declares uti_tble and nom_tble in lower case; fields match without regard to
    // case. The box is bound before its edit, so a record being shown leaves the edit showing
    // the stored name rather than the default the box's handler puts in.
    DBCUtiTble = casilla(g, "DBCUtiTble", QStringLiteral("Utiliza TableSpace"), dtsFrm, "UTI_TBLE");
    Label10 = etiqueta(g, "Label10", QStringLiteral("TableSpace: "));
    DBEdit1 = edicion(g, "DBEdit1", dtsFrm, "NOM_TBLE", 220);

    // Six of the lines join a box to its edit and label through fila; the other nine are a box
    // alone. A new rule must be added here as well as created above, or it stays outside the
    // layout at the group's top left corner.
    filas->addWidget(DBCBUSA_DICC);
    filas->addWidget(DBCBUSA_DICU);
    filas->addWidget(DBCBENC_CLAV);
    filas->addLayout(fila({DBCBINA_USUA, DBEdtINA_NINT, Label4}));
    filas->addWidget(DBCBINA_VENC);
    filas->addWidget(DBCBGEN_LERR);
    filas->addWidget(DBCBCAM_CADM);
    filas->addLayout(fila({DBChNUMDBLO, DBNUM_DBLO, Label5}));
    filas->addLayout(fila({DBChNUMDDEL, DBNUM_DDEL, Label6}));
    filas->addLayout(fila({DBChEXPCLAV, DBEXP_CLAV, Label8}));
    filas->addLayout(fila({DBChCAMPASS, DBPER_PASS, Label9}));
    filas->addWidget(DBChRES_CLAV);
    filas->addWidget(DBChHIS_USUA);
    filas->addWidget(DBChUTI_ESQU);
    filas->addLayout(fila({DBCUtiTble, Label10, DBEdit1}));
}
