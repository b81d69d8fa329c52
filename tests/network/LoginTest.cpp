// Logins to the network application server: the user file and its SCRAM keys, the challenge and
// proofs on the wire, refused logins slowed down, session tickets, TLS, and what the server does
// with frames that break the protocol.
#include "TestDatabase.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/LoginThrottle.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Scram.h"
#include "appserver/network/UserFile.h"
#include "framework/core/HostContext.h"
#include "framework/data/SDCOMConnection.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPasswordDigestor>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>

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

TEST(LoginThrottle, DoublesPerAddressAndPerUserUpToTheMostAndForgetsOnSuccess) {
    using std::chrono::milliseconds;
    LoginThrottle throttle(100, 700);
    const QString here = QStringLiteral("10.0.0.1");
    const QString there = QStringLiteral("10.0.0.2");
    const QString admin = QStringLiteral("ADMIN");
    EXPECT_EQ(throttle.nextDelay(here, admin), milliseconds(100));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(100));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(200));
    // The same address guessing another user, another address guessing the same user.
    EXPECT_EQ(throttle.nextDelay(here, QStringLiteral("OTRO")), milliseconds(400));
    EXPECT_EQ(throttle.nextDelay(there, admin), milliseconds(400));
    EXPECT_EQ(throttle.nextDelay(there, QStringLiteral("OTRO")), milliseconds(100));
    EXPECT_EQ(throttle.refused(there, admin), milliseconds(400));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(700));
    EXPECT_EQ(throttle.refused(here, admin), milliseconds(700));
    // Attempts for that user wait out the last refusal's delay; others do not.
    EXPECT_GT(throttle.waitBefore(admin), milliseconds(0));
    EXPECT_LE(throttle.waitBefore(admin), milliseconds(700));
    EXPECT_EQ(throttle.waitBefore(QStringLiteral("OTRO")), milliseconds(0));

    throttle.accepted(here, admin);
    EXPECT_EQ(throttle.waitBefore(admin), milliseconds(0));
    EXPECT_EQ(throttle.nextDelay(here, admin), milliseconds(100));
    EXPECT_EQ(throttle.nextDelay(there, admin), milliseconds(700)) << "the other address's count";
}

const QString adminPassword = QStringLiteral("Clave-De-Prueba-ñ1");
const QString dicla = QStringLiteral("DtsPGnDicla");

// A server over an SQLite database on 127.0.0.1, with ADMIN and OTRO in its user file.
class LoginServer {
public:
    LoginServer() {
        users.setPassword(QStringLiteral("ADMIN"), adminPassword, fewIterations);
        users.setPassword(QStringLiteral("OTRO"), QStringLiteral("otra"), fewIterations);
        settings.openBackend = [this] { return database.open(); };
        loginFromUserFile(settings, users.path());
        settings.refusedLoginDelayMsecs = 0;
        settings.sessionKey = QByteArrayLiteral("clave de sesión de prueba");
    }
    ~LoginServer() { server.reset(); }

