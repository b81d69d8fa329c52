// Logins to the network application server: the user file and its SCRAM keys, the challenge and
// proofs on the wire, refused logins slowed down, session tickets, TLS, and what the server does
// with frames that break the protocol.
#include "LoginSupport.h"
#include "TestDatabase.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/LoginThrottle.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Scram.h"
#include "appserver/network/SessionTicket.h"
#include "appserver/network/UserFile.h"
#include "framework/core/HostContext.h"
#include "framework/data/SDCOMConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace appserver::test {
namespace {

using namespace appserver::network;

// Few iterations: the hash's strength is not what these tests are about.
constexpr int fewIterations = 1000;

// True for mode 0600 or 0700. A file readable by its group (0640) fails the first test, and one
// its owner cannot write (0400) fails the last, so a call proves both that others are kept out and
// that the owner can still change the file.
bool ownerOnly(const QString &path) {
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions permissions = QFileInfo(path).permissions();
    return (permissions & others) == QFile::Permissions() && (permissions & QFile::ReadOwner)
           && (permissions & QFile::WriteOwner);
}

// The tests of this class work on a user file in a temporary folder of their own. They change it
// through `users`, or put raw text in it with write() and look at the result with text(), so that
// what UserFile writes and what it accepts can be checked apart.
class UserFileTest : public ::testing::Test {
protected:
    // Replaces the whole file without going through UserFile, so a test can plant comments, blank
    // lines or malformed lines. The file is closed when this returns, so a later read sees all of
    // it. A failed ASSERT here ends this helper but not the test that called it.
    void write(const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // A file that cannot be opened reads as empty, so a test that must tell a missing file from an
    // empty one asks QFile::exists() instead.
    QByteArray text() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared before `path`, whose initializer asks it for a name, and `path` before `users`,
    // which is built from it. Members are initialized in this order, so moving one up would read
    // another before it exists.
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("usuarios"));
    UserFile users{path};
};

TEST_F(UserFileTest, SetPasswordAddsAndReplacesKeepingTheOtherLines) {
    // section(':', 1) drops the first field of the generated line and keeps the rest, and the name
    // is then put back by hand. OTRO gets 2000 iterations and ADMIN 1000, so the assertions below
    // can tell whether a line was kept as it was or written anew.
    write("# usuarios\nOTRO:"
          + userFileLine(QStringLiteral("OTRO"), QStringLiteral("x"), 2 * fewIterations)
                .section(u':', 1)
                .toUtf8()
          + "\n\n");
    // The password has letters outside ASCII and a space, so setting and verifying must turn the
    // text into bytes in the same way.
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1"), fewIterations);
    EXPECT_TRUE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1")));
    EXPECT_TRUE(users.verify(QStringLiteral("OTRO"), QStringLiteral("x")));

    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("nueva"), fewIterations);
    EXPECT_FALSE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1")));
    EXPECT_TRUE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("nueva")));
    // check() counts users, not lines: the comment and the blank line do not add to the 2, and
    // neither does the second setPassword for ADMIN, which must replace its line instead of adding
    // another.
    EXPECT_EQ(users.check(), 2);

    // The file ends in a newline, so split() gives one empty element after the last line. A
    // duplicate ADMIN line would make the size 6, and a lost comment or blank line would make it
    // 4.
    const QList<QByteArray> lines = text().split('\n');
    ASSERT_EQ(lines.size(), 5) << text().constData(); // comment, OTRO, blank, ADMIN, end
    EXPECT_EQ(lines[0], "# usuarios");
    EXPECT_TRUE(lines[1].startsWith("OTRO:scram-sha-256:2000:"));
    EXPECT_TRUE(lines[3].startsWith("ADMIN:scram-sha-256:1000:"));
    // The file holds keys derived from the password, so the password's own text must not be found
    // anywhere in it.
    EXPECT_FALSE(text().contains("nueva"));
    EXPECT_TRUE(ownerOnly(path));
}

TEST_F(UserFileTest, SetPasswordCreatesAnOwnerOnlyFile) {
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("clave"), fewIterations);
    EXPECT_EQ(users.check(), 1);
    EXPECT_TRUE(ownerOnly(path));
}

TEST_F(UserFileTest, ARewrittenFileKeepsItsOwner) {
    // Changing a file's owner needs root, so for other users the case is skipped and not reported
    // as a failure.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("a"), fewIterations);
    constexpr uid_t nobody = 65534;
    // The file was just created by root. Giving it to another user before the next setPassword
    // shows whether a rewrite hands it back to that user: a file simply created anew would belong
    // to root, and the server's own account might no longer read it.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), nobody, nobody), 0);
    users.setPassword(QStringLiteral("OTRO"), QStringLiteral("b"), fewIterations);
    EXPECT_EQ(QFileInfo(path).ownerId(), nobody);
    EXPECT_EQ(QFileInfo(path).groupId(), nobody);
    EXPECT_TRUE(ownerOnly(path));
}

TEST_F(UserFileTest, RemoveUserTakesOutOnlyItsLine) {
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("a"), fewIterations);
    users.setPassword(QStringLiteral("OTRO"), QStringLiteral("b"), fewIterations);
    EXPECT_TRUE(users.removeUser(QStringLiteral("ADMIN")));
    // Removing a user who is no longer there answers false and does not throw, so a caller can
    // tell "removed" from "nothing to remove".
    EXPECT_FALSE(users.removeUser(QStringLiteral("ADMIN")));
    EXPECT_FALSE(users.removeUser(QStringLiteral("otro"))); // letter case counts
    EXPECT_FALSE(users.credentials(QStringLiteral("ADMIN")));
    EXPECT_TRUE(users.verify(QStringLiteral("OTRO"), QStringLiteral("b")));
}

TEST_F(UserFileTest, RefusesNamesThatCannotBeALine) {
    // The file keeps one user per line with fields parted by colons, and lines that begin with #
    // are comments. These names would break that: an empty one, one with the separator, one with a
    // leading space, one that would read as a comment, one that spans two lines, and one a single
    // character over the longest allowed.
    for (const QString &name :
         {QString(), QStringLiteral("A:B"), QStringLiteral(" ADMIN"), QStringLiteral("#ADMIN"),
          QStringLiteral("A\nB"), QString(maxUserNameLength + 1, u'A')}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_SERVER_ERROR(users.setPassword(name, QStringLiteral("x"), fewIterations),
                            ErrorCategory::Refused, "no es válido");
    }
    // The refusal comes before anything is written, so a bad name does not even leave an empty
    // file behind.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UserFileTest, RefusesIterationsAWorkstationWouldNotAccept) {
    // Zero, and the values just outside each end of the range. The lower end is 1000, so
    // `fewIterations` sits exactly on it: a smaller constant, meant to speed these tests up, would
    // have every setPassword that uses it refused.
    for (const int iterations : {0, scram::minIterations - 1, scram::maxIterations + 1}) {
        SCOPED_TRACE(iterations);
        EXPECT_SERVER_ERROR(
            users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("x"), iterations),
            ErrorCategory::Refused, "Las iteraciones de una contraseña van de 1000");
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UserFileTest, ReportsAnUnwritableFolder) {
    // The parent folders do not exist, so the file cannot be created. The category is Connection
    // and not Refused because the arguments are fine and it is the file that cannot be used.
    UserFile nowhere(folder.filePath(QStringLiteral("no/existe/usuarios")));
    EXPECT_SERVER_ERROR(
        nowhere.setPassword(QStringLiteral("ADMIN"), QStringLiteral("x"), fewIterations),
        ErrorCategory::Connection, "archivo de usuarios");
}

TEST_F(UserFileTest, AcceptsTheOlderPbkdf2Lines) {
    // An older line holds the PBKDF2 result itself where the current form holds two keys. It is
    // built here with Qt's own function, 32 bytes being the length of a SHA-256 result, so the
    // test does not lean on the code it checks.
    const QByteArray salt = QByteArrayLiteral("sal-de-prueba-16");
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, QByteArrayLiteral("antigua"), salt, fewIterations, 32);
    write("VIEJO:pbkdf2-sha256:1000:" + salt.toBase64() + ":" + hash.toBase64() + "\n");
    EXPECT_TRUE(users.verify(QStringLiteral("VIEJO"), QStringLiteral("antigua")));
    EXPECT_FALSE(users.verify(QStringLiteral("VIEJO"), QStringLiteral("otra")));
    const auto keys = users.credentials(QStringLiteral("VIEJO"));
    ASSERT_TRUE(keys);
    // The hash in an older line is what SCRAM calls the salted password, so both keys can be
    // derived from it without knowing the password. That is why these users can log in with SCRAM
    // before they ever change their password.
    const scram::Credentials expected = scram::credentialsFrom(hash, salt, fewIterations);
    EXPECT_EQ(keys->storedKey, expected.storedKey);
    EXPECT_EQ(keys->serverKey, expected.serverKey);

    // A new password for it is written in the current form.
    users.setPassword(QStringLiteral("VIEJO"), QStringLiteral("nueva"), fewIterations);
    // The old form is read but not written: changing the password moves that user's line to the
    // current form.
    EXPECT_TRUE(text().startsWith("VIEJO:scram-sha-256:"));
}

