// Fields: conversion to the field's type, width, validation that sees the new value through the
// validated field only, and what a refusal leaves behind.

#include "tests/support/MemoryDataSet.h"

#include <gtest/gtest.h>

namespace {

using fw::ConversionError;
using fw::DataSetError;
using fw::DataSetState;
using fw::Field;
using fw::FieldType;

// Has a space and an accent, so a message that used the field's name or lost the encoding would
// not match.
const QString kLabel = QStringLiteral("Longitud Máxima");

struct Conversion {
    const char *name;
    FieldType type;
    QVariant input;
    QVariant expected; // ignored when error is set
    const char *error; // the ConversionError's message, or null
};

// Makes GoogleTest show the case's name in failures rather than a byte dump of the struct.
void PrintTo(const Conversion &c, std::ostream *os) {
    *os << c.name;
}

class ConvertTo : public testing::TestWithParam<Conversion> {};

// Each case takes one of two paths: a message to compare, or a value and its type.
TEST_P(ConvertTo, GivesTheStoredValueOrAConversionError) {
    const Conversion &c = GetParam();
    if (c.error) {
        try {
            fw::convertTo(c.type, c.input, kLabel);
            // FAIL records the failure and returns from the test; by default it does not throw, so
            // the handler below does not hide it.
            FAIL() << "converted";
        } catch (const ConversionError &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.error));
        }
        return;
    }
    const QVariant got = fw::convertTo(c.type, c.input, kLabel);
    EXPECT_EQ(got, c.expected);
    // Needed besides the comparison above, because QVariant treats numbers of different types as
    // equal: 12 as a double would pass as 12 the int.
    EXPECT_EQ(got.metaType(), c.expected.metaType());
}

// Midnight, to show that text without a time gives 00:00; the constant below has a time that must
// survive.
const QDateTime kMarch5(QDate(2021, 3, 5), QTime(0, 0));
const QDateTime kMarch5Afternoon(QDate(2021, 3, 5), QTime(14, 30));

// SmallInt takes whole numbers only: 8.0 gives 8, 8.5 is refused, and 40000 is above 32767. A lone
// comma is a decimal sign, so "1,5" is 1.5, but "1,500.25" is refused rather than guessed. Numbers
// as dates count days from 30 December 1899, so 1.5 is noon on the 31st and 2.5 is noon on 1
// January 1900.
INSTANTIATE_TEST_SUITE_P(
    Field, ConvertTo,
    testing::Values(
        Conversion{"NullStaysNull", FieldType::SmallInt, QVariant(), QVariant(), nullptr},
        Conversion{"StringFromText", FieldType::String, QStringLiteral("abc"),
                   QStringLiteral("abc"), nullptr},
        Conversion{"StringFromNumber", FieldType::String, 12, QStringLiteral("12"), nullptr},
        Conversion{"StringFromDouble", FieldType::String, 1.5, QStringLiteral("1.5"), nullptr},
        Conversion{"StringFromDateTime", FieldType::String, kMarch5Afternoon,
                   QStringLiteral("05/03/2021 14:30:00"), nullptr},
        Conversion{"SmallIntFromPaddedText", FieldType::SmallInt, QStringLiteral(" 12 "), 12,
                   nullptr},
        Conversion{"SmallIntFromNegativeText", FieldType::SmallInt, QStringLiteral("-7"), -7,
                   nullptr},
        Conversion{"SmallIntFromWholeDouble", FieldType::SmallInt, 8.0, 8, nullptr},
        Conversion{"SmallIntFromLetters",
                   FieldType::SmallInt,
                   QStringLiteral("abc"),
                   {},
                   "'abc' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"SmallIntFromDigitsThenLetter",
                   FieldType::SmallInt,
                   QStringLiteral("12a"),
                   {},
                   "'12a' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"SmallIntFromFractionText",
                   FieldType::SmallInt,
                   QStringLiteral("8.5"),
                   {},
                   "'8.5' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"SmallIntFromFractionalDouble",
                   FieldType::SmallInt,
                   8.5,
                   {},
                   "'8.5' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"SmallIntOutOfRange",
                   FieldType::SmallInt,
                   QStringLiteral("40000"),
                   {},
                   "'40000' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"SmallIntFromEmptyText",
                   FieldType::SmallInt,
                   QStringLiteral(""),
                   {},
                   "'' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"IntegerBeyond32Bits", FieldType::Integer, QStringLiteral("5000000000"),
                   QVariant(qlonglong(5000000000LL)), nullptr},
        Conversion{"FloatFromPoint", FieldType::Float, QStringLiteral("1.5"), 1.5, nullptr},
        Conversion{"FloatFromDecimalComma", FieldType::Float, QStringLiteral("1,5"), 1.5, nullptr},
        Conversion{"FloatFromInteger", FieldType::Float, 30, 30.0, nullptr},
        Conversion{"FloatWithGroupSeparator",
                   FieldType::Float,
                   QStringLiteral("1,500.25"),
                   {},
                   "'1,500.25' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"FloatFromInfinity",
                   FieldType::Float,
                   QStringLiteral("inf"),
                   {},
                   "'inf' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"FloatFromDateTimeIsOleDate", FieldType::Float,
                   QDateTime(QDate(1899, 12, 31), QTime(12, 0)), 1.5, nullptr},
        Conversion{"DateTimeDayFirst", FieldType::DateTime, QStringLiteral("05/03/2021"), kMarch5,
                   nullptr},
        Conversion{"DateTimeShortWithTime", FieldType::DateTime, QStringLiteral("5/3/2021 14:30"),
                   kMarch5Afternoon, nullptr},
        Conversion{"DateTimeIso", FieldType::DateTime, QStringLiteral("2021-03-05T14:30:00"),
                   kMarch5Afternoon, nullptr},
        Conversion{"DateTimeFromOleDate", FieldType::DateTime, 2.5,
                   QDateTime(QDate(1900, 1, 1), QTime(12, 0)), nullptr},
        Conversion{"DateTimeFromWord",
                   FieldType::DateTime,
                   QStringLiteral("ayer"),
                   {},
                   "'ayer' no es un valor válido para el campo Longitud Máxima"},
        Conversion{"DateTimeNoSuchDay",
                   FieldType::DateTime,
                   QStringLiteral("31/02/2021"),
                   {},
                   "'31/02/2021' no es un valor válido para el campo Longitud Máxima"}),
    [](const testing::TestParamInfo<Conversion> &p) { return std::string(p.param.name); });

