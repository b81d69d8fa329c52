// The tab "&Claves de Acceso": comparisons with the user code and the previous password on the
// left; length, password history and kind of characters on the right; capital letters across
// the bottom.

#include "data/Codes.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmGnPSeguLayout.h"
#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/TDBCmbCodigoBox.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QVBoxLayout>

using namespace frmgnpsegu;

// Builds the tab on Panel3 and keeps each control in a member of the form, so the form's other
// methods can reach it. The group boxes are filled one after another and placed in the grid only
// at the end. Panel3 and dtsFrm must exist beforehand, and Panel3 must have no layout yet, since a
// widget takes only one. The Qt parent owns what is created here. Controls are created in reading
// order, which is also Qt's default tab order.
void TFrmGnPSegu::CrearClaves() {
    QWidget *p = Panel3;
    auto *panel = new QGridLayout(p);
    panel->setContentsMargins(8, 8, 8, 8);
    panel->setHorizontalSpacing(8);
    panel->setVerticalSpacing(6);

    // Fixed widths in pixels: the narrow one serves CON_NCSE and CON_NUCA, the wider one the other
    // numeric edits of the tab. They limit what is visible, not what can be typed or stored.
    constexpr int kCifra = 32;
    constexpr int kNumero = 40;

    // Left: comparisons.
    GroupBox4 = nombrar(new QGroupBox(p), "GroupBox4");
    {
        // The braces give each group its own g and its own row layout, so the same short names can
        // be used again below. Controls are created with g as parent because their positions are
        // relative to the group box.
        QWidget *g = GroupBox4;
        auto *filas = new QVBoxLayout(g);
        filas->setContentsMargins(10, 8, 10, 8);
        filas->setSpacing(6);
        DBCBCON_CSEG
            = casilla(g, "DBCBCON_CSEG", QStringLiteral("No Permitir Caracteres Seguidos."), dtsFrm,
                      "CON_CSEG");
        Label7 = etiqueta(g, "Label7", QStringLiteral("Nro. Caracteres:"));
        DBEdtCON_NCSE = edicion(g, "DBEdtCON_NCSE", dtsFrm, "CON_NCSE", kCifra);
        DBCBCON_CIGU
            = casilla(g, "DBCBCON_CIGU", QStringLiteral("Clave No Pueden Ser Igual al Usuario"),
                      dtsFrm, "CON_CIGU");
        DBCBCON_CINV
            = casilla(g, "DBCBCON_CINV", QStringLiteral("Clave No Puede Ser Inversa al Usuario"),
                      dtsFrm, "CON_CINV");
        // This caption ends in a space because the sentence goes on through the edit and Label1:
        // "Clave No Puede Tener", a number, "Caracteres del Usuario". The CON_NCAN box below has
        // the same caption, so only the label after its edit tells the two rules apart.
        DBCBCON_CNCA = casilla(g, "DBCBCON_CNCA", QStringLiteral("Clave No Puede Tener "), dtsFrm,
                               "CON_CNCA");
        DBEdtCON_CNUC = edicion(g, "DBEdtCON_CNUC", dtsFrm, "CON_CNUC", kNumero);
        Label1 = etiqueta(g, "Label1", QStringLiteral("Caracteres del Usuario"));
        DBCBCON_IGAN
            = casilla(g, "DBCBCON_IGAN", QStringLiteral("Clave No Pueden Ser Igual a la Anterior"),
                      dtsFrm, "CON_IGAN");
        DBCBCON_INAN
            = casilla(g, "DBCBCON_INAN", QStringLiteral("Clave No Puede Ser Inversa a la Anterior"),
                      dtsFrm, "CON_INAN");
        DBCBCON_NCAN = casilla(g, "DBCBCON_NCAN", QStringLiteral("Clave No Puede Tener "), dtsFrm,
                               "CON_NCAN");
        DBEdtCON_NUCA = edicion(g, "DBEdtCON_NUCA", dtsFrm, "CON_NUCA", kCifra);
        Label3 = etiqueta(g, "Label3", QStringLiteral("Caracteres de la Anterior"));

        // fila returns a layout without a parent; addLayout hands it to filas, which then owns it.
        // A rule with a number needs such a line, while a rule that is only a box goes in
        // directly.
        filas->addLayout(fila({DBCBCON_CSEG, Label7, DBEdtCON_NCSE}));
        filas->addWidget(DBCBCON_CIGU);
        filas->addWidget(DBCBCON_CINV);
        filas->addLayout(fila({DBCBCON_CNCA, DBEdtCON_CNUC, Label1}));
        filas->addWidget(DBCBCON_IGAN);
        filas->addWidget(DBCBCON_INAN);
        filas->addLayout(fila({DBCBCON_NCAN, DBEdtCON_NUCA, Label3}));
        // GroupBox4 is as tall as the three groups beside it, so the stretch collects the spare
        // height under the last rule instead of spreading the lines apart.
        filas->addStretch(1);
    }

    // Right, top: the length limits on one line.
    GroupBox5 = nombrar(new QGroupBox(QStringLiteral("  Longitud  "), p), "GroupBox5");
    {
        QWidget *g = GroupBox5;
        auto *linea = new QHBoxLayout(g);
        linea->setContentsMargins(10, 4, 10, 6);
        DBCBUSA_LOMI
            = casilla(g, "DBCBUSA_LOMI", QStringLiteral("Longitud Mínima"), dtsFrm, "USA_LOMI");
        DBEdtLON_MINI = edicion(g, "DBEdtLON_MINI", dtsFrm, "LON_MINI", kNumero);
        DBCBUSA_LOMA
            = casilla(g, "DBCBUSA_LOMA", QStringLiteral("Longitud Máxima"), dtsFrm, "USA_LOMA");
        DBEdtLON_MAXI = edicion(g, "DBEdtLON_MAXI", dtsFrm, "LON_MAXI", kNumero);
        linea->addWidget(DBCBUSA_LOMI);
        linea->addWidget(DBEdtLON_MINI);
        linea->addSpacing(12);
        linea->addWidget(DBCBUSA_LOMA);
        linea->addWidget(DBEdtLON_MAXI);
        linea->addStretch(1);
    }

    // Right, middle: the password history. Its switch takes the group's title line, over the
    // border, as a titled group's caption would.
    GroupBox2 = nombrar(new QGroupBox(QStringLiteral("  "), p), "GroupBox2");
    {
        QWidget *g = GroupBox2;
        DBCBUSA_HCLA = casilla(g, "DBCBUSA_HCLA", QStringLiteral("User Histórico de Claves"),
                               dtsFrm, "USA_HCLA");
        DBCBUSA_HCLA->setAutoFillBackground(true); // hides the border line behind the text
        DBCBUSA_HCLA->adjustSize();
        // The box is deliberately left out of the layout made below, which would otherwise move it
        // down among the other controls. Without a layout nothing sizes it, hence adjustSize
        // before the move. The position is relative to GroupBox2: 8 pixels in from the left, at
        // the very top. A caption changed later would need adjustSize again.
        DBCBUSA_HCLA->move(8, 0);
        auto *linea = new QHBoxLayout(g);
        linea->setContentsMargins(10, 6, 10, 6);
        Label2 = etiqueta(g, "Label2", QStringLiteral("Duración de Invalidez de Claves:"));
        DBEdtCON_DINV = edicion(g, "DBEdtCON_DINV", dtsFrm, "CON_DINV", kNumero);
        DBCCBCON_TDIN = nombrar(new fw::TDBCmbCodigoBox(g), "DBCCBCON_TDIN");
        // Each entry pairs the text shown with the code that belongs to it. The list is filled
        // before the box is bound, so it is complete by the time a record's CON_TDIN can arrive.
        for (const auto &unidad : codes::ConTdin)
            DBCCBCON_TDIN->addItem(unidad.text.toString(), unidad.code.toString());
        DBCCBCON_TDIN->setDataSource(dtsFrm);
        DBCCBCON_TDIN->setDataField(QStringLiteral("CON_TDIN"));
        DBCCBCON_TDIN->setFixedWidth(96);
        fw::colors::setBackground(DBCCBCON_TDIN, fw::colors::clWindow());
        linea->addWidget(Label2);
        linea->addWidget(DBEdtCON_DINV);
        linea->addWidget(DBCCBCON_TDIN);
        linea->addStretch(1);
    }

    // Right, bottom: the kind of characters, in two columns.
    DBRGCON_TCAR = nombrar(new fw::DBRadioGroup(QStringLiteral("  Tipo de Caracteres  "), p),
                           "DBRGCON_TCAR");
    DBRGCON_TCAR->setColumns(2);
    // Texts and codes come from the same list in the same order, so an item's position leads to
    // its code. Reordering codes::ConTcar moves the items on screen along with their codes.
    llenarOpciones(DBRGCON_TCAR, codes::ConTcar);
    DBRGCON_TCAR->setDataSource(dtsFrm);
    DBRGCON_TCAR->setDataField(QStringLiteral("CON_TCAR"));

    // Bottom: capital letters.
    GroupBox3 = nombrar(new QGroupBox(QStringLiteral("Letras Mayúsculas"), p), "GroupBox3");
    {
        QWidget *g = GroupBox3;
        auto *linea = new QHBoxLayout(g);
        linea->setContentsMargins(10, 4, 10, 6);
        DbcLET_MAYU = casilla(g, "DbcLET_MAYU", QStringLiteral("Utilizar Letras Mayúsculas"),
                              dtsFrm, "LET_MAYU");
        LblNumeroLetras
            = etiqueta(g, "LblNumeroLetras", QStringLiteral("Número mínimo de Letras Mayúsculas"));
        DbeNUM_LMAY = edicion(g, "DbeNUM_LMAY", dtsFrm, "NUM_LMAY", kNumero);
        linea->addWidget(DbcLET_MAYU);
        linea->addSpacing(24);
        linea->addWidget(LblNumeroLetras);
        linea->addWidget(DbeNUM_LMAY);
        linea->addStretch(1);
    }

    // GroupBox4 spans rows 0 to 2 of the left column, level with the three groups stacked on the
    // right; GroupBox3 takes row 3 across both columns. A further group on the right would need a
    // larger span here and a lower row for GroupBox3.
    panel->addWidget(GroupBox4, 0, 0, 3, 1);
    panel->addWidget(GroupBox5, 0, 1);
    panel->addWidget(GroupBox2, 1, 1);
    panel->addWidget(DBRGCON_TCAR, 2, 1);
    panel->addWidget(GroupBox3, 3, 0, 1, 2);
    // Row 4 holds nothing and is the only row with a stretch, so extra height gathers below the
    // groups. The equal column stretches share extra width evenly between the two sides.
    panel->setRowStretch(4, 1);
    panel->setColumnStretch(0, 1);
    panel->setColumnStretch(1, 1);
}
