// What the network server costs a workstation, and how it holds up under many of them.
//
// 0. The protocol's codec alone on the dictionary's rows built in memory: encoding and decoding
//    a reply as the server and the client do, against the same bytes written and read value by
//    value through QDataStream.
// 1. Opening the weak-password dictionary (GN_DICLA, provider "DtsPGnDicla", 100,000 distinct
//    rows by default) from PostgreSQL: through a NetworkServer on loopback reached with
//    connectToServer, as a workstation does; into a client dataset (SClientDataSet) over such a
//    connection; through the PostgreSQL backend in-process; and, as the reference, the real psql
//    copying the same rows to /dev/null. psql is timed as a whole process (start, connect, copy)
//    and also copying no rows, so its start-up can be told apart from the copy.
// 2. Round trips of "BuscarFechaServidor" and a whole fetch on SQLite and PostgreSQL, in-process
//    against over TCP.
// 3. Throughput of 1, 10 and 50 clients at once, each on a thread of its own with a connection
//    of its own: "post" applies one new dictionary row per request, as a user posting a record;
//    "fetch" looks one row up by its key. Logins happen before the clock starts.
//
// Every figure is the median of several runs, and ratios are against a reference measured in
// the same run. Needs TARVEX_TEST_POSTGRES for everything but the codec and the SQLite rows
// (scripts/bench-network.sh runs it with a throw-away cluster); the benchmark works in a schema
// of its own and drops it.
//
//   network_bench [--rows N] [--runs N] [--seconds S] [--clients 1,10,50] [--parts open,...]

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/Protocol.h"
#include "appserver/network/UserFile.h"
#include "appserver/postgresql/PostgresServer.h"
#include "bench/support/DictionaryDataSet.h"
#include "bench/support/PostgresAdmin.h"
#include "bench/support/Psql.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace appserver;
using SteadyClock = std::chrono::steady_clock;

const QString dictionary = QStringLiteral("DtsPGnDicla");
const QString benchUser = QStringLiteral("BENCH");
const QString benchPassword = QStringLiteral("banco-de-pruebas");

struct Options {
    int rows = 100'000;
    int runs = 5;
    double seconds = 2.0;
    std::vector<int> clients{1, 10, 50};
    QStringList parts{QStringLiteral("codec"), QStringLiteral("open"), QStringLiteral("trips"),
                      QStringLiteral("throughput")};
    bool has(const char *part) const { return parts.contains(QLatin1String(part)); }
};

double msecsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double percentile(std::vector<double> &sorted, double fraction) {
    if (sorted.empty())
        return 0.0;
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

// Median milliseconds of one request, each run repeating it repeat times.
double medianMsecs(int runs, int repeat, const std::function<void()> &request) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = SteadyClock::now();
        for (int i = 0; i < repeat; ++i)
            request();
        times.push_back(msecsSince(start) / repeat);
    }
    return median(times);
}

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

// Words a weak-password dictionary holds; each row adds its number, so every key is distinct.
const char *const words[] = {"contraseña", "123456", "qwerty", "futbol", "españa",
                             "barcelona",  "madrid", "dragon", "sol",    "amor"};
constexpr int wordCount = static_cast<int>(std::size(words));
const char *const remarks[]
    = {"De la lista de las más usadas", "Nombre propio con cifras", "Secuencia de teclado",
       "Palabra del diccionario con año", "Equipo de fútbol"};
const char *const editors[] = {"ADMIN", "JPEREZ", "MGARCIA", "SOPORTE"};

QString keyOf(long i) {
    return QString::fromUtf8(words[i % wordCount]) + QString::number(i);
}

// A SQL array literal of constant words (none comes from outside the program).
QByteArray arrayLiteral(const char *const *items, std::size_t count) {
    QByteArray sql = "ARRAY[";
    for (std::size_t i = 0; i < count; ++i)
        sql += (i ? ",'" : "'") + QByteArray(items[i]) + "'";
    return sql + "]";
}

using Admin = bench::PostgresAdmin;

