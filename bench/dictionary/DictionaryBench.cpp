// The weak-password dictionary at scale, against references measured in the same run, as ratios:
//
// 1. Importing a generated word list of 1,000,000 lines (one password per line, none repeated:
//    dictionary words with the endings people add)
//    into an empty dictionary through the screen's import (DictionaryImport: one
//    CargarLoteDiccionario per batch, ContarRepetidasDiccionario, TerminarImportacionDiccionario):
//    - embedded, on an SQLite file, against sqlite3's ".import FILE GN_DICLA" of the same file into
//      a table of the password's column and both its indexes (".import" fills every column of a
//      table from a line, so it cannot leave the stamp columns out);
//    - over tcp to a real tarvex-appserver on PostgreSQL, against psql's "\copy GN_DICLA_COPIA
//      (NOM_CLAV) FROM FILE" into a table LIKE GN_DICLA, its indexes and identity included.
//    With the peak resident set of the importing process, and of the server, over the one before.
// 2. The search as one types it, over the dictionary the import filled: each keystroke is what the
//    tab does after a pause in the typing (the dataset reopened with the search, its first packet,
//    and the counts under the grid), embedded and over tcp, against the same with no search.
//
// PostgreSQL's cases run when TARVEX_TEST_POSTGRES names a cluster (scripts/bench-dictionary.sh).
// A benchmark, not a test: a missed target is printed, and the program fails only when something
// does not work.
//
//   dictionary_bench [--scale 1] [--runs 3] [--parts import,search] [--each]

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/UserFile.h"
#include "appserver/postgresql/PostgresServer.h"
#include "bench/support/AppServerProcess.h"
#include "bench/support/DictionaryDataSet.h"
#include "bench/support/PostgresAdmin.h"
#include "bench/support/Psql.h"
#include "dictionary/DictionaryImport.h"
#include "dictionary/DictionarySearch.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;

const QString benchUser = QStringLiteral("BENCH");
const QString benchPassword = QStringLiteral("banco-de-pruebas");
const QString remark = QStringLiteral("Importado de palabras.txt");
constexpr double importTarget = 2.0;
constexpr double keystrokeTargetMs = 20.0;

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

double msecsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return 0.0;
    const auto at = static_cast<std::size_t>(std::ceil(p * double(values.size()))) - 1;
    return values[std::min(values.size() - 1, at)];
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0) : "?";
}

struct Options {
    double scale = 1.0;
    int runs = 3;
    QStringList parts{QStringLiteral("import"), QStringLiteral("search")};
    QString bin;       // tarvex-appserver's folder
    bool each = false; // every keystroke's time
    bool has(const char *part) const { return parts.contains(QLatin1String(part)); }
};

int missed = 0;

void verdict(const char *what, double value, double limit) {
    const bool met = value <= limit;
    missed += met ? 0 : 1;
    std::printf("  %-60s %s\n", what, met ? "met" : "MISSED");
}

// ---------------------------------------------------------------------------------------------
// The word list

// A word list as real ones are made: the words of a dictionary each with the endings people add
// (cracklib-runtime's list, which setup installs; a generated one without it), an ending's round
// through every word before the next ending, none repeated in any letter case.
const char *const endings[]
    = {"",  "1",  "123", "2024", "!",    "12",  "1234", ".",  "01", "69",   "007", "*",  "2023",
       "_", "99", "#",   "@",    "1990", "321", "$",    "00", "11", "2000", "777", ".1", "13"};
constexpr const char *systemWords = "/usr/share/dict/cracklib-small";

std::vector<std::string> baseWords() {
    std::vector<std::string> words;
    std::ifstream in(systemWords);
    for (std::string word; std::getline(in, word);) {
        if (!word.empty())
            words.push_back(word);
    }
    if (words.empty()) {
        // Syllables put together, as many as the dictionary would give.
        const char *const syllables[] = {"ba", "ca", "de", "fi", "go", "hu", "la",  "me",  "ni",
                                         "po", "ra", "se", "ti", "vo", "za", "tra", "ble", "pri"};
        for (std::size_t i = 0; words.size() < 50'000; ++i) {
            std::string word;
            for (std::size_t n = i + 1; n > 0; n /= std::size(syllables))
                word += syllables[n % std::size(syllables)];
            words.push_back(word);
        }
    }
    return words;
}

