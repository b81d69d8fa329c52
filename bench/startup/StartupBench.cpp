// Whether the size of the tables shows in what a workstation waits for and what it costs: the
// same work on a large installation and on empty tables, side by side in one run, as ratios.
//
// A large installation: 1,000,000 rows in GN_DICLA (a weak-password list), 1,000,000 in GN_HICLA
// (10 per user) and 100,000 users in gn_usuar (--scale multiplies the three).
//
// 1. The real host started to a ready screen (tarvex-host --screenshot, offscreen), timed from its
//    start to its exit, with its peak resident set (the child's ru_maxrss): on an SQLite file
//    (embedded) and over tcp to a real tarvex-appserver on PostgreSQL.
// 2. The server's memory per starting workstation: four hosts starting at once against a fresh
//    tarvex-appserver, its peak resident set (VmHWM) over the one it had once listening.
// 3. Closing the screen (the module's unload) and refreshing the dictionary (close and open of
//    QryGnDicla), through the module loaded as a host loads it, in this process, its dictionary
//    tab not opened. Each session is closed after it has stayed open half a second, as a screen
//    in use is: a close timed at once would compare the small file's, a few milliseconds after a
//    load that left every cache warm, with the large file's, which stops the check of every page
//    of it that runs while it is open (a close at once is printed too, for reference). A refresh
//    is the median of several in one session, as an administrator refreshes while working; the
//    first one is printed too, for reference. Part 3 runs at least seven sessions of each file.
// 4. A full read of the dictionary through a client dataset (open, last()), against a bare
//    sqlite3 step loop keeping the rows, and over the network against psql's \copy of the rows.
//
// Fixtures are generated once per row counts and kept in --fixtures (the build tree's
// bench-fixtures by default): the SQLite files, and the COPY text PostgreSQL loads each run into
// databases of the throw-away cluster that TARVEX_TEST_POSTGRES names (scripts/bench-startup.sh).
// Without it the PostgreSQL cases are skipped. A benchmark, not a test: a missed target is
// printed, and the program fails only when something does not work.
//
//   startup_bench [--scale 1] [--runs 3] [--quick] [--parts host,server,close,read]

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/postgresql/PostgresServer.h"
#include "bench/support/AppServerProcess.h"
#include "bench/support/DictionaryDataSet.h"
#include "bench/support/PostgresAdmin.h"
#include "bench/support/Psql.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"
#include "tests/admin/ModuleSession.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <spawn.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

using SteadyClock = std::chrono::steady_clock;

const QString benchUser = QStringLiteral("BENCH");
const QString benchPassword = QStringLiteral("banco-de-pruebas");
constexpr int workstations = 4;

[[noreturn]] void fail(const QString &what) {
    throw std::runtime_error(what.toStdString());
}

double msecsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double largest(const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

constexpr double mib(double kib) {
    return kib / 1024.0;
}

struct Options {
    double scale = 1.0;
    int runs = 3;
    bool quick = false;
    QStringList parts{QStringLiteral("host"), QStringLiteral("server"), QStringLiteral("close"),
                      QStringLiteral("read")};
    QString fixtures;
    QString bin; // tarvex-host, tarvex-appserver and the module
    bool has(const char *part) const { return parts.contains(QLatin1String(part)); }
};

// ---------------------------------------------------------------------------------------------
// Fixtures

struct Counts {
    long dictionary = 0;
    long history = 0;
    long users = 0;
    QString key() const {
        return QStringLiteral("d%1_h%2_u%3").arg(dictionary).arg(history).arg(users);
    }
    bool empty() const { return dictionary == 0 && history == 0 && users == 0; }
};

const char *const words[] = {"contraseña", "123456", "qwerty", "futbol", "españa",
                             "barcelona",  "madrid", "dragon", "sol",    "amor"};
const char *const remarks[]
    = {"De la lista de las más usadas", "Nombre propio con cifras", "Secuencia de teclado",
       "Palabra del diccionario con año", "Equipo de fútbol"};
const char *const editors[] = {"ADMIN", "JPEREZ", "MGARCIA", "SOPORTE"};

// Each row stamped at its own moment (no date-time repeats), as rows that grew over years.
std::string stamp(long i, long secondsApart) {
    const std::time_t first = 1420444800; // 2015-01-05 08:00 as UTC arithmetic
    const std::time_t at = first + static_cast<std::time_t>(i) * secondsApart;
    std::tm parts{};
    gmtime_r(&at, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  i % 1000);
    return text;
}

std::string userCode(long u) {
    char code[32];
    std::snprintf(code, sizeof code, "U%07ld", u);
    return code;
}

// A table's rows as text, one generator for both databases.
struct Table {
    const char *name;
    std::vector<const char *> columns;
    long rows;
    std::function<std::vector<std::string>(long)> row;
};

std::vector<Table> tablesOf(const Counts &counts) {
    const long users = std::max(1L, counts.users);
    const long perUser = std::max(1L, counts.history / users);
    return {
        {"GN_DICLA",
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "NOM_CLAV", "OBS_ERVA"},
         counts.dictionary,
         [](long i) {
             return std::vector<std::string>{editors[i % 4], stamp(i, 97), i % 10 == 0 ? "M" : "A",
                                             words[i % 10] + std::to_string(i),
                                             std::string(remarks[i % 5]) + " (entrada "
                                                 + std::to_string(i) + ")"};
         }},
        {"gn_usuar",
         {"cod_usua", "nom_usua"},
         counts.users,
         [](long u) {
             return std::vector<std::string>{userCode(u),
                                             "Usuario de pruebas " + std::to_string(u)};
         }},
        {"GN_HICLA",
         {"ACT_USUA", "ACT_HORA", "ACT_ESTA", "COD_USUA", "PAS_USUA", "NOM_MAQU", "NOM_USUA"},
         counts.history,
         [perUser, users](long j) {
             const long u = (j / perUser) % users;
             char hash[72];
             const unsigned long long mixed
                 = static_cast<unsigned long long>(j) * 0x9E3779B97F4A7C15ULL;
             std::snprintf(hash, sizeof hash, "%016llx%016llx%016llx%016llx", mixed,
                           mixed ^ 0xA5A5A5A5A5A5A5A5ULL, ~mixed, mixed >> 7);
             return std::vector<std::string>{editors[j % 4],
                                             stamp(j, 61),
                                             "A",
                                             userCode(u),
                                             hash,
                                             "PUESTO-" + std::to_string(j % 300),
                                             "Usuario de pruebas " + std::to_string(u)};
         }},
    };
}

void check(int rc, sqlite3 *db, const char *what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromUtf8(sqlite3_errmsg(db))));
}

// A fixture made under a name of this process becomes the cached one; another run that made
// the same meanwhile wins.
void publish(const QString &partial, const QString &path) {
    if (!QFile::rename(partial, path)) {
        QFile::remove(partial);
        if (!QFileInfo::exists(path))
            fail(QStringLiteral("cannot rename %1 to %2").arg(partial, path));
    }
}

