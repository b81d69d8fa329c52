#pragma once
// The schema of the embedded server's database, built and upgraded by numbered migrations. The
// table schema_version records each migration that ran, so each runs once per file.

#include "appserver/SchemaMigrations.h"
#include <QString>

#include <span>

struct sqlite3;

namespace appserver::sqlite {

using Migration = appserver::Migration;

// Every migration, in order: the shared schema's.
std::span<const Migration> migrations();

// The highest migration recorded in the file; 0 for a file without schema_version.
int schemaVersion(sqlite3 *db);

// Runs, in one transaction, every migration the file has not had yet and records each. Throws
// ServerError(Connection) naming path when one fails (nothing is then changed) or when the file
// comes from a newer server than this one.
void migrate(sqlite3 *db, const QString &path);

} // namespace appserver::sqlite