// One record: LON_MAXI 5, USA_LOMA "S", NOM "ab" (5 characters wide).
class OneRecord : public testing::Test {
protected:
    // The fields come first because an open dataset refuses addField. The row's values follow the
    // order in which the fields were added, with HORA null.
    void SetUp() override {
        lonMaxi = &set.addField(QStringLiteral("LON_MAXI"), FieldType::SmallInt);
        lonMaxi->setDisplayLabel(kLabel);
        usaLoma = &set.addField(QStringLiteral("USA_LOMA"), FieldType::String, 1);
        nom = &set.addField(QStringLiteral("NOM"), FieldType::String, 5);
        hora = &set.addField(QStringLiteral("HORA"), FieldType::DateTime);
        set.rows.push_back({5, QStringLiteral("S"), QStringLiteral("ab"), QVariant()});
        set.open();
    }

    fwtest::MemoryDataSet set;
    // Not owned: they point at fields that belong to set and are valid as long as it lives.
    Field *lonMaxi = nullptr, *usaLoma = nullptr, *nom = nullptr, *hora = nullptr;
};

TEST_F(OneRecord, WritingWhileBrowsingIsRefused) {
    try {
        // The fixture opens the dataset but does not call edit, so it is in Browse here.
        lonMaxi->setValue(7);
        FAIL() << "written";
    } catch (const DataSetError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("El conjunto de datos no está en modo de edición o inserción"));
    }
    // The refused write must leave the stored 5 in place.
    EXPECT_EQ(lonMaxi->asInteger(), 5);
}

TEST_F(OneRecord, ReadOnlyFieldRefuses) {
    nom->setReadOnly(true);
    // Editing first makes sure that the refusal comes from the read-only flag and not from the
    // Browse state.
    set.edit();
    EXPECT_THROW(nom->setValue(QStringLiteral("x")), DataSetError);
    EXPECT_EQ(nom->asString(), QStringLiteral("ab"));
}

TEST_F(OneRecord, EmptyTextIsNullExceptForStrings) {
    set.edit();
    // convertTo reports an error for empty text in a SmallInt field; setAsString takes blank text
    // as null instead, which is how a user empties a field on a form.
    lonMaxi->setAsString(QString());
    EXPECT_TRUE(lonMaxi->isNull());
    lonMaxi->setAsString(QStringLiteral("  "));
    EXPECT_TRUE(lonMaxi->isNull());
    nom->setAsString(QString());
    EXPECT_FALSE(nom->isNull());
    // Tells an empty string from a null: for a String field the two are different values.
    EXPECT_EQ(nom->value(), QVariant(QStringLiteral("")));
    // Checked again after the post, since storing the record could otherwise merge empty and null.
    set.post();
    EXPECT_FALSE(nom->isNull()) << "the empty string survives the post";
    EXPECT_TRUE(lonMaxi->isNull());
}

