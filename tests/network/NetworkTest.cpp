// The application server over the network: a real server on a loopback port in this process,
// reached as the module reaches it, through the connection's protocol "tcp" and the host's
// globals; logins checked against a real user file; errors, timeouts and an unreachable server
// as the user would meet them.
#include "LoginSupport.h"
#include "TestDatabase.h"

#include "appserver/network/FrameIo.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/UserFile.h"
#include "framework/core/HostContext.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace appserver::test {
namespace {

using namespace appserver::network;

// Each name is the provider a request is addressed to. In these tests psegu goes with the table
// GN_PSEGU and dicla with GN_DICLA, while temporal carries free statements that belong to neither.
const QString psegu = QStringLiteral("DtsPGpPSegu");
const QString dicla = QStringLiteral("DtsPGnDicla");
const QString temporal = QStringLiteral("DtsPTemporal");
// The two passwords must differ: one user's serves as the wrong password for the other, and both
// are searched for in the log, so neither may be a word the server would write there for another
// reason.
const QString adminPassword = QStringLiteral("Clave-De-Prueba-1");
const QString otherPassword = QStringLiteral("Otra-Clave-2");

// A server on 127.0.0.1 over the test's database, with a user file of ADMIN and OTRO.
class NetworkFixture {
public:
    // Only the backend is chosen here. Nothing listens until start(), which lets a test use the
    // fixture for a server that was never started.
    explicit NetworkFixture(Backend backend)
        : database(backend) {}
    // The server's threads log into this fixture and use its database: they stop first.
    ~NetworkFixture() { server.reset(); }

    // The order matters: the user file is written and closed before the settings refer to it, and
    // the settings are complete before the server is built from them. A test calls this once,
    // before address() or client(), which need the port it stores.
    void start(int maxClients = 64) {
        usersPath = folder.filePath(QStringLiteral("usuarios"));
        QFile users(usersPath);
        EXPECT_TRUE(users.open(QIODevice::WriteOnly));
        // Few iterations: the hash's strength is not what these tests are about.
        users.write("# usuarios de prueba\n");
        users.write((userFileLine(QStringLiteral("ADMIN"), adminPassword, 1000) + u'\n').toUtf8());
        users.write((userFileLine(QStringLiteral("OTRO"), otherPassword, 1000) + u'\n').toUtf8());
        users.close();
        ServerSettings settings;
        // The callback captures this, so the fixture has to stay where it is and outlive the
        // server. Backend sessions opened through it reach the same database that the tests
        // inspect directly with database.open().
        settings.openBackend = [this] { return database.open(); };
        loginFromUserFile(settings, usersPath);
        settings.log = log.sink();
        settings.maxClients = maxClients;
        // Without a delay, the tests that log in wrongly on purpose don't wait for each refusal.
        settings.refusedLoginDelayMsecs = 0;
        server = std::make_unique<NetworkServer>(settings);
        // Port 0 asks the system for a free port, so runs side by side don't collide. The port
        // really taken is the return value, and address() is built from it.
        port = server->listen(QHostAddress::LocalHost, 0);
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port); }

    // Each call makes a new connection with its own login. A refusal or a failed connection leaves
    // as a ServerError from this call, which is what the tests of bad logins and full servers
    // catch.
    std::unique_ptr<AppServer> client(const QString &user = QStringLiteral("ADMIN"),
                                      const QString &password = adminPassword) const {
        return connectToServer(address(), user, password);
    }

    QStringList logLines() const { return log.lines(); }
    // The test:: qualifier is needed: inside the class the plain name finds this member, which
    // takes one argument and hides the function of the namespace.
    bool clientsBecome(int count) const { return test::clientsBecome(*server, count); }

    TestDatabase database;
    QTemporaryDir folder;
    QString usersPath;
    std::unique_ptr<NetworkServer> server;
    quint16 port = 0;
    // Members are destroyed in reverse order, so the log, declared after the server, would go
    // before it. The reset() in the destructor is what keeps the log alive until the server has
    // gone.
    ServerLog log;
};

// Each TEST_P of this suite runs once per backend, with a new fixture and so a new server, user
// file and log each time.
class Network : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        // The skip returns from SetUp() before a server is started, and GoogleTest then leaves out
        // the test's body, so no test here meets a fixture without its server.
        if (!net.database.available())
            GTEST_SKIP() << noPostgres;
        net.start();
    }

    NetworkFixture net{GetParam()};
};

