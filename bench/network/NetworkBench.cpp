// What the network costs a workstation: the same request to the same database, answered by a
// server in-process and by tarvex-appserver's protocol over a loopback TCP connection. Requests:
// a fetch of every row of the weak-password dictionary and a "BuscarFechaServidor" call (a
// round trip with almost nothing in it). Each figure is the median of several runs, and every
// network figure is also given as a ratio to its in-process reference of the same run.
//
// The PostgreSQL rows need TARVEX_TEST_POSTGRES (scripts/with-postgres.sh network_bench); the
// benchmark then works in a schema of its own and drops it.

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/UserFile.h"
#include "appserver/postgresql/PostgresServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <vector>

namespace {

using namespace appserver;
using Clock = std::chrono::steady_clock;

constexpr int runs = 7;

double medianMsecs(int repeat, const std::function<void()> &request) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < repeat; ++i)
            request();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count()
                        / repeat);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void fill(AppServer &server, int rows) {
    QList<RowDelta> inserts;
    for (int i = 0; i < rows; ++i) {
        RowDelta row{ChangeKind::Insert, {}};
        const auto field = [&](const char *name, QVariant value) {
            row.fields.append(FieldDelta{QString::fromLatin1(name),
                                         ColumnType::String,
                                         InUpdate | InWhere,
                                         {},
                                         std::move(value),
                                         true});
        };
        field("ACT_USUA", QStringLiteral("ADMIN"));
        field("ACT_HORA", QDateTime(QDate(2024, 1, 1), QTime(8, 0)).addSecs(i));
        field("ACT_ESTA", QStringLiteral("A"));
        field("NOM_CLAV", QStringLiteral("clave%1").arg(i));
        field("OBS_ERVA", QStringLiteral("Contraseña demasiado común número %1").arg(i));
        inserts.append(row);
    }
    server.applyUpdates(QStringLiteral("DtsPGnDicla"), inserts);
}

void compare(const char *database, const std::function<std::unique_ptr<AppServer>()> &open,
             int rows, const QString &users) {
    std::unique_ptr<AppServer> local = open();
    fill(*local, rows);

    network::ServerSettings settings;
    settings.openBackend = open;
    network::loginFromUserFile(settings, users);
    network::NetworkServer server(settings);
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    const std::unique_ptr<AppServer> remote = network::connectToServer(
        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("BENCH"), QStringLiteral("x"));

    const QString query = QStringLiteral("SELECT * FROM GN_DICLA");
    const auto fetchOn = [&](AppServer &s) {
        return [&s, &query] { s.fetch(QStringLiteral("DtsPGnDicla"), query); };
    };
    const auto callOn
        = [](AppServer &s) { return [&s] { s.call(QStringLiteral("BuscarFechaServidor")); }; };
    const double fetchLocal = medianMsecs(5, fetchOn(*local));
    const double fetchRemote = medianMsecs(5, fetchOn(*remote));
    const double callLocal = medianMsecs(200, callOn(*local));
    const double callRemote = medianMsecs(200, callOn(*remote));
    std::printf("%-10s fetch %6d rows   in-process %9.3f ms   over TCP %9.3f ms   ratio %5.2f\n",
                database, rows, fetchLocal, fetchRemote, fetchRemote / fetchLocal);
    std::printf("%-10s call                in-process %9.3f ms   over TCP %9.3f ms   ratio %5.2f\n",
                database, callLocal, callRemote, callRemote / callLocal);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5000;
    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    QFile file(users);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write((network::userFileLine(QStringLiteral("BENCH"), QStringLiteral("x"), 1000) + u'\n')
                   .toUtf8());
    file.close();
    try {
        const QString path = folder.filePath(QStringLiteral("bench.db"));
        compare(
            "SQLite", [path] { return openSqliteServer(path); }, rows, users);

        const QString cluster = qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
        if (cluster.isEmpty()) {
            std::printf("PostgreSQL: skipped, TARVEX_TEST_POSTGRES is not set\n");
            return 0;
        }
        // A schema of its own, made and dropped through a server session of the cluster.
        const QString schema = QStringLiteral("bench_%1").arg(QCoreApplication::applicationPid());
        const QString inSchema
            = cluster + QStringLiteral(" options='-c search_path=%1'").arg(schema);
        PGconn *admin = PQconnectdb(cluster.toUtf8().constData());
        PQsetNoticeProcessor(
            admin, [](void *, const char *) {}, nullptr);
        PQclear(PQexec(admin, QStringLiteral("CREATE SCHEMA %1").arg(schema).toUtf8().constData()));
        try {
            compare(
                "PostgreSQL", [inSchema] { return openPostgresServer(inSchema); }, rows, users);
        } catch (...) {
            PQclear(PQexec(
                admin, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema).toUtf8().constData()));
            PQfinish(admin);
            throw;
        }
        PQclear(PQexec(admin,
                       QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema).toUtf8().constData()));
        PQfinish(admin);
    } catch (const ServerError &error) {
        std::fprintf(stderr, "network_bench: %s\n", error.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
