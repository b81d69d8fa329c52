// The dialog as built: every component findable by name, where it sits, what it says, and the
// settings that decide how the lookup behaves (provider, read-only grid, tab order).

#include "tests/lookup/LookupFixture.h"

#include "framework/controls/SystemColors.h"

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Two tests read this row, and zeros in the rectangle switch checks off. Any rectangle with a zero
// width skips the size check, and one at 0,0 skips the position check, so the bare {} of Label1
// leaves both to the layout. An empty caption is still a check: it demands empty text.
struct Placement {
    const char *name;
    const char *className; // checked with inherits()
    const char *parent;
    QRect geometry;      // empty size: only the position is fixed
    const char *caption; // null: not checked
};

// Positions are relative to the named parent, because pos() is. BitBtnAceptar at 26,13 inside
// Panel2, itself at 565,50, therefore lies at 591,63 in the dialog, give or take the panel's own
// children order. A row added here is picked up by both the placement test and the clipping test.
const Placement kPlacements[] = {
    {"Label3", "QLabel", "Captura", {13, 7, 0, 0}, "Campo"},
    {"CmbCampos", "fw::TZsCmbCodigo", "Captura", {13, 23, 190, 21}, nullptr},
    {"Label4", "QLabel", "Captura", {203, 7, 0, 0}, "Busqueda Incremental"},
    {"edtBusqueda", "QLineEdit", "Captura", {203, 23, 356, 21}, ""},
    {"Label5", "QLabel", "Captura", {560, 7, 0, 0}, "Busqueda por Valor"},
    {"edtValor", "QLineEdit", "Captura", {560, 23, 121, 21}, ""},
    {"SpeedButton1", "QToolButton", "Captura", {681, 19, 28, 28}, nullptr},
    {"DBGrid1", "fw::TTarvexDBgrid", "Captura", {13, 50, 546, 327}, nullptr},
    {"ZNavegador1", "fw::TZNavegador", "Captura", {291, 378, 268, 28}, nullptr},
    {"Panel2", "QFrame", "Captura", {565, 50, 145, 148}, nullptr},
    {"BitBtnAceptar", "QPushButton", "Panel2", {26, 13, 92, 29}, "Aceptar"},
    {"BitBtn2", "QPushButton", "Panel2", {26, 44, 92, 29}, "Cancelar"},
    {"ZSDBQbe1", "fw::TZSDBQbe", "Panel2", {26, 76, 92, 29}, "Query     "},
    {"BitBtn3", "QPushButton", "Panel2", {26, 107, 92, 29}, "Ayuda"},
    {"sistemas", "QFrame", "Captura", {565, 199, 145, 117}, nullptr},
    {"ImgTarvex", "QLabel", "sistemas", {3, 15, 138, 48}, nullptr},
    {"Label1", "QLabel", "sistemas", {}, nullptr},
    {"LblVersion", "QLabel", "sistemas", {}, nullptr},
    {"LblNmVersion", "QLabel", "sistemas", {}, nullptr},
};

// Returns the raw text, trailing blanks included, so the "Query     " row matches only with its
// five blanks. A widget that is no label, button or line edit yields an empty string, which the
// clipping test takes as having no caption.
QString captionOf(QWidget *w) {
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QAbstractButton *>(w))
        return button->text();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    return {};
}

} // namespace

// findChild searches the whole tree below the dialog, so finding a component says nothing of its
// container; the direct parent is compared separately by object name.
TEST_F(LookupTest, EveryComponentSitsWhereTheLayoutPutsIt) {
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(p.name);
        auto *w = dialog->findChild<QWidget *>(QString::fromLatin1(p.name));
        // A missing component ends the test here, since the lines below dereference it. The EXPECT
        // checks further down let the loop go on, so one run reports every misplaced component up
        // to that point.
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->inherits(p.className));
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(p.parent));
        if (p.geometry.topLeft() != QPoint()) {
            EXPECT_EQ(w->pos(), p.geometry.topLeft());
        }
        // The width alone decides: Label3 with 0,0 is checked for position only, CmbCampos with
        // 190,21 for its full size.
        if (p.geometry.width() > 0) {
            EXPECT_EQ(w->size(), p.geometry.size());
        }
        if (p.caption) {
            EXPECT_EQ(captionOf(w), QString::fromUtf8(p.caption));
        }
    }
}

