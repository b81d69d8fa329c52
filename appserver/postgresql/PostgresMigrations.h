#pragma once
// The schema of a PostgreSQL database served by this server, built and upgraded by the shared
// numbered migrations (appserver/SchemaMigrations.h). The table schema_version records each
// migration that ran, so each runs once per database.

#include "appserver/SchemaMigrations.h"
#include <QHash>
#include <QString>

#include <span>

namespace appserver::postgresql {

class Connection;

using Migration = appserver::Migration;

// Every migration, in order: the shared schema's.
std::span<const Migration> migrations();

// The highest migration recorded in the database; 0 when it has no schema_version.
int schemaVersion(Connection &connection);

// Runs, in one transaction and under a lock that keeps other servers starting at the same time
// waiting, every migration the database has not had yet, and records each. Throws
// ServerError(Connection) naming the database when one fails (nothing is then changed) or when
// the database comes from a newer server than this one.
void migrate(Connection &connection);

// Takes, until the end of the open transaction, the lock under which servers change the schema
// or its grants, so that servers starting together do it one after the other.
void lockSchema(Connection &connection);

// The spelling the migrations give each column ("ACT_USUA", "uti_tble"), by lower-case
// "table.column": PostgreSQL folds unquoted names to lower case, clients see them as declared.
const QHash<QString, QString> &declaredColumnNames();

} // namespace appserver::postgresql
