#pragma once
// The administration form of a real load over a fresh SQLite file, shown at its size of 807 by
// 558 on the offscreen platform, with every message box recorded instead of shown.

#include "framework/controls/DBCheckBox.h"
#include "framework/controls/DBEdit.h"
#include "framework/controls/DBRadioGroup.h"
#include "framework/controls/SystemColors.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/data/DataSet.h"
#include "framework/forms/MessageBox.h"
#include "tests/admin/ModuleSession.h"
#include "tests/support/QtPrinting.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using Values = std::vector<std::pair<QString, QVariant>>;

class AdminFormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Unloads and loads the module again over the same file.
    void reload();

    QWidget *form() const { return session->form(); }
    // A control by objectName; fails the test when there is none of that type.
    template<class T = QWidget> T *c(const char *name) const {
        T *control = session->control<T>(name);
        EXPECT_NE(control, nullptr) << "no control " << name;
        return control;
    }
    fw::DataSet &record() const { return *session->dataSet("QryGpPSegu"); }
    fw::DataSet &dataSet(const char *name) const { return *session->dataSet(name); }

    // Stores values (in a new record, or in the one stored before) and shows the record as a new
    // query shows it: the rules refresh from the stored values.
    void showStored(const Values &values);
    // Clicks a button of the master navigator ZNvgdrFrm (or of the named navigator).
    void navigate(fw::TZNavegador::NavigateBtn button, const char *navigator = "ZNvgdrFrm");
    // Clicks a check box with the mouse, as the user does.
    void click(const char *checkBox);
    // Types text into an edit (focusing it first) and presses Enter.
    void type(const char *edit, const QString &text);
    // Types text into the current row's cell of a grid and presses Enter, as the user does: the
    // first key opens the cell editor, the others go to it (letters of Latin-1 too).
    void typeInCell(fw::TTarvexDBgrid *grid, int column, const QString &text);
    // Shows the page of PageControl1 at index (layouts of hidden pages are not up to date).
    void showPage(int index);

    // A column of the SQLite table as the file holds it, read with the SQLite library itself.
    QVariant stored(const char *table, const char *column) const;
    // Adds a user straight into the file, as another program of the suite would.
    void addUser(const char *code, const char *name) const;

    // The look of an edit or combo: "active" (enabled, window colour), "inactive" (disabled,
    // inactive-border colour), or what else it is ("enabled, grey", "disabled, white", ...).
    static QString look(const QWidget *control);

    fw::MessageRecorder messages; // installed before the load, removed after the unload
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ModuleSession> session;
};
