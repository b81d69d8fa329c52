// What only the PostgreSQL backend has to get right: the schema it builds is the embedded
// server's, the read-only transaction stops what the lexical guard cannot see, values written by
// other programs read back, a lost session comes back, and a concurrent writer's lock is waited
// for and then seen as a conflict.
#include "TestDatabase.h"

#include "appserver/Providers.h"
#include "appserver/postgresql/PostgresConnection.h"
#include "appserver/postgresql/PostgresMigrations.h"
#include "appserver/postgresql/PostgresServer.h"
#include "appserver/sqlite/SqliteMigrations.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QThread>
#include <QTimeZone>
#include <libpq-fe.h>
#include <mutex>
#include <thread>

namespace appserver::test {
namespace {

// The provider decides who runs a query: further down, DtsPTemporal and DtsPGnDicla are seen under
// the lookup role and DtsPGpPSegu under the server's own user.
const QString psegu = QStringLiteral("DtsPGpPSegu");
const QString dicla = QStringLiteral("DtsPGnDicla");
const QString temporal = QStringLiteral("DtsPTemporal");

// Opens the database from that many threads at once, as servers starting together do; the
// messages of the starts that failed.
QStringList failedStartsTogether(const TestDatabase &database, int servers) {
    std::mutex lock;
    QStringList failures;
    std::vector<std::thread> starts;
    for (int i = 0; i < servers; ++i) {
        // The lambdas hold references to lock, failures and database, which is why the function
        // may not return before the joins below.
        starts.emplace_back([&] {
            // An exception that leaves the function of a std::thread ends the whole program, so
            // the failure is caught here and handed over as text.
            try {
                database.open();
            } catch (const ServerError &error) {
                const std::lock_guard<std::mutex> guard(lock);
                failures.append(error.message());
            }
        });
    }
    for (std::thread &start : starts)
        start.join();
    return failures;
}

class Postgres : public ::testing::Test {
protected:
    // GTEST_SKIP() returns from this function only. A derived SetUp() goes on after calling it and
    // has to ask IsSkipped() itself.
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
    }
    // Opened at the first call and kept for the rest of the test, so a test can prepare the
    // database, or start other servers, before this one exists.
    AppServer &server() {
        if (!server_)
            server_ = database.open();
        return *server_;
    }

