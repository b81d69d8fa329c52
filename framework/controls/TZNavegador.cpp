/*
 * Turns dataset state into enabled buttons and keys, and presses back into dataset calls. One
 * index from 0 to 9 ties it together: it is the bit of a button's flag and the position of its
 * name, icon, hint, widget and key action. Dataset events reach updateButtons, which sets the
 * enabled states and then calls updateActions, because a key reads its button's state. A click or
 * key runs the other way, through BtnClick into act, and the buttons are evaluated again
 * afterwards. The constructor must fill the button array before the update methods run, as they
 * use its pointers unchecked.
 */
#include "framework/controls/TZNavegador.h"

#include "appserver/ServerError.h"
#include "framework/controls/ErrorGuard.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/forms/MessageBox.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace fw {

namespace {

// Entry i belongs to the button whose flag is 1 << i, so this order must match the enum, the cases
// of drawIcon and the default hints.
const char *const buttonNames[TZNavegador::ButtonCount]
    = {"nbFirst",  "nbPrior", "nbNext", "nbLast",   "nbInsert",
       "nbDelete", "nbEdit",  "nbPost", "nbCancel", "nbRefresh"};

// Drawn rather than taken from the platform theme, so the navigator looks the same everywhere.
QIcon drawIcon(int index) {
    const int s = 16;
    QPixmap pixmap(s, s);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(30, 60, 120);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    // Fills a triangle 6 wide and 10 high whose left edge is at x. "First" puts its bar at 3 to 5
    // and the triangle at 6 to 12; "last" mirrors that about the centre, with the triangle at 4 to
    // 10 and the bar at 11 to 13.
    auto triangle = [&](qreal x, bool left) {
        QPainterPath path;
        if (left) {
            path.moveTo(x + 6, 3);
            path.lineTo(x, 8);
            path.lineTo(x + 6, 13);
        } else {
            path.moveTo(x, 3);
            path.lineTo(x + 6, 8);
            path.lineTo(x, 13);
        }
        path.closeSubpath();
        p.drawPath(path);
    };
    switch (index) {
    case 0: // first
        p.drawRect(QRectF(3, 3, 2, 10));
        triangle(6, true);
        break;
    case 1: // prior
        triangle(5, true);
        break;
    case 2: // next
        triangle(5, false);
        break;
    case 3: // last
        triangle(4, false);
        p.drawRect(QRectF(11, 3, 2, 10));
        break;
    case 4: // insert
        p.drawRect(QRectF(7, 3, 2, 10));
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case 5: // delete
        p.drawRect(QRectF(3, 7, 10, 2));
        break;
    case 6: // edit: a pencil
        // The pencil is drawn lying flat around the origin; moving the origin to the centre and
        // turning it by -45 degrees points the tip up and to the right.
        p.save();
        p.translate(8, 8);
        p.rotate(-45);
        p.drawRect(QRectF(-5, -1.5, 8, 3));
        QPainterPath tip;
        tip.moveTo(3.5, -1.5);
        tip.lineTo(6.5, 0);
        tip.lineTo(3.5, 1.5);
        tip.closeSubpath();
        p.drawPath(tip);
        p.restore();
        break;
    }
    // These three are stroked lines rather than filled shapes, so they need a pen in place of the
    // NoPen set above.
    if (index >= 7) {
        QPen pen(index == 8 ? QColor(170, 30, 30) : index == 7 ? QColor(20, 120, 40) : ink, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        if (index == 7) { // post: a tick
            p.drawLine(QPointF(3, 8), QPointF(6.5, 12));
            p.drawLine(QPointF(6.5, 12), QPointF(13, 4));
        } else if (index == 8) { // cancel: a cross
            p.drawLine(QPointF(4, 4), QPointF(12, 12));
            p.drawLine(QPointF(12, 4), QPointF(4, 12));
        } else { // refresh: a circular arrow
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. The arc thus starts at the top and runs 270 degrees round to the right,
            // leaving the upper right quarter open for the arrow head at (8, 3).
            p.drawArc(QRectF(3, 3, 10, 10), 90 * 16, 270 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            QPainterPath head;
            head.moveTo(8, 0.5);
            head.lineTo(12, 3);
            head.lineTo(8, 5.5);
            head.closeSubpath();
            p.drawPath(head);
        }
    }
    return QIcon(pixmap);
}

} // namespace

TZNavegador::NavigateBtns TZNavegador::allButtons() {
    // Ten buttons give 1024 - 1 = 1023, the ten lowest bits set.
    return NavigateBtns::fromInt((1u << ButtonCount) - 1u);
}

namespace {
struct ButtonKey {
    TZNavegador::NavigateBtn button;
    QKeyCombination key;
    const char *name; // as a Spanish keyboard labels it
};
// A button with no entry here gets no action and no key in its hint. Adding an entry is enough to
// give it both, since the constructor and defaultHints look keys up through keyOf.
constexpr ButtonKey buttonKeys[] = {
    {TZNavegador::nbInsert, QKeyCombination(Qt::Key_Insert), "Insert"},
    {TZNavegador::nbDelete, QKeyCombination(Qt::CTRL, Qt::Key_Delete), "Ctrl+Supr"},
    {TZNavegador::nbPost, QKeyCombination(Qt::CTRL, Qt::Key_S), "Ctrl+S"},
    {TZNavegador::nbCancel, QKeyCombination(Qt::Key_Escape), "Esc"},
    {TZNavegador::nbRefresh, QKeyCombination(Qt::Key_F5), "F5"},
};
const ButtonKey *keyOf(TZNavegador::NavigateBtn which) {
    for (const ButtonKey &entry : buttonKeys)
        if (entry.button == which)
            return &entry;
    return nullptr;
}
} // namespace

QKeySequence TZNavegador::shortcutOf(NavigateBtn which) {
    const ButtonKey *entry = keyOf(which);
    return entry != nullptr ? QKeySequence(entry->key) : QKeySequence();
}

QString TZNavegador::keyName(NavigateBtn which) {
    const ButtonKey *entry = keyOf(which);
    return entry != nullptr ? QString::fromLatin1(entry->name) : QString();
}

QStringList TZNavegador::defaultHints() {
    const QStringList names
        = {QStringLiteral("Primero"),  QStringLiteral("Anterior"), QStringLiteral("Siguiente"),
           QStringLiteral("Último"),   QStringLiteral("Insertar"), QStringLiteral("Borrar"),
           QStringLiteral("Editar"),   QStringLiteral("Grabar"),   QStringLiteral("Cancelar"),
           QStringLiteral("Refrescar")};
    QStringList hints;
    for (int i = 0; i < ButtonCount; ++i) {
        // For i = 7 the flag is 128, nbPost, so the hint becomes "Grabar (Ctrl+S)"; "Editar" has
        // no key and stays as it is.
        const QString key = keyName(static_cast<NavigateBtn>(1u << i));
        hints << (key.isEmpty() ? names.at(i) : QStringLiteral("%1 (%2)").arg(names.at(i), key));
    }
    return hints;
}

TZNavegador::TZNavegador(QWidget *parent)
    : QWidget(parent)
    , visible_(allButtons()) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < ButtonCount; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(buttonNames[i]));
        b->setIcon(drawIcon(i));
        b->setAutoRaise(flat_);
        // Tab reaches the buttons; a click does not take focus from the control being edited.
        b->setFocusPolicy(Qt::TabFocus);
        const auto which = static_cast<NavigateBtn>(1u << i);
        connect(b, &QToolButton::clicked, this, [this, which] { BtnClick(which); });
        row->addWidget(b);
        buttons_[static_cast<std::size_t>(i)] = b;
        if (const QKeySequence key = shortcutOf(which); !key.isEmpty()) {
            auto *action = new QAction(this);
            action->setObjectName(QLatin1String(buttonNames[i]) + QStringLiteral("Key"));
            action->setShortcut(key);
            // Anywhere inside the scope, which may be embedded in a host's window.
            action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            // Off until updateActions finds the navigator on screen and the button usable. The
            // action also does nothing until setShortcutScope adds it to a widget.
            action->setEnabled(false);
            connect(action, &QAction::triggered, this, [this, which] {
                // Esc that closed a cell editor stops here, so the record stays in edit and no
                // clicked signal is sent.
                if (which == nbCancel && closeCellEditor())
                    return;
                BtnClick(which);
            });
            actions_[static_cast<std::size_t>(i)] = action;
        }
    }
    updateHints();
    layoutButtons();
    updateButtons();
}

