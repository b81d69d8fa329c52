#include "forms/lookup/Captura.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/controls/SystemColors.h"
#include "framework/core/FormatSettings.h"
#include "framework/core/Text.h"
#include "framework/forms/MessageBox.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QToolButton>
#include <stdexcept>

using namespace Qt::StringLiterals;

TCaptura *Captura = nullptr;

namespace {

// State of the lookup being served. One lookup at a time, on the user-interface thread.
QPointer<fw::TZPField> gPFldActual;      // the button of the run; read on acceptance
const QStringList *gSlTitulos = nullptr; // the button's own Titulos; read only during a run
bool gBoDobleClick = false;              // the run was accepted by a double-click
QString gStBusqueda;                     // search text before the last key or value search

const QColor clNavy(0, 0, 128);
const QString kSinTitulos = u"[Error en TITULOS][Falta definicion de titulos]"_s;

QStringList titulos() {
    return gSlTitulos ? *gSlTitulos : QStringList();
}

// The names of the button's lists are compared in this form.
QString normalizado(const QString &name) {
    return fw::text::trimmed(name).toUpper();
}

// "MS Sans Serif" where the system has it, the system's sans font otherwise.
QFont fuenteDialogo() {
    QFont font(u"MS Sans Serif"_s, 8);
    font.setFamilies(
        {u"MS Sans Serif"_s, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    return font;
}

QFont fuenteAcercaDe() {
    QFont font(u"Arial"_s, 8);
    font.setFamilies({u"Arial"_s, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    return font;
}

// The product logo, drawn here so the module carries no image files.
QPixmap logo() {
    QPixmap pixmap(138, 48);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fondo(0, 0, 0, 48);
    fondo.setColorAt(0, QColor(30, 60, 150));
    fondo.setColorAt(1, clNavy);
    QPainterPath marco;
    marco.addRoundedRect(QRectF(1, 1, 136, 46), 8, 8);
    p.fillPath(marco, fondo);
    p.setPen(QPen(QColor(255, 200, 40), 2));
    p.drawPath(marco);
    p.setBrush(QColor(255, 200, 40));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(10, 12, 24, 24));
    QFont letras(u"Arial"_s, 16, QFont::Bold);
    letras.setFamilies(
        {u"Arial"_s, QFontDatabase::systemFont(QFontDatabase::GeneralFont).family()});
    p.setFont(letras);
    p.setPen(Qt::white);
    p.drawText(QRectF(40, 0, 94, 48), Qt::AlignVCenter | Qt::AlignLeft, u"Tarvex"_s);
    return pixmap;
}

QFrame *panelHundido(QWidget *parent, const QString &name, const QRect &geometry) {
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setGeometry(geometry);
    return panel;
}

QLabel *etiqueta(QWidget *parent, const QString &name, const QString &caption, QPoint at) {
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->move(at);
    label->adjustSize();
    return label;
}

QPushButton *boton(QWidget *parent, const QString &name, const QString &caption,
                   QStyle::StandardPixmap glyph, const QRect &geometry) {
    auto *button = new QPushButton(parent->style()->standardIcon(glyph), caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

// Restores a field's Tag however the write ends.
class MarcaTag {
public:
    explicit MarcaTag(fw::Field &field)
        : field_(field)
        , saved_(field.tag()) {
        field_.setTag(saved_ + 1000);
    }
    ~MarcaTag() { field_.setTag(saved_); }
    MarcaTag(const MarcaTag &) = delete;
    MarcaTag &operator=(const MarcaTag &) = delete;

private:
    fw::Field &field_;
    int saved_;
};

} // namespace

TCaptura::TCaptura(QWidget *owner)
    : QDialog(owner) {
    crearComponentes();
}

TCaptura::~TCaptura() {
    // The dataset's hooks reach the controls: drop them before the controls go.
    CdsTmp->AfterOpen = nullptr;
    Datos1->disconnect(this);
}

void TCaptura::crearComponentes() {
    setObjectName(u"Captura"_s);
    // A dialog border without border icons: no system menu, no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(721, 409);
    setFont(fuenteDialogo());
    fw::colors::setBackground(this, fw::colors::clBtnFace());
    setAutoFillBackground(true);

    CdsTmp = new fw::SClientDataSet(this);
    CdsTmp->setObjectName(u"CdsTmp"_s);
    CdsTmp->ProviderName = u"DtsPTemporal"_s;
    CdsTmp->SAuditFields = false;
    CdsTmp->Company = 0;
    // The whole list at open: each keystroke's search then runs over rows in memory.
    CdsTmp->PacketRecords = -1;
    CdsTmp->AfterOpen = [this](fw::DataSet &ds) { CdsTmpAfterOpen(ds); };
    Datos1 = new fw::DataSource(this);
    Datos1->setObjectName(u"Datos1"_s);
    Datos1->setDataSet(CdsTmp);
    connect(Datos1, &fw::DataSource::dataChange, this,
            [this](fw::Field *field) { fw::guarded([&] { Datos1DataChange(field); }); });

    Label3 = etiqueta(this, u"Label3"_s, u"Campo"_s, {13, 7});
    CmbCampos = new fw::TZsCmbCodigo(this);
    CmbCampos->setObjectName(u"CmbCampos"_s);
    CmbCampos->setGeometry(13, 23, 190, 21);
    CmbCampos->setMaxVisibleItems(15);
    // A pick list that takes no typed text: once filled, an entry is always selected, and the
    // search always has a column.
    connect(CmbCampos, &QComboBox::activated, this,
            [this] { fw::guarded([&] { CmbCamposClick(CmbCampos); }); });

    Label4 = etiqueta(this, u"Label4"_s, u"Busqueda Incremental"_s, {203, 7});
    edtBusqueda = new QLineEdit(this);
    edtBusqueda->setObjectName(u"edtBusqueda"_s);
    edtBusqueda->setGeometry(203, 23, 356, 21);
    edtBusqueda->installEventFilter(this);
    connect(edtBusqueda, &QLineEdit::textChanged, this,
            [this] { fw::guarded([&] { edtBusquedaChange(edtBusqueda); }); });

    Label5 = etiqueta(this, u"Label5"_s, u"Busqueda por Valor"_s, {560, 7});
    edtValor = new QLineEdit(this);
    edtValor->setObjectName(u"edtValor"_s);
    edtValor->setGeometry(560, 23, 121, 21);

    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName(u"SpeedButton1"_s);
    SpeedButton1->setGeometry(681, 19, 28, 28);
    SpeedButton1->setAutoRaise(true);
    SpeedButton1->setFocusPolicy(Qt::NoFocus);
    SpeedButton1->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    connect(SpeedButton1, &QToolButton::clicked, this,
            [this] { fw::guarded([&] { SpeedButton1Click(SpeedButton1); }); });

    DBGrid1 = new fw::TTarvexDBgrid(this);
    DBGrid1->setObjectName(u"DBGrid1"_s);
    DBGrid1->setGeometry(13, 50, 546, 327);
    DBGrid1->setDataSource(Datos1);
    DBGrid1->setReadOnly(true); // no editing option: a pick list
    DBGrid1->setTabKeyNavigation(true);
    DBGrid1->setShowGrid(true);
    DBGrid1->verticalHeader()->setVisible(true);   // the row indicator
    DBGrid1->horizontalHeader()->setVisible(true); // titles
    DBGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    DBGrid1->setColorFilaA(fw::colors::clWindow());
    DBGrid1->setColorFilaB(fw::colors::clInfoBk());
    DBGrid1->setColorFoco(fw::colors::clHighlight());
    DBGrid1->OnDblClick = [this](QObject *sender) { DBGrid1DblClick(sender); };

    ZNavegador1 = new fw::TZNavegador(this);
    ZNavegador1->setObjectName(u"ZNavegador1"_s);
    ZNavegador1->setGeometry(291, 378, 268, 28);
    ZNavegador1->setDataSource(Datos1);
    ZNavegador1->setVisibleButtons(fw::TZNavegador::nbFirst | fw::TZNavegador::nbPrior
                                   | fw::TZNavegador::nbNext | fw::TZNavegador::nbLast);
    ZNavegador1->setFlat(true);

    Panel2 = panelHundido(this, u"Panel2"_s, {565, 50, 145, 148});
    BitBtnAceptar = boton(Panel2, u"BitBtnAceptar"_s, u"Aceptar"_s, QStyle::SP_DialogOkButton,
                          {26, 13, 92, 29});
    BitBtnAceptar->setDefault(true);
    // Modal result 1 whatever the handler met: it reports its own faults and the run still
    // counts as accepted.
    connect(BitBtnAceptar, &QPushButton::clicked, this, [this] {
        fw::guarded([&] { BitBtnAceptarClick(BitBtnAceptar); });
        done(mrOk);
    });
    BitBtn2 = boton(Panel2, u"BitBtn2"_s, u"Cancelar"_s, QStyle::SP_DialogCancelButton,
                    {26, 44, 92, 29});
    connect(BitBtn2, &QPushButton::clicked, this, &TCaptura::reject);
    ZSDBQbe1 = new fw::TZSDBQbe(Panel2);
    ZSDBQbe1->setObjectName(u"ZSDBQbe1"_s);
    ZSDBQbe1->setGeometry(26, 76, 92, 29);
    ZSDBQbe1->setText(u"Query     "_s);
    ZSDBQbe1->setHint(u"Query By Example"_s);
    ZSDBQbe1->setFlat(true);
    ZSDBQbe1->setFocusPolicy(Qt::NoFocus);
    ZSDBQbe1->PermiteFiltro = false;
    ZSDBQbe1->Refrescar = true;
    ZSDBQbe1->SQLUpperCase = true;
    BitBtn3
        = boton(Panel2, u"BitBtn3"_s, u"Ayuda"_s, QStyle::SP_DialogHelpButton, {26, 107, 92, 29});

    sistemas = panelHundido(this, u"sistemas"_s, {565, 199, 145, 117});
    ImgTarvex = new QLabel(sistemas);
    ImgTarvex->setObjectName(u"ImgTarvex"_s);
    ImgTarvex->setGeometry(3, 15, 138, 48);
    ImgTarvex->setScaledContents(true);
    ImgTarvex->setPixmap(logo());
    ImgTarvex->setToolTip(u"Acerca de Tarvex"_s);
    Label1 = etiqueta(sistemas, u"Label1"_s, u"Recursos Humanos"_s, {3, 66});
    LblVersion = etiqueta(sistemas, u"LblVersion"_s, u"Versión"_s, {3, 82});
    LblNmVersion = etiqueta(sistemas, u"LblNmVersion"_s, u"Módulo de Autenticación"_s, {3, 98});
    for (QLabel *label : {Label1, LblVersion, LblNmVersion}) {
        label->setFont(fuenteAcercaDe());
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, clNavy);
        label->setPalette(palette);
        label->setFixedWidth(139);
    }

    setTabOrder(BitBtnAceptar, BitBtn2);
    setTabOrder(BitBtn2, BitBtn3);
    setTabOrder(BitBtn3, CmbCampos);
    setTabOrder(CmbCampos, edtBusqueda);
    setTabOrder(edtBusqueda, edtValor);
    // Through the navigator's buttons one by one: ordering the navigator itself would leave its
    // buttons after the grid, and Shift+Tab from "Aceptar" on them instead of on the grid.
    QWidget *previous = edtValor;
    for (QToolButton *button : ZNavegador1->findChildren<QToolButton *>()) {
        setTabOrder(previous, button);
        previous = button;
    }
    setTabOrder(previous, DBGrid1);
}

// ---- Opening ------------------------------------------------------------------------------------

bool TCaptura::AbrirCaptura(fw::TZPField *PFld) {
    FBoAbrir = PFld->Tag == 0;
    gPFldActual = PFld;
    return EjecutarCaptura(PFld->effectiveRemoteServer(), PFld->DataSet, PFld->SQL, PFld->Variables,
                           PFld->Destino, PFld->Valores, PFld->Titulos, PFld->Titulo);
}

bool TCaptura::EjecutarCaptura(fw::SDCOMConnection *remoteServer, fw::DataSet *targetDataSet,
                               const QStringList &sql, const QStringList &variables,
                               const QStringList &destino, QStringList &valores,
                               const QStringList &titulos, const QString &titulo) {
    bool result = false;
    gBoDobleClick = false;

    FVariables = variables;
    FValores.clear();
    FDestino = destino;

    FDataSet = targetDataSet;
    setWindowTitle(titulo);

    CdsTmp->setRemoteServer(remoteServer);
    CdsTmp->CommandText.clear();
    QString texto;
    for (const QString &line : sql)
        texto += line + u'\n';
    CdsTmp->CommandText = texto;
    CdsTmp->SQL = sql; // so no earlier run's lines stand in for an empty query
    // Nor an earlier run's query-by-example values: the button's query has no parameters.
    CdsTmp->Params.clear();

    ZSDBQbe1->SetDataset(CdsTmp);
    gSlTitulos = &titulos;

    // Any line holding the letters WHERE counts, also inside a longer word: the callers' queries
    // were written to this rule.
    ZSDBQbe1->Tag = 0;
    for (const QString &line : sql) {
        if (line.toUpper().contains(u"WHERE"_s)) {
            ZSDBQbe1->Tag = 1;
            break;
        }
    }

    if (fw::text::isBlank(fw::formats::shortDateFormat()))
        fw::formats::setShortDateFormat(u"dd/MM/yyyy"_s);
    ZSDBQbe1->FormatoFecha = fw::formats::shortDateFormat();

    // The joint of the user's conditions follows the scan above, not the button's own parsing.
    ZSDBQbe1->UsarTagWhere = true;
    ZSDBQbe1->Inicializar(false);

    // Open without rows, so the columns exist before the dialog shows.
    ZSDBQbe1->Zquery(ZSDBQbe1->Tag == 0 ? u" WHERE 1=0"_s : u" AND 1=0"_s);

    DBGrid1->setEnabled(true);

    const int modal = exec();
    if (modal == mrOk)
        result = true;
    if (gBoDobleClick)
        result = true;

    if (!FValores.isEmpty())
        valores = FValores;

    CdsTmp->close();
    return result;
}

void TCaptura::reject() {
    done(mrCancel);
}

void TCaptura::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    if (const QScreen *screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    fw::guarded([this] { FormShow(this); });
}

bool TCaptura::eventFilter(QObject *watched, QEvent *event) {
    if (watched == edtBusqueda && event->type() == QEvent::KeyPress)
        fw::guarded([this] { edtBusquedaKeyPress(edtBusqueda); });
    return QDialog::eventFilter(watched, event); // every key goes on unchanged
}

// ---- Show, titles, field choice -----------------------------------------------------------------

void TCaptura::FormShow(QObject *) {
    ZSDBQbe1->setFlat(false);

    const QDate hoy = Hoy();
    LblVersion->setText(u"Versión "_s + hoy.toString(u"yy"_s) + u".0 "_s + hoy.toString(u"yyyy"_s));

    if (FBoAbrir)
        ZSDBQbe1->Zquery(QString());
    else
        ZSDBQbe1->click(); // the query-by-example dialog over the empty, structured dataset

    // One entry and one code per column. Titles are taken by position; a column past the last
    // title shows its own name, surplus titles are left out.
    const QStringList lista = titulos();
    CmbCampos->clear();
    CmbCampos->setCodigos({});
    for (int i = 0; i < CdsTmp->fieldCount(); ++i) {
        const QString columna = CdsTmp->field(i).fieldName();
        const QString entrada = !lista.isEmpty() && i < lista.size() ? lista.at(i) : columna;
        CmbCampos->addItem(entrada, columna);
    }
    CmbCampos->setItemIndex(0);

    edtBusqueda->setText(QString());
    edtValor->setText(QString());
}

void TCaptura::CdsTmpAfterOpen(fw::DataSet &) {
    const QStringList lista = titulos();
    if (!lista.isEmpty()) {
        if (lista.size() != CdsTmp->fieldCount()) {
            fw::ShowMessage(kSinTitulos);
        } else {
            for (int i = 0; i < CdsTmp->fieldCount(); ++i)
                CdsTmp->field(i).setDisplayLabel(lista.at(i));
        }
    }
    // The grid lays its columns out again under the new headers.
    DBGrid1->layoutColumns();
    DBGrid1->horizontalHeader()->viewport()->update();
}

void TCaptura::CmbCamposClick(QObject *) {
    edtBusqueda->setText(QString());
    edtValor->setText(QString());
}

void TCaptura::Datos1DataChange(fw::Field *) {
    BitBtnAceptar->setEnabled(CdsTmp->recordCount() > 0);
}

// ---- Searching ----------------------------------------------------------------------------------

void TCaptura::edtBusquedaKeyPress(QObject *) {
    gStBusqueda = edtBusqueda->text();
}

void TCaptura::edtBusquedaChange(QObject *) {
    const QString texto = edtBusqueda->text();
    if (texto.isEmpty())
        return;
    if (CmbCampos->ItemIndex() < 0)
        throw fw::DataSetError(u"No hay un campo elegido para la búsqueda"_s);
    const QString columna = CmbCampos->Codigo();
    const fw::Field &campo = CdsTmp->fieldByName(columna);
    // The text becomes a value of the column's type. A null in the current row carries no type
    // of its own, so the column's type decides then too.
    QVariant buscado;
    try {
        buscado = fw::convertTo(campo.dataType(), texto, campo.displayLabel());
    } catch (const fw::ConversionError &) {
        // Not a value of this column: the keystroke is undone, silently.
        edtBusqueda->setText(gStBusqueda);
        edtValor->setText(QString());
        return;
    }
    CdsTmp->locate(columna, buscado, fw::loCaseInsensitive | fw::loPartialKey);
}

void TCaptura::SpeedButton1Click(QObject *) {
    gStBusqueda = edtBusqueda->text();
    edtBusqueda->setText(edtValor->text());
}

// ---- Acceptance ---------------------------------------------------------------------------------

void TCaptura::BitBtnAceptarClick(QObject *) {
    for (qsizetype i = 0; i < FVariables.size(); ++i) {
        const QString linea = QString::number(i + 1);
        const QString nombre = normalizado(FVariables.at(i));
        if (nombre.isEmpty()) {
            fw::ShowMessage(u"[Error en VARIABLES][Linea ("_s + linea + u") vacia ]"_s);
            return;
        }
        FVariables[i] = nombre;

        if (FDataSet) {
            bool existe = false;
            for (int c = 0; c < CdsTmp->fieldCount() && !existe; ++c)
                existe = normalizado(CdsTmp->field(c).fieldName()) == nombre;
            if (!existe) {
                fw::ShowMessage(u"[Error en VARIABLES][no existe variable <"_s + nombre
                                + u"> en Query ]"_s);
                return;
            }
        }
        const QString valor = CdsTmp->fieldByName(nombre).asString();
        FValores << valor;
        if (!FDataSet)
            continue;

        if (i >= FDestino.size())
            throw std::out_of_range(
                u"Índice de lista fuera de límites (%1) en DESTINO"_s.arg(i).toStdString());
        const QString destino = normalizado(FDestino.at(i));
        FDestino[i] = destino;
        if (destino.isEmpty()) {
            fw::ShowMessage(u"[Error en DESTINO][Linea ("_s + linea + u") vacia ]"_s);
            return;
        }
        // The dialog never starts an edit or an insert itself.
        if (!FDataSet->isEditing())
            continue;

        if (fw::TZPField *boton = gPFldActual) {
            if (!boton->LookUpField.isEmpty()) {
                const fw::Field *campo = CdsTmp->findField(fw::text::trimmed(boton->LookUpField));
                if (campo)
                    boton->LookUpValue = campo->asString();
                else
                    fw::ShowError(u" Error de parametrización de componente ["_s
                                  + boton->objectName() + u"] campo LookUpField ["_s
                                  + boton->LookUpField
                                  + u"] no encontrado en query de consulta "_s);
            } else {
                boton->LookUpValue.clear();
            }
        }

        // The Tag 1000 higher tells the target's handlers that the lookup is writing.
        fw::Field &campoDestino = FDataSet->fieldByName(destino);
        const MarcaTag marca(campoDestino);
        campoDestino.setAsString(valor);
    }
}

void TCaptura::DBGrid1DblClick(QObject *) {
    if (CdsTmp->recordCount() <= 0)
        return;
    // An error here leaves the dialog open: it ends the handler before the close and the flag.
    BitBtnAceptarClick(BitBtnAceptar);
    done(mrCancel);
    gBoDobleClick = true;
}