    // Declared before server_, so it is destroyed after it: the server is gone before the database
    // it uses.
    TestDatabase database{Backend::Postgres};

private:
    std::unique_ptr<AppServer> server_;
};

TEST_F(Postgres, BuildsTheSchemaOfTheEmbeddedServer) {
    // The versions are compared as ordered lists, so a migration added to one backend alone, or in
    // another order, fails here.
    std::vector<int> sqliteVersions, postgresVersions;
    for (const sqlite::Migration &migration : sqlite::migrations())
        sqliteVersions.push_back(migration.version);
    for (const postgresql::Migration &migration : postgresql::migrations())
        postgresVersions.push_back(migration.version);
    EXPECT_EQ(postgresVersions, sqliteVersions);

    TestDatabase embedded(Backend::Sqlite);
    const std::unique_ptr<AppServer> reference = embedded.open();
    for (const Provider &provider : providers()) {
        if (provider.table.isEmpty())
            continue;
        SCOPED_TRACE(QString(provider.table).toStdString());
        // The condition is never true: the packet brings the description of the columns and no
        // rows.
        const QString query = QStringLiteral("SELECT * FROM %1 WHERE 1 = 0").arg(provider.table);
        const QString own = QString(provider.name); // reads every column, credentials too
        const DataPacket expected = reference->fetch(own, query);
        const DataPacket actual = server().fetch(own, query);
        // The loop indexes both lists with the count of one, so a difference in size has to stop
        // the test.
        ASSERT_EQ(actual.columns.size(), expected.columns.size());
        for (qsizetype i = 0; i < expected.columns.size(); ++i) {
            const Column &e = expected.columns[i];
            const Column &a = actual.columns[i];
            EXPECT_EQ(a.name, e.name);
            EXPECT_EQ(a.type, e.type) << e.name.toStdString();
            EXPECT_EQ(a.width, e.width) << e.name.toStdString();
            EXPECT_EQ(a.fixed, e.fixed) << e.name.toStdString();
        }
    }
}

TEST_F(Postgres, RunsEachMigrationOnceAndRefusesANewerSchema) {
    // The first start runs the migrations; the second finds the database migrated and must leave
    // schema_version as it is.
    server();
    database.open();
    const int latest = postgresql::migrations().back().version;
    // The versions are expected to run from 1 to the latest without gaps, each recorded once.
    QStringList expected;
    for (int version = 1; version <= latest; ++version)
        expected.append(QString::number(version));
    EXPECT_EQ(database.column(QStringLiteral("SELECT version FROM schema_version ORDER BY 1")),
              expected);

    // One version past the latest stands for a database that a newer server has already migrated.
    database.exec(QStringLiteral("INSERT INTO schema_version VALUES (%1, 'x')").arg(latest + 1));
    EXPECT_SERVER_ERROR(database.open(), ErrorCategory::Connection,
                        QStringLiteral("más nueva que la que conoce este servidor (%1)")
                            .arg(latest)
                            .toUtf8()
                            .constData());
}

TEST_F(Postgres, ServersStartingTogetherMigrateTheDatabaseOnce) {
    // server() is not called before, so the four starts compete for a database that none of them
    // has migrated yet.
    EXPECT_EQ(failedStartsTogether(database, 4), QStringList{});
    EXPECT_EQ(database.column(QStringLiteral("SELECT count(*) FROM schema_version")),
              QStringList{QString::number(postgresql::migrations().size())});
}

struct ReadOnlyCase {
    const char *name;
    const char *command;
};

void PrintTo(const ReadOnlyCase &c, std::ostream *out) {
    *out << c.name;
}

// Commands that start with SELECT and pass the lexical guard: the read-only transaction
// refuses them.
const ReadOnlyCase writingSelects[] = {
    {"ForUpdate", "SELECT * FROM GN_DICLA FOR UPDATE"},
    {"SelectInto", "SELECT * INTO copia FROM GN_DICLA"},
    {"WritingFunction", "SELECT escribe()"},
    {"WritingCte", "WITH x AS (INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('y') RETURNING 1) "
                   "SELECT * FROM x"},
};

// Postgres is a plain test fixture, not a TestWithParam, so the parameter comes from
// WithParamInterface.
class PostgresReadOnly : public Postgres, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(PostgresReadOnly, RefusesWhatWouldWrite) {
    // The tables must exist first: PostgreSQL checks the body of an SQL function against them when
    // it is created.
    server();
    database.exec(QStringLiteral("CREATE FUNCTION escribe() RETURNS integer LANGUAGE sql AS "
                                 "$$ INSERT INTO gn_dicla (nom_clav) VALUES ('x') RETURNING 1 $$"));
    EXPECT_SERVER_ERROR(server().fetch(temporal, QString::fromUtf8(GetParam().command)),
                        ErrorCategory::Refused, "solo lectura");
    // The refusal alone is not enough; the table also has to be empty, read from outside the
    // server.
    EXPECT_EQ(database.column(QStringLiteral("SELECT count(*) FROM gn_dicla")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(database.column(QStringLiteral("SELECT count(*) FROM pg_tables WHERE tablename = "
                                             "'copia'")),
              QStringList{QStringLiteral("0")});
    // After an error PostgreSQL rejects whatever follows in the same transaction until it is
    // ended, so this also proves that the refused query's transaction was closed.
    EXPECT_NO_THROW(server().fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
}

INSTANTIATE_TEST_SUITE_P(Commands, PostgresReadOnly, ::testing::ValuesIn(writingSelects),
                         CaseName());

// --- the lookup role ---

const char *const lookupRole = "tarvex_consulta";

// Leaves one row with a password in clear text: later checks look for ClaveVieja1 where it must
// not appear, and count on finding a single row in GN_HICLA, so call it once per database.
void storeHistoryPassword(AppServer &server) {
    server.applyUpdates(QStringLiteral("DtsPGnHicla"),
                        {insertOf({{QStringLiteral("COD_USUA"), QStringLiteral("ADMIN")},
                                   {QStringLiteral("PAS_USUA"), QStringLiteral("ClaveVieja1")}})});
}

struct GuardedCase {
    const char *name;
    const char *command;
    const char *fragment; // of the refusal
};

void PrintTo(const GuardedCase &c, std::ostream *out) {
    *out << c.name;
}

// The first fragment is expected where the query touches a column the role has no right to, the
// second where a function is refused by its name before the query runs. Selecting h as a whole row
// needs the right to every column, so it fails without naming pas_usua.
constexpr const char *noCredentials = "No se permite leer claves en esta consulta";
constexpr const char *notAllowed = "no está permitida";

// What only PostgreSQL can write: whole rows, its own functions, and the ways a query could try
// to leave the role that keeps it from the credentials.
const GuardedCase guardedReads[] = {
    {"WholeRow", "SELECT h FROM gn_hicla h", noCredentials},
    {"RowToJson", "SELECT row_to_json(h) AS j FROM gn_hicla h", noCredentials},
    {"Md5", "SELECT md5(pas_usua) AS m FROM gn_hicla", noCredentials},
    {"DistinctFrom", "SELECT cod_usua FROM gn_hicla WHERE pas_usua IS DISTINCT FROM 'x'",
     noCredentials},
    {"TableToXml", "SELECT table_to_xml('gn_hicla', true, false, '') AS x", noCredentials},
    {"LateralJoin",
     "SELECT u.cod_usua FROM gn_usuar u, LATERAL (SELECT 1 FROM gn_psegu WHERE pas_apli = "
     "u.nom_usua) AS l",
     noCredentials},
    {"SetRoleBack", "SELECT set_config('role', 'none', true) AS r", notAllowed},
    {"SetRoleNamedWithoutCall", "SELECT ('role', 'none', true) AS set_config", notAllowed},
    {"QueryToXml", "SELECT query_to_xml('select pas_usua from gn_hicla', true, false, '') AS x",
     notAllowed},
    {"QueryThatSetsTheRole",
     "SELECT query_to_xml('select set_config(''role'', ''none'', true)', true, false, '') AS x",
     notAllowed},
    {"TextSearchStatistics",
     "SELECT * FROM ts_stat('select set_config(''role'', ''none'', true)::tsvector')", notAllowed},
    {"FieldNotationCall",
     "SELECT (('select set_config(''role'', ''none'', true)::tsvector')::text).ts_stat AS s",
     notAllowed},
    {"QualifiedCall", "SELECT pg_catalog.query_to_xmlschema('select 1', true, false, '') AS x",
     notAllowed},
    {"UnicodeEscapedNames",
     R"(SELECT U&"set\005fconfig"('role', 'none', true) AS r, )"
     R"(U&"query\005fto\005fxml"('select pas_usua from gn_hicla', true, false, '') AS x)",
     "escapes Unicode"},
    {"UnicodeEscapeCharacter", R"(SELECT U&"set!005fconfig" UESCAPE '!' ('role', 'none', true))",
     "escapes Unicode"},
};

class GuardedRead : public Postgres, public ::testing::WithParamInterface<GuardedCase> {};

TEST_P(GuardedRead, IsRefused) {
    storeHistoryPassword(server());
    const auto error
        = errorOf([&] { server().fetch(temporal, QString::fromUtf8(GetParam().command)); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Refused);
    EXPECT_TRUE(error->message().contains(QString::fromUtf8(GetParam().fragment)))
        << error->message().toStdString();
    // PostgreSQL may quote values of a query in its errors; the stored password must not reach the
    // client that way.
    EXPECT_FALSE(error->message().contains(QStringLiteral("ClaveVieja1")));
    // Nothing of the refused query stays in the session.
    EXPECT_EQ(server().fetch(temporal, QStringLiteral("SELECT current_user AS u")).rows[0][0],
              QVariant(QString::fromLatin1(lookupRole)));
}

INSTANTIATE_TEST_SUITE_P(Commands, GuardedRead, ::testing::ValuesIn(guardedReads), CaseName());

TEST_F(Postgres, RunsGuardedQueriesUnderTheLookupRoleOnlyForTheirTransaction) {
    // current_user follows SET ROLE, so it tells under whose rights a statement runs.
    const QString serverUser
        = server().fetch(psegu, QStringLiteral("SELECT current_user AS u")).rows[0][0].toString();
    EXPECT_NE(serverUser, QString::fromLatin1(lookupRole));
    for (const QString &provider : {temporal, dicla, QStringLiteral("DtsPGnUsuar")}) {
        EXPECT_EQ(server().fetch(provider, QStringLiteral("SELECT current_user AS u")).rows[0][0],
                  QVariant(QString::fromLatin1(lookupRole)))
            << provider.toStdString();
        // Asked after each guarded query, to show that the role went away with its transaction.
        EXPECT_EQ(server().fetch(psegu, QStringLiteral("SELECT current_user AS u")).rows[0][0],
                  QVariant(serverUser));
    }
    // The statistics PostgreSQL keeps of a column are the role's only where it reads the column.
    storeHistoryPassword(server());
    // Without ANALYZE there would be no statistics for the column, and an empty answer would prove
    // nothing.
    database.exec(QStringLiteral("ANALYZE gn_hicla"));
    // pg_stats lists only columns the current user may read; most_common_vals would otherwise show
    // stored values.
    EXPECT_EQ(server()
                  .fetch(temporal, QStringLiteral("SELECT attname, most_common_vals::text AS v "
                                                  "FROM pg_stats WHERE tablename = 'gn_hicla' "
                                                  "AND attname = 'pas_usua'"))
                  .rows.size(),
              0);
}

TEST_F(Postgres, GrantsTheLookupRoleEveryColumnButTheCredentialsAndNothingElse) {
    server();
    // has_column_privilege() counts a right however it was obtained: by the column, by the whole
    // table, through PUBLIC or through another role. The answer arrives as t or f; value(0) turns
    // a missing row into an empty text, which matches neither.
    const auto privilege = [&](const char *table, const char *column, const char *kind) {
        return database
            .column(QStringLiteral("SELECT has_column_privilege('%1', '%2', '%3', '%4')")
                        .arg(QString::fromLatin1(lookupRole), QString::fromLatin1(table),
                             QString::fromLatin1(column), QString::fromLatin1(kind)))
            .value(0);
    };
    // Checked in pairs on the same table: the password column is closed while its neighbour is
    // open, which only grants by column can produce.
    EXPECT_EQ(privilege("gn_hicla", "pas_usua", "SELECT"), QStringLiteral("f"));
    EXPECT_EQ(privilege("gn_psegu", "pas_apli", "SELECT"), QStringLiteral("f"));
    EXPECT_EQ(privilege("gn_hicla", "cod_usua", "SELECT"), QStringLiteral("t"));
    EXPECT_EQ(privilege("gn_psegu", "use_apli", "SELECT"), QStringLiteral("t"));
    EXPECT_EQ(privilege("gn_usuar", "nom_usua", "SELECT"), QStringLiteral("t"));
    EXPECT_EQ(privilege("gn_dicla", "nom_clav", "SELECT"), QStringLiteral("t"));
    EXPECT_EQ(privilege("gn_dicla", "nom_clav", "UPDATE"), QStringLiteral("f"));
    EXPECT_EQ(privilege("gn_usuar", "nom_usua", "INSERT"), QStringLiteral("f"));
    // The role is entered from the server's session and has no login of its own.
    EXPECT_EQ(database.column(QStringLiteral("SELECT rolcanlogin FROM pg_roles WHERE rolname = "
                                             "'%1'")
                                  .arg(QString::fromLatin1(lookupRole))),
              QStringList{QStringLiteral("f")});
}

TEST_F(Postgres, TakesBackAGrantOfTheWholeTableFromTheLookupRoleAtTheNextStart) {
    server();
    // In PostgreSQL a right on the whole table includes each of its columns, and revoking it for
    // one column does not take that column out.
    database.exec(QStringLiteral("GRANT SELECT ON gn_hicla, gn_psegu TO %1")
                      .arg(QString::fromLatin1(lookupRole)));
    // Servers starting together repair it once, one after the other.
    EXPECT_EQ(failedStartsTogether(database, 6), QStringList{});
    const std::unique_ptr<AppServer> restarted = database.open();
    storeHistoryPassword(*restarted);
    EXPECT_SERVER_ERROR(restarted->fetch(temporal, QStringLiteral("SELECT pas_usua FROM gn_hicla")),
                        ErrorCategory::Refused, noCredentials);
    EXPECT_SERVER_ERROR(restarted->fetch(temporal, QStringLiteral("SELECT pas_apli FROM gn_psegu")),
                        ErrorCategory::Refused, noCredentials);
    EXPECT_EQ(
        restarted->fetch(temporal, QStringLiteral("SELECT cod_usua FROM gn_hicla")).rows.size(), 1);
}

TEST_F(Postgres, RefusesToStartWhenTheLookupRoleReadsACredentialThroughPublic) {
    server();
    // Every role has the rights of PUBLIC, so nothing revoked from the lookup role itself would
    // close the column.
    database.exec(QStringLiteral("GRANT SELECT (pas_usua) ON gn_hicla TO PUBLIC"));
    const auto error = errorOf([&] { database.open(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    EXPECT_TRUE(error->message().contains(QStringLiteral("puede leer la columna de claves PAS_USUA "
                                                         "de la tabla GN_HICLA")))
        << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(
        QStringLiteral("REVOKE SELECT ON %1.gn_hicla FROM PUBLIC;").arg(database.schema())))
        << error->message().toStdString();
    // Revoking just the column is enough here, as that is what was granted; the statement in the
    // message, for the whole table, includes its columns.
    database.exec(QStringLiteral("REVOKE SELECT (pas_usua) ON gn_hicla FROM PUBLIC"));
    EXPECT_NO_THROW(database.open());
}

// Roles a test creates, dropped with what they own and were granted (the test's tables among
// them) at its end.
struct TestRoles {
    QStringList names;
    // In a fixture this is a member of the derived class, so it is destroyed before server_ and
    // database, the members of Postgres.
    ~TestRoles() {
        // No names, as after a skipped SetUp(): there may be no database to connect to.
        if (names.isEmpty())
            return;
        PGconn *admin = PQconnectdb(postgresConnectionString().toUtf8().constData());
        // PostgreSQL does not drop a role that still owns objects or holds rights, so those go
        // first.
        PQclear(PQexec(admin, ("DROP OWNED BY " + names.join(u',')).toUtf8().constData()));
        for (const QString &name : std::as_const(names))
            PQclear(PQexec(admin, ("DROP ROLE IF EXISTS " + name).toUtf8().constData()));
        PQfinish(admin);
    }
};

TEST_F(Postgres, RefusesToStartWhenTheLookupRoleMayCallAFunctionThatReadsAsItsOwner) {
    // A lookup role of this test's own: the function must not stop the tests running beside it.
    const QString role = database.schema() + QStringLiteral("_consulta");
    const TestRoles roles{{role}};
    // Each call opens a server and drops it at once; the third argument replaces the shared lookup
    // role.
    const auto start
        = [&] { return openPostgresServer(database.connectionString(), fixedNow, role); };
    start();
    // SECURITY DEFINER runs the function with its owner's rights, so the caller gets the password
    // without any right to the column. PostgreSQL lets PUBLIC execute a new function; that is
    // revoked so that the grant to this test's role is the one that counts.
    database.exec(QStringLiteral("CREATE FUNCTION clave() RETURNS text LANGUAGE sql SECURITY "
                                 "DEFINER AS $$ SELECT pas_usua FROM gn_hicla $$; "
                                 "REVOKE EXECUTE ON FUNCTION clave() FROM PUBLIC; "
                                 "GRANT EXECUTE ON FUNCTION clave() TO %1")
                      .arg(role));
    const auto error = errorOf([&] { start(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    EXPECT_TRUE(error->message().contains(QStringLiteral("puede ejecutar la función clave()")))
        << error->message().toStdString();
    EXPECT_TRUE(
        error->message().contains(QStringLiteral("su dueño puede leer la columna de claves")))
        << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(
        QStringLiteral("REVOKE EXECUTE ON FUNCTION clave() FROM PUBLIC, \"%1\";").arg(role)))
        << error->message().toStdString();
    database.exec(QStringLiteral("REVOKE EXECUTE ON FUNCTION clave() FROM %1").arg(role));
    EXPECT_NO_THROW(start());
}

// A server whose database user may create no role: the administrator is told the lines to run,
// and once they ran the server starts and guards the credentials as it would have itself.
class PostgresUnprivileged : public Postgres {
protected:
    void SetUp() override {
        Postgres::SetUp();
        if (IsSkipped())
            return;
        // Derived from the test's schema, because two tests using the same role name would meet in
        // the cluster.
        serverUser = database.schema() + QStringLiteral("_srv");
        role = database.schema() + QStringLiteral("_consulta");
        roles.names = {serverUser, role};
        database.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(serverUser));
        // CREATE on the schema lets this user build the tables itself, and it then owns them.
        database.exec(QStringLiteral("GRANT USAGE, CREATE ON SCHEMA %1 TO %2")
                          .arg(database.schema(), serverUser));
    }
    std::unique_ptr<AppServer> openAsServerUser() const {
        // libpq keeps the last value of a repeated setting, so the user appended here wins over
        // one given before.
        return openPostgresServer(
            database.connectionString() + QStringLiteral(" user=") + serverUser, fixedNow, role);
    }

    TestRoles roles;
    QString serverUser;
    QString role;
};

TEST_F(PostgresUnprivileged, TellsTheAdministratorWhatToRunAndThenStarts) {
    const auto error = errorOf([&] { openAsServerUser(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    const QString message = error->message();
    EXPECT_TRUE(message.contains(QStringLiteral("el usuario \"%1\" no tiene permiso para crear "
                                                "roles")
                                     .arg(serverUser)))
        << message.toStdString();
    // The order matters when they are run: the role has to exist before it can be granted. The
    // second line lets the server's user switch to it.
    const QStringList expected{
        QStringLiteral("CREATE ROLE %1 NOLOGIN;").arg(role),
        QStringLiteral("GRANT %1 TO %2;").arg(role, serverUser),
        QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2;").arg(database.schema(), role),
    };
    QStringList lines;
    // SQL to run is set apart from the prose by four spaces at the start of its line.
    for (const QString &line : message.split(u'\n')) {
        if (line.startsWith(QStringLiteral("    ")))
            lines.append(line.trimmed());
    }
    EXPECT_EQ(lines, expected) << message.toStdString();

    // Runs the lines taken from the message and not the expected ones, so what the administrator
    // reads is what is proven to work.
    for (const QString &line : std::as_const(lines))
        database.exec(line);
    const std::unique_ptr<AppServer> started = openAsServerUser();
    storeHistoryPassword(*started);
    EXPECT_SERVER_ERROR(started->fetch(temporal, QStringLiteral("SELECT * FROM gn_hicla")),
                        ErrorCategory::Refused, noCredentials);
    EXPECT_EQ(started->fetch(temporal, QStringLiteral("SELECT cod_usua FROM gn_hicla")).rows.size(),
              1);
    // The provider of the history itself still reads the password: the guard depends on the
    // provider, not on the column alone.
    EXPECT_EQ(started
                  ->fetch(QStringLiteral("DtsPGnHicla"), QStringLiteral("SELECT pas_usua FROM "
                                                                        "gn_hicla"))
                  .rows[0][0],
              QVariant(QStringLiteral("ClaveVieja1")));
}

TEST_F(PostgresUnprivileged, RefusesALookupRoleThatIsTheServersOwnUser) {
    // openAsServerUser() passes role on, so both names are now the same; lookups would otherwise
    // run with the server's rights.
    role = serverUser;
    EXPECT_SERVER_ERROR(openAsServerUser(), ErrorCategory::Connection,
                        "es el mismo usuario con el que el servidor se conecta");
}

TEST_F(PostgresUnprivileged, UsesALookupRoleThatLogsInWithoutCreatingRoles) {
    // What an administrator runs once for a role of its own login; the server grants the rest.
    database.exec(QStringLiteral("CREATE ROLE %1 LOGIN").arg(role));
    database.exec(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(database.schema(), role));
    // The fourth argument is a connection of its own for lookup queries; with the third left
    // empty, the role is the one that logs in there.
    const std::unique_ptr<AppServer> started = openPostgresServer(
        database.connectionString() + QStringLiteral(" user=") + serverUser, fixedNow, {},
        database.connectionString() + QStringLiteral(" user=") + role);
    // session_user is the user who logged in and does not change with SET ROLE, so it proves a
    // separate session.
    EXPECT_EQ(started->fetch(temporal, QStringLiteral("SELECT session_user AS u")).rows[0][0],
              QVariant(role));
}

// --- lookup queries on a session that logged in as the lookup role ---

// A lookup role that logs in, of this test's own (roles belong to the whole cluster), and
// another role for the memberships a case gives it.
class PostgresLookupLogin : public Postgres {
protected:
    void SetUp() override {
        Postgres::SetUp();
        if (IsSkipped())
            return;
        role = database.schema() + QStringLiteral("_login");
        other = database.schema() + QStringLiteral("_otro");
        roles.names = {role, other};
        database.exec(QStringLiteral("CREATE ROLE %1 LOGIN; CREATE ROLE %2").arg(role, other));
        // openWithLogin() connects the server with the test database's own connection string, so
        // this is the server's user as well.
        serverUser = database.column(QStringLiteral("SELECT current_user")).value(0);
    }
    // Without the test's search path: the session finds the tables where the server's does.
    QString lookupConnection() const {
        return postgresConnectionString() + QStringLiteral(" user=") + role;
    }
    // With named empty, the role is whoever logs in through lookupConnection(); otherwise the two
    // have to agree.
    std::unique_ptr<AppServer> openWithLogin(const QString &named = {}) const {
        return openPostgresServer(database.connectionString(), fixedNow, named, lookupConnection());
    }

    TestRoles roles;
    QString role;
    QString other;
    QString serverUser;
};

TEST_F(PostgresLookupLogin, RunsLookupQueriesAsTheRoleThatLoggedIn) {
    const std::unique_ptr<AppServer> server = openWithLogin();
    storeHistoryPassword(*server);
    // Both are the role: there is no server user behind it to go back to, unlike after SET ROLE.
    const DataPacket who
        = server->fetch(temporal, QStringLiteral("SELECT session_user AS s, current_user AS c"));
    EXPECT_EQ(who.rows[0], (QVariantList{role, role}));
    EXPECT_EQ(server->fetch(psegu, QStringLiteral("SELECT session_user AS s")).rows[0][0],
              QVariant(serverUser));
    EXPECT_EQ(server->fetch(temporal, QStringLiteral("SELECT cod_usua FROM gn_hicla")).rows.size(),
              1);
    EXPECT_SERVER_ERROR(server->fetch(temporal, QStringLiteral("SELECT pas_usua FROM gn_hicla")),
                        ErrorCategory::Refused, noCredentials);
    EXPECT_SERVER_ERROR(server->fetch(dicla, QStringLiteral("SELECT pas_apli FROM gn_psegu")),
                        ErrorCategory::Refused, noCredentials);
    // A lost session comes back, still finding the tables.
    const QVariant pid
        = server->fetch(temporal, QStringLiteral("SELECT pg_backend_pid() AS p")).rows[0][0];
    // The second argument waits up to 10000 ms for the process to end; without it the next fetch
    // could still reach the old session.
    database.column(QStringLiteral("SELECT pg_terminate_backend(%1, 10000)").arg(pid.toInt()));
    EXPECT_EQ(server->fetch(temporal, QStringLiteral("SELECT cod_usua FROM gn_hicla")).rows.size(),
              1);
    EXPECT_NE(server->fetch(temporal, QStringLiteral("SELECT pg_backend_pid() AS p")).rows[0][0],
              pid);
    // The role named by the settings must be the one that logged in.
    EXPECT_NO_THROW(openWithLogin(role));
    EXPECT_SERVER_ERROR(openWithLogin(QString::fromLatin1(lookupRole)), ErrorCategory::Connection,
                        "y el rol de consultas (lookup-role) es \"tarvex_consulta\"");
    EXPECT_SERVER_ERROR(
        openPostgresServer(database.connectionString(), fixedNow, {}, database.connectionString()),
        ErrorCategory::Connection, "es el mismo usuario con el que el servidor se conecta");
}

TEST_F(PostgresLookupLogin, NoSettingOfTheSessionTakesALookupQueryOutOfItsRole) {
    // A function that no refusal by name can see into: on a session whose user is the server's,
    // its set_config would give the query the server's rights.
    database.exec(QStringLiteral("CREATE FUNCTION salir() RETURNS text LANGUAGE plpgsql AS $$ "
                                 "BEGIN PERFORM set_config('role', '%1', true); "
                                 "RETURN (SELECT max(pas_usua) FROM gn_hicla); END $$; "
                                 "GRANT EXECUTE ON FUNCTION salir() TO %2")
                      .arg(serverUser, role));
    // The tables appear only now, after salir() was created: PL/pgSQL looks them up when the
    // function runs. salir() does not stop the start; without SECURITY DEFINER it has just its
    // caller's rights.
    const std::unique_ptr<AppServer> server = openWithLogin();
    storeHistoryPassword(*server);
    const auto error = errorOf([&] { server->fetch(temporal, QStringLiteral("SELECT salir()")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Refused);
    // 42501 is insufficient_privilege: the database refused the change of role, as the user who
    // logged in is not a member of the server's role.
    EXPECT_EQ(postgresql::unpackSqlState(error->nativeCode()), QStringLiteral("42501"))
        << error->message().toStdString();
    EXPECT_FALSE(error->message().contains(QStringLiteral("ClaveVieja1")));

    // Nor the plain call, on any session of the role.
    PGconn *session = PQconnectdb(lookupConnection().toUtf8().constData());
    ASSERT_EQ(PQstatus(session), CONNECTION_OK) << PQerrorMessage(session);
    PGresult *result = PQexec(
        session, QStringLiteral("SELECT set_config('role', '%1', false)").arg(serverUser).toUtf8());
    EXPECT_EQ(PQresultStatus(result), PGRES_FATAL_ERROR);
    // The reason has to be the missing right and not, say, a role name that does not exist.
    EXPECT_STREQ(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42501");
    PQclear(result);
    PQfinish(session);
}

// A case gives the role too much with grant, expects the refusal to state why and to offer fix,
// and starts again once fix has run.
struct LoginRefusal {
    const char *name;
    const char *grant; // %1 the lookup role, %2 the other role, %3 the server's role, %4 the
                       // tables' schema
    const char *why;   // in the refusal, with the same marks
    const char *fix;   // the SQL in the refusal, which the test runs before it starts again
};

void PrintTo(const LoginRefusal &c, std::ostream *out) {
    *out << c.name;
}

// Membership counts whether or not its rights are inherited: a NOINHERIT role can still change to
// the other with SET ROLE. It also counts through a role in between, as with %3 granted to %2 and
// %2 to %1; the way out is then to revoke the one nearest to the lookup role.
const LoginRefusal loginRefusals[] = {
    {"Superuser", "ALTER ROLE %1 SUPERUSER", "es superusuario", "ALTER ROLE %1 NOSUPERUSER"},
    {"BypassesRowSecurity", "ALTER ROLE %1 BYPASSRLS", "(BYPASSRLS)", "ALTER ROLE %1 NOBYPASSRLS"},
    {"MemberOfTheServersRole", "GRANT %3 TO %2; GRANT %2 TO %1",
     "pertenece al rol \"%3\" con el que el servidor se conecta", "REVOKE %2 FROM %1"},
    {"MemberOfARoleThatReadsAPassword",
     "GRANT SELECT (pas_usua) ON gn_hicla TO %2; ALTER ROLE %1 NOINHERIT; GRANT %2 TO %1",
     "pertenece al rol \"%2\", que puede leer la columna de claves PAS_USUA de la tabla GN_HICLA",
     "REVOKE %2 FROM %1"},
    {"MemberOfTheRoleThatReadsAllData", "GRANT pg_read_all_data TO %1",
     "pertenece al rol \"pg_read_all_data\", que puede leer la columna de claves",
     "REVOKE pg_read_all_data FROM %1"},
    // Not blamed on a membership that reads only what PUBLIC reads.
    {"PublicReadsAPassword", "GRANT SELECT ON gn_hicla TO PUBLIC; GRANT %2 TO %1",
     "puede leer la columna de claves PAS_USUA de la tabla GN_HICLA por un permiso",
     "REVOKE SELECT ON %4.gn_hicla FROM PUBLIC"},
};

class RefusedLookupLogin : public PostgresLookupLogin,
                           public ::testing::WithParamInterface<LoginRefusal> {};

TEST_P(RefusedLookupLogin, SaysWhatToRunAndThenStarts) {
    database.open(); // the tables
    // QString::arg() fills the lowest mark that is left, and these texts do not contain them all:
    // in "REVOKE SELECT ON %4.gn_hicla FROM PUBLIC" a first arg() would put the role where the
    // schema belongs. replace() goes by the number.
    const auto marked = [&](const char *text) {
        return QString::fromUtf8(text)
            .replace(QStringLiteral("%1"), role)
            .replace(QStringLiteral("%2"), other)
            .replace(QStringLiteral("%3"), serverUser)
            .replace(QStringLiteral("%4"), database.schema());
    };
    database.exec(marked(GetParam().grant));
    const auto error = errorOf([&] { openWithLogin(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->category(), ErrorCategory::Connection);
    EXPECT_TRUE(error->message().contains(marked(GetParam().why)))
        << error->message().toStdString();
    EXPECT_TRUE(error->message().contains(QStringLiteral("\n    ") + marked(GetParam().fix) + u';'))
        << error->message().toStdString();
    // Only the advice given is applied, so the start that follows proves it sufficient.
    database.exec(marked(GetParam().fix));
    EXPECT_NO_THROW(openWithLogin());
}

INSTANTIATE_TEST_SUITE_P(Roles, RefusedLookupLogin, ::testing::ValuesIn(loginRefusals), CaseName());

TEST_F(Postgres, ReadsValuesOtherProgramsWroteAndFindsTheirRows) {
    server();
    // Neither the trailing blanks nor the microseconds are what the client gets: it reads abc and
    // 10:00:00.123.
    database.exec(QStringLiteral("INSERT INTO gn_dicla (nom_clav, act_hora) VALUES "
                                 "('abc   ', '2024-05-01 10:00:00.123456')"));
    const DataPacket packet = server().fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA"));
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][columnIndex(packet, QStringLiteral("NOM_CLAV"))],
              QVariant(QStringLiteral("abc")));
    EXPECT_EQ(packet.rows[0][columnIndex(packet, QStringLiteral("ACT_HORA"))],
              QVariant(QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123))));
    // The microseconds the client never saw do not make the row look changed.
    server().applyUpdates(dicla, {changeOf(ChangeKind::Modify, packet, 0,
                                           {{QStringLiteral("ACT_ESTA"), QStringLiteral("M")}})});
    // The row was found from abc and .123, the values in the packet, although it was written with
    // blanks and .123456.
    EXPECT_EQ(database.column(QStringLiteral("SELECT act_esta FROM gn_dicla")),
              QStringList{QStringLiteral("M")});
}

TEST_F(Postgres, TypesExpressionsOfItsOwnTypes) {
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT TIMESTAMPTZ '2024-05-01 10:00:00.5+00' AS t, 1 = 1 AS b, "
                                 "12345678901 AS big, CAST('xy' AS VARCHAR(5)) AS v, "
                                 "DATE '2024-02-29' AS d"));
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.columns[0].type, ColumnType::DateTime);
    // QDateTime compares instants, so the zone in which the answer is expressed does not matter;
    // .5 seconds are 500 ms.
    EXPECT_EQ(packet.rows[0][0].toDateTime(),
              QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 500), QTimeZone::utc()));
    EXPECT_EQ(packet.rows[0][1], QVariant(1));
    // Above 2147483647, the largest 32-bit integer, so it has to travel as 64 bits.
    EXPECT_EQ(packet.rows[0][2], QVariant(qlonglong(12345678901)));
    EXPECT_EQ(packet.columns[3].width, 5);
    EXPECT_EQ(packet.rows[0][4], QVariant(QDateTime(QDate(2024, 2, 29), QTime(0, 0))));
}

TEST_F(Postgres, AnswersTheDatabaseClockWithoutAClockOfItsOwn) {
    // No clock is passed, unlike the starts with fixedNow, so the time has to come from the
    // database.
    const std::unique_ptr<AppServer> withDatabaseClock
        = openPostgresServer(database.connectionString());
    const QDateTime answered
        = fromOleDate(withDatabaseClock->call(QStringLiteral("BuscarFechaServidor")).toDouble());
    // A minute of margin covers the time the call takes and small differences between the clocks.
    EXPECT_LT(std::abs(answered.msecsTo(QDateTime::currentDateTime())), 60'000);
}

TEST_F(Postgres, ComesBackWhenTheDatabaseEndedItsSession) {
    const DataPacket pid
        = server().fetch(temporal, QStringLiteral("SELECT pg_backend_pid() AS pid"));
    // Sent on the test's own session, since the server's is the one being ended.
    database.column(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(pid.rows[0][0].toInt()));
    EXPECT_NO_THROW(server().fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA")));
    EXPECT_NE(server().fetch(temporal, QStringLiteral("SELECT pg_backend_pid()")).rows[0][0],
              pid.rows[0][0]);
}

quint16 closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort(); // free again once probe closes
}

TEST_F(Postgres, NamesTheDatabaseButNeverThePasswordWhenItCannotConnect) {
    const quint16 port = closedPort();
    const auto unreachable = errorOf([&] {
        // Nothing listens on that port, so the message has to be built from the settings alone,
        // which include the password.
        openPostgresServer(QStringLiteral("host=127.0.0.1 port=%1 dbname=tarvex user=tarvex "
                                          "password=TopSecreto1 connect_timeout=5")
                               .arg(port));
    });
    ASSERT_TRUE(unreachable);
    EXPECT_EQ(unreachable->category(), ErrorCategory::Connection);
    EXPECT_TRUE(unreachable->message().startsWith(
        QStringLiteral("No se puede conectar con la base de datos PostgreSQL \"tarvex\" en "
                       "127.0.0.1:%1: ")
            .arg(port)))
        << unreachable->message().toStdString();
    EXPECT_FALSE(unreachable->message().contains(QStringLiteral("TopSecreto1")));

    // The test cluster's TCP port asks for a password: a wrong one is refused without echo.
    const QString cluster = postgresConnectionString();
    // Takes the text between port= and the next blank: "host=/tmp port=6000 user=x" gives 6000.
    const QString tcpPort = cluster.section(QStringLiteral("port="), 1).section(u' ', 0, 0);
    const auto refused = errorOf([&] {
        openPostgresServer(QStringLiteral("host=127.0.0.1 port=%1 dbname=postgres user=postgres "
                                          "password=TopSecreto1")
                               .arg(tcpPort));
    });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->category(), ErrorCategory::Connection);
    EXPECT_FALSE(refused->message().contains(QStringLiteral("TopSecreto1")))
        << refused->message().toStdString();
    // Needs no connection: database, host, port and user are kept and the password is left out.
    EXPECT_EQ(describePostgres(QStringLiteral("host=db port=5433 dbname=rrhh user=app "
                                              "password=TopSecreto1")),
              QStringLiteral("\"rrhh\" en db:5433 como app"));
}

TEST_F(Postgres, WaitsForAConcurrentWriterAndThenSeesTheConflict) {
    server().applyUpdates(
        psegu, {insertOf({{QStringLiteral("COD_MODU"), 1}, {QStringLiteral("LON_MAXI"), 8}})});
    // Read while LON_MAXI is 8; this is the old value the change below is based on.
    const DataPacket read = server().fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU"));
    // Another program changes the row and keeps its transaction open.
    database.exec(QStringLiteral("BEGIN"));
    // The row stays locked until COMMIT, which works because the exec() calls share one session.
    database.exec(QStringLiteral("UPDATE gn_psegu SET lon_maxi = 6 WHERE cod_modu = 1"));

    // Written by the writer thread and read only after join(), so it needs no lock.
    std::optional<ServerError> error;
    // applyUpdates() blocks until the other transaction ends, and it is this thread that ends it;
    // on one thread the test would wait for itself.
    std::thread writer([&] {
        try {
            server().applyUpdates(
                psegu, {changeOf(ChangeKind::Modify, read, 0, {{QStringLiteral("LON_MAXI"), 7}},
                                 {QStringLiteral("COD_MODU")})});
        } catch (const ServerError &e) {
            error = e;
        }
    });
    // Let the server reach the lock before the other transaction commits.
    PGconn *watcher = PQconnectdb(postgresConnectionString().toUtf8().constData());
    // The bound keeps a server that never waits for the lock from hanging the test.
    const QDeadlineTimer patience(20'000);
    bool waiting = false;
    while (!waiting && !patience.hasExpired()) {
        // Counts sessions with the server's application name that are waiting for a lock; the
        // count arrives as text, so 0 is compared as a string.
        PGresult *result
            = PQexec(watcher, "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = "
                              "'Lock' AND application_name = 'tarvex-appserver'");
        waiting = QByteArrayView(PQgetvalue(result, 0, 0)) != "0";
        PQclear(result);
        if (!waiting)
            QThread::msleep(20);
    }
    PQfinish(watcher);
    // Must not be an ASSERT: leaving here would skip COMMIT and join(), and destroying a
    // std::thread that was not joined ends the program.
    EXPECT_TRUE(waiting) << "the server never waited for the row lock";
    database.exec(QStringLiteral("COMMIT"));
    writer.join();

    ASSERT_TRUE(error);
    // The writer expected 8 and wanted to store 7, but found 6: it reports a conflict and does not
    // overwrite.
    EXPECT_EQ(error->category(), ErrorCategory::Conflict) << error->message().toStdString();
    EXPECT_EQ(database.column(QStringLiteral("SELECT lon_maxi FROM gn_psegu")),
              QStringList{QStringLiteral("6")});
}

} // namespace
} // namespace appserver::test
