// The host's question before the module goes away while a record is being edited: a new
// dictionary row typed into the grid (its cell editor still open), then a reload, an unload, a
// change of connection or the window closing, answered Grabar, Descartar or Cancelar; the SQLite
// file is read back afterwards.
#include "framework/controls/DBCheckBox.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/core/Application.h"
#include "framework/data/DataSet.h"
#include "host/ConnectionDialog.h"
#include "host/HostWindow.h"
#include "tests/support/QtPrinting.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using Choice = HostWindow::UnsavedChoice;
using Nav = fw::TZNavegador;

enum class Leave { Reload, Unload, Connection, Close };

// One row of the table below: what is done to the new row, how the module is left, the answer, and
// what must hold afterwards. Rows that expect no question still carry Cancel, so a question asked
// by mistake would both raise the count and keep the module, and the test would fail twice over.
struct UnsavedCase {
    const char *name;
    bool typed; // a word typed into the new row; otherwise the row is left untouched
    Leave leave;
    Choice choice; // the answer, when asked
    bool asked;
    QStringList stored; // the dictionary's words in the file afterwards
    bool stays;         // the module stays loaded with the row still being inserted
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of UnsavedCase;
// without it a failing case would be printed as raw bytes.
void PrintTo(const UnsavedCase &c, std::ostream *os) {
    *os << c.name;
}

// Finds a data set of the module by object name among the live ones, as the tests hold no pointer
// of their own to it. Returns the first match, or null when there is none; the caller does not own
// the result.
fw::DataSet *moduleDataSet(const char *name) {
    for (fw::DataSet *ds : fw::DataSet::liveDataSets())
        if (ds->objectName() == QLatin1String(name))
            return ds;
    return nullptr;
}

// Runs a real HostWindow over an SQLite file in a temporary directory. gtest builds a new fixture
// for each test, so the file, the counters and the recorded messages start afresh.
class HostWithModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        options = defaultHostOptions();
        // The variable names the directory that holds the module; unset or empty, the directory of
        // the test program is used.
        const QString bin = qEnvironmentVariable("TARVEX_BIN_DIR");
        options.modulePath = QDir(bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin)
                                 .filePath(QStringLiteral("DIzUZiri.tvxm"));
        // storedWords() reads this same path back.
        options.server = dir.filePath(QStringLiteral("tarvex.db"));
        options.defaultServer = false;
        window = std::make_unique<HostWindow>(options);
        // Set before loadModule(), so that the assertion on loading can print what went wrong.
        window->setErrorReporter([this](const QString &message) { reported << message; });
        // The answer is read when the question comes, not when the prompt is installed, so a test
        // can choose it any time before leaving. The count tells a question that was answered from
        // one that was never put.
        window->setUnsavedPrompt([this] {
            ++asked;
            return answer;
        });
        window->show();
        ASSERT_TRUE(window->loadModule()) << reported.join(u'\n').toStdString();
        QApplication::setActiveWindow(window.get()); // no window manager does it offscreen
    }
    void TearDown() override {
        // A Cancelar case ends with its row still in insert. Should taking the window down ask
        // again, Discard lets it go without storing the row.
        answer = Choice::Discard;
        window.reset();
        // Checked only after the window is gone: an object still registered now has outlived it.
        EXPECT_TRUE(fw::Application::instance().objects().empty());
    }

    // Searches under the module's screen by type and object name, so it finds nothing while no
    // module is loaded. A miss is recorded as a failure that carries the name.
    template<class T> T *control(const char *name) const {
        T *found = window->moduleScreen() != nullptr
                       ? window->moduleScreen()->findChild<T *>(QLatin1String(name))
                       : nullptr;
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    void showPage(int index) const {
        control<QTabWidget>("PageControl1")->setCurrentIndex(index);
        // Lets the page that has just come forward be laid out before a test clicks on it by
        // position.
        QApplication::processEvents();
    }
    void press(const char *navigator, Nav::NavigateBtn button) const {
        QTest::mouseClick(control<Nav>(navigator)->button(button), Qt::LeftButton);
    }
    // A new dictionary row; with a word typed into its first cell, whose editor stays open.
    void newDictionaryRow(bool typed) const {
        showPage(3);
        press("ZNavegador1", Nav::nbInsert);
        if (!typed)
            return;
        auto *grid = control<fw::TTarvexDBgrid>("DBGrid1");
        // The data set's record number serves as the model's row, so this is the first cell of the
        // row just inserted.
        const QModelIndex cell = grid->model()->index(moduleDataSet("QryGnDicla")->recNo(), 0);
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
        // One key at a time: the first opens the cell editor, which takes the others.
        for (const char *key : {"w", "1"})
            QTest::keyClicks(QApplication::focusWidget(), QLatin1String(key));
    }
    // Takes one way out, as the user would. Only Close stores a result in closed; after the other
    // three it keeps its initial false.
    void leave(Leave how) {
        const auto trigger = [this](const char *action) {
            window->findChild<QAction *>(QLatin1String(action))->trigger();
        };
        switch (how) {
        case Leave::Reload:
            trigger("ActCargarDeNuevo");
            break;
        case Leave::Unload:
            trigger("ActDescargar");
            break;
        case Leave::Connection:
            // Must be queued before the action is triggered: the dialog runs a modal loop inside
            // trigger(), and the timer fires in that loop. The dialog is accepted as it stands,
            // with nothing changed in it.
            QTimer::singleShot(0, [] {
                if (auto *dialog
                    = qobject_cast<ConnectionDialog *>(QApplication::activeModalWidget()))
                    dialog->accept();
                else
                    ADD_FAILURE() << "no connection dialog";
            });
            trigger("ActConexion");
            break;
        case Leave::Close:
            // QWidget::close() returns false when the window refuses to close.
            closed = window->close();
            break;
        }
    }

    // Reads the words over a connection of its own, so a row shows up only once the host has
    // committed it. A failed open or prepare also gives an empty list.
    QStringList storedWords() const {
        QStringList words;
        sqlite3 *db = nullptr;
        if (sqlite3_open_v2(options.server.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt *select = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT NOM_CLAV FROM GN_DICLA ORDER BY rowid", -1, &select,
                                   nullptr)
                == SQLITE_OK) {
                while (sqlite3_step(select) == SQLITE_ROW) {
                    const auto *text
                        = reinterpret_cast<const char *>(sqlite3_column_text(select, 0));
                    // A NULL becomes "-", so a row stored without a word gives {"-"} and cannot
                    // pass for no row at all, {}.
                    words << (text ? QString::fromUtf8(text).trimmed() : QStringLiteral("-"));
                }
            }
            // Finalizing null, after a failed prepare, does nothing. It has to precede the close,
            // which SQLite refuses while a statement is pending.
            sqlite3_finalize(select);
        }
        sqlite3_close(db);
        return words;
    }

    // Declared before window and so destroyed after it: the directory is removed once nothing in
    // the window uses the file.
    QTemporaryDir dir;
    HostOptions options;
    std::unique_ptr<HostWindow> window;
    QStringList reported;
    Choice answer = Choice::Cancel;
    int asked = 0;
    bool closed = false;
};