// The SQLite file of counts, made once: the schema from the server's own migrations, the rows in
// one transaction through prepared statements, written under a temporary name and renamed.
QString sqliteFixture(const Options &options, const Counts &counts) {
    const QString path = QDir(options.fixtures).filePath(QStringLiteral("%1.db").arg(counts.key()));
    if (QFileInfo::exists(path))
        return path;
    const auto start = SteadyClock::now();
    const QString partial = path + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    QFile::remove(partial);
    appserver::openSqliteServer(partial); // creates the file and its tables
    sqlite3 *db = nullptr;
    check(sqlite3_open(QFile::encodeName(partial).constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; BEGIN", nullptr, nullptr, nullptr), db,
          "begin");
    for (const Table &table : tablesOf(counts)) {
        std::string sql = std::string("INSERT INTO ") + table.name + " (";
        std::string marks;
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            sql += (c ? ", " : "") + std::string(table.columns[c]);
            marks += c ? ", ?" : "?";
        }
        sql += ") VALUES (" + marks + ")";
        sqlite3_stmt *insert = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &insert, nullptr), db, "prepare");
        for (long i = 0; i < table.rows; ++i) {
            const std::vector<std::string> values = table.row(i);
            for (std::size_t c = 0; c < values.size(); ++c)
                sqlite3_bind_text(insert, static_cast<int>(c + 1), values[c].c_str(),
                                  static_cast<int>(values[c].size()), SQLITE_TRANSIENT);
            check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
    }
    check(sqlite3_exec(db, "COMMIT; ANALYZE", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    publish(partial, path);
    std::printf("  made %s in %.1f s\n", qPrintable(path), msecsSince(start) / 1000.0);
    return path;
}

// COPY's text format of one table of counts, made once.
QString copyFixture(const Options &options, const Counts &counts, const Table &table) {
    const QString path
        = QDir(options.fixtures)
              .filePath(
                  QStringLiteral("%1.%2.copy").arg(counts.key(), QString::fromLatin1(table.name)));
    if (QFileInfo::exists(path))
        return path;
    const QString partial = path + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    {
        std::ofstream out(QFile::encodeName(partial).constData(), std::ios::binary);
        std::string line;
        for (long i = 0; i < table.rows; ++i) {
            line.clear();
            const std::vector<std::string> values = table.row(i);
            for (std::size_t c = 0; c < values.size(); ++c)
                (line += c ? "\t" : "") += values[c]; // no value holds a tab, newline or \ .
            line += '\n';
            out << line;
        }
        if (!out.flush())
            fail(QStringLiteral("cannot write %1").arg(partial));
    }
    publish(partial, path);
    return path;
}

// A database of the cluster holding counts; its connection string.
QString postgresFixture(const Options &options, const QString &cluster, const Counts &counts) {
    const auto start = SteadyClock::now();
    const QByteArray name = "startup_" + counts.key().toLatin1();
    const QString connection = bench::PostgresAdmin::freshDatabase(cluster, name);
    appserver::openPostgresServer(connection); // the tables, from the server's own migrations
    bench::PostgresAdmin admin(connection);
    for (const Table &table : tablesOf(counts)) {
        if (table.rows == 0)
            continue;
        QByteArray copy = QByteArray("COPY ") + table.name + " (";
        for (std::size_t c = 0; c < table.columns.size(); ++c)
            copy += (c ? ", " : "") + QByteArray(table.columns[c]);
        admin.copyFrom(copy + ") FROM STDIN", copyFixture(options, counts, table));
    }
    admin.exec("ANALYZE");
    std::printf("  loaded PostgreSQL database %s in %.1f s\n", name.constData(),
                msecsSince(start) / 1000.0);
    return connection;
}

// ---------------------------------------------------------------------------------------------
// Processes

struct Child {
    pid_t pid = -1;
    SteadyClock::time_point start;
    QString errors; // file of its standard error
};

struct Finished {
    double ms = 0;
    double peakKib = 0; // ru_maxrss
};

// program started with arguments and the environment plus extra, its output in files of folder.
Child spawn(const QString &program, const QStringList &arguments,
            const QStringList &extraEnvironment, const QString &folder, int number) {
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> environmentBytes;
    for (const QString &variable : extraEnvironment)
        environmentBytes.push_back(variable.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &variable : environmentBytes)
        envp.push_back(variable.data());
    for (char **variable = environ; *variable != nullptr; ++variable)
        envp.push_back(*variable); // the first of a name wins: the extra ones come first
    envp.push_back(nullptr);

    Child child;
    child.errors = QDir(folder).filePath(QStringLiteral("stderr-%1").arg(number));
    const QByteArray errors = QFile::encodeName(child.errors);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    child.start = SteadyClock::now();
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        fail(QStringLiteral("cannot start %1: %2")
                 .arg(program, QString::fromLocal8Bit(strerror(rc))));
    return child;
}

using bench::readText;

void checkExit(const Child &child, int status, const char *what) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    const QString how = WIFEXITED(status)
                            ? QStringLiteral("exit status %1").arg(WEXITSTATUS(status))
                            : QStringLiteral("signal %1").arg(WTERMSIG(status));
    fail(QStringLiteral("%1 ended with %2:\n%3")
             .arg(QLatin1String(what), how, readText(child.errors)));
}

Finished wait(const Child &child, const char *what) {
    int status = 0;
    rusage usage{};
    if (wait4(child.pid, &status, 0, &usage) != child.pid)
        fail(QStringLiteral("wait4 failed"));
    const Finished finished{msecsSince(child.start), static_cast<double>(usage.ru_maxrss)};
    checkExit(child, status, what);
    return finished;
}

long memAvailableKib() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        if (line.rfind("MemAvailable:", 0) == 0)
            return std::stol(line.substr(13));
    }
    return -1;
}

// The machine is shared: children that would leave it less than this are stopped.
constexpr long reserveKib = 1536L * 1024;

// Waits for every child to exit; true when all did, false when the machine ran short of memory
// meanwhile and the rest were killed.
bool waitAll(const std::vector<Child> &children, const char *what) {
    std::vector<bool> done(children.size(), false);
    bool cut = false;
    for (std::size_t left = children.size(); left > 0;) {
        for (std::size_t i = 0; i < children.size(); ++i) {
            int status = 0;
            if (done[i] || waitpid(children[i].pid, &status, WNOHANG) != children[i].pid)
                continue;
            done[i] = true;
            --left;
            if (!cut)
                checkExit(children[i], status, what);
        }
        if (!cut && left > 0) {
            if (const long available = memAvailableKib();
                available >= 0 && available < reserveKib) {
                cut = true;
                for (std::size_t i = 0; i < children.size(); ++i) {
                    if (!done[i])
                        ::kill(children[i].pid, SIGKILL);
                }
            }
        }
        QThread::msleep(10);
    }
    return !cut;
}