// Compares columns and rows only; a caller that cares about more and next checks them itself. The
// sizes are asserted before anything is indexed, and a failed ASSERT leaves just this function:
// the calling test goes on.
void expectSamePacket(const DataPacket &actual, const DataPacket &expected) {
    ASSERT_EQ(actual.columns.size(), expected.columns.size());
    for (qsizetype i = 0; i < expected.columns.size(); ++i) {
        EXPECT_EQ(actual.columns[i].name, expected.columns[i].name);
        EXPECT_EQ(actual.columns[i].type, expected.columns[i].type);
        EXPECT_EQ(actual.columns[i].width, expected.columns[i].width);
        EXPECT_EQ(actual.columns[i].fixed, expected.columns[i].fixed);
    }
    ASSERT_EQ(actual.rows.size(), expected.rows.size());
    for (qsizetype r = 0; r < expected.rows.size(); ++r) {
        ASSERT_EQ(actual.rows[r].size(), expected.rows[r].size());
        for (qsizetype i = 0; i < expected.rows[r].size(); ++i) {
            const QVariant &a = actual.rows[r][i];
            const QVariant &e = expected.rows[r][i];
            // The type is compared apart from the value because QVariant finds numbers of
            // different types equal: an int 2 equals a double 2.0. A value that changed type on
            // the way would pass the second check alone.
            EXPECT_EQ(a.typeId(), e.typeId()) << expected.columns[i].name.toStdString();
            EXPECT_EQ(a, e) << expected.columns[i].name.toStdString();
        }
    }
}

TEST_P(Network, ServesTheModuleThroughTheConnectionsTcpProtocol) {
    // open() takes no arguments and finds address, user and password through this login, so it has
    // to exist before the connection is opened.
    const HostLogin login(net.address(), QStringLiteral("ADMIN"), adminPassword);
    fw::SDCOMConnection connection;
    connection.open();
    EXPECT_EQ(gStCodiUsua, QStringLiteral("ADMIN"));
    AppServer &remote = connection.server();

    // A leap day at the last millisecond before midnight: a lost millisecond, a rounding up or a
    // shift of time zone would show as another value or another day.
    const QDateTime stamp(QDate(2024, 2, 29), QTime(23, 59, 59, 999));
    // Each value is one that a careless encoding would change: letters outside ASCII, the lowest
    // 16-bit integer, a fraction with no exact binary form, and an empty text beside a null, which
    // must stay distinct.
    remote.applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1},
                                          {QStringLiteral("ACT_USUA"), QStringLiteral("ÑANDÚ")},
                                          {QStringLiteral("ACT_HORA"), stamp},
                                          {QStringLiteral("LON_MAXI"), -32768},
                                          {QStringLiteral("NUM_DBLO"), 0.1},
                                          {QStringLiteral("CON_NUCA"), QStringLiteral("")},
                                          {QStringLiteral("CON_TDIN"), QVariant()}})});
    // A second session on the same database without the network in between. What it returns is the
    // expected value, so the test needs no table of what each backend gives for each type.
    const std::unique_ptr<AppServer> direct = net.database.open();
    for (const QString &query :
         {QStringLiteral("SELECT * FROM GN_PSEGU"),
          QStringLiteral("SELECT 12345678901 AS grande, 2.5 AS real, 'ñ' AS texto, NULL AS nada, "
                         "'' AS vacio, ACT_HORA FROM GN_PSEGU WHERE LON_MAXI = ?")}) {
        SCOPED_TRACE(query.toStdString());
        // Only the second query has a placeholder. The -32768 bound to it is the LON_MAXI inserted
        // above, so it finds that row and also shows a negative parameter arriving intact. The
        // same query returns 12345678901, which doesn't fit in 32 bits.
        const QVariantList params = query.contains(u'?') ? QVariantList{-32768} : QVariantList{};
        expectSamePacket(remote.fetch(psegu, query, params), direct->fetch(psegu, query, params));
    }
    const QVariant now = connection.AppServer().call(QStringLiteral("BuscarFechaServidor"));
    EXPECT_EQ(now.typeId(), QMetaType::Double);
    EXPECT_EQ(fromOleDate(now.toDouble()), fixedNow());
    // Arguments travel: the server's own method sees them and refuses them.
    EXPECT_SERVER_ERROR(connection.AppServer().call(QStringLiteral("BuscarFechaServidor"),
                                                    {QStringLiteral("ñ"), 2, QVariant()}),
                        ErrorCategory::Refused,
                        "BuscarFechaServidor lleva 0 argumento(s) y recibió 3");
}

