// Logins to the network application server: the user file and its SCRAM keys, the challenge and
// proofs on the wire, refused logins slowed down, session tickets, TLS, and what the server does
// with frames that break the protocol.
#include "tests/appserver/ServerTestSupport.h"

#include "appserver/network/Scram.h"
#include "appserver/network/UserFile.h"

#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QTemporaryDir>

namespace appserver::test {
namespace {

using namespace appserver::network;

// Few iterations: the hash's strength is not what these tests are about.
constexpr int fewIterations = 1000;

bool ownerOnly(const QString &path) {
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                      | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    const QFile::Permissions permissions = QFileInfo(path).permissions();
    return (permissions & others) == QFile::Permissions() && (permissions & QFile::ReadOwner)
           && (permissions & QFile::WriteOwner);
}

class UserFileTest : public ::testing::Test {
protected:
    void write(const QByteArray &text) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    QByteArray text() const {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("usuarios"));
    UserFile users{path};
};

TEST_F(UserFileTest, SetPasswordAddsAndReplacesKeepingTheOtherLines) {
    write("# usuarios\nOTRO:"
          + userFileLine(QStringLiteral("OTRO"), QStringLiteral("x"), 10).section(u':', 1).toUtf8()
          + "\n\n");
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1"), fewIterations);
    EXPECT_TRUE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1")));
    EXPECT_TRUE(users.verify(QStringLiteral("OTRO"), QStringLiteral("x")));

    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("nueva"), fewIterations);
    EXPECT_FALSE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1")));
    EXPECT_TRUE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("nueva")));
    EXPECT_EQ(users.check(), 2);

    const QList<QByteArray> lines = text().split('\n');
    ASSERT_EQ(lines.size(), 5) << text().constData(); // comment, OTRO, blank, ADMIN, end
    EXPECT_EQ(lines[0], "# usuarios");
    EXPECT_TRUE(lines[1].startsWith("OTRO:scram-sha-256:10:"));
    EXPECT_TRUE(lines[3].startsWith("ADMIN:scram-sha-256:1000:"));
    EXPECT_FALSE(text().contains("nueva"));
    EXPECT_TRUE(ownerOnly(path));
}

TEST_F(UserFileTest, SetPasswordCreatesAnOwnerOnlyFile) {
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("clave"), fewIterations);
    EXPECT_EQ(users.check(), 1);
    EXPECT_TRUE(ownerOnly(path));
}

TEST_F(UserFileTest, RemoveUserTakesOutOnlyItsLine) {
    users.setPassword(QStringLiteral("ADMIN"), QStringLiteral("a"), fewIterations);
    users.setPassword(QStringLiteral("OTRO"), QStringLiteral("b"), fewIterations);
    EXPECT_TRUE(users.removeUser(QStringLiteral("ADMIN")));
    EXPECT_FALSE(users.removeUser(QStringLiteral("ADMIN")));
    EXPECT_FALSE(users.removeUser(QStringLiteral("otro"))); // letter case counts
    EXPECT_FALSE(users.credentials(QStringLiteral("ADMIN")));
    EXPECT_TRUE(users.verify(QStringLiteral("OTRO"), QStringLiteral("b")));
}

TEST_F(UserFileTest, RefusesNamesThatCannotBeALine) {
    for (const QString &name : {QString(), QStringLiteral("A:B"), QStringLiteral(" ADMIN"),
                                QStringLiteral("#ADMIN"), QStringLiteral("A\nB")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_SERVER_ERROR(users.setPassword(name, QStringLiteral("x"), fewIterations),
                            ErrorCategory::Refused, "no es válido");
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(UserFileTest, ReportsAnUnwritableFolder) {
    UserFile nowhere(folder.filePath(QStringLiteral("no/existe/usuarios")));
    EXPECT_SERVER_ERROR(nowhere.setPassword(QStringLiteral("ADMIN"), QStringLiteral("x"), 10),
                        ErrorCategory::Connection, "archivo de usuarios");
}

TEST_F(UserFileTest, AcceptsTheOlderPbkdf2Lines) {
    const QByteArray salt = QByteArrayLiteral("sal-de-prueba-16");
    const QByteArray hash = QPasswordDigestor::deriveKeyPbkdf2(
        QCryptographicHash::Sha256, QByteArrayLiteral("antigua"), salt, fewIterations, 32);
    write("VIEJO:pbkdf2-sha256:1000:" + salt.toBase64() + ":" + hash.toBase64() + "\n");
    EXPECT_TRUE(users.verify(QStringLiteral("VIEJO"), QStringLiteral("antigua")));
    EXPECT_FALSE(users.verify(QStringLiteral("VIEJO"), QStringLiteral("otra")));
    const auto keys = users.credentials(QStringLiteral("VIEJO"));
    ASSERT_TRUE(keys);
    const scram::Credentials expected = scram::credentialsFrom(hash, salt, fewIterations);
    EXPECT_EQ(keys->storedKey, expected.storedKey);
    EXPECT_EQ(keys->serverKey, expected.serverKey);

    // A new password for it is written in the current form.
    users.setPassword(QStringLiteral("VIEJO"), QStringLiteral("nueva"), fewIterations);
    EXPECT_TRUE(text().startsWith("VIEJO:scram-sha-256:"));
}

struct BadLine {
    const char *name;
    const char *line;
    const char *fragment;
};

void PrintTo(const BadLine &c, std::ostream *out) {
    *out << c.name;
}

const QByteArray goodKey = QByteArray(32, 'k').toBase64();

const BadLine badLines[] = {
    {"NoScheme", "OTRO:secreto", "la línea 2 usa un método de hash desconocido (\"secreto\")"},
    {"TooFewFields", "OTRO:scram-sha-256:10:c2Fs",
     "la línea 2 no tiene la forma usuario:scram-sha-256:iteraciones:sal:StoredKey:ServerKey"},
    {"NoUser", ":scram-sha-256:10:c2Fs:KEY:KEY", "la línea 2 no tiene usuario"},
    {"Iterations", "OTRO:scram-sha-256:cero:c2Fs:KEY:KEY", "no tiene un número de iteraciones"},
    {"ShortKey", "OTRO:scram-sha-256:10:c2Fs:c2Fs:KEY", "no tiene una sal y unas claves válidas"},
    {"NotBase64", "OTRO:pbkdf2-sha256:10:c2Fs:***", "no tiene una sal y unas claves válidas"},
    {"Repeated", "ADMIN:scram-sha-256:10:c2Fs:KEY:KEY", "la línea 2 repite el usuario \"ADMIN\""},
};

class UserFileLine : public UserFileTest, public ::testing::WithParamInterface<BadLine> {};

TEST_P(UserFileLine, IsExplainedAndTheFileIsNotRewritten) {
    const QByteArray bad = QByteArray(GetParam().line).replace("KEY", goodKey);
    write("ADMIN:scram-sha-256:10:c2Fs:" + goodKey + ":" + goodKey + "\n" + bad + "\n");
    const QByteArray before = text();
    EXPECT_SERVER_ERROR(users.check(), ErrorCategory::Connection, GetParam().fragment);
    EXPECT_SERVER_ERROR(users.setPassword(QStringLiteral("NUEVO"), QStringLiteral("x"), 10),
                        ErrorCategory::Connection, GetParam().fragment);
    EXPECT_EQ(text(), before);
}

INSTANTIATE_TEST_SUITE_P(Lines, UserFileLine, ::testing::ValuesIn(badLines), CaseName());

} // namespace
} // namespace appserver::test