// What the host needs to reach a database: its command line after --screenshot, and the
// environment it adds.
struct Destination {
    QStringList arguments;
    QStringList environment;
};

Destination embedded(const QString &file) {
    return {{QStringLiteral("--protocol"), QStringLiteral("sqlite"), QStringLiteral("--server"),
             file, QStringLiteral("--user"), QStringLiteral("ADMIN")},
            {}};
}

Destination overTcp(const QString &address) {
    return {{QStringLiteral("--protocol"), QStringLiteral("tcp"), QStringLiteral("--server"),
             address, QStringLiteral("--user"), benchUser},
            {QStringLiteral("TARVEX_PASSWORD=") + benchPassword}};
}

class HostRunner {
public:
    HostRunner(const Options &options, const QString &folder)
        : program_(QDir(options.bin).filePath(QStringLiteral("tarvex-host")))
        , module_(QDir(options.bin).filePath(QStringLiteral("DIzUZiri.tvxm")))
        , folder_(folder) {}

    Child start(const Destination &to) {
        const int number = ++started_;
        const QString picture = QDir(folder_).filePath(QStringLiteral("screen-%1.png").arg(number));
        QFile::remove(picture);
        pictures_.push_back(picture);
        return spawn(program_,
                     QStringList{QStringLiteral("--module"), module_,
                                 QStringLiteral("--screenshot"), picture}
                         + to.arguments,
                     QStringList{QStringLiteral("QT_QPA_PLATFORM=offscreen")} + to.environment,
                     folder_, number);
    }

    // Starts the host to a ready screen and waits for its exit; the screen must be drawn.
    Finished run(const Destination &to) {
        const Child child = start(to);
        return finish(child);
    }

    Finished finish(const Child &child) {
        const Finished finished = wait(child, "tarvex-host");
        if (QFileInfo(pictures_.back()).size() == 0)
            fail(QStringLiteral("tarvex-host drew no screen: %1").arg(readText(child.errors)));
        return finished;
    }

private:
    QString program_, module_, folder_;
    std::vector<QString> pictures_;
    int started_ = 0;
};

// A tarvex-appserver on a PostgreSQL database, its log in folder.
class AppServerProcess : public bench::AppServerProcess {
public:
    AppServerProcess(const Options &options, const QString &users, const QString &connection,
                     const QString &folder, int number)
        : bench::AppServerProcess(
            options.bin, users, connection,
            QDir(folder).filePath(QStringLiteral("appserver-%1.log").arg(number))) {}
};

// ---------------------------------------------------------------------------------------------
// The report

int missed = 0;
int failed = 0;

// What a failed case said, without the platform's chatter: the lines the programs wrote.
QString essentials(const QString &message) {
    QStringList kept;
    for (const QString &line : message.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QLatin1String("QStandardPaths:"))
            && !line.contains(QLatin1String("This plugin does not support")))
            kept << line.trimmed();
    }
    const QString first = kept.isEmpty() ? QString() : kept.takeFirst();
    return kept.isEmpty() ? first : first + u' ' + kept.join(QLatin1String(" / "));
}

// Runs one case; one that cannot be measured is reported and counted, and the next one runs.
void attempt(const char *name, const std::function<void()> &measure) {
    try {
        measure();
    } catch (const appserver::ServerError &error) {
        ++failed;
        std::printf("  %s: FAILED: %s\n", name, qPrintable(essentials(error.message())));
    } catch (const std::exception &error) {
        ++failed;
        std::printf("  %s: FAILED: %s\n", name,
                    qPrintable(essentials(QString::fromLocal8Bit(error.what()))));
    }
}

void heading(const char *title) {
    std::printf("\n%s\n  %-50s %12s %12s %10s  %-20s %s\n", title, "", "empty", "large", "ratio",
                "target", "met");
}

// A ratio of the large tables' figure to the empty tables'.
void ratioLine(const char *name, const char *unit, double empty, double large, double target) {
    const double ratio = large / std::max(empty, 1e-9);
    const bool met = ratio <= target;
    missed += met ? 0 : 1;
    std::printf("  %-50s %9.1f %-2s %9.1f %-2s %9.2fx  <= %-17s %s\n", name, empty, unit, large,
                unit, ratio, (QByteArray::number(target, 'g', 3) + "x").constData(),
                met ? "yes" : "NO");
}

