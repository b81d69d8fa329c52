// The records a dataset holds read back exactly as they were served and as they were posted: in
// each field's type, nulls as nulls, text beyond Latin-1 whole, and the values a change reports
// as old are the record as it was read (the lost-update guard compares them).

#include "tests/support/MemoryDataSet.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

using fw::FieldType;

struct TypedValue {
    const char *name;
    FieldType type;
    QVariant served; // as the backend serves it
    QVariant posted; // as the user then types it
};

void PrintTo(const TypedValue &v, std::ostream *os) {
    *os << v.name;
}

class RecordStore : public testing::TestWithParam<TypedValue> {};

// Three records with the value between two others, so that its neighbours must stay intact.
TEST_P(RecordStore, ReadsBackWhatWasServedAndWhatWasPosted) {
    const TypedValue &v = GetParam();
    fwtest::MemoryDataSet set;
    fw::Field &field = set.addField(QStringLiteral("VALOR"), v.type, 40);
    fw::Field &mark = set.addField(QStringLiteral("MARCA"), FieldType::String, 10);
    set.rows = {{QVariant(), QStringLiteral("antes")},
                {v.served, QStringLiteral("él")},
                {QVariant(), QStringLiteral("después")}};
    QVariantList oldValues, newValues;
    set.onApply = [&](const fwtest::MemoryDataSet::Change &change) {
        oldValues = change.oldValues ? *change.oldValues : QVariantList();
        newValues = change.newValues ? *change.newValues : QVariantList();
    };
    set.open();
    set.next();
    EXPECT_EQ(field.value(), v.served);
    EXPECT_EQ(field.value().metaType(), v.served.metaType());
    EXPECT_EQ(set.valueAt(1, field), v.served);

    set.edit();
    field.setValue(v.posted);
    set.post();
    EXPECT_EQ(oldValues, (QVariantList{v.served, QStringLiteral("él")}));
    EXPECT_EQ(oldValues.value(0).metaType(), v.served.metaType());
    const QVariant stored = newValues.value(0);
    EXPECT_EQ(field.value(), stored);
    EXPECT_EQ(field.value().metaType(), stored.metaType());
    EXPECT_EQ(set.valueAt(1, field), stored);

    set.edit(); // the posted record is the one edited and reported as old next
    mark.setValue(QStringLiteral("otra vez"));
    set.post();
    EXPECT_EQ(oldValues.value(0), stored);
    EXPECT_EQ(set.valueAt(0, mark), QStringLiteral("antes"));
    EXPECT_EQ(set.valueAt(2, mark), QStringLiteral("después"));
    set.deleteRecord();
    EXPECT_EQ(oldValues, (QVariantList{stored, QStringLiteral("otra vez")}));
    EXPECT_EQ(set.valueAt(1, mark), QStringLiteral("después"));
}

INSTANTIATE_TEST_SUITE_P(
    DataSet, RecordStore,
    testing::Values(
        TypedValue{"Ascii", FieldType::String, QStringLiteral("clave"), QStringLiteral("nueva")},
        TypedValue{"Latin1", FieldType::String, QStringLiteral("año"), QStringLiteral("Ñandú")},
        TypedValue{"BeyondLatin1", FieldType::String, QStringLiteral("€ 5"),
                   QStringLiteral("Łódź ✓")},
        TypedValue{"EmptyText", FieldType::String, QStringLiteral(""), QStringLiteral("")},
        TypedValue{"TextToNull", FieldType::String, QStringLiteral("x"), QVariant()},
        TypedValue{"SmallInt", FieldType::SmallInt, QVariant(-7), QVariant(32767)},
        TypedValue{"Integer", FieldType::Integer, QVariant(qlonglong(1) << 40), QVariant(3)},
        TypedValue{"Float", FieldType::Float, QVariant(0.1), QVariant(-2.5)},
        TypedValue{"DateTime", FieldType::DateTime,
                   QVariant(QDateTime(QDate(2024, 10, 27), QTime(1, 59, 59, 999))),
                   QVariant(QDateTime(QDate(1999, 12, 31), QTime(23, 0)))},
        TypedValue{"NullToDateTime", FieldType::DateTime, QVariant(),
                   QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0)))}),
    [](const testing::TestParamInfo<TypedValue> &p) { return std::string(p.param.name); });

} // namespace