// The rows of a dictionary that has grown over years: each stamped at its own moment by one of
// a few administrators, some changed since.
void fillPostgres(Admin &admin, const QString &schema, int rows) {
    admin.exec("INSERT INTO " + schema.toUtf8()
               + ".gn_dicla (act_usua, act_hora, act_esta, nom_clav, obs_erva) "
                 "SELECT ("
               + arrayLiteral(editors, std::size(editors))
               + ")[1 + i % 4], "
                 "timestamp '2015-01-05 08:00' + i * interval '97 seconds' "
                 "+ (i % 1000) * interval '1 millisecond', "
                 "CASE WHEN i % 10 = 0 THEN 'M' ELSE 'A' END, ("
               + arrayLiteral(words, std::size(words)) + ")[1 + i % "
               + QByteArray::number(wordCount) + "] || i, ("
               + arrayLiteral(remarks, std::size(remarks))
               + ")[1 + i % 5] || ' (entrada ' || i || ')' "
                 "FROM generate_series(0, "
               + QByteArray::number(rows - 1) + ") AS i");
    admin.exec("ANALYZE " + schema.toUtf8() + ".gn_dicla");
}

FieldDelta field(const char *name, ColumnType type, QVariant value) {
    return FieldDelta{QString::fromLatin1(name), type, InUpdate | InWhere, {},
                      std::move(value),          true};
}

// A new dictionary row as a client dataset posts it.
RowDelta newRow(const QString &key, long i) {
    return RowDelta{
        ChangeKind::Insert,
        {field("ACT_USUA", ColumnType::String, QString::fromLatin1(editors[i % 4])),
         field("ACT_HORA", ColumnType::DateTime,
               QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addMSecs(i * 1'237)),
         field("ACT_ESTA", ColumnType::String, QStringLiteral("A")),
         field("NOM_CLAV", ColumnType::String, key),
         field("OBS_ERVA", ColumnType::String,
               QStringLiteral("%1 (nueva %2)").arg(QString::fromUtf8(remarks[i % 5])).arg(i))}};
}

void fillSqlite(AppServer &server, int rows) {
    QList<RowDelta> inserts;
    inserts.reserve(rows);
    for (int i = 0; i < rows; ++i)
        inserts.append(newRow(keyOf(i), i));
    server.applyUpdates(dictionary, inserts);
}

struct Login {
    QString server;
    std::unique_ptr<AppServer> connect() const {
        return network::connectToServer(server, benchUser, benchPassword);
    }
};

// A NetworkServer on loopback over the backend that open makes, one per client.
struct LoopbackServer {
    std::unique_ptr<network::NetworkServer> server;
    Login login;

    LoopbackServer(std::function<std::unique_ptr<AppServer>()> open, const QString &users) {
        network::ServerSettings settings;
        settings.openBackend = std::move(open);
        settings.maxClients = 128;
        network::loginFromUserFile(settings, users);
        server = std::make_unique<network::NetworkServer>(settings);
        const quint16 port = server->listen(QHostAddress::LocalHost, 0);
        login.server = QStringLiteral("127.0.0.1:%1").arg(port);
    }
};

void expectRows(const DataPacket &packet, int rows, const char *what) {
    if (packet.rows.size() != rows)
        fail(QStringLiteral("%1 gave %2 rows instead of %3")
                 .arg(QString::fromLatin1(what))
                 .arg(packet.rows.size())
                 .arg(rows));
}

// The protocol's first codec, value by value through a QDataStream on a QBuffer: the reference
// the codec is measured against. It writes the same bytes, for the types a dictionary holds.
namespace streamed {

void writeValue(QDataStream &out, const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        out << quint8(0);
        return;
    case QMetaType::Int:
        out << quint8(1) << qint32(value.toInt());
        return;
    case QMetaType::QString:
        out << quint8(4) << value.toString();
        return;
    case QMetaType::QDateTime: {
        const QDateTime local = value.toDateTime().toLocalTime();
        out << quint8(5) << qint64(local.date().toJulianDay())
            << qint32(local.time().msecsSinceStartOfDay());
        return;
    }
    default:
        fail(QStringLiteral("the reference codec does not write %1")
                 .arg(QString::fromLatin1(value.typeName())));
    }
}

QVariant readValue(QDataStream &in) {
    quint8 tag = 0;
    in >> tag;
    switch (tag) {
    case 0:
        return {};
    case 1: {
        qint32 number = 0;
        in >> number;
        return number;
    }
    case 4: {
        QString text;
        in >> text;
        return text;
    }
    case 5: {
        qint64 day = 0;
        qint32 msecs = 0;
        in >> day >> msecs;
        return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(msecs));
    }
    default:
        in.setStatus(QDataStream::ReadCorruptData);
        return {};
    }
}

QByteArray message(const DataPacket &packet) {
    return network::message(network::MessageKind::Packet, [&](QDataStream &out) {
        out << quint32(packet.columns.size());
        for (const Column &column : packet.columns)
            out << column.name << quint8(column.type) << qint32(column.width) << column.fixed;
        out << quint32(packet.rows.size());
        for (const QVariantList &row : packet.rows) {
            out << quint32(row.size());
            for (const QVariant &value : row)
                writeValue(out, value);
        }
    });
}

DataPacket read(const QByteArray &reply) {
    QDataStream in(reply);
    network::prepare(in);
    quint8 kind = 0;
    quint32 count = 0;
    in >> kind >> count;
    DataPacket packet;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        Column column;
        quint8 type = 0;
        qint32 width = 0;
        in >> column.name >> type >> width >> column.fixed;
        column.type = static_cast<ColumnType>(type);
        column.width = width;
        packet.columns.append(column);
    }
    in >> count;
    for (quint32 r = 0; r < count && in.status() == QDataStream::Ok; ++r) {
        quint32 values = 0;
        in >> values;
        QVariantList row;
        for (quint32 i = 0; i < values && in.status() == QDataStream::Ok; ++i)
            row.append(readValue(in));
        packet.rows.append(row);
    }
    if (in.status() != QDataStream::Ok)
        fail(QStringLiteral("the reference codec could not read the reply"));
    return packet;
}

} // namespace streamed