// A growth over the empty tables' figure, in MiB.
void growthLine(const char *name, double emptyMib, double largeMib, double allowedMib) {
    const double growth = largeMib - emptyMib;
    const bool met = growth <= allowedMib;
    missed += met ? 0 : 1;
    std::printf("  %-50s %8.1f MiB %8.1f MiB %+9.1f   <= empty + %3.0f MiB  %s\n", name, emptyMib,
                largeMib, growth, allowedMib, met ? "yes" : "NO");
}

// A figure against a bound of its own, for both tables.
void boundLine(const char *name, double emptyMib, double largeMib, double boundMib) {
    const bool met = largeMib <= boundMib && emptyMib <= boundMib;
    missed += met ? 0 : 1;
    std::printf("  %-50s %8.1f MiB %8.1f MiB %10s  <= %3.0f MiB           %s\n", name, emptyMib,
                largeMib, "", boundMib, met ? "yes" : "NO");
}

void referenceLine(const char *name, double referenceMs, double measuredMs, double target,
                   const char *reference) {
    const double ratio = measuredMs / std::max(referenceMs, 1e-9);
    const bool met = ratio <= target;
    missed += met ? 0 : 1;
    std::printf("  %-50s %9.1f ms %9.1f ms %9.2fx  <= %-17s %s\n", name, referenceMs, measuredMs,
                ratio, (QByteArray::number(target, 'g', 3) + "x " + reference).constData(),
                met ? "yes" : "NO");
}

// ---------------------------------------------------------------------------------------------
// The cases

struct Installation {
    QString emptyFile, largeFile;         // SQLite
    QString emptyPostgres, largePostgres; // connection strings; empty without a cluster
    Counts large;
};

struct HostFigures {
    std::vector<double> ms, peakKib;
};

// The host's start on both installations, taking turns so that a slow moment of the machine
// does not fall on one alone; once each before the clock unless quick.
void hostStart(const Options &options, HostRunner &host, const char *name, const Destination &empty,
               const Destination &large) {
    if (!options.quick) {
        host.run(empty);
        host.run(large);
    }
    HostFigures e, l;
    for (int r = 0; r < options.runs; ++r) {
        for (auto [to, figures] : {std::pair{&empty, &e}, std::pair{&large, &l}}) {
            const Finished f = host.run(*to);
            figures->ms.push_back(f.ms);
            figures->peakKib.push_back(f.peakKib);
        }
    }
    ratioLine((std::string("start-up to a ready screen, ") + name).c_str(), "ms", median(e.ms),
              median(l.ms), 1.2);
    growthLine((std::string("host's peak memory, ") + name).c_str(), mib(largest(e.peakKib)),
               mib(largest(l.peakKib)), 50);
}

// Four hosts at once against a fresh server: its peak over what it held once listening.
struct Growth {
    double perWorkstationMib = 0;
    bool cut = false; // stopped short of memory: a lower bound
};

Growth serverGrowthPerWorkstation(const Options &options, HostRunner &host, const QString &users,
                                  const QString &connection, const QString &folder, int number) {
    Growth growth;
    for (int r = 0; r < (options.quick ? 1 : 2) && !growth.cut; ++r) {
        const AppServerProcess server(options, users, connection, folder, number * 10 + r);
        const long before = server.kib("VmRSS");
        std::vector<Child> children;
        for (int w = 0; w < workstations; ++w)
            children.push_back(host.start(overTcp(server.address())));
        growth.cut = !waitAll(children, "tarvex-host");
        growth.perWorkstationMib
            = std::max(growth.perWorkstationMib,
                       mib(static_cast<double>(server.kib("VmHWM") - before)) / workstations);
    }
    return growth;
}

// A ratio printed without a target, in milliseconds.
void referenceRatio(const char *name, double empty, double large) {
    std::printf("  %-50s %9.2f ms %9.2f ms %9.2fx\n", name, empty, large,
                large / std::max(empty, 1e-9));
}

// Refreshes of the dictionary timed in each session of the module, after it has stayed open a
// while.
constexpr int refreshesPerSession = 15;
constexpr unsigned long sessionSettleMsecs = 500;