TEST_F(OneRecord, UnconvertibleTextKeepsValueAndState) {
    set.edit();
    // Throws before anything is stored, so the old 5 stays and the edit remains open for another
    // try.
    EXPECT_THROW(lonMaxi->setAsString(QStringLiteral("abc")), ConversionError);
    EXPECT_EQ(lonMaxi->asInteger(), 5);
    EXPECT_EQ(set.state(), DataSetState::Edit);
}

TEST_F(OneRecord, TooWideTextIsRefusedButIsNoConversionError) {
    set.edit();
    // Five characters fit in a width of 5; the sixth in the next write is what is refused. The
    // text is not cut to fit.
    nom->setValue(QStringLiteral("abcde")); // exactly the width
    try {
        nom->setValue(QStringLiteral("abcdef"));
        FAIL() << "written";
    } catch (const ConversionError &) {
        // This handler stands before the one for DataSetError, so a ConversionError ends here
        // whatever its base class is.
        FAIL() << "a width error is not a conversion error";
    } catch (const DataSetError &e) {
        // Only the field's name is checked, which leaves the wording of the message free.
        EXPECT_TRUE(e.message().contains(u"NOM")) << e.message().toStdString();
    }
    // The earlier accepted write survives, not the "ab" from before the edit.
    EXPECT_EQ(nom->asString(), QStringLiteral("abcde"));
}

TEST_F(OneRecord, ValidationSeesTheNewValueOnlyThroughTheValidatedField) {
    QStringList seen;
    // The lambda captures seen and the fixture's fields by reference, so it reads their values at
    // the moment of validation.
    lonMaxi->OnValidate = [&](Field &f) {
        // Through the field, through a lookup by name, and every other field as it is.
        seen << f.asString() << f.dataSet().fieldByName(QStringLiteral("lon_maxi")).asString()
             << usaLoma->asString() << nom->asString();
        // The rule joins two fields: a length above 8 is refused only while USA_LOMA is "S". This
        // is why a validator must be able to read the other fields.
        if (f.asInteger() > 8 && usaLoma->asString() == QStringLiteral("S"))
            throw DataSetError(QStringLiteral("El Máximo de Caracteres Permitidos en el Clave "
                                              "son Ocho(8)"));
    };
    set.edit();
    // A pending value in another field: the validator has to see "cd", not the stored "ab".
    nom->setValue(QStringLiteral("cd"));
    EXPECT_THROW(lonMaxi->setValue(9), DataSetError);
    // Compared before the next write, which would run the validator again and add to the list. The
    // first two entries are the new 9 read through the field and by its lower-case name.
    EXPECT_EQ(seen.join(u','), QStringLiteral("9,9,S,cd"));
    // After the refusal the same field reads 5 again, so the 9 was visible only during validation.
    EXPECT_EQ(lonMaxi->asInteger(), 5);
    EXPECT_EQ(set.state(), DataSetState::Edit);

    // 8 is the largest value the rule lets through.
    lonMaxi->setValue(8);
    EXPECT_EQ(lonMaxi->asInteger(), 8);
    // A null reads as 0 in asInteger, so the rule has no objection to clearing the field.
    lonMaxi->clear();
    EXPECT_TRUE(lonMaxi->isNull());
}

TEST_F(OneRecord, RefusalWhileInsertingStaysInInsert) {
    // Refuses whatever is written, so the field can only keep what append gave it.
    lonMaxi->OnValidate = [](Field &) { throw DataSetError(QStringLiteral("no")); };
    set.append();
    EXPECT_THROW(lonMaxi->setValue(3), DataSetError);
    EXPECT_EQ(set.state(), DataSetState::Insert);
    // A new record starts with this field null, and the refusal brings it back to null, not to the
    // 5 of the record that was current before.
    EXPECT_TRUE(lonMaxi->isNull());
}

// A data module being destroyed turns its events off; a value that breaks a rule must still
// never be stored, so validation is no event and keeps running.
TEST_F(OneRecord, ValidationStillRunsWithEventsDisabledButOnChangeDoesNot) {
    lonMaxi->OnValidate = [](Field &f) {
        if (f.asInteger() > 8)
            throw DataSetError(QStringLiteral("no"));
    };
    int changes = 0;
    // Counts its runs, so the final 0 covers both the refused 9 and the accepted 8.
    lonMaxi->OnChange = [&](Field &) { ++changes; };
    set.setEventsEnabled(false);
    set.edit();
    EXPECT_THROW(lonMaxi->setValue(9), DataSetError);
    EXPECT_EQ(lonMaxi->asInteger(), 5);
    // An accepted write is needed here: a refused one would leave changes at 0 even if OnChange
    // were still active.
    lonMaxi->setValue(8);
    EXPECT_EQ(lonMaxi->asInteger(), 8);
    EXPECT_EQ(changes, 0);
}

