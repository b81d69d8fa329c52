// Reads streamed as they are read: the backend hands a read's rows on a part at a time
// (AppServer::streamPacket) and the network server writes each part as a frame of its own, so
// that it never holds more than one part of a read, whatever its shape and size. The rows, their
// columns and the refusals are those of the same read whole; the bounds of a request still stop
// it midway, and the session serves the next request.
#include "LoginSupport.h"
#include "TestDatabase.h"

#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/Requests.h"
#include "appserver/network/UserFile.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <atomic>
#include <climits>
#include <thread>

namespace appserver::test {
namespace {

using namespace appserver::network;

const QString dicla = QStringLiteral("DtsPGnDicla");
const QString temporal = QStringLiteral("DtsPTemporal");
// Rows that take milliseconds each to make (a count redone for every row), without end.
const QString slowRows = QStringLiteral(
    "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r) "
    "SELECT n, (SELECT count(*) FROM generate_series(1, 50000 + n % 2) AS g) AS c FROM r");

QString key(int n) {
    return QStringLiteral("C%1").arg(n, 6, 10, QLatin1Char('0'));
}

void addPasswords(AppServer &server, int count) {
    QList<RowDelta> rows;
    for (int n = 0; n < count; ++n) {
        // Remarks of many widths, the longest early on: a width by values must see every part.
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), key(n)},
                              {QStringLiteral("OBS_ERVA"), QString(n == 1 ? 40 : n % 7, u'r')}}));
    }
    server.applyUpdates(dicla, rows);
}

// A streamed read, its parts kept apart.
struct Streamed {
    std::vector<DataPacket> parts;
    DataPacket last;

    QList<QVariantList> rows() const {
        QList<QVariantList> all;
        for (const DataPacket &part : parts)
            all.append(part.rows.toList());
        all.append(last.rows.toList());
        return all;
    }
};

Streamed stream(AppServer &server, const QString &provider, const QString &command, int maxRows,
                int partRows) {
    Streamed streamed;
    streamed.last = server.streamPacket(provider, command, {}, PacketPlace{}, maxRows, partRows,
                                        [&](DataPacket &part) { streamed.parts.push_back(part); });
    return streamed;
}

void expectSameColumns(const QList<Column> &actual, const QList<Column> &expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(actual[i].name, expected[i].name);
        EXPECT_EQ(actual[i].type, expected[i].type);
        EXPECT_EQ(actual[i].width, expected[i].width);
        EXPECT_EQ(actual[i].fixed, expected[i].fixed);
    }
}

// --- the backend's parts ---

struct StreamCase {
    const char *name;
    int tableRows;
    const char *command;
    int maxRows; // of the packet asked for
    int partRows;
    int expectedRows;
    bool more;
    bool typedByValues = false; // a column SQLite types by its values
};

const StreamCase streamCases[] = {
    // Commands that cannot page: every row, whatever the packet asked for.
    {"OrderedEmpty", 0, "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC", 5, 4, 0, false},
    {"OrderedOnePart", 4, "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC", 5, 4, 4, false},
    {"OrderedPartPlusOne", 5, "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC", 5, 4, 5, false},
    {"OrderedManyParts", 23, "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC", 5, 4, 23, false},
    {"WidthByValues", 23,
     "SELECT NOM_CLAV, upper(OBS_ERVA) AS mayusculas FROM GN_DICLA ORDER BY NOM_CLAV DESC", 5, 4,
     23, false, true},
    {"UnionAll", 10,
     "SELECT NOM_CLAV FROM GN_DICLA WHERE NOM_CLAV < 'C000005' UNION ALL "
     "SELECT NOM_CLAV FROM GN_DICLA WHERE NOM_CLAV >= 'C000005' ORDER BY 1",
     3, 4, 10, false},
    // A packet larger than a part comes in parts too, its one row more left out.
    {"PagedInParts", 23, "SELECT * FROM GN_DICLA", 10, 4, 10, true},
    {"PagedToTheEnd", 23, "SELECT * FROM GN_DICLA", 30, 4, 23, false},
    {"PagedExactlyParts", 8, "SELECT * FROM GN_DICLA", 8, 4, 8, false},
};

