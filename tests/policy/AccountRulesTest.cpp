// The account rules, one table of boundaries per rule: what the facts of an account call for.
#include "PolicyTestSupport.h"

namespace policy::test {
namespace {

using namespace Qt::StringLiterals;

// One row of a table: the policy fields and account facts that go in, and the answers that must
// come out.
struct AccountCase {
    const char *name;
    QVariantMap fields;
    AccountFacts facts;
    // The rules that answer, each as "RULE:action" or "RULE:error"; in order.
    QStringList expected;
    // Text that must occur somewhere in the reasons given, such as the number of days or the name
    // of the field at fault.
    const char *reason = "";
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const AccountCase &c, std::ostream *out) {
    *out << c.name;
}

// Turns a result into the notation of AccountCase::expected, for example "CAM_PASS:change". A
// policy error hides the action, so an expected "RULE:error" says nothing about which action the
// result carries.
QString describe(const AccountResult &r) {
    // Indexed by the numeric value of the action, so the order must be that of the enum's values,
    // and a new action needs its word here or the lookup reads past the end.
    static const char *const actions[] = {"deactivate", "block", "delete", "warn", "change", "log"};
    return r.rule + u':'
           + (r.policyError ? u"error"_s
                            : QString::fromLatin1(actions[static_cast<int>(r.action)]));
}

// The fixture holds no state. Each rule below instantiates it with its own table, and the rule's
// name becomes the prefix of the test names.
class Account : public ::testing::TestWithParam<AccountCase> {};

TEST_P(Account, AnswersAtItsBoundary) {
    const AccountCase &c = GetParam();
    // The clock is the fixed testNow, and the facts below are dated relative to it, so a boundary
    // such as exactly 90 days does not shift while the tests run.
    const QList<AccountResult> results = evaluarCuenta(policyWith(c.fields), c.facts, testNow);
    QStringList got;
    QString reasons;
    for (const AccountResult &r : results) {
        got << describe(r);
        // The reasons are joined, one per line, so the check below finds the expected text
        // whichever result gave it.
        reasons += r.reason + u'\n';
    }
    // Comparing whole lists also fails on an extra answer, a missing one or a different order. An
    // empty expected list therefore means that no rule may answer at all.
    EXPECT_EQ(got, c.expected) << reasons.toStdString();
    EXPECT_TRUE(reasons.contains(QString::fromUtf8(c.reason))) << reasons.toStdString();
}

// Adds the flag with "S", the value that switches a rule on. The insert comes last, so it replaces
// an entry for the same flag in more.
QVariantMap on(QString flag, QVariantMap more = {}) {
    more.insert(std::move(flag), u"S"_s);
    return more;
}

// The other facts keep their defaults, so the count of failures is what varies between cases.
AccountFacts failures(int n) {
    AccountFacts f;
    f.consecutiveFailures = n;
    return f;
}

// The last login is set to now, so the account does not look inactive and the age of the password
// is what the case tests.
AccountFacts passwordSet(const QDateTime &when, bool byAdministrator = false) {
    AccountFacts f;
    f.passwordSet = when;
    f.lastLogin = testNow;
    f.setByAdministrator = byAdministrator;
    return f;
}

// For the inactivity rules. Either date may be a null QDateTime, which stands for a date that is
// not known; the password date is null unless given.
AccountFacts lastLogin(const QDateTime &when, const QDateTime &set = {}) {
    AccountFacts f;
    f.lastLogin = when;
    f.passwordSet = set;
    return f;
}

// Shared by the suites below. GoogleTest builds test names from it, so a case name must be unique
// within its suite and hold just letters, digits and underscores.
auto name = [](const auto &testCase) { return std::string(testCase.param.name); };

// Takes a QVariant so that a case can pass what a database field might hold: digits as text, a
// letter or a null.
QVariantMap attempts(QVariant n) {
    return on(u"INA_USUA"_s, {{u"INA_NINT"_s, n}});
}

// The limit is inclusive: with 3 allowed attempts, 2 failures give no answer, while 3 and 7 both
// deactivate. A limit of zero, a letter or a null is reported as a policy error instead of being
// read as "no limit" or "at once". With the rule's own flag or the master switch ACT_SEGU at "N",
// even 9 failures against a valid limit of 3 give nothing.
INSTANTIATE_TEST_SUITE_P(
    INA_USUA, Account,
    ::testing::Values(
        AccountCase{"OneShort", attempts(u"3"_s), failures(2), {}},
        AccountCase{"Reached",
                    attempts(u"3"_s),
                    failures(3),
                    {u"INA_USUA:deactivate"_s},
                    "tras 3 intentos fallidos"},
        AccountCase{"Past", attempts(u"3"_s), failures(7), {u"INA_USUA:deactivate"_s}},
        AccountCase{
            "ZeroIsPolicyError", attempts(u"0"_s), failures(5), {u"INA_USUA:error"_s}, "INA_NINT"},
        AccountCase{"LetterIsPolicyError", attempts(u"X"_s), failures(5), {u"INA_USUA:error"_s}},
        AccountCase{"NullIsPolicyError", attempts(QVariant()), failures(5), {u"INA_USUA:error"_s}},
        AccountCase{"FlagOff", {{u"INA_USUA"_s, u"N"_s}, {u"INA_NINT"_s, u"3"_s}}, failures(9), {}},
        AccountCase{"MasterSwitchOff",
                    {{u"ACT_SEGU"_s, u"N"_s}, {u"INA_USUA"_s, u"S"_s}, {u"INA_NINT"_s, u"3"_s}},
                    failures(9),
                    {}}),
    name);

// Switches CAM_PASS on and sets its length in days. Other rules that depend on the period pass
// their own fields through more, so period(90, {INA_VENC: S}) yields three fields.
QVariantMap period(QVariant days, QVariantMap more = {}) {
    more.insert(u"PER_PASS"_s, days);
    return on(u"CAM_PASS"_s, more);
}

// The password expires on the day the period is reached: with 90 days, an age of 89 gives nothing
// and an age of 90 asks for a change. A null password date counts as not expired. A null or
// negative period is an error even for a password set this moment, so the field is checked
// whatever the age.
INSTANTIATE_TEST_SUITE_P(
    CAM_PASS, Account,
    ::testing::Values(
        AccountCase{"BeforeThePeriod", period(90), passwordSet(testNow.addDays(-89)), {}},
        AccountCase{"PeriodReached",
                    period(90),
                    passwordSet(testNow.addDays(-90)),
                    {u"CAM_PASS:change"_s},
                    "cada 90 días"},
        AccountCase{"UnknownDateNeverExpires", period(90), passwordSet(QDateTime()), {}},
        AccountCase{"NullIsPolicyError",
                    period(QVariant()),
                    passwordSet(testNow),
                    {u"CAM_PASS:error"_s},
                    "PER_PASS"},
        AccountCase{
            "NegativeIsPolicyError", period(-1), passwordSet(testNow), {u"CAM_PASS:error"_s}}),
    name);

// CAM_PASS is on in the first two cases, yet at 90 days the one expected answer is the
// deactivation: it takes the place of the request to change the password. With CAM_PASS off there
// is no period, so a password five years old gives neither a deactivation nor an error.
INSTANTIATE_TEST_SUITE_P(INA_VENC, Account,
                         ::testing::Values(AccountCase{"ExpiredDeactivates",
                                                       period(90, {{u"INA_VENC"_s, u"S"_s}}),
                                                       passwordSet(testNow.addDays(-90)),
                                                       {u"INA_VENC:deactivate"_s},
                                                       "venció"},
                                           AccountCase{"NotYetExpired",
                                                       period(90, {{u"INA_VENC"_s, u"S"_s}}),
                                                       passwordSet(testNow.addDays(-89)),
                                                       {}},
                                           AccountCase{"WithoutAPeriodNothingExpires",
                                                       on(u"INA_VENC"_s),
                                                       passwordSet(testNow.addYears(-5)),
                                                       {}}),
                         name);

// The period is fixed at 90 days, so the warning window is the last given number of days before
// that.
QVariantMap warning(QVariant days) {
    return period(90, {{u"EXP_CLAV"_s, u"S"_s}, {u"DIA_EXPI"_s, days}});
}

// Days left are the period less the password's age. With a window of 10, an age of 79 leaves 11
// and gives nothing, 80 leaves 10 and warns, 89 leaves 1 and still warns. At 90 nothing is left
// and CAM_PASS answers alone, so a warning and a change never come together here. Unlike INA_VENC,
// this rule reports an error when CAM_PASS is off, and the reason names that field.
INSTANTIATE_TEST_SUITE_P(
    EXP_CLAV, Account,
    ::testing::Values(
        AccountCase{"BeforeTheWarning", warning(10), passwordSet(testNow.addDays(-79)), {}},
        AccountCase{"WarningStarts",
                    warning(10),
                    passwordSet(testNow.addDays(-80)),
                    {u"EXP_CLAV:warn"_s},
                    "vence en 10 día(s)"},
        AccountCase{"LastDay",
                    warning(10),
                    passwordSet(testNow.addDays(-89)),
                    {u"EXP_CLAV:warn"_s},
                    "vence en 1 día(s)"},
        AccountCase{"ExpiredIsAChangeNotAWarning",
                    warning(10),
                    passwordSet(testNow.addDays(-90)),
                    {u"CAM_PASS:change"_s}},
        AccountCase{"UnknownPasswordDateIsNoWarning", warning(10), passwordSet(QDateTime()), {}},
        AccountCase{"WithoutAPeriodIsPolicyError",
                    on(u"EXP_CLAV"_s, {{u"DIA_EXPI"_s, 10}}),
                    passwordSet(testNow),
                    {u"EXP_CLAV:error"_s},
                    "CAM_PASS"},
        AccountCase{"NullIsPolicyError",
                    warning(QVariant()),
                    passwordSet(testNow),
                    {u"EXP_CLAV:error"_s},
                    "DIA_EXPI"}),
    name);

// The password is set at testNow in each case, so its age plays no part: the answer depends on the
// flag and on who set the password.
INSTANTIATE_TEST_SUITE_P(
    CAM_CADM, Account,
    ::testing::Values(
        AccountCase{"SetByTheAdministrator",
                    on(u"CAM_CADM"_s),
                    passwordSet(testNow, true),
                    {u"CAM_CADM:change"_s},
                    "administrador"},
        AccountCase{"SetByTheUser", on(u"CAM_CADM"_s), passwordSet(testNow, false), {}},
        AccountCase{"FlagOff", {{u"CAM_CADM"_s, u"N"_s}}, passwordSet(testNow, true), {}}),
    name);

// Inactivity counts from the last login and blocks once the limit is reached, so 29 days pass and
// 30 do not. The limit may be a fraction: 0.5 days is 12 * 3600 = 43200 seconds. Without a login
// the password date is used instead, here 31 days against 30; with neither date there is nothing
// to count from and no answer. A null limit is an error even for a login at testNow.
INSTANTIATE_TEST_SUITE_P(BLO_USUA, Account,
                         ::testing::Values(AccountCase{"OneDayShort",
                                                       on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, 30.0}}),
                                                       lastLogin(testNow.addDays(-29)),
                                                       {}},
                                           AccountCase{"Reached",
                                                       on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, 30.0}}),
                                                       lastLogin(testNow.addDays(-30)),
                                                       {u"BLO_USUA:block"_s},
                                                       "30 días"},
                                           AccountCase{"FractionOfADay",
                                                       on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, 0.5}}),
                                                       lastLogin(testNow.addSecs(-12 * 3600)),
                                                       {u"BLO_USUA:block"_s}},
                                           AccountCase{"NeverLoggedInCountsFromThePassword",
                                                       on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, 30.0}}),
                                                       lastLogin(QDateTime(), testNow.addDays(-31)),
                                                       {u"BLO_USUA:block"_s}},
                                           AccountCase{"NothingKnown",
                                                       on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, 30.0}}),
                                                       lastLogin(QDateTime()),
                                                       {}},
                                           AccountCase{
                                               "NullIsPolicyError",
                                               on(u"BLO_USUA"_s, {{u"NUM_DBLO"_s, QVariant()}}),
                                               lastLogin(testNow),
                                               {u"BLO_USUA:error"_s},
                                               "NUM_DBLO"}),
                         name);

