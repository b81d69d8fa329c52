// A record filled to the width of every field, posted through the provider, is there again
// after a fresh load of the module over the same file.

#include "tests/data/DataModuleFixture.h"

#include "framework/core/HostContext.h"

#include <QVariantList>

namespace {

// A value for every field that fits it; a small integer stays within the length rules.
QVariant fullValue(const fw::Field &field, int position) {
    switch (field.dataType()) {
    case fw::FieldType::String:
        if (field.size() == 1)
            return QStringLiteral("S");
        return QStringLiteral("ñ%1")
            .arg(QStringLiteral("Contraseña0123456789").repeated(13))
            .left(field.size());
    case fw::FieldType::SmallInt:
        return position % 8 + 1;
    case fw::FieldType::Float:
        return 0.25 + position;
    default:
        return QVariant();
    }
}

} // namespace

TEST_F(DataModuleTest, PostedRecordIsThereAfterANewLoad) {
    // The connection the load makes from the host's values, with nothing replaced.
    unload();
    gStCodiUsua.clear();
    load();
    fw::DataSet &record = *dm->QryGpPSegu;
    openIfClosed(record);
    EXPECT_EQ(gStCodiUsua, "ADMIN");

    record.append();
    for (int i = 0; i < record.fieldCount(); ++i) {
        fw::Field &field = record.field(i);
        const QVariant value = fullValue(field, i);
        if (value.isValid() && !field.fieldName().startsWith("ACT_"))
            field.setValue(value);
    }
    QVariantList posted;
    for (int i = 0; i < record.fieldCount(); ++i)
        posted << record.field(i).value();
    record.post();

    unload();
    load();
    openIfClosed(*dm->QryGpPSegu);
    ASSERT_EQ(dm->QryGpPSegu->recordCount(), 1);
    for (int i = 0; i < dm->QryGpPSegu->fieldCount(); ++i) {
        const fw::Field &field = dm->QryGpPSegu->field(i);
        SCOPED_TRACE(field.fieldName().toStdString());
        EXPECT_EQ(field.value(), posted[i]);
    }
    EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), "ADMIN");
    EXPECT_EQ(dm->QryGpPSeguACT_HORA->asDateTime(), workstationNow);
    EXPECT_EQ(dm->QryGpPSeguACT_ESTA->asString(), "A");
}

// Empty is not null, and the audit user keeps its accents through the file.
TEST_F(DataModuleTest, EmptyDefaultsAndAccentedUserSurviveTheFile) {
    gStCodiUsua = QStringLiteral("ÑANDÚ");
    postRecord();
    dm->QryGpPSegu->close();
    dm->QryGpPSegu->open();
    EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), "ÑANDÚ");
    EXPECT_FALSE(dm->QryGpPSeguCON_NUCA->isNull());
    EXPECT_EQ(dm->QryGpPSeguCON_NUCA->asString(), "");
    EXPECT_FALSE(dm->QryGpPSeguCON_CSEG->isNull());
    EXPECT_TRUE(dm->QryGpPSeguCON_NCSE->isNull());
}