struct CodecTimes {
    std::vector<double> encode, decode, encodeStreamed, decodeStreamed;
    qsizetype replyBytes = 0;
};

// The server's encoding of a reply and the client's decoding, through the protocol as they call
// it, against the reference codec; checks that both write the same bytes.
void timeCodec(const DataPacket &packet, CodecTimes &times) {
    QByteArray reply;
    {
        const auto start = SteadyClock::now();
        reply = network::message(network::MessageKind::Packet,
                                 [&](QDataStream &out) { network::writePacket(out, packet); });
        times.encode.push_back(msecsSince(start));
    }
    QByteArray reference;
    {
        const auto start = SteadyClock::now();
        reference = streamed::message(packet);
        times.encodeStreamed.push_back(msecsSince(start));
    }
    if (reply != reference)
        fail(QStringLiteral("the codec and the reference codec wrote different bytes"));
    times.replyBytes = reply.size();
    {
        const auto start = SteadyClock::now();
        QDataStream in(reply);
        network::prepare(in);
        quint8 kind = 0;
        in >> kind;
        const DataPacket decoded = network::readPacket(in);
        times.decode.push_back(msecsSince(start));
        expectRows(decoded, static_cast<int>(packet.rows.size()), "decoding the reply");
        if (in.status() != QDataStream::Ok || decoded.rows != packet.rows)
            fail(QStringLiteral("the reply decoded is not the packet encoded"));
    }
    {
        const auto start = SteadyClock::now();
        const DataPacket decoded = streamed::read(reference);
        times.decodeStreamed.push_back(msecsSince(start));
        expectRows(decoded, static_cast<int>(packet.rows.size()), "the reference decoding");
    }
}

