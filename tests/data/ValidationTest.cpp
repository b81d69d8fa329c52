// The two rules on the maximum password length, as one table: the values a record is given
// first (in that order), then the value written into the checked field, and what happens.

#include "tests/data/DataModuleFixture.h"

#include <ostream>
#include <string>
#include <vector>

namespace {

// Compared with the exception's message in full, so these must match the module's wording exactly.
const QString Rule1 = QStringLiteral("El Máximo de Caracteres Permitidos en el Clave son Ocho(8)");
const QString Rule2
    = QStringLiteral("Para Encriptar la Clave La Longitud No Puede Superar 8 Caracteres");
// A default-constructed QVariant, which stands for null and not for empty text.
const QVariant Null;
const QVariant S = QStringLiteral("S");
const QVariant N = QStringLiteral("N");

struct Assignment {
    QString field;
    QVariant value;
};

// Most rows leave the two flags out and get a new record written with setValue.
struct ValidationCase {
    std::string name;
    std::vector<Assignment> record; // written in order before the checked value
    Assignment write;               // the checked value
    QString refusal;                // the message; empty when the value is accepted
    bool editing = false;           // on a posted record taken into edit, not a new one
    bool asText = false;            // written as text, as an edit control does
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ValidationCase. Failures then print the case name instead of raw bytes.
void PrintTo(const ValidationCase &c, std::ostream *os) {
    *os << c.name;
}

// Order within a row matters. With USA_LOMA at "S", writing 12 to LON_MAXI is refused, so rows
// that need both write 12 first and switch the maximum on afterwards, which checks nothing.
// Writing "S" to ENC_CLAV then meets 12 and gives Rule2, while 8 or null passes. Only a capital
// "S" counts as yes, in either field.
std::vector<ValidationCase> cases() {
    return {
        {"MaxOverEightWhileMaximumAppliesIsRefused", {{"USA_LOMA", S}}, {"LON_MAXI", 9}, Rule1},
        {"MaxOfEightIsAccepted", {{"USA_LOMA", S}}, {"LON_MAXI", 8}, {}},
        {"MaxClearedToNullIsAccepted", {{"USA_LOMA", S}, {"LON_MAXI", 8}}, {"LON_MAXI", Null}, {}},
        {"MaxTypedAsTextIsRefused", {{"USA_LOMA", S}}, {"LON_MAXI", "9"}, Rule1, false, true},
        {"MaxRefusedWhileEditing",
         {{"USA_LOMA", S}, {"LON_MAXI", 6}},
         {"LON_MAXI", 12},
         Rule1,
         true},
        {"MaxRefusedWhateverEncryptionHolds",
         {{"ENC_CLAV", N}, {"USA_LOMA", S}},
         {"LON_MAXI", 9},
         Rule1},
        {"MaxWithMaximumOffIsAccepted", {{"ENC_CLAV", S}, {"USA_LOMA", N}}, {"LON_MAXI", 20}, {}},
        {"MaxWithMaximumNullIsAccepted",
         {{"ENC_CLAV", S}, {"USA_LOMA", Null}},
         {"LON_MAXI", 20},
         {}},
        {"MaxWithLowerCaseYesIsAccepted", {{"USA_LOMA", "s"}}, {"LON_MAXI", 9}, {}},
        {"SwitchingMaximumOnChecksNothing", {{"LON_MAXI", 12}}, {"USA_LOMA", S}, {}},
        {"EncryptionOverTwelveIsRefused",
         {{"LON_MAXI", 12}, {"USA_LOMA", S}},
         {"ENC_CLAV", S},
         Rule2},
        {"EncryptionRefusedWhileEditing",
         {{"LON_MAXI", 12}, {"USA_LOMA", S}, {"ENC_CLAV", N}},
         {"ENC_CLAV", S},
         Rule2,
         true},
        {"NoEncryptionOverTwelveIsAccepted",
         {{"LON_MAXI", 12}, {"USA_LOMA", S}},
         {"ENC_CLAV", N},
         {}},
        {"EncryptionLowerCaseYesIsNotYes",
         {{"LON_MAXI", 12}, {"USA_LOMA", S}},
         {"ENC_CLAV", "s"},
         {}},
        {"EncryptionWithMaximumNullIsAccepted", {{"USA_LOMA", S}}, {"ENC_CLAV", S}, {}},
        {"EncryptionWithMaximumOfEightIsAccepted",
         {{"USA_LOMA", S}, {"LON_MAXI", 8}},
         {"ENC_CLAV", S},
         {}},
        {"EncryptionWithMaximumOffIsAccepted",
         {{"LON_MAXI", 12}, {"USA_LOMA", N}},
         {"ENC_CLAV", S},
         {}},
        {"EncryptionWithLowerCaseMaximumIsAccepted",
         {{"LON_MAXI", 12}, {"USA_LOMA", "s"}},
         {"ENC_CLAV", S},
         {}},
    };
}

class ValidationTest : public DataModuleTest,
                       public ::testing::WithParamInterface<ValidationCase> {};

TEST_P(ValidationTest, RefusesOrAccepts) {
    const ValidationCase &c = GetParam();
    fw::DataSet &record = *dm->QryGpPSegu;
    openIfClosed(record);
    record.append();
    // These writes sit outside the try block, so a row whose preparation is itself refused fails
    // the test with an uncaught exception.
    for (const Assignment &a : c.record)
        record.fieldByName(a.field).setValue(a.value);
    // Posting first makes the checked write act on a stored record, in Edit rather than Insert
    // state.
    if (c.editing) {
        record.post();
        record.edit();
    }
    // Taken after the preparation, so the same check serves both new and edited records.
    const fw::DataSetState state = record.state();
    fw::Field &field = record.fieldByName(c.write.field);
    const QVariant before = field.value();

    // Stays empty when nothing is thrown, so one comparison covers both outcomes: an unexpected
    // refusal and a missing one both fail.
    QString refusal;
    try {
        if (c.asText)
            field.setAsString(c.write.value.toString());
        else
            field.setValue(c.write.value);
    } catch (const fw::DataSetError &error) {
        refusal = error.message();
    }
    EXPECT_EQ(refusal, c.refusal);
    EXPECT_EQ(record.state(), state);
    if (c.refusal.isEmpty()) {
        // Null and empty text both read as "", so the text alone can't show that a cleared maximum
        // really became null; the isNull comparison does.
        EXPECT_EQ(field.asString(), c.write.value.toString());
        EXPECT_EQ(field.isNull(), c.write.value.isNull());
    } else {
        // A refused write must leave the old value in place: in MaxRefusedWhileEditing, 12 is
        // refused and the field still holds 6.
        EXPECT_EQ(field.value(), before);
    }
}

// The lambda makes each case's name part of the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MaximumLength, ValidationTest, ::testing::ValuesIn(cases()),
                         [](const auto &param) { return param.param.name; });

} // namespace
