// What one workstation's large read costs the network server's memory: the peak resident set
// (VmHWM) of a real tarvex-appserver on PostgreSQL over what it held once listening, while one
// client reads the whole weak-password dictionary (GN_DICLA, 1,000,000 rows by default) through
// connectToServer, as a workstation does:
//   - by a command that pages ("SELECT * FROM GN_DICLA", continued by the rows' hidden
//     identity): the reference;
//   - by commands that cannot page ("... ORDER BY NOM_CLAV", a UNION ALL), which the server
//     streams as it reads them.
// Each read runs on a server of its own (VmHWM only grows), and each figure is printed with its
// ratio to the reference measured in the same run, beside the read's time.
//
//   stream_bench [--rows N] [--runs N] [--bin DIR]      (TARVEX_TEST_POSTGRES names the cluster;
//                                                        without it the benchmark says so)

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/postgresql/PostgresServer.h"
#include "bench/support/AppServerProcess.h"
#include "bench/support/PostgresAdmin.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QString benchUser = QStringLiteral("BENCH");
const QString benchPassword = QStringLiteral("banco-de-pruebas");
const QString dicla = QStringLiteral("DtsPGnDicla");

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Read {
    const char *name;
    QString command;
};

struct Figures {
    double growthMib = 0;
    double ms = 0;
    qsizetype rows = 0;
};

Figures measure(const QString &bin, const QString &users, const QString &connection,
                const QString &folder, const Read &read, int runs) {
    std::vector<double> growth, ms;
    qsizetype rows = 0;
    for (int run = 0; run < runs; ++run) {
        const bench::AppServerProcess server(
            bin, users, connection,
            QDir(folder).filePath(QStringLiteral("appserver-%1-%2.log").arg(read.name).arg(run)));
        const std::unique_ptr<appserver::AppServer> client
            = appserver::network::connectToServer(server.address(), benchUser, benchPassword);
        client->call(QStringLiteral("BuscarFechaServidor")); // the session's own start
        const long before = server.kib("VmRSS");
        const auto start = std::chrono::steady_clock::now();
        rows = client->fetch(dicla, read.command).rows.size();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        growth.push_back(static_cast<double>(server.kib("VmHWM") - before) / 1024.0);
    }
    return {median(growth), median(ms), rows};
}

int run(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The network server's peak memory while one workstation reads the "
                       "dictionary whole, by a command that pages and by commands that cannot."));
    parser.addHelpOption();
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Dictionary rows (default 1000000)."),
                                        QStringLiteral("N"), QStringLiteral("1000000"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each read (median; default 1)."),
                                        QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption binOption(
        QStringLiteral("bin"), QStringLiteral("Folder of tarvex-appserver (default: this one's)."),
        QStringLiteral("DIR"), QCoreApplication::applicationDirPath());
    parser.addOptions({rowsOption, runsOption, binOption});
    parser.process(app);
    const long rows = parser.value(rowsOption).toLong();
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const QString bin = parser.value(binOption);

    const QString cluster = qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
    if (cluster.isEmpty()) {
        std::printf("stream_bench: TARVEX_TEST_POSTGRES is not set: no PostgreSQL cluster to "
                    "measure against (run it through scripts/with-postgres.sh)\n");
        return 0;
    }
    std::printf("stream_bench: %s build, %ld dictionary rows, median of %d run%s\n",
                TARVEX_BUILD_TYPE, rows, runs, runs == 1 ? "" : "s");

    const QByteArray database = "stream_bench_" + QByteArray::number(static_cast<qlonglong>(rows));
    const QString connection = bench::PostgresAdmin::freshDatabase(cluster, database);
    appserver::openPostgresServer(connection); // the tables, from the server's own migrations
    {
        bench::PostgresAdmin admin(connection);
        admin.exec("INSERT INTO GN_DICLA (ACT_USUA, ACT_HORA, ACT_ESTA, NOM_CLAV, OBS_ERVA) "
                   "SELECT 'BENCH', timestamp '2024-01-01' + g * interval '1 second', 'A', "
                   "'clave-' || g, 'observación de la clave ' || g FROM generate_series(1, "
                   + QByteArray::number(static_cast<qlonglong>(rows)) + ") AS g");
        admin.exec("ANALYZE");
    }

    QTemporaryDir folder;
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    QProcess set;
    set.start(QDir(bin).filePath(QStringLiteral("tarvex-appserver")),
              {QStringLiteral("--users"), users, QStringLiteral("--set-password"), benchUser});
    set.write(benchPassword.toUtf8() + '\n');
    set.closeWriteChannel();
    if (!set.waitForFinished(60'000) || set.exitCode() != 0)
        fail(QStringLiteral("tarvex-appserver --set-password failed: %1")
                 .arg(QString::fromLocal8Bit(set.readAllStandardError())));

    const Read reads[] = {
        {"paged", QStringLiteral("SELECT * FROM GN_DICLA")},
        {"ordered", QStringLiteral("SELECT * FROM GN_DICLA ORDER BY NOM_CLAV")},
        {"union", QStringLiteral("SELECT NOM_CLAV, OBS_ERVA FROM GN_DICLA WHERE ACT_HORA < "
                                 "timestamp '2024-01-01' + interval '1 second' * %1 UNION ALL "
                                 "SELECT NOM_CLAV, OBS_ERVA FROM GN_DICLA WHERE ACT_HORA >= "
                                 "timestamp '2024-01-01' + interval '1 second' * %1")
                      .arg(rows / 2)},
    };
    std::printf("\nServer's peak memory over its memory once listening, one workstation reading "
                "the whole result\n");
    std::printf("  %-9s %10s %12s %9s %12s\n", "read", "rows", "server MiB", "x paged", "read ms");
    Figures reference;
    for (const Read &read : reads) {
        const Figures f = measure(bin, users, connection, folder.path(), read, runs);
        if (std::string_view(read.name) == "paged")
            reference = f;
        std::printf("  %-9s %10lld %12.1f %9.2f %12.0f\n", read.name,
                    static_cast<long long>(f.rows), f.growthMib,
                    reference.growthMib > 0 ? f.growthMib / reference.growthMib : 0.0, f.ms);
        std::fflush(stdout);
    }
    bench::PostgresAdmin(cluster).exec("DROP DATABASE IF EXISTS " + database);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const appserver::ServerError &error) {
        std::fprintf(stderr, "stream_bench: %s\n", qPrintable(error.message()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "stream_bench: %s\n", error.what());
    }
    return 1;
}
