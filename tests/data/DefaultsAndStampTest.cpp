// New records of the security parameter dataset: their defaults and the audit stamp, which is
// written from the workstation's clock when a record enters insert or edit state.

#include "tests/data/DataModuleFixture.h"

#include "framework/core/HostContext.h"

#include <QHash>

namespace {
const QString N = QStringLiteral("N");
const QString Empty = QStringLiteral("");
} // namespace

TEST_F(DataModuleTest, NewRecordHoldsItsDefaultsAndNullElsewhere) {
    const QHash<QString, QVariant> expected = {
        {"ACT_USUA", QString("ADMIN")},
        {"ACT_HORA", workstationNow},
        {"ACT_ESTA", QString("A")},
        {"COD_MODU", 1},
        {"ACT_SEGU", N},
        {"USA_DICC", N},
        {"USA_LOMI", N},
        {"USA_LOMA", N},
        {"CON_CIGU", N},
        {"CON_CINV", N},
        {"CON_CNCA", N},
        {"CON_TCAR", QString("A")},
        {"CON_CSEG", Empty},
        {"INA_USUA", N},
        {"INA_VENC", N},
        {"GEN_LERR", N},
        {"CAM_CADM", N},
        {"USA_HCLA", N},
        {"CON_IGAN", N},
        {"CON_INAN", N},
        {"CON_NCAN", N},
        {"CON_NUCA", Empty},
    };
    fw::DataSet &record = *dm->QryGpPSegu;
    openIfClosed(record);
    record.append();
    ASSERT_EQ(record.state(), fw::DataSetState::Insert);
    ASSERT_EQ(record.fieldCount(), 57);
    for (int i = 0; i < record.fieldCount(); ++i) {
        const fw::Field &field = record.field(i);
        SCOPED_TRACE(field.fieldName().toStdString());
        const auto it = expected.find(field.fieldName());
        if (it == expected.end()) {
            EXPECT_TRUE(field.isNull()) << field.asString().toStdString();
        } else {
            EXPECT_FALSE(field.isNull());
            EXPECT_EQ(field.value(), *it);
        }
    }
}

TEST_F(DataModuleTest, EditStampsAtOnceAndCancelRestoresTheStamp) {
    gStCodiUsua = QStringLiteral("OTRO");
    postRecord();
    const QDateTime created = workstationNow;

    gStCodiUsua = QStringLiteral("ADMIN");
    workstationNow = workstationNow.addSecs(3600);
    fw::DataSet &record = *dm->QryGpPSegu;
    record.edit();
    EXPECT_EQ(dm->QryGpPSeguACT_USUA->value(), QVariant(QString("ADMIN")));
    EXPECT_EQ(dm->QryGpPSeguACT_HORA->asDateTime(), workstationNow);
    EXPECT_EQ(dm->QryGpPSeguACT_ESTA->value(), QVariant(QString("M")));

    record.cancel();
    EXPECT_EQ(record.state(), fw::DataSetState::Browse);
    EXPECT_EQ(dm->QryGpPSeguACT_USUA->value(), QVariant(QString("OTRO")));
    EXPECT_EQ(dm->QryGpPSeguACT_HORA->asDateTime(), created);
    EXPECT_EQ(dm->QryGpPSeguACT_ESTA->value(), QVariant(QString("A")));
}

// Taking the record into edit and posting it unchanged still records who touched it and when.
TEST_F(DataModuleTest, EditPostedWithoutChangesKeepsItsNewStamp) {
    gStCodiUsua = QStringLiteral("OTRO");
    postRecord();
    gStCodiUsua = QStringLiteral("ADMIN");
    workstationNow = workstationNow.addDays(1);
    dm->QryGpPSegu->edit();
    dm->QryGpPSegu->post();
    dm->QryGpPSegu->close();
    dm->QryGpPSegu->open();
    ASSERT_EQ(dm->QryGpPSegu->recordCount(), 1);
    EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), "ADMIN");
    EXPECT_EQ(dm->QryGpPSeguACT_HORA->asDateTime(), workstationNow);
    EXPECT_EQ(dm->QryGpPSeguACT_ESTA->asString(), "M");
}

// The user code is stored as 8-bit text (UTF-8 here) in a field of 8 characters. A longer code
// is refused with a message, for a new record and for an edit alike: cutting it could name
// another user in the audit trail, and an edit without its stamp must not reach the server.
TEST_F(DataModuleTest, AuditUserCodeFitsItsField) {
    struct Case {
        const char *name;
        QString code;
        bool fits;
    };
    const Case cases[] = {
        {"accents", QStringLiteral("ÑANDÚ"), true},
        {"eight characters", QStringLiteral("ABCDEFGH"), true},
        {"eight accented characters", QStringLiteral("ÁÉÍÓÚÑÜÇ"), true},
        {"nine characters", QStringLiteral("ABCDEFGHI"), false},
    };
    const QString refusal = QStringLiteral("El código de usuario \"ABCDEFGHI\" tiene más de 8 "
                                           "caracteres: no cabe en el campo \"Usuario\" de la "
                                           "auditoría.");
    gStCodiUsua = QStringLiteral("OTRO");
    postRecord();
    fw::DataSet &record = *dm->QryGpPSegu;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gStCodiUsua = c.code;
        if (c.fits) {
            record.append();
            EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), c.code);
            record.cancel();
            record.edit();
            EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), c.code);
            record.cancel();
            continue;
        }
        for (const bool editing : {false, true}) {
            SCOPED_TRACE(editing ? "edit" : "insert");
            QString message;
            try {
                editing ? record.edit() : record.append();
            } catch (const fw::DataSetError &error) {
                message = error.message();
            }
            EXPECT_EQ(message, refusal);
            EXPECT_EQ(record.state(), fw::DataSetState::Browse);
            EXPECT_EQ(record.recordCount(), 1);
            EXPECT_EQ(dm->QryGpPSeguACT_USUA->asString(), "OTRO");
        }
    }
}