// The dictionary's rows as the server serves them (strings without trailing blanks), built in
// memory: the codec alone, with no database.
DataPacket dictionaryPacket(int rows) {
    DataPacket packet;
    packet.columns = {{QStringLiteral("act_usua"), ColumnType::String, 8, true},
                      {QStringLiteral("act_hora"), ColumnType::DateTime, 0, false},
                      {QStringLiteral("act_esta"), ColumnType::String, 1, true},
                      {QStringLiteral("nom_clav"), ColumnType::String, 100, true},
                      {QStringLiteral("obs_erva"), ColumnType::String, 255, true}};
    packet.rows.reserve(rows);
    const QDateTime first(QDate(2015, 1, 5), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        packet.rows.append(
            {QString::fromLatin1(editors[i % 4]), first.addMSecs(i * 97'000LL + i % 1000),
             i % 10 == 0 ? QStringLiteral("M") : QStringLiteral("A"), keyOf(i),
             QStringLiteral("%1 (entrada %2)").arg(QString::fromUtf8(remarks[i % 5])).arg(i)});
    }
    return packet;
}

// prefix begins the names of the lines, as part of the case above them or alone.
void printCodec(const CodecTimes &times, const char *prefix,
                const std::function<void(const char *, const std::vector<double> &)> &line) {
    const auto named = [&](const char *name, const std::vector<double> &t) {
        line((std::string(prefix) + name).c_str(), t);
    };
    named("encoding the reply (writePacket)", times.encode);
    named("decoding the reply (readPacket)", times.decode);
    named("the same value by value through QDataStream: encoding", times.encodeStreamed);
    named("the same value by value through QDataStream: decoding", times.decodeStreamed);
}

// The reply's size, and the codec against the reference.
void printCodecRatios(const CodecTimes &times, int rows) {
    std::printf("\n   reply frame %.1f MiB (%.0f bytes a row)\n",
                static_cast<double>(times.replyBytes) / (1024.0 * 1024.0),
                static_cast<double>(times.replyBytes) / rows);
    std::printf("   ratio encoding / value by value:              %6.2f\n",
                median(times.encode) / median(times.encodeStreamed));
    std::printf("   ratio decoding / value by value:              %6.2f\n",
                median(times.decode) / median(times.decodeStreamed));
}

// The codec alone on rows built in memory: needs no database.
void codecAlone(const Options &options) {
    const DataPacket packet = dictionaryPacket(options.rows);
    CodecTimes times;
    timeCodec(packet, times); // once before the clock
    times = {};
    for (int r = 0; r < options.runs; ++r)
        timeCodec(packet, times);
    std::printf("\n0. The codec alone: %d dictionary rows built in memory, median of %d runs "
                "(the reply as a network fetch sends it)\n\n",
                options.rows, options.runs);
    std::printf("   %-56s %9s %8s %8s\n", "case", "median ms", "min", "max");
    printCodec(times, "", [](const char *name, const std::vector<double> &t) {
        std::printf("   %-56s %9.1f %8.1f %8.1f\n", name, median(t),
                    *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()));
    });
    printCodecRatios(times, options.rows);
}

