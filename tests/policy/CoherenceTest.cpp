// The record's coherence (warnings of values that cannot work) and the advice of current
// practice, as the screen shows them when the record is posted.
#include "PolicyTestSupport.h"

namespace policy::test {
namespace {

using namespace Qt::StringLiterals;

// Each case lays a few fields over a policy where only ACT_SEGU is set, asks revisarPolitica for
// its texts and looks for one of them by a fragment. The flag then tells whether that text must be
// a warning of incoherence or mere advice. The table covers texts that must appear; the two plain
// tests after it cover the opposite, a record that may draw advice but no warning, and one that
// must draw no text at all.
struct CoherenceCase {
    const char *name;
    QVariantMap fields;
    const char *warning; // a fragment of one of the texts
    bool incoherent;     // that text is a warning of incoherence, not advice
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CoherenceCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const CoherenceCase &c, std::ostream *out) {
    *out << c.name;
}

class Coherence : public ::testing::TestWithParam<CoherenceCase> {};

TEST_P(Coherence, IsWarnedOf) {
    const QList<Advice> list = revisarPolitica(policyWith(GetParam().fields));
    QString all;
    // Points into list, which lives unchanged until the end of the test.
    const Advice *found = nullptr;
    for (const Advice &a : list) {
        all += a.text + u'\n';
        // The first text holding the fragment decides. "mayúsculas" alone would also fit the
        // warning about a digits-only password, so a fragment must be long enough to single out
        // its text where both could appear.
        if (!found && a.text.contains(QString::fromUtf8(GetParam().warning)))
            found = &a;
    }
    // Stops here on a missing text, since the next line dereferences found; the message shows
    // every text that did come.
    ASSERT_NE(found, nullptr) << all.toStdString();
    EXPECT_EQ(found->incoherent, GetParam().incoherent) << found->text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Record, Coherence,
    ::testing::Values(
        CoherenceCase{"MinimumAboveMaximum",
                      {{u"USA_LOMI"_s, u"S"_s},
                       {u"LON_MINI"_s, 9},
                       {u"USA_LOMA"_s, u"S"_s},
                       {u"LON_MAXI"_s, 8}},
                      "La longitud mínima (9) supera la máxima (8)",
                      true},
        CoherenceCase{
            "MinimumBelowOne", {{u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 0}}, "menor que 1", true},
        CoherenceCase{"CountOutOfRange",
                      {{u"CON_CSEG"_s, u"S"_s}, {u"CON_NCSE"_s, u"1"_s}},
                      "CON_NCSE",
                      true},
        CoherenceCase{"AttemptsNotADigit",
                      {{u"INA_USUA"_s, u"S"_s}, {u"INA_NINT"_s, u"X"_s}},
                      "INA_NINT",
                      true},
        CoherenceCase{"CapitalsInDigitsOnly",
                      {{u"CON_TCAR"_s, u"N"_s}, {u"LET_MAYU"_s, u"S"_s}, {u"NUM_LMAY"_s, 1}},
                      "solo números no puede tener letras mayúsculas",
                      true},
        CoherenceCase{
            "CompositionDiscouraged", {{u"CON_TCAR"_s, u"A"_s}}, "tipos de caracteres", false},
        CoherenceCase{"CapitalsDiscouraged",
                      {{u"LET_MAYU"_s, u"S"_s}, {u"NUM_LMAY"_s, 1}},
                      "mayúsculas",
                      false},
        CoherenceCase{"PeriodicChangeDiscouraged",
                      {{u"CAM_PASS"_s, u"S"_s}, {u"PER_PASS"_s, 90}},
                      "cambios periódicos",
                      false},
        CoherenceCase{"BlocklistRecommended", {}, "lista de claves débiles", false},
        CoherenceCase{"ShortMinimum",
                      {{u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 6}},
                      "al menos 8 caracteres, y de 15",
                      false},
        CoherenceCase{"MaximumCappedAtEight",
                      {{u"USA_LOMA"_s, u"S"_s}, {u"LON_MAXI"_s, 8}},
                      "al menos 64 caracteres",
                      false},
        CoherenceCase{"Inactive", {{u"ACT_SEGU"_s, u"N"_s}}, "no están activos", false}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// Only the flag is checked, because a period of 90 days draws advice of its own, as
// PeriodicChangeDiscouraged shows. The table's suite is registered as Record/Coherence, so these
// plain tests can share the name Coherence.
TEST(Coherence, AnExpiryWarningWithAPeriodIsCoherent) {
    for (const Advice &a : revisarPolitica(policyWith({{u"EXP_CLAV"_s, u"S"_s},
                                                       {u"DIA_EXPI"_s, 5},
                                                       {u"CAM_PASS"_s, u"S"_s},
                                                       {u"PER_PASS"_s, 90}})))
        EXPECT_FALSE(a.incoherent) << a.text.toStdString();
}

// The dictionary flag answers the blocklist advice and a minimum of 15 reaches the higher figure
// of the length advice.
TEST(Coherence, ARecordAfterTheAdviceHasNothingToWarnOf) {
    const QList<Advice> list = revisarPolitica(
        policyWith({{u"USA_DICC"_s, u"S"_s}, {u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 15}}));
    for (const Advice &a : list)
        ADD_FAILURE() << a.text.toStdString();
}

} // namespace
} // namespace policy::test
