#pragma once
// Thin owners of the SQLite handles, and the translation of SQLite's result codes into the
// server's errors.

#include "appserver/ServerError.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace appserver::sqlite {

// The server's error for result code rc of db: category, a Spanish message that starts with
// what was being done (context) and ends with SQLite's own detail, the extended code and sql.
ServerError sqliteError(sqlite3 *db, int rc, ErrorCategory category, const QString &context,
                        const QString &sql = {});

// Owns one prepared statement.
class Statement {
public:
    // Prepares sql on db; throws ServerError(Statement) when SQLite refuses it.
    Statement(sqlite3 *db, const QByteArray &sql);
    // Takes ownership of an already prepared statement (may be null).
    explicit Statement(sqlite3_stmt *statement)
        : statement_(statement) {}
    ~Statement();
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    sqlite3_stmt *get() const { return statement_; }

    // Binds value to parameter index (from 1): invalid as NULL, integers, doubles, strings,
    // date-times as their timestamp text, dates as 'yyyy-MM-dd', byte arrays as blobs. Throws
    // ServerError(Refused) for any other type.
    void bind(int index, const QVariant &value);
    void bindAll(const QVariantList &values);

    // Runs to the next row: true when one is ready, false when done. Throws ServerError
    // (Statement) when SQLite fails, after resetting the statement.
    bool step();

private:
    sqlite3_stmt *statement_ = nullptr;
};

// Runs sql, which returns no rows; throws a ServerError of category when it fails.
void execute(sqlite3 *db, const char *sql, ErrorCategory category, const QString &context);

// A write transaction taken at once (BEGIN IMMEDIATE), so that two writers wait for each other
// instead of failing half-way; rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3 *db, ErrorCategory category = ErrorCategory::Statement);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    sqlite3 *db_;
    ErrorCategory category_;
    bool open_ = true;
};

} // namespace appserver::sqlite