// One malformed line and the words its error must contain. The line is a plain C string, with KEY
// standing where a valid key goes, because the key's text is computed at run time.
struct BadLine {
    const char *name;
    const char *line;
    const char *fragment;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it a failing case would be shown as a dump of the struct's bytes instead of by its
// name.
void PrintTo(const BadLine &c, std::ostream *out) {
    *out << c.name;
}

// 32 bytes, the size of a SHA-256 key, so that a line using it is wrong for the reason its case
// names and not for the key's length.
const QByteArray goodKey = QByteArray(32, 'k').toBase64();

const BadLine badLines[] = {
    {"NoScheme", "OTRO:secreto", "la línea 2 usa un método de hash desconocido (\"secreto\")"},
    {"TooFewFields", "OTRO:scram-sha-256:1000:c2Fs",
     "la línea 2 no tiene la forma usuario:scram-sha-256:iteraciones:sal:StoredKey:ServerKey"},
    {"NoUser", ":scram-sha-256:1000:c2Fs:KEY:KEY", "la línea 2 no tiene usuario"},
    {"Iterations", "OTRO:scram-sha-256:cero:c2Fs:KEY:KEY", "no tiene un número de iteraciones"},
    {"TooFewIterations", "OTRO:scram-sha-256:999:c2Fs:KEY:KEY",
     "la línea 2 tiene 999 iteraciones, y los puestos solo aceptan de 1000 a 10000000"},
    {"ShortKey", "OTRO:scram-sha-256:1000:c2Fs:c2Fs:KEY", "no tiene una sal y unas claves válidas"},
    {"NotBase64", "OTRO:pbkdf2-sha256:1000:c2Fs:***", "no tiene una sal y unas claves válidas"},
    {"Repeated", "ADMIN:scram-sha-256:1000:c2Fs:KEY:KEY", "la línea 2 repite el usuario \"ADMIN\""},
};

// UserFileTest already derives from ::testing::Test, so the parameter comes from
// WithParamInterface. TestWithParam would bring in a second Test base.
class UserFileLine : public UserFileTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(UserFileLine, IsExplainedAndTheFileIsNotRewritten) {
    const QByteArray bad = QByteArray(GetParam().line).replace("KEY", goodKey);
    write("ADMIN:scram-sha-256:1000:c2Fs:" + goodKey + ":" + goodKey + "\n" + bad + "\n");
    const QByteArray before = text();
    EXPECT_SERVER_ERROR(users.check(), ErrorCategory::Connection, GetParam().fragment);
    // Changing another user has to stop at the same error as check(). If setPassword skipped what
    // it cannot read, rewriting the file would silently drop or alter that line, so the text is
    // compared byte by byte afterwards.
    EXPECT_SERVER_ERROR(
        users.setPassword(QStringLiteral("NUEVO"), QStringLiteral("x"), fewIterations),
        ErrorCategory::Connection, GetParam().fragment);
    EXPECT_EQ(text(), before);
}

INSTANTIATE_TEST_SUITE_P(Lines, UserFileLine, ::testing::ValuesIn(badLines), CaseName());

// The published SCRAM-SHA-256 example exchange (RFC 7677, section 3): our keys, proof and
// server signature must be the standard ones, or no other SCRAM implementation would agree.
TEST(Scram, MatchesThePublishedExampleExchange) {
    const QByteArray salt = QByteArray::fromBase64("W22ZaJ0SNY7soEsUEjb6gQ==");
    const QByteArray nonce = "rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
    // The three parts of the exchange joined by commas: the client's first message, the server's
    // challenge and the client's last message without its proof. The nonce begins with the
    // client's own part, "rOprNGfwEbeRWgbNEkqO", and goes on with what the server added.
    const QByteArray auth = "n=user,r=rOprNGfwEbeRWgbNEkqO,r=" + nonce
                            + ",s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096,c=biws,r=" + nonce;
    const QByteArray salted = scram::saltedPassword(QStringLiteral("pencil"), salt, 4096);
    const scram::ClientProof client = scram::clientProof(salted, auth);
    EXPECT_EQ(client.proof.toBase64(), "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    EXPECT_EQ(client.serverSignature.toBase64(), "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");

    // The server's side of the same exchange, starting from the keys it stores. It must arrive at
    // the client's stored key and at the same signature, though it works from the keys and not
    // from the salted password.
    const scram::Credentials keys = scram::credentialsFrom(salted, salt, 4096);
    EXPECT_EQ(keys.storedKey, client.storedKey);
    EXPECT_TRUE(scram::proofMatches(keys, auth, client.proof));
    EXPECT_EQ(scram::serverSignature(keys, auth), client.serverSignature);
    QByteArray forged = client.proof;
    // Flips a single bit and leaves the length as it was, so only a comparison of the contents can
    // refuse it. The two checks after it cover a good proof for a different message, and a good
    // proof one byte short.
    forged[0] = static_cast<char>(forged[0] ^ 1);
    EXPECT_FALSE(scram::proofMatches(keys, auth, forged));
    EXPECT_FALSE(scram::proofMatches(keys, auth + "x", client.proof));
    EXPECT_FALSE(scram::proofMatches(keys, auth, client.proof.left(31)));
}

TEST(Scram, WritesTheAuthMessageAsTheStandardDoes) {
    // The nonces are raw bytes here, and authMessage() writes them in base64, so the expected text
    // shows the same letters again. 15 and 9 bytes are multiples of three, so neither leaves
    // padding in the middle of the joined nonce.
    const QByteArray clientNonce = QByteArray::fromBase64("rOprNGfwEbeRWgbNEkqO");
    const QByteArray serverNonce = QByteArray::fromBase64("aHZZRHBXVWEy");
    // Commas separate the fields of the message and an equals sign starts an escape, so in the
    // name they become =2C and =3D. "a,b=ñ" turns into "a=2Cb=3Dñ", with ñ in UTF-8. A name
    // written as it is could be read as further fields.
    EXPECT_EQ(scram::authMessage(QStringLiteral("a,b=ñ"), clientNonce, serverNonce,
                                 QByteArrayLiteral("sal"), 4096),
              "n=a=2Cb=3D\xc3\xb1,r=rOprNGfwEbeRWgbNEkqO,r=rOprNGfwEbeRWgbNEkqOaHZZRHBXVWEy,"
              "s=c2Fs,i=4096,c=biws,r=rOprNGfwEbeRWgbNEkqOaHZZRHBXVWEy");
}

TEST(LoginThrottle, DoublesPerAddressAndPerUserUpToTheMostAndForgetsOnSuccess) {
    using std::chrono::milliseconds;
    // The first delay is 100 ms and the longest 700. Each refusal counts for its address and for
    // its user, and the larger of the two counts sets the delay: none gives 100, one 200, two 400,
    // and three would give 800 but stop at 700.
    LoginThrottle throttle(100, 700);
    const QString here = QStringLiteral("10.0.0.1");
    const QString there = QStringLiteral("10.0.0.2");
    const QString admin = QStringLiteral("ADMIN");
    // nextDelay() only asks. The refusal after it still gets 100, so asking did not count as an
    // attempt.
    EXPECT_EQ(throttle.nextDelay(here, admin), milliseconds(100));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(100));
    // Both the address and the user have one refusal by now, and the delay is 200. Adding the two
    // counts would have given 400.
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(200));
    // The same address guessing another user, another address guessing the same user.
    EXPECT_EQ(throttle.nextDelay(here, QStringLiteral("OTRO")), milliseconds(400));
    EXPECT_EQ(throttle.nextDelay(there, admin), milliseconds(400));
    // Neither this address nor this user has been refused yet, so the earlier guesses elsewhere
    // cost this pair nothing.
    EXPECT_EQ(throttle.nextDelay(there, QStringLiteral("OTRO")), milliseconds(100));
    // The address is new, but the user already has two refusals, which gives 100 x 2 x 2 = 400.
    // This is the third for ADMIN and the first for this address.
    EXPECT_EQ(throttle.refused(there, admin), milliseconds(400));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(700));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(700));
    // Attempts for that user wait out the last refusal's delay; others do not.
    EXPECT_GT(throttle.waitBefore(admin), milliseconds(0));
    EXPECT_LE(throttle.waitBefore(admin), milliseconds(700));
    EXPECT_EQ(throttle.waitBefore(QStringLiteral("OTRO")), milliseconds(0));

    // A success forgets the user's count, not the address's.
    throttle.accepted(admin);
    // The wait that was still running for the user ends at once too, and does not run on until its
    // time is up.
    EXPECT_EQ(throttle.waitBefore(admin), milliseconds(0));
    EXPECT_EQ(throttle.nextDelay(here, admin), milliseconds(700)) << "this address's 4 refusals";
    EXPECT_EQ(throttle.nextDelay(there, admin), milliseconds(200)) << "that address's one";
}