    // Starts, or starts again on the same port, with settings as they are then.
    void start() {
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

    TestDatabase database{Backend::Sqlite};
    QTemporaryDir folder;
    UserFile users{folder.filePath(QStringLiteral("usuarios"))};
    ServerSettings settings;
    std::unique_ptr<NetworkServer> server;
    quint16 port = 0;
};

void expectWorks(AppServer &client) {
    EXPECT_NO_THROW(client.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

TEST(Login, RefusedAttemptsAreAnsweredLaterAndLaterWhileOthersGoOn) {
    LoginServer net;
    net.settings.refusedLoginDelayMsecs = 150;
    net.settings.maxRefusedLoginDelayMsecs = 300;
    net.start();
    const auto refusedAfter = [&] {
        QElapsedTimer timer;
        timer.start();
        EXPECT_SERVER_ERROR(net.client(QStringLiteral("ADMIN"), QStringLiteral("mal")),
                            ErrorCategory::Refused, "usuario o contraseña incorrectos");
        return timer.elapsed();
    };
    EXPECT_GE(refusedAfter(), 150);
    EXPECT_GE(refusedAfter(), 300);

    // While a guess waits for its answer, another user logs in and is served.
    net.settings.refusedLoginDelayMsecs = 5'000;
    net.settings.maxRefusedLoginDelayMsecs = 5'000;
    net.start();
    std::atomic_bool answered{false};
    std::thread guess([&] {
        errorOf([&] { net.client(QStringLiteral("NADIE"), QStringLiteral("x")); });
        answered = true;
    });
    while (net.server->clientCount() == 0)
        QThread::msleep(5);
    expectWorks(*net.client(QStringLiteral("OTRO"), QStringLiteral("otra")));
    EXPECT_FALSE(answered) << "the other login waited for the refused one";
    net.server->close(); // the refusal's wait ends with the server
    guess.join();
}

TEST(Login, UnknownUserIsChallengedLikeAKnownOneAndRefusedInTheSameWords) {
    LoginServer net;
    net.start();
    const std::optional<ServerError> unknown
        = errorOf([&] { net.client(QStringLiteral("NADIE"), adminPassword); });
    const std::optional<ServerError> wrong
        = errorOf([&] { net.client(QStringLiteral("OTRO"), adminPassword); });
    ASSERT_TRUE(unknown && wrong);
    EXPECT_EQ(unknown->category(), wrong->category());
    EXPECT_EQ(QString(unknown->message()).replace(QStringLiteral("NADIE"), QStringLiteral("OTRO")),
              wrong->message());
}

// Relays one connection between a client and the server, keeping what the client sent.
class RecordingRelay {
public:
    explicit RecordingRelay(quint16 serverPort) {
        std::promise<quint16> listening;
        auto port = listening.get_future();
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
            while (!done_ && client->state() == QAbstractSocket::ConnectedState
                   && server.state() == QAbstractSocket::ConnectedState) {
                if (client->waitForReadyRead(10) || client->bytesAvailable() > 0) {
                    const QByteArray bytes = client->readAll();
                    {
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
    ASSERT_TRUE(sent.contains("TARVEX-APPSERVER")) << "nothing went through the relay";
    ASSERT_TRUE(sent.contains(utf16(QStringLiteral("SELECT * FROM GN_DICLA"))));
    const QString password = adminPassword;
    for (const auto &[name, bytes] : std::vector<std::pair<const char *, QByteArray>>{
             {"UTF-8", password.toUtf8()},
             {"Latin-1", password.toLatin1()},
             {"UTF-16LE",
              QByteArray(reinterpret_cast<const char *>(password.utf16()), password.size() * 2)},
             {"UTF-16BE", utf16(password)}}) {
        EXPECT_FALSE(sent.contains(bytes)) << name;
    }
}

// A connection that speaks the protocol frame by frame, as a faulty or hostile client might.
class RawClient {
public:
    explicit RawClient(quint16 port) {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket_.waitForConnected(5000));
    }

    void sendBytes(const QByteArray &bytes) {
        socket_.write(bytes);
        socket_.waitForBytesWritten(5000);
    }
    void send(const QByteArray &payload) { sendBytes(frame(payload)); }

    // The next answer's kind and the rest of it; kind 0 when none came.
    std::pair<quint8, QByteArray> receive() {
        QByteArray answer;
        if (readFrame(socket_, answer, maxReplyFrame, QDeadlineTimer(10'000)) != FrameStatus::Ok)
            return {0, {}};
        return {static_cast<quint8>(answer.at(0)), answer.mid(1)};
    }

    // Logs in with SCRAM, step by step; true when welcomed.
    bool logIn(const QString &user, const QString &password) {
        const QByteArray clientNonce = scram::randomBytes(scram::nonceBytes);
        send(message(MessageKind::Hello, [&](QDataStream &out) {
            out << protocolMagic << protocolVersion << static_cast<quint8>(LoginMethod::Password)
                << user << clientNonce << QByteArray();
        }));
        auto [kind, challenge] = receive();
        if (kind != static_cast<quint8>(MessageKind::Challenge))
            return false;
        QDataStream in(challenge);
        prepare(in);
        QByteArray serverNonce, salt;
        qint32 iterations = 0;
        in >> serverNonce >> salt >> iterations;
        const QByteArray auth
            = scram::authMessage(user, clientNonce, serverNonce, salt, iterations);
        const scram::ClientProof proof
            = scram::clientProof(scram::saltedPassword(password, salt, iterations), auth);
        send(message(MessageKind::Proof, [&](QDataStream &out) { out << proof.proof; }));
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
        EXPECT_EQ(readFrame(socket_, more, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Closed);
        return error;
    }

private:
    QTcpSocket socket_;
};

QByteArray hello(quint16 version, const QByteArray &magic = protocolMagic) {
    return message(MessageKind::Hello, [&](QDataStream &out) {
        out << magic << version << static_cast<quint8>(LoginMethod::Password)
            << QStringLiteral("ADMIN") << scram::randomBytes(scram::nonceBytes) << QByteArray();
    });
}

QByteArray header(quint32 size) {
    QByteArray bytes(4, Qt::Uninitialized);
    qToBigEndian(size, bytes.data());
    return bytes;
}

struct BadMessage {
    const char *name;
    bool afterLogin;
    std::function<void(RawClient &)> send;
    const char *fragment;
};

void PrintTo(const BadMessage &c, std::ostream *out) {
    *out << c.name;
}

const BadMessage badMessages[] = {
    {"RequestBeforeLogin", false,
     [](RawClient &c) {
         c.send(message(MessageKind::Call,
                        [](QDataStream &out) { out << QStringLiteral("BuscarFechaServidor"); }));
     },
     "espera primero el inicio de sesión"},
    {"ProofBeforeHello", false,
     [](RawClient &c) {
         c.send(message(MessageKind::Proof, [](QDataStream &out) { out << QByteArray(32, 'p'); }));
     },
     "espera primero el inicio de sesión"},
    {"NotOurMagic", false, [](RawClient &c) { c.send(hello(protocolVersion, "OTRO-PROTOCOLO")); },
     "no es su protocolo"},
    {"OlderVersion", false, [](RawClient &c) { c.send(hello(1)); },
     "habla la versión 2 de su protocolo y este programa otra (1)"},
    {"TruncatedHello", false, [](RawClient &c) { c.send(hello(protocolVersion).left(30)); },
     "inicio de sesión incompleto o mal formado"},
    {"ShortNonce", false,
     [](RawClient &c) {
         c.send(message(MessageKind::Hello, [](QDataStream &out) {
             out << protocolMagic << protocolVersion << static_cast<quint8>(LoginMethod::Password)
                 << QStringLiteral("ADMIN") << QByteArray("1") << QByteArray();
         }));
     },
     "inicio de sesión incompleto o mal formado"},
    {"LoginOverTheLimit", false,
     [](RawClient &c) { c.sendBytes(header(maxLoginFrame + 1) + QByteArray(1000, 'x')); },
     "supera el tamaño máximo que admite el servidor de aplicaciones (64 KiB)"},
    {"SecondHello", true, [](RawClient &c) { c.send(hello(protocolVersion)); },
     "segundo inicio de sesión"},
    {"UnknownKind", true, [](RawClient &c) { c.send(QByteArray(1, char(99)) + "xyz"); },
     "mensaje de tipo desconocido (99)"},
    {"TruncatedFetch", true,
     [](RawClient &c) {
         c.send(message(MessageKind::Fetch, [](QDataStream &out) {
             out << dicla << QStringLiteral("SELECT * FROM GN_DICLA") << quint32(3);
         })); // three values announced, none sent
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

class BadFrame : public ::testing::TestWithParam<BadMessage> {};

TEST_P(BadFrame, IsAnsweredBeforeItsConnectionClosesAndOthersAreStillServed) {
    LoginServer net;
    net.start();
    const std::unique_ptr<AppServer> other = net.client();
    expectWorks(*other);
    RawClient raw(net.port);
    if (GetParam().afterLogin) {
        ASSERT_TRUE(raw.logIn(QStringLiteral("ADMIN"), adminPassword));
    }
    GetParam().send(raw);
    const std::optional<ServerError> error = raw.errorThenClosed();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message().contains(QString::fromUtf8(GetParam().fragment)))
        << error->message().toStdString();
    expectWorks(*other);
    expectWorks(*net.client());
}

INSTANTIATE_TEST_SUITE_P(Frames, BadFrame, ::testing::ValuesIn(badMessages), CaseName());

} // namespace
} // namespace appserver::test
