// Reading all of GN_DICLA through the provider "DtsPGnDicla" into a client dataset declared like
// the data module's QryGnDicla (open, then last(), which fetches every packet), against a bare
// sqlite3 loop that reads the same rows into std::string and keeps them, as a dataset keeps its
// records. The provider's whole fetch alone (the data packet, before a dataset takes the rows)
// is measured too, to show where the time goes, and the open alone (its first packet) against
// the open of an empty table.
//
// The rows are as a real dictionary holds them: each stamped at its own moment, so no date-time
// repeats. The time zone is set up as the host sets it for its users (TZ naming the system's zone
// file when unset): without that, each local date-time costs a re-read of the zone file.
//
// Each measurement runs in a fresh child process (this program run again with --case), so its
// peak memory is its own: the child resets its peak resident set (/proc/self/clear_refs, "5")
// once the libraries are loaded and the database is open, runs the case once, and reports the
// time and its peak resident set (VmHWM) over the resident set it started from (VmRSS). The
// parent runs every case several times, alternating them, and prints medians.

#include "appserver/AppServer.h"
#include "bench/support/DictionaryDataSet.h"
#include "bench/support/ProcessMemory.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int repeats = 5;

void check(int rc, sqlite3 *db, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(2);
    }
}

// The schema comes from the server's own migrations; the rows go in with one transaction.
void createDictionary(const QString &path, int rows) {
    appserver::openSqliteServer(path); // creates the file and its tables
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
    sqlite3_stmt *insert = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO GN_DICLA (ACT_USUA, ACT_HORA, ACT_ESTA, NOM_CLAV, "
                             "OBS_ERVA) VALUES (?, ?, ?, ?, ?)",
                             -1, &insert, nullptr),
          db, "prepare");
    // As a dictionary grows: each row stamped by the server at its own moment, by one of a few
    // administrators, most rows created and some changed since.
    const char *const users[] = {"ADMIN", "JPEREZ", "MGARCIA", "SOPORTE"};
    const QDateTime first(QDate(2015, 1, 5), QTime(8, 0));
    for (int i = 0; i < rows; ++i) {
        const std::string key = "clave" + std::to_string(i);
        const std::string remark = "palabra debil numero " + std::to_string(i);
        const QByteArray stamp = first.addSecs(qint64(i) * 97)
                                     .addMSecs(i % 1000)
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                                     .toLatin1();
        sqlite3_bind_text(insert, 1, users[i % 4], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 2, stamp.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, i % 10 == 0 ? "M" : "A", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, remark.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(insert), db, "insert");
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
}

struct Result {
    double ms = 0;
    long peakKb = 0;  // VmHWM at the end of the case
    long startKb = 0; // VmRSS when the case began
    long rows = 0;
};

template<class Run> Result measure(Run run) {
    const qint64 self = QCoreApplication::applicationPid();
    const bool reset = bench::resetPeakMemory(self);
    Result r;
    r.startKb = bench::statusKib(self, "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    r.rows = run();
    r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
    r.peakKb = reset ? bench::statusKib(self, "VmHWM") : -1;
    return r;
}

Result runDataSet(const QString &path) {
    fw::SDCOMConnection connection;
    connection.setServer(appserver::openSqliteServer(path));
    fw::SClientDataSet dictionary;
    bench::declareDictionary(dictionary, connection);
    return measure([&] {
        dictionary.open();
        dictionary.last();
        return static_cast<long>(dictionary.recordCount());
    });
}

// The open alone: the first packet.
Result runOpen(const QString &path) {
    fw::SDCOMConnection connection;
    connection.setServer(appserver::openSqliteServer(path));
    fw::SClientDataSet dictionary;
    bench::declareDictionary(dictionary, connection);
    return measure([&] {
        dictionary.open();
        return static_cast<long>(dictionary.recordCount());
    });
}

// The provider alone: the rows as the server hands them over, before any dataset holds them.
Result runProvider(const QString &path) {
    const std::unique_ptr<appserver::AppServer> server = appserver::openSqliteServer(path);
    appserver::DataPacket packet;
    return measure([&] {
        packet = server->fetch(QStringLiteral("DtsPGnDicla"),
                               QStringLiteral("SELECT * FROM GN_DICLA"));
        return static_cast<long>(packet.rows.size());
    });
}

Result runSqlite(const QString &path) {
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), db,
          "open");
    std::vector<std::array<std::string, 5>> rows;
    const Result r = measure([&] {
        sqlite3_stmt *select = nullptr;
        check(sqlite3_prepare_v2(db, "SELECT * FROM GN_DICLA", -1, &select, nullptr), db,
              "prepare");
        while (sqlite3_step(select) == SQLITE_ROW) {
            std::array<std::string, 5> &row = rows.emplace_back();
            for (int c = 0; c < 5; ++c) {
                const auto *text = sqlite3_column_text(select, c);
                if (text != nullptr)
                    row[static_cast<std::size_t>(c)].assign(
                        reinterpret_cast<const char *>(text),
                        static_cast<std::size_t>(sqlite3_column_bytes(select, c)));
            }
        }
        sqlite3_finalize(select);
        return static_cast<long>(rows.size());
    });
    sqlite3_close(db);
    return r;
}