using Stream = BackendCase<StreamCase>;

TEST_P(Stream, GivesTheRowsAndColumnsOfTheSameReadWhole) {
    const StreamCase &c = param();
    if (c.tableRows > 0)
        addPasswords(server(), c.tableRows);
    const QString command = QString::fromLatin1(c.command);
    const Streamed streamed = stream(server(), dicla, command, c.maxRows, c.partRows);
    const DataPacket whole = server().fetchPacket(dicla, command, {}, PacketPlace{}, c.maxRows);

    EXPECT_EQ(streamed.rows(), whole.rows);
    EXPECT_EQ(streamed.rows().size(), c.expectedRows);
    expectSameColumns(streamed.last.columns, whole.columns);
    EXPECT_EQ(streamed.last.more, c.more);
    EXPECT_EQ(streamed.last.next.atStart, whole.next.atStart);
    EXPECT_EQ(streamed.last.next.afterRow, whole.next.afterRow);
    if (GetParam().backend == Backend::Sqlite && c.typedByValues)
        return; // SQLite types such a column by every value of it: the read comes whole
    // No part holds more rows than a part may, and none comes short before the last.
    for (const DataPacket &part : streamed.parts) {
        EXPECT_EQ(part.rows.size(), c.partRows);
        EXPECT_EQ(part.columns.size(), whole.columns.size());
    }
    EXPECT_LE(streamed.last.rows.size(), c.partRows);
    EXPECT_EQ(streamed.parts.size(),
              c.expectedRows == 0 ? 0 : static_cast<size_t>((c.expectedRows - 1) / c.partRows));
}

INSTANTIATE_TEST_SUITE_P(Backends, Stream, ::testing::ValuesIn(onBothBackends(streamCases)),
                         BackendCaseName());

// --- bounds and failures midway (PostgreSQL: the backend that streams) ---

class StreamMidway : public ::testing::Test {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
        server = database.open();
        addPasswords(*server, 3);
    }
    // The server still serves, after what went before.
    void expectServing() {
        EXPECT_EQ(server->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")).rows.size(), 3);
    }
    // Rows 1..count of n, each with a text of that many characters.
    static QString series(int count, int characters = 10) {
        return QStringLiteral("SELECT n, repeat('x', %2) AS t FROM generate_series(1, %1) AS n")
            .arg(count)
            .arg(characters);
    }

    TestDatabase database{Backend::Postgres};
    std::unique_ptr<AppServer> server;
    std::vector<DataPacket> parts;
    const AppServer::PacketPart keep = [this](DataPacket &part) { parts.push_back(part); };
};

TEST_F(StreamMidway, AStatementThatFailsAfterSomeRowsFailsAsTheReadWhole) {
    const QString failing
        = QStringLiteral("SELECT 100 / (15 - n) AS x FROM generate_series(1, 30) AS n");
    const std::optional<ServerError> whole = errorOf([&] { server->fetch(temporal, failing); });
    ASSERT_TRUE(whole);
    const std::optional<ServerError> streamed
        = errorOf([&] { server->streamPacket(temporal, failing, {}, {}, 100, 4, keep); });
    ASSERT_TRUE(streamed);
    EXPECT_EQ(streamed->category(), whole->category());
    EXPECT_EQ(streamed->message(), whole->message());
    EXPECT_EQ(parts.size(), 3u) << "the rows before the failure went on";
    expectServing();
}

// The caller that stops taking parts (a workstation gone) ends the read at once: the rest of
// the statement, which has no end, is cancelled, not read.
TEST_F(StreamMidway, AReadItsCallerLeavesIsCancelledAndTheSessionGoesOn) {
    struct Enough {};
    const auto leaveAtTheSecond = [&](DataPacket &part) {
        keep(part);
        if (parts.size() == 2)
            throw Enough{};
    };
    EXPECT_THROW(server->streamPacket(temporal, slowRows, {}, {}, 100, 2, leaveAtTheSecond),
                 Enough);
    EXPECT_EQ(parts.size(), 2u);
    expectServing();
    server->applyUpdates(dicla, {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("tras")}})});
    EXPECT_EQ(server->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")).rows.size(), 4);
}