// The parameter is added in a subclass so that the TEST_F tests can use HostWithModule directly.
class UnsavedChanges : public HostWithModule, public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(UnsavedChanges, TheHostAsksAndDoesWhatWasChosen) {
    const UnsavedCase &c = GetParam();
    newDictionaryRow(c.typed);
    // Becomes null when that very screen is destroyed, which tells a screen that was kept from one
    // that a reload put in its place.
    QPointer<QWidget> screen = window->moduleScreen();
    answer = c.choice;
    leave(c.leave);
    // Gives anything the host has queued its turn before the results are read.
    QApplication::processEvents();
    EXPECT_EQ(asked, c.asked ? 1 : 0);
    EXPECT_EQ(storedWords(), c.stored);
    EXPECT_TRUE(reported.isEmpty()) << reported.join(u'\n').toStdString();
    if (c.stays) {
        EXPECT_FALSE(screen.isNull()) << "the module went away";
        EXPECT_EQ(window->moduleScreen(), screen.data());
        EXPECT_TRUE(window->isVisible());
        fw::DataSet *dictionary = moduleDataSet("QryGnDicla");
        ASSERT_NE(dictionary, nullptr);
        EXPECT_EQ(dictionary->state(), fw::DataSetState::Insert);
    } else {
        EXPECT_TRUE(screen.isNull()) << "the module stayed";
        // Only the Close cases expect true; for ReloadSaved, for instance, both sides are false.
        EXPECT_EQ(c.leave == Leave::Close, closed);
    }
}

