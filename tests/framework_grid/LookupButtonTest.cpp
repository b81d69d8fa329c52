// The lookup button: which connection a lookup uses, and its click reaching the hook.
#include "MemoryDataSet.h"
#include "framework/controls/TZPField.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/MessageBox.h"

#include <QTest>
#include <gtest/gtest.h>
#include <memory>

using fw::TZPField;

TEST(TZPField, EffectiveRemoteServerPrefersItsOwnThenTheTargetDataSets) {
    fw::SDCOMConnection own, datasets;
    fw::SClientDataSet client;
    client.setRemoteServer(&datasets);
    fw::SClientDataSet unconnected;
    gridtest::MemoryDataSet memory;
    // One combination of the button's two settings and the connection that must result. The
    // button's own connection is looked at first, then that of its dataset, and nullptr is a valid
    // answer.
    struct Case {
        const char *name;
        fw::SDCOMConnection *remoteServer;
        fw::DataSet *dataSet;
        fw::SDCOMConnection *expected;
    };
    const std::vector<Case> cases = {
        {"own connection wins", &own, &client, &own},
        {"the client dataset's connection", nullptr, &client, &datasets},
        {"a client dataset without connection", nullptr, &unconnected, nullptr},
        {"a dataset that has no connection", nullptr, &memory, nullptr},
        {"nothing set", nullptr, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new button for each case, so no setting carries over from the one before.
        TZPField button;
        button.RemoteServer = c.remoteServer;
        button.DataSet = c.dataSet;
        EXPECT_EQ(button.effectiveRemoteServer(), c.expected);
    }
}

TEST(TZPField, HoldsConnectionAndDataSetWeakly) {
    TZPField button;
    {
        // Both objects die at the end of this block while the button lives on. Its members must
        // then read as null and not dangle, and effectiveRemoteServer must cope with both being
        // gone.
        auto connection = std::make_unique<fw::SDCOMConnection>();
        auto ds = std::make_unique<gridtest::MemoryDataSet>();
        button.RemoteServer = connection.get();
        button.DataSet = ds.get();
    }
    EXPECT_EQ(button.RemoteServer, nullptr);
    EXPECT_EQ(button.DataSet, nullptr);
    EXPECT_EQ(button.effectiveRemoteServer(), nullptr);
}

TEST(TZPField, UserClickAndClickRunTheHookWithTheButton) {
    TZPField button;
    button.setObjectName("ZPFldCOD_USUA");
    std::vector<QObject *> senders;
    button.OnClick = [&](QObject *sender) { senders.push_back(sender); };
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    button.hide(); // the history tab's button is hidden: the grid reaches it through Click
    // A hidden button cannot receive a mouse click, so Click has to run the hook by itself. Both
    // routes pass the button as sender, which gives two equal entries.
    button.Click();
    EXPECT_EQ(senders, std::vector<QObject *>({&button, &button}));
}

TEST(TZPField, HookErrorIsShownAndClickWithoutHookDoesNothing) {
    TZPField button;
    fw::MessageRecorder boxes;
    // No hook is set yet, so this must neither fail nor show a box.
    button.Click();
    EXPECT_TRUE(boxes.messages().empty());
    button.OnClick
        = [](QObject *) { throw fw::DataSetError("[Error en VARIABLES][Linea (1) vacia ]"); };
    // The exception must stop inside Click, with its text shown unchanged.
    button.Click();
    EXPECT_EQ(boxes.texts(), QStringList({"[Error en VARIABLES][Linea (1) vacia ]"}));
}
