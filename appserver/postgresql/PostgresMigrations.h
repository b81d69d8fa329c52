#pragma once
// The schema of a PostgreSQL database served by this server, built and upgraded by numbered
// migrations: a mirror of the embedded server's (sqlite/SqliteMigrations.cpp), the same tables,
// columns and declared types under the same version numbers, so that a database of either
// backend holds the same data. A change to one is a new migration in both. The table
// schema_version records each migration that ran, so each runs once per database.

#include <QHash>
#include <QString>
#include <span>

namespace appserver::postgresql {

class Connection;

struct Migration {
    int version;     // 1, 2, ...: the order in which they run
    const char *sql; // one or more statements
};

// Every migration, in order. A released migration is never edited: a change is a new one.
std::span<const Migration> migrations();

// The highest migration recorded in the database; 0 when it has no schema_version.
int schemaVersion(Connection &connection);

// Runs, in one transaction and under a lock that keeps other servers starting at the same time
// waiting, every migration the database has not had yet, and records each. Throws
// ServerError(Connection) naming the database when one fails (nothing is then changed) or when
// the database comes from a newer server than this one.
void migrate(Connection &connection);

// The spelling the migrations give each column ("ACT_USUA", "uti_tble"), by lower-case
// "table.column": PostgreSQL folds unquoted names to lower case, clients see them as declared.
const QHash<QString, QString> &declaredColumnNames();

} // namespace appserver::postgresql