// Expects exactly one flag. A combination such as nbFirst | nbLast matches no single bit and gives
// -1, which button and shortcutAction turn into null.
int TZNavegador::indexOf(NavigateBtn which) {
    for (int i = 0; i < ButtonCount; ++i)
        if (static_cast<unsigned>(which) == (1u << i))
            return i;
    return -1;
}

QToolButton *TZNavegador::button(NavigateBtn which) const {
    const int i = indexOf(which);
    return i < 0 ? nullptr : buttons_[static_cast<std::size_t>(i)];
}

QAction *TZNavegador::shortcutAction(NavigateBtn which) const {
    const int i = indexOf(which);
    return i < 0 ? nullptr : actions_[static_cast<std::size_t>(i)];
}

// Moves the key actions from the old scope to the new one; left on both, they would still fire in
// the old widget. The navigator stays their parent, so the scope only lists them. Null takes the
// keys away.
void TZNavegador::setShortcutScope(QWidget *scope) {
    for (QAction *action : actions_) {
        if (action == nullptr)
            continue;
        if (scope_)
            scope_->removeAction(action);
        if (scope)
            scope->addAction(action);
    }
    scope_ = scope;
    updateActions();
}

void TZNavegador::updateActions() {
    // A key acts as its button would be clicked: shown, enabled, in a navigator on screen.
    const bool live = isVisible() && isEnabled();
    for (int i = 0; i < ButtonCount; ++i) {
        QAction *action = actions_[static_cast<std::size_t>(i)];
        if (action == nullptr)
            continue;
        const auto which = static_cast<NavigateBtn>(1u << i);
        // The visible_ flag is tested as well because updateButtons enables buttons without regard
        // to it; otherwise the key of a hidden button would still work.
        action->setEnabled(live && visible_.testFlag(which)
                           && buttons_[static_cast<std::size_t>(i)]->isEnabled());
    }
}

