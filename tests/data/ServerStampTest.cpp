// The dictionary and the history take the time of their audit stamp from the application
// server, by one call per stamp; the security parameter record takes the workstation's.

#include "tests/data/DataModuleFixture.h"

#include "framework/core/HostContext.h"

namespace {

// Lets one test body run over both datasets. The pointers belong to the current data module and
// dangle once it is released.
struct Stamped {
    const char *name;
    fw::DataSet *ds;
    fw::Field *user, *time, *operation;
};

} // namespace

class ServerStampTest : public DataModuleTest {
protected:
    // Built on each call, because dm is only usable once the fixture has set it up.
    std::vector<Stamped> stamped() const {
        return {{"dictionary", dm->QryGnDicla, dm->QryGnDiclaACT_USUA, dm->QryGnDiclaACT_HORA,
                 dm->QryGnDiclaACT_ESTA},
                {"history", dm->QryGnHicla, dm->QryGnHiclaACT_USUA, dm->QryGnHiclaACT_HORA,
                 dm->QryGnHiclaACT_ESTA}};
    }
};

TEST_F(ServerStampTest, NewRowsTakeTheServersTimeWhileTheRecordTakesTheWorkstations) {
    // If both clocks showed the same time, the checks below couldn't tell which one a stamp came
    // from.
    ASSERT_NE(serverNow, workstationNow);
    openIfClosed(*dm->QryGpPSegu);
    dm->QryGpPSegu->append();
    EXPECT_EQ(dm->QryGpPSeguACT_HORA->asDateTime(), workstationNow);
    for (const Stamped &s : stamped()) {
        SCOPED_TRACE(s.name);
        openIfClosed(*s.ds);
        s.ds->append();
        EXPECT_EQ(s.user->asString(), "ADMIN");
        EXPECT_EQ(s.time->asDateTime(), serverNow);
        EXPECT_EQ(s.operation->asString(), "A");
        // Posting and reopening shows that the server's time was stored, not just held in the row
        // being inserted.
        s.ds->post();
        s.ds->close();
        s.ds->open();
        ASSERT_EQ(s.ds->recordCount(), 1);
        EXPECT_EQ(s.time->asDateTime(), serverNow);
        EXPECT_EQ(s.operation->asString(), "A");
    }
}

TEST_F(ServerStampTest, EditAsksTheServerAtOnceAndCancelRestores) {
    for (const Stamped &s : stamped()) {
        SCOPED_TRACE(s.name);
        gStCodiUsua = QStringLiteral("OTRO");
        // Taken before the clock moves on. The second dataset starts with the clock already 90
        // seconds ahead, so each pass needs its own creation time.
        const QDateTime created = serverNow;
        openIfClosed(*s.ds);
        s.ds->append();
        s.ds->post();

        gStCodiUsua = QStringLiteral("ADMIN");
        serverNow = serverNow.addSecs(90);
        // The stamp is expected as soon as edit() returns, before any field is changed or posted.
        s.ds->edit();
        EXPECT_EQ(s.user->asString(), "ADMIN");
        EXPECT_EQ(s.time->asDateTime(), serverNow);
        EXPECT_EQ(s.operation->asString(), "M");

        // Both user and time were changed since the insert, so getting OTRO and the earlier time
        // back proves the old values were restored.
        s.ds->cancel();
        EXPECT_EQ(s.user->asString(), "OTRO");
        EXPECT_EQ(s.time->asDateTime(), created);
        EXPECT_EQ(s.operation->asString(), "A");
    }
}

// When the server cannot say its time, an insert is abandoned; an edit goes on with the user
// written and the time and operation as they were.
TEST_F(ServerStampTest, ServerCallFailure) {
    for (const Stamped &s : stamped()) {
        SCOPED_TRACE(s.name);
        gStCodiUsua = QStringLiteral("OTRO");
        openIfClosed(*s.ds);
        s.ds->append();
        s.ds->post();
        const QDateTime created = s.time->asDateTime();

        // A different user from the one who created the row, so the failed edit shows which part
        // of the stamp was written.
        gStCodiUsua = QStringLiteral("ADMIN");
        serverClockFails = true;
        // The row already posted must be the only one left, with the dataset back in Browse and no
        // half-made insert.
        EXPECT_THROW(s.ds->append(), std::exception);
        EXPECT_EQ(s.ds->state(), fw::DataSetState::Browse);
        EXPECT_EQ(s.ds->recordCount(), 1);

        // Although edit() throws, the dataset stays in Edit, so a caller that catches the
        // exception still has to post or cancel.
        EXPECT_THROW(s.ds->edit(), std::exception);
        EXPECT_EQ(s.ds->state(), fw::DataSetState::Edit);
        EXPECT_EQ(s.user->asString(), "ADMIN");
        EXPECT_EQ(s.time->asDateTime(), created);
        EXPECT_EQ(s.operation->asString(), "A");
        s.ds->cancel();
        EXPECT_EQ(s.user->asString(), "OTRO");
        // The next dataset has to append its first row with a working clock.
        serverClockFails = false;
    }
}
