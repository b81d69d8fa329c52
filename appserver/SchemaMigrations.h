#pragma once
// The schema every backend's database is built and upgraded by: numbered migrations whose
// statements read the same in SQLite and PostgreSQL, so a database of either backend holds the
// same tables, columns and declared types under the same version numbers. Only the hidden row
// identity differs: SQLite's rowid is there already, PostgreSQL gets a column of its own. Each
// backend records in its table schema_version which migrations ran, so each runs once per database.

#include <QStringView>
#include <span>

namespace appserver {

struct Migration {
    int version;                         // 1, 2, ...: the order in which they run
    const char *sql;                     // one or more statements
    const char *postgresqlSql = nullptr; // on PostgreSQL instead of sql, when set
};

// Every migration, in order. A released migration is never edited: a change is a new one.
std::span<const Migration> schemaMigrations();

// Throws ServerError(Connection) when a database's schema version is newer than the latest
// migration this server knows: a newer server has upgraded it, and this one must not write it.
void refuseNewerSchema(int current, int latest);

// A column that holds a password (or what stands for one): only the provider of its own table
// reads it; every other query is refused when it reads it, even only to filter or sort by it.
struct CredentialColumn {
    const char *table;  // as the migrations spell it
    const char *column; // idem
};

// Every credential column of the schema. A migration that adds one lists it here too.
std::span<const CredentialColumn> credentialColumns();

// True for a credential column (letter case ignored).
bool isCredentialColumn(QStringView table, QStringView column);

// True when the table holds a credential column (letter case ignored).
bool holdsCredentials(QStringView table);

} // namespace appserver
