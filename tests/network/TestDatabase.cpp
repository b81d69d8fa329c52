/*
 * Gives one test its own database and a way to run SQL on it without going through a server. For
 * PostgreSQL the constructor connects to the cluster, creates a schema and builds a connection
 * string that leads to it; the destructor drops the schema and disconnects. For SQLite there is no
 * connection to hold, so each call works on the file path instead.
 */
#include "TestDatabase.h"

#include "appserver/postgresql/PostgresServer.h"

#include <QRandomGenerator>
#include <QThread>
#include <atomic>
#include <libpq-fe.h>
#include <unistd.h>

namespace appserver::test {

namespace {

// Tells apart the databases of one process, where the process id in the schema name is the same.
std::atomic<int> schemaCounter{0};

} // namespace

QString postgresConnectionString() {
    return qEnvironmentVariable("TARVEX_TEST_POSTGRES").trimmed();
}

TestDatabase::TestDatabase(Backend backend)
    : backend_(backend) {
    if (backend_ == Backend::Sqlite)
        return;
    const QString cluster = postgresConnectionString();
    if (cluster.isEmpty()) {
        available_ = false;
        return;
    }
    admin_ = PQconnectdb(cluster.toUtf8().constData());
    // libpq hands back a connection object even after a failed attempt, so admin_ can supply the
    // error text here and still needs PQfinish in the destructor.
    if (PQstatus(admin_) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot reach the test cluster: " << PQerrorMessage(admin_);
        available_ = false;
        return;
    }
    PQsetNoticeProcessor(
        admin_, [](void *, const char *) {}, nullptr);
    // Tests of several processes share the cluster: a schema name none of them can repeat.
    schema_ = QStringLiteral("t%1_%2_%3")
                  .arg(::getpid())
                  .arg(schemaCounter++)
                  .arg(QRandomGenerator::global()->bounded(1'000'000));
    // The dictionary's search index needs pg_trgm, which a database holds once: in public for
    // every test's schema, as an administrator would create it (another test process may be
    // creating it at the same moment, and that one's error is no failure).
    PQclear(PQexec(admin_, "CREATE EXTENSION IF NOT EXISTS pg_trgm SCHEMA public"));
    exec(QStringLiteral("CREATE SCHEMA %1").arg(schema_));
    // The option is appended as one more key=value pair, so the cluster string must have that form
    // and not be a URI.
    connectionString_ = cluster + QStringLiteral(" options='-c search_path=%1'").arg(schema_);
    // The administrative connection gets the same path, so unqualified table names in exec() and
    // column() mean the servers' tables.
    exec(QStringLiteral("SET search_path = %1").arg(schema_));
}

TestDatabase::~TestDatabase() {
    if (admin_ == nullptr)
        return;
    // Empty when the constructor stopped at a failed connection: there is no schema to drop, only
    // the connection to close.
    if (!schema_.isEmpty()) {
        PGresult *result = PQexec(
            admin_, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema_).toUtf8().constData());
        PQclear(result);
    }
    PQfinish(admin_);
}

std::unique_ptr<AppServer> TestDatabase::open(Clock clock) const {
    if (backend_ == Backend::Sqlite)
        return openSqliteServer(sqlitePath(), std::move(clock));
    return openPostgresServer(connectionString_, std::move(clock));
}

void TestDatabase::exec(const QString &sql) const {
    if (backend_ == Backend::Sqlite) {
        RawFile(sqlitePath()).exec(sql.toUtf8().constData());
        return;
    }
    PGresult *result = PQexec(admin_, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    // EXPECT and not ASSERT, so that a failure still reaches PQclear.
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql.toStdString() << ": " << PQresultErrorMessage(result);
    PQclear(result);
}

QStringList TestDatabase::column(const QString &sql) const {
    if (backend_ == Backend::Sqlite)
        return RawFile(sqlitePath()).column(sql.toUtf8().constData());
    QStringList values;
    PGresult *result = PQexec(admin_, sql.toUtf8().constData());
    EXPECT_EQ(PQresultStatus(result), PGRES_TUPLES_OK)
        << sql.toStdString() << ": " << PQresultErrorMessage(result);
    // A failed query has no rows, so the list stays empty; an SQL NULL arrives as an empty string.
    for (int row = 0; row < PQntuples(result); ++row)
        values.append(QString::fromUtf8(PQgetvalue(result, row, 0)));
    PQclear(result);
    return values;
}

} // namespace appserver::test