TEST_F(StreamMidway, TheStatementTimeBoundsTheWholeRead) {
    server->setRequestLimits({std::chrono::milliseconds(300), 0});
    // Each row takes milliseconds to make: the read as a whole, never one row, passes the bound.
    EXPECT_SERVER_ERROR(server->streamPacket(temporal, slowRows, {}, {}, 100, 1, keep),
                        ErrorCategory::Refused, "La orden tardó más de 300 ms, el tiempo máximo");
    EXPECT_FALSE(parts.empty());
    expectServing();
}

// What the server holds at once is bounded: a read larger than the bound passes part by part,
// and a part that alone passes it is refused as its rows are read.
TEST_F(StreamMidway, TheReplySizeBoundsEachPart) {
    server->setRequestLimits({std::chrono::milliseconds(0), 64 * 1024});
    const char *refusal = "La respuesta a la consulta supera 64 KiB, el tamaño máximo";
    EXPECT_SERVER_ERROR(server->fetch(temporal, series(300, 1000)), ErrorCategory::Refused,
                        refusal);
    const Streamed whole{{},
                         server->streamPacket(temporal, series(300, 1000), {}, {}, 100, 10, keep)};
    EXPECT_EQ(parts.size() * 10 + whole.last.rows.size(), 300u);
    parts.clear();
    EXPECT_SERVER_ERROR(server->streamPacket(temporal, series(300, 1000), {}, {}, 100, 100, keep),
                        ErrorCategory::Refused, refusal);
    EXPECT_TRUE(parts.empty());
    expectServing();
}

// --- the network server: a frame per part ---

class StreamOverTheNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
        direct = database.open();
        addPasswords(*direct, rows);
    }

    // A server on 127.0.0.1 over the database, whose clients' requests are bounded by limits.
    void start(const RequestLimits &limits = {}) {
        const QString users = folder.filePath(QStringLiteral("usuarios"));
        QFile file(users);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write((userFileLine(QStringLiteral("ADMIN"), password, 1000) + u'\n').toUtf8());
        file.close();
        ServerSettings settings;
        settings.openBackend = [this] { return database.open(); };
        loginFromUserFile(settings, users);
        settings.log = log.sink();
        settings.requestLimits = limits;
        settings.refusedLoginDelayMsecs = 0;
        server = std::make_unique<NetworkServer>(settings);
        port = server->listen(QHostAddress::LocalHost, 0);
        address = QStringLiteral("127.0.0.1:%1").arg(port);
        client = anotherClient();
    }

    std::unique_ptr<AppServer> anotherClient() const {
        return connectToServer(address, QStringLiteral("ADMIN"), password);
    }

    static constexpr int rows = 2 * streamedPacketRows + 5;
    quint16 port = 0;
    QString address;
    const QString password = QStringLiteral("Clave-De-Prueba-1");
    const QString ordered = QStringLiteral("SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC");
    TestDatabase database{Backend::Postgres};
    std::unique_ptr<AppServer> direct;
    QTemporaryDir folder;
    ServerLog log;
    std::unique_ptr<NetworkServer> server;
    std::unique_ptr<AppServer> client;
};

// The request handler writes the rows of a read that cannot page as frames of a packet's rows
// each, before the answer.
TEST_F(StreamOverTheNetwork, TheHandlerWritesAFrameForEachPacketOfRows) {
    const QByteArray request = message(MessageKind::FetchPacket, [&](QDataStream &out) {
        out << dicla << ordered;
        writeValues(out, {});
        writePlace(out, PacketPlace{});
        out << qint32(250);
    });
    std::vector<QByteArray> frames;
    DataPacket served;
    const QByteArray answer = handleRequest(
        request, *direct, served, [&](const QByteArray &part) { frames.push_back(part); });
    ASSERT_EQ(frames.size(), 2u);
    QList<QVariantList> all;
    for (const QByteArray &part : frames) {
        ASSERT_EQ(part.front(), static_cast<char>(MessageKind::PacketPart));
        QDataStream in(part.sliced(1));
        prepare(in);
        const DataPacket packet = readPacket(in);
        EXPECT_EQ(packet.rows.size(), streamedPacketRows);
        all.append(packet.rows.toList());
    }
    EXPECT_EQ(answer.front(), static_cast<char>(MessageKind::Packet));
    EXPECT_EQ(served.rows.size(), 5);
    all.append(served.rows.toList());
    EXPECT_EQ(all, direct->fetch(dicla, ordered).rows);
}