QString writeWordList(const QString &folder, long lines) {
    const QString path = QDir(folder).filePath(QStringLiteral("palabras.txt"));
    std::ofstream out(QFile::encodeName(path).constData(), std::ios::binary);
    const std::vector<std::string> words = baseWords();
    std::unordered_set<std::string> seen;
    long written = 0;
    for (std::size_t round = 0; written < lines; ++round) {
        const std::string ending
            = endings[round % std::size(endings)]
              + (round < std::size(endings) ? std::string()
                                            : std::to_string(round / std::size(endings)));
        for (std::size_t w = 0; w < words.size() && written < lines; ++w) {
            std::string line = words[w] + ending;
            if ((w + round) % 3 == 0)
                line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
            std::string folded = line;
            std::transform(folded.begin(), folded.end(), folded.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!seen.insert(std::move(folded)).second)
                continue;
            out << line << '\n';
            ++written;
        }
    }
    if (!out.flush())
        fail(QStringLiteral("cannot write %1").arg(path));
    return path;
}

// ---------------------------------------------------------------------------------------------
// Import

struct Peak {
    double clientMib = 0;  // the importing process's peak over its resident set before
    double serverMib = -1; // the network server's, when there is one
};

double mibOf(long kib) {
    return double(kib) / 1024.0;
}

// The whole import as the screen runs it: read, stage, count, commit.
double importThroughServer(appserver::AppServer &server, const QString &file, long lines) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(file));
    const auto start = SteadyClock::now();
    diccionario::DictionaryImport import(server, in);
    const diccionario::ImportSummary summary = import.prepare();
    const qint64 added = import.commit(benchUser, remark);
    const double ms = msecsSince(start);
    if (summary.lines != lines || summary.added != lines || added != lines)
        fail(QStringLiteral("the import of %1 lines added %2 (summary: %3)")
                 .arg(lines)
                 .arg(added)
                 .arg(diccionario::summaryText(summary)));
    return ms;
}

void sqliteCheck(int status, sqlite3 *db, const char *what) {
    if (status != SQLITE_OK && status != SQLITE_DONE)
        fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromUtf8(sqlite3_errmsg(db))));
}

// sqlite3 ".import" into a fresh file holding the password's column as GN_DICLA declares it and
// both of its indexes.
double importWithSqlite3(const QString &sqlite3Program, const QString &database,
                         const QString &file, long lines) {
    QFile::remove(database);
    sqlite3 *db = nullptr;
    sqliteCheck(sqlite3_open(QFile::encodeName(database).constData(), &db), db, "open");
    sqliteCheck(sqlite3_exec(db,
                             "CREATE TABLE GN_DICLA (NOM_CLAV CHAR(100)); "
                             "CREATE INDEX GN_DICLA_NOM_CLAV ON GN_DICLA (NOM_CLAV); "
                             "CREATE INDEX GN_DICLA_NOM_CLAV_LOWER ON GN_DICLA (lower(NOM_CLAV))",
                             nullptr, nullptr, nullptr),
                db, "schema");
    sqlite3_close(db);
    QProcess process;
    const auto start = SteadyClock::now();
    process.start(sqlite3Program, {database, QStringLiteral(".import %1 GN_DICLA").arg(file)});
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        fail(QStringLiteral("sqlite3 .import failed: %1%2")
                 .arg(process.errorString(),
                      QString::fromLocal8Bit(process.readAllStandardError())));
    const double ms = msecsSince(start);
    sqliteCheck(sqlite3_open(QFile::encodeName(database).constData(), &db), db, "open");
    sqlite3_stmt *count = nullptr;
    sqliteCheck(sqlite3_prepare_v2(db, "SELECT count(*) FROM GN_DICLA", -1, &count, nullptr), db,
                "count");
    sqlite3_step(count);
    const long imported = static_cast<long>(sqlite3_column_int64(count, 0));
    sqlite3_finalize(count);
    sqlite3_close(db);
    if (imported != lines)
        fail(QStringLiteral("sqlite3 imported %1 lines of %2").arg(imported).arg(lines));
    return ms;
}

struct ImportFigures {
    std::vector<double> reference, ours;
    Peak peak;
};

void printImport(const char *name, const char *reference, const ImportFigures &figures,
                 qint64 fileBytes) {
    const double ref = median(figures.reference), ours = median(figures.ours);
    std::printf("  %-28s %14.0f ms %14.0f ms %8.2fx\n", name, ref, ours, ours / ref);
    std::printf("  %-28s importing process +%.1f MiB", "", figures.peak.clientMib);
    if (figures.peak.serverMib >= 0)
        std::printf(", tarvex-appserver +%.1f MiB", figures.peak.serverMib);
    std::printf(" (peak resident set; the file is %.1f MiB)\n", double(fileBytes) / 1048576.0);
    const QByteArray what = QStringLiteral("%1: import <= %2x %3")
                                .arg(QLatin1String(name))
                                .arg(importTarget)
                                .arg(QLatin1String(reference))
                                .toUtf8();
    verdict(what.constData(), ours / ref, importTarget);
}