void closeAndRefresh(const Options &options, const Installation &installation) {
    const QString module = QDir(options.bin).filePath(QStringLiteral("DIzUZiri.tvxm"));
    struct Figures {
        std::vector<double> load, firstRefresh, refresh, close, closeAtOnce;
    } e, l;
    // A session that settles is timed after it has stayed open a while; one that does not is
    // closed as soon as it has loaded.
    const auto once = [&](const QString &file, Figures *figures, bool settle) {
        auto start = SteadyClock::now();
        auto session = std::make_unique<ModuleSession>(file, module);
        if (!session->ok())
            fail(QStringLiteral("the module did not load: %1").arg(session->error()));
        const double load = msecsSince(start);
        fw::DataSet *dictionary = session->dataSet("QryGnDicla");
        if (dictionary == nullptr)
            fail(QStringLiteral("the data module has no QryGnDicla"));
        std::vector<double> refreshes;
        if (settle) {
            for (int r = 0; r < refreshesPerSession; ++r) {
                start = SteadyClock::now();
                dictionary->close();
                dictionary->open();
                refreshes.push_back(msecsSince(start));
            }
            QThread::msleep(sessionSettleMsecs);
        }
        start = SteadyClock::now();
        session.reset();
        const double close = msecsSince(start);
        if (figures == nullptr)
            return;
        figures->load.push_back(load);
        if (!settle) {
            figures->closeAtOnce.push_back(close);
            return;
        }
        figures->firstRefresh.push_back(refreshes.front());
        figures->refresh.push_back(median(refreshes));
        figures->close.push_back(close);
    };
    if (!options.quick) {
        once(installation.emptyFile, nullptr, true);
        once(installation.largeFile, nullptr, true);
    }
    // A close is timed once per session, and one close is a noisy figure: seven sessions of
    // each at least (five seconds more).
    const int sessions = options.quick ? options.runs : std::max(options.runs, 7);
    for (int r = 0; r < sessions; ++r) {
        once(installation.emptyFile, &e, true);
        once(installation.largeFile, &l, true);
        once(installation.emptyFile, &e, false);
        once(installation.largeFile, &l, false);
    }
    referenceRatio("loading the module (for reference)", median(e.load), median(l.load));
    ratioLine("closing the screen (the module's unload)", "ms", median(e.close), median(l.close),
              1.2);
    referenceRatio("closing at once after loading (for reference)", median(e.closeAtOnce),
                   median(l.closeAtOnce));
    referenceRatio("the first refresh (for reference)", median(e.firstRefresh),
                   median(l.firstRefresh));
    ratioLine("refreshing the dictionary (close and open)", "us", 1000 * median(e.refresh),
              1000 * median(l.refresh), 1.2);
}

// The whole dictionary through a client dataset: open, then last() reads every row.
double readThroughDataSet(std::unique_ptr<appserver::AppServer> server, long rows) {
    fw::SDCOMConnection connection;
    connection.setServer(std::move(server));
    fw::SClientDataSet dictionary;
    bench::declareDictionary(dictionary, connection);
    const auto start = SteadyClock::now();
    dictionary.open();
    dictionary.last();
    const double ms = msecsSince(start);
    if (dictionary.recordCount() != rows)
        fail(QStringLiteral("the dataset read %1 rows instead of %2")
                 .arg(dictionary.recordCount())
                 .arg(rows));
    return ms;
}

// The rows read with a bare sqlite3 step loop and kept as std::string, as a dataset keeps them.
double readWithSqlite(const QString &file, long rows) {
    sqlite3 *db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr),
          db, "open");
    std::vector<std::array<std::string, 5>> kept;
    const auto start = SteadyClock::now();
    sqlite3_stmt *select = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT * FROM GN_DICLA", -1, &select, nullptr), db, "prepare");
    while (sqlite3_step(select) == SQLITE_ROW) {
        std::array<std::string, 5> &row = kept.emplace_back();
        for (int c = 0; c < 5; ++c) {
            if (const auto *text = sqlite3_column_text(select, c); text != nullptr)
                row[static_cast<std::size_t>(c)].assign(
                    reinterpret_cast<const char *>(text),
                    static_cast<std::size_t>(sqlite3_column_bytes(select, c)));
        }
    }
    sqlite3_finalize(select);
    const double ms = msecsSince(start);
    sqlite3_close(db);
    if (static_cast<long>(kept.size()) != rows)
        fail(QStringLiteral("sqlite3 read %1 rows instead of %2").arg(kept.size()).arg(rows));
    return ms;
}