TEST_P(Network, CarriesEveryErrorAsTheDatabaseServerThrewIt) {
    const std::unique_ptr<AppServer> remote = net.client();
    const std::unique_ptr<AppServer> direct = net.database.open();
    remote->applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1}})});
    // This copy of the row is taken before the next statement sets LON_MAXI to 4. A later change
    // built from it still carries the old values, which is how the Conflict case below gets its
    // conflict.
    const DataPacket stale = direct->fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU"));
    direct->applyUpdates(psegu,
                         {changeOf(ChangeKind::Modify, stale, 0, {{QStringLiteral("LON_MAXI"), 4}},
                                   {QStringLiteral("COD_MODU")})});

    // Each case fails without changing data, so it can run twice, first on the direct session and
    // then on the remote one, and meet the same state. The Duplicate case relies on the row with
    // COD_MODU 1 inserted above.
    const std::vector<std::pair<const char *, std::function<void(AppServer &)>>> failures{
        {"Refused",
         [](AppServer &s) { s.fetch(temporal, QStringLiteral("DELETE FROM GN_DICLA")); }},
        {"Statement",
         [](AppServer &s) { s.fetch(temporal, QStringLiteral("SELECT * FROM NADA")); }},
        {"Duplicate",
         [](AppServer &s) {
             s.applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1}})});
         }},
        {"Conflict",
         [&](AppServer &s) {
             s.applyUpdates(
                 psegu, {changeOf(ChangeKind::Modify, stale, 0, {{QStringLiteral("LON_MAXI"), 5}},
                                  {QStringLiteral("COD_MODU")})});
         }},
        {"UnknownMethod", [](AppServer &s) { s.call(QStringLiteral("Nada")); }},
    };
    for (const auto &[name, fail] : failures) {
        SCOPED_TRACE(name);
        const std::optional<ServerError> there = errorOf([&] { fail(*direct); });
        const std::optional<ServerError> here = errorOf([&] { fail(*remote); });
        // Both calls must have failed before either error is read: dereferencing an empty optional
        // is undefined.
        ASSERT_TRUE(there && here);
        EXPECT_EQ(here->category(), there->category());
        EXPECT_EQ(here->message(), there->message());
        EXPECT_EQ(here->nativeCode(), there->nativeCode());
        EXPECT_EQ(here->statement(), there->statement());
    }
    // The connection survives its errors.
    EXPECT_NO_THROW(remote->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

TEST_P(Network, LogsThatAStatementFailedButNotTheDataItsMessageQuotes) {
    const std::unique_ptr<AppServer> remote = net.client();
    // The text stands where a table name goes, so the database's complaint about a missing table
    // quotes it. The user's error has to contain it and the log must not, which shows that the two
    // are written separately.
    const QString secret = QStringLiteral("Secreto-En-El-Mensaje");
    const std::optional<ServerError> error = errorOf(
        [&] { remote->fetch(dicla, QStringLiteral("SELECT * FROM \"%1\"").arg(secret)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Statement);
    EXPECT_TRUE(error->message().contains(secret)) << error->message().toStdString();
    const QStringList lines = net.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.contains(QStringLiteral("error (orden)"));
    })) << lines.join(u'\n').toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

// Some causes come from the machine, not from the data: the log names them.
TEST_P(Network, LogsACauseOfARefusedStatementThatQuotesNoData) {
    const std::unique_ptr<AppServer> remote = net.client();
    const QString secret = QStringLiteral("Secreto-De-La-Fila");
    QList<RowDelta> rows;
    // The rows must outgrow the file limit set below. The 18 letters of the text and the digits of
    // i make 900,000 + 238,890 = 1,138,890 bytes of keys alone, more than the 1,048,576 allowed.
    for (int i = 0; i < 50'000; ++i)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), secret + QString::number(i)}}));
    QString cause;
    std::optional<ServerError> error;
    if (GetParam() == Backend::Postgres) {
        cause = QStringLiteral("el disco está lleno");
        // The trigger makes PostgreSQL report a full disk without filling one. Its message quotes
        // the row's key while its error code names the cause, so the log can only pass by taking
        // the cause from the code and leaving the message out.
        net.database.exec(QStringLiteral(
            "CREATE FUNCTION lleno() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
            "EXCEPTION 'sin sitio para %', NEW.nom_clav USING ERRCODE = 'disk_full'; END $$"));
        net.database.exec(QStringLiteral("CREATE TRIGGER lleno BEFORE INSERT ON gn_dicla FOR EACH "
                                         "ROW EXECUTE FUNCTION lleno()"));
        error = errorOf([&] { remote->applyUpdates(dicla, rows); });
    } else {
        // The server's writes run in this process: its file-size limit is theirs.
        cause = QStringLiteral("error de lectura o escritura");
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with an error instead, which SQLite can report. The previous handler is kept
        // to be put back.
        const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit previous{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Only the soft limit drops, to 1 MiB. The hard limit keeps its value, since an
        // unprivileged process that lowers it can't raise it again and the restoration below would
        // fail.
        const rlimit limit{1 << 20, previous.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        // Just this call runs under the limit, which holds for every file the process writes. It
        // is lifted before the checks, so whatever they write is not cut short.
        error = errorOf([&] { remote->applyUpdates(dicla, rows); });
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousSignal);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Statement);
    EXPECT_TRUE(error->message().contains(cause)) << error->message().toStdString();
    const QStringList lines = net.logLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const QString &line) {
        // The whole phrase is required, cause included: a line that merely said the statement was
        // refused would not tell an operator that the machine is at fault.
        return line.contains(QStringLiteral("error (orden): la base de datos rechazó la orden: ")
                             + cause);
    })) << lines.join(u'\n').toStdString();
    for (const QString &line : lines)
        EXPECT_FALSE(line.contains(secret)) << line.toStdString();
}

