/*
 * Runs SQLite's quick check on a caller's connection or, for BackgroundIntegrityCheck, on a
 * read-only connection that a separate thread opens. start() launches run(), which shows its
 * connection in db_ while the check lasts, then stores the damage, clears running_ and wakes those
 * waiting on ended_. lock_ guards that shared state; the destructor interrupts through db_ until
 * running_ falls, and then joins the thread.
 */
#include "appserver/sqlite/IntegrityCheck.h"

#include "appserver/ServerNotice.h"
#include "appserver/sqlite/SqliteStatement.h"

#include <QDir>
#include <QFile>
#include <chrono>
#include <sqlite3.h>
#include <system_error>

namespace appserver::sqlite {

QuickCheck quickCheck(sqlite3 *db) {
    sqlite3_stmt *raw = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &raw, nullptr);
    const Statement statement(raw);
    QuickCheck check;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(raw);
        if (rc == SQLITE_ROW) {
            const QString said
                = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(raw, 0)));
            check.passed = said == QStringLiteral("ok");
            if (!check.passed)
                check.damage = said.simplified();
            return check;
        }
    }
    // Reached when the statement gave no row. The low byte of rc is the primary code: an extended
    // 779 is 3 * 256 + 11, so it counts as SQLITE_CORRUPT (11).
    check.rc = rc;
    if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB)
        check.damage = QString::fromUtf8(sqlite3_errmsg(db)).simplified();
    return check;
}

BackgroundIntegrityCheck::~BackgroundIntegrityCheck() {
    std::unique_lock<std::mutex> guard(lock_);
    stopping_ = true;
    // Until the thread has seen it: an interrupt between two statements of the check is lost.
    while (running_) {
        if (db_ != nullptr)
            sqlite3_interrupt(db_);
        // The wait releases lock_, without which run() could not store its result and clear
        // running_.
        ended_.wait_for(guard, std::chrono::milliseconds(5));
    }
    guard.unlock();
    if (thread_.joinable())
        thread_.join();
}

bool BackgroundIntegrityCheck::start(const QString &path) {
    // Held until the thread is known to run: it waits for it before its first step.
    const std::lock_guard<std::mutex> guard(lock_);
    try {
        thread_ = std::thread([this, path] { run(path); });
    } catch (const std::system_error &) {
        return false;
    }
    running_ = true;
    return true;
}

QString BackgroundIntegrityCheck::damage() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return damage_;
}

QString BackgroundIntegrityCheck::awaitDamage() const {
    std::unique_lock<std::mutex> guard(lock_);
    ended_.wait(guard, [this] { return !running_; });
    return damage_;
}

void BackgroundIntegrityCheck::run(const QString &path) {
    sqlite3 *db = nullptr;
    const int opened = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    QuickCheck check;
    bool stopped = false;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stopped = stopping_;
        if (opened == SQLITE_OK && !stopped)
            db_ = db;
    }
    if (opened != SQLITE_OK)
        check.rc = opened;
    else if (!stopped)
        check = quickCheck(db);
    // Read before the connection closes, because the error message belongs to it.
    const QString cause = check.passed || !check.damage.isEmpty()
                              ? QString()
                              : QString::fromUtf8(sqlite3_errmsg(db));
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // Cleared under the lock before the close, so that the destructor cannot interrupt a
        // closed connection.
        db_ = nullptr;
        stopped = stopping_;
    }
    sqlite3_close_v2(db);
    // A check stopped with its server says nothing; one that could not read the file says so,
    // and the file is used as it was before there was a check.
    if (!stopped && !check.passed && check.damage.isEmpty()) {
        serverNotice(QStringLiteral("aviso: no se pudo comprobar la integridad de \"%1\": %2")
                         .arg(QDir::toNativeSeparators(path), cause));
    }
    // The damage and the end of the run change under one lock: whoever sees running_ false also
    // sees the final damage_.
    const std::lock_guard<std::mutex> guard(lock_);
    damage_ = check.damage;
    running_ = false;
    ended_.notify_all();
}

} // namespace appserver::sqlite
