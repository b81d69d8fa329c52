/*
 * Builds the common frame of the maintenance screens and keeps its view switch and status line in
 * step with the data. The constructor creates the components and wires them to dtsFrm;
 * afterConstruction then runs the virtual FormCreate and opens the dataset. Events of the chosen
 * status source lead to updateStatus, which rewrites the status panels from the current state and
 * row. Changes of view pass through showGrid, which keeps the checkable action VerComoTabla1 and
 * the stacked layout in agreement.
 */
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
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace fw {

namespace {
// Hands back the same pointer with its own type, so a component can be created, named and assigned
// in one expression, even in the constructor's initializer list.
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

// The order of the steps matters: the menu bar has to exist before buildMenu fills it, and the
// status panels before setStatusSource writes to them. FormCreate is not called from here because
// a virtual call in a constructor would not reach the derived form's override.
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
    ZNvgdrFrm->setShortcutScope(this);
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
    // The widget a derived form sets here is resized with the area, and scroll bars appear only
    // when it cannot shrink further.
    ScBFrm->setWidgetResizable(true);
    ScBFrm->setFrameShape(QFrame::NoFrame);
    ScBFrm->setFocusPolicy(Qt::NoFocus); // Tab goes from the tool row straight to the controls
    DBGFrm = named(new TTarvexDBgrid(PnlGrdFrm), "DBGFrm");
    DBGFrm->setDataSource(dtsFrm);
    DBGFrm->setReadOnly(true); // records are changed in the form view
    // Going through showGrid also unchecks VerComoTabla1, so the menu entry and the tool button
    // follow the double click.
    DBGFrm->OnDblClick = [this](QObject *) { showGrid(false); };
    // A QStackedLayout makes the first widget added the current one, so adding ScBFrm before the
    // grid is what makes the form view the initial one and matches the unchecked action.
    views_->addWidget(ScBFrm);
    views_->addWidget(DBGFrm);
    // The stretch of 1 gives the record area the spare height; the tool row and status line keep
    // their own.
    layout->addWidget(PnlGrdFrm, 1);

    // The status line: state, then the audit stamp.
    auto *status = new QHBoxLayout;
    status->setContentsMargins(2, 0, 2, 2);
    PnlEstado = statusPanel(this, "PnlEstado");
    PnlEstado->setMinimumWidth(90);
    PnlAuditoria = statusPanel(this, "PnlAuditoria");
    PnlConexion = statusPanel(this, "PnlConexion");
    status->addWidget(PnlEstado);
    status->addWidget(PnlAuditoria, 1);
    status->addWidget(PnlConexion);
    layout->addLayout(status);

    // buildMenu creates VerComoTabla1, so it must run before the tool button takes that action as
    // its default.
    buildMenu();
    TBtnVista->setDefaultAction(VerComoTabla1);

    // Comes last because it refreshes the status line at once. No dataset is set yet, so the audit
    // text is empty.
    setStatusSource(dtsFrm);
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
    // The three print entries share one handler, which only tells the user that printing is not
    // available.
    for (QAction *print : {Imprimir3, PrepararPgina1, Imprimir1})
        connect(print, &QAction::triggered, this, [this] { notAvailable(); });
    // window() is the top-level window, so when the form is embedded this closes the host's window
    // and not just the form.
    connect(Salir1, &QAction::triggered, this, [this] { window()->close(); });

    Ver1 = named(MMnFrm->addMenu(QStringLiteral("&Ver")), "Ver1");
    VerComoTabla1 = named(Ver1->addAction(QStringLiteral("Ver como &tabla")), "VerComoTabla1");
    VerComoTabla1->setCheckable(true);
    VerComoTabla1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    // The form may be embedded in a host's window: the shortcut works wherever focus is inside
    // the form.
    VerComoTabla1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    VerComoTabla1->setToolTip(QStringLiteral("Ver como tabla (Ctrl+T)"));
    // A shortcut with this context works within the widgets its action was added to. Being in the
    // menu alone would not cover the form's controls, so the action is added to the form as well.
    addAction(VerComoTabla1);
    // Connected to toggled and not to triggered, so a setChecked from code switches the view just
    // as a click does.
    connect(VerComoTabla1, &QAction::toggled, this, [this](bool grid) { showGrid(grid); });

    Ayuda1 = named(MMnFrm->addMenu(QStringLiteral("A&yuda")), "Ayuda1");
    AtajosTeclado1
        = named(Ayuda1->addAction(QStringLiteral("&Atajos de teclado")), "AtajosTeclado1");
    AtajosTeclado1->setShortcut(QKeySequence(Qt::Key_F1));
    AtajosTeclado1->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(AtajosTeclado1);
    connect(AtajosTeclado1, &QAction::triggered, this, [this] { showShortcuts(); });
}

// The navigator's keys are asked of TZNavegador, so those rows follow its key names. An override
// should start from this list and append to it, since showShortcuts shows just what the virtual
// call returns.
std::vector<TfrmMaestroSinEmpresa::Shortcut> TfrmMaestroSinEmpresa::shortcuts() const {
    using Nav = TZNavegador;
    std::vector<Shortcut> list = {
        {Nav::keyName(Nav::nbInsert), QStringLiteral("Insertar un registro")},
        {Nav::keyName(Nav::nbPost), QStringLiteral("Grabar el registro")},
        {Nav::keyName(Nav::nbCancel),
         QStringLiteral("Cancelar los cambios del registro (en una celda que se edita, primero "
                        "deshace la celda)")},
        {Nav::keyName(Nav::nbDelete), QStringLiteral("Borrar el registro (pide confirmación)")},
        {Nav::keyName(Nav::nbRefresh), QStringLiteral("Volver a leer los registros")},
    };
    // These two key texts are written by hand and must be kept equal to the shortcuts set in
    // buildMenu.
    list.push_back({QStringLiteral("Ctrl+T"), QStringLiteral("Ver como tabla o como formulario")});
    list.push_back({QStringLiteral("F1"), QStringLiteral("Esta lista de atajos")});
    list.push_back({QStringLiteral("Tab, Mayús+Tab"),
                    QStringLiteral("Pasar al control siguiente o al anterior")});
    list.push_back(
        {QStringLiteral("Espacio"), QStringLiteral("Marcar una casilla, pulsar un botón")});
    return list;
}

// The dialog lives on the stack and owns its table, buttons and layout, so all of them go when
// exec returns and the function ends.
void TfrmMaestroSinEmpresa::showShortcuts() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("DlgAtajos"));
    dialog.setWindowTitle(QStringLiteral("Atajos de teclado"));
    const std::vector<Shortcut> list = shortcuts();
    auto *table = named(new QTableWidget(static_cast<int>(list.size()), 2, &dialog), "TblAtajos");
    table->setHorizontalHeaderLabels({QStringLiteral("Tecla"), QStringLiteral("Acción")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int row = 0; row < static_cast<int>(list.size()); ++row) {
        const Shortcut &entry = list[static_cast<std::size_t>(row)];
        table->setItem(row, 0, new QTableWidgetItem(entry.keys));
        table->setItem(row, 1, new QTableWidgetItem(entry.action));
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("Cerrar"));
    // Close has the reject role in a QDialogButtonBox, so pressing it emits rejected and not
    // accepted.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    // Header length, both frame edges and 40 pixels to spare, but never under 460. A header of 500
    // with a frame of 1 gives 542, which is used; a header of 300 gives 342, so the dialog opens
    // at 460.
    const int width = table->horizontalHeader()->length() + 2 * table->frameWidth() + 40;
    dialog.resize(std::max(width, 460), 420);
    dialog.exec();
}