void openDictionary(const Options &options, const QString &cluster, const QString &inSchema,
                    const QString &schema, const LoopbackServer &remote) {
    const QString psql = bench::findPsql();
    if (psql.isEmpty())
        fail(QStringLiteral("no psql found (PG_BINDIR, /usr/lib/postgresql/*/bin, PATH)"));
    const QString copyAll
        = QStringLiteral("\\copy (SELECT * FROM %1.gn_dicla) to /dev/null").arg(schema);
    const QString copyNone
        = QStringLiteral("\\copy (SELECT * FROM %1.gn_dicla LIMIT 0) to /dev/null").arg(schema);
    const QString query = QStringLiteral("SELECT * FROM GN_DICLA");

    const std::unique_ptr<AppServer> local = openPostgresServer(inSchema);
    const std::unique_ptr<AppServer> client = remote.login.connect();
    fw::SDCOMConnection connection;
    connection.setServer(remote.login.connect());
    fw::SClientDataSet set;
    bench::declareDictionary(set, connection);

    // Once each before the clock: the cluster's caches, the sessions' first statements.
    bench::runPsql(psql, cluster, copyAll);
    expectRows(local->fetch(dictionary, query), options.rows, "the in-process fetch");
    const DataPacket sample = client->fetch(dictionary, query);
    expectRows(sample, options.rows, "the network fetch");
    set.open();
    set.last(); // the dataset fetches in packets: last() reads every row
    if (set.recordCount() != options.rows)
        fail(QStringLiteral("the dataset holds %1 records instead of %2")
                 .arg(set.recordCount())
                 .arg(options.rows));
    set.close();

    // The cases take turns, so that a slow moment of the machine does not fall on one alone.
    std::vector<double> psqlAll, psqlNone, inProcess, overTcp, dataSet;
    CodecTimes codec;
    for (int r = 0; r < options.runs; ++r) {
        psqlNone.push_back(bench::runPsql(psql, cluster, copyNone));
        psqlAll.push_back(bench::runPsql(psql, cluster, copyAll));
        {
            const auto start = SteadyClock::now();
            const DataPacket packet = local->fetch(dictionary, query);
            inProcess.push_back(msecsSince(start));
        }
        {
            const auto start = SteadyClock::now();
            const DataPacket packet = client->fetch(dictionary, query);
            overTcp.push_back(msecsSince(start));
        }
        {
            const auto start = SteadyClock::now();
            set.open();
            set.last();
            dataSet.push_back(msecsSince(start));
            set.close();
        }
        // The server's encoding of the reply and the client's decoding, on their own.
        timeCodec(sample, codec);
    }

    const double reference = median(psqlAll);
    const double startUp = median(psqlNone);
    const double copyAlone = std::max(reference - startUp, 0.001);
    const double network = median(overTcp);
    std::printf("\n1. Opening GN_DICLA: %d rows, median of %d runs (psql: %s)\n\n", options.rows,
                options.runs, qPrintable(psql));
    std::printf("   %-64s %9s %8s %8s %8s\n", "case", "median ms", "x psql", "min", "max");
    const auto line = [&](const char *name, const std::vector<double> &times) {
        const double ms = median(times);
        std::printf("   %-64s %9.1f %8.2f %8.1f %8.1f\n", name, ms, ms / reference,
                    *std::min_element(times.begin(), times.end()),
                    *std::max_element(times.begin(), times.end()));
    };
    line("psql \\copy (SELECT * ...) to /dev/null, whole run", psqlAll);
    line("psql \\copy of no rows (start-up and connection)", psqlNone);
    line("PostgreSQL backend in-process: fetch", inProcess);
    line("network server on loopback: connectToServer fetch", overTcp);
    printCodec(codec, "  of it, ", line);
    line("network server + SClientDataSet open", dataSet);
    printCodecRatios(codec, options.rows);
    std::printf("   ratio network / psql whole run:              %6.2f\n", network / reference);
    std::printf("   ratio network / psql copy alone (less start): %6.2f\n", network / copyAlone);
    std::printf("   ratio network / in-process:                   %6.2f\n",
                network / median(inProcess));
}

// One request's round trip and the whole dictionary, in-process against over TCP.
void roundTrips(const char *database, AppServer &local, AppServer &remote, int runs, int rows) {
    const QString query = QStringLiteral("SELECT * FROM GN_DICLA");
    const double fetchLocal
        = medianMsecs(runs, 1, [&] { expectRows(local.fetch(dictionary, query), rows, "fetch"); });
    const double fetchRemote
        = medianMsecs(runs, 1, [&] { expectRows(remote.fetch(dictionary, query), rows, "fetch"); });
    const auto call = [](AppServer &s) { s.call(QStringLiteral("BuscarFechaServidor")); };
    const double callLocal = medianMsecs(runs, 200, [&] { call(local); });
    const double callRemote = medianMsecs(runs, 200, [&] { call(remote); });
    std::printf("   %-11s fetch %7d rows %10.4f %10.4f %8.2f\n", database, rows, fetchLocal,
                fetchRemote, fetchRemote / fetchLocal);
    std::printf("   %-11s BuscarFechaServidor %10.4f %10.4f %8.2f\n", database, callLocal,
                callRemote, callRemote / callLocal);
}

enum class Load { Post, Fetch };

struct RunResult {
    double seconds = 0;
    long requests = 0;
    std::vector<double> latencies; // milliseconds, sorted
};