int child(const QString &which, const QString &path) {
    const Result r = which == u"dataset"    ? runDataSet(path)
                     : which == u"provider" ? runProvider(path)
                     : which == u"open"     ? runOpen(path)
                                            : runSqlite(path);
    std::printf("%.3f %ld %ld %ld\n", r.ms, r.peakKb, r.startKb, r.rows);
    return 0;
}

Result spawn(const QString &which, const QString &path) {
    QProcess process;
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--case"), which, path});
    process.waitForFinished(-1);
    Result r;
    if (process.exitCode() != 0
        || std::sscanf(process.readAllStandardOutput().constData(), "%lf %ld %ld %ld", &r.ms,
                       &r.peakKb, &r.startKb, &r.rows)
               != 4) {
        std::fprintf(stderr, "case %s failed: %s\n", qPrintable(which),
                     process.readAllStandardError().constData());
        std::exit(1);
    }
    return r;
}

Result median(std::vector<Result> runs) {
    std::sort(runs.begin(), runs.end(),
              [](const Result &a, const Result &b) { return a.ms < b.ms; });
    Result m = runs[runs.size() / 2];
    // Peak memory hardly varies between runs; the largest is reported.
    for (const Result &r : runs)
        m.peakKb = std::max(m.peakKb, r.peakKb);
    return m;
}

} // namespace

int main(int argc, char **argv) {
    // As the host does, before anything converts a date-time; the cases inherit it.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    if (args.size() == 4 && args[1] == u"--case")
        return child(args[2], args[3]);

    std::vector<int> sizes;
    for (int i = 1; i < args.size(); ++i)
        sizes.push_back(args[i].toInt());
    if (sizes.empty())
        sizes = {100000, 1000000};

    QTemporaryDir dir;
    const QString emptyPath = dir.filePath(QStringLiteral("vacia.db"));
    createDictionary(emptyPath, 0);
    std::printf(
        "GN_DICLA read whole through \"DtsPGnDicla\" into a client dataset (open + last()), "
        "against a bare sqlite3 loop keeping the rows as std::string\n"
        "median of %d runs, each in a fresh process; peak = VmHWM after resetting it at "
        "the start of the case, growth = peak - VmRSS at the start; TZ=%s\n\n",
        repeats, qgetenv("TZ").constData());
    std::printf("%9s  %-8s %10s %10s %10s %12s\n", "rows", "case", "ms", "peak MiB", "growth MiB",
                "bytes/row");
    for (int rows : sizes) {
        const QString path = dir.filePath(QStringLiteral("dicla%1.db").arg(rows));
        createDictionary(path, rows);
        std::vector<Result> dataSetRuns, providerRuns, sqliteRuns, openRuns, emptyRuns;
        for (int i = 0; i < repeats; ++i) {
            sqliteRuns.push_back(spawn(QStringLiteral("sqlite"), path));
            providerRuns.push_back(spawn(QStringLiteral("provider"), path));
            dataSetRuns.push_back(spawn(QStringLiteral("dataset"), path));
            openRuns.push_back(spawn(QStringLiteral("open"), path));
            emptyRuns.push_back(spawn(QStringLiteral("open"), emptyPath));
        }
        const Result o = median(openRuns), e = median(emptyRuns);
        const Result d = median(dataSetRuns), p = median(providerRuns), s = median(sqliteRuns);
        if (d.rows != rows || p.rows != rows || s.rows != rows) {
            std::fprintf(stderr,
                         "row counts differ: dataset %ld, provider %ld, sqlite %ld, "
                         "expected %d\n",
                         d.rows, p.rows, s.rows, rows);
            return 1;
        }
        for (const auto &[name, r] :
             {std::pair{"sqlite", s}, std::pair{"provider", p}, std::pair{"dataset", d}}) {
            const long growth = r.peakKb - r.startKb;
            std::printf("%9d  %-8s %10.1f %10.1f %10.1f %12.0f\n", rows, name, r.ms,
                        static_cast<double>(r.peakKb) / 1024.0,
                        static_cast<double>(growth) / 1024.0,
                        static_cast<double>(growth) * 1024.0 / rows);
        }
        std::printf("%9d  ratio dataset/sqlite: time %.2fx, memory growth %.2fx\n", rows,
                    d.ms / s.ms,
                    static_cast<double>(d.peakKb - d.startKb)
                        / static_cast<double>(std::max(1L, s.peakKb - s.startKb)));
        std::printf("%9d  open (first packet, %ld rows) %.2f ms against an empty table %.2f ms: "
                    "%.2fx, memory growth %+.1f MiB\n\n",
                    rows, o.rows, o.ms, e.ms, o.ms / std::max(e.ms, 0.001),
                    static_cast<double>((o.peakKb - o.startKb) - (e.peakKb - e.startKb)) / 1024.0);
    }
    return 0;
}