void fullRead(const Options &options, const Installation &installation,
              const AppServerProcess *server) {
    const long rows = installation.large.dictionary;
    std::vector<double> dataSet, bare;
    const int runs = options.quick ? 1 : options.runs + 1; // the first run warms up
    for (int r = 0; r < runs; ++r) {
        bare.push_back(readWithSqlite(installation.largeFile, rows));
        dataSet.push_back(
            readThroughDataSet(appserver::openSqliteServer(installation.largeFile), rows));
    }
    if (!options.quick) {
        bare.erase(bare.begin());
        dataSet.erase(dataSet.begin());
    }
    std::printf("  %-50s %12s %12s %10s\n", "", "reference", "dataset", "");
    referenceLine("embedded: open + last() / sqlite3 step loop", median(bare), median(dataSet), 1.3,
                  "sqlite3");
    if (server == nullptr)
        return;
    const QString psql = bench::findPsql();
    if (psql.isEmpty())
        fail(QStringLiteral("no psql found (PG_BINDIR, /usr/lib/postgresql/*/bin, PATH)"));
    const QString copy = QStringLiteral("\\copy (SELECT * FROM gn_dicla) TO '/dev/null'");
    std::vector<double> copies, remote;
    for (int r = 0; r < runs; ++r) {
        copies.push_back(bench::runPsql(psql, installation.largePostgres, copy));
        remote.push_back(readThroughDataSet(
            appserver::network::connectToServer(server->address(), benchUser, benchPassword),
            rows));
    }
    if (!options.quick) {
        copies.erase(copies.begin());
        remote.erase(remote.begin());
    }
    referenceLine("over tcp: open + last() / psql \\copy, whole run", median(copies),
                  median(remote), 1.5, "psql");
}

// ---------------------------------------------------------------------------------------------

Options parse(const QCoreApplication &app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Start-up, memory, close and refresh on large tables against empty ones."));
    parser.addHelpOption();
    const QCommandLineOption scale(
        QStringLiteral("scale"),
        QStringLiteral("Multiplies the row counts (1: 1,000,000 dictionary rows, 1,000,000 history "
                       "rows, 100,000 users)."),
        QStringLiteral("factor"), QStringLiteral("1"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs of each case."),
                                  QStringLiteral("n"), QStringLiteral("3"));
    const QCommandLineOption quick(QStringLiteral("quick"),
                                   QStringLiteral("One run of each case, without warming up."));
    const QCommandLineOption parts(
        QStringLiteral("parts"),
        QStringLiteral("What to run, comma-separated: host, server, close, read."),
        QStringLiteral("list"), QStringLiteral("host,server,close,read"));
    const QCommandLineOption fixtures(QStringLiteral("fixtures"),
                                      QStringLiteral("Folder of the generated fixtures."),
                                      QStringLiteral("dir"), QStringLiteral(TARVEX_BENCH_FIXTURES));
    const QCommandLineOption bin(
        QStringLiteral("bin"),
        QStringLiteral("Folder of tarvex-host, tarvex-appserver and the module (default: this "
                       "program's)."),
        QStringLiteral("dir"), QCoreApplication::applicationDirPath());
    parser.addOptions({scale, runs, quick, parts, fixtures, bin});
    parser.process(app);
    Options options;
    bool ok = true;
    options.scale = parser.value(scale).toDouble(&ok);
    if (!ok || options.scale <= 0 || options.scale > 10)
        fail(QStringLiteral("--scale takes a factor above 0, at most 10"));
    options.quick = parser.isSet(quick);
    options.runs = options.quick ? 1 : parser.value(runs).toInt(&ok);
    if (!ok || options.runs < 1)
        fail(QStringLiteral("--runs takes a number of at least 1"));
    options.parts = parser.value(parts).split(u',', Qt::SkipEmptyParts);
    for (const QString &part : std::as_const(options.parts)) {
        if (!Options{}.parts.contains(part))
            fail(
                QStringLiteral("--parts takes host, server, close and read, not \"%1\"").arg(part));
    }
    options.fixtures = parser.value(fixtures);
    options.bin = parser.value(bin);
    if (!QDir().mkpath(options.fixtures))
        fail(QStringLiteral("cannot make %1").arg(options.fixtures));
    return options;
}

QByteArray loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readLine().trimmed() : QByteArray("unknown");
}