// clients connections at once, each on a thread of its own; every phase of phases runs for
// seconds on all of them together, and the clock runs from its start to the end of the last
// client's last request.
std::vector<RunResult> concurrent(const Login &login, int clients, const std::vector<Load> &phases,
                                  double seconds, int rows, std::atomic<long> &nextRow) {
    std::barrier sync(clients + 1);
    std::vector<std::vector<std::vector<double>>> latencies(
        static_cast<std::size_t>(clients), std::vector<std::vector<double>>(phases.size()));
    std::vector<QString> errors(static_cast<std::size_t>(clients));
    std::atomic<SteadyClock::rep> deadline{0};
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(clients));
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const auto me = static_cast<std::size_t>(c);
            std::unique_ptr<AppServer> client;
            try {
                client = login.connect();
            } catch (const ServerError &error) {
                errors[me] = error.message();
            }
            std::mt19937 random(static_cast<unsigned>(c) + 1u);
            std::uniform_int_distribution<int> anyRow(0, rows - 1);
            const QString lookup = QStringLiteral("SELECT * FROM GN_DICLA WHERE NOM_CLAV = ?");
            sync.arrive_and_wait(); // logged in
            for (std::size_t p = 0; p < phases.size(); ++p) {
                sync.arrive_and_wait(); // start
                const SteadyClock::time_point end{SteadyClock::duration(deadline.load())};
                std::vector<double> &mine = latencies[me][p];
                try {
                    while (client && errors[me].isEmpty() && SteadyClock::now() < end) {
                        const auto start = SteadyClock::now();
                        if (phases[p] == Load::Post) {
                            const long i = nextRow++;
                            client->applyUpdates(dictionary,
                                                 {newRow(QStringLiteral("nueva-%1").arg(i), i)});
                        } else {
                            const DataPacket found
                                = client->fetch(dictionary, lookup, {keyOf(anyRow(random))});
                            if (found.rows.size() != 1)
                                errors[me] = QStringLiteral("a lookup found %1 rows")
                                                 .arg(found.rows.size());
                        }
                        mine.push_back(msecsSince(start));
                    }
                } catch (const ServerError &error) {
                    errors[me] = error.message();
                }
                sync.arrive_and_wait(); // done
            }
            client.reset();
        });
    }
    sync.arrive_and_wait();
    std::vector<RunResult> results;
    for (std::size_t p = 0; p < phases.size(); ++p) {
        const auto start = SteadyClock::now();
        deadline = (start
                    + std::chrono::duration_cast<SteadyClock::duration>(
                        std::chrono::duration<double>(seconds)))
                       .time_since_epoch()
                       .count();
        sync.arrive_and_wait();
        sync.arrive_and_wait();
        RunResult result;
        result.seconds = msecsSince(start) / 1000.0;
        for (const auto &client : latencies)
            result.latencies.insert(result.latencies.end(), client[p].begin(), client[p].end());
        result.requests = static_cast<long>(result.latencies.size());
        std::sort(result.latencies.begin(), result.latencies.end());
        results.push_back(std::move(result));
    }
    for (std::thread &thread : threads)
        thread.join();
    for (const QString &error : errors) {
        if (!error.isEmpty())
            fail(QStringLiteral("a client failed: %1").arg(error));
    }
    return results;
}

