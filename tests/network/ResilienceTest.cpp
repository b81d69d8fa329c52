// Posts that survive what goes wrong around them: tarvex-appserver killed in the middle of an
// apply, fifty workstations posting at once, two workstations editing one record. Real servers
// on loopback ports over a fresh database of either backend.
#include "ServerProcessLog.h"
#include "TestDatabase.h"

#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/UserFile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <array>
#include <csignal>
#include <future>
#include <latch>
#include <libpq-fe.h>
#include <mutex>
#include <sys/syscall.h>
#include <thread>

namespace appserver::test {
namespace {

using namespace appserver::network;

const QString dicla = QStringLiteral("DtsPGnDicla");
const QString user = QStringLiteral("ADMIN");
const QString password = QStringLiteral("Clave-De-Prueba-1");

// A user file in folder with the test's one user; few iterations, hashing is not tested here.
QString writeUserFile(const QTemporaryDir &folder) {
    const QString path = folder.filePath(QStringLiteral("usuarios"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write((userFileLine(user, password, 1000) + u'\n').toUtf8());
    // The server refuses a user file that others can read.
    EXPECT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    return path;
}

// A new dictionary word as the master form posts it.
RowDelta dictionaryRow(const QString &word, const QString &remark) {
    return insertOf({{QStringLiteral("ACT_USUA"), user},
                     {QStringLiteral("ACT_HORA"), fixedNow()},
                     {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                     {QStringLiteral("NOM_CLAV"), word},
                     {QStringLiteral("OBS_ERVA"), remark}});
}

// Every dictionary row on the database as "word|remark", sorted; read by a server of its own,
// which waits for the file's writers as every server does.
QStringList storedRows(const TestDatabase &database) {
    const DataPacket packet = database.open()->fetch(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("SELECT rtrim(NOM_CLAV) || '|' || rtrim(OBS_ERVA) AS fila FROM GN_DICLA"));
    QStringList rows;
    for (const QVariantList &row : packet.rows)
        rows.append(row[0].toString());
    rows.sort();
    return rows;
}

// Polls until done() holds or msecs pass; true when it held.
bool waitUntil(const std::function<bool()> &done, int msecs = 30'000) {
    const QDeadlineTimer patience(msecs);
    while (!done()) {
        if (patience.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

// tarvex-appserver in a process of its own on a loopback port, over the test's database.
class ServerProcess {
public:
    ServerProcess(const TestDatabase &database, const QString &users) {
        arguments_ = database.backend() == Backend::Sqlite
                         ? QStringList{QStringLiteral("--sqlite"), database.sqlitePath()}
                         : QStringList{QStringLiteral("--postgresql"), database.connectionString()};
        arguments_ << QStringLiteral("--users") << users;
        process_.setReadChannel(QProcess::StandardError); // its log
        // One session key across its restarts, so that workstations' tickets outlive them.
        std::array<quint32, 8> key{};
        QRandomGenerator::global()->fillRange(key.data(), key.size());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(
            QStringLiteral("TARVEX_APPSERVER_SESSION_KEY"),
            QString::fromLatin1(
                QByteArray(reinterpret_cast<const char *>(key.data()), sizeof key).toBase64()));
        process_.setProcessEnvironment(environment);
    }
    ~ServerProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(30'000);
        }
    }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts it on port (0: a free one) and waits until it says where it listens.
    ::testing::AssertionResult start(quint16 port = 0) {
        process_.start(qEnvironmentVariable("TARVEX_BIN_DIR") + QStringLiteral("/tarvex-appserver"),
                       arguments_
                           + QStringList{QStringLiteral("--listen"),
                                         QStringLiteral("127.0.0.1:%1").arg(port)});
        if (!process_.waitForStarted(10'000))
            return ::testing::AssertionFailure() << process_.errorString().toStdString();
        QString log;
        port_ = waitUntilListening(process_, log);
        if (port_ == 0)
            return ::testing::AssertionFailure() << "it does not listen: " << log.toStdString();
        pid_ = process_.processId();
        return ::testing::AssertionSuccess();
    }

    // As the machine's crash or `kill -9` would stop it: no chance to finish anything. Callable
    // from any thread.
    void killNow() const { ::kill(static_cast<pid_t>(pid_), SIGKILL); }
    bool waitForEnd() { return process_.waitForFinished(30'000); }

    qint64 pid() const { return pid_; }
    quint16 port() const { return port_; }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

private:
    QStringList arguments_;
    QProcess process_;
    quint16 port_ = 0;
    qint64 pid_ = 0;
};

// Another program's hold on the database that keeps the server's apply from committing, until
// released.
class Hold {
public:
    virtual ~Hold() = default;
    // True once the server's apply is stopped by the hold.
    virtual bool serverWaits() = 0;
    // Lets go, and returns when the database has finished with the server's transaction.
    virtual bool release() = 0;
};

// PostgreSQL: a lock on the row that the apply's second change updates.
class RowLock final : public Hold {
public:
    RowLock(const TestDatabase &database, const QString &word)
        : database_(database)
        , connection_(PQconnectdb(database.connectionString().toUtf8().constData())) {
        EXPECT_EQ(PQstatus(connection_), CONNECTION_OK) << PQerrorMessage(connection_);
        exec("BEGIN");
        exec(QStringLiteral("SELECT 1 FROM GN_DICLA WHERE rtrim(NOM_CLAV) = '%1' FOR UPDATE")
                 .arg(word)
                 .toUtf8());
    }
    ~RowLock() override { PQfinish(connection_); }

    // The server's session waits for this lock, having inserted (the insert's lock on the table).
    bool serverWaits() override {
        const QStringList blocked = database_.column(
            QStringLiteral(
                "SELECT a.pid FROM pg_stat_activity a WHERE %1 = ANY(pg_blocking_pids(a.pid)) "
                "AND EXISTS (SELECT 1 FROM pg_locks l WHERE l.pid = a.pid AND l.granted "
                "AND l.relation = 'gn_dicla'::regclass AND l.mode = 'RowExclusiveLock')")
                .arg(PQbackendPID(connection_)));
        if (blocked.isEmpty())
            return false;
        blockedSession_ = blocked.first();
        return true;
    }
    bool release() override {
        exec("ROLLBACK");
        // The server's session goes on with its update, finds its client gone and rolls back.
        return waitUntil([this] {
            return database_
                .column(QStringLiteral("SELECT pid FROM pg_stat_activity WHERE pid = %1")
                            .arg(blockedSession_))
                .isEmpty();
        });
    }

private:
    void exec(const QByteArray &sql) {
        PGresult *result = PQexec(connection_, sql.constData());
        const ExecStatusType status = PQresultStatus(result);
        EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            << sql.toStdString() << ": " << PQresultErrorMessage(result);
        PQclear(result);
    }

    const TestDatabase &database_;
    PGconn *connection_;
    QString blockedSession_ = QStringLiteral("0");
};

// True when a thread of process pid sleeps in nanosleep, as SQLite's busy handler does between
// its tries for a lock (/proc/PID/task/TID/syscall starts with the number of the call it is in).
bool sleepsInNanosleep(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile syscall(tasks.filePath(task + QStringLiteral("/syscall")));
        if (!syscall.open(QIODevice::ReadOnly))
            continue;
        const QByteArray call = syscall.readAll().split(' ').value(0);
        if (call == QByteArray::number(SYS_clock_nanosleep)
            || call == QByteArray::number(SYS_nanosleep))
            return true;
    }
    return false;
}

// SQLite: another connection's write transaction. The file has no lock that a writer meets
// halfway through its changes (a reader stops no commit of its write-ahead log), so the server's
// apply waits for this one at its start, before it writes anything.
class WriteTransaction final : public Hold {
public:
    WriteTransaction(const TestDatabase &database, qint64 serverPid)
        : file_(database.sqlitePath())
        , serverPid_(serverPid) {
        file_.exec("BEGIN IMMEDIATE");
    }

    bool serverWaits() override { return sleepsInNanosleep(serverPid_); }
    bool release() override {
        file_.exec("ROLLBACK");
        return true; // the next one to open the file rolls the dead server's changes back
    }

private:
    RawFile file_;
    qint64 serverPid_;
};

std::unique_ptr<Hold> holdOn(const TestDatabase &database, const ServerProcess &program,
                             const QString &word) {
    if (database.backend() == Backend::Postgres)
        return std::make_unique<RowLock>(database, word);
    return std::make_unique<WriteTransaction>(database, program.pid());
}

// tarvex-appserver over the test's database, with one dictionary word already stored.
class KilledServer : public BothBackends {
protected:
    void SetUp() override {
        BothBackends::SetUp();
        if (IsSkipped())
            return;
        server().applyUpdates(dicla,
                              {dictionaryRow(QStringLiteral("vieja"), QStringLiteral("original"))});
        ASSERT_TRUE(program.start());
    }

    QTemporaryDir folder;
    ServerProcess program{database, writeUserFile(folder)};
};

TEST_P(KilledServer, InTheMiddleOfAPostLeavesNoHalfAndTheRetryWorks) {
    const std::unique_ptr<AppServer> client = connectToServer(program.address(), user, password);
    const DataPacket read = client->fetch(
        dicla, QStringLiteral("SELECT * FROM GN_DICLA WHERE rtrim(NOM_CLAV) = 'vieja'"));
    ASSERT_EQ(read.rows.size(), 1);
    // Changes apply in order: on PostgreSQL the insert is written when the update meets the hold.
    const QList<RowDelta> post{
        dictionaryRow(QStringLiteral("nueva"), QStringLiteral("añadida")),
        changeOf(ChangeKind::Modify, read, 0,
                 {{QStringLiteral("OBS_ERVA"), QStringLiteral("cambiada")}})};

    const std::unique_ptr<Hold> hold = holdOn(database, program, QStringLiteral("vieja"));
    bool killedWaiting = false;
    bool released = false;
    std::thread crash([&] {
        killedWaiting = waitUntil([&] { return hold->serverWaits(); });
        if (killedWaiting)
            program.killNow();
        released = hold->release();
    });
    const std::optional<ServerError> error = errorOf([&] { client->applyUpdates(dicla, post); });
    crash.join();
    ASSERT_TRUE(killedWaiting) << "the server's apply never waited for the hold";
    ASSERT_TRUE(released) << "the database did not finish with the dead server's transaction";
    ASSERT_TRUE(program.waitForEnd());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    EXPECT_EQ(error->message(),
              QStringLiteral("Se perdió la conexión con el servidor de aplicaciones en %1.")
                  .arg(program.address()));
    EXPECT_EQ(storedRows(database), QStringList{QStringLiteral("vieja|original")});

    // Back on its port, the same workstation posts the same changes again.
    ASSERT_TRUE(program.start(program.port()));
    EXPECT_NO_THROW(client->applyUpdates(dicla, post));
    EXPECT_EQ(storedRows(database),
              (QStringList{QStringLiteral("nueva|añadida"), QStringLiteral("vieja|cambiada")}));
}

// Relays a workstation's connections to the server, one after the other. Told to hold the
// server's answers, it keeps the next one from the workstation (the server has committed and
// answered, the workstation has not heard), until told to drop the connection as a dead
// server's would end.
class AnswerHoldingRelay {
public:
    explicit AnswerHoldingRelay(quint16 serverPort) {
        std::promise<quint16> listening;
        std::future<quint16> port = listening.get_future();
        thread_ = std::thread([this, serverPort, &listening] { run(serverPort, listening); });
        port_ = port.get();
    }
    ~AnswerHoldingRelay() {
        done_ = true;
        thread_.join();
    }
    AnswerHoldingRelay(const AnswerHoldingRelay &) = delete;
    AnswerHoldingRelay &operator=(const AnswerHoldingRelay &) = delete;

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    void holdAnswers() { hold_ = true; }
    bool holdsAnAnswer() const { return held_; }
    void dropHeld() { drop_ = true; }

private:
    void run(quint16 serverPort, std::promise<quint16> &listening) {
        QTcpServer relay;
        relay.listen(QHostAddress::LocalHost);
        listening.set_value(relay.serverPort());
        while (!done_) {
            if (!relay.waitForNewConnection(50))
                continue;
            std::unique_ptr<QTcpSocket> client(relay.nextPendingConnection());
            QTcpSocket server;
            server.connectToHost(QHostAddress::LocalHost, serverPort);
            if (!server.waitForConnected(5000))
                continue;
            pump(*client, server);
        }
    }

    void pump(QTcpSocket &client, QTcpSocket &server) {
        while (!done_ && client.state() == QAbstractSocket::ConnectedState) {
            if (drop_) {
                drop_ = hold_ = held_ = false;
                return; // both closed as they go: the held answer is never delivered
            }
            if (client.waitForReadyRead(5) || client.bytesAvailable() > 0) {
                server.write(client.readAll());
                server.waitForBytesWritten(1000);
            }
            if (server.state() == QAbstractSocket::ConnectedState
                && (server.waitForReadyRead(5) || server.bytesAvailable() > 0)) {
                if (hold_) {
                    held_ = true;
                    continue; // left unread in the socket
                }
                client.write(server.readAll());
                client.waitForBytesWritten(1000);
            }
        }
    }

    std::thread thread_;
    quint16 port_ = 0;
    std::atomic_bool done_{false}, hold_{false}, held_{false}, drop_{false};
};

// kill -9 after the commit of an apply and before its answer reached the workstation: the
// workstation reconnects and sends it again by itself, and the server, which recorded it with
// its changes, answers from that record instead of applying it twice.
TEST_P(KilledServer, AfterTheCommitOfAPostItsRetryAppliesNothingTwice) {
    AnswerHoldingRelay relay(program.port());
    std::optional<ServerError> failure;
    std::thread workstation([&] {
        failure = errorIfAny([&] {
            const std::unique_ptr<AppServer> client
                = connectToServer(relay.address(), user, password);
            client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA"));
            relay.holdAnswers();
            client->applyUpdates(
                dicla, {dictionaryRow(QStringLiteral("nueva"), QStringLiteral("una vez"))});
        });
    });
    const bool answered = waitUntil([&] { return relay.holdsAnAnswer(); });
    if (answered) {
        program.killNow();
        EXPECT_TRUE(program.waitForEnd());
        EXPECT_TRUE(program.start(program.port()));
    }
    relay.dropHeld();
    workstation.join();
    ASSERT_TRUE(answered) << "the server never answered the apply";
    EXPECT_FALSE(failure) << failure->message().toStdString();
    EXPECT_EQ(storedRows(database),
              (QStringList{QStringLiteral("nueva|una vez"), QStringLiteral("vieja|original")}));
}

INSTANTIATE_TEST_SUITE_P(Backends, KilledServer,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

// A network server in this process over the test's database; each workstation is a client of
// its own.
class Workstations : public BothBackends {
protected:
    void SetUp() override {
        BothBackends::SetUp();
        if (IsSkipped())
            return;
        ServerSettings settings;
        settings.openBackend = [this] { return database.open(); };
        loginFromUserFile(settings, writeUserFile(folder));
        // The workstations log in at once, all from this machine's address.
        settings.maxUnauthenticatedPerAddress = settings.maxUnauthenticated;
        network_ = std::make_unique<NetworkServer>(settings);
        port_ = network_->listen(QHostAddress::LocalHost, 0);
    }

    std::unique_ptr<AppServer> workstation() const {
        return connectToServer(QStringLiteral("127.0.0.1:%1").arg(port_), user, password);
    }

    QTemporaryDir folder;

private:
    std::unique_ptr<NetworkServer> network_; // its threads use the database: it stops first
    quint16 port_ = 0;
};

TEST_P(Workstations, FiftyPostingAtOnceLoseNoRow) {
    constexpr int workstations = 50;
    constexpr int rowsEach = 100;
    const QString remark = QStringLiteral("Contraseña demasiado común");
    const auto word = [](int w, int i) { return QStringLiteral("p%1-%2").arg(w).arg(i); };

    std::mutex failuresMutex;
    QStringList failures;
    const auto fail = [&](int w, const ServerError &error) {
        const std::lock_guard lock(failuresMutex);
        failures.append(QStringLiteral("puesto %1: %2").arg(w).arg(error.message()));
    };
    std::latch loggedIn(workstations); // then they all post at once
    std::vector<std::thread> threads;
    for (int w = 0; w < workstations; ++w) {
        threads.emplace_back([&, w] {
            std::unique_ptr<AppServer> client;
            try {
                client = workstation();
            } catch (const ServerError &error) {
                fail(w, error);
            }
            loggedIn.arrive_and_wait();
            if (!client)
                return;
            try {
                for (int i = 0; i < rowsEach; ++i) // one post per row, as a user posts
                    client->applyUpdates(dicla, {dictionaryRow(word(w, i), remark)});
            } catch (const ServerError &error) {
                fail(w, error);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(failures, QStringList{});

    QStringList expected;
    for (int w = 0; w < workstations; ++w) {
        for (int i = 0; i < rowsEach; ++i)
            expected.append(word(w, i) + u'|' + remark);
    }
    expected.sort();
    const QStringList stored = storedRows(database);
    EXPECT_EQ(stored.size(), workstations * rowsEach);
    EXPECT_TRUE(stored == expected) << "rows missing, repeated or foreign";
    // The total the dictionary tab shows, kept by the database as they posted.
    EXPECT_EQ(database.column(QStringLiteral("SELECT total FROM dictionary_count")),
              QStringList{QString::number(workstations * rowsEach)});
}

TEST_P(Workstations, SecondPostOfTheSameRecordIsRefusedAndOverwritesNothing) {
    server().applyUpdates(dicla,
                          {dictionaryRow(QStringLiteral("vieja"), QStringLiteral("original"))});
    const QString query = QStringLiteral("SELECT * FROM GN_DICLA");
    const std::unique_ptr<AppServer> first = workstation();
    const std::unique_ptr<AppServer> second = workstation();
    const DataPacket readByFirst = first->fetch(dicla, query);
    const DataPacket readBySecond = second->fetch(dicla, query);

    first->applyUpdates(dicla,
                        {changeOf(ChangeKind::Modify, readByFirst, 0,
                                  {{QStringLiteral("OBS_ERVA"), QStringLiteral("del primero")}})});
    for (const ChangeKind kind : {ChangeKind::Modify, ChangeKind::Delete}) {
        SCOPED_TRACE(kind == ChangeKind::Modify ? "Modify" : "Delete");
        const Values changed
            = kind == ChangeKind::Modify
                  ? Values{{QStringLiteral("OBS_ERVA"), QStringLiteral("del segundo")}}
                  : Values{};
        EXPECT_SERVER_ERROR(
            second->applyUpdates(dicla, {changeOf(kind, readBySecond, 0, changed)}),
            ErrorCategory::Conflict,
            "El registro fue modificado o eliminado por otro usuario después de leerlo. Vuelva a "
            "leer los datos e intente de nuevo.");
    }
    EXPECT_EQ(storedRows(database), QStringList{QStringLiteral("vieja|del primero")});
}

INSTANTIATE_TEST_SUITE_P(Backends, Workstations,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
