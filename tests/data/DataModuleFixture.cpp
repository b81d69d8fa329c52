/*
 * Builds a data module and its form over a fresh database file for each test, and takes them down
 * again. SetUp fixes the path first, because load hands it to the host's globals and useTestServer
 * opens the same file. The form and the module are reached through globals, with dm as a second
 * pointer to the module, so unload clears them all. Both clocks read the fixture's members at each
 * call, which lets a test move the time midway.
 */
#include "tests/data/DataModuleFixture.h"

#include "appserver/AppServer.h"
#include "framework/core/Application.h"
#include "framework/core/HostContext.h"
#include "framework/data/SDCOMConnection.h"
#include "tests/support/SampleUsers.h"

#include <stdexcept>

void DataModuleTest::SetUp() {
    // Leaves SetUp before load can use a path in a folder that was not created.
    ASSERT_TRUE(dir.isValid());
    path = dir.filePath(QStringLiteral("tarvex.db"));
    load();
    useTestServer();
}

void DataModuleTest::TearDown() {
    unload();
}

void DataModuleTest::load() {
    gStProtocolo = QStringLiteral("sqlite");
    gStParSrv = path;
    gStParUsu = QStringLiteral("ADMIN");
    auto &application = fw::Application::instance();
    application.CreateForm(DtmGnPSegu);
    application.CreateForm(FrmGnPSegu);
    gFrmPrograma = FrmGnPSegu;
    dm = DtmGnPSegu;
    dm->WorkstationClock = [this] { return workstationNow; };
}

void DataModuleTest::unload() {
    auto &application = fw::Application::instance();
    application.release(DtmGnPSegu);
    DtmGnPSegu = nullptr;
    dm = nullptr;
    if (FrmGnPSegu != nullptr) {
        FrmGnPSegu->close();
        application.release(FrmGnPSegu);
    }
    FrmGnPSegu = nullptr;
    gFrmPrograma = nullptr;
}

void DataModuleTest::useTestServer() {
    FrmGnPSegu->DCOMCnction->setServer(appserver::openSqliteServer(path, [this] {
        if (serverClockFails)
            throw std::runtime_error("el reloj del servidor no responde");
        return serverNow;
    }));
    gStCodiUsua = gStParUsu;
}

void DataModuleTest::openIfClosed(fw::DataSet &ds) {
    if (!ds.active())
        ds.open();
}

void DataModuleTest::addUser(const QString &code, const QString &name) const {
    // insertUsers reports a failure as text; an empty text means the row was written.
    const QString error = fwtest::insertUsers(path, {{code, name}});
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
}

void DataModuleTest::postRecord(const std::vector<std::pair<QString, QVariant>> &values) {
    fw::DataSet &record = *dm->QryGpPSegu;
    openIfClosed(record);
    record.append();
    for (const auto &[name, value] : values)
        record.fieldByName(name).setValue(value);
    record.post();
}