// A process's peak resident set over what it held before work ran, in MiB.
double peakGrowth(qint64 pid, const std::function<void()> &work) {
    const bool reset = bench::resetPeakMemory(pid);
    const long before = bench::statusKib(pid, "VmRSS");
    work();
    const long peak = bench::statusKib(pid, "VmHWM");
    return reset ? mibOf(peak - before) : -1;
}

// ---------------------------------------------------------------------------------------------
// Search

// What the administrator types: each text letter by letter; the search follows each keystroke.
const char *const typed[] = {"dragon1", "Sunshine", "123", "passw", "qwe", "%", "zzq"};

// A text of fewer characters than a trigram: no index finds the passwords that hold it.
constexpr qsizetype shortText = 2;

struct Keystrokes {
    std::vector<double> ms;
    std::vector<double> longerMs; // of the texts longer than shortText
    double slowestMs = 0;
    QString slowest;
    double plainMs = 0; // the tab with no search: reopened with every password, and the count
};

// One keystroke as the tab runs it after the pause: the dataset reopened on the search (its first
// packet) and the counts under the grid, the total as counted at the last open without a search.
// The total is counted again when total is negative; dialect is the server's, asked once as the
// tab asks it.
void searchOnce(fw::SClientDataSet &set, appserver::AppServer &server, const QString &text,
                qint64 &total, diccionario::SqlDialect dialect) {
    const diccionario::DictionaryQuery query = diccionario::dictionaryRows(text, -1, false);
    set.close();
    set.CommandText = query.command;
    set.SQL = QStringList{query.command};
    set.Params = query.params;
    set.open();
    const diccionario::DictionaryCount count = diccionario::countDictionary(
        server, text, total < 0 ? std::nullopt : std::optional<qint64>(total), dialect);
    total = count.total;
    if (count.found < std::min<qint64>(set.recordCount(), diccionario::countBound))
        fail(QStringLiteral("the search for %1 counted %2 rows and showed %3")
                 .arg(text)
                 .arg(count.found)
                 .arg(set.recordCount()));
}

Keystrokes typeSearches(std::unique_ptr<appserver::AppServer> server, int runs, bool each) {
    fw::SDCOMConnection connection;
    connection.setServer(std::move(server));
    fw::SClientDataSet set;
    bench::declareDictionary(set, connection);
    set.FirstPacketRecords = 1;
    set.setRowsShown(diccionario::rowsInSight); // as the open tab searches
    Keystrokes result;
    qint64 total = -1;
    const diccionario::SqlDialect dialect = diccionario::serverDialect(connection.server());
    searchOnce(set, connection.server(), {}, total, dialect); // warms the caches
    std::vector<double> plain;
    for (int r = 0; r < runs; ++r) {
        for (const char *text : typed) {
            const QString whole = QString::fromUtf8(text);
            for (qsizetype n = 1; n <= whole.size(); ++n) {
                const QString prefix = whole.left(n);
                const auto start = SteadyClock::now();
                searchOnce(set, connection.server(), prefix, total, dialect);
                const double ms = msecsSince(start);
                result.ms.push_back(ms);
                if (prefix.size() > shortText)
                    result.longerMs.push_back(ms);
                if (each)
                    std::printf("    %-12s %8.1f ms\n", qPrintable(prefix), ms);
                if (ms > result.slowestMs) {
                    result.slowestMs = ms;
                    result.slowest = prefix;
                }
            }
            const auto start = SteadyClock::now();
            total = -1; // the tab opened or refreshed: the table counted
            searchOnce(set, connection.server(), {}, total, dialect);
            plain.push_back(msecsSince(start));
        }
    }
    result.plainMs = median(plain);
    return result;
}