void TfrmMaestroSinEmpresa::notAvailable() {
    ShowMessage(QStringLiteral("La impresión no está disponible en este equipo."));
}

namespace {
// One flag for the whole process, returned by reference so that setOpenInStartUp can write it. It
// is read when a form starts, so it has to be set before the form is created.
bool &openingInStartUp() {
    static bool inStartUp = false;
    return inStartUp;
}
} // namespace

void TfrmMaestroSinEmpresa::setOpenInStartUp(bool inStartUp) {
    openingInStartUp() = inStartUp;
}

bool TfrmMaestroSinEmpresa::openInStartUp() {
    return openingInStartUp();
}

// Derived forms must set the dataset before calling this, or OpenRecord finds nothing to open
// here.
void TfrmMaestroSinEmpresa::FormCreate(QObject *) {
    if (openInStartUp())
        OpenRecord();
    updateStatus();
}

// FormCreate is virtual, so the derived form's start-up runs first. If it has already opened the
// dataset, the second step finds it active and only refreshes the status line, so RecordOpened
// does not run twice.
void TfrmMaestroSinEmpresa::afterConstruction() {
    FormCreate(this);
    OpenRecord();
}

void TfrmMaestroSinEmpresa::OpenRecord() {
    DataSet *set = dtsFrm->dataSet();
    if (set && !set->active()) {
        // If open throws, RecordOpened and the status refresh are skipped and the error reaches
        // the caller. The active test above makes repeated calls harmless, but a dataset closed
        // since then is opened again and RecordOpened runs again.
        set->open();
        RecordOpened();
    }
    updateStatus();
}

