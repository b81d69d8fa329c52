#include "framework/forms/TfrmMaestroSinEmpresa.h"

#include "framework/controls/ErrorGuard.h"
#include "framework/controls/SystemColors.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/data/DataSource.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/MessageBox.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace fw {

namespace {
template<class T> T *named(T *object, const char *name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

QLabel *statusPanel(QWidget *parent, const char *name) {
    auto *label = named(new QLabel(parent), name);
    label->setFrameShape(QFrame::Panel);
    label->setFrameShadow(QFrame::Sunken);
    label->setContentsMargins(4, 1, 4, 1);
    return label;
}
} // namespace

TfrmMaestroSinEmpresa::TfrmMaestroSinEmpresa(QWidget *parent)
    : QWidget(parent)
    , DCOMCnction(named(new SDCOMConnection(this), "DCOMCnction"))
    , dtsFrm(named(new DataSource(this), "dtsFrm"))
    , NotasTarvex(named(new TZNotas(this), "NotasTarvex")) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    MMnFrm = named(new QMenuBar(this), "MMnFrm");
    layout->setMenuBar(MMnFrm);

    // The tool row: navigator, query by example, view switch.
    auto *tools = new QHBoxLayout;
    tools->setContentsMargins(4, 2, 4, 0);
    ZNvgdrFrm = named(new TZNavegador(this), "ZNvgdrFrm");
    ZNvgdrFrm->setDataSource(dtsFrm);
    ZSDBQbeFrm = named(new TZSDBQbe(this), "ZSDBQbeFrm");
    ZSDBQbeFrm->setFlat(true);
    ZSDBQbeFrm->setHint(QStringLiteral("Query By Example"));
    TBtnVista = named(new QToolButton(this), "TBtnVista");
    TBtnVista->setAutoRaise(true);
    TBtnVista->setFocusPolicy(Qt::NoFocus);
    tools->addWidget(ZNvgdrFrm);
    tools->addWidget(ZSDBQbeFrm);
    tools->addWidget(TBtnVista);
    tools->addStretch(1);
    layout->addLayout(tools);

    // The record area: the form view or the grid.
    PnlGrdFrm = named(new QWidget(this), "PnlGrdFrm");
    views_ = new QStackedLayout(PnlGrdFrm);
    ScBFrm = named(new QScrollArea(PnlGrdFrm), "ScBFrm");
    ScBFrm->setWidgetResizable(true);
    ScBFrm->setFrameShape(QFrame::NoFrame);
    ScBFrm->setFocusPolicy(Qt::NoFocus); // Tab goes from the tool row straight to the controls
    DBGFrm = named(new TTarvexDBgrid(PnlGrdFrm), "DBGFrm");
    DBGFrm->setDataSource(dtsFrm);
    DBGFrm->setReadOnly(true); // records are changed in the form view
    DBGFrm->OnDblClick = [this](QObject *) { showGrid(false); };
    views_->addWidget(ScBFrm);
    views_->addWidget(DBGFrm);
    layout->addWidget(PnlGrdFrm, 1);

    // The status line: state, then the audit stamp.
    auto *status = new QHBoxLayout;
    status->setContentsMargins(2, 0, 2, 2);
    PnlEstado = statusPanel(this, "PnlEstado");
    PnlEstado->setMinimumWidth(90);
    PnlAuditoria = statusPanel(this, "PnlAuditoria");
    status->addWidget(PnlEstado);
    status->addWidget(PnlAuditoria, 1);
    layout->addLayout(status);

    buildMenu();
    TBtnVista->setDefaultAction(VerComoTabla1);

    connect(dtsFrm, &DataSource::dataEvent, this, &TfrmMaestroSinEmpresa::onDataEvent);
    connect(dtsFrm, &DataSource::dataSetChanged, this, &TfrmMaestroSinEmpresa::updateStatus);
    updateStatus();
}

TfrmMaestroSinEmpresa::~TfrmMaestroSinEmpresa() = default;

