// The policy served by the application server: "ValidarClave" and "EvaluarCuenta" read the
// record, the dictionary and the user's history themselves, the same on both backends.
#include "TestDatabase.h"

#include "appserver/PolicyMethods.h"
#include "policy/PasswordHash.h"
#include "policy/PolicyJson.h"

namespace appserver::test {
namespace {

using namespace Qt::StringLiterals;

const QString psegu = u"DtsPGpPSegu"_s;
const QString dicla = u"DtsPGnDicla"_s;
const QString hicla = u"DtsPGnHicla"_s;

// Each TEST_P below runs against both backends, so an expectation has to hold for SQLite and for
// PostgreSQL alike.
class PolicyMethods : public BothBackends {
protected:
    // Taken by value because the two fields that the tests' stored policies share are added to the
    // caller's own before the insert.
    void storePolicy(Values fields) {
        fields.emplace(u"COD_MODU"_s, 1);
        fields.emplace(u"ACT_SEGU"_s, u"S"_s);
        server().applyUpdates(psegu, {insertOf(fields)});
    }
    void addWord(const QString &word) {
        server().applyUpdates(dicla, {insertOf({{u"NOM_CLAV"_s, word}})});
    }
    void addHistory(const QString &user, const QString &password, const QDateTime &when) {
        server().applyUpdates(
            hicla,
            {insertOf({{u"COD_USUA"_s, user}, {u"PAS_USUA"_s, password}, {u"ACT_HORA"_s, when}})});
    }
    // The rules not met, as "RULE:outcome".
    QStringList refused(const QString &user, const QString &candidate,
                        const QVariantList &more = {}) {
        const QVariant answer
            = server().call(u"ValidarClave"_s, QVariantList{user, candidate} + more);
        EXPECT_EQ(answer.typeId(), QMetaType::QString);
        const auto rules = policy::rulesFromJson(answer.toString());
        EXPECT_TRUE(rules.has_value()) << answer.toString().toStdString();
        // QString::contains() is true for an empty argument, so an empty candidate would fail here
        // whatever the answer says.
        EXPECT_FALSE(answer.toString().contains(candidate)) << "the answer quotes the candidate";
        QStringList list;
        // value_or() lets an unreadable answer end as an empty list: a test that expects no
        // refusals still fails, through the expectation on has_value() above.
        for (const policy::RuleResult &r : rules.value_or(QList<policy::RuleResult>()))
            if (r.outcome != policy::Outcome::Met)
                list << r.rule + u':' + policy::outcomeName(r.outcome);
        return list;
    }
};

TEST_P(PolicyMethods, ValidarClaveLooksTheCandidateUpInTheDictionaryIgnoringLetterCase) {
    storePolicy({{u"USA_DICC"_s, u"S"_s}});
    addWord(u"Qwerty"_s);
    addWord(u"contraseña"_s);
    EXPECT_EQ(refused(u"JPEREZ"_s, u"qWERTY"_s), QStringList{u"USA_DICC:incumplida"_s});
    EXPECT_EQ(refused(u"JPEREZ"_s, u"CONTRASEÑA"_s), QStringList{u"USA_DICC:incumplida"_s});
    // A longer or a shorter text than the stored word is accepted: the whole candidate is looked
    // up, not a part of it.
    EXPECT_EQ(refused(u"JPEREZ"_s, u"qwerty1"_s), QStringList());
    EXPECT_EQ(refused(u"JPEREZ"_s, u"qwert"_s), QStringList());
}

// Letters beyond ASCII are found whichever case the dictionary and the candidate spell them in,
// though SQLite's lower() folds only A-Z.
TEST_P(PolicyMethods, ValidarClaveFindsLettersBeyondAsciiInEitherCase) {
    storePolicy({{u"USA_DICC"_s, u"S"_s}});
    addWord(u"CONTRASEÑA"_s);
    addWord(u"pingüinoÁrbol"_s);
    // Nine such letters have 2^9 = 512 spellings, more than the 128 keys at which dictionaryKeys()
    // stops in the test further down.
    addWord(u"ÑÑÑÑÑÑÑÑÉ"_s); // more letters beyond ASCII than are tried one by one
    addWord(u"ΣΟΦΊΑ"_s);
    for (const QString &candidate :
         {u"contraseña"_s, u"Contraseña"_s, u"CONTRASEÑA"_s, u"PINGÜINOárbol"_s, u"PingÜinoÁRBOL"_s,
          u"ñññññññññé"_s.mid(1), u"ÑÑÑÑÑÑÑÑÉ"_s, u"σοφία"_s})
        EXPECT_EQ(refused(u"JPEREZ"_s, candidate), QStringList{u"USA_DICC:incumplida"_s})
            << candidate.toStdString();
    // Only case is folded: a letter more, or an n in the place of the ñ, makes another word.
    EXPECT_EQ(refused(u"JPEREZ"_s, u"contraseñas"_s), QStringList());
    EXPECT_EQ(refused(u"JPEREZ"_s, u"contrasena"_s), QStringList());
}

TEST_P(PolicyMethods, ValidarClaveComparesWithTheUsersOwnHistoryHashedOrClear) {
    // With CON_DINV 30 and CON_TDIN D, the entry of 10 days ago counts against a candidate and the
    // one of 400 days ago does not.
    storePolicy({{u"USA_HCLA"_s, u"S"_s},
                 {u"CON_DINV"_s, 30},
                 {u"CON_TDIN"_s, u"D"_s},
                 {u"CON_IGAN"_s, u"S"_s},
                 {u"CON_NCAN"_s, u"S"_s},
                 {u"CON_NUCA"_s, u"4"_s}});
    const QDateTime now = fixedNow();
    addHistory(u"JPEREZ"_s, u"Vieja.2023"_s, now.addDays(-400));
    addHistory(u"JPEREZ"_s, u"Reciente.1"_s, now.addDays(-10));
    addHistory(u"JPEREZ"_s, policy::hashPassword(u"Actual.2024"_s), now.addDays(-1)); // newest
    addHistory(u"OTRO"_s, u"Ajena.2024"_s, now.addDays(-1));

    // CON_IGAN is not among the refusals because Reciente.1 differs from the newest entry, while
    // CON_NCAN appears in all three of JPEREZ's answers, since that newest entry is hashed.
    EXPECT_EQ(refused(u"JPEREZ"_s, u"Reciente.1"_s),
              QStringList{u"USA_HCLA:incumplida"_s} + QStringList{u"CON_NCAN:no verificable"_s});
    // The newest entry is the previous password: hashed, it is compared by hashing the
    // candidate, and the runs of its characters cannot be verified.
    EXPECT_EQ(refused(u"JPEREZ"_s, u"Actual.2024"_s),
              (QStringList{u"USA_HCLA:incumplida"_s, u"CON_IGAN:incumplida"_s,
                           u"CON_NCAN:no verificable"_s}));
    EXPECT_EQ(refused(u"JPEREZ"_s, u"Vieja.2023"_s), QStringList{u"CON_NCAN:no verificable"_s});
    // Another user's history is not this user's.
    EXPECT_EQ(refused(u"OTRO"_s, u"Reciente.1"_s), QStringList());
    // Ajena.2024 and xxAjenxx share the run Ajen, four characters long, which is the CON_NUCA of
    // the policy. OTRO's entry is in clear text, so the rule can be decided and is broken instead
    // of unverifiable.
    EXPECT_EQ(refused(u"OTRO"_s, u"xxAjenxx"_s), QStringList{u"CON_NCAN:incumplida"_s});
}

TEST_P(PolicyMethods, ValidarClaveAppliesTheRecordBeingEditedInsteadOfTheStoredOne) {
    storePolicy({{u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 4}});
    EXPECT_EQ(refused(u"JPEREZ"_s, u"abcde"_s), QStringList());
    policy::PolicyRecord edited(
        {{u"ACT_SEGU"_s, u"S"_s}, {u"USA_LOMI"_s, u"S"_s}, {u"LON_MINI"_s, 8}});
    // abcde has five characters: enough for the stored minimum of 4, too few for the edited
    // minimum of 8, so the answer shows which record was used.
    EXPECT_EQ(refused(u"JPEREZ"_s, u"abcde"_s, {policy::recordToJson(edited)}),
              QStringList{u"USA_LOMI:incumplida"_s});
    // An array is valid JSON but not a record; it is refused rather than ignored in favour of the
    // stored policy.
    EXPECT_SERVER_ERROR(server().call(u"ValidarClave"_s, {u"JPEREZ"_s, u"x"_s, u"[1]"_s}),
                        ErrorCategory::Refused, "no es un objeto JSON");
}

TEST_P(PolicyMethods, WithoutARecordOrWithWrongArgumentsTheyAreRefused) {
    // Has to come before storePolicy() below, or there would be a record to find.
    EXPECT_SERVER_ERROR(server().call(u"ValidarClave"_s, {u"JPEREZ"_s, u"x"_s}),
                        ErrorCategory::Refused, "No hay registro de parámetros de seguridad");
    EXPECT_SERVER_ERROR(server().call(u"ValidarClave"_s, {u"JPEREZ"_s}), ErrorCategory::Refused,
                        "ValidarClave lleva de 2 a 3 argumentos y recibió 1");
    EXPECT_SERVER_ERROR(server().call(u"EvaluarCuenta"_s, {u"JPEREZ"_s}), ErrorCategory::Refused,
                        "EvaluarCuenta lleva de 5 a 6 argumentos y recibió 1");
    // Even without fields of its own this stores a row, so the refusal that follows is due to the
    // -1 and not to a missing record.
    storePolicy({});
    EXPECT_SERVER_ERROR(
        server().call(u"EvaluarCuenta"_s, {u"JPEREZ"_s, -1, QVariant(), QVariant(), false}),
        ErrorCategory::Refused, "intentos fallidos de 0 o más");
}

TEST_P(PolicyMethods, EvaluarCuentaAnswersWhatTheAccountsStateCallsFor) {
    storePolicy({{u"INA_USUA"_s, u"S"_s},
                 {u"INA_NINT"_s, u"3"_s},
                 {u"CAM_CADM"_s, u"S"_s},
                 {u"GEN_LERR"_s, u"S"_s}});
    // Three failed attempts against an INA_NINT of 3: reaching the number is enough for inactivar.
    const QVariant answer = server().call(
        u"EvaluarCuenta"_s, {u"JPEREZ"_s, 3, fixedNow().addDays(-1), QVariant(), true});
    const auto actions = policy::accountFromJson(answer.toString());
    // Stops the test here, because the loop dereferences actions.
    ASSERT_TRUE(actions.has_value()) << answer.toString().toStdString();
    QStringList got;
    for (const policy::AccountResult &a : *actions)
        got << a.rule + u':' + policy::actionName(a.action);
    EXPECT_EQ(got, (QStringList{u"INA_USUA:inactivar"_s, u"CAM_CADM:cambiar"_s,
                                u"GEN_LERR:registrar"_s}));
}

// Each letter beyond ASCII doubles the spellings a key may have: their number stays bounded, or
// a long candidate would make one lookup of thousands of keys.
TEST(DictionaryKeys, TryEachCaseOfTheLettersBeyondAsciiWithinABound) {
    // ASCII letters are simply lowered, so Qwerty yields one key, while each cased letter beyond
    // ASCII doubles the number: six ñ give 2^6 = 64 keys, seven give 128, and five hundred still
    // give 128.
    struct Case {
        QString candidate;
        QStringList expected; // empty: only its number is checked
        qsizetype count;
    } const cases[] = {
        {u"Qwerty"_s, {u"qwerty"_s}, 1},
        {u"Año1"_s, {u"año1"_s, u"aÑo1"_s}, 2},
        {u"ÁÉ"_s, {u"áé"_s, u"Áé"_s, u"áÉ"_s, u"ÁÉ"_s}, 4},
        {u"12€!"_s, {u"12€!"_s}, 1}, // no case to try
        {QString(6, u'ñ'), {}, 64},
        {QString(7, u'ñ'), {}, 128},
        {QString(500, u'ñ'), {}, 128},
    };
    for (const Case &c : cases) {
        const QStringList keys = dictionaryKeys(c.candidate);
        EXPECT_EQ(keys.size(), c.count) << c.candidate.left(10).toStdString();
        if (!c.expected.isEmpty()) {
            // Compared as sets because the order of the keys is free; a duplicate would still show
            // in the size checked above.
            EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()),
                      QSet<QString>(c.expected.begin(), c.expected.end()))
                << keys.join(u' ').toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PolicyMethods,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
