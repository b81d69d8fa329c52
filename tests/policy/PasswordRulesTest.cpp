// The password rules, one table of boundaries per rule. Each case turns on one rule (ACT_SEGU
// and the rule's own fields), so the rule under test is the only one that may answer.
#include "PolicyTestSupport.h"

#include "policy/PasswordHash.h"

namespace policy::test {
namespace {

using namespace Qt::StringLiterals;

// Each case goes through AnswersAtItsBoundary: its fields are laid over a policy with only
// ACT_SEGU set, its overrides over a fresh testContext, and evaluarReglas must give either no
// result or exactly one with the expected outcome and reason. The same input then goes through
// evaluarClave, which must list that rule unless it is met. Small builders such as minimum and
// runs set a rule's flag together with its number, so a table row shows just the value at the
// boundary. Two plain tests at the end cover several rules at once and the wiping of a candidate.
struct RuleCase {
    const char *name;
    QVariantMap fields;
    QString candidate;
    std::optional<Outcome> expected; // nothing: the rule does not apply at all
    const char *reason = "";         // a fragment of the reason
    // Context changes: "hash:TEXT" is TEXT hashed with argon2id at run time.
    std::optional<QString> previous = std::nullopt;
    // Left unset, the context keeps its own value; a set value replaces it, which is how a case
    // takes away or changes the user code.
    std::optional<QString> userCode = std::nullopt;
    std::optional<QList<HistoryEntry>> history = std::nullopt;
};

void PrintTo(const RuleCase &c, std::ostream *out) {
    *out << c.name;
}

// The prefix is five characters long, so "hash:Secreto.2025" becomes the hash of "Secreto.2025".
// It must be made at run time because each call draws a new salt. The test passes just the
// previous password through here; user codes and history entries are used as written.
QString resolved(const QString &text) {
    return text.startsWith(u"hash:") ? hashPassword(text.mid(5)) : text;
}

class Rule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(Rule, AnswersAtItsBoundary) {
    const RuleCase &c = GetParam();
    // Built anew for each case, so an override cannot leak into the next one.
    PasswordContext context = testContext();
    if (c.previous)
        context.previousPassword = resolved(*c.previous);
    if (c.userCode)
        context.userCode = *c.userCode;
    if (c.history)
        context.history = *c.history;
    const QList<RuleResult> results = evaluarReglas(policyWith(c.fields), c.candidate, context);
    if (!c.expected) {
        // The message may call first() because GoogleTest evaluates it only when the check fails,
        // that is, when the list has an element.
        EXPECT_TRUE(results.isEmpty()) << results.first().rule.toStdString();
        // A rule that is switched off leaves no result, not even a met one, so nothing below
        // applies.
        return;
    }
    // Must be fatal: first() on an empty list is invalid. Two results would mean that a field of
    // the case woke another rule.
    ASSERT_EQ(results.size(), 1) << "only the rule under test answers";
    const RuleResult &r = results.first();
    // The four outcomes are kept apart: a bad policy value is PolicyError and not Broken, and a
    // hash that cannot be read is NotVerifiable and not Met.
    EXPECT_EQ(r.outcome, *c.expected) << r.reason.toStdString();
    // The reason is checked for met rules too, since it states the rule and not just its breach.
    EXPECT_TRUE(r.reason.contains(QString::fromUtf8(c.reason))) << r.reason.toStdString();
    // (A candidate of a few letters is found in any text.)
    EXPECT_FALSE(c.candidate.size() >= 4 && r.reason.contains(c.candidate))
        << "the reason quotes the candidate";
    // evaluarClave lists exactly what is not met.
    EXPECT_EQ(evaluarClave(policyWith(c.fields), c.candidate, context).size(),
              r.outcome == Outcome::Met ? 0 : 1);
}

constexpr auto Met = Outcome::Met;
constexpr auto Broken = Outcome::Broken;
constexpr auto NotVerifiable = Outcome::NotVerifiable;
constexpr auto PolicyError = Outcome::PolicyError;

// Takes the map by value so the caller's fields stay as they were; insert replaces an existing
// flag. on(u"CON_CNCA"_s, {{u"CON_CNUC"_s, 3}}) gives CON_CNCA "S" and CON_CNUC 3.
QVariantMap on(QString flag, QVariantMap more = {}) {
    more.insert(std::move(flag), u"S"_s);
    return more;
}

// GoogleTest wants these names unique within a table and made of ASCII letters and digits. The
// same name, such as "Exactly", may recur in other tables because each has its own prefix.
auto name = [](const auto &testCase) { return std::string(testCase.param.name); };

// The one-letter candidate would break the rules set in each row, so an empty result proves that
// the master switch silenced them. Only a capital S turns it on, with trailing blanks allowed: "S
// " counts, "s" and null do not.
INSTANTIATE_TEST_SUITE_P(
    ACT_SEGU, Rule,
    ::testing::Values(
        RuleCase{"OffSetsNoRule",
                 {{u"ACT_SEGU"_s, u"N"_s},
                  {u"USA_LOMI"_s, u"S"_s},
                  {u"LON_MINI"_s, 8},
                  {u"CON_TCAR"_s, u"A"_s}},
                 u"a"_s,
                 std::nullopt},
        RuleCase{"LowerCaseIsOff",
                 {{u"ACT_SEGU"_s, u"s"_s}, {u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 8}},
                 u"a"_s,
                 std::nullopt},
        RuleCase{"NullIsOff",
                 {{u"ACT_SEGU"_s, QVariant()}, {u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 8}},
                 u"a"_s,
                 std::nullopt},
        RuleCase{"PaddedYesIsOn",
                 {{u"ACT_SEGU"_s, u"S "_s}, {u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 8}},
                 u"a"_s,
                 Broken,
                 "al menos 8 caracteres"}),
    name);

// The words come from inDictionary in testContext, which folds case and compares the whole
// candidate. That is why "qwerty1" and "qwert" pass although one contains a listed word and the
// other is part of it.
INSTANTIATE_TEST_SUITE_P(
    USA_DICC, Rule,
    ::testing::Values(RuleCase{"ListedWord", on(u"USA_DICC"_s), u"qwerty"_s, Broken, "diccionario"},
                      RuleCase{"OtherCase", on(u"USA_DICC"_s), u"QwErTy"_s, Broken, "diccionario"},
                      RuleCase{"AccentedOtherCase", on(u"USA_DICC"_s), u"CONTRASEÑA"_s, Broken},
                      RuleCase{"WordWithMore", on(u"USA_DICC"_s), u"qwerty1"_s, Met},
                      RuleCase{"PartOfWord", on(u"USA_DICC"_s), u"qwert"_s, Met},
                      RuleCase{"FlagOff", {{u"USA_DICC"_s, u"N"_s}}, u"qwerty"_s, std::nullopt}),
    name);

// Takes a QVariant so that a row can pass a null as well as a number, as the other builders do.
QVariantMap minimum(QVariant n) {
    return on(u"USA_LOMI"_s, {{u"LON_MINI"_s, n}});
}

// "ñandú12" has 7 characters but 9 bytes in UTF-8, so counting bytes would let it pass a minimum
// of 8. The eight emoji would likewise pass a minimum of 9 if their 16 units were counted. A
// minimum of 0 is usable and accepts even an empty candidate; null and -1 are errors of the
// policy.
INSTANTIATE_TEST_SUITE_P(
    USA_LOMI, Rule,
    ::testing::Values(
        RuleCase{"OneShort", minimum(8), u"abcdefg"_s, Broken, "al menos 8 caracteres"},
        RuleCase{"Exactly", minimum(8), u"abcdefgh"_s, Met},
        RuleCase{"OneOver", minimum(8), u"abcdefghi"_s, Met},
        // Characters, not bytes or UTF-16 units: eight emoji are 16 units.
        RuleCase{"AccentsCountOnce", minimum(8), u"ñandú12"_s, Broken},
        RuleCase{"EmojiCountOnce", minimum(9), u"😀😀😀😀😀😀😀😀"_s, Broken},
        RuleCase{"ZeroAcceptsEmpty", minimum(0), QString(), Met},
        RuleCase{"NullIsPolicyError", minimum(QVariant()), u"abc"_s, PolicyError, "LON_MINI"},
        RuleCase{"NegativeIsPolicyError", minimum(-1), u"abc"_s, PolicyError, "LON_MINI"},
        RuleCase{"FlagOff", {{u"USA_LOMI"_s, u"N"_s}, {u"LON_MINI"_s, 8}}, u"a"_s, std::nullopt}),
    name);

QVariantMap maximum(QVariant n) {
    return on(u"USA_LOMA"_s, {{u"LON_MAXI"_s, n}});
}

// Four emoji take 8 UTF-16 units and must still fit a maximum of 4. Zero is an error of the policy
// here, unlike in the minimum.
INSTANTIATE_TEST_SUITE_P(USA_LOMA, Rule,
                         ::testing::Values(RuleCase{"Exactly", maximum(8), u"abcdefgh"_s, Met},
                                           RuleCase{"OneOver", maximum(8), u"abcdefghi"_s, Broken,
                                                    "como máximo 8 caracteres"},
                                           RuleCase{"EmojiCountOnce", maximum(4), u"😀😀😀😀"_s, Met},
                                           RuleCase{"NullIsPolicyError", maximum(QVariant()),
                                                    u"abc"_s, PolicyError, "LON_MAXI"},
                                           RuleCase{"ZeroIsPolicyError", maximum(0), u"abc"_s,
                                                    PolicyError, "LON_MAXI"}),
                         name);

// The context holds the code as "JPEREZ  ", so a match with "JPEREZ" also shows that the padding
// is dropped before comparing. Only the whole code counts: one more character or the reversed
// order is no breach of this rule.
INSTANTIATE_TEST_SUITE_P(
    CON_CIGU, Rule,
    ::testing::Values(
        RuleCase{"SameCode", on(u"CON_CIGU"_s), u"JPEREZ"_s, Broken, "igual al código"},
        RuleCase{"OtherCase", on(u"CON_CIGU"_s), u"jPerez"_s, Broken},
        RuleCase{"CodeAndMore", on(u"CON_CIGU"_s), u"jperez1"_s, Met},
        RuleCase{"Reversed", on(u"CON_CIGU"_s), u"zerepj"_s, Met},
        RuleCase{"NoUserCode", on(u"CON_CIGU"_s), QString(), Met, "", std::nullopt, u""_s}),
    name);

// The padding must go before the code is reversed, or the blanks would come first and "zerepj"
// would not match. The code itself passes because it does not read the same backwards.
INSTANTIATE_TEST_SUITE_P(
    CON_CINV, Rule,
    ::testing::Values(RuleCase{"Reversed", on(u"CON_CINV"_s), u"zerepj"_s, Broken, "invertido"},
                      RuleCase{"ReversedOtherCase", on(u"CON_CINV"_s), u"ZEREPJ"_s, Broken},
                      RuleCase{"SameCode", on(u"CON_CINV"_s), u"jperez"_s, Met},
                      RuleCase{"ReversedAndMore", on(u"CON_CINV"_s), u"zerepj1"_s, Met}),
    name);

// For JPEREZ and n = 3 the runs are jpe, per, ere and rez, so "xxperxx" breaks the rule while
// "xxpexx" shares only two characters in a row. With n = 7 the code of six letters has no run that
// long, and the rule is met rather than being an error; null and 0 are errors.
QVariantMap codeRuns(QVariant n) {
    return on(u"CON_CNCA"_s, {{u"CON_CNUC"_s, n}});
}

// Any run of CON_CNUC consecutive characters of the user code, letter case ignored.
INSTANTIATE_TEST_SUITE_P(
    CON_CNCA, Rule,
    ::testing::Values(
        RuleCase{"RunOfN", codeRuns(3), u"xxperxx"_s, Broken, "3 caracteres seguidos del código"},
        RuleCase{"RunOfNOtherCase", codeRuns(3), u"xxPERxx"_s, Broken},
        RuleCase{"RunAtTheEnd", codeRuns(3), u"xxxrez"_s, Broken},
        RuleCase{"RunOneShort", codeRuns(3), u"xxpexx"_s, Met},
        RuleCase{"CharactersApart", codeRuns(3), u"pxexr"_s, Met},
        RuleCase{"WholeCode", codeRuns(6), u"ajperezb"_s, Broken},
        RuleCase{"LongerThanTheCode", codeRuns(7), u"jperez"_s, Met},
        RuleCase{"NullIsPolicyError", codeRuns(QVariant()), u"abc"_s, PolicyError, "CON_CNUC"},
        RuleCase{"ZeroIsPolicyError", codeRuns(0), u"abc"_s, PolicyError, "CON_CNUC"}),
    name);

// CON_TCAR carries its choice in the field itself and has no separate flag, so on() is not used; a
// blank or null value means no rule.
QVariantMap kinds(QVariant code) {
    return {{u"CON_TCAR"_s, code}};
}

// A demands a letter and a digit but tolerates other characters, so "a-1 !" passes; C tolerates
// nothing besides letters and digits, so the blank in "abc 123" breaks it. E and U each ask for at
// least one character of their kind and leave the rest free. Accented letters count as letters.
// Codes are case-sensitive: "a" is an unknown code and gives PolicyError instead of acting as A.
INSTANTIATE_TEST_SUITE_P(
    CON_TCAR, Rule,
    ::testing::Values(
        RuleCase{"LettersOnlyMet", kinds(u"L"_s), u"abcdéÑ"_s, Met, "solo puede tener letras"},
        RuleCase{"LettersOnlyWithDigit", kinds(u"L"_s), u"abc1"_s, Broken},
        RuleCase{"DigitsOnlyMet", kinds(u"N"_s), u"0123"_s, Met},
        RuleCase{"DigitsOnlyWithLetter", kinds(u"N"_s), u"012a"_s, Broken,
                 "solo puede tener números"},
        RuleCase{"LettersAndDigits", kinds(u"A"_s), u"abc123"_s, Met},
        RuleCase{"LettersAndDigitsWithSymbols", kinds(u"A"_s), u"a-1 !"_s, Met},
        RuleCase{"LettersAndDigitsNoDigit", kinds(u"A"_s), u"abcdef"_s, Broken, "letras y números"},
        RuleCase{"LettersAndDigitsNoLetter", kinds(u"A"_s), u"123456"_s, Broken},
        RuleCase{"LettersOrDigits", kinds(u"C"_s), u"abc123"_s, Met},
        RuleCase{"LettersOrDigitsWithBlank", kinds(u"C"_s), u"abc 123"_s, Broken,
                 "letras o números"},
        RuleCase{"MustHaveLetter", kinds(u"E"_s), u"1234a"_s, Met},
        RuleCase{"MustHaveLetterNone", kinds(u"E"_s), u"1234!"_s, Broken, "una letra"},
        RuleCase{"MustHaveDigit", kinds(u"U"_s), u"abc1"_s, Met},
        RuleCase{"MustHaveDigitNone", kinds(u"U"_s), u"abcd"_s, Broken, "un número"},
        RuleCase{"UnknownCodeIsPolicyError", kinds(u"X"_s), u"abc"_s, PolicyError, "\"X\""},
        RuleCase{"LowerCaseCodeIsPolicyError", kinds(u"a"_s), u"abc"_s, PolicyError},
        RuleCase{"BlankSetsNoRule", kinds(u" "_s), u"abc"_s, std::nullopt},
        RuleCase{"NullSetsNoRule", kinds(QVariant()), u"abc"_s, std::nullopt}),
    name);

// The number is passed as text, a single digit from 2 up, since with 1 any lone character would be
// a run. In "89:" and "yz{" the last character follows the one before it by code point, yet it is
// neither digit nor letter, so the run stops at two. "1123" breaks a limit of 3 through its "123";
// "x12x3" does not, because the x interrupts the rise.
QVariantMap runs(QVariant n) {
    return on(u"CON_CSEG"_s, {{u"CON_NCSE"_s, n}});
}

// Repeated ("aaa") or ascending among 0-9 and a-z ("123", "aBc"); descending allowed.
INSTANTIATE_TEST_SUITE_P(
    CON_CSEG, Rule,
    ::testing::Values(
        RuleCase{"RepeatedRunOfN", runs(u"3"_s), u"xaaax"_s, Broken, "3 caracteres seguidos"},
        RuleCase{"RepeatedRunOneShort", runs(u"3"_s), u"xaaxa"_s, Met},
        RuleCase{"RepeatedSymbols", runs(u"3"_s), u"x!!!"_s, Broken},
        RuleCase{"AscendingDigits", runs(u"3"_s), u"x123x"_s, Broken},
        RuleCase{"AscendingOneShort", runs(u"3"_s), u"x12x3"_s, Met},
        RuleCase{"AscendingLettersAnyCase", runs(u"3"_s), u"kaBcK"_s, Broken},
        RuleCase{"Descending", runs(u"3"_s), u"x321x"_s, Met},
        RuleCase{"NotAcrossDigitAndSymbol", runs(u"3"_s), u"89:"_s, Met},
        RuleCase{"NotAcrossLetterAndSymbol", runs(u"3"_s), u"yz{"_s, Met},
        RuleCase{"MixedRepeatAndRise", runs(u"3"_s), u"1123"_s, Broken},
        RuleCase{"TwoIsTheLeast", runs(u"2"_s), u"xaax"_s, Broken},
        RuleCase{"OneIsPolicyError", runs(u"1"_s), u"abc"_s, PolicyError, "CON_NCSE"},
        RuleCase{"LetterIsPolicyError", runs(u"A"_s), u"abc"_s, PolicyError, "CON_NCSE"},
        RuleCase{"NullIsPolicyError", runs(QVariant()), u"abc"_s, PolicyError},
        RuleCase{"EmptyFlagOfANewRowIsOff",
                 {{u"CON_CSEG"_s, u""_s}, {u"CON_NCSE"_s, u"3"_s}},
                 u"aaa"_s,
                 std::nullopt}),
    name);

// The unit is D for days, S for weeks, M for months or A for years; P covers the whole history and
// leaves the amount unused.
QVariantMap history(QVariant amount, QVariant unit) {
    return on(u"USA_HCLA"_s, {{u"CON_DINV"_s, amount}, {u"CON_TDIN"_s, unit}});
}

// Zero iterations make this hash unreadable. Its date lies 14 days before the fixed now, inside
// the 30 days of the case that uses it, so the entry cannot be passed over for its age.
const QList<HistoryEntry> unreadableHistory{
    {u"$pbkdf2-sha256$i=0$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs"_s, at(2026, 6, 1)}};

// Now is 15 June 2026 at noon. "Reciente.2026" dates from 1 June at noon, exactly 14 days back:
// two weeks include it, 13 days do not. "Cifrada.2026" dates from 1 May, 45 days back: 60 days and
// two months reach it, one month goes back only to 15 May. Entries in clear lose their padding
// before the comparison, but letter case counts. An unreadable entry within the period yields
// NotVerifiable even though no other entry matches.
INSTANTIATE_TEST_SUITE_P(
    USA_HCLA, Rule,
    ::testing::Values(
        RuleCase{"WithinDays", history(30, u"D"_s), u"Reciente.2026"_s, Broken, "últimos 30 días"},
        RuleCase{"BeforeTheDays", history(30, u"D"_s), u"Antigua.2020"_s, Met},
        RuleCase{"HashedEntry", history(60, u"D"_s), u"Cifrada.2026"_s, Broken},
        RuleCase{"HashedEntryOtherPassword", history(60, u"D"_s), u"Cifrada.2027"_s, Met},
        RuleCase{"PaddedEntry", history(30, u"D"_s), u"Relleno.1"_s, Broken},
        RuleCase{"OtherCaseIsAnotherPassword", history(30, u"D"_s), u"reciente.2026"_s, Met},
        RuleCase{"WeeksBoundaryIncluded", history(2, u"S"_s), u"Reciente.2026"_s, Broken,
                 "semanas"},
        RuleCase{"DaysJustPast", history(13, u"D"_s), u"Reciente.2026"_s, Met},
        RuleCase{"Months", history(1, u"M"_s), u"Cifrada.2026"_s, Met, "meses"},
        RuleCase{"MonthsLonger", history(2, u"M"_s), u"Cifrada.2026"_s, Broken},
        RuleCase{"Years", history(10, u"A"_s), u"Antigua.2020"_s, Broken, "años"},
        RuleCase{"AlwaysWhateverTheAmount", history(QVariant(), u"P"_s), u"Antigua.2020"_s, Broken,
                 "usadas antes"},
        RuleCase{"AlwaysNeverUsed", history(0, u"P"_s), u"Nueva.2026"_s, Met},
        RuleCase{"UnreadableHashIsNotVerifiable", history(30, u"D"_s), u"Nueva.2026"_s,
                 NotVerifiable, "no se puede comprobar", std::nullopt, std::nullopt,
                 unreadableHistory},
        RuleCase{"UnknownUnitIsPolicyError", history(30, u"X"_s), u"x"_s, PolicyError, "CON_TDIN"},
        RuleCase{"NoUnitIsPolicyError", history(30, QVariant()), u"x"_s, PolicyError},
        RuleCase{"NoAmountIsPolicyError", history(QVariant(), u"D"_s), u"x"_s, PolicyError},
        RuleCase{"NegativeIsPolicyError", history(-1, u"D"_s), u"x"_s, PolicyError}),
    name);

// Letter case counts here, unlike in the rules on the user code. A hashed previous password is
// checked through its hash, so equality can still be decided; if the hash cannot be read the
// answer is NotVerifiable, as Met would claim a difference nobody checked.
INSTANTIATE_TEST_SUITE_P(
    CON_IGAN, Rule,
    ::testing::Values(
        RuleCase{"Same", on(u"CON_IGAN"_s), u"Secreto.2025"_s, Broken, "igual a la anterior"},
        RuleCase{"OtherCaseIsAnotherPassword", on(u"CON_IGAN"_s), u"secreto.2025"_s, Met},
        RuleCase{"SameAsHashed", on(u"CON_IGAN"_s), u"Secreto.2025"_s, Broken, "",
                 u"hash:Secreto.2025"_s},
        RuleCase{"OtherThanHashed", on(u"CON_IGAN"_s), u"Secreto.2026"_s, Met, "",
                 u"hash:Secreto.2025"_s},
        RuleCase{"UnreadableHash", on(u"CON_IGAN"_s), u"x"_s, NotVerifiable, "cifrada",
                 u"$argon2id$v=19$m=1,t=1,p=1$roto$roto"_s},
        RuleCase{"NoPrevious", on(u"CON_IGAN"_s), u"Secreto.2025"_s, Met, "", u""_s}),
    name);

// A hash is no obstacle to this rule: the candidate can be reversed instead of the previous
// password, and "5202.oterceS" reversed is "Secreto.2025", which can be tested against the hash.
INSTANTIATE_TEST_SUITE_P(
    CON_INAN, Rule,
    ::testing::Values(RuleCase{"Reversed", on(u"CON_INAN"_s), u"5202.oterceS"_s, Broken,
                               "anterior invertida"},
                      RuleCase{"ReversedOfHashed", on(u"CON_INAN"_s), u"5202.oterceS"_s, Broken, "",
                               u"hash:Secreto.2025"_s},
                      RuleCase{"Same", on(u"CON_INAN"_s), u"Secreto.2025"_s, Met},
                      RuleCase{"NoPrevious", on(u"CON_INAN"_s), u"x"_s, Met, "", u""_s}),
    name);

// The count is text, as in runs(), so rows can also pass a letter or an empty field.
QVariantMap previousRuns(QVariant n) {
    return on(u"CON_NCAN"_s, {{u"CON_NUCA"_s, n}});
}

// "cret" is a run of four inside "Secreto.2025", while "cre" has only three. A hash can confirm a
// whole password but does not reveal pieces of it, so with a hashed previous password even a
// candidate holding "cret" is NotVerifiable and not Broken.
INSTANTIATE_TEST_SUITE_P(
    CON_NCAN, Rule,
    ::testing::Values(
        RuleCase{"RunOfN", previousRuns(u"4"_s), u"xxcretxx"_s, Broken,
                 "4 caracteres seguidos de la anterior"},
        RuleCase{"RunOneShort", previousRuns(u"4"_s), u"xxcrexx"_s, Met},
        RuleCase{"OtherCaseIsOtherCharacters", previousRuns(u"4"_s), u"xxCRETxx"_s, Met},
        RuleCase{"HashedPreviousNotVerifiable", previousRuns(u"4"_s), u"xxcretxx"_s, NotVerifiable,
                 "no verificable con claves cifradas", u"hash:Secreto.2025"_s},
        RuleCase{"NoPrevious", previousRuns(u"4"_s), u"xxcretxx"_s, Met, "", u""_s},
        RuleCase{"ZeroIsPolicyError", previousRuns(u"0"_s), u"x"_s, PolicyError, "CON_NUCA"},
        RuleCase{"LetterIsPolicyError", previousRuns(u"A"_s), u"x"_s, PolicyError},
        RuleCase{"EmptyOfANewRowIsPolicyError", previousRuns(u""_s), u"x"_s, PolicyError}),
    name);

QVariantMap capitals(QVariant n) {
    return on(u"LET_MAYU"_s, {{u"NUM_LMAY"_s, n}});
}

// Capitals are not limited to A-Z: "ÑÁbc" has two. A count of 0 is an error of the policy,
// although a minimum length of 0 is accepted.
INSTANTIATE_TEST_SUITE_P(
    LET_MAYU, Rule,
    ::testing::Values(
        RuleCase{"Exactly", capitals(2), u"AbCd"_s, Met, "al menos 2 letra(s) mayúscula(s)"},
        RuleCase{"OneShort", capitals(2), u"Abcd"_s, Broken},
        RuleCase{"AccentedCapitals", capitals(2), u"ÑÁbc"_s, Met},
        RuleCase{"DigitsAreNoCapitals", capitals(1), u"1234"_s, Broken},
        RuleCase{"NullIsPolicyError", capitals(QVariant()), u"A"_s, PolicyError, "NUM_LMAY"},
        RuleCase{"ZeroIsPolicyError", capitals(0), u"A"_s, PolicyError}),
    name);

// This rule judges the user code and not the candidate, which is why each row has the same "x".
// The name is compared whole, after dropping padding and ignoring case: "ADMIN   " is weak,
// "admin2" is not.
INSTANTIATE_TEST_SUITE_P(
    USA_DICU, Rule,
    ::testing::Values(RuleCase{"WeakName", on(u"USA_DICU"_s), u"x"_s, Broken,
                               "nombres de usuario débiles", std::nullopt, u"admin"_s},
                      RuleCase{"WeakNameOtherCaseAndPadded", on(u"USA_DICU"_s), u"x"_s, Broken, "",
                               std::nullopt, u"ADMIN   "_s},
                      RuleCase{"OrdinaryName", on(u"USA_DICU"_s), u"x"_s, Met},
                      RuleCase{"WeakNameWithMore", on(u"USA_DICU"_s), u"x"_s, Met, "", std::nullopt,
                               u"admin2"_s}),
    name);

// "qwerty" is in the dictionary, has 6 characters where 8 are asked, no digit and no capital, so
// it fails all four rules at once.
TEST(PasswordRules, ACandidateBreakingSeveralRulesGetsAReasonForEach) {
    const PolicyRecord p = policyWith({{u"USA_LOMI"_s, u"S"_s},
                                       {u"LON_MINI"_s, 8},
                                       {u"CON_TCAR"_s, u"A"_s},
                                       {u"USA_DICC"_s, u"S"_s},
                                       {u"LET_MAYU"_s, u"S"_s},
                                       {u"NUM_LMAY"_s, 1}});
    const QList<RuleResult> refused = evaluarClave(p, u"qwerty"_s, testContext());
    QStringList rules;
    for (const RuleResult &r : refused)
        rules << r.rule;
    // The order is part of the check. It is not the alphabetical order of the field names, which
    // would put CON_TCAR first, so a change in the order of evaluation shows up here.
    EXPECT_EQ(rules, (QStringList{u"USA_DICC"_s, u"USA_LOMI"_s, u"CON_TCAR"_s, u"LET_MAYU"_s}));
    // Fifteen characters with letters, a digit and two capitals, and no dictionary word as a
    // whole: nothing is left to list.
    EXPECT_TRUE(evaluarClave(p, u"Largo.y.1.Bueno"_s, testContext()).isEmpty());
}

// QString shares its buffer between copies until one is changed. Wiping one string must leave the
// other intact, which also means that a copy taken earlier keeps the password until it is wiped
// itself.
TEST(PasswordRules, WipeOverwritesTheTextItHeldButNotACopy) {
    QString candidate = u"Secreto.2025"_s;
    const QString copy = candidate; // shares the buffer
    wipe(candidate);
    EXPECT_TRUE(candidate.isEmpty());
    EXPECT_EQ(copy, u"Secreto.2025"_s);
}

} // namespace
} // namespace policy::test