void TfrmMaestroSinEmpresa::buildMenu() {
    Archivo1 = named(MMnFrm->addMenu(QStringLiteral("&Archivo")), "Archivo1");
    Imprimir3 = named(Archivo1->addAction(QStringLiteral("&Imprimir...")), "Imprimir3");
    PrepararPgina1
        = named(Archivo1->addAction(QStringLiteral("Preparar &Página...")), "PrepararPgina1");
    Imprimir1 = named(Archivo1->addAction(QStringLiteral("Imprimir &Tabla...")), "Imprimir1");
    Archivo1->addSeparator();
    Salir1 = named(Archivo1->addAction(QStringLiteral("&Salir")), "Salir1");
    for (QAction *print : {Imprimir3, PrepararPgina1, Imprimir1})
        connect(print, &QAction::triggered, this, [this] { notAvailable(); });
    connect(Salir1, &QAction::triggered, this, [this] { window()->close(); });

    Ver1 = named(MMnFrm->addMenu(QStringLiteral("&Ver")), "Ver1");
    VerComoTabla1 = named(Ver1->addAction(QStringLiteral("Ver como &tabla")), "VerComoTabla1");
    VerComoTabla1->setCheckable(true);
    VerComoTabla1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // The form may be embedded in a host's window: the shortcut works wherever focus is inside
    // the form.
    VerComoTabla1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    VerComoTabla1->setToolTip(QStringLiteral("Ver como tabla (Ctrl+T)"));
    addAction(VerComoTabla1);
    connect(VerComoTabla1, &QAction::toggled, this, [this](bool grid) { showGrid(grid); });
}

void TfrmMaestroSinEmpresa::notAvailable() {
    ShowMessage(QStringLiteral("La impresión no está disponible en este equipo."));
}

void TfrmMaestroSinEmpresa::FormCreate(QObject *) {
    DataSet *set = dtsFrm->dataSet();
    if (set && !set->active())
        set->open();
    updateStatus();
}

bool TfrmMaestroSinEmpresa::gridShown() const {
    return views_->currentWidget() == DBGFrm;
}

void TfrmMaestroSinEmpresa::showGrid(bool grid) {
    views_->setCurrentWidget(grid ? static_cast<QWidget *>(DBGFrm) : ScBFrm);
    if (VerComoTabla1->isChecked() != grid)
        VerComoTabla1->setChecked(grid);
}

QString TfrmMaestroSinEmpresa::stateText(DataSetState state) {
    switch (state) {
    case DataSetState::Inactive:
        return QStringLiteral("Inactivo");
    case DataSetState::Browse:
    case DataSetState::CalcFields:
        return QStringLiteral("Consultando");
    case DataSetState::Edit:
        return QStringLiteral("Editando");
    case DataSetState::Insert:
        return QStringLiteral("Insertando");
    }
    return {};
}

QString TfrmMaestroSinEmpresa::auditText() const {
    const DataSet *set = dtsFrm->dataSet();
    if (!set || !set->active() || set->isEmpty())
        return {};
    QStringList parts;
    bool stamped = false;
    if (const Field *user = set->findField(QStringLiteral("ACT_USUA"))) {
        stamped = stamped || !user->isNull();
        parts << QStringLiteral("Usuario: %1").arg(user->asString().trimmed());
    }
    if (const Field *time = set->findField(QStringLiteral("ACT_HORA"))) {
        stamped = stamped || !time->isNull();
        const QDateTime stamp = time->asDateTime();
        parts << QStringLiteral("Fecha: %1")
                     .arg(stamp.isValid() ? stamp.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))
                                          : QString());
    }
    if (const Field *mark = set->findField(QStringLiteral("ACT_ESTA"))) {
        stamped = stamped || !mark->isNull();
        parts << QStringLiteral("Estado: %1").arg(mark->asString().trimmed());
    }
    // A row that was never stamped (one being inserted) shows no stamp at all.
    if (!stamped)
        return {};
    return parts.join(QStringLiteral("   "));
}

void TfrmMaestroSinEmpresa::onDataEvent(DataEvent event, Field *) {
    if (event != DataEvent::UpdateRecord)
        updateStatus();
}

void TfrmMaestroSinEmpresa::updateStatus() {
    PnlEstado->setText(stateText(dtsFrm->state()));
    PnlAuditoria->setText(auditText());
}

} // namespace fw
