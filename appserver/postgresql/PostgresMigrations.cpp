#include "appserver/postgresql/PostgresMigrations.h"

#include "appserver/postgresql/PostgresConnection.h"

#include <QRegularExpression>
#include <array>
#include <libpq-fe.h>

namespace appserver::postgresql {

namespace {

// The same statements as the embedded server's migrations, in types PostgreSQL reads the same
// way: CHAR(n) fixed, VARCHAR(n) variable, SMALLINT, DOUBLE PRECISION, TIMESTAMP.
constexpr const char *createTables = R"sql(
CREATE TABLE GN_PSEGU (
    ACT_USUA CHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1),
    COD_MODU SMALLINT NOT NULL PRIMARY KEY,
    ACT_SEGU CHAR(1),
    USA_DICC CHAR(1),
    USA_LOMI CHAR(1),
    LON_MINI SMALLINT,
    USA_LOMA CHAR(1),
    LON_MAXI SMALLINT,
    CON_CIGU CHAR(1),
    CON_CINV CHAR(1),
    CON_CNCA CHAR(1),
    CON_CNUC SMALLINT,
    CON_TCAR CHAR(1),
    CON_CSEG CHAR(1),
    CON_NCSE CHAR(1),
    INA_USUA CHAR(1),
    INA_NINT CHAR(1),
    INA_VENC CHAR(1),
    GEN_LERR CHAR(1),
    CAM_CADM CHAR(1),
    USA_HCLA CHAR(1),
    CON_DINV SMALLINT,
    CON_TDIN CHAR(1),
    CON_IGAN CHAR(1),
    CON_INAN CHAR(1),
    CON_NCAN CHAR(1),
    CON_NUCA CHAR(1),
    ENC_CLAV CHAR(1),
    USU_ACTU CHAR(1),
    uti_tble CHAR(1),
    nom_tble CHAR(30),
    UTI_DIRA VARCHAR(1),
    NOM_DOMI VARCHAR(30),
    TIP_VALI VARCHAR(1),
    BLO_USUA CHAR(1),
    NUM_DBLO DOUBLE PRECISION,
    DEL_USUA CHAR(1),
    NUM_DDEL DOUBLE PRECISION,
    EXP_CLAV CHAR(1),
    DIA_EXPI DOUBLE PRECISION,
    CAM_PASS CHAR(1),
    PER_PASS DOUBLE PRECISION,
    ADI_EMAI VARCHAR(50),
    ADI_CONT CHAR(1),
    NUM_PORT SMALLINT,
    NOM_ARBO CHAR(10),
    USE_APLI CHAR(30),
    PAS_APLI CHAR(30),
    LET_MAYU CHAR(1),
    NUM_LMAY SMALLINT,
    RES_CLAV CHAR(1),
    USA_DICU CHAR(1),
    HIS_USUA CHAR(1),
    UTI_ESQU CHAR(1),
    PED_CLAV CHAR(1)
);
CREATE TABLE GN_DICLA (
    ACT_USUA CHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1),
    NOM_CLAV CHAR(100),
    OBS_ERVA CHAR(255)
);
CREATE TABLE GN_HICLA (
    ACT_USUA CHAR(8),
    ACT_HORA TIMESTAMP,
    ACT_ESTA CHAR(1),
    COD_USUA CHAR(8),
    PAS_USUA CHAR(100),
    NOM_MAQU CHAR(50),
    NOM_USUA CHAR(50)
);
CREATE TABLE gn_usuar (
    cod_usua CHAR(8) NOT NULL PRIMARY KEY,
    nom_usua CHAR(40)
);
)sql";

// The history is read per user and the dictionary is searched by password.
constexpr const char *indexLookups = R"sql(
CREATE INDEX GN_HICLA_COD_USUA ON GN_HICLA (COD_USUA);
CREATE INDEX GN_DICLA_NOM_CLAV ON GN_DICLA (NOM_CLAV);
)sql";

constexpr std::array<Migration, 2> allMigrations{{
    {1, createTables},
    {2, indexLookups},
}};

// Keeps two servers that start together from migrating the same database at once.
constexpr const char *migrationLock = "SELECT pg_advisory_xact_lock(7420001)";

} // namespace

std::span<const Migration> migrations() {
    return allMigrations;
}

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

void runPendingMigrations(Connection &connection) {
    const int latest = allMigrations.back().version;
    if (schemaVersion(connection) == latest)
        return; // the usual case: no lock taken
    Transaction transaction(connection, "BEGIN", ErrorCategory::Connection);
    connection.run(migrationLock, ErrorCategory::Connection,
                   QStringLiteral("No se pudo bloquear el esquema"));
    connection.run("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY, "
                   "applied_at TEXT NOT NULL)",
                   ErrorCategory::Connection, QStringLiteral("No se pudo crear schema_version"));
    // Read again under the lock: another server may have migrated the database meanwhile.
    const int current = schemaVersion(connection);
    if (current > latest) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("su esquema es de la versión %1, más nueva que la que "
                                         "conoce este servidor (%2).")
                              .arg(current)
                              .arg(latest));
    }
    for (const Migration &migration : allMigrations) {
        if (migration.version <= current)
            continue;
        connection.run(migration.sql, ErrorCategory::Connection,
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
}

} // namespace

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
        static const QRegularExpression table(
            QStringLiteral(R"(CREATE\s+TABLE\s+(\w+)\s*\((.*?)\n\);)"),
            QRegularExpression::DotMatchesEverythingOption
                | QRegularExpression::CaseInsensitiveOption);
        static const QRegularExpression column(QStringLiteral(R"(^\s*(\w+)\s+\w)"),
                                               QRegularExpression::MultilineOption);
        for (const Migration &migration : allMigrations) {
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
