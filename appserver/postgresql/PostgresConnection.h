#pragma once
// Thin owners of libpq's connection and results, statements with bound parameters, and the
// translation of PostgreSQL's SQLSTATE codes into the server's errors.

#include "appserver/ServerError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

struct pg_conn;
struct pg_result;
struct pg_cancel;

namespace appserver::postgresql {

// Well-known type OIDs of PostgreSQL's built-in types (pg_type.dat); stable across versions.
namespace oid {
constexpr unsigned Bool = 16, Bytea = 17, Char = 18, Name = 19, Int8 = 20, Int2 = 21, Int4 = 23,
                   Text = 25, Oid = 26, Tid = 27, Float4 = 700, Float8 = 701, Unknown = 705,
                   BpChar = 1042, VarChar = 1043, Date = 1082, Timestamp = 1114, TimestampTz = 1184,
                   Numeric = 1700;
}

// A SQLSTATE packed into an int the way PostgreSQL packs it (6 bits per character), so that the
// native code of a ServerError can carry it; 0 for an empty or malformed one.
int packSqlState(const char *sqlState);
QString unpackSqlState(int code);

// Owns one result; null when libpq ran out of memory.
class Result {
public:
    Result() = default;
    explicit Result(pg_result *result)
        : result_(result) {}
    pg_result *get() const { return result_.get(); }
    explicit operator bool() const { return result_ != nullptr; }

    // PQresultStatus is PGRES_COMMAND_OK or PGRES_TUPLES_OK.
    bool ok() const;
    // Rows of a query: all of them (PGRES_TUPLES_OK) or one of a RowStream (PGRES_SINGLE_TUPLE).
    bool hasRows() const;
    // The SQLSTATE of a failed result, e.g. "23505"; empty when none.
    QByteArray sqlState() const;
    int rows() const;
    // The value of row, column as text; null for SQL NULL.
    const char *value(int row, int column) const;
    int length(int row, int column) const;
    bool isNull(int row, int column) const;
    // Rows that the command changed (INSERT, UPDATE, DELETE).
    int affectedRows() const;

private:
    struct Clear {
        void operator()(pg_result *result) const;
    };
    std::unique_ptr<pg_result, Clear> result_;
};

// Values bound to $1..$n in text form (bytes in binary form), each with its type OID or 0 to
// let the server infer it from where the parameter stands.
class Parameters {
public:
    // Invalid as NULL; integers as int8, doubles as float8 (shortest exact text), booleans as
    // bool, strings untyped, date-times as timestamp text, dates as date, bytes as bytea. Throws
    // ServerError(Refused) naming the parameter for any other type or an invalid date.
    void add(const QVariant &value);
    // A value of the given type in text form (stored values of a column, a row's ctid).
    void addText(const QByteArray &text, unsigned typeOid = 0);
    void addNull();
    int size() const { return static_cast<int>(texts_.size()); }

    const unsigned *types() const { return types_.constData(); }
    const char *const *values() const;
    const int *lengths() const { return lengths_.constData(); }
    const int *formats() const { return formats_.constData(); }

private:
    QList<QByteArray> texts_;
    QList<bool> nulls_;
    QList<unsigned> types_;
    QList<int> lengths_;
    QList<int> formats_;
    mutable QList<const char *> pointers_;
};

class Connection {
public:
    // Connects with a libpq connection string ("host=... dbname=..." or a postgresql:// URI);
    // throws ServerError(Connection) naming database, host and port (never the password).
    explicit Connection(const QString &connectionString);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    pg_conn *get() const { return conn_; }

    // "«base» en servidor:puerto", to name the database in messages.
    QString describe() const;

    // Reconnects when the link to the server was lost since the last request; throws
    // ServerError(Connection) when the server cannot be reached again.
    void ensureAlive();

    // The first statement of a request: reconnects first when the link was lost, and once more
    // when the statement shows only then that the server had ended the session.
    Result execFirst(const char *sql);

    // One statement without parameters, or several (PQexec); returns the last result.
    Result exec(const char *sql);
    // One statement with bound parameters (PQexecParams, which refuses a second statement).
    Result exec(const QByteArray &sql, const Parameters &params);

    // Throws the error of a failed result: category, a Spanish message that starts with context,
    // the packed SQLSTATE and sql; a lost connection is always ErrorCategory::Connection.
    [[noreturn]] void fail(const Result &result, ErrorCategory category, const QString &context,
                           const QString &sql = {}) const;
    // Runs sql (no rows expected) and throws as fail() does when it fails.
    void run(const char *sql, ErrorCategory category, const QString &context);

    // Sets a setting of the session now and again on every new session after a reconnection.
    void keepSetting(const QByteArray &name, const QByteArray &value);

    // Bounds each statement of the session (statement_timeout); 0: no bound. A statement
    // past it fails with statementTimedOut().
    void limitStatementTime(std::chrono::milliseconds limit);
    // Asks the database to stop the statement that runs now, which then fails with
    // statementCancelled(); from any thread. Clears for the next one with allowStatements().
    void cancel();
    void allowStatements() { cancelled_ = false; }

private:
    void prepareSession();
    void applySetting(const QByteArray &name, const QByteArray &value);
    // The handle cancel() uses, for the session as it is now.
    void renewCanceller();

    pg_conn *conn_ = nullptr;
    QList<std::pair<QByteArray, QByteArray>> keptSettings_;
    std::chrono::milliseconds statementTime_{0};
    std::mutex cancellerMutex_;
    pg_cancel *canceller_ = nullptr; // under cancellerMutex_
    std::atomic_bool cancelled_{false};
};

// One statement with bound parameters whose rows come a result each (libpq's single-row mode),
// so that the session never holds more than one of them: next() gives each row's result, then
// the last one (no row), or a failed result; a null Result after that. A stream left before its
// end cancels its statement and reads what is left of it, so that the session can go on.
class RowStream {
public:
    RowStream(Connection &connection, const QByteArray &sql, const Parameters &params);
    ~RowStream();
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;

    // Null once the statement has ended (or when it could not be sent: the first result is null
    // then, and the connection's error says why).
    Result next();

private:
    // Reads the statement's results up to its end.
    void drain();

    Connection &connection_;
    bool ended_ = false;
};

// A transaction, rolled back unless committed.
class Transaction {
public:
    // "BEGIN" or another opening such as "BEGIN READ ONLY", possibly followed by statements
    // that belong to the transaction ("BEGIN READ ONLY; SET LOCAL ROLE ...").
    explicit Transaction(Connection &connection, const char *begin = "BEGIN",
                         ErrorCategory category = ErrorCategory::Statement);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    Connection &connection_;
    ErrorCategory category_;
    bool open_ = true;
};

} // namespace appserver::postgresql
