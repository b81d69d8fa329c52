#pragma once
// The schema every backend's database is built and upgraded by: numbered migrations whose
// statements read the same in SQLite and PostgreSQL, so a database of either backend holds the
// same tables, columns and declared types under the same version numbers. Each backend records
// in its table schema_version which migrations ran, so each runs once per database.

#include <span>

namespace appserver {

struct Migration {
    int version;     // 1, 2, ...: the order in which they run
    const char *sql; // one or more statements
};

// Every migration, in order. A released migration is never edited: a change is a new one.
std::span<const Migration> schemaMigrations();

} // namespace appserver