// Runs on the dialog before it is shown, so the version text has to be put in by hand to be
// measured.
TEST_F(LookupTest, NoCaptionIsCutOffAndEveryComponentLiesInsideItsParent) {
    dialog->LblVersion->setText(QStringLiteral("Versión 26.0 2026")); // as the show writes it
    for (const Placement &p : kPlacements) {
        SCOPED_TRACE(p.name);
        auto *w = dialog->findChild<QWidget *>(QString::fromLatin1(p.name));
        ASSERT_NE(w, nullptr);
        // geometry() is in the parent's coordinates and rect() starts at 0,0, so the two compare
        // directly. ZNavegador1 starts at 378 and is 28 high, ending at 406 within the dialog's
        // 409.
        EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
            << "at " << w->x() << "," << w->y() << " " << w->width() << "x" << w->height();
        // Line edits are left out because they scroll text that is longer than the box, while
        // labels and buttons would cut it off.
        const bool caption
            = qobject_cast<QLabel *>(w) != nullptr || qobject_cast<QAbstractButton *>(w) != nullptr;
        // ImgTarvex shows a pixmap and so has no text; its size hint would come from the picture
        // and say nothing about a caption.
        if (caption && !captionOf(w).trimmed().isEmpty()) {
            EXPECT_LE(w->sizeHint().width(), w->width()) << captionOf(w).toStdString();
            EXPECT_LE(w->sizeHint().height(), w->height()) << captionOf(w).toStdString();
        }
    }
}

TEST_F(LookupTest, DialogFrameFontAndColours) {
    EXPECT_EQ(dialog->objectName(), QStringLiteral("Captura"));
    EXPECT_EQ(dialog->size(), QSize(721, 409));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()); // a dialog border: fixed size
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_FALSE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    // families() gives the family asked for, not the one the system resolves it to, so this holds
    // on a machine without the font. value(0) on an empty list yields an empty string and a plain
    // failure.
    EXPECT_EQ(dialog->font().families().value(0), QStringLiteral("MS Sans Serif"));
    EXPECT_EQ(dialog->font().pointSize(), 8);
    EXPECT_EQ(fw::colors::background(dialog.get()), fw::colors::clBtnFace());

    for (QLabel *label : {dialog->Label1, dialog->LblVersion, dialog->LblNmVersion}) {
        SCOPED_TRACE(label->objectName().toStdString());
        // Only checked for being non-empty here, as the version text depends on the year;
        // VersionLabelFollowsTheLocalYear compares it exactly.
        EXPECT_FALSE(label->text().isEmpty());
        EXPECT_EQ(label->font().families().value(0), QStringLiteral("Arial"));
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }
    EXPECT_FALSE(dialog->ImgTarvex->pixmap().isNull());
    EXPECT_TRUE(dialog->ImgTarvex->hasScaledContents());
    EXPECT_EQ(dialog->ImgTarvex->toolTip(), QStringLiteral("Acerca de Tarvex"));

    EXPECT_EQ(dialog->DBGrid1->colorFilaA(), fw::colors::clWindow());
    EXPECT_EQ(dialog->DBGrid1->colorFilaB(), fw::colors::clInfoBk());
    EXPECT_EQ(dialog->DBGrid1->colorFoco(), fw::colors::clHighlight());
}