void TfrmMaestroSinEmpresa::setStatusSource(DataSource *source) {
    if (source == nullptr)
        source = dtsFrm;
    // The former source is dropped first; otherwise its events would go on refreshing the line,
    // and setting the same source twice would refresh it twice per event. On the first call both
    // connections are empty and disconnecting them does nothing.
    disconnect(statusEvents_);
    disconnect(statusChanges_);
    statusSource_ = source;
    statusEvents_
        = connect(source, &DataSource::dataEvent, this, &TfrmMaestroSinEmpresa::onDataEvent);
    statusChanges_
        = connect(source, &DataSource::dataSetChanged, this, &TfrmMaestroSinEmpresa::updateStatus);
    updateStatus();
}

DataSource *TfrmMaestroSinEmpresa::statusSource() const {
    // statusSource_ is a QPointer, so it turns null when a derived form's source is destroyed, and
    // readers then get dtsFrm instead of a dangling pointer.
    return statusSource_ ? statusSource_.data() : dtsFrm;
}

bool TfrmMaestroSinEmpresa::gridShown() const {
    return views_->currentWidget() == DBGFrm;
}

// This and the action's toggled signal call each other, and the comparison ends the loop. On a
// double click in the grid, showGrid(false) finds the action checked and unchecks it; toggled
// calls showGrid(false) again, which now finds both equal and stops.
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
    // CalcFields reads as browsing, so the panel shows no separate state while fields are
    // calculated.
    case DataSetState::CalcFields:
        return QStringLiteral("Consultando");
    case DataSetState::Edit:
        return QStringLiteral("Editando");
    case DataSetState::Insert:
        return QStringLiteral("Insertando");
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so
    // compilers can warn when a new state is not handled.
    return {};
}

// Each of the three columns is optional: one the dataset lacks is left out, while one that is null
// keeps its label with no value. With user "ANA ", a null time and state "A ", the parts are
// "Usuario: ANA", "Fecha: " and "Estado: A", joined by three spaces.
QString TfrmMaestroSinEmpresa::auditText() const {
    const DataSet *set = statusSource()->dataSet();
    if (!set || !set->active() || set->isEmpty())
        return {};
    QStringList parts;
    // Turns true as soon as one of the columns found is not null, so a partly filled stamp is
    // still shown.
    bool stamped = false;
    if (const Field *user = set->findField(QStringLiteral("ACT_USUA"))) {
        stamped = stamped || !user->isNull();
        parts << QStringLiteral("Usuario: %1").arg(user->asString().trimmed());
    }
    if (const Field *time = set->findField(QStringLiteral("ACT_HORA"))) {
        stamped = stamped || !time->isNull();
        const QDateTime stamp = time->asDateTime();
        // An invalid time gives an empty text after the label. The hours run from 00 to 23, as the
        // format has no AM/PM mark.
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
    // UpdateRecord is the one event that leaves the status line as it is.
    if (event != DataEvent::UpdateRecord)
        updateStatus();
}

void TfrmMaestroSinEmpresa::updateStatus() {
    PnlEstado->setText(stateText(statusSource()->state()));
    PnlAuditoria->setText(auditText());
    // The connection shown is always the form's own DCOMCnction, even when setStatusSource has
    // named another data source. It is read again at each refresh, and the panel is hidden while
    // the label is empty so that no blank frame is left in the line.
    const SDCOMConnection::Destination &where = DCOMCnction->destination();
    PnlConexion->setText(where.label);
    PnlConexion->setToolTip(where.toolTip);
    PnlConexion->setVisible(!where.label.isEmpty());
}

} // namespace fw