TEST_P(Network, ClientDatasetOpensAndPostsThroughTheServer) {
    const HostLogin login(net.address(), QStringLiteral("ADMIN"), adminPassword);
    fw::SDCOMConnection connection;
    // The dataset is declared after the connection it is given a pointer to, so it is destroyed
    // first.
    fw::SClientDataSet dataset;
    dataset.ProviderName = dicla;
    dataset.CommandText = QStringLiteral("SELECT * FROM GN_DICLA");
    dataset.setRemoteServer(&connection);
    dataset.open();
    dataset.append();
    dataset.fieldByName(QStringLiteral("NOM_CLAV")).setValue(QStringLiteral("123456"));
    dataset.post();
    // Read through a separate session, so the row must have reached the database at post(): a row
    // held only in the dataset would not be seen here.
    const DataPacket stored
        = net.database.open()->fetch(dicla, QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA"));
    ASSERT_EQ(stored.rows.size(), 1);
    EXPECT_EQ(stored.rows[0][0], QVariant(QStringLiteral("123456")));
}

// Packets and counts travel as the backend gives them; a whole fetch of more rows than one
// network packet still comes whole and in order.
TEST_P(Network, ServesPacketsAndCountsAsTheBackendDoes) {
    const std::unique_ptr<AppServer> direct = net.database.open();
    QList<RowDelta> rows;
    // The keys run from C0 to C10004. The query's parameter leaves out C3, hence 10,004 rows with
    // it and 10,005 without.
    for (int n = 0; n < 10'005; ++n)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("C%1").arg(n)}}));
    direct->applyUpdates(dicla, rows);
    const std::unique_ptr<AppServer> remote = net.client();
    const QString all = QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE NOM_CLAV <> ?");
    const QVariantList params{QStringLiteral("C3")};

    PacketPlace place;
    // Three packets of 4 take 12 of the 10,004 rows, so each one must say that more remain. Both
    // sessions continue from the place the remote one returned, which also checks that this place
    // survives the trip to the client and back.
    for (int packet = 0; packet < 3; ++packet) {
        SCOPED_TRACE(packet);
        const DataPacket a = remote->fetchPacket(dicla, all, params, place, 4);
        const DataPacket b = direct->fetchPacket(dicla, all, params, place, 4);
        expectSamePacket(a, b);
        EXPECT_TRUE(a.more);
        EXPECT_EQ(a.next.atStart, b.next.atStart);
        EXPECT_EQ(a.next.afterRow, b.next.afterRow);
        place = a.next;
    }
    EXPECT_EQ(remote->count(dicla, all, params), 10'004);
    EXPECT_EQ(remote->count(dicla, QStringLiteral("SELECT * FROM GN_DICLA ORDER BY 1")), 10'005);
    // Without an order of its own the command's rows may come in another order: the same rows.
    const auto sorted = [](const DataPacket &packet) {
        QStringList keys;
        for (const QVariantList &row : packet.rows)
            keys.append(row.value(0).toString());
        keys.sort();
        return keys;
    };
    const DataPacket whole = remote->fetch(dicla, all, params);
    EXPECT_FALSE(whole.more);
    EXPECT_EQ(sorted(whole), sorted(direct->fetch(dicla, all, params)));
    EXPECT_SERVER_ERROR(remote->count(dicla, QStringLiteral("DELETE FROM GN_DICLA")),
                        ErrorCategory::Refused, "Solo se admite una consulta SELECT");
}

TEST_P(Network, ServesClientsAtTheSameTime) {
    std::vector<std::thread> workstations;
    // Written by several threads, so it is atomic.
    std::atomic<int> failures{0};
    for (int w = 0; w < 4; ++w) {
        // w is captured by value because the loop changes it while the threads run. The rest is
        // captured by reference, which holds because all threads are joined before those variables
        // go out of scope.
        workstations.emplace_back([&, w] {
            try {
                const std::unique_ptr<AppServer> client = net.client();
                for (int i = 0; i < 10; ++i) {
                    // Workstation and turn make each key unique, such as w2-7, so no insert can
                    // fail as a duplicate and any error comes from the server's handling of
                    // simultaneous clients.
                    client->applyUpdates(dicla,
                                         {insertOf({{QStringLiteral("NOM_CLAV"),
                                                     QStringLiteral("w%1-%2").arg(w).arg(i)}})});
                    client->fetch(dicla, QStringLiteral("SELECT count(*) FROM GN_DICLA"));
                }
            } catch (const ServerError &error) {
                ADD_FAILURE() << error.message().toStdString();
                ++failures;
            }
        });
    }
    // The joins come before the count is read: 4 workstations with 10 rows each must leave 40.
    for (std::thread &workstation : workstations)
        workstation.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(net.database.open()
                  ->fetch(dicla, QStringLiteral("SELECT count(*) AS n FROM GN_DICLA"))
                  .rows[0][0],
              QVariant(40));
}

// The process's soft limit of open descriptors, lowered for a test and put back after it.
class LoweredDescriptorLimit {
public:
    // Only the soft limit is changed. The hard one stays as it was, so the destructor may raise
    // the soft limit back without privileges.
    explicit LoweredDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    // A copy would restore the limit a second time, at the end of its own life, so copying is
    // ruled out.
    LoweredDescriptorLimit(const LoweredDescriptorLimit &) = delete;
    LoweredDescriptorLimit &operator=(const LoweredDescriptorLimit &) = delete;

private:
    rlimit saved_{};
};

// Near the process's descriptor limit a new client is turned away with the usual answer:
// running out of them would end the whole server.
TEST_P(Network, NearItsDescriptorLimitTurnsClientsAwayInsteadOfRunningOut) {
    // Declared outside the block so that the connections outlive the lowered limit and can be
    // tried again once it is lifted.
    std::vector<std::unique_ptr<AppServer>> clients;
    std::optional<ServerError> refused;
    {
        // The limit is set relative to the descriptors already open, because the test process has
        // its own. The 120 to spare are shared by both ends of each connection, as client and
        // server live in the same process.
        const LoweredDescriptorLimit limit(NetworkServer::descriptorsOpen() + 120);
        // 64 is also the server's own maximum here, so the loop stops before that limit could be
        // the cause of a refusal. If all 64 got in, nothing was refused and the assertion below
        // fails.
        while (!refused && clients.size() < 64) {
            refused = errorIfAny([&] {
                std::unique_ptr<AppServer> client = net.client();
                client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA"));
                // A client is kept only after its fetch succeeded, so each one in the list is
                // known to have worked before the refusal.
                clients.push_back(std::move(client));
            });
        }
    }
    ASSERT_TRUE(refused) << "64 clients fit in 120 descriptors";
    // The answer names the configured maximum of 64 even though fewer clients are connected: it is
    // the same text as for a server that is really full.
    EXPECT_TRUE(refused->message().contains(QStringLiteral("atiende ya a 64 clientes")))
        << refused->message().toStdString();
    EXPECT_GT(clients.size(), 0U);
    for (const auto &client : clients)
        EXPECT_NO_THROW(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
    clients.clear();
    // The server has to have dropped the old clients before the next one tries, or their
    // descriptors would still count against it.
    ASSERT_TRUE(net.clientsBecome(0));
    EXPECT_NO_THROW(net.client()->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

INSTANTIATE_TEST_SUITE_P(Backends, Network, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         BackendName());

// The rest does not depend on the database behind the server.
class NetworkSqlite : public ::testing::Test {
protected:
    // Not started here: each test calls start() with the limit it needs, or leaves it out to have
    // no server at all.
    NetworkFixture net{Backend::Sqlite};
};

TEST_F(NetworkSqlite, RefusesAWrongLoginAndNeverLogsAPassword) {
    net.start();
    struct Attempt {
        QString user, password;
    };
    // In turn: another user's password, the right name in the wrong case, an unknown user and an
    // empty password. All four must get the same words, so the answer doesn't reveal whether the
    // name exists.
    for (const Attempt &attempt : {Attempt{QStringLiteral("ADMIN"), otherPassword},
                                   Attempt{QStringLiteral("admin"), adminPassword},
                                   Attempt{QStringLiteral("NADIE"), adminPassword},
                                   Attempt{QStringLiteral("ADMIN"), QString()}}) {
        const HostLogin login(net.address(), attempt.user, attempt.password);
        fw::SDCOMConnection connection;
        EXPECT_SERVER_ERROR(connection.open(), ErrorCategory::Refused,
                            QStringLiteral("rechazó el inicio de sesión del usuario \"%1\": "
                                           "usuario o contraseña incorrectos")
                                .arg(attempt.user)
                                .toUtf8()
                                .constData());
        EXPECT_FALSE(connection.connected());
    }
    // Who may, still can.
    EXPECT_NO_THROW(net.client(QStringLiteral("OTRO"), otherPassword)
                        ->call(QStringLiteral("BuscarFechaServidor")));

    const QStringList log = net.logLines();
    // NADIE tried once, so exactly one line may name that refusal; a second would mean that one
    // attempt was logged or checked twice.
    EXPECT_TRUE(
        log.filter(QStringLiteral("inicio de sesión rechazado para el usuario \"NADIE\"")).size()
        == 1)
        << log.join(u'\n').toStdString();
    EXPECT_EQ(log.filter(QStringLiteral("sesión iniciada por el usuario \"OTRO\"")).size(), 1);
    for (const QString &line : log) {
        EXPECT_FALSE(line.contains(adminPassword)) << line.toStdString();
        EXPECT_FALSE(line.contains(otherPassword)) << line.toStdString();
    }
}

TEST_F(NetworkSqlite, RefusesEveryLoginWhenTheUserFileIsUnreadable) {
    net.start();
    // Removed after the server started, so the login must depend on the file as it is at that
    // moment. The error is of category Connection, not Refused: the user's password was not found
    // wrong, it couldn't be checked.
    QFile::remove(net.usersPath);
    EXPECT_SERVER_ERROR(net.client(), ErrorCategory::Connection,
                        "no puede comprobar usuarios en este momento");
    EXPECT_EQ(
        net.logLines().filter(QStringLiteral("No se puede leer el archivo de usuarios")).size(), 1);
}

// Listening without a port lets the system pick a free one. The probe closes as it goes out of
// scope on return, so nothing is listening on the number handed back.
quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

TEST_F(NetworkSqlite, NamesHostAndPortOfAnUnreachableServer) {
    const quint16 port = closedPort();
    const HostLogin login(QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("ADMIN"),
                          adminPassword);
    fw::SDCOMConnection connection;
    EXPECT_SERVER_ERROR(connection.open(), ErrorCategory::Connection,
                        QStringLiteral("No se puede conectar con el servidor de aplicaciones en "
                                       "127.0.0.1:%1: no hay ningún servidor de aplicaciones "
                                       "escuchando en ese puerto.")
                            .arg(port)
                            .toUtf8()
                            .constData());
}

TEST_F(NetworkSqlite, GivesUpOnAServerThatDoesNotAnswer) {
    QTcpServer silent; // accepts connections (the system does) and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    ClientOptions options;
    // Short enough to keep the test quick, and an unusual figure to find in the message: the text
    // must quote the timeout that was set.
    options.requestTimeoutMsecs = 300;
    // The client is built directly because connectToServer(), as used here, takes no options. The
    // constructor itself waits for an answer to the login, so the timeout is thrown from it.
    EXPECT_SERVER_ERROR(NetworkClient({QStringLiteral("127.0.0.1"), silent.serverPort()},
                                      QStringLiteral("ADMIN"), adminPassword, options),
                        ErrorCategory::Connection,
                        QStringLiteral("El servidor de aplicaciones en 127.0.0.1:%1 no respondió "
                                       "en 300 milisegundos")
                            .arg(silent.serverPort())
                            .toUtf8()
                            .constData());
}

struct AddressCase {
    const char *name;
    const char *server;
    const char *fragment;
};

// GoogleTest finds this by the argument's type and prints the case's name in its reports;
// otherwise it would print the bytes of the struct.
void PrintTo(const AddressCase &c, std::ostream *out) {
    *out << c.name;
}

// Blanks alone count as no server, and 0 and 65536 are the nearest numbers outside the valid range
// of 1 to 65535. The last case opens a bracket that is never closed, so where the host ends can't
// be told.
const AddressCase badAddresses[] = {
    {"Empty", "  ", "No se indicó el servidor de aplicaciones"},
    {"PortNotANumber", "servidor:http", "el puerto \"http\" no es un número de 1 a 65535"},
    {"PortZero", "servidor:0", "el puerto \"0\" no es un número"},
    {"PortTooBig", "servidor:65536", "el puerto \"65536\" no es un número"},
    {"NoHost", ":7420", "falta el nombre del servidor"},
    {"OpenBracket", "[::1:7420", "falta el ']'"},
};

class BadAddress : public ::testing::TestWithParam<AddressCase> {};

// No server is started: the error has to come from reading the address, and its text from the part
// that is wrong.
TEST_P(BadAddress, IsAConnectionErrorNamingIt) {
    const HostLogin login(QString::fromUtf8(GetParam().server), QStringLiteral("ADMIN"),
                          adminPassword);
    fw::SDCOMConnection connection;
    EXPECT_SERVER_ERROR(connection.open(), ErrorCategory::Connection, GetParam().fragment);
}

INSTANTIATE_TEST_SUITE_P(Addresses, BadAddress, ::testing::ValuesIn(badAddresses), CaseName());

TEST(ServerAddress, ReadsHostAndPort) {
    const auto check = [](const char *text, const char *host, quint16 port) {
        const ServerAddress address = parseServerAddress(QString::fromLatin1(text));
        EXPECT_EQ(address.host, QString::fromLatin1(host)) << text;
        EXPECT_EQ(address.port, port) << text;
    };
    // The cases cover a name with its port, blanks around an address, and IPv6. Brackets are what
    // separates an IPv6 host from its port: "[::1]:7001" gives port 7001, while "::1" without them
    // is all host and takes the default port.
    check("servidor.empresa.local:7000", "servidor.empresa.local", 7000);
    check(" 10.0.0.5 ", "10.0.0.5", defaultPort);
    check("[::1]:7001", "::1", 7001);
    check("::1", "::1", defaultPort);
}

TEST_F(NetworkSqlite, ReconnectsAfterTheServerCameBack) {
    net.start();
    const std::unique_ptr<AppServer> client = net.client();
    client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA"));
    // Kept so that the server can return on the same port: listening on 0 again could give
    // another, and the client knows only the address it was made with.
    const quint16 port = net.port;
    net.server->close();
    // The first request after the loss must fail visibly rather than be repeated unseen. The same
    // client object, with no new login by the test, then works once the server is back.
    EXPECT_SERVER_ERROR(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")),
                        ErrorCategory::Connection,
                        QStringLiteral("Se perdió la conexión con el servidor de aplicaciones en "
                                       "127.0.0.1:%1.")
                            .arg(port)
                            .toUtf8()
                            .constData());
    net.server->listen(QHostAddress::LocalHost, port);
    EXPECT_NO_THROW(client->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

TEST_F(NetworkSqlite, TurnsAwayClientsBeyondItsLimit) {
    net.start(1);
    auto first = net.client();
    EXPECT_SERVER_ERROR(net.client(), ErrorCategory::Connection,
                        "atiende ya a 1 clientes, su máximo");
    // Destroying the client closes its connection, but the server has to notice that before its
    // only place is free, hence the wait for zero clients.
    first.reset();
    ASSERT_TRUE(net.clientsBecome(0));
    EXPECT_NO_THROW(net.client());
}

TEST_F(NetworkSqlite, AnswersWhatIsNotItsProtocolAndKeepsServing) {
    net.start();
    // Sends raw bytes on a plain socket, without the client's own code. An ASSERT that fails here
    // leaves only this lambda, so the remaining cases still run.
    const auto send = [&](const QByteArray &bytes, const char *fragment) {
        SCOPED_TRACE(fragment);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, net.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        // One Error frame that says why, then the server closes the connection.
        QByteArray answer;
        ASSERT_EQ(readFrame(socket, answer, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Ok);
        QDataStream in(answer);
        prepare(in);
        quint8 kind = 0;
        in >> kind;
        ASSERT_EQ(kind, static_cast<quint8>(MessageKind::Error));
        const std::optional<ServerError> error = readError(in);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->message().contains(QString::fromUtf8(fragment)))
            << error->message().toStdString();
        // Nothing may follow the error: a second read has to find the connection closed, not
        // another frame and not a timeout.
        EXPECT_EQ(readFrame(socket, answer, maxReplyFrame, QDeadlineTimer(10'000)),
                  FrameStatus::Closed);
    };
    // A frame begins with its length in four bytes. Read that way, "GET " is 0x47455420, or
    // 1,195,725,856 bytes, which must be refused from the length alone.
    send(QByteArrayLiteral("GET / HTTP/1.0\r\n\r\n"), "supera el tamaño máximo"); // huge frame
    // A correct length of 3 with a body that is no message: the frame is accepted as such and its
    // content is what gets refused.
    send(QByteArray::fromHex("00000003") + QByteArrayLiteral("abc"), "espera primero el inicio");
    // This one is a well-formed request, sent too early: without a login first, even a valid Fetch
    // is not carried out.
    send(frame(message(MessageKind::Fetch,
                       [](QDataStream &out) {
                           out << QStringLiteral("DtsPTemporal") << QStringLiteral("SELECT 1");
                       })),
         "espera primero el inicio de sesión");
    EXPECT_NO_THROW(net.client()->fetch(temporal, QStringLiteral("SELECT 1 AS uno")));
}

TEST(UserFile, VerifiesPasswordsAndExplainsAMalformedLine) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("usuarios"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The password has letters outside ASCII and a space, so it must be encoded alike when the
    // line is written and when it is verified.
    file.write(
        (userFileLine(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1"), 1000) + u'\n').toUtf8());
    file.write("\n# comentario\n");
    file.close();
    const UserFile users(path);
    // check() returns the number of users; the blank line and the comment don't count.
    EXPECT_EQ(users.check(), 1);
    EXPECT_TRUE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 1")));
    EXPECT_FALSE(users.verify(QStringLiteral("ADMIN"), QStringLiteral("ñandú 2")));
    EXPECT_FALSE(users.verify(QStringLiteral("ADMIN"), QString()));
    EXPECT_FALSE(users.verify(QStringLiteral("NADIE"), QStringLiteral("ñandú 1")));
    // The file must hold no readable part of the password, only what was derived from it.
    EXPECT_FALSE(QString::fromUtf8(QFile(path).readAll()).contains(QStringLiteral("ñandú")));

    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("OTRO:secreto\n");
    file.close();
    // The bad entry follows the user, a blank line and a comment, so it is number 4: lines are
    // counted as an editor shows them. The object was made before the entry was added, so check()
    // has to read the file anew.
    EXPECT_SERVER_ERROR(users.check(), ErrorCategory::Connection,
                        "la línea 4 usa un método de hash desconocido (\"secreto\")");
}

} // namespace
} // namespace appserver::test