TEST_F(StreamOverTheNetwork, AWorkstationGetsEveryRowInOrder) {
    start();
    const DataPacket whole = client->fetch(dicla, ordered);
    const DataPacket expected = direct->fetch(dicla, ordered);
    EXPECT_EQ(whole.rows, expected.rows);
    expectSameColumns(whole.columns, expected.columns);
    const DataPacket packet = client->fetchPacket(dicla, ordered, {}, PacketPlace{}, 250);
    EXPECT_EQ(packet.rows.size(), rows) << "a command that cannot page comes whole";
    EXPECT_FALSE(packet.more);
}

// A refusal after some frames went out reaches the workstation as the refusal, and its
// connection serves the next request.
TEST_F(StreamOverTheNetwork, ARefusalAfterSomeFramesIsTheWorkstationsError) {
    start({std::chrono::milliseconds(0), 16 * 1024 * 1024});
    const QString failing
        = QStringLiteral("SELECT n, 100 / (%1 - n) AS x FROM generate_series(1, %2) AS n")
              .arg(streamedPacketRows + 10)
              .arg(streamedPacketRows * 2);
    EXPECT_SERVER_ERROR(client->fetch(temporal, failing), ErrorCategory::Statement,
                        "La consulta no es válida");
    // A part alone over the reply's bound (a whole packet's rows take 8 MiB).
    EXPECT_SERVER_ERROR(
        client->fetch(temporal,
                      QStringLiteral("SELECT n, repeat('x', 1000) AS t FROM generate_series(1, "
                                     "30000) AS n ORDER BY n")),
        ErrorCategory::Refused, "La respuesta a la consulta supera 16 MiB");
    EXPECT_EQ(client->fetch(dicla, ordered).rows.size(), rows);
}

TEST_F(StreamOverTheNetwork, TheStatementTimeStopsAStreamedRead) {
    start({std::chrono::milliseconds(500), 0});
    EXPECT_SERVER_ERROR(client->fetch(temporal, slowRows), ErrorCategory::Refused,
                        "La orden tardó más de 500 ms");
    EXPECT_EQ(client->fetch(dicla, ordered).rows.size(), rows);
}

// Passes a workstation's connections on to a server as a slow network would: each frame of a
// read's answer (its parts and its last packet) is held for a while first. After silentAfter of
// them, the connection passes nothing more from the server until the workstation leaves.
class SlowLink {
public:
    SlowLink(quint16 serverPort, std::chrono::milliseconds hold, int silentAfter = INT_MAX)
        : thread_([=, this] { run(serverPort, hold, silentAfter); }) {
        ready_.wait(false);
    }
    ~SlowLink() {
        stop_ = true;
        thread_.join();
    }
    SlowLink(const SlowLink &) = delete;
    SlowLink &operator=(const SlowLink &) = delete;
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_.load()); }