// Walks up from the focused widget, since an open editor is a descendant of its grid. The nearest
// grid decides: with no editor open there, the result is false and Esc goes on to cancel the
// record.
bool TZNavegador::closeCellEditor() {
    // The grid holding the focus, or whose cell editor holds it.
    for (QWidget *w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto *grid = qobject_cast<TTarvexDBgrid *>(w)) {
            if (!grid->cellEditorOpen())
                return false;
            grid->closeCellEditor();
            return true;
        }
    }
    return false;
}

void TZNavegador::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    updateActions();
}

void TZNavegador::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    updateActions();
}

void TZNavegador::setDataSource(DataSource *source) {
    if (source == dataSource_)
        return;
    // Without this the previous source would keep driving the buttons. On the first call both
    // connections are empty and disconnecting them does nothing.
    disconnect(eventConnection_);
    disconnect(changedConnection_);
    dataSource_ = source;
    if (source) {
        eventConnection_ = connect(source, &DataSource::dataEvent, this, [this](DataEvent e) {
            if (e != DataEvent::UpdateRecord)
                updateButtons();
        });
        changedConnection_
            = connect(source, &DataSource::dataSetChanged, this, &TZNavegador::updateButtons);
        // Qt clears a QPointer before destroyed is emitted, so updateButtons already sees no
        // source and disables everything.
        connect(source, &QObject::destroyed, this, &TZNavegador::updateButtons);
    }
    updateButtons();
}

void TZNavegador::setVisibleButtons(NavigateBtns buttons) {
    visible_ = buttons;
    layoutButtons();
    updateActions();
}

void TZNavegador::setFlat(bool flat) {
    flat_ = flat;
    for (QToolButton *b : buttons_)
        b->setAutoRaise(flat);
}

void TZNavegador::setHints(const QStringList &hints) {
    hints_ = hints;
    updateHints();
}

void TZNavegador::updateHints() {
    const QStringList defaults = defaultHints();
    for (int i = 0; i < ButtonCount; ++i) {
        // An empty string marks a missing entry, so a list shorter than ButtonCount is never read
        // past its end.
        const QString own = i < hints_.size() ? hints_.at(i) : QString();
        buttons_[static_cast<std::size_t>(i)]->setToolTip(own.isEmpty() ? defaults.at(i) : own);
    }
}

void TZNavegador::layoutButtons() {
    for (int i = 0; i < ButtonCount; ++i)
        buttons_[static_cast<std::size_t>(i)]->setVisible(
            visible_.testFlag(static_cast<NavigateBtn>(1u << i)));
}