void throughput(const Options &options, const Login &login, Admin &admin, const QString &schema) {
    std::vector<Load> phases;
    for (int r = 0; r < options.runs; ++r)
        phases.insert(phases.end(), {Load::Post, Load::Fetch});
    std::atomic<long> nextRow{0};

    std::printf("\n3. Throughput of concurrent clients (each its own connection and thread; "
                "median of %d runs of %.1f s; logins before the clock)\n",
                options.runs, options.seconds);
    std::printf("   post:  one new GN_DICLA row per request (applyUpdates, one Insert)\n"
                "   fetch: one GN_DICLA row looked up by NOM_CLAV (fetch with one parameter)\n"
                "   x1: requests/s over those of the load's first line (%d client%s); p50, p99: "
                "one request's latency in the median run\n\n",
                options.clients.front(), options.clients.front() == 1 ? "" : "s");
    std::printf("   %-6s %7s %12s %12s %10s %10s %9s %9s\n", "load", "clients", "requests/s",
                "per client", "total x1", "client x1", "p50 ms", "p99 ms");
    // The first line of each load is the reference: one client, unless --clients says otherwise.
    struct Reference {
        double total = 0;
        int clients = 0;
    };
    Reference first[2];
    for (int clients : options.clients) {
        const std::vector<RunResult> results
            = concurrent(login, clients, phases, options.seconds, options.rows, nextRow);
        for (const Load load : {Load::Post, Load::Fetch}) {
            std::vector<const RunResult *> runs;
            for (std::size_t p = 0; p < phases.size(); ++p) {
                if (phases[p] == load)
                    runs.push_back(&results[p]);
            }
            std::sort(runs.begin(), runs.end(), [](const RunResult *a, const RunResult *b) {
                return static_cast<double>(a->requests) / a->seconds
                       < static_cast<double>(b->requests) / b->seconds;
            });
            RunResult middle = *runs[runs.size() / 2];
            const double total = static_cast<double>(middle.requests) / middle.seconds;
            Reference &one = first[load == Load::Post ? 0 : 1];
            if (one.clients == 0)
                one = {total, clients};
            const double perClient = total / clients;
            std::printf("   %-6s %7d %12.0f %12.1f %10.2f %10.2f %9.2f %9.2f\n",
                        load == Load::Post ? "post" : "fetch", clients, total, perClient,
                        total / one.total, perClient / (one.total / one.clients),
                        percentile(middle.latencies, 0.50), percentile(middle.latencies, 0.99));
        }
    }
    // Every post reported done is in the table, once.
    const long posted = nextRow.load();
    const long present = admin
                             .exec("SELECT count(DISTINCT nom_clav) FROM " + schema.toUtf8()
                                   + ".gn_dicla WHERE nom_clav LIKE 'nueva-%'")
                             .toLong();
    const long total = admin.exec("SELECT count(*) FROM " + schema.toUtf8() + ".gn_dicla").toLong();
    std::printf("\n   rows posted %ld, present %ld (table %ld rows)\n", posted, present, total);
    if (present != posted || total != options.rows + posted)
        fail(QStringLiteral("posted rows are missing or doubled"));
}

void printRoundTripsHeader(const Options &options) {
    std::printf("\n2. Round trips, ms (median of %d runs)\n\n", options.runs);
    std::printf("   %-31s %10s %10s %8s\n", "", "in-proc", "over TCP", "ratio");
}

void sqliteRoundTrips(const Options &options, const QString &folder, const QString &users) {
    const QString path = QDir(folder).filePath(QStringLiteral("bench.db"));
    fillSqlite(*openSqliteServer(path), options.rows);
    const LoopbackServer remote([path] { return openSqliteServer(path); }, users);
    const std::unique_ptr<AppServer> local = openSqliteServer(path);
    const std::unique_ptr<AppServer> client = remote.login.connect();
    roundTrips("SQLite", *local, *client, options.runs, options.rows);
}

Options parse(const QCoreApplication &app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The network application server against psql and in-process."));
    parser.addHelpOption();
    const QCommandLineOption rows(QStringLiteral("rows"), QStringLiteral("Dictionary rows."),
                                  QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs of each case."),
                                  QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Length of one throughput run."),
                                     QStringLiteral("s"), QStringLiteral("2"));
    const QCommandLineOption clients(QStringLiteral("clients"),
                                     QStringLiteral("Concurrent clients, comma-separated."),
                                     QStringLiteral("list"), QStringLiteral("1,10,50"));
    const QCommandLineOption parts(QStringLiteral("parts"),
                                   QStringLiteral("What to run, comma-separated: codec, open, "
                                                  "trips, throughput (e.g. one alone under a "
                                                  "profiler)."),
                                   QStringLiteral("list"),
                                   QStringLiteral("codec,open,trips,throughput"));
    parser.addOptions({rows, runs, seconds, clients, parts});
    parser.process(app);
    Options options;
    bool ok = true;
    options.rows = parser.value(rows).toInt(&ok);
    if (!ok || options.rows < 1)
        fail(QStringLiteral("--rows takes a number of at least 1"));
    options.runs = parser.value(runs).toInt(&ok);
    if (!ok || options.runs < 1)
        fail(QStringLiteral("--runs takes a number of at least 1"));
    options.seconds = parser.value(seconds).toDouble(&ok);
    if (!ok || options.seconds <= 0)
        fail(QStringLiteral("--seconds takes a positive number"));
    options.clients.clear();
    for (const QString &item : parser.value(clients).split(u',', Qt::SkipEmptyParts)) {
        const int n = item.trimmed().toInt(&ok);
        if (!ok || n < 1 || n > 100)
            fail(QStringLiteral("--clients takes numbers from 1 to 100"));
        options.clients.push_back(n);
    }
    options.parts = parser.value(parts).split(u',', Qt::SkipEmptyParts);
    for (const QString &part : std::as_const(options.parts)) {
        if (!Options{}.parts.contains(part))
            fail(QStringLiteral("--parts takes codec, open, trips and throughput, not \"%1\"")
                     .arg(part));
    }
    return options;
}

