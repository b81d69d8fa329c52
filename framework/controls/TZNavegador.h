#pragma once
// A dataset navigator: a row of flat tool buttons (first, prior, next, last, insert, delete,
// edit, post, cancel, refresh) on the dataset of its data source, each enabled by the dataset's
// state and position. Delete asks "¿Borrar el registro?" first. Every action runs through the
// error guard: a refused post or a server error is shown and the dataset keeps its state. A
// post or delete refused because someone else changed the row says so and offers to read the
// records again (the pending changes are then dropped).
// Buttons are named "nbFirst", "nbPrior", ... "nbRefresh" (objectName).
//
// Keys: insert (Insert), delete (Ctrl+Supr), post (Ctrl+S), cancel (Esc) and refresh (F5) work
// while focus is inside the navigator's shortcut scope (a widget the owner names: the form or the
// tab page the navigator serves) and the button is shown and enabled. Esc in a grid cell being
// edited first leaves the cell, undoing it; the next Esc cancels the record. The default hints
// name the keys.

#include "framework/data/DataSource.h"

#include <QFlags>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

class QAction;
class QKeySequence;
class QToolButton;

namespace fw {

class TZNavegador : public QWidget {
    Q_OBJECT
public:
    enum NavigateBtn : unsigned {
        nbFirst = 1u << 0,
        nbPrior = 1u << 1,
        nbNext = 1u << 2,
        nbLast = 1u << 3,
        nbInsert = 1u << 4,
        nbDelete = 1u << 5,
        nbEdit = 1u << 6,
        nbPost = 1u << 7,
        nbCancel = 1u << 8,
        nbRefresh = 1u << 9,
    };
    Q_DECLARE_FLAGS(NavigateBtns, NavigateBtn)
    static constexpr int ButtonCount = 10;
    static NavigateBtns allButtons();

    explicit TZNavegador(QWidget *parent = nullptr);

    DataSource *dataSource() const { return dataSource_; }
    void setDataSource(DataSource *source); // does not take ownership

    NavigateBtns VisibleButtons() const { return visible_; }
    void setVisibleButtons(NavigateBtns buttons);
    bool Flat() const { return flat_; }
    void setFlat(bool flat);
    // One hint per button, in button order; missing or empty entries take the default hint.
    const QStringList &Hints() const { return hints_; }
    void setHints(const QStringList &hints);
    static QStringList defaultHints(); // "Primero", "Anterior", ..., "Grabar (Ctrl+S)", ...
    // The key of a button ("Ctrl+S"), empty for one without a key.
    static QKeySequence shortcutOf(NavigateBtn which);
    static QString keyName(NavigateBtn which); // as a Spanish keyboard labels it: "Ctrl+Supr"
    // The widget inside which the keys work; none until it is set. Not owned.
    void setShortcutScope(QWidget *scope);
    QWidget *shortcutScope() const { return scope_; }
    // The action behind a button's key; null for a button without one.
    QAction *shortcutAction(NavigateBtn which) const;
    bool ConfirmDelete = true;
    // Runs instead of the refresh button's own re-read, for a dataset that knows its rows better
    // (by key rather than by position).
    std::function<void()> OnRefresh;

    QToolButton *button(NavigateBtn which) const;
    // Runs the button's action as a click would (through the error guard).
    void BtnClick(NavigateBtn which);

signals:
    void clicked(fw::TZNavegador::NavigateBtn which); // after the action ran (or failed)

protected:
    void changeEvent(QEvent *event) override; // re-enabling the navigator re-evaluates buttons
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    static int indexOf(NavigateBtn which);
    void act(NavigateBtn which); // may throw
    void offerReload(const QString &conflict);
    void updateButtons();
    void updateHints();
    void layoutButtons();

    QPointer<DataSource> dataSource_;
    QMetaObject::Connection eventConnection_, changedConnection_;
    void updateActions();
    bool closeCellEditor(); // true when Esc went to a grid cell's editor
    std::array<QToolButton *, ButtonCount> buttons_{};
    std::array<QAction *, ButtonCount> actions_{}; // null for buttons without a key
    QPointer<QWidget> scope_;
    NavigateBtns visible_;
    bool flat_ = true;
    QStringList hints_;
};

} // namespace fw

Q_DECLARE_OPERATORS_FOR_FLAGS(fw::TZNavegador::NavigateBtns)
