// The query-by-example condition builder: what SQL text and which bound values each entry gives,
// and which entries are refused.
#include "framework/controls/QbeDialog.h"
#include "framework/data/DataSet.h"
#include "tests/support/QtPrinting.h"

#include <gtest/gtest.h>

using fw::QbeEntry;
using fw::QbeOperator;

namespace {

// Declares fields only; the builder needs their names, types, kinds and labels, not rows.
// CALCULADO and MAL NOMBRE exist in the dataset and are still refused, the first for its kind and
// the second for the space in its name. SALARIO has no display label, so a message about it has to
// use the field name.
class QueryFields : public fw::DataSet {
public:
    QueryFields() {
        addField("NOMBRE", fw::FieldType::String, 40).setDisplayLabel("Nombre");
        addField("EDAD", fw::FieldType::SmallInt).setDisplayLabel("Edad");
        addField("SALARIO", fw::FieldType::Float);
        addField("ALTA", fw::FieldType::DateTime).setDisplayLabel("Fecha de alta");
        addField("CALCULADO", fw::FieldType::String, 10, fw::FieldKind::Calculated);
        addField("MAL NOMBRE", fw::FieldType::String, 10);
    }
};

// Midnight at the start of the given day, the form in which the builder binds a date typed without
// a time.
QDateTime day(int y, int m, int d) {
    return QDateTime(QDate(y, m, d), QTime(0, 0));
}

// One row of the table. The params stand in the order of the question marks in the text, since
// they are bound by position.
struct Case {
    const char *name;
    std::vector<QbeEntry> entries;
    fw::QbeOptions options;
    QString text;        // expected condition
    QVariantList params; // expected bound values
};

} // namespace

TEST(QbeCondition, BuildsParameterisedTextFromTheEntries) {
    const fw::QbeOptions plain;
    // The first member wraps both sides of a text comparison in UPPER; the second is the format
    // typed dates are read with. Left empty, as in plain, dates are read as ISO.
    const fw::QbeOptions upper{true, {}};
    const fw::QbeOptions dmy{false, "dd/MM/yyyy"};
    const std::vector<Case> cases = {
        {"nothing typed", {{"NOMBRE", QbeOperator::Equal, ""}}, plain, "", {}},
        {"equal text", {{"NOMBRE", QbeOperator::Equal, "Ana"}}, plain, "NOMBRE = ?", {"Ana"}},
        {"equal text ignoring case",
         {{"NOMBRE", QbeOperator::Equal, "Ana"}},
         upper,
         "UPPER(NOMBRE) = UPPER(?)",
         {"Ana"}},
        {"begins with escapes LIKE characters",
         {{"NOMBRE", QbeOperator::BeginsWith, "50%_a\\"}},
         plain,
         "NOMBRE LIKE ? ESCAPE '\\'",
         {"50\\%\\_a\\\\%"}},
        {"contains ignoring case",
         {{"NOMBRE", QbeOperator::Contains, "an"}},
         upper,
         "UPPER(NOMBRE) LIKE UPPER(?) ESCAPE '\\'",
         {"%an%"}},
        {"quote and injection are bound values",
         {{"NOMBRE", QbeOperator::Equal, "O'Brien'; DROP TABLE x; --"}},
         plain,
         "NOMBRE = ?",
         {"O'Brien'; DROP TABLE x; --"}},
        {"integer", {{"EDAD", QbeOperator::GreaterEqual, " 30 "}}, plain, "EDAD >= ?", {30}},
        {"float", {{"SALARIO", QbeOperator::Less, "1500.5"}}, plain, "SALARIO < ?", {1500.5}},
        {"is null takes no value",
         {{"EDAD", QbeOperator::IsNull, "ignored"}},
         plain,
         "EDAD IS NULL",
         {}},
        {"a typed day covers the whole day",
         {{"ALTA", QbeOperator::Equal, "05/03/2021"}},
         dmy,
         "(ALTA >= ? AND ALTA < ?)",
         {day(2021, 3, 5), day(2021, 3, 6)}},
        {"up to a day includes it",
         {{"ALTA", QbeOperator::LessEqual, "05/03/2021"}},
         dmy,
         "ALTA < ?",
         {day(2021, 3, 6)}},
        {"after a day starts the next",
         {{"ALTA", QbeOperator::Greater, "05/03/2021"}},
         dmy,
         "ALTA >= ?",
         {day(2021, 3, 6)}},
        {"month written in lower case",
         {{"ALTA", QbeOperator::Less, "05/03/2021"}},
         {false, "dd/mm/yyyy"},
         "ALTA < ?",
         {day(2021, 3, 5)}},
        {"a moment compares exactly",
         {{"ALTA", QbeOperator::Equal, "05/03/2021 10:30"}},
         dmy,
         "ALTA = ?",
         {QDateTime(QDate(2021, 3, 5), QTime(10, 30))}},
        {"without a format dates are ISO",
         {{"ALTA", QbeOperator::GreaterEqual, "2021-03-05"}},
         plain,
         "ALTA >= ?",
         {day(2021, 3, 5)}},
        {"entries joined by AND in order",
         {{"EDAD", QbeOperator::Greater, "18"},
          {"NOMBRE", QbeOperator::NotEqual, ""},
          {"NOMBRE", QbeOperator::BeginsWith, "A"}},
         plain,
         "EDAD > ? AND NOMBRE LIKE ? ESCAPE '\\'",
         {18, "A%"}},
        {"field name matched without case, written as the dataset spells it",
         {{"nombre", QbeOperator::Equal, "x"}},
         plain,
         "NOMBRE = ?",
         {"x"}},
    };
    QueryFields ds;
    for (const Case &c : cases) {
        // The expectations below don't stop the loop, so the trace tells which row a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        const fw::QbeCondition got = fw::buildQbeCondition(ds, c.entries, c.options);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.params, c.params);
        // Counting question marks works because typed values stay out of the text; the one for the
        // quote and DROP TABLE row is in params alone.
        EXPECT_EQ(got.text.count('?'), got.params.size());
    }
}