// Describes the dialog before any lookup has run. Some of these values change once a button opens
// it.
TEST_F(LookupTest, ComponentSettings) {
    EXPECT_EQ(dialog->CdsTmp->objectName(), QStringLiteral("CdsTmp"));
    EXPECT_EQ(dialog->CdsTmp->ProviderName, QStringLiteral("DtsPTemporal"));
    EXPECT_FALSE(dialog->CdsTmp->SAuditFields);
    EXPECT_EQ(dialog->CdsTmp->Company, 0);
    // The dialog is built without a connection; a lookup gets one through its button, or through
    // the button's target dataset.
    EXPECT_EQ(dialog->CdsTmp->remoteServer(), nullptr);
    EXPECT_EQ(dialog->CdsTmp->fieldCount(), 0);
    EXPECT_EQ(dialog->Datos1->objectName(), QStringLiteral("Datos1"));
    // Grid and navigator both hang on this one data source, so a move made with either is a move
    // of the same current row.
    EXPECT_EQ(dialog->Datos1->dataSet(), dialog->CdsTmp);
    EXPECT_EQ(dialog->DBGrid1->dataSource(), dialog->Datos1);
    EXPECT_TRUE(dialog->DBGrid1->isReadOnly());
    EXPECT_FALSE(dialog->DBGrid1->verticalHeader()->isHidden()); // the row indicator
    EXPECT_EQ(dialog->ZNavegador1->dataSource(), dialog->Datos1);
    // Compared as an exact set, so an extra button fails as surely as a missing one.
    EXPECT_EQ(dialog->ZNavegador1->VisibleButtons(),
              fw::TZNavegador::nbFirst | fw::TZNavegador::nbPrior | fw::TZNavegador::nbNext
                  | fw::TZNavegador::nbLast);
    EXPECT_TRUE(dialog->ZNavegador1->Flat());
    EXPECT_EQ(dialog->CmbCampos->maxVisibleItems(), 15);
    EXPECT_FALSE(dialog->CmbCampos->isEditable());
    EXPECT_TRUE(dialog->BitBtnAceptar->isDefault());
    EXPECT_TRUE(dialog->SpeedButton1->autoRaise());
    // True only until a lookup opens: TagZeroListsEveryRowAtOnce finds flat() false while the
    // dialog is shown.
    EXPECT_TRUE(dialog->ZSDBQbe1->flat());
    EXPECT_EQ(dialog->ZSDBQbe1->hint(), QStringLiteral("Query By Example"));
    EXPECT_FALSE(dialog->ZSDBQbe1->PermiteFiltro);
    EXPECT_TRUE(dialog->ZSDBQbe1->Refrescar);
    EXPECT_TRUE(dialog->ZSDBQbe1->SQLUpperCase);
}

TEST_F(LookupTest, TabOrderRunsFromTheButtonsToTheGrid) {
    // The navigator sits between the value box and the grid, but its buttons take no focus (a
    // click must not take focus from the edited control), so Tab goes on to the grid.
    const QStringList wanted = {"BitBtnAceptar", "BitBtn2",  "BitBtn3", "CmbCampos",
                                "edtBusqueda",   "edtValor", "DBGrid1"};
    QStringList seen;
    QWidget *w = dialog->BitBtnAceptar;
    // The focus chain is a ring, so without the guard a name that never turns up would keep the
    // loop going round for ever.
    for (int guard = 0; guard < 200 && seen.size() < wanted.size(); ++guard) {
        // The chain also holds widgets that Tab does not stop at, hence the policy test. Widgets
        // outside the wanted list are passed over even if they take focus, so only the relative
        // order is checked; the next test covers the stops in between.
        if ((w->focusPolicy() & Qt::TabFocus) && wanted.contains(w->objectName())
            && !seen.contains(w->objectName()))
            seen << w->objectName();
        w = w->nextInFocusChain();
    }
    EXPECT_EQ(seen, wanted);
    // Speed buttons take no focus, as on the suite's other screens.
    EXPECT_EQ(dialog->SpeedButton1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(dialog->ZSDBQbe1->focusPolicy(), Qt::NoFocus);
}

TEST_F(LookupTest, ShiftTabFromAceptarLandsOnTheGridAndTabReachesItThroughTheNavigator) {
    // Three rows are the fewest that give a row with neighbours on both sides.
    addUsers({{"A001", "Ana"}, {"B002", "Beto"}, {"C003", "Carla"}});
    QStringList fromValue;
    QString fromAceptar;
    run([&](TCaptura &d) {
        QApplication::setActiveWindow(&d); // no window manager activates it offscreen
        // Every button of the navigator is enabled on a middle row, so none is skipped.
        d.CdsTmp->setRecNo(1);
        const auto focused = [] {
            QWidget *w = QApplication::focusWidget();
            return w ? w->objectName() : QStringLiteral("(none)");
        };
        d.edtValor->setFocus(Qt::TabFocusReason);
        // Five presses: one for each of the four navigator buttons, and the fifth to arrive on the
        // grid.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            fromValue << focused();
        }
        // Tab inside the grid moves between its cells; the grid is left with the mouse.
        d.BitBtnAceptar->setFocus(Qt::TabFocusReason);
        // Aceptar comes first in the tab order, so stepping back from it wraps round to the last
        // stop.
        QTest::keyClick(d.BitBtnAceptar, Qt::Key_Tab, Qt::ShiftModifier);
        fromAceptar = focused();
        d.reject();
    });
    EXPECT_EQ(fromValue, (QStringList{"nbFirst", "nbPrior", "nbNext", "nbLast", "DBGrid1"}));
    EXPECT_EQ(fromAceptar, QStringLiteral("DBGrid1"));
}
