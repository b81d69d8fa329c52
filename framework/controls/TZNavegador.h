#pragma once
// A dataset navigator: a row of flat tool buttons (first, prior, next, last, insert, delete,
// edit, post, cancel, refresh) on the dataset of its data source, each enabled by the dataset's
// state and position. Delete asks "¿Borrar el registro?" first. Every action runs through the
// error guard: a refused post or a server error is shown and the dataset keeps its state.
// Buttons are named "nbFirst", "nbPrior", ... "nbRefresh" (objectName).

#include "framework/data/DataSource.h"

#include <QFlags>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <array>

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
    static QStringList defaultHints(); // "Primero", "Anterior", ...
    bool ConfirmDelete = true;

    QToolButton *button(NavigateBtn which) const;
    // Runs the button's action as a click would (through the error guard).
    void BtnClick(NavigateBtn which);

signals:
    void clicked(fw::TZNavegador::NavigateBtn which); // after the action ran (or failed)

protected:
    void changeEvent(QEvent *event) override; // re-enabling the navigator re-evaluates buttons

private:
    static int indexOf(NavigateBtn which);
    void act(NavigateBtn which); // may throw
    void updateButtons();
    void updateHints();
    void layoutButtons();

    QPointer<DataSource> dataSource_;
    QMetaObject::Connection eventConnection_, changedConnection_;
    std::array<QToolButton *, ButtonCount> buttons_{};
    NavigateBtns visible_;
    bool flat_ = true;
    QStringList hints_;
};

} // namespace fw

Q_DECLARE_OPERATORS_FOR_FLAGS(fw::TZNavegador::NavigateBtns)