// Other work on the machine shows in every figure: the load average says how much there was.
QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("unknown");
}

int run(const QCoreApplication &app) {
    const Options options = parse(app);
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    QFile file(users);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(users));
    // Few hash iterations: the logins are not what is measured.
    file.write((network::userFileLine(benchUser, benchPassword, 1000) + u'\n').toUtf8());
    file.close();

    std::printf("network_bench: %s build, %u hardware threads, %d rows, TZ=%s, load average %s\n",
                TARVEX_BUILD_TYPE, std::thread::hardware_concurrency(), options.rows,
                qgetenv("TZ").constData(), loadAverage().constData());
    if (options.has("codec"))
        codecAlone(options);
    const QString cluster = qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
    if (cluster.isEmpty()) {
        if (options.has("trips")) {
            printRoundTripsHeader(options);
            sqliteRoundTrips(options, folder.path(), users);
        }
        std::printf("\nPostgreSQL: skipped, TARVEX_TEST_POSTGRES is not set "
                    "(scripts/bench-network.sh sets it)\n");
        return 0;
    }

    // A schema of its own, dropped at the end whatever happens.
    const QString schema = QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid());
    const QString inSchema = cluster + QStringLiteral(" options='-c search_path=%1'").arg(schema);
    Admin admin(cluster);
    std::printf("PostgreSQL %s\n", admin.exec("SHOW server_version").constData());
    admin.exec("CREATE SCHEMA " + schema.toUtf8());
    struct Drop {
        Admin &admin;
        QByteArray schema;
        ~Drop() {
            try {
                admin.exec("DROP SCHEMA " + schema + " CASCADE");
            } catch (const std::exception &error) {
                std::fprintf(stderr, "network_bench: %s\n", error.what());
            }
        }
    } drop{admin, schema.toUtf8()};

    openPostgresServer(inSchema); // the tables, from the server's own migrations
    const auto fillStart = SteadyClock::now();
    fillPostgres(admin, schema, options.rows);
    std::printf("filled %s.gn_dicla with %d rows in %.0f ms\n", qPrintable(schema), options.rows,
                msecsSince(fillStart));

    const LoopbackServer remote([inSchema] { return openPostgresServer(inSchema); }, users);
    if (options.has("open"))
        openDictionary(options, cluster, inSchema, schema, remote);
    if (options.has("trips")) {
        printRoundTripsHeader(options);
        const std::unique_ptr<AppServer> local = openPostgresServer(inSchema);
        const std::unique_ptr<AppServer> client = remote.login.connect();
        roundTrips("PostgreSQL", *local, *client, options.runs, options.rows);
        sqliteRoundTrips(options, folder.path(), users);
    }
    if (options.has("throughput"))
        throughput(options, remote.login, admin, schema);
    std::printf("\nload average at the end (this benchmark's own threads included) %s\n",
                loadAverage().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // As tarvex-appserver and the host do, before anything converts a date-time.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    try {
        return run(app);
    } catch (const ServerError &error) {
        std::fprintf(stderr, "network_bench: %s\n", qPrintable(error.message()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "network_bench: %s\n", error.what());
    }
    return 1;
}