private:
    void run(quint16 serverPort, std::chrono::milliseconds hold, int silentAfter) {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost);
        port_ = listener.serverPort();
        ready_ = true;
        ready_.notify_all();
        while (!stop_) {
            if (!listener.waitForNewConnection(20))
                continue;
            const std::unique_ptr<QTcpSocket> workstation(listener.nextPendingConnection());
            QTcpSocket server;
            server.connectToHost(QHostAddress::LocalHost, serverPort);
            if (!server.waitForConnected(5000))
                continue;
            pass(*workstation, server, hold, silentAfter);
        }
    }

    void pass(QTcpSocket &workstation, QTcpSocket &server, std::chrono::milliseconds hold,
              int silentAfter) {
        int held = 0;
        QByteArray fromServer;
        while (!stop_ && workstation.state() == QAbstractSocket::ConnectedState) {
            workstation.waitForReadyRead(5);
            if (workstation.bytesAvailable() > 0) {
                server.write(workstation.readAll());
                server.waitForBytesWritten(1000);
            }
            server.waitForReadyRead(5);
            fromServer += server.readAll();
            while (fromServer.size() >= 4 && held < silentAfter) {
                const qsizetype size = 4 + qFromBigEndian<quint32>(fromServer.constData());
                if (fromServer.size() < size)
                    break;
                const char kind = size > 4 ? fromServer[4] : 0;
                if (kind == char(MessageKind::PacketPart) || kind == char(MessageKind::Packet)) {
                    std::this_thread::sleep_for(hold);
                    ++held;
                }
                workstation.write(fromServer.first(size));
                workstation.waitForBytesWritten(1000);
                fromServer.remove(0, size);
            }
        }
    }

    std::atomic_bool stop_ = false;
    std::atomic_bool ready_ = false;
    std::atomic<quint16> port_ = 0;
    std::thread thread_;
};

// A workstation waits for the server's next frame, not for the whole of a streamed read: one
// whose parts come each well within its wait may take longer than that as a whole. A server
// silent for longer after some parts is given up on as one that never answered.
TEST_F(StreamOverTheNetwork, TheWorkstationsWaitStartsAgainAtEachPart) {
    start();
    const int partsOfTheRead = 6;
    const QString read = QStringLiteral("SELECT n FROM generate_series(1, %1) AS n ORDER BY n")
                             .arg(partsOfTheRead * streamedPacketRows);
    ClientOptions options;
    options.requestTimeoutMsecs = 1000;
    const auto through = [&](const SlowLink &link) {
        return connectToServer(link.address(), QStringLiteral("ADMIN"), password, options);
    };
    {
        const SlowLink slow(port, std::chrono::milliseconds(300));
        const DataPacket whole = through(slow)->fetch(temporal, read);
        ASSERT_EQ(whole.rows.size(), partsOfTheRead * streamedPacketRows);
        EXPECT_EQ(whole.rows.last().first().toLongLong(), partsOfTheRead * streamedPacketRows);
    }
    const SlowLink stalled(port, std::chrono::milliseconds(0), 1);
    EXPECT_SERVER_ERROR(
        through(stalled)->fetch(temporal, read), ErrorCategory::Connection,
        QStringLiteral("El servidor de aplicaciones en %1 no respondió en 1 segundo; se cerró "
                       "la conexión.")
            .arg(stalled.address())
            .toUtf8()
            .constData());
    EXPECT_EQ(client->fetch(dicla, ordered).rows.size(), rows) << "the server serves on";
}

// The identity of a row a workstation inserts travels back with the apply's answer, and the
// rows to leave out with its later packets: another workstation's change to that row before
// they come does not show it twice.
TEST_F(StreamOverTheNetwork, AWorkstationsOwnNewRowComesOnce) {
    start();
    fw::SDCOMConnection connection;
    connection.setServer(anotherClient());
    fw::SClientDataSet dataSet;
    dataSet.ProviderName = dicla;
    dataSet.CommandText = QStringLiteral("SELECT * FROM GN_DICLA");
    dataSet.PacketRecords = 5;
    dataSet.setRemoteServer(&connection);
    dataSet.open();
    dataSet.append();
    dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("NUEVA"));
    dataSet.post();
    ASSERT_TRUE(dataSet.canFetchMore());
    // Another workstation changes it before the packet that holds it comes.
    const DataPacket now
        = direct->fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA WHERE NOM_CLAV = 'NUEVA'"));
    direct->applyUpdates(dicla, {changeOf(ChangeKind::Modify, now, 0,
                                          {{QStringLiteral("OBS_ERVA"), QStringLiteral("otra")}})});
    dataSet.last();
    int seen = 0;
    for (int row = 0; row < dataSet.recordCount(); ++row)
        seen += dataSet.valueAt(row, dataSet.fieldByName(QStringLiteral("NOM_CLAV"))).toString()
                == QLatin1String("NUEVA");
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(dataSet.recordCount(), rows + 1);
}

} // namespace
} // namespace appserver::test