// The one place that decides what can be pressed. Without an active dataset, or with the navigator
// disabled, empty is true and every button goes off.
void TZNavegador::updateButtons() {
    DataSet *set = dataSource_ ? dataSource_->dataSet() : nullptr;
    const bool active = set && set->active() && isEnabled();
    const bool editing = active && set->isEditing();
    const bool empty = !active || set->isEmpty();
    const int row = active ? set->recNo() : -1;
    const int count = active ? set->recordCount() : 0;
    // The row number counts from 0, so row 0 has nothing above it even when bof is not yet
    // reported.
    const bool up = active && !empty && !set->bof() && row > 0;
    // On row 49 of 50 loaded records, 49 < 49 fails and only canFetchMore keeps next and last
    // enabled.
    const bool down = active && !empty && !set->eof() && (row < count - 1 || set->canFetchMore());
    auto enable = [this](NavigateBtn which, bool on) { button(which)->setEnabled(on); };
    enable(nbFirst, up);
    enable(nbPrior, up);
    enable(nbNext, down);
    enable(nbLast, down);
    enable(nbInsert, active);
    // A record being inserted is dropped with cancel, not deleted.
    enable(nbDelete, active && !empty && set->state() != DataSetState::Insert);
    enable(nbEdit, active && !editing && !empty);
    enable(nbPost, editing);
    enable(nbCancel, editing);
    enable(nbRefresh, active && !editing);
    // Must come last: the keys copy the enabled states just set.
    updateActions();
}

void TZNavegador::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Buttons that updateButtons switched off while the navigator was disabled are disabled in
    // their own right, so enabling the parent alone would not bring them back.
    if (event->type() == QEvent::EnabledChange)
        updateButtons();
}

// Does not check whether the button is enabled or shown, so a direct call runs the action
// regardless.
void TZNavegador::BtnClick(NavigateBtn which) {
    guarded([&] {
        try {
            act(which);
        } catch (const appserver::ServerError &error) {
            // Only a conflict leads to the reload offer; other server errors go on to the guard.
            // An error thrown by the reload itself also ends up there, as this handler runs inside
            // guarded.
            if (error.category() != appserver::ErrorCategory::Conflict)
                throw;
            offerReload(error.message());
        }
    });
    updateButtons();
    emit clicked(which);
}

void TZNavegador::offerReload(const QString &conflict) {
    DataSet *set = dataSource_ ? dataSource_->dataSet() : nullptr;
    if (!AskQuestion(conflict
                     + QStringLiteral("\n\n¿Volver a leer el registro? Se pierden los cambios "
                                      "que no se grabaron.")))
        return;
    // A refused post leaves the record in edit, so its changes are dropped before the re-read.
    // After a refused delete there may be nothing to cancel.
    if (set && set->isEditing())
        set->cancel();
    act(nbRefresh);
}

void TZNavegador::act(NavigateBtn which) {
    DataSet *set = dataSource_ ? dataSource_->dataSet() : nullptr;
    if (!set)
        return;
    switch (which) {
    case nbFirst:
        set->first();
        break;
    case nbPrior:
        set->prior();
        break;
    case nbNext:
        set->next();
        break;
    case nbLast:
        set->last();
        break;
    case nbInsert:
        set->insert();
        break;
    case nbDelete:
        // With ConfirmDelete off the question is skipped and the record goes at once.
        if (!ConfirmDelete || AskQuestion(QStringLiteral("¿Borrar el registro?")))
            set->deleteRecord();
        break;
    case nbEdit:
        set->edit();
        break;
    case nbPost:
        set->post();
        break;
    case nbCancel:
        set->cancel();
        break;
    case nbRefresh: {
        if (OnRefresh) {
            OnRefresh();
            break;
        }
        // Re-read the records and come back to the same position where it still exists.
        const int row = set->recNo();
        // Reopening may load fewer records than before, so more are fetched until the old row
        // exists or none are left. From row 250 with only 200 records remaining, min(250, 199)
        // selects the last one. For row 0 or no row, the position open leaves is kept.
        set->close();
        set->open();
        while (row >= set->recordCount() && set->canFetchMore())
            set->fetchMore();
        if (row > 0 && !set->isEmpty())
            set->setRecNo(std::min(row, set->recordCount() - 1));
        break;
    }
    }
}

} // namespace fw