TEST_F(OneRecord, OnChangeSeesTheStoredValue) {
    QString seen;
    // Reads through the field inside the hook, so the check fails if OnChange runs before the
    // value is stored.
    nom->OnChange = [&](Field &f) { seen = f.asString(); };
    set.edit();
    nom->setValue(QStringLiteral("xy"));
    EXPECT_EQ(seen, QStringLiteral("xy"));
}

TEST_F(OneRecord, NullsReadAsZeroAndEmpty) {
    set.edit();
    lonMaxi->clear();
    // These getters hide the difference between null and zero, so code that must tell them apart
    // has to ask isNull.
    EXPECT_EQ(lonMaxi->asInteger(), 0);
    EXPECT_EQ(lonMaxi->asFloat(), 0.0);
    EXPECT_EQ(lonMaxi->asString(), QString());
    // There is no neutral date to return, so a null gives an invalid QDateTime that the caller
    // must check.
    EXPECT_FALSE(hora->asDateTime().isValid());
}

TEST_F(OneRecord, DateTimeTextLeavesOutMidnight) {
    set.edit();
    // 00:00 is taken as "no time given", so only the date is shown.
    hora->setValue(kMarch5);
    EXPECT_EQ(hora->asString(), QStringLiteral("05/03/2021"));
    hora->setValue(kMarch5Afternoon);
    EXPECT_EQ(hora->asString(), QStringLiteral("05/03/2021 14:30:00"));
    // The text a field gives must be accepted by the same field, or a form that writes back an
    // unchanged value would alter or refuse it.
    hora->setAsString(hora->asString()); // text round trip
    EXPECT_EQ(hora->asDateTime(), kMarch5Afternoon);
}

TEST_F(OneRecord, ClosedDataSetReadsNull) {
    set.close();
    // The Field object outlives the close and can still be read; it gives null instead of
    // throwing.
    EXPECT_TRUE(lonMaxi->isNull());
}

TEST(FieldList, NamesAreMatchedWithoutCaseAndMissingOnesAreNamed) {
    fwtest::MemoryDataSet set;
    Field &f = set.addField(QStringLiteral("uti_tble"), FieldType::String, 1);
    // Compares addresses: the lookup must return the very field that addField returned, not a
    // copy.
    EXPECT_EQ(&set.fieldByName(QStringLiteral("UTI_TBLE")), &f);
    // The two lookups differ on a missing name: findField returns null, while fieldByName throws,
    // so its result needs no check.
    EXPECT_EQ(set.findField(QStringLiteral("NOM_TBLE")), nullptr);
    try {
        set.fieldByName(QStringLiteral("NOM_TBLE"));
        FAIL();
    } catch (const DataSetError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("No se encontró el campo 'NOM_TBLE'"));
    }
    // Without a label of its own a field shows its name, in the case it was declared with.
    EXPECT_EQ(f.displayLabel(), QStringLiteral("uti_tble"));
    // The name differs from the existing one only in case, so it counts as a duplicate.
    EXPECT_THROW(set.addField(QStringLiteral("UTI_TBLE"), FieldType::String), DataSetError);
}

TEST(FieldList, NoFieldIsAddedOrRemovedWhileOpen) {
    fwtest::MemoryDataSet set;
    set.addField(QStringLiteral("A"), FieldType::SmallInt);
    set.open();
    // The records already loaded follow the current field list, so both adding and removing fields
    // must wait until the dataset is closed.
    EXPECT_THROW(set.addField(QStringLiteral("B"), FieldType::SmallInt), DataSetError);
    EXPECT_THROW(set.removeAllFields(), DataSetError);
}

TEST(FieldList, PresentationOrderMovesWithoutTouchingTheRecords) {
    fwtest::MemoryDataSet set;
    Field &usua = set.addField(QStringLiteral("ACT_USUA"), FieldType::String, 8);
    Field &hora = set.addField(QStringLiteral("ACT_HORA"), FieldType::DateTime);
    // The row keeps the order of adding, user first and time second, whatever the fields' order
    // becomes later.
    set.rows.push_back({QStringLiteral("ADMIN"), kMarch5});
    // Moves ACT_HORA to the front, which pushes ACT_USUA to index 1.
    hora.setIndex(0);
    EXPECT_EQ(&set.field(0), &hora);
    EXPECT_EQ(usua.index(), 1);
    set.open();
    // If values were looked up by presentation index, the two fields would now read each other's
    // column.
    EXPECT_EQ(usua.asString(), QStringLiteral("ADMIN"));
    EXPECT_EQ(hora.asDateTime(), kMarch5);
}

} // namespace
