/*
 * Brings a database file to the last version of the shared migration list. migrate is the way in:
 * it compares the version recorded in the file with the list's last one, returns at once when they
 * match, and otherwise runs what is pending inside one write transaction. Each migration leaves
 * its own row in schema_version, and the highest row tells the next open where to go on. The list
 * must not be empty and must rise by version, since its last element is taken as the latest.
 */
#include "appserver/sqlite/SqliteMigrations.h"

#include "appserver/sqlite/SqliteStatement.h"

#include <QDir>
#include <sqlite3.h>

namespace appserver::sqlite {

std::span<const Migration> migrations() {
    return schemaMigrations();
}

int schemaVersion(sqlite3 *db) {
    Statement exists(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = "
                         "'schema_version'");
    if (!exists.step())
        return 0;
    Statement version(db, "SELECT coalesce(max(version), 0) FROM schema_version");
    version.step();
    return sqlite3_column_int(version.get(), 0);
}

namespace {

void runPendingMigrations(sqlite3 *db) {
    const int latest = schemaMigrations().back().version;
    if (schemaVersion(db) == latest)
        return; // the usual case: no write lock taken
    // Read the version again inside the write transaction: another process may have migrated
    // the file meanwhile.
    Transaction transaction(db, ErrorCategory::Connection);
    execute(db,
            "CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
            "applied_at TEXT NOT NULL)",
            ErrorCategory::Connection, QStringLiteral("No se pudo crear schema_version"));
    // With 3 recorded and 5 the latest, versions 1 to 3 are skipped and 4 and 5 run. When another
    // process reached 5 meanwhile, the loop skips them all and the commit changes nothing.
    const int current = schemaVersion(db);
    refuseNewerSchema(current, latest);
    for (const Migration &migration : schemaMigrations()) {
        if (migration.version <= current)
            continue;
        execute(db, migration.sql, ErrorCategory::Connection,
                QStringLiteral("la migración %1 falló").arg(migration.version));
        Statement record(db, "INSERT INTO schema_version (version, applied_at) VALUES "
                             "(?, strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime'))");
        record.bind(1, migration.version);
        record.step();
    }
    transaction.commit();
}

} // namespace

void migrate(sqlite3 *db, const QString &path) {
    try {
        runPendingMigrations(db);
    } catch (const ServerError &error) {
        // The native code and the statement of the first failure are passed on, so a caller can
        // still tell its cause after the message gained the path.
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se pudo preparar la base de datos \"%1\": %2")
                              .arg(QDir::toNativeSeparators(path), error.message()),
                          error.nativeCode(), error.statement());
    }
}

} // namespace appserver::sqlite