int run(const QApplication &app) {
    const Options options = parse(app);
    Installation installation;
    const auto scaled
        = [&](long n) { return std::max(1L, std::lround(static_cast<double>(n) * options.scale)); };
    installation.large = {scaled(1'000'000), scaled(1'000'000), scaled(100'000)};
    const Counts none;
    std::printf("startup_bench: %s build, %u hardware threads, %ld dictionary rows, %ld history "
                "rows, %ld users against empty tables; median of %d run%s; load average %s\n",
                TARVEX_BUILD_TYPE, std::thread::hardware_concurrency(),
                installation.large.dictionary, installation.large.history, installation.large.users,
                options.runs, options.runs == 1 ? "" : "s", loadAverage().constData());

    std::printf("\nFixtures (%s)\n", qPrintable(options.fixtures));
    installation.emptyFile = sqliteFixture(options, none);
    installation.largeFile = sqliteFixture(options, installation.large);
    const QString cluster = qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
    if (!cluster.isEmpty()) {
        installation.emptyPostgres = postgresFixture(options, cluster, none);
        installation.largePostgres = postgresFixture(options, cluster, installation.large);
    }

    QTemporaryDir folder;
    HostRunner host(options, folder.path());
    // The server's user file, as an administrator makes it.
    const QString users = folder.filePath(QStringLiteral("usuarios"));
    if (!cluster.isEmpty()) {
        QProcess set;
        set.start(QDir(options.bin).filePath(QStringLiteral("tarvex-appserver")),
                  {QStringLiteral("--users"), users, QStringLiteral("--set-password"), benchUser});
        set.write(benchPassword.toUtf8() + '\n');
        set.closeWriteChannel();
        if (!set.waitForFinished(60'000) || set.exitCode() != 0)
            fail(QStringLiteral("tarvex-appserver --set-password failed: %1")
                     .arg(QString::fromLocal8Bit(set.readAllStandardError())));
    }
    const bool postgres = !cluster.isEmpty();
    // Each part starts the servers it needs and stops them: a server that served the large tables
    // keeps memory that would blur the next part's figures.
    const auto server = [&](const QString &connection, int number) {
        return std::make_unique<AppServerProcess>(options, users, connection, folder.path(),
                                                  number);
    };
    if (options.has("host")) {
        heading("1. tarvex-host --screenshot, from its start to its exit (ru_maxrss: its peak)");
        attempt("embedded start-up", [&] {
            hostStart(options, host, "embedded SQLite", embedded(installation.emptyFile),
                      embedded(installation.largeFile));
        });
        if (postgres) {
            attempt("start-up over tcp", [&] {
                const auto empty = server(installation.emptyPostgres, 1);
                const auto large = server(installation.largePostgres, 2);
                hostStart(options, host, "tcp to tarvex-appserver", overTcp(empty->address()),
                          overTcp(large->address()));
            });
        } else {
            std::printf("  tcp: skipped, TARVEX_TEST_POSTGRES is not set "
                        "(scripts/bench-startup.sh sets it)\n");
        }
    }
    if (options.has("server") && postgres) {
        heading("2. tarvex-appserver: peak memory (VmHWM) over its memory once listening, per "
                "workstation, 4 hosts starting at once");
        attempt("four workstations at once", [&] {
            const Growth empty = serverGrowthPerWorkstation(
                options, host, users, installation.emptyPostgres, folder.path(), 3);
            const Growth large = serverGrowthPerWorkstation(
                options, host, users, installation.largePostgres, folder.path(), 4);
            boundLine("server's memory per starting workstation", empty.perWorkstationMib,
                      large.perWorkstationMib, 64);
            if (empty.cut || large.cut)
                std::printf("  (stopped when the machine had less than %ld MiB left: at least "
                            "that)\n",
                            reserveKib / 1024);
        });
    }
    if (options.has("close")) {
        heading("3. The module loaded in this process (embedded SQLite)");
        attempt("closing and refreshing", [&] { closeAndRefresh(options, installation); });
    }
    if (options.has("read")) {
        std::printf("\n4. A full read of the %ld dictionary rows\n", installation.large.dictionary);
        attempt("full read", [&] {
            const auto large = postgres ? server(installation.largePostgres, 5) : nullptr;
            fullRead(options, installation, large.get());
        });
    }
    std::printf("\n%d target%s missed, %d case%s failed; load average at the end %s\n", missed,
                missed == 1 ? "" : "s", failed, failed == 1 ? "" : "s", loadAverage().constData());
    return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes, into a log too
    // As the host and the server do, before anything converts a date-time.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        return run(app);
    } catch (const appserver::ServerError &error) {
        std::fprintf(stderr, "startup_bench: %s\n", qPrintable(error.message()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "startup_bench: %s\n", error.what());
    }
    return 1;
}
