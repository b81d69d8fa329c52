#pragma once
// A lookup over a fresh SQLite file: the users table filled by the test, a real connection to the
// embedded application server, the dialog, and a lookup button set up as the history tab's is.
// Every message box is recorded instead of shown.

#include "forms/lookup/Captura.h"
#include "framework/forms/MessageBox.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/SampleUsers.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class LookupTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rows written straight into the file, as another program of the suite would.
    void addUsers(const fwtest::Users &users) const;
    void execSql(const QString &sql) const;

    // Runs AbrirCaptura on the button. whileShown acts on the visible modal dialog and is
    // expected to close it; a dialog it leaves open is cancelled and the test fails.
    bool run(const std::function<void(TCaptura &)> &whileShown);
    bool runAndAccept() {
        return run([](TCaptura &d) { d.BitBtnAceptar->click(); });
    }

    // A history dataset over its provider, open, with one new row being inserted.
    std::unique_ptr<fw::SClientDataSet> historyInserting();

    // Moves the current row of the dialog's dataset to the row holding code.
    static void selectCode(TCaptura &d, const QString &code);
    static QString currentCode(TCaptura &d);

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<fw::SDCOMConnection> connection;
    std::unique_ptr<TCaptura> dialog;
    std::unique_ptr<fw::TZPField> button;
    std::unique_ptr<fw::MessageRecorder> messages;
    QString savedDateFormat;
};

// Names parameterised cases after their name member.
struct CaseName {
    template<class Param> std::string operator()(const ::testing::TestParamInfo<Param> &p) const {
        return p.param.name;
    }
};
