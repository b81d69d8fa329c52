#pragma once
// The objects of a load over a fresh SQLite file in a temporary folder: the data module, then the
// form, created through the application object once the host's values are in place. The form's
// connection gets a server over the same file whose clock the test sets (or makes fail).

#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "tests/support/QtPrinting.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

class DataModuleTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // As the load does: the host's values, then the data module, then the form. The connection
    // is made from the globals on first use.
    void load();
    // As the unload does: the data module first, then the form.
    void unload();
    // Replaces the server of the form's connection by one over the same file with the test's
    // clock, and sets the user as connecting does.
    void useTestServer();

    // Opens ds unless the form's start-up already did.
    static void openIfClosed(fw::DataSet &ds);
    // Writes one row straight into the file, as another program of the suite would.
    void addUser(const QString &code, const QString &name) const;
    // A posted security parameter record, with the given values written after the defaults.
    void postRecord(const std::vector<std::pair<QString, QVariant>> &values = {});

    QTemporaryDir dir;
    QString path;
    QDateTime workstationNow{QDate(2031, 5, 6), QTime(7, 8, 9, 250)};
    QDateTime serverNow{QDate(2024, 1, 2), QTime(3, 4, 5, 600)};
    bool serverClockFails = false;
    TDtmGnPSegu *dm = nullptr;
};