TEST(QbeCondition, RefusesWhatCannotBeQueriedWithAMessageNamingIt) {
    // The message names a field by its display label where it has one (Edad, Fecha de alta) and by
    // its name otherwise (SALARIO). For an operator that doesn't suit the type it names the
    // operator, here "contiene".
    struct Refusal {
        const char *name;
        QbeEntry entry;
        QString inMessage;
    };
    const std::vector<Refusal> cases = {
        {"unknown field", {"NOMBRE = 1 OR 1", QbeOperator::Equal, "x"}, "NOMBRE = 1 OR 1"},
        {"calculated field", {"CALCULADO", QbeOperator::Equal, "x"}, "CALCULADO"},
        {"name that is not an identifier", {"MAL NOMBRE", QbeOperator::Equal, "x"}, "MAL NOMBRE"},
        {"letters in a number", {"EDAD", QbeOperator::Equal, "doce"}, "Edad"},
        {"not a float", {"SALARIO", QbeOperator::Equal, "12x"}, "SALARIO"},
        {"not a date", {"ALTA", QbeOperator::Equal, "31/02/2021"}, "Fecha de alta"},
        {"text operator on a number", {"EDAD", QbeOperator::Contains, "1"}, "contiene"},
    };
    QueryFields ds;
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Each row is read with the day-first format, so 31/02/2021 fails because February has
            // no day 31 and not because its parts are in the wrong order.
            fw::buildQbeCondition(ds, {c.entry}, {false, "dd/MM/yyyy"});
            // Reached only when nothing was thrown. It records the failure and lets the remaining
            // rows run.
            ADD_FAILURE() << "accepted";
        } catch (const fw::QbeError &error) {
            EXPECT_TRUE(error.message().contains(c.inMessage)) << error.message().toStdString();
        }
    }
}

// A name goes into the SQL text unquoted, so it must start with an ASCII letter or underscore and
// go on with ASCII letters, digits or underscores. The empty string is refused.
TEST(QbeCondition, PlainIdentifiers) {
    for (const char *good : {"COD_USUA", "_x", "a1"})
        EXPECT_TRUE(fw::isPlainIdentifier(good)) << good;
    // The ñ in the last entry shows that a letter outside ASCII is refused, which a check built on
    // QChar::isLetter would let through.
    for (const char *bad : {"", "1a", "a b", "a;", "a'", "a-b", "\"a\"", "ñu"})
        EXPECT_FALSE(fw::isPlainIdentifier(QString::fromUtf8(bad))) << bad;
}