// The word reaches the file only with Grabar, and the module stays only when Cancelar answers a
// question. CloseSaved, for example, asks once, leaves {"w1"} in the file and closes;
// CloseCancelled asks once, leaves the file empty and keeps the same screen in insert.
INSTANTIATE_TEST_SUITE_P(
    Host, UnsavedChanges,
    ::testing::Values(
        UnsavedCase{"ReloadSaved", true, Leave::Reload, Choice::Save, true, {"w1"}, false},
        UnsavedCase{"ReloadDiscarded", true, Leave::Reload, Choice::Discard, true, {}, false},
        UnsavedCase{"ReloadCancelled", true, Leave::Reload, Choice::Cancel, true, {}, true},
        UnsavedCase{"UnloadSaved", true, Leave::Unload, Choice::Save, true, {"w1"}, false},
        UnsavedCase{"UnloadCancelled", true, Leave::Unload, Choice::Cancel, true, {}, true},
        UnsavedCase{"ConnectionSaved", true, Leave::Connection, Choice::Save, true, {"w1"}, false},
        UnsavedCase{"ConnectionCancelled", true, Leave::Connection, Choice::Cancel, true, {}, true},
        UnsavedCase{"CloseSaved", true, Leave::Close, Choice::Save, true, {"w1"}, false},
        UnsavedCase{"CloseDiscarded", true, Leave::Close, Choice::Discard, true, {}, false},
        UnsavedCase{"CloseCancelled", true, Leave::Close, Choice::Cancel, true, {}, true},
        // A new row nobody typed into is dropped without a question.
        UnsavedCase{"CloseUntouched", false, Leave::Close, Choice::Cancel, false, {}, false},
        UnsavedCase{"ReloadUntouched", false, Leave::Reload, Choice::Cancel, false, {}, false}),
    [](const ::testing::TestParamInfo<UnsavedCase> &param) {
        // gtest takes only letters, digits and underscores in these names, and each must be unique
        // in the suite.
        return std::string(param.param.name);
    });

// "Grabar" with a value the record refuses: the error is reported, the window stays open and
// the record stays in insert.
TEST_F(HostWithModule, AFailedPostKeepsTheWindowOpenAndTheEditInPlace) {
    press("ZNvgdrFrm", Nav::nbInsert);
    const auto check = [this](int page, const char *name) {
        showPage(page);
        auto *box = control<fw::DBCheckBox>(name);
        // Eight pixels from the left edge at half height, where a check box draws its indicator.
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    };
    check(0, "DBCBACT_SEGU"); // the master switch enables the rules
    check(1, "DBCBUSA_LOMA");
    auto *length = control<fw::DBEdit>("DBEdtLON_MAXI");
    length->setFocus(Qt::TabFocusReason);
    // With the old text selected, the 9 replaces it instead of being added to it.
    length->selectAll();
    QTest::keyClicks(length, QStringLiteral("9")); // still being typed: no Enter
    QPointer<QWidget> screen = window->moduleScreen();
    answer = Choice::Save;
    // Grabar has to take in the text still in the editor: 9 is over the limit of eight, so the
    // message expected below shows that the value got as far as the record's own check.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(reported, QStringList{"El Máximo de Caracteres Permitidos en el Clave son Ocho(8)"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->moduleScreen(), screen.data());
    fw::DataSet *record = moduleDataSet("QryGpPSegu");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->state(), fw::DataSetState::Insert);
}

// The question itself, as the user sees it: its text and its three Spanish buttons. Cancelar
// keeps the window and the row being typed.
TEST_F(HostWithModule, TheQuestionOffersGrabarDescartarAndCancelar) {
    // With no prompt installed, the window asks with a real message box.
    window->setUnsavedPrompt(nullptr);
    newDictionaryRow(true);
    QString text;
    QStringList buttons;
    // Queued before close(), which does not return until the box is answered; the timer fires in
    // the box's modal loop. The texts are collected first, because the click on Cancelar ends that
    // loop.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ADD_FAILURE() << "no question";
            return;
        }
        text = box->text();
        for (QAbstractButton *button : box->buttons())
            buttons << button->text();
        for (QAbstractButton *button : box->buttons())
            if (button->text() == QStringLiteral("&Cancelar"))
                button->click();
    });
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(text.startsWith(QStringLiteral("Hay cambios sin grabar"))) << text.toStdString();
    // Sorted so that the check does not depend on the order in which the box lists its buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"&Cancelar", "&Descartar", "&Grabar"}));
    EXPECT_EQ(moduleDataSet("QryGnDicla")->state(), fw::DataSetState::Insert);
    // TearDown destroys the window with the row still in insert. Without a prompt, a question then
    // would open a real box that nobody answers, and this one does not read the fixture's answer.
    window->setUnsavedPrompt([] { return Choice::Discard; });
}

} // namespace
