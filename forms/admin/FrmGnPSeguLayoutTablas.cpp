// The tabs of the weak-password dictionary and of the password history: a grid each, with a
// navigator bar below it.

#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/admin/FrmGnPSeguLayout.h"
#include "forms/admin/PestanaDiccionario.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/controls/TZPField.h"
#include "framework/controls/TZSDBQbe.h"

#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

using namespace frmgnpsegu;
using fw::TZNavegador;

namespace {

// Both grids' datasets open with their current record only while their tab has not been opened:
// a grid out of sight shows nothing, and reads the rows it holds in sight when it is laid out.
constexpr int primerPaqueteSinVer = 1;

// Both grids: tooltip background, titles in black Arial of 11 pixels (8 points at 96 dpi).
void prepararRejilla(fw::TTarvexDBgrid *rejilla) {
    rejilla->setBackgroundColor(fw::colors::clInfoBk());
    QFont titulo(QStringLiteral("Arial"));
    // The size is set in pixels so that the titles do not grow with the screen's resolution: 8
    // points at 96 dpi are 8 * 96 / 72 = 10.67, rounded to 11.
    titulo.setPixelSize(11);
    rejilla->setTitleFont(titulo);
    QHeaderView *cabecera = rejilla->horizontalHeader();
    // This is a copy of the header's palette, so the changes count only once setPalette hands it
    // back. Setting a role without naming a colour group covers active, inactive and disabled,
    // which keeps the titles black in each of them.
    QPalette colores = cabecera->palette();
    for (auto rol : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        colores.setColor(rol, Qt::black);
    cabecera->setPalette(colores);
}

// A column titled with its field's display label.
fw::GridColumn columna(const char *campo, int ancho) {
    // Only the field and the width are set; everything else keeps the defaults of GridColumn. A
    // column with special behaviour is adjusted by the caller before it goes to the grid.
    fw::GridColumn c;
    c.FieldName = QLatin1String(campo);
    c.Width = ancho;
    return c;
}

// The navigators of both tabs: flat, every button but refresh (the dictionary's shows it too).
void prepararNavegador(TZNavegador *navegador, fw::DataSource *origen) {
    navegador->setDataSource(origen);
    navegador->setVisibleButtons(TZNavegador::nbFirst | TZNavegador::nbPrior | TZNavegador::nbNext
                                 | TZNavegador::nbLast | TZNavegador::nbInsert
                                 | TZNavegador::nbDelete | TZNavegador::nbEdit | TZNavegador::nbPost
                                 | TZNavegador::nbCancel);
    navegador->setFlat(true);
}

} // namespace

void TFrmGnPSegu::CrearDiccionario() {
    QWidget *p = Panel6;
    auto *panel = new QVBoxLayout(p);
    panel->setContentsMargins(6, 6, 6, 6);
    panel->setSpacing(4);

    DBGrid1 = nombrar(new fw::TTarvexDBgrid(p), "DBGrid1");
    DBGrid1->setDataSource(DtmGnPSegu != nullptr ? DtmGnPSegu->DtsGnDicla : nullptr);
    if (DtmGnPSegu != nullptr)
        DtmGnPSegu->QryGnDicla->FirstPacketRecords = primerPaqueteSinVer;
    // Empty titles take the fields' display labels: "Clave", "Observaciones".
    DBGrid1->setColumns({columna("NOM_CLAV", 173), columna("OBS_ERVA", 445)});
    prepararRejilla(DBGrid1);

    ZNavegador1 = nombrar(new TZNavegador(p), "ZNavegador1");
    prepararNavegador(ZNavegador1, DtmGnPSegu != nullptr ? DtmGnPSegu->DtsGnDicla : nullptr);

    // Search above the grid; the count, import and export beside the navigator.
    PestanaDiccionario = new TPestanaDiccionario(p, DBGrid1, ZNavegador1, DtmGnPSegu);
    panel->addWidget(PestanaDiccionario->EdtBuscarClave);
    panel->addWidget(DBGrid1, 1);
    auto *barra = new QHBoxLayout;
    barra->addWidget(PestanaDiccionario->LblCuentaClaves);
    barra->addWidget(PestanaDiccionario->LblBusquedaCorta);
    barra->addStretch(1);
    barra->addWidget(PestanaDiccionario->BtnImportarClaves);
    barra->addWidget(PestanaDiccionario->BtnExportarClaves);
    barra->addWidget(ZNavegador1);
    panel->addLayout(barra);

    QAction *importar = new QAction(QStringLiteral("&Importar claves débiles…"), this);
    importar->setObjectName(QStringLiteral("ImportarClaves1"));
    QAction *exportar = new QAction(QStringLiteral("E&xportar claves débiles…"), this);
    exportar->setObjectName(QStringLiteral("ExportarClaves1"));
    Archivo1->insertActions(Salir1, {importar, exportar});
    Archivo1->insertSeparator(Salir1);
    connect(importar, &QAction::triggered, PestanaDiccionario->BtnImportarClaves,
            &QPushButton::click);
    connect(exportar, &QAction::triggered, PestanaDiccionario->BtnExportarClaves,
            &QPushButton::click);
}

void TFrmGnPSegu::CrearHistorico() {
    QWidget *p = Panel5;
    auto *panel = new QVBoxLayout(p);
    panel->setContentsMargins(6, 6, 6, 6);
    panel->setSpacing(4);
    fw::DataSource *historico = DtmGnPSegu != nullptr ? DtmGnPSegu->DtsGnHicla : nullptr;

    DBGrid2 = nombrar(new fw::TTarvexDBgrid(p), "DBGrid2");
    DBGrid2->setDataSource(historico);
    if (DtmGnPSegu != nullptr)
        DtmGnPSegu->QryGnHicla->FirstPacketRecords = primerPaqueteSinVer;
    DBGrid2->CountRecordsAtSource = true; // no tab counts the history for it
    fw::GridColumn usuario = columna("COD_USUA", 79);
    usuario.ButtonStyle = fw::ColumnButtonStyle::Ellipsis; // runs DBGrid2EditButtonClick
    fw::GridColumn nombre = columna("DtfNmbUsuar", 185);
    nombre.ReadOnly = true;
    fw::GridColumn clave = columna("PAS_USUA", 94);
    clave.Masked = true; // one "*" per character, never the stored text
    DBGrid2->setColumns(
        {usuario, nombre, clave, columna("NOM_MAQU", 143), columna("NOM_USUA", 113)});
    prepararRejilla(DBGrid2);

    ZNavegador2 = nombrar(new TZNavegador(p), "ZNavegador2");
    prepararNavegador(ZNavegador2, historico);

    ZSDBQbe1 = nombrar(new fw::TZSDBQbe(p), "ZSDBQbe1");
    ZSDBQbe1->setFixedSize(28, 28);
    ZSDBQbe1->setFlat(true);
    ZSDBQbe1->setHint(QStringLiteral("Query By Example"));
    ZSDBQbe1->Tag = 1;
    ZSDBQbe1->PermiteFiltro = false;
    ZSDBQbe1->SQLUpperCase = true;
    ZSDBQbe1->ExcluirCampos
        = {QStringLiteral("ACT_USUA"), QStringLiteral("ACT_HORA"), QStringLiteral("ACT_ESTA")};

    // Hidden: the user reaches it through the ellipsis of the grid's user column.
    ZPFldCOD_USUA = nombrar(new fw::TZPField(p), "ZPFldCOD_USUA");
    ZPFldCOD_USUA->setVisible(false);
    ZPFldCOD_USUA->setHint(QStringLiteral("Lupa"));
    ZPFldCOD_USUA->Variables = {QStringLiteral("cod_usua")};
    ZPFldCOD_USUA->Destino = {QStringLiteral("COD_USUA")};
    ZPFldCOD_USUA->Titulo = QStringLiteral(" Lista de Usuarios");
    ZPFldCOD_USUA->Titulos = {QStringLiteral("Código"), QStringLiteral("Nombre")};
    ZPFldCOD_USUA->DataBaseName = QStringLiteral("DBTarvex");
    ZPFldCOD_USUA->Tag = 0;
    ZPFldCOD_USUA->DataSet = DtmGnPSegu != nullptr ? DtmGnPSegu->QryGnHicla : nullptr;

    panel->addWidget(DBGrid2, 1);
    auto *barra = new QHBoxLayout;
    barra->addWidget(ZNavegador2);
    barra->addWidget(ZSDBQbe1);
    barra->addStretch(1);
    panel->addLayout(barra);
}