// The same inclusive count as for blocking, with a limit of 365 days: 364 keeps the account and
// 365 deletes it. A negative limit must come out as an error, since any account would otherwise be
// past it, even one that logged in at testNow.
INSTANTIATE_TEST_SUITE_P(DEL_USUA, Account,
                         ::testing::Values(AccountCase{"OneDayShort",
                                                       on(u"DEL_USUA"_s, {{u"NUM_DDEL"_s, 365.0}}),
                                                       lastLogin(testNow.addDays(-364)),
                                                       {}},
                                           AccountCase{"Reached",
                                                       on(u"DEL_USUA"_s, {{u"NUM_DDEL"_s, 365.0}}),
                                                       lastLogin(testNow.addDays(-365)),
                                                       {u"DEL_USUA:delete"_s},
                                                       "se borra"},
                                           AccountCase{"NegativeIsPolicyError",
                                                       on(u"DEL_USUA"_s, {{u"NUM_DDEL"_s, -1.0}}),
                                                       lastLogin(testNow),
                                                       {u"DEL_USUA:error"_s}}),
                         name);

// This rule answers from its flag alone, so default facts are enough. The second case fixes that
// flags are compared with case: "s" does not count as "S".
INSTANTIATE_TEST_SUITE_P(
    GEN_LERR, Account,
    ::testing::Values(AccountCase{"On", on(u"GEN_LERR"_s), AccountFacts{}, {u"GEN_LERR:log"_s}},
                      AccountCase{"LowerCaseIsOff", {{u"GEN_LERR"_s, u"s"_s}}, AccountFacts{}, {}}),
    name);

} // namespace
} // namespace policy::test