// Someone with an account of their own guessing others' passwords, logging in between guesses.
TEST(LoginThrottle, AnAccountOfOnesOwnDoesNotResetTheGuessesOfItsAddress) {
    using std::chrono::milliseconds;
    // The maximum is set far out of reach, so the doubling can be followed: 100, 200, 400, 800,
    // 1600.
    LoginThrottle throttle(100, 100'000);
    const QString here = QStringLiteral("10.0.0.1");
    milliseconds expected(100);
    for (int i = 0; i < 5; ++i, expected *= 2) {
        // The user is a new one each time, so the growth can only come from the address's count.
        // accepted() is told the user and not the address, which is what keeps a login in between
        // from starting the count again.
        EXPECT_EQ(throttle.refused(here, QStringLiteral("U%1").arg(i)), expected);
        throttle.accepted(QStringLiteral("PROPIO"));
    }
}

TEST(LoginThrottle, ForgetsAnAddressAfterAQuietWhile) {
    using std::chrono::milliseconds;
    // The last argument is the quiet time in milliseconds after which counts are forgotten. The
    // third, the size of the table, is made large so that it plays no part here.
    LoginThrottle throttle(100, 1000, 10'000, 200);
    const QString here = QStringLiteral("10.0.0.1");
    for (int i = 0; i < 3; ++i)
        throttle.refused(here, QStringLiteral("ADMIN"));
    // Three refusals give 100 x 8 = 800, below the maximum of 1000. The user asked about has none
    // of its own, so this is the address's count alone.
    EXPECT_EQ(throttle.nextDelay(here, QStringLiteral("OTRO")), milliseconds(800));
    // Twice the quiet time, so a coarse timer does not decide the outcome.
    QThread::msleep(400);
    EXPECT_EQ(throttle.nextDelay(here, QStringLiteral("OTRO")), milliseconds(100));
    EXPECT_EQ(throttle.nextDelay(QStringLiteral("10.0.0.2"), QStringLiteral("ADMIN")),
              milliseconds(100));
    // The first refusal after the pause starts again at 100, so the old count was dropped and not
    // merely hidden while nothing happened.
    EXPECT_EQ(throttle.refused(here, QStringLiteral("ADMIN")), milliseconds(100));
}

TEST(LoginThrottle, KeepsItsTableBoundedAndTheMostRefusedUserLast) {
    using std::chrono::milliseconds;
    // Room for 6 entries. The flood below brings 200 new users and 200 new addresses, far more
    // than fit, so the table has to choose what to drop.
    LoginThrottle throttle(100, 100'000, 6);
    const QString admin = QStringLiteral("ADMIN");
    const QString attacker = QStringLiteral("10.0.0.66");
    for (int i = 0; i < 4; ++i)
        throttle.refused(attacker, admin);
    // Asked from an address with no refusals, so that the answer comes from ADMIN's four alone:
    // 100 x 16 = 1600. Asking from the guessing address would mix in that address's count.
    const milliseconds adminNext = throttle.nextDelay(QStringLiteral("10.9.9.9"), admin);
    // A flood of one-off guesses for other users from other addresses.
    for (int i = 0; i < 200; ++i)
        throttle.refused(QStringLiteral("10.1.0.%1").arg(i), QStringLiteral("U%1").arg(i));
    EXPECT_LE(throttle.size(), 6);
    // ADMIN's four refusals outweigh the single ones of the flood, so its entry has to outlast
    // them. Dropping the oldest entry instead would let anyone clear a user's count by guessing at
    // made-up names.
    EXPECT_EQ(throttle.nextDelay(QStringLiteral("10.9.9.9"), admin), adminNext);
    EXPECT_EQ(adminNext, milliseconds(1600));
}

const QString adminPassword = QStringLiteral("Clave-De-Prueba-ñ1");
const QString dicla = QStringLiteral("DtsPGnDicla");

// A server over an SQLite database on 127.0.0.1, with ADMIN and OTRO in its user file.
class LoginServer {
public:
    // Prepares the users and settings but starts nothing, so a test can change `settings` before
    // it calls start().
    explicit LoginServer(Backend backend = Backend::Sqlite)
        : database(backend) {
        users.setPassword(QStringLiteral("ADMIN"), adminPassword, fewIterations);
        users.setPassword(QStringLiteral("OTRO"), QStringLiteral("otra"), fewIterations);
        // Captures `this`, so the object must stay where it was built while a server may still
        // open the database.
        settings.openBackend = [this] { return database.open(); };
        loginFromUserFile(settings, users.path());
        // Refusals are answered at once unless a test asks for a delay, so the many tests that
        // provoke one do not wait.
        settings.refusedLoginDelayMsecs = 0;
        // Made once for each object and kept in `settings`, so a server started again with start()
        // still honours the tickets of the one before. Tests that want tickets to end replace it.
        settings.sessionKey = scram::randomBytes(scram::keyBytes);
        forgetSessionTickets(); // of earlier tests, which may have had this port
        settings.log = log.sink();
    }

    QStringList logLines() const { return log.lines(); }
    bool clientsBecome(int count) const { return test::clientsBecome(*server, count); }
    // `log` is declared after `server`, so it would be destroyed first while the server could
    // still write to it. Taking the server down here, before any member goes, avoids that.
    ~LoginServer() { server.reset(); }

    // Starts, or starts again on the same port, with settings as they are then.
    void start() {
        // The old server has to let go of the port before the new one can listen on it. `port` is
        // 0 the first time, which lets the system pick one, and listen()'s result is kept, so
        // clients find later servers at the same address.
        server.reset();
        server = std::make_unique<NetworkServer>(settings);
        port = server->listen(QHostAddress::LocalHost, port);
    }

    QString address(const QString &host = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("%1:%2").arg(host).arg(port);
    }

    std::unique_ptr<AppServer> client(const QString &user = QStringLiteral("ADMIN"),
                                      const QString &password = adminPassword,
                                      const ClientOptions &options = {}) const {
        return connectToServer(address(), user, password, options);
    }

    TestDatabase database;
    // Must come before `users`, whose initializer takes a file name from it.
    QTemporaryDir folder;
    UserFile users{folder.filePath(QStringLiteral("usuarios"))};
    ServerSettings settings;
    std::unique_ptr<NetworkServer> server;
    quint16 port = 0;
    ServerLog log;
};

// Runs a real query, so it shows that the login was accepted and that requests are served after
// it. A call such as expectWorks(*net.client()) is fine: the temporary client lives until the end
// of that statement.
void expectWorks(AppServer &client) {
    EXPECT_NO_THROW(client.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

TEST(Login, RefusedAttemptsAreAnsweredLaterAndLaterWhileOthersGoOn) {
    LoginServer net;
    net.settings.refusedLoginDelayMsecs = 150;
    net.settings.maxRefusedLoginDelayMsecs = 300;
    net.start();
    // Measures one refused login from the client's side, the connection included. Only lower
    // bounds are checked below, because a busy machine can make an answer later but never sooner.
    const auto refusedAfter = [&] {
        QElapsedTimer timer;
        timer.start();
        EXPECT_SERVER_ERROR(net.client(QStringLiteral("ADMIN"), QStringLiteral("mal")),
                            ErrorCategory::Refused, "usuario o contraseña incorrectos");
        return timer.elapsed();
    };
    EXPECT_GE(refusedAfter(), 150);
    // Twice the first 150 ms, which is also the maximum set above.
    EXPECT_GE(refusedAfter(), 300);

    // While a guess waits for its answer, another user logs in and is served.
    net.settings.refusedLoginDelayMsecs = 5'000;
    net.settings.maxRefusedLoginDelayMsecs = 5'000;
    net.start();
    std::atomic_bool answered{false};
    // The guess runs in a thread of its own because its client blocks until the refusal is
    // answered. The thread uses `net` and `answered` by reference, so it must be joined before
    // either goes out of scope.
    std::thread guess([&] {
        errorOf([&] { net.client(QStringLiteral("NADIE"), QStringLiteral("x")); });
        answered = true;
    });
    // Once the guess is refused, and its answer waits:
    EXPECT_TRUE(net.log.waitFor(QStringLiteral("rechazado para el usuario \"NADIE\"")));
    // The log line has shown that the refusal is decided and its 5 seconds are running. Without
    // waiting for that line, this login might be over before the guess even reached the server,
    // and the test would prove nothing.
    expectWorks(*net.client(QStringLiteral("OTRO"), QStringLiteral("otra")));
    EXPECT_FALSE(answered) << "the other login waited for the refused one";
    // Closing has to come before join(): it ends the wait of the refused login, which would
    // otherwise keep the thread, and so the test, for the rest of the 5 seconds.
    net.server->close(); // the refusal's wait ends with the server
    guess.join();
}

TEST(Login, UnknownUserIsChallengedLikeAKnownOneAndRefusedInTheSameWords) {
    LoginServer net;
    net.start();
    // The same password is wrong for both: NADIE does not exist and OTRO has another one. With the
    // name in the message swapped, the two errors must be equal in category and in every word, or
    // the answer would tell which users exist.
    const std::optional<ServerError> unknown
        = errorOf([&] { net.client(QStringLiteral("NADIE"), adminPassword); });
    const std::optional<ServerError> wrong
        = errorOf([&] { net.client(QStringLiteral("OTRO"), adminPassword); });
    ASSERT_TRUE(unknown && wrong);
    EXPECT_EQ(unknown->category(), wrong->category());
    EXPECT_EQ(QString(unknown->message()).replace(QStringLiteral("NADIE"), QStringLiteral("OTRO")),
              wrong->message());
}

// The first request after the server went away finds the connection lost; the next one
// connects again, with the session's ticket.
void loseConnection(AppServer &client) {
    // The client object does not notice that the server went away until it sends something. This
    // request uses up that failure, so the next one shows what reconnecting does.
    EXPECT_SERVER_ERROR(client.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Connection, "Se perdió la conexión");
}

TEST(SessionTicket, ReconnectsWithoutThePasswordToAServerRestartedWithTheSameKey) {
    LoginServer net;
    net.start();
    const std::unique_ptr<AppServer> client = net.client();
    // Takes the first server down and starts another on the same port with the same key. The
    // client is still open and holds the ticket it was given at login.
    net.start();
    loseConnection(*client);
    expectWorks(*client);
    // Exactly one: the log must show a login made with the ticket, since a login with a remembered
    // password would also have made the request work.
    EXPECT_EQ(net.logLines()
                  .filter(QStringLiteral("sesión iniciada por el usuario \"ADMIN\" "
                                         "(reconexión)"))
                  .size(),
              1)
        << net.logLines().join(u'\n').toStdString();

    // A later connection of this process to that server as that user needs no password.
    expectWorks(*net.client(QStringLiteral("ADMIN"), QString()));
    // The ticket belongs to one user at one server. OTRO has none in this process, so this goes as
    // an ordinary login with an empty password and is refused as one.
    EXPECT_SERVER_ERROR(net.client(QStringLiteral("OTRO"), QString()), ErrorCategory::Refused,
                        "usuario o contraseña incorrectos");
}

// `change` runs after the client has its ticket and before the server is started again. It returns
// void, which also lets a case use ASSERT inside its lambda.
struct EndedSession {
    const char *name;
    std::function<void(LoginServer &)> change;
};

void PrintTo(const EndedSession &c, std::ostream *out) {
    *out << c.name;
}

const EndedSession endedSessions[] = {
    {"AnotherKey",
     [](LoginServer &net) { net.settings.sessionKey = QByteArrayLiteral("otra clave"); }},
    {"UserRemoved",
     [](LoginServer &net) { ASSERT_TRUE(net.users.removeUser(QStringLiteral("ADMIN"))); }},
    {"NewPassword",
     [](LoginServer &net) {
         // The old ticket was issued under the old password, so changing it must end the sessions
         // that began with that one.
         net.users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("nueva"), fewIterations);
     }},
    {"Expired",
     [](LoginServer &) { QThread::msleep(2100); }}, // the ticket of this case lasts a second
};

class EndedTicket : public ::testing::TestWithParam<EndedSession> {};

TEST_P(EndedTicket, IsRefusedSayingToLoadTheModuleAgain) {
    LoginServer net;
    // The name goes through string_view because comparing two char pointers with == would compare
    // addresses and not text. The expiring ticket lasts 1 second and its case sleeps 2.1, more
    // than two whole seconds, so rounding to seconds cannot keep it alive. The others get 60, so
    // that expiry is not what ends them.
    net.settings.sessionTicketLifetimeSecs
        = std::string_view(GetParam().name) == "Expired" ? 1 : 60;
    net.start();
    const std::unique_ptr<AppServer> client = net.client();
    GetParam().change(net);
    // The restart breaks the connection, which forces the client to present its ticket, and makes
    // the server work with the settings as changed, which AnotherKey depends on.
    net.start();
    loseConnection(*client);
    EXPECT_SERVER_ERROR(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Refused, "ya no acepta la sesión del usuario \"ADMIN\"");
    // After one refusal the client does not offer the ticket again. The error changes from Refused
    // to Connection and tells the user what to do, since only a new login can help now.
    EXPECT_SERVER_ERROR(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Connection, "cargue el módulo de nuevo");
    // Nor is the ticket tried again by a new connection without a password.
    EXPECT_SERVER_ERROR(net.client(QStringLiteral("ADMIN"), QString()), ErrorCategory::Refused,
                        "usuario o contraseña incorrectos");
}

INSTANTIATE_TEST_SUITE_P(Tickets, EndedTicket, ::testing::ValuesIn(endedSessions), CaseName());

// Deactivation ends the sessions to come: a ticket issued before is refused as the password is.
TEST(SessionTicket, OfAUserDeactivatedSinceIsRefusedAsInactive) {
    LoginServer net;
    // With this policy a single wrong password is enough to deactivate a user, as the first error
    // below shows.
    net.settings.readPolicy = [] {
        return policy::PolicyRecord({{QStringLiteral("ACT_SEGU"), QStringLiteral("S")},
                                     {QStringLiteral("INA_USUA"), QStringLiteral("S")},
                                     {QStringLiteral("INA_NINT"), QStringLiteral("1")}});
    };
    net.start();
    const std::unique_ptr<AppServer> client = net.client();
    // ADMIN becomes inactive here while `client` is still connected and holds a ticket issued
    // earlier.
    EXPECT_SERVER_ERROR(net.client(QStringLiteral("ADMIN"), QStringLiteral("mala")),
                        ErrorCategory::Refused, "el usuario queda inactivo");
    net.start();
    loseConnection(*client);
    // The ticket has not expired and the key is the same, so only the user's state can refuse it.
    // That state has to outlive the restart above, and the client hears the real reason and not
    // the general words for an ended session.
    EXPECT_SERVER_ERROR(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Refused, "está inactivo");
    EXPECT_FALSE(net.logLines()
                     .filter(QStringLiteral("rechazado para el usuario \"ADMIN\" (usuario "
                                            "inactivo)"))
                     .isEmpty())
        << net.logLines().join(u'\n').toStdString();
}

TEST(SessionTicket, TheConnectionKeepsNoPasswordAndOpensAgainWithTheTicket) {
    LoginServer net;
    net.start();
    // Gives the module the address, user and password that its connection will use when it opens.
    const HostLogin login(net.address(), QStringLiteral("OTRO"), QStringLiteral("otra"));
    fw::SDCOMConnection connection;
    connection.open();
    // The global that holds the password must be empty once the connection is open. The second
    // open() below therefore has nothing but the ticket to log in with, and the log confirms that
    // it did.
    EXPECT_TRUE(gStParPas.isEmpty());
    connection.close();
    connection.open();
    expectWorks(connection.server());
    EXPECT_EQ(net.logLines()
                  .filter(QStringLiteral("sesión iniciada por el usuario \"OTRO\" (reconexión)"))
                  .size(),
              1)
        << net.logLines().join(u'\n').toStdString();
}

// A throw-away authority and the certificates it signs, made with the openssl command: one for
// localhost and 127.0.0.1, one for another name; and an authority that signed neither.
class TestCertificates {
public:
    // Runs openssl several times. If a step fails the constructor returns early, with the reason
    // in `problem_` and the file names still empty. It cannot use ASSERT, which needs a function
    // that returns void, so whoever uses the certificates checks problem() first.
    TestCertificates() {
        QFile config(path(QStringLiteral("openssl.cnf")));
        if (!config.open(QIODevice::WriteOnly)) {
            problem_ = "cannot write openssl.cnf";
            return;
        }
        // [req] and [dn] let openssl make requests without asking questions. The other sections
        // are sets of extensions, chosen by name with -extensions: `ca` for the two authorities,
        // `server` for the names the tests connect to and `elsewhere` for a name they never use.
        config.write("[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = prueba\n"
                     "[ca]\nbasicConstraints = critical,CA:TRUE\n"
                     "keyUsage = critical,keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                     "[server]\nbasicConstraints = CA:FALSE\n"
                     "keyUsage = critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage = serverAuth\nsubjectAltName = DNS:localhost,IP:127.0.0.1\n"
                     "[elsewhere]\nbasicConstraints = CA:FALSE\nextendedKeyUsage = serverAuth\n"
                     "subjectAltName = DNS:otro.empresa.example\n");
        config.close();
        // An elliptic-curve key is quick to make, and -nodes leaves it without a passphrase, which
        // openssl would otherwise stop to ask for.
        const QStringList ec{
            QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // -x509 makes a self-signed certificate in one step. Two days of validity are plenty for
        // files that vanish with their folder.
        const auto authority = [&](const QString &name) {
            return run(QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                                   QStringLiteral("-config"), path(QStringLiteral("openssl.cnf")),
                                   QStringLiteral("-extensions"), QStringLiteral("ca"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                                   QStringLiteral("-days"), QStringLiteral("2"),
                                   QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                   QStringLiteral("-out"), path(name + QStringLiteral(".pem"))}
                       + ec);
        };
        // Two steps: a request with a new key, then its signature by "autoridad". The names a
        // client checks are added in the second step, from the section given in `extensions`, so
        // the CN in the request does not decide whether a host matches.
        const auto certificate = [&](const QString &name, const QString &extensions) {
            return run(QStringList{QStringLiteral("req"), QStringLiteral("-new"),
                                   QStringLiteral("-config"), path(QStringLiteral("openssl.cnf")),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                                   QStringLiteral("-keyout"), path(name + QStringLiteral(".key")),
                                   QStringLiteral("-out"), path(name + QStringLiteral(".csr"))}
                       + ec)
                   && run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                           path(name + QStringLiteral(".csr")), QStringLiteral("-CA"),
                           path(QStringLiteral("autoridad.pem")), QStringLiteral("-CAkey"),
                           path(QStringLiteral("autoridad.key")), QStringLiteral("-CAcreateserial"),
                           QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                           path(QStringLiteral("openssl.cnf")), QStringLiteral("-extensions"),
                           extensions, QStringLiteral("-out"),
                           path(name + QStringLiteral(".pem"))});
        };
        // The order matters: "autoridad" must exist before it can sign. The || stops at the first
        // failure, so `problem_` keeps the message of the command that went wrong.
        if (!authority(QStringLiteral("autoridad")) || !authority(QStringLiteral("ajena"))
            || !certificate(QStringLiteral("localhost"), QStringLiteral("server"))
            || !certificate(QStringLiteral("otro"), QStringLiteral("elsewhere")))
            return;
        ca = path(QStringLiteral("autoridad.pem"));
        otherCa = path(QStringLiteral("ajena.pem"));
        certificateFile = path(QStringLiteral("localhost.pem"));
        keyFile = path(QStringLiteral("localhost.key"));
        elsewhereCertificate = path(QStringLiteral("otro.pem"));
        elsewhereKey = path(QStringLiteral("otro.key"));
    }

    // Why there are none, or nothing.
    const std::string &problem() const { return problem_; }

    QString ca, otherCa, certificateFile, keyFile, elsewhereCertificate, elsewhereKey;

private:
    QString path(const QString &name) const { return folder_.filePath(name); }
    bool run(const QStringList &arguments) {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is also false when the program could not be started, so a machine
        // without openssl ends up here. A crash can leave any exit code, hence the separate look
        // at the exit status.
        if (!openssl.waitForFinished(60'000) || openssl.exitStatus() != QProcess::NormalExit
            || openssl.exitCode() != 0) {
            // errorString() explains a program that did not start or took too long, and the
            // standard error explains one that ran and failed.
            problem_ = "openssl " + arguments.join(u' ').toStdString() + ": "
                       + openssl.errorString().toStdString() + " "
                       + openssl.readAllStandardError().toStdString();
            return false;
        }
        return true;
    }

    QTemporaryDir folder_;
    std::string problem_;
};

// Made on first use and then shared by the whole run, because each set takes six runs of openssl.
// Being a static, it keeps its folder until the program ends, so the file names stay valid between
// tests.
const TestCertificates &certificates() {
    static const TestCertificates made;
    return made;
}

class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() keeps GoogleTest from running the test's body, so a machine
        // without openssl shows this one message and not a string of confusing TLS errors.
        ASSERT_EQ(certificates().problem(), "");
        net.settings.tlsCertificateFile = certificates().certificateFile;
        net.settings.tlsKeyFile = certificates().keyFile;
    }

    // Without an argument the client accepts the authority that signed the server's certificate.
    // An empty name leaves it with the system's authorities, which
    // RefusesACertificateItCannotTrust uses.
    static ClientOptions tls(const QString &ca = certificates().ca) {
        ClientOptions options;
        options.tls = true;
        options.caCertificateFile = ca;
        return options;
    }

    // Unlike LoginServer::client(), this lets the test choose the host as it is written, because
    // that text is what the certificate's names are checked against.
    std::unique_ptr<AppServer> client(const QString &host, const ClientOptions &options) {
        return connectToServer(net.address(host), QStringLiteral("ADMIN"), adminPassword, options);
    }

    LoginServer net;
};

TEST_F(Tls, ServesAClientThatVerifiesItsCertificateByNameOrAddress) {
    net.start();
    expectWorks(*client(QStringLiteral("localhost"), tls()));
    expectWorks(*client(QStringLiteral("127.0.0.1"), tls()));
    // Encryption does not stand in for the login: a wrong password is refused in the same words as
    // over a plain connection.
    EXPECT_SERVER_ERROR(connectToServer(net.address(QStringLiteral("localhost")),
                                        QStringLiteral("ADMIN"), QStringLiteral("mal"), tls()),
                        ErrorCategory::Refused, "usuario o contraseña incorrectos");
}

TEST_F(Tls, TellsAPlainClientToUseTlsUnlessPlainClientsAreAllowed) {
    net.start();
    // Empty options ask for a plain connection. The client must still get a readable error that
    // says which variable to set, and not just a broken connection.
    EXPECT_SERVER_ERROR(client(QStringLiteral("127.0.0.1"), {}), ErrorCategory::Connection,
                        "exige una conexión cifrada (TLS): defina en este puesto "
                        "TARVEX_APPSERVER_TLS=1");
    net.settings.allowPlainClients = true;
    // The new setting takes effect with the next server. Allowing plain clients must not turn TLS
    // off, so both kinds are tried.
    net.start();
    expectWorks(*client(QStringLiteral("127.0.0.1"), {}));
    expectWorks(*client(QStringLiteral("localhost"), tls()));
}

TEST_F(Tls, RefusesACertificateItCannotTrust) {
    struct Case {
        const char *name;
        QString certificate, key, ca;
        const char *fragment;
    };
    const TestCertificates &made = certificates();
    // The first two cases use the good certificate and change only what the client accepts:
    // another authority, or just the system's. The third keeps the right authority and changes the
    // certificate to one for another name, so only the check of the name can fail.
    for (const Case &c : {
             Case{"UnknownAuthority", made.certificateFile, made.keyFile, made.otherCa,
                  "no es válido para este puesto: lo firma una autoridad en la que este puesto "
                  "no confía."},
             Case{"SystemAuthorities", made.certificateFile, made.keyFile, QString(),
                  "no es válido para este puesto: lo firma una autoridad en la que este puesto "
                  "no confía."},
             Case{"AnotherName", made.elsewhereCertificate, made.elsewhereKey, made.ca,
                  "no es válido para este puesto: es de otro nombre que \"localhost\"."},
         }) {
        SCOPED_TRACE(c.name);
        net.settings.tlsCertificateFile = c.certificate;
        net.settings.tlsKeyFile = c.key;
        net.start();
        EXPECT_SERVER_ERROR(client(QStringLiteral("localhost"), tls(c.ca)),
                            ErrorCategory::Connection, c.fragment);
    }
}

TEST_F(Tls, AClientInTlsToAPlainServerIsToldTheHandshakeFailed) {
    // Undoes what SetUp() set, which leaves a server without TLS. It cannot make sense of the
    // client's handshake, and the client must report that as a TLS failure.
    net.settings.tlsCertificateFile.clear();
    net.settings.tlsKeyFile.clear();
    net.start();
    EXPECT_SERVER_ERROR(client(QStringLiteral("localhost"), tls()), ErrorCategory::Connection,
                        "No se pudo establecer la conexión cifrada (TLS) con el servidor de "
                        "aplicaciones");
}

TEST_F(Tls, TheServerExplainsCertificateFilesItCannotUse) {
    const TestCertificates &made = certificates();
    const QString missing = net.folder.filePath(QStringLiteral("no-existe.pem"));
    struct Case {
        const char *name;
        QString certificate, key;
        const char *fragment;
    };
    for (const Case &c : {
             Case{"NoKey", made.certificateFile, QString(), "falta la clave"},
             Case{"NoCertificate", QString(), made.keyFile, "falta el certificado"},
             Case{"MissingCertificate", missing, made.keyFile, "No se puede leer el certificado"},
             Case{"MissingKey", made.certificateFile, missing, "No se puede leer la clave TLS"},
             Case{"KeyIsACertificate", made.certificateFile, made.ca, "no es una clave privada"},
         }) {
        SCOPED_TRACE(c.name);
        net.settings.tlsCertificateFile = c.certificate;
        net.settings.tlsKeyFile = c.key;
        // A separate server that is never reached by a client: the files have to be refused by
        // listen(), when the server starts, and not at the first connection. The last case gives a
        // readable PEM file that holds a certificate where the key should be.
        NetworkServer server(net.settings);
        EXPECT_SERVER_ERROR(server.listen(QHostAddress::LocalHost, 0), ErrorCategory::Connection,
                            c.fragment);
    }
}

// Sets environment variables for a while.
class Environment {
public:
    // Remembers whether the variable existed as well as its value, since an empty variable and a
    // missing one are different things. The name is kept as a pointer and not copied, so it must
    // outlive this object, as a string literal does.
    void set(const char *name, const QString &value) {
        saved_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                      ? std::optional(qEnvironmentVariable(name))
                                      : std::nullopt);
        qputenv(name, value.toUtf8());
    }
    ~Environment() {
        // Restored backwards, so that if a name was set twice the value from before the first
        // set() is the last one put back.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                qputenv(it->first, it->second->toUtf8());
            else
                qunsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<QString>>> saved_;
};

TEST_F(Tls, TheModuleTakesItsTlsOptionsFromTheEnvironment) {
    net.start();
    Environment environment;
    // Only the authority is given: naming one is enough to turn TLS on.
    environment.set("TARVEX_APPSERVER_CA", certificates().ca);
    const HostLogin login(net.address(QStringLiteral("localhost")), QStringLiteral("ADMIN"),
                          adminPassword);
    fw::SDCOMConnection connection;
    EXPECT_NO_THROW(connection.open());
    EXPECT_TRUE(connection.connected());
}

TEST(ClientOptions, ReadTheEnvironment) {
    struct Case {
        const char *name;
        // An empty optional means that the variable does not exist, which is not the same as a
        // variable with an empty value.
        std::optional<QString> tls, ca;
        bool expectTls;
        const char *error;
    };
    for (const Case &c : {
             Case{"Nothing", std::nullopt, std::nullopt, false, nullptr},
             Case{"On", QStringLiteral("1"), std::nullopt, true, nullptr},
             Case{"Off", QStringLiteral("0"), std::nullopt, false, nullptr},
             Case{"AuthorityMeansOn", std::nullopt, QStringLiteral("/etc/ca.pem"), true, nullptr},
             Case{"OffDespiteAuthority", QStringLiteral("0"), QStringLiteral("/etc/ca.pem"), false,
                  nullptr},
             Case{"Unknown", QStringLiteral("quizá"), std::nullopt, false,
                  "TARVEX_APPSERVER_TLS vale \"quizá\": se espera 1"},
         }) {
        SCOPED_TRACE(c.name);
        Environment environment;
        for (const auto &[name, value] :
             {std::pair{"TARVEX_APPSERVER_TLS", c.tls}, std::pair{"TARVEX_APPSERVER_CA", c.ca}}) {
            // This call is only there to save the present value. The lines after it then remove
            // the variable or give it the case's value, and `environment` puts the old one back at
            // the end of each round, also when the round ends with `continue`.
            environment.set(name, QString());
            if (!value)
                qunsetenv(name);
            else
                qputenv(name, value->toUtf8());
        }
        if (c.error) {
            EXPECT_SERVER_ERROR(ClientOptions::fromEnvironment(), ErrorCategory::Connection,
                                c.error);
            continue;
        }
        const ClientOptions options = ClientOptions::fromEnvironment();
        EXPECT_EQ(options.tls, c.expectTls);
        // With TLS set to 0 the authority's file is still reported: the explicit 0 wins over what
        // the authority implies, but does not erase it.
        EXPECT_EQ(options.caCertificateFile, c.ca.value_or(QString()));
    }
}

// Relays one connection between a client and the server, keeping what the client sent.
class RecordingRelay {
public:
    // Both sockets are created and used in the relay's own thread, since a Qt socket belongs to
    // the thread that made it. The constructor waits on the promise until the relay listens, so
    // port() is valid as soon as the object exists.
    explicit RecordingRelay(quint16 serverPort) {
        std::promise<quint16> listening;
        auto port = listening.get_future();
        // Started in the body and not in the initializer list, because `thread_` is declared
        // first: a thread started there could use `mutex_` and `done_` before they were
        // constructed.
        thread_ = std::thread([this, serverPort, &listening] {
            QTcpServer relay;
            relay.listen(QHostAddress::LocalHost);
            listening.set_value(relay.serverPort());
            if (!relay.waitForNewConnection(10'000))
                return;
            QTcpSocket *client = relay.nextPendingConnection();
            QTcpSocket server;
            server.connectToHost(QHostAddress::LocalHost, serverPort);
            if (!server.waitForConnected(5000))
                return;
            // Takes each direction in turn and waits at most 10 ms for it, so neither side holds
            // the other up for long and `done_` is noticed soon.
            while (!done_ && client->state() == QAbstractSocket::ConnectedState
                   && server.state() == QAbstractSocket::ConnectedState) {
                // waitForReadyRead() reports only new data. Bytes that arrived during another call
                // are already in the buffer, and without the second test they could lie there
                // while both ends wait for each other.
                if (client->waitForReadyRead(10) || client->bytesAvailable() > 0) {
                    const QByteArray bytes = client->readAll();
                    {
                        // Recorded before it is passed on, so once the client has an answer, the
                        // request that led to it is already in `sent_`.
                        const std::lock_guard lock(mutex_);
                        sent_ += bytes;
                    }
                    server.write(bytes);
                    server.waitForBytesWritten(1000);
                }
                if (server.waitForReadyRead(10) || server.bytesAvailable() > 0) {
                    client->write(server.readAll());
                    client->waitForBytesWritten(1000);
                }
            }
        });
        port_ = port.get();
    }
    ~RecordingRelay() {
        // The flag must be set before join(), because the loop could otherwise run for as long as
        // both connections stay open.
        done_ = true;
        thread_.join();
    }

    quint16 port() const { return port_; }
    QByteArray sent() {
        const std::lock_guard lock(mutex_);
        return sent_;
    }

private:
    std::thread thread_;
    quint16 port_ = 0;
    std::atomic_bool done_{false};
    std::mutex mutex_;
    QByteArray sent_;
};

// text as a QString travels.
QByteArray utf16(const QString &text) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    prepare(out);
    out << text;
    // QDataStream writes a string as a 4-byte length and then its UTF-16 units, high byte first.
    // Dropping the length leaves bytes that can be searched for in the middle of a longer message.
    return bytes.mid(4); // without its length
}

TEST(Login, ThePasswordNeverTravels) {
    LoginServer net;
    net.start();
    RecordingRelay relay(net.port);
    {
        const std::unique_ptr<AppServer> client
            = connectToServer(QStringLiteral("127.0.0.1:%1").arg(relay.port()),
                              QStringLiteral("ADMIN"), adminPassword);
        expectWorks(*client);
    }
    const QByteArray sent = relay.sent();
    // These two checks give the search its meaning: the protocol's name and the text of the query
    // must be found in what was recorded. If they were not, not finding the password would prove
    // nothing. The second also shows that utf16() gives the form in which text really travels.
    ASSERT_TRUE(sent.contains("TARVEX-APPSERVER")) << "nothing went through the relay";
    ASSERT_TRUE(sent.contains(utf16(QStringLiteral("SELECT * FROM GN_DICLA"))));
    const QString password = adminPassword;
    // The password is looked for in each form in which it might have been written by mistake. It
    // contains an ñ, so its UTF-8 and Latin-1 forms differ.
    for (const auto &[name, bytes] : std::vector<std::pair<const char *, QByteArray>>{
             {"UTF-8", password.toUtf8()},
             {"Latin-1", password.toLatin1()},
             {"UTF-16LE",
              QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2)},
             {"UTF-16BE", utf16(password)}}) {
        EXPECT_FALSE(sent.contains(bytes)) << name;
    }
}

// What a Hello says; by default a password login of ADMIN.
struct HelloFields {
    QByteArray magic = protocolMagic;
    quint16 version = protocolVersion;
    LoginMethod method = LoginMethod::Password;
    QString user = QStringLiteral("ADMIN");
    QByteArray clientNonce = scram::randomBytes(scram::nonceBytes);
    QByteArray ticket{};
};

QByteArray hello(const HelloFields &fields = {}) {
    return message(MessageKind::Hello, [&](QDataStream &out) {
        // The order of the fields here is their order on the wire. The method is written as a
        // single byte, so a case can send a value that LoginMethod does not have.
        out << fields.magic << fields.version << static_cast<quint8>(fields.method) << fields.user
            << fields.clientNonce << fields.ticket;
    });
}

QByteArray proofMessage(const QByteArray &proof) {
    return message(MessageKind::Proof, [&](QDataStream &out) { out << proof; });
}

struct Challenge {
    QByteArray serverNonce, salt;
    qint32 iterations = 0;
};

// A connection that speaks the protocol frame by frame, as a faulty or hostile client might.
class RawClient {
public:
    // In TLS trusting authority, when given.
    explicit RawClient(quint16 port, const QString &authority = {}) {
        if (authority.isEmpty()) {
            socket_.connectToHost(QHostAddress::LocalHost, port);
            EXPECT_TRUE(socket_.waitForConnected(5000));
            return;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities, so the server's certificate is checked against this
        // one alone. The host below has to be "localhost", a name that the certificate carries.
        configuration.setCaCertificates(QSslCertificate::fromPath(authority));
        socket_.setSslConfiguration(configuration);
        socket_.connectToHostEncrypted(QStringLiteral("localhost"), port);
        EXPECT_TRUE(socket_.waitForEncrypted(5000)) << socket_.errorString().toStdString();
    }

    // Writes the bytes as they are, without a length in front, so that a test can send a false
    // header or half a frame. send() is for whole frames.
    void sendBytes(const QByteArray &bytes) {
        socket_.write(bytes);
        socket_.waitForBytesWritten(5000);
    }
    void send(const QByteArray &payload) { sendBytes(frame(payload)); }

    // The next answer's kind and the rest of it; kind 0 when none came.
    std::pair<quint8, QByteArray> receive() {
        QByteArray answer;
        // A closed connection, a timeout and a frame over the limit all come out as kind 0, which
        // the callers compare with the kind they expect.
        if (readFrame(socket_, answer, maxReplyFrame, QDeadlineTimer(10'000)) != FrameStatus::Ok)
            return {0, {}};
        return {static_cast<quint8>(answer.at(0)), answer.mid(1)};
    }

    // Sends a Hello and reads the Challenge it gets.
    Challenge challenge(const HelloFields &fields = {}) {
        send(hello(fields));
        auto [kind, answer] = receive();
        EXPECT_EQ(kind, static_cast<quint8>(MessageKind::Challenge));
        QDataStream in(answer);
        prepare(in);
        // If the answer was of another kind or too short, the EXPECT above records it and the
        // caller goes on with empty or zero fields, which then make its own checks fail.
        Challenge challenge;
        in >> challenge.serverNonce >> challenge.salt >> challenge.iterations;
        return challenge;
    }

    // Logs in with SCRAM, step by step; true when welcomed.
    bool logIn(const QString &user, const QString &password) {
        HelloFields fields;
        fields.user = user;
        const Challenge challenged = challenge(fields);
        // The proof covers the user, both nonces, the salt and the iterations, so everything has
        // to be exactly what travelled, including the nonce of the Hello sent just before. The
        // server's signature in the Welcome is not checked here.
        const QByteArray auth = scram::authMessage(user, fields.clientNonce, challenged.serverNonce,
                                                   challenged.salt, challenged.iterations);
        const scram::ClientProof proof = scram::clientProof(
            scram::saltedPassword(password, challenged.salt, challenged.iterations), auth);
        send(proofMessage(proof.proof));
        return receive().first == static_cast<quint8>(MessageKind::Welcome);
    }

    // The Error the server answered, when it then closed the connection.
    std::optional<ServerError> errorThenClosed() {
        auto [kind, rest] = receive();
        if (kind != static_cast<quint8>(MessageKind::Error)) {
            ADD_FAILURE() << "answer of kind " << int(kind) << " instead of an Error";
            return std::nullopt;
        }
        QDataStream in(rest);
        prepare(in);
        std::optional<ServerError> error = readError(in);
        QByteArray more;
        // The second read must find the connection closed: an Error in the login or in the framing
        // is the last thing the server sends. A further frame, or a connection still open after 10
        // seconds, fails here.
        EXPECT_EQ(readFrame(socket_, more, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Closed);
        return error;
    }

    QTcpSocket &socket() { return socket_; }

private:
    QSslSocket socket_; // in plain TCP unless asked
};

QByteArray header(quint32 size) {
    // The length that goes before each frame: 4 bytes, the most significant first. The tests use
    // it to announce more bytes than they send.
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(size, bytes.data());
    return bytes;
}

// `afterLogin` says whether the test logs in as ADMIN first. What the server accepts depends on
// that: another set of messages, and another limit on their size.
struct BadMessage {
    const char *name;
    bool afterLogin;
    std::function<void(RawClient &)> send;
    const char *fragment;
};

void PrintTo(const BadMessage &c, std::ostream *out) {
    *out << c.name;
}

// The cut Hellos are measured from its layout. With a magic of 16 bytes, the kind takes 1, the
// magic 4 + 16 and the version 2: 22 bytes end in the middle of the version, and 30 end two bytes
// into the user's name. Changing the order or size of those fields means choosing these numbers
// again.
const BadMessage badMessages[] = {
    {"RequestBeforeLogin", false,
     [](RawClient &c) {
         c.send(message(MessageKind::Call,
                        [](QDataStream &out) { out << QStringLiteral("BuscarFechaServidor"); }));
     },
     "espera primero el inicio de sesión"},
    {"ProofBeforeHello", false, [](RawClient &c) { c.send(proofMessage(QByteArray(32, 'p'))); },
     "espera primero el inicio de sesión"},
    {"NotOurMagic", false, [](RawClient &c) { c.send(hello({.magic = "OTRO-PROTOCOLO"})); },
     "no es su protocolo"},
    {"OlderVersion", false, [](RawClient &c) { c.send(hello({.version = 1})); },
     "de su protocolo y este programa otra (1)"},
    {"VersionCutShort", false, [](RawClient &c) { c.send(hello().left(22)); },
     "inicio de sesión incompleto o mal formado"},
    {"TruncatedHello", false, [](RawClient &c) { c.send(hello().left(30)); },
     "inicio de sesión incompleto o mal formado"},
    {"UnknownMethod", false,
     [](RawClient &c) { c.send(hello({.method = static_cast<LoginMethod>(9)})); },
     "inicio de sesión incompleto o mal formado"},
    {"ShortNonce", false, [](RawClient &c) { c.send(hello({.clientNonce = "1"})); },
     "inicio de sesión incompleto o mal formado"},
    {"UserNameTooLong", false,
     [](RawClient &c) { c.send(hello({.user = QString(maxUserNameLength + 1, u'A')})); },
     "nombre de usuario no válido (de más de 128 caracteres o con caracteres de control)"},
    {"ControlCharacterInUserName", false,
     [](RawClient &c) { c.send(hello({.user = QStringLiteral("ADMIN\n10.0.0.1: sesión")})); },
     "nombre de usuario no válido"},
    {"HelloInsteadOfProof", false,
     [](RawClient &c) {
         // Takes the connection to the point where the server waits for a Proof, so that the Hello
         // after it is refused for coming out of turn and not for its contents.
         c.challenge();
         c.send(hello());
     },
     "inicio de sesión incompleto o mal formado"},
    {"ProofWithTrailingBytes", false,
     [](RawClient &c) {
         c.challenge();
         // The extra bytes are added before the frame is made, so its length counts them: the
         // frame is sound and the message inside it is too long.
         c.send(proofMessage(QByteArray(32, 'p')) + "basura");
     },
     "inicio de sesión incompleto o mal formado"},
    {"ProofOverTheLimit", false,
     [](RawClient &c) {
         c.challenge();
         // Announces one byte over the limit and sends only 1000. The server has to answer on the
         // strength of the header, since the rest never comes. The limit of the login still holds
         // after the Challenge.
         c.sendBytes(header(maxLoginFrame + 1) + QByteArray(1000, 'x'));
     },
     "supera el tamaño máximo que admite el servidor de aplicaciones (64 KiB)"},
    {"LoginOverTheLimit", false,
     [](RawClient &c) { c.sendBytes(header(maxLoginFrame + 1) + QByteArray(1000, 'x')); },
     "supera el tamaño máximo que admite el servidor de aplicaciones (64 KiB)"},
    {"SecondHello", true, [](RawClient &c) { c.send(hello()); }, "segundo inicio de sesión"},
    {"UnknownKind", true, [](RawClient &c) { c.send(QByteArray(1, char(99)) + "xyz"); },
     "mensaje de tipo desconocido (99)"},
    {"TruncatedFetch", true,
     [](RawClient &c) {
         c.send(message(MessageKind::Fetch, [](QDataStream &out) {
             out << dicla << QStringLiteral("SELECT * FROM GN_DICLA") << quint32(3);
         })); // three values announced, none sent
     },
     "petición incompleta o mal formada"},
    {"ApplyWithAShortRequestId", true,
     [](RawClient &c) {
         c.send(message(MessageKind::Apply, [](QDataStream &out) {
             // The table and an empty set of changes are well formed, which leaves the three bytes
             // of the request's identifier as the one thing wrong.
             out << dicla;
             writeChanges(out, {});
             out << QByteArray("abc");
         }));
     },
     "petición incompleta o mal formada"},
    {"TrailingBytes", true,
     [](RawClient &c) {
         c.send(message(MessageKind::Call,
                        [](QDataStream &out) { out << QStringLiteral("BuscarFechaServidor"); })
                + "basura");
     },
     "petición incompleta o mal formada"},
    {"RequestOverTheLimit", true,
     [](RawClient &c) { c.sendBytes(header(maxRequestFrame + 1) + QByteArray(1000, 'x')); },
     "supera el tamaño máximo que admite el servidor de aplicaciones (64 MiB)"},
};

// Each case in plain TCP and in TLS.
class BadFrame : public ::testing::TestWithParam<std::tuple<bool, BadMessage>> {};

TEST_P(BadFrame, IsAnsweredBeforeItsConnectionClosesAndOthersAreStillServed) {
    const auto &[tls, bad] = GetParam();
    LoginServer net;
    ClientOptions options;
    if (tls) {
        // This class has no SetUp() of its own, so the check that the certificates could be made
        // is repeated here, for the TLS half of the cases only.
        ASSERT_EQ(certificates().problem(), "");
        net.settings.tlsCertificateFile = certificates().certificateFile;
        net.settings.tlsKeyFile = certificates().keyFile;
        options.tls = true;
        options.caCertificateFile = certificates().ca;
    }
    net.start();
    // Connected before the bad message and used again after it, over the same connection, to show
    // that the fault costs the connection that sent it and no other.
    const std::unique_ptr<AppServer> other
        = net.client(QStringLiteral("OTRO"), QStringLiteral("otra"), options);
    expectWorks(*other);
    RawClient raw(net.port, tls ? certificates().ca : QString());
    if (bad.afterLogin) {
        ASSERT_TRUE(raw.logIn(QStringLiteral("ADMIN"), adminPassword));
    }
    bad.send(raw);
    const std::optional<ServerError> error = raw.errorThenClosed();
    ASSERT_TRUE(error);
    // The fragments are UTF-8 in the source, so they are converted explicitly before the search in
    // a QString.
    EXPECT_TRUE(error->message().contains(QString::fromUtf8(bad.fragment)))
        << error->message().toStdString();
    expectWorks(*other);
    expectWorks(*net.client(QStringLiteral("ADMIN"), adminPassword, options));
}

// A connection that never finishes its Hello: silent, or sending it a byte at a time (slow
// enough that it would take seconds).
TEST(Login, AConnectionThatDoesNotLogInIsClosedWhenItsLoginTimeRunsOut) {
    for (const bool trickle : {false, true}) {
        SCOPED_TRACE(trickle ? "trickling" : "silent");
        LoginServer net;
        net.settings.loginTimeoutMsecs = 300;
        net.start();
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, net.port);
        ASSERT_TRUE(slow.waitForConnected(5000));
        // A whole and valid Hello, so the only thing wrong is how slowly it comes.
        const QByteArray bytes = frame(hello());
        qsizetype sent = 0;
        // Stops as soon as the server closes or answers. Waiting up to 100 ms after each byte
        // means that three or so fit into the 300 ms allowed, so a time limit that began again
        // with every byte would let the whole message through.
        while (trickle && sent < bytes.size() && slow.state() == QAbstractSocket::ConnectedState
               && slow.bytesAvailable() == 0) {
            slow.write(bytes.mid(sent++, 1));
            slow.waitForBytesWritten(1000);
            slow.waitForReadyRead(100);
        }
        QByteArray nothing;
        // The connection ends without any frame, not even an Error.
        EXPECT_EQ(readFrame(slow, nothing, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Closed);
        EXPECT_LT(sent, bytes.size()) << "the server waited for the whole Hello";
        expectWorks(*net.client());
        // One line, for the slow connection. The normal login just before must not add another.
        EXPECT_EQ(net.logLines().filter(QStringLiteral("no inició sesión")).size(), 1);
    }
}

// Connections that never log in hold places of their address, up to its most, but only for the
// login time.
TEST(Login, HalfOpenConnectionsHoldTheirPlacesOnlyForTheLoginTime) {
    LoginServer net;
    net.settings.maxUnauthenticatedPerAddress = 3;
    net.settings.loginTimeoutMsecs = 2000;
    net.start();
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    for (int i = 0; i < net.settings.maxUnauthenticatedPerAddress; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, net.port);
        ASSERT_TRUE(silent.back()->waitForConnected(5000));
    }
    // A connection is complete for the client before the server has taken it up, so the test waits
    // until the server counts all three. Otherwise the next login might still find a place.
    ASSERT_TRUE(net.clientsBecome(net.settings.maxUnauthenticatedPerAddress));
    // A good login is refused too, because at this point it is just one more connection from the
    // same address that has not logged in.
    EXPECT_SERVER_ERROR(net.client(), ErrorCategory::Connection,
                        "tiene ya 3 conexiones de su dirección que no han iniciado sesión");
    ASSERT_TRUE(net.clientsBecome(0));
    for (const auto &socket : silent) {
        QByteArray nothing;
        EXPECT_EQ(readFrame(*socket, nothing, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Closed);
    }
    expectWorks(*net.client());
}

// A connection to the server from another loopback address than the usual one.
std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress &from, quint16 port) {
    auto socket = std::make_unique<QTcpSocket>();
    EXPECT_TRUE(socket->bind(from));
    socket->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(socket->waitForConnected(5000));
    return socket;
}

struct Flood {
    const char *name;
    // What each of the flooding connections does once connected.
    std::function<void(QTcpSocket &)> act;
};

void PrintTo(const Flood &c, std::ostream *out) {
    *out << c.name;
}

class OneAddressFloods : public ::testing::TestWithParam<Flood> {};

// One address connects many times, guessing or silent, while another logs its users in: the
// flood holds places of its own address only, and frees them as soon as it hangs up.
TEST_P(OneAddressFloods, AndOthersAreStillServed) {
    LoginServer net;
    // Three clients are allowed, while each of the waits below is set to 30 seconds. No place can
    // come free by a timeout during the test, so any that does was freed because the other side
    // hung up.
    net.settings.maxClients = 3;
    net.settings.refusedLoginDelayMsecs = 30'000;
    net.settings.maxRefusedLoginDelayMsecs = 30'000;
    net.settings.loginTimeoutMsecs = 30'000;
    net.start();
    const QHostAddress guesser(QStringLiteral("127.0.0.2"));
    std::vector<std::unique_ptr<QTcpSocket>> flood;
    // Three times as many as one address may hold. The system completes each connection even if
    // the server then turns it away, so connectFrom() succeeds for all of them.
    for (int i = 0; i < 3 * net.settings.maxUnauthenticatedPerAddress; ++i) {
        flood.push_back(connectFrom(guesser, net.port));
        GetParam().act(*flood.back());
    }
    ASSERT_TRUE(net.clientsBecome(net.settings.maxUnauthenticatedPerAddress));

    // These come from 127.0.0.1. All three fit, so the flood's connections do not take any of the
    // `maxClients` places. The fourth is then refused for that limit, which shows that it was in
    // force.
    std::vector<std::unique_ptr<AppServer>> users;
    for (int i = 0; i < net.settings.maxClients; ++i) {
        users.push_back(net.client());
        expectWorks(*users.back());
    }
    EXPECT_SERVER_ERROR(net.client(), ErrorCategory::Connection,
                        "atiende ya a 3 clientes, su máximo");

    flood.clear(); // long before the refusals' and the login's time ran out
    // clientsBecome() counts connections that have logged in and those that have not, so the count
    // falls to the three users once the flood's places are given back.
    EXPECT_TRUE(net.clientsBecome(net.settings.maxClients));
    users.clear();
    EXPECT_TRUE(net.clientsBecome(0));
}

const Flood floods[] = {
    {"Guessing",
     [](QTcpSocket &socket) {
         // A wrong proof for a user of its own each time, whose answer waits out the refusal's
         // delay.
         static int guesses = 0;
         // A new user each time, so the guesses share no more than their address.
         HelloFields fields;
         fields.user = QStringLiteral("NADIE%1").arg(++guesses);
         socket.write(frame(hello(fields)));
         QByteArray challenge;
         // Connections over the address's limit get an Error or are closed instead of being
         // challenged, so the proof is sent only after a real Challenge.
         if (readFrame(socket, challenge, maxReplyFrame, QDeadlineTimer(10'000)) == FrameStatus::Ok
             && challenge.at(0) == static_cast<char>(MessageKind::Challenge)) {
             socket.write(frame(proofMessage(QByteArray(32, 'x'))));
             socket.waitForBytesWritten(5000);
         }
     }},
    {"Silent", [](QTcpSocket &) {}},
};

INSTANTIATE_TEST_SUITE_P(Login, OneAddressFloods, ::testing::ValuesIn(floods), CaseName());

class RequestOfAClient : public ::testing::TestWithParam<Backend> {};

// A client that sends an endless query and hangs up: nobody waits for its answer, and the
// statement is cancelled long before its time runs out, so its connection ends.
TEST_P(RequestOfAClient, IsCancelledWhenItsClientHangsUp) {
    LoginServer net(GetParam());
    // Without a PostgreSQL server to use, that half of the cases is skipped. The SQLite half runs
    // everywhere.
    if (!net.database.available())
        GTEST_SKIP() << noPostgres;
    // Far longer than the test waits, so the statement's time limit cannot be what ends it.
    net.settings.requestLimits.statementTime = std::chrono::minutes(5);
    net.start();
    {
        RawClient client(net.port);
        ASSERT_TRUE(client.logIn(QStringLiteral("ADMIN"), adminPassword));
        client.send(message(MessageKind::Fetch, [](QDataStream &out) {
            // The recursion has no end condition, so the count never finishes and the statement
            // stops only when it is cancelled.
            out << QStringLiteral("DtsPTemporal")
                << QStringLiteral("WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM "
                                  "r) SELECT count(*) FROM r");
            writeValues(out, {});
        }));
        ASSERT_TRUE(net.clientsBecome(1));
        // Gives the server time to hand the statement to the database. The client goes out of
        // scope right after, which closes its connection while the query runs.
        QThread::msleep(200); // the statement runs
    }
    // The connection counts for as long as its request runs, so reaching zero means that the
    // statement was cancelled. The log is printed on failure to show how far it got.
    EXPECT_TRUE(net.clientsBecome(0)) << net.logLines().join(u'\n').toStdString();
    expectWorks(*net.client());
}

// After the login, a request that starts and stalls is given a time to finish, and then its
// connection is closed with what it held.
TEST_P(RequestOfAClient, ThatStallsHalfWayIsClosed) {
    LoginServer net(GetParam());
    if (!net.database.available())
        GTEST_SKIP() << noPostgres;
    net.settings.requestFrameTimeoutMsecs = 300;
    net.start();
    RawClient client(net.port);
    ASSERT_TRUE(client.logIn(QStringLiteral("ADMIN"), adminPassword));
    // Announces 1 MiB, well under the limit for requests, and sends 1000 bytes. The size is
    // acceptable, so only the time can close this connection.
    client.sendBytes(header(1 << 20) + QByteArray(1000, 'x'));
    QByteArray nothing;
    EXPECT_EQ(readFrame(client.socket(), nothing, maxReplyFrame, QDeadlineTimer(10'000)),
              FrameStatus::Closed);
    EXPECT_TRUE(net.log.waitFor(QStringLiteral("petición sin terminar")));
    // A client that merely waits between its requests is not closed.
    RawClient idle(net.port);
    ASSERT_TRUE(idle.logIn(QStringLiteral("ADMIN"), adminPassword));
    // Twice the 300 ms. That time runs from the start of a request, so a connection that has not
    // begun one may stay idle for longer than that.
    QThread::msleep(600);
    idle.send(message(MessageKind::Call, [](QDataStream &out) {
        out << QStringLiteral("BuscarFechaServidor");
        writeValues(out, {});
    }));
    EXPECT_EQ(idle.receive().first, static_cast<quint8>(MessageKind::Value));
}

INSTANTIATE_TEST_SUITE_P(Backends, RequestOfAClient,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

TEST(Login, AnUnknownUserHasASaltOfItsOwnThatDoesNotChange) {
    LoginServer net;
    // A third user with 2000 iterations, to tell the number of the last login from the number of
    // the last Challenge.
    net.users.setPassword(QStringLiteral("LENTO"), QStringLiteral("lenta"), 2 * fewIterations);
    net.start();
    // ADMIN's login, with 1000 iterations, gives the server the number it will then show for users
    // who do not exist.
    expectWorks(*net.client());
    const auto challenged = [&](const QString &user) {
        HelloFields fields;
        fields.user = user;
        // Each question goes over a connection of its own and leaves without a proof, as someone
        // would who only wants to see the Challenge.
        return RawClient(net.port).challenge(fields);
    };
    const Challenge unknown = challenged(QStringLiteral("NADIE"));
    EXPECT_EQ(unknown.salt.size(), scram::saltBytes);
    EXPECT_EQ(unknown.iterations, fewIterations) << "as the user who last logged in";
    // The salt of an unknown user must be the same each time it is asked for, as a real one is,
    // and differ from one name to the next. A random salt for each Challenge would give away, at
    // the second question, that the user does not exist.
    EXPECT_EQ(challenged(QStringLiteral("NADIE")).salt, unknown.salt);
    EXPECT_NE(challenged(QStringLiteral("NINGUNO")).salt, unknown.salt);
    EXPECT_NE(challenged(QStringLiteral("ADMIN")).salt, challenged(QStringLiteral("OTRO")).salt);
    // Challenging a user of other iterations, without logging in, does not change them.
    EXPECT_EQ(challenged(QStringLiteral("LENTO")).iterations, 2 * fewIterations);
    // Still 1000 after LENTO was challenged with 2000: only a completed login changes the number.
    EXPECT_EQ(challenged(QStringLiteral("NADIE")).iterations, fewIterations);
}

// A proof seen on the network does not log in again: each Challenge has a nonce of its own.
TEST(Login, ACapturedProofCannotBeReplayed) {
    LoginServer net;
    net.start();
    // Shared by both connections, so the second Hello equals the first down to the client's nonce.
    // The server's nonce is then the one thing that can make the old proof useless.
    HelloFields fields;
    QByteArray proof;
    {
        RawClient first(net.port);
        const Challenge challenged = first.challenge(fields);
        const QByteArray auth
            = scram::authMessage(fields.user, fields.clientNonce, challenged.serverNonce,
                                 challenged.salt, challenged.iterations);
        proof = scram::clientProof(
                    scram::saltedPassword(adminPassword, challenged.salt, challenged.iterations),
                    auth)
                    .proof;
        first.send(proofMessage(proof));
        // The proof has to be good the first time. Without this check, its refusal below could be
        // due to a mistake in how it was computed.
        ASSERT_EQ(first.receive().first, static_cast<quint8>(MessageKind::Welcome));
    }
    RawClient replay(net.port);
    replay.challenge(fields); // the same Hello, nonce included
    replay.send(proofMessage(proof));
    const std::optional<ServerError> error = replay.errorThenClosed();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QStringLiteral("usuario o contraseña incorrectos")))
        << error->message().toStdString();
}

// Tickets that no one can prove: each is challenged like a good one and refused in the same
// words after the proof, so that the answers do not tell which users exist.
TEST(SessionTicket, ATicketNoOneHoldsIsChallengedAndRefusedAlikeForEveryUser) {
    LoginServer net;
    net.start();
    // An hour ahead, so those tickets are not refused for their date. The case named Expired takes
    // two hours off, which puts its end an hour in the past.
    const qint64 later = QDateTime::currentSecsSinceEpoch() + 3600;
    struct Case {
        const char *name;
        QString user;
        QByteArray ticket;
    };
    std::optional<QString> firstRefusal;
    for (const Case &c : {
             Case{"MadeUpForAKnownUser", QStringLiteral("ADMIN"),
                  ticket::issue(QStringLiteral("ADMIN"), later)},
             Case{"MadeUpForAnUnknownUser", QStringLiteral("NADIE"),
                  ticket::issue(QStringLiteral("NADIE"), later)},
             Case{"OfAnotherUser", QStringLiteral("ADMIN"),
                  ticket::issue(QStringLiteral("OTRO"), later)},
             Case{"Expired", QStringLiteral("ADMIN"),
                  ticket::issue(QStringLiteral("ADMIN"), later - 7200)},
             Case{"NotATicket", QStringLiteral("ADMIN"), QByteArrayLiteral("basura")},
         }) {
        SCOPED_TRACE(c.name);
        RawClient raw(net.port);
        HelloFields fields;
        fields.method = LoginMethod::Ticket;
        fields.user = c.user;
        fields.ticket = c.ticket;
        const Challenge challenged = raw.challenge(fields);
        EXPECT_EQ(challenged.serverNonce.size(), scram::nonceBytes);
        // A login with a ticket derives nothing from a password, so its Challenge carries no salt.
        // It is the same for a ticket that is not even well formed: the refusal waits for the
        // proof.
        EXPECT_TRUE(challenged.salt.isEmpty());
        raw.send(proofMessage(QByteArray(scram::keyBytes, 'p')));
        const std::optional<ServerError> error = raw.errorThenClosed();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->category(), ErrorCategory::Refused);
        // The message names the user, so the name is swapped for an X before the cases are
        // compared with each other.
        const QString words = QString(error->message()).replace(c.user, QStringLiteral("X"));
        EXPECT_TRUE(words.contains(QStringLiteral("ya no acepta la sesión")))
            << words.toStdString();
        // The first case compares with itself and passes. From the second on, the words must equal
        // those of the case before, so all five refusals are the same.
        EXPECT_EQ(words, firstRefusal.value_or(words));
        firstRefusal = words;
    }
}

// A test's name may hold only letters, digits and underscores and must be unique in its suite.
// Each bad message runs twice, so the transport goes in front: "Plain_SecondHello" and
// "Tls_SecondHello".
struct TransportCaseName {
    template<class Info> std::string operator()(const Info &info) const {
        return std::string(std::get<0>(info.param) ? "Tls_" : "Plain_")
               + std::get<1>(info.param).name;
    }
};

INSTANTIATE_TEST_SUITE_P(Frames, BadFrame,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(badMessages)),
                         TransportCaseName());

// A server that is not ours: on its first connection it answers as script says.
class Impostor {
public:
    // Listens in its own thread and returns once the port is known. Port 0 takes any free one,
    // while a given port lets it stand where a real server was. It serves a single connection, or
    // gives up after 10 seconds.
    explicit Impostor(std::function<void(QTcpSocket &)> script, quint16 port = 0) {
        std::promise<quint16> listening;
        auto bound = listening.get_future();
        thread_ = std::thread([script = std::move(script), port, &listening] {
            QTcpServer server;
            server.listen(QHostAddress::LocalHost, port);
            listening.set_value(server.serverPort());
            if (!server.waitForNewConnection(10'000))
                return;
            QTcpSocket *socket = server.nextPendingConnection();
            script(*socket);
            // Keeps the socket open until the client hangs up, so that closing it does not cut
            // short an answer the client has yet to read. The test of the state is needed because
            // the client may have left during the script.
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->waitForDisconnected(10'000);
        });
        port_ = bound.get();
    }
    // Only joins, so a test in which no client ever connects waits here until the 10 seconds of
    // the thread are over.
    ~Impostor() { thread_.join(); }
    Impostor(const Impostor &) = delete;
    Impostor &operator=(const Impostor &) = delete;

    quint16 port() const { return port_; }

    // The next message the client sends.
    static QByteArray next(QTcpSocket &socket) {
        QByteArray payload;
        EXPECT_EQ(readFrame(socket, payload, maxLoginFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Ok);
        return payload;
    }
    static void answer(QTcpSocket &socket, const QByteArray &payload) {
        writeFrame(socket, payload, QDeadlineTimer(10'000));
    }
    static QByteArray challenge(const QByteArray &serverNonce, const QByteArray &salt,
                                qint32 iterations) {
        // The same three fields in the same order as RawClient::challenge() reads them. No check
        // is made on them, so a script can propose values that a real server would not.
        return message(MessageKind::Challenge,
                       [&](QDataStream &out) { out << serverNonce << salt << iterations; });
    }
    static QByteArray welcome(const QByteArray &signature) {
        // The signature and two more fields, which are left empty: the tests that use this look at
        // what the client does with the signature.
        return message(MessageKind::Welcome,
                       [&](QDataStream &out) { out << signature << QByteArray() << QByteArray(); });
    }

private:
    std::thread thread_;
    quint16 port_ = 0;
};

struct ImpostorCase {
    const char *name;
    std::function<void(QTcpSocket &)> script;
    ErrorCategory category;
    const char *fragment;
};

void PrintTo(const ImpostorCase &c, std::ostream *out) {
    *out << c.name;
}

// Answers the Hello with a Challenge of those fields.
std::function<void(QTcpSocket &)> challengeWith(const QByteArray &serverNonce, qint32 iterations) {
    // Captures by copy because the script runs later and in another thread, when the nonce passed
    // in, often a temporary, is already gone.
    return [=](QTcpSocket &socket) {
        Impostor::next(socket);
        Impostor::answer(socket, Impostor::challenge(serverNonce, "sal-de-impostor", iterations));
    };
}

// Must be defined before `impostors`, which passes it to challengeWith() while it is being
// initialized. Objects at this level are initialized in the order of the file, so the other way
// round the nonce would still be unset.
const QByteArray goodNonce = QByteArray(scram::nonceBytes, 'n');

// 999 and 10'000'001 are one step outside what a client accepts, and "nnnn" is a nonce that is too
// short. In those cases the client must stop at the Challenge, before it sends a proof made on the
// server's terms. WrongServerSignature goes one step further: the proof is sent, and the client
// must then refuse a Welcome whose signature does not match.
const ImpostorCase impostors[] = {
    {"WrongServerSignature",
     [](QTcpSocket &socket) {
         Impostor::next(socket);
         Impostor::answer(socket, Impostor::challenge(goodNonce, "sal", fewIterations));
         Impostor::next(socket);
         Impostor::answer(socket, Impostor::welcome(QByteArray(scram::keyBytes, 's')));
     },
     ErrorCategory::Connection,
     "no demostró conocer las claves del usuario \"ADMIN\": puede no ser el servidor auténtico"},
    {"TooFewIterations", challengeWith(goodNonce, 999), ErrorCategory::Connection,
     "propuso un inicio de sesión que este programa no acepta"},
    {"TooManyIterations", challengeWith(goodNonce, 10'000'001), ErrorCategory::Connection,
     "propuso un inicio de sesión que este programa no acepta"},
    {"ShortServerNonce", challengeWith("nnnn", fewIterations), ErrorCategory::Connection,
     "propuso un inicio de sesión que este programa no acepta"},
    {"LargeAnswerToTheHello",
     [](QTcpSocket &socket) {
         Impostor::next(socket);
         // One byte over the limit of the login. The client must refuse it by its header and not
         // wait for, or make room for, the rest.
         socket.write(header(maxLoginFrame + 1) + QByteArray(1000, 'x'));
         socket.waitForBytesWritten(5000);
     },
     ErrorCategory::Connection, "es demasiado grande"},
    {"WelcomeWithoutAProof",
     [](QTcpSocket &socket) {
         // Skips the Challenge. A client that took any Welcome as success would believe itself
         // logged in to a server that has shown nothing.
         Impostor::next(socket);
         Impostor::answer(socket, Impostor::welcome({}));
     },
     ErrorCategory::Internal, "envió una respuesta que este programa no entiende"},
};

class ImpostorServer : public ::testing::TestWithParam<ImpostorCase> {};

TEST_P(ImpostorServer, IsNotTrustedWithTheLogin) {
    Impostor impostor(GetParam().script);
    EXPECT_SERVER_ERROR(connectToServer(QStringLiteral("127.0.0.1:%1").arg(impostor.port()),
                                        QStringLiteral("ADMIN"), adminPassword),
                        GetParam().category, GetParam().fragment);
}

INSTANTIATE_TEST_SUITE_P(Logins, ImpostorServer, ::testing::ValuesIn(impostors), CaseName());

TEST(SessionTicket, IsNotTrustedToAServerThatCannotProveIt) {
    LoginServer net;
    net.start();
    // A first login leaves a ticket in this process for this address and user. The one at the end,
    // with an empty password, then uses that ticket.
    expectWorks(*net.client());
    // Frees the port, so that the impostor can take it. It has to be the same one, because the
    // ticket is kept for that address.
    net.server.reset();
    Impostor impostor(
        [](QTcpSocket &socket) {
            Impostor::next(socket);
            // The form of a Challenge for a ticket: a nonce, with no salt and no iterations. The
            // client accepts it and sends its proof, so what fails is the signature in the
            // Welcome, which takes knowledge of the session to make.
            Impostor::answer(socket, Impostor::challenge(goodNonce, {}, 0));
            Impostor::next(socket);
            Impostor::answer(socket, Impostor::welcome(QByteArray(scram::keyBytes, 's')));
        },
        net.port);
    EXPECT_SERVER_ERROR(net.client(QStringLiteral("ADMIN"), QString()), ErrorCategory::Connection,
                        "no demostró conocer la sesión del usuario \"ADMIN\"");
}

} // namespace
} // namespace appserver::test
