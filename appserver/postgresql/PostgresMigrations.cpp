/*
 * Brings a PostgreSQL database up to the shared schema and tells how that schema spells its
 * columns. migrate() compares the recorded version with the last known migration and, only when
 * they differ, opens a transaction, takes the advisory lock, reads the version again and runs what
 * is pending, so that a failure undoes it all. The lock belongs to the transaction, so
 * lockSchema() protects only within one that is open. declaredColumnNames() needs no database: it
 * reads the text of the migrations.
 */
#include "appserver/postgresql/PostgresMigrations.h"

#include "appserver/ServerNotice.h"
#include "appserver/postgresql/PostgresConnection.h"

#include <QRegularExpression>
#include <libpq-fe.h>

namespace appserver::postgresql {

namespace {

// Keeps two servers that start together from migrating the same database at once.
constexpr const char *migrationLock = "SELECT pg_advisory_xact_lock(7420001)";

} // namespace

std::span<const Migration> migrations() {
    return schemaMigrations();
}

// Asks with to_regclass first because it answers NULL for an absent table, where a plain SELECT
// would fail and, inside a transaction, abort it. An existing table without rows also gives 0,
// through coalesce.
int schemaVersion(Connection &connection) {
    const Result exists = connection.exec("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists.ok())
        connection.fail(exists, ErrorCategory::Connection,
                        QStringLiteral("No se pudo leer la versión del esquema"));
    if (QByteArrayView(exists.value(0, 0)) != "t")
        return 0;
    const Result version = connection.exec("SELECT coalesce(max(version), 0) FROM schema_version");
    if (!version.ok())
        connection.fail(version, ErrorCategory::Connection,
                        QStringLiteral("No se pudo leer la versión del esquema"));
    return QByteArray(version.value(0, 0)).toInt();
}

namespace {

// The migration that gives the dictionary's search its trigram index, where it can.
constexpr int dictionaryTrigrams = 8;

// A failed query counts as no index: the answer only decides whether a notice is written, once the
// migrations are committed.
bool hasIndex(Connection &connection, const char *name) {
    Parameters index;
    index.add(QString::fromLatin1(name));
    const Result found = connection.exec("SELECT to_regclass($1) IS NOT NULL", index);
    return found.ok() && QByteArrayView(found.value(0, 0)) == "t";
}

void runPendingMigrations(Connection &connection) {
    const int latest = schemaMigrations().back().version;
    // A database newer than this server differs too, so it goes on to refuseNewerSchema() instead
    // of passing as up to date.
    if (schemaVersion(connection) == latest)
        return; // the usual case: no lock taken
    Transaction transaction(connection, "BEGIN", ErrorCategory::Connection);
    lockSchema(connection);
    connection.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                   "applied_at TEXT NOT NULL)",
                   ErrorCategory::Connection, QStringLiteral("No se pudo crear schema_version"));
    // Read again under the lock: another server may have migrated the database meanwhile.
    const int current = schemaVersion(connection);
    refuseNewerSchema(current, latest);
    // Relies on the list's ascending order, as latest does: from version 5, with 8 as the last, it
    // runs 6, 7 and 8.
    for (const Migration &migration : schemaMigrations()) {
        if (migration.version <= current)
            continue;
        connection.run(migration.postgresqlSql ? migration.postgresqlSql : migration.sql,
                       ErrorCategory::Connection,
                       QStringLiteral("la migración %1 falló").arg(migration.version));
        Parameters version;
        version.add(migration.version);
        const Result recorded
            = connection.exec("INSERT INTO schema_version (version, applied_at) VALUES "
                              "($1, to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS.MS'))",
                              version);
        if (!recorded.ok())
            connection.fail(
                recorded, ErrorCategory::Connection,
                QStringLiteral("No se pudo registrar la migración %1").arg(migration.version));
    }
    transaction.commit();
    // current is still the version from before this run, so only the run that crosses migration 8
    // checks the index: going from 7 to 9 does, going from 8 to 9 does not.
    if (current < dictionaryTrigrams && !hasIndex(connection, "gn_dicla_nom_clav_trigramas"))
        serverNotice(
            QStringLiteral("aviso: la base de datos %1 no tiene el índice de trigramas de GN_DICLA "
                           "(la extensión pg_trgm no se pudo crear: hace falta PostgreSQL 13 o "
                           "posterior, el paquete de sus extensiones y que el dueño de la base de "
                           "datos la cree, o CREATE EXTENSION pg_trgm por un superusuario); buscar "
                           "en el diccionario por parte de una clave recorre la tabla")
                .arg(connection.describe()));
}

} // namespace

void lockSchema(Connection &connection) {
    connection.run(migrationLock, ErrorCategory::Connection,
                   QStringLiteral("No se pudo bloquear el esquema"));
}

void migrate(Connection &connection) {
    try {
        runPendingMigrations(connection);
    } catch (const ServerError &error) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se pudo preparar la base de datos %1: %2")
                              .arg(connection.describe(), error.message()),
                          error.nativeCode(), error.statement());
    }
}

const QHash<QString, QString> &declaredColumnNames() {
    static const QHash<QString, QString> names = [] {
        QHash<QString, QString> found;
        // The body ends at the first line that starts with ");", so the parentheses of a type such
        // as VARCHAR(20) do not cut it short.
        static const QRegularExpression table(
            QStringLiteral(R"(CREATE\s+TABLE\s+(\w+)\s*\((.*?)\n\);)"),
            QRegularExpression::DotMatchesEverythingOption
                | QRegularExpression::CaseInsensitiveOption);
        // Takes the first word of each line: "ACT_USUA CHAR(1)" in table T1 gives "t1.act_usua"
        // the value "ACT_USUA". A line such as "PRIMARY KEY (...)" leaves an entry too, which does
        // no harm because lookups go by the names of real columns.
        static const QRegularExpression column(QStringLiteral(R"(^\s*(\w+)\s+\w)"),
                                               QRegularExpression::MultilineOption);
        for (const Migration &migration : schemaMigrations()) {
            const QString sql = QString::fromUtf8(migration.sql);
            for (const QRegularExpressionMatch &t : table.globalMatch(sql)) {
                const QString tableName = t.captured(1).toLower();
                for (const QRegularExpressionMatch &c : column.globalMatch(t.captured(2)))
                    found.insert(tableName + u'.' + c.captured(1).toLower(), c.captured(1));
            }
        }
        return found;
    }();
    return names;
}

} // namespace appserver::postgresql
