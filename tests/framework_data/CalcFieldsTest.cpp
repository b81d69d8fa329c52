// Calculated fields: computed per record on first read (a grid reading any row, the current
// record), cached, and recomputed after each change while the record is edited or inserted.

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

namespace {

using fw::DataSet;
using fw::DataSetState;
using fw::Field;
using fw::FieldType;

// COD and its calculated upper-case form NOMBRE; every calculation is logged as "row:COD".
class Calculated : public testing::Test {
protected:
    void SetUp() override {
        cod = &set.addField(QStringLiteral("COD"), FieldType::String, 8);
        nombre = &set.addField(QStringLiteral("NOMBRE"), FieldType::String, 40,
                               fw::FieldKind::Calculated);
        // Each row supplies a value for COD alone; NOMBRE comes from the handler. The third row's
        // null COD covers the null branch of the calculation.
        set.rows = {{QStringLiteral("ana")}, {QStringLiteral("luis")}, {QVariant()}};
        set.OnCalcFields = [this](DataSet &ds) {
            states.push_back(ds.state());
            // The logged number is recNo(), which stays at the current record while valueAt()
            // computes another row; COD itself reads from the row being computed.
            calcs << QString::number(ds.recNo()) + u':' + cod->asString();
            // A null COD gives an empty string rather than null, so a row that was computed can be
            // told from one that was not.
            nombre->setValue(cod->isNull() ? QString(QLatin1String(""))
                                           : cod->asString().toUpper());
        };
    }

    fwtest::MemoryDataSet set;
    Field *cod = nullptr, *nombre = nullptr;
    QStringList calcs;
    std::vector<DataSetState> states;
};

TEST_F(Calculated, EachRowIsComputedOnceOnFirstRead) {
    set.open();
    EXPECT_TRUE(calcs.isEmpty()) << "nothing is computed before it is read";
    EXPECT_EQ(nombre->asString(), QStringLiteral("ANA"));
    EXPECT_EQ(set.valueAt(1, *nombre), QVariant(QStringLiteral("LUIS")));
    EXPECT_EQ(set.valueAt(2, *nombre), QVariant(QStringLiteral("")));
    EXPECT_EQ(set.valueAt(1, *nombre), QVariant(QStringLiteral("LUIS")));
    set.next();
    // Row 1 is already cached by the valueAt() calls, so moving onto it adds no fourth log entry.
    EXPECT_EQ(nombre->asString(), QStringLiteral("LUIS"));
    // A grid row is computed as that row while the current record stays where it is.
    EXPECT_EQ(calcs.join(u' '), QStringLiteral("0:ana 0:luis 0:"));
    for (DataSetState s : states)
        EXPECT_EQ(s, DataSetState::CalcFields);
    EXPECT_EQ(set.state(), DataSetState::Browse);
}

TEST_F(Calculated, RecomputedAfterEachChangeWhileEditing) {
    set.open();
    set.edit();
    // Dropping the log after edit() leaves just the calculations caused by the changes below.
    calcs.clear();
    cod->setValue(QStringLiteral("eva"));
    EXPECT_EQ(nombre->asString(), QStringLiteral("EVA"));
    EXPECT_EQ(set.valueAt(0, *nombre), QVariant(QStringLiteral("EVA"))) << "a grid sees it too";
    EXPECT_EQ(set.state(), DataSetState::Edit);
    cod->setValue(QStringLiteral("eva2"));
    // NOMBRE has not been read since COD became "eva2", yet that calculation is logged: a change
    // recomputes at once. The two reads of "EVA" added nothing.
    EXPECT_EQ(calcs.join(u' '), QStringLiteral("0:eva 0:eva2"));
    set.cancel();
    EXPECT_EQ(nombre->asString(), QStringLiteral("ANA")) << "cancel restores the stored record's";
    set.edit();
    cod->setValue(QStringLiteral("eva"));
    set.post();
    EXPECT_EQ(nombre->asString(), QStringLiteral("EVA"));
}

TEST_F(Calculated, NewRecordIsComputedAfterItsDefaults) {
    // OnNewRecord has to run before AfterInsert for the default "nuevo" to be visible there as
    // "NUEVO".
    set.OnNewRecord = [this](DataSet &) { cod->setValue(QStringLiteral("nuevo")); };
    QString atAfterInsert;
    set.AfterInsert = [&](DataSet &) { atAfterInsert = nombre->asString(); };
    set.open();
    set.append();
    EXPECT_EQ(atAfterInsert, QStringLiteral("NUEVO"));
}

TEST_F(Calculated, OnlyTheCalculationWritesACalculatedField) {
    set.open();
    set.edit();
    // The dataset is in Edit, where COD accepts a value, so the refusal depends on the field's
    // kind and not on the state.
    EXPECT_THROW(nombre->setValue(QStringLiteral("x")), fw::DataSetError);
}

TEST_F(Calculated, ACalculationCannotMoveOrEditItsOwnDataSet) {
    set.OnCalcFields = [](DataSet &ds) { ds.next(); };
    set.open();
    // The exception raised by next() inside the handler passes out through valueAt() to the
    // reader.
    EXPECT_THROW(set.valueAt(1, *nombre), fw::DataSetError);
    EXPECT_EQ(set.state(), DataSetState::Browse) << "the failed calculation restored the state";
    EXPECT_EQ(set.recNo(), 0);
}

TEST_F(Calculated, NoCalculationRunsWithEventsDisabled) {
    set.open();
    set.setEventsEnabled(false);
    // Null shows that the handler did not run: for this row it would have given "ANA".
    EXPECT_TRUE(nombre->isNull());
    EXPECT_TRUE(calcs.isEmpty());
}

} // namespace
