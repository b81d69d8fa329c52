#pragma once
// The check of every page of a database file (PRAGMA quick_check). A damaged file opens, and
// SQLite only notices the damage in the page a statement happens to read: writing into it then
// can spread the damage. Each page is read once instead, at the file's first open in the
// process: at once for a small file, which is then refused before anything reads it; in a thread
// of its own for a large one, so that the screen does not wait for a read of the whole file, and
// nothing is written into it before the check has ended.

#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace appserver::sqlite {

// Files up to this size (with their write-ahead log) are checked at open: about 25 ms.
inline constexpr qint64 checkAtOpenBytes = 32 * 1024 * 1024;

// What PRAGMA quick_check(1) finds on db: that it passed, the damage it names, or neither, when
// it could not check (rc: the error's result code).
struct QuickCheck {
    bool passed = false;
    QString damage;
    int rc = 0;
};
QuickCheck quickCheck(sqlite3 *db);

// A check of the file at path on a connection of its own, in a thread of its own, from start()
// to the end of the check or the destructor, which stops it.
class BackgroundIntegrityCheck {
public:
    BackgroundIntegrityCheck() = default;
    ~BackgroundIntegrityCheck();
    BackgroundIntegrityCheck(const BackgroundIntegrityCheck &) = delete;
    BackgroundIntegrityCheck &operator=(const BackgroundIntegrityCheck &) = delete;

    // false when no thread could be started: the caller checks the file itself.
    bool start(const QString &path);
    // The damage found: what quick_check said; empty while running and when none was found.
    QString damage() const;
    // Waits for a started check to end, then answers as damage().
    QString awaitDamage() const;

private:
    void run(const QString &path);

    mutable std::mutex lock_;
    mutable std::condition_variable ended_;
    bool running_ = false;
    bool stopping_ = false;
    sqlite3 *db_ = nullptr; // the check's connection while it is open
    QString damage_;
    std::thread thread_;
};

} // namespace appserver::sqlite
