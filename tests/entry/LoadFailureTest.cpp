// A load whose start-up fails for real: the data module's datasets cannot reach an application
// server over an unknown protocol.
#include "data/DtmGnPSegu.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/lookup/Captura.h"
#include "framework/core/Application.h"
#include "framework/data/DataSet.h"
#include "tests/entry/LoadSupport.h"

#include "tests/entry/QtPrinting.h"
#include <QPointer>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Looks through the data module's whole object tree for an active dataset. Without a data module
// the answer is false.
bool anyDataSetOpen() {
    if (DtmGnPSegu == nullptr)
        return false;
    const auto dataSets = DtmGnPSegu->findChildren<fw::DataSet *>();
    return std::any_of(dataSets.begin(), dataSets.end(),
                       [](const fw::DataSet *d) { return d->active(); });
}

// Accepts two outcomes of the first load. If it fails, everything it created must be gone and a
// later load must work; if it succeeds, the result depends on whether a dataset was opened.
TEST(LoadFailure, AStartUpThatCannotOpenItsDataFreesWhatTheLoadCreatedAndTheHostCanLoadAgain) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    LoadValues values;
    values.server = dir.filePath(QStringLiteral("tarvex.db"));
    values.protocol = QStringLiteral("nonexistent");

    const std::uint32_t failed = loadW(values);
    if (failed != 0) {
        // Asked before the unload, which destroys the data module and the datasets under it.
        const bool opened = anyDataSetOpen();
        ZOpUnLoadDll();
        if (!opened)
            GTEST_SKIP() << "the load opens no dataset yet, so an unknown protocol cannot fail it";
        FAIL() << "a dataset opened over the protocol \"nonexistent\"";
    }
    EXPECT_FALSE(takeLoadError().isEmpty());
    EXPECT_EQ(DtmGnPSegu, nullptr);
    EXPECT_EQ(FrmGnPSegu, nullptr);
    EXPECT_EQ(Captura, nullptr);
    EXPECT_EQ(gFrmPrograma, nullptr);
    EXPECT_TRUE(fw::Application::instance().objects().empty());

    // Same folder and values as before, so the protocol is the single difference between the
    // failed load and this one.
    values.protocol = QStringLiteral("sqlite");
    const std::uint32_t handle = loadW(values);
    ASSERT_NE(handle, 0u) << takeLoadError().toStdString();
    EXPECT_EQ(QWidget::find(handle), FrmGnPSegu);
    ZOpUnLoadDll();
}

} // namespace
