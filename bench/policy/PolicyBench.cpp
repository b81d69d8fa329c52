// The policy applied by the server, on a large installation, against references measured in the
// same run, as ratios:
//
// 1. One "ValidarClave" in process (the embedded server on SQLite) with 1,000,000 dictionary
//    rows and 1,000,000 history rows (10 per user, in clear) and a record that turns on the
//    dictionary, the history and the similarity rules: p50 and p99 against libpwquality's
//    pwquality_check of the same candidates (its dictionary off), and p99 against 1 ms.
// 2. The same call through a NetworkServer on loopback against one "BuscarFechaServidor" round
//    trip: p99 against that round trip's p99 plus the in-process p99, twice.
// 3. The screen's live evaluation of one keystroke ("Probar una clave": the record's values to
//    JSON, the call, the answer read back, the advice) against 16 ms.
//
// --scale multiplies the row counts. A benchmark, not a test: a missed target is printed.
//   policy_bench [--scale 1] [--calls 2000]

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "appserver/network/NetworkClient.h"
#include "appserver/network/NetworkServer.h"
#include "appserver/network/UserFile.h"
#include "policy/PolicyJson.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <pwquality.h>
#include <sqlite3.h>
#include <vector>

namespace {

using namespace appserver;
using Steady = std::chrono::steady_clock;

[[noreturn]] void fail(const QString &message) {
    std::fprintf(stderr, "policy_bench: %s\n", qPrintable(message));
    std::exit(1);
}

void check(int status, sqlite3 *db, const char *what) {
    if (status != SQLITE_OK && status != SQLITE_DONE)
        fail(QStringLiteral("%1: %2").arg(QLatin1String(what),
                                          QString::fromUtf8(sqlite3_errmsg(db))));
}

QString userCode(int i) {
    return QStringLiteral("U%1").arg(i, 7, 10, QLatin1Char('0'));
}

// The dictionary, the history (10 per user) and the record, written straight into the file the
// embedded server then opens (it creates the schema first).
void fill(const QString &path, int dictionaryRows, int users) {
    openSqliteServer(path); // the schema and its indexes
    sqlite3 *db = nullptr;
    check(sqlite3_open(path.toUtf8().constData(), &db), db, "open");
    check(sqlite3_exec(db, "PRAGMA journal_mode=OFF; BEGIN", nullptr, nullptr, nullptr), db,
          "begin");
    sqlite3_stmt *word = nullptr;
    check(sqlite3_prepare_v2(db, "INSERT INTO GN_DICLA (NOM_CLAV) VALUES (?)", -1, &word, nullptr),
          db, "prepare");
    for (int i = 0; i < dictionaryRows; ++i) {
        const QByteArray text = QStringLiteral("Palabra%1").arg(i).toUtf8();
        sqlite3_bind_text(word, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(word), db, "dictionary");
        sqlite3_reset(word);
    }
    sqlite3_finalize(word);
    sqlite3_stmt *entry = nullptr;
    check(sqlite3_prepare_v2(db,
                             "INSERT INTO GN_HICLA (COD_USUA, PAS_USUA, ACT_HORA) VALUES (?, ?, ?)",
                             -1, &entry, nullptr),
          db, "prepare");
    for (int u = 0; u < users; ++u) {
        const QByteArray code = userCode(u).toUtf8();
        for (int k = 0; k < 10; ++k) {
            const QByteArray password = QStringLiteral("Anterior.%1.%2").arg(u).arg(k).toUtf8();
            const QByteArray when
                = QStringLiteral("2024-0%1-01 10:00:00.000").arg(k % 9 + 1).toUtf8();
            sqlite3_bind_text(entry, 1, code.constData(), int(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(entry, 2, password.constData(), int(password.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(entry, 3, when.constData(), int(when.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(entry), db, "history");
            sqlite3_reset(entry);
        }
    }
    sqlite3_finalize(entry);
    check(sqlite3_exec(db,
                       "INSERT INTO GN_PSEGU (COD_MODU, ACT_SEGU, USA_DICC, USA_LOMI, LON_MINI, "
                       "CON_CIGU, CON_CINV, CON_CNCA, CON_CNUC, CON_TCAR, CON_CSEG, CON_NCSE, "
                       "USA_HCLA, CON_DINV, CON_TDIN, CON_IGAN, CON_INAN, CON_NCAN, CON_NUCA) "
                       "VALUES (1, 'S', 'S', 'S', 8, 'S', 'S', 'S', 3, 'A', 'S', '3', 'S', 12, "
                       "'M', 'S', 'S', 'S', '4'); COMMIT; ANALYZE",
                       nullptr, nullptr, nullptr),
          db, "record");
    sqlite3_close(db);
}

struct Spread {
    double p50 = 0, p99 = 0; // milliseconds
};

Spread measure(int calls, const std::function<void(int)> &work) {
    std::vector<double> times;
    times.reserve(size_t(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Steady::now();
        work(i);
        times.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 99 / 100)]};
}

QString candidateOf(int i) {
    // Some accepted, some in the dictionary, some earlier passwords.
    switch (i % 4) {
    case 0:
        return QStringLiteral("Nueva.Clave.%1x").arg(i);
    case 1:
        return QStringLiteral("palabra%1").arg(i * 7);
    case 2:
        return QStringLiteral("Anterior.%1.3").arg(i);
    default:
        return QStringLiteral("corta");
    }
}

void verdict(const char *what, double value, double limit) {
    std::printf("  %-58s %s\n", what, value <= limit ? "met" : "MISSED");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    double scale = 1;
    int calls = 2000;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == u"--scale")
            scale = args[i + 1].toDouble();
        else if (args[i] == u"--calls")
            calls = args[i + 1].toInt();
        else
            fail(QStringLiteral("usage: policy_bench [--scale 1] [--calls 2000]"));
    }
    const int dictionaryRows = std::max(1, int(1'000'000 * scale));
    const int users = std::max(1, int(100'000 * scale));
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tarvex.db"));
    const auto filling = Steady::now();
    fill(path, dictionaryRows, users);
    std::printf("policy_bench: %d dictionary rows, %d history rows, filled in %.1f s\n",
                dictionaryRows, users * 10,
                std::chrono::duration<double>(Steady::now() - filling).count());

    std::vector<QByteArray> candidates, codes;
    for (int i = 0; i < calls; ++i) {
        candidates.push_back(candidateOf(i).toUtf8());
        codes.push_back(userCode((i * 7919) % users).toUtf8());
    }

    // 1. In process, against pwquality_check.
    const std::unique_ptr<AppServer> local = openSqliteServer(path);
    local->call(QStringLiteral("ValidarClave"), {QStringLiteral("U0000000"), QStringLiteral("x")});
    const Spread inProcess = measure(calls, [&](int i) {
        local->call(QStringLiteral("ValidarClave"), {QString::fromUtf8(codes[size_t(i)]),
                                                     QString::fromUtf8(candidates[size_t(i)])});
    });
    pwquality_settings_t *settings = pwquality_default_settings();
    pwquality_set_int_value(settings, PWQ_SETTING_DICT_CHECK, 0);
    const Spread reference = measure(calls, [&](int i) {
        void *auxerror = nullptr;
        pwquality_check(settings, candidates[size_t(i)].constData(), nullptr,
                        codes[size_t(i)].constData(), &auxerror);
    });
    pwquality_free_settings(settings);

    // 2. Through the network server on loopback.
    const QString users_ = folder.filePath(QStringLiteral("usuarios"));
    QFile file(users_);
    if (!file.open(QIODevice::WriteOnly))
        fail(QStringLiteral("cannot write %1").arg(users_));
    file.write(
        (network::userFileLine(QStringLiteral("BENCH"), QStringLiteral("bench"), 1000) + u'\n')
            .toUtf8());
    file.close();
    network::ServerSettings serverSettings;
    serverSettings.openBackend = [path] { return openSqliteServer(path); };
    network::loginFromUserFile(serverSettings, users_);
    network::NetworkServer server(serverSettings);
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    const std::unique_ptr<AppServer> remote = network::connectToServer(
        QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("BENCH"), QStringLiteral("bench"));
    const Spread roundTrip
        = measure(calls, [&](int) { remote->call(QStringLiteral("BuscarFechaServidor")); });
    const Spread overTcp = measure(calls, [&](int i) {
        remote->call(QStringLiteral("ValidarClave"), {QString::fromUtf8(codes[size_t(i)]),
                                                      QString::fromUtf8(candidates[size_t(i)])});
    });

    // 3. The screen's keystroke: the edited record travels with each call.
    policy::PolicyRecord record;
    {
        const DataPacket packet
            = local->fetch(QStringLiteral("DtsPGpPSegu"), QStringLiteral("SELECT * FROM GN_PSEGU"));
        QVariantMap values;
        for (qsizetype c = 0; c < packet.columns.size(); ++c)
            values.insert(packet.columns[c].name, packet.rows.first()[c]);
        record = policy::PolicyRecord(values);
    }
    const Spread keystroke = measure(calls, [&](int i) {
        const QVariant answer = local->call(QStringLiteral("ValidarClave"),
                                            {QString::fromUtf8(codes[size_t(i)]),
                                             QString::fromUtf8(candidates[size_t(i)]).left(i % 12),
                                             policy::recordToJson(record)});
        policy::rulesFromJson(answer.toString());
        policy::revisarPolitica(record);
    });

    std::printf("\n  %-34s %10s %10s\n", "", "p50 ms", "p99 ms");
    const auto row = [](const char *what, const Spread &s) {
        std::printf("  %-34s %10.4f %10.4f\n", what, s.p50, s.p99);
    };
    row("ValidarClave in process", inProcess);
    row("pwquality_check (reference)", reference);
    row("BuscarFechaServidor round trip", roundTrip);
    row("ValidarClave over loopback", overTcp);
    row("screen keystroke (Probar una clave)", keystroke);
    std::printf("\n  ratios: in process / pwquality_check p50 %.1f, p99 %.1f; over loopback p99 / "
                "(round trip p99 + in process p99) %.2f\n",
                inProcess.p50 / reference.p50, inProcess.p99 / reference.p99,
                overTcp.p99 / (roundTrip.p99 + inProcess.p99));
    verdict("in-process p99 <= 1 ms", inProcess.p99, 1.0);
    verdict("loopback p99 <= 2 x (round trip + in-process p99)", overTcp.p99,
            2 * (roundTrip.p99 + inProcess.p99));
    verdict("keystroke p99 < 16 ms", keystroke.p99, 16.0);
    return 0;
}