void printKeystrokes(const char *name, const Keystrokes &k, bool target) {
    std::printf("  %-24s %9.1f %9.1f %9.1f %9.1f ms (\"%s\")  %8.1f %8.1fx\n", name,
                percentile(k.ms, 0.5), percentile(k.ms, 0.9), percentile(k.ms, 0.99), k.slowestMs,
                qPrintable(k.slowest), k.plainMs, percentile(k.ms, 0.5) / k.plainMs);
    std::printf("  %-24s %9.1f %9.1f %9.1f %9.1f ms\n", "  3 characters or more",
                percentile(k.longerMs, 0.5), percentile(k.longerMs, 0.9),
                percentile(k.longerMs, 0.99), percentile(k.longerMs, 1.0));
    if (target) {
        QByteArray what = QStringLiteral("%1: keystroke p90 <= %2 ms")
                              .arg(QLatin1String(name))
                              .arg(keystrokeTargetMs)
                              .toUtf8();
        verdict(what.constData(), percentile(k.ms, 0.9), keystrokeTargetMs);
        what = QStringLiteral("%1: keystroke of 3 characters or more, p90 <= %2 ms")
                   .arg(QLatin1String(name))
                   .arg(keystrokeTargetMs)
                   .toUtf8();
        verdict(what.constData(), percentile(k.longerMs, 0.9), keystrokeTargetMs);
    }
}

// ---------------------------------------------------------------------------------------------

QString requireProgram(const QString &found, const char *name) {
    if (found.isEmpty())
        fail(QStringLiteral("no %1 found").arg(QLatin1String(name)));
    return found;
}

