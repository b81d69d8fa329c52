// The account policy of the server's own logins apart from the network: the file that keeps
// consecutive failed logins and deactivated users, the decisions taken from the security
// parameter record, and which requests are wiped once answered.
#include "tests/appserver/ServerTestSupport.h"
#include "tests/support/FileMode.h"

#include "appserver/ServerError.h"
#include "appserver/network/AccountLockout.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Requests.h"

#include <QFile>
#include <QTemporaryDir>
#include <mutex>

namespace appserver::test {
namespace {

using namespace appserver::network;

// A user's salt stands for the current password: failures are kept under it, and a record asked
// for with another salt reads as empty.
const QByteArray salt = QByteArrayLiteral("sal de ANA");
const QByteArray newSalt = QByteArrayLiteral("sal nueva");

class LoginStateTest : public ::testing::Test {
protected:
    // Replaces the whole file. The QFile closes when the function ends, so the text is on disk
    // before the state file is read.
    void write(const QByteArray &text) {
        QFile file(state.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // A missing file gives the same empty text as an empty one.
    QByteArray text() const {
        QFile file(state.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // The change that update applies to a record; update returns the record as it stands
    // afterwards.
    static void fail(LoginRecord &record) { ++record.failures; }

    QTemporaryDir folder;
    // Must stay below folder: members are built in the order of declaration, and the path is taken
    // from the directory.
    LoginStateFile state{folder.filePath(QStringLiteral("usuarios.logins"))};
};

TEST_F(LoginStateTest, CountsPerPasswordAndTakesOutWhatIsBackToNothing) {
    EXPECT_TRUE(state.record(QStringLiteral("ANA"), salt).empty()); // no file yet
    state.update(QStringLiteral("ANA"), salt, fail);
    const LoginRecord twice = state.update(QStringLiteral("ANA"), salt, fail);
    EXPECT_EQ(twice.failures, 2);
    // One update can change several fields. LUIS gets a count and a date, so the reading below and
    // forget have both to bring back.
    state.update(QStringLiteral("LUIS"), salt, [](LoginRecord &record) {
        record.failures = 4;
        record.inactiveSince = QDateTime(QDate(2026, 12, 24), QTime(18, 0), Qt::UTC);
    });
    // Owner read and write only, since the lines hold users' salts.
    EXPECT_EQ(modeOf(state.path()), 0600u);

    // Read again from the file, as another process would.
    const LoginStateFile again(state.path());
    EXPECT_EQ(again.record(QStringLiteral("ANA"), salt).failures, 2);
    EXPECT_EQ(again.record(QStringLiteral("LUIS"), salt).inactiveSince,
              QDateTime(QDate(2026, 12, 24), QTime(18, 0), Qt::UTC));
    // A new password (a new salt) starts afresh; its first failure replaces the old line.
    EXPECT_TRUE(again.record(QStringLiteral("ANA"), newSalt).empty());
    EXPECT_EQ(again.update(QStringLiteral("ANA"), newSalt, fail).failures, 1);
    // The old salt finds nothing once the new one has taken the line, so a user has one line at
    // most, as the count below confirms.
    EXPECT_TRUE(again.record(QStringLiteral("ANA"), salt).empty());
    EXPECT_EQ(text().count("ANA:"), 1) << text().toStdString();

    // A record back at zero failures and not inactive is taken out of the file rather than stored
    // as an empty line.
    state.update(QStringLiteral("ANA"), newSalt, [](LoginRecord &record) { record.failures = 0; });
    EXPECT_FALSE(text().contains("ANA:")) << text().toStdString();
    // forget returns the record it removed, so the caller can still see that the user was inactive
    // after 4 failures.
    const LoginRecord forgotten = state.forget(QStringLiteral("LUIS"), salt);
    EXPECT_TRUE(forgotten.inactive());
    EXPECT_EQ(forgotten.failures, 4);
    EXPECT_TRUE(state.record(QStringLiteral("LUIS"), salt).empty());
}

// line becomes the third line of the file under test; why is the part of the message that follows
// the line number.
struct BadStateLine {
    const char *name;
    const char *line;
    const char *why;
};

void PrintTo(const BadStateLine &c, std::ostream *out) {
    *out << c.name;
}

// A line has four fields parted by colons, and the last may be blank for a user who is active.
// "ANA:2:c2Fs" lacks the final colon, so it has three fields and is refused.
const BadStateLine badStateLines[] = {
    {"TooFewFields", "ANA:2:c2Fs", "no tiene la forma usuario:fallos:sal:inactivo desde"},
    {"NoUser", ":2:c2Fs:", "no tiene la forma"},
    {"CountNotANumber", "ANA:dos:c2Fs:", "no tiene un número de fallos válido"},
    {"NegativeCount", "ANA:-1:c2Fs:", "no tiene un número de fallos válido"},
    {"SaltNotBase64", "ANA:2:no*es*base64:", "no tiene una sal válida en base64"},
    {"EmptySalt", "ANA:2::", "no tiene una sal válida en base64"},
    {"BadDate", "ANA:2:c2Fs:ayer", "no tiene una fecha de inactivación válida"},
};

class BadLoginStateLine : public LoginStateTest,
                          public ::testing::WithParamInterface<BadStateLine> {};

// The server then refuses the logins it cannot judge; the file is not rewritten.
TEST_P(BadLoginStateLine, IsExplainedByFileAndLineAndTheFileIsLeftAlone) {
    // The comment and the good line for LUIS put the bad one third, which shows that comment lines
    // count in the numbering. All the requests are for LUIS: one bad line makes the whole file
    // unusable, even for a user whose own line is right.
    const QByteArray content
        = QByteArrayLiteral("# comentario\nLUIS:1:c2Fs:\n") + GetParam().line + '\n';
    write(content);
    for (const auto &touch : std::initializer_list<std::function<void()>>{
             [&] { state.record(QStringLiteral("LUIS"), salt); },
             [&] { state.update(QStringLiteral("LUIS"), salt, fail); },
             [&] { state.forget(QStringLiteral("LUIS"), salt); }}) {
        EXPECT_SERVER_ERROR(touch(), ErrorCategory::Connection,
                            QStringLiteral("\"%1\" no es válido: la línea 3 %2")
                                .arg(state.path(), QString::fromUtf8(GetParam().why))
                                .toUtf8()
                                .constData());
    }
    // update and forget would normally write, so the comparison shows that they fail before
    // touching the file.
    EXPECT_EQ(text(), content);
}

INSTANTIATE_TEST_SUITE_P(Lines, BadLoginStateLine, ::testing::ValuesIn(badStateLines), CaseName());

// A run of login attempts against a record: each step is an attempt and what it gets.
//   attempts: w wrong password, r right one, n the right one of a new password the
//             administrator set (a new salt, the user's from then on), t a ticket that fails
//   verdicts: A accepted, R refused, D refused and deactivated by it, I refused as inactive
struct LockoutCase {
    const char *name;
    QVariantMap policy; // empty: the database holds no record
    // When false, the attempts carry no salt and none of them counts as having the right password.
    bool knownUser;
    const char *attempts;
    const char *verdicts;
    const char *logged = ""; // a fragment of the log, when one is expected
    // Makes reading the policy throw, which is a different case from a database without a record.
    bool policyUnreadable = false;
};

void PrintTo(const LockoutCase &c, std::ostream *out) {
    *out << c.name;
}

// failures is text and not a number, so that a case can pass "x" or a blank as the count.
QVariantMap record(const char *failures, const char *active = "S", const char *deactivates = "S") {
    return {{QStringLiteral("ACT_SEGU"), QString::fromUtf8(active)},
            {QStringLiteral("INA_USUA"), QString::fromUtf8(deactivates)},
            {QStringLiteral("INA_NINT"), QString::fromUtf8(failures)}};
}

const LockoutCase lockoutCases[] = {
    {"DeactivatesAtTheCountAndThenRefusesTheRightPassword", record("3"), true, "wwwrw", "RRDII",
     "queda inactivo tras 3 inicios de sesión fallidos seguidos"},
    {"ASuccessEndsTheRun", record("2"), true, "wrwrwr", "RARARA"},
    {"ANewPasswordStartsAfresh", record("1"), true, "wrnwn", "DIADI"},
    {"ANonDigitCountIsAPolicyErrorAndNobodyIsDeactivated", record("x"), true, "wwwwwr", "RRRRRA",
     "El número de intentos fallidos (INA_NINT) no es una cifra de 1 a 9"},
    {"ZeroIsAPolicyErrorToo", record("0"), true, "wwr", "RRA", "(INA_NINT)"},
    {"ABlankCountIsAPolicyErrorToo", record(" "), true, "wwr", "RRA", "(INA_NINT)"},
    {"NothingAppliesWithTheRecordOff", record("1", "N"), true, "wwwr", "RRRA"},
    {"NothingAppliesWithoutINA_USUA", record("1", "S", "N"), true, "wwwr", "RRRA"},
    {"NothingAppliesWithoutARecord", {}, true, "wwwr", "RRRA"},
    {"AFailedTicketIsNoWrongPassword", record("2"), true, "tttwr", "RRRRA"},
    {"AnUnknownUserTurnsInactiveAsAKnownOne", record("2"), false, "wwwr", "RDII",
     "el usuario desconocido \"ANA\" se trata como inactivo tras 2"},
    {"AnUnreadablePolicyIsLoggedAndTheRefusalNotCounted",
     {},
     true,
     "wwr",
     "RRA",
     "no se pudo leer la política de seguridad",
     true},
};

class Lockout : public ::testing::TestWithParam<LockoutCase> {};

TEST_P(Lockout, DecidesEachAttemptAsTheRecordSays) {
    const LockoutCase &c = GetParam();
    QTemporaryDir folder;
    std::mutex logMutex;
    QStringList lines;
    AccountLockout lockout(
        [&]() -> std::optional<policy::PolicyRecord> {
            // Tested before the empty policy: the unreadable case has an empty one as well and
            // would otherwise pass for a missing record.
            if (c.policyUnreadable)
                throw ServerError(ErrorCategory::Connection, QStringLiteral("base caída"));
            if (c.policy.isEmpty())
                return std::nullopt;
            return policy::PolicyRecord(c.policy);
        },
        folder.filePath(QStringLiteral("usuarios.logins")),
        [&](LogPriority, const QString &line) {
            const std::lock_guard lock(logMutex);
            lines.append(line);
        });
    QString verdicts;
    bool newPassword = false;
    for (const char *step = c.attempts; *step != 0; ++step) {
        // Stays true from the first n on, so a later w is counted against the new salt and not the
        // old one.
        newPassword = newPassword || *step == 'n';
        LoginAttempt attempt{
            QStringLiteral("ANA"), QStringLiteral("127.0.0.1:5000"), {}, false, false};
        // An unknown user has no salt, so the attempt keeps the empty one it was made with.
        if (c.knownUser)
            attempt.salt = newPassword ? newSalt : salt;
        attempt.passwordRight = c.knownUser && (*step == 'r' || *step == 'n');
        attempt.byTicket = *step == 't';
        // One AccountLockout judges the whole run, so each verdict depends on the steps before it.
        // The folder is new for each case and no count passes from one case to another.
        const LoginVerdict verdict = lockout.judge(attempt);
        // The order of the tests matters: an attempt refused as inactive reads I, and D is left
        // for the attempt that brings the deactivation about.
        verdicts += verdict.accepted           ? u'A'
                    : verdict.inactive         ? u'I'
                    : verdict.deactivatedAfter ? u'D'
                                               : u'R';
        // The words a client gets never tell a right password from a wrong one.
        if (verdict.inactive) {
            EXPECT_TRUE(
                AccountLockout::refusalMessage(attempt, verdict).contains(u"está inactivo"));
        }
    }
    EXPECT_EQ(verdicts, QString::fromUtf8(c.verdicts)) << lines.join(u'\n').toStdString();
    if (*c.logged != 0) {
        EXPECT_FALSE(lines.filter(QString::fromUtf8(c.logged)).isEmpty())
            << lines.join(u'\n').toStdString();
    }
    // Each refusal of any kind logs exactly one such line: the verdicts "RRDII" need five, and
    // accepted attempts add none.
    EXPECT_EQ(lines.filter(u"inicio de sesión rechazado para el usuario \"ANA\"").size(),
              verdicts.count(u'R') + verdicts.count(u'D') + verdicts.count(u'I'))
        << lines.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Records, Lockout, ::testing::ValuesIn(lockoutCases), CaseName());

// The method's name decides, not its arguments: EvaluarCuenta is given no password here and still
// counts. An empty request, or one cut after its kind, must answer false instead of failing.
TEST(Requests, ThoseThatCarryAPasswordAreKnownWhateverTheLetterCase) {
    const QString candidate = QStringLiteral("Secreta1");
    struct Case {
        QByteArray request;
        bool carries;
    } const cases[] = {
        {callRequest(QStringLiteral("ValidarClave"), {QStringLiteral("ANA"), candidate}), true},
        {callRequest(QStringLiteral("validarclave"), {QStringLiteral("ANA"), candidate}), true},
        {callRequest(QStringLiteral("EvaluarCuenta"), {QStringLiteral("ANA"), 0}), true},
        {callRequest(QStringLiteral("BuscarFechaServidor"), {}), false},
        {message(MessageKind::Fetch,
                 [](QDataStream &out) {
                     // The body of a Fetch is written by hand: provider, SQL and an empty list of
                     // values.
                     out << QStringLiteral("DtsPGnDicla") << QStringLiteral("SELECT 1");
                     writeValues(out, {});
                 }),
         false},
        {QByteArray(), false},
        {QByteArray(1, static_cast<char>(MessageKind::Call)), false}, // cut short
    };
    for (const Case &c : cases) {
        EXPECT_EQ(requestCarriesPassword(c.request), c.carries) << c.request.toHex().toStdString();
        // Both sides hold such a request under WipeIfPassword: gone with it, the others kept.
        QByteArray held = c.request;
        { const WipeIfPassword wipe(held); }
        // The inner braces end the life of wipe before this line, so held is compared after the
        // destructor has done its work.
        EXPECT_EQ(held, c.carries ? QByteArray() : c.request);
    }
}

} // namespace
} // namespace appserver::test