int run(const Options &options) {
    const long lines = std::max(1L, std::lround(1'000'000 * options.scale));
    const QString cluster = qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
    std::printf("dictionary_bench: %s build, %ld lines, median of %d run%s, load average %s%s\n",
                TARVEX_BUILD_TYPE, lines, options.runs, options.runs == 1 ? "" : "s",
                loadAverage().constData(),
                cluster.isEmpty() ? "; no PostgreSQL cluster (TARVEX_TEST_POSTGRES): its cases "
                                    "are skipped"
                                  : "");
    QTemporaryDir folder;
    const QString file = writeWordList(folder.path(), lines);
    const qint64 fileBytes = QFileInfo(file).size();
    const QString embedded = folder.filePath(QStringLiteral("tarvex.db"));

    // The network server on a database of its own, with a copy of the dictionary's table for psql.
    std::unique_ptr<bench::AppServerProcess> server;
    QString database;
    if (!cluster.isEmpty()) {
        database = bench::PostgresAdmin::freshDatabase(cluster, "dictionary_bench");
        appserver::openPostgresServer(database); // the schema, from the server's migrations
        bench::PostgresAdmin(database).exec(
            "CREATE TABLE GN_DICLA_COPIA (LIKE GN_DICLA INCLUDING ALL)");
        const QString users = folder.filePath(QStringLiteral("usuarios"));
        QFile out(users);
        if (!out.open(QIODevice::WriteOnly))
            fail(QStringLiteral("cannot write %1").arg(users));
        out.write(
            (appserver::network::userFileLine(benchUser, benchPassword, 1000) + u'\n').toUtf8());
        out.close();
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); // as the server asks
        server = std::make_unique<bench::AppServerProcess>(
            options.bin, users, database, folder.filePath(QStringLiteral("appserver.log")));
    }
    const auto connect = [&] {
        return appserver::network::connectToServer(server->address(), benchUser, benchPassword);
    };

    if (options.has("import")) {
        std::printf(
            "\n1. Importing %ld lines into an empty dictionary (%d batch%s of %d)\n", lines,
            int((lines + diccionario::defaultBatchSize - 1) / diccionario::defaultBatchSize),
            lines > diccionario::defaultBatchSize ? "es" : "", diccionario::defaultBatchSize);
        std::printf("  %-28s %17s %17s %9s\n", "", "reference", "import", "ratio");
        const QString sqlite3Program
            = requireProgram(QStandardPaths::findExecutable(QStringLiteral("sqlite3")), "sqlite3");
        ImportFigures local;
        for (int r = 0; r < options.runs; ++r) {
            local.reference.push_back(importWithSqlite3(
                sqlite3Program, folder.filePath(QStringLiteral("sqlite3.db")), file, lines));
            QFile::remove(embedded);
            QFile::remove(embedded + QStringLiteral("-wal"));
            QFile::remove(embedded + QStringLiteral("-shm"));
            std::unique_ptr<appserver::AppServer> opened = appserver::openSqliteServer(embedded);
            double ms = 0;
            local.peak.clientMib = std::max(local.peak.clientMib, peakGrowth(getpid(), [&] {
                                                ms = importThroughServer(*opened, file, lines);
                                            }));
            local.ours.push_back(ms);
        }
        printImport("embedded / sqlite3 .import", "sqlite3 .import", local, fileBytes);
        if (server) {
            const QString psql = requireProgram(bench::findPsql(), "psql");
            bench::PostgresAdmin admin(database);
            ImportFigures remote;
            for (int r = 0; r < options.runs; ++r) {
                admin.exec("TRUNCATE GN_DICLA, GN_DICLA_COPIA, GN_AUDIT");
                remote.reference.push_back(bench::runPsql(
                    psql, database,
                    QStringLiteral("\\copy GN_DICLA_COPIA (NOM_CLAV) FROM '%1'").arg(file)));
                if (admin.exec("SELECT count(*) FROM GN_DICLA_COPIA").toLong() != lines)
                    fail(QStringLiteral("psql \\copy did not copy every line"));
                const std::unique_ptr<appserver::AppServer> client = connect();
                double ms = 0;
                const bench::AppServerProcess &process = *server;
                const bool reset = bench::resetPeakMemory(process.pid());
                const long before = process.kib("VmRSS");
                remote.peak.clientMib = std::max(remote.peak.clientMib, peakGrowth(getpid(), [&] {
                                                     ms = importThroughServer(*client, file, lines);
                                                 }));
                if (reset)
                    remote.peak.serverMib
                        = std::max(remote.peak.serverMib, mibOf(process.kib("VmHWM") - before));
                remote.ours.push_back(ms);
            }
            admin.exec("VACUUM ANALYZE GN_DICLA");
            printImport("tcp, PostgreSQL / psql \\copy", "psql \\copy", remote, fileBytes);
        }
    }

    if (options.has("search")) {
        if (!options.has("import")) {
            // The dictionary the import part would have left.
            QFile::remove(embedded);
            std::unique_ptr<appserver::AppServer> opened = appserver::openSqliteServer(embedded);
            importThroughServer(*opened, file, lines);
            if (server) {
                bench::PostgresAdmin(database).exec("TRUNCATE GN_DICLA");
                importThroughServer(*connect(), file, lines);
                bench::PostgresAdmin(database).exec("VACUUM ANALYZE GN_DICLA");
            }
        }
        std::printf("\n2. Search as one types, over %ld passwords (each keystroke: the dataset "
                    "reopened, its first packet, the counts)\n",
                    lines);
        std::printf("  %-24s %9s %9s %9s %9s %12s  %8s %9s\n", "", "p50", "p90", "p99", "slowest",
                    "", "no search", "p50/that");
        printKeystrokes(
            "embedded",
            typeSearches(appserver::openSqliteServer(embedded), options.runs, options.each), false);
        if (server)
            printKeystrokes("tcp, PostgreSQL", typeSearches(connect(), options.runs, options.each),
                            true);
    }
    std::printf("\n%s\n", missed == 0 ? "every target met" : "some targets missed");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The dictionary's import and search at scale against sqlite3 and psql, as ratios."));
    parser.addHelpOption();
    const QCommandLineOption scale(QStringLiteral("scale"),
                                   QStringLiteral("Multiplies the 1,000,000 lines (default 1)."),
                                   QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption runs(QStringLiteral("runs"),
                                  QStringLiteral("Runs of each import, and rounds of typing "
                                                 "(default 3)."),
                                  QStringLiteral("count"), QStringLiteral("3"));
    const QCommandLineOption parts(QStringLiteral("parts"),
                                   QStringLiteral("import, search (default both)."),
                                   QStringLiteral("list"), QStringLiteral("import,search"));
    const QCommandLineOption bin(
        QStringLiteral("bin"),
        QStringLiteral("Folder of tarvex-appserver (default: this program's folder)."),
        QStringLiteral("folder"), QCoreApplication::applicationDirPath());
    const QCommandLineOption each(QStringLiteral("each"),
                                  QStringLiteral("Prints the time of every keystroke."));
    parser.addOptions({scale, runs, parts, bin, each});
    parser.process(app);
    Options options;
    options.scale = parser.value(scale).toDouble();
    options.runs = std::max(1, parser.value(runs).toInt());
    options.parts = parser.value(parts).split(u',', Qt::SkipEmptyParts);
    options.bin = parser.value(bin);
    options.each = parser.isSet(each);
    if (options.scale <= 0) {
        std::fprintf(stderr, "dictionary_bench: --scale must be positive\n");
        return 2;
    }
    // The files this benchmark creates are no news; a warning is.
    appserver::setServerNoticeHandler([](const QString &line) {
        if (line.startsWith(u"aviso:"))
            std::fprintf(stderr, "dictionary_bench: %s\n", qPrintable(line));
    });
    try {
        return run(options);
    } catch (const std::exception &error) { // ServerError too
        std::fprintf(stderr, "dictionary_bench: %s\n", error.what());
        return 1;
    }
}
