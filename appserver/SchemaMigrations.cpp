#include "appserver/SchemaMigrations.h"

#include "appserver/ServerError.h"

#include <QString>
#include <array>

namespace appserver {

namespace {

// The declared types are what the server reports to its clients: CHAR(n) fixed, VARCHAR(n)
// variable, SMALLINT, DOUBLE PRECISION, TIMESTAMP (SQLite holds TIMESTAMP values as
// 'yyyy-MM-dd HH:mm:ss.zzz' text).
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

// The record of changes (AuditTrail.h): appended to by the server in the transaction of each
// change, read newest first and by moment.
constexpr const char *createAuditTrail = R"sql(
CREATE TABLE GN_AUDIT (
    ID_AUDI BIGINT NOT NULL PRIMARY KEY,
    FEC_AUDI TIMESTAMP NOT NULL,
    COD_USUA VARCHAR(128),
    NOM_MAQU VARCHAR(255),
    NOM_TABL VARCHAR(30) NOT NULL,
    CLA_FILA TEXT,
    OPE_AUDI CHAR(1) NOT NULL,
    CAM_BIOS TEXT,
    HAS_ANTE VARCHAR(64),
    HAS_AUDI VARCHAR(64) NOT NULL
);
CREATE INDEX GN_AUDIT_FEC_AUDI ON GN_AUDIT (FEC_AUDI);
)sql";

// The password policy looks a candidate up in the dictionary with letter case ignored.
constexpr const char *indexDictionaryIgnoringCase = R"sql(
CREATE INDEX GN_DICLA_NOM_CLAV_LOWER ON GN_DICLA (lower(NOM_CLAV));
)sql";

// The applies the network server committed, by the identifier their workstation gave them, in
// the transaction of each: an apply sent again after its answer was lost is answered from here
// instead of being applied twice. Kept for a day.
constexpr const char *createAppliedRequests = R"sql(
CREATE TABLE applied_request (
    request_id VARCHAR(64) NOT NULL PRIMARY KEY,
    applied_at TIMESTAMP NOT NULL
);
CREATE INDEX applied_request_applied_at ON applied_request (applied_at);
)sql";

// Paged reads continue by a row identity that neither moves nor repeats (PagedCommand.h).
// SQLite's rowid is one; PostgreSQL's ctid moves on UPDATE, so every table gets an identity
// column, indexed for the packets' range reads. Datasets never see it.
constexpr const char *rowIdentities = R"sql(
ALTER TABLE GN_PSEGU ADD COLUMN tvx_fila BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE GN_DICLA ADD COLUMN tvx_fila BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE GN_HICLA ADD COLUMN tvx_fila BIGINT GENERATED ALWAYS AS IDENTITY;
ALTER TABLE gn_usuar ADD COLUMN tvx_fila BIGINT GENERATED ALWAYS AS IDENTITY;
CREATE UNIQUE INDEX GN_PSEGU_TVX_FILA ON GN_PSEGU (tvx_fila);
CREATE UNIQUE INDEX GN_DICLA_TVX_FILA ON GN_DICLA (tvx_fila);
CREATE UNIQUE INDEX GN_HICLA_TVX_FILA ON GN_HICLA (tvx_fila);
CREATE UNIQUE INDEX gn_usuar_TVX_FILA ON gn_usuar (tvx_fila);
ALTER TABLE GN_AUDIT ADD COLUMN tvx_fila BIGINT GENERATED ALWAYS AS IDENTITY;
CREATE UNIQUE INDEX GN_AUDIT_TVX_FILA ON GN_AUDIT (tvx_fila);
)sql";

// The dictionary's grid sorts its remarks without regard to letter case too.
constexpr const char *indexDictionaryRemarks = R"sql(
CREATE INDEX IF NOT EXISTS GN_DICLA_OBS_ERVA_LOWER ON GN_DICLA (lower(OBS_ERVA));
)sql";

// The dictionary's search finds passwords by any part of them (LIKE '%text%', letter case
// ignored): on PostgreSQL a trigram index answers it without reading the table. The extension
// pg_trgm is trusted, so the database's owner may create it; where the server cannot (an older
// PostgreSQL, a role without CREATE on the database, the package missing), the search reads the
// table instead and the server says so once (PostgresMigrations.cpp). SQLite has no such index.
constexpr const char *indexDictionaryTrigrams = R"sql(
DO $$
DECLARE
    trigramas text;
BEGIN
    CREATE EXTENSION IF NOT EXISTS pg_trgm;
    -- Perhaps created before, in a schema of its own.
    SELECT extnamespace::regnamespace::text INTO STRICT trigramas
        FROM pg_extension WHERE extname = 'pg_trgm';
    EXECUTE format('CREATE INDEX GN_DICLA_NOM_CLAV_TRIGRAMAS ON GN_DICLA '
                   'USING gin (lower(NOM_CLAV) %s.gin_trgm_ops)', trigramas);
EXCEPTION WHEN OTHERS THEN
    NULL; -- the search reads the table
END
$$;
)sql";

// The dictionary's total, kept by the database itself so that the tab shows it without counting
// a table of millions of rows: every write changes it, the server's, a bulk import's or one from a
// database's own shell. SQLite counts row by row; PostgreSQL once per statement, from the
// statement's transition tables, and only when the statement changed rows, so that a statement
// that adds none takes no lock on the counter; its functions find the counter by the migration's
// search_path, whatever the writer's. The triggers come before the initial count:
// PostgreSQL's CREATE TRIGGER holds writers off until the migration commits.
constexpr const char *countDictionary = R"sql(
CREATE TABLE dictionary_count (
    total BIGINT NOT NULL
);
CREATE TRIGGER GN_DICLA_COUNT_INSERT AFTER INSERT ON GN_DICLA
BEGIN
    UPDATE dictionary_count SET total = total + 1;
END;
CREATE TRIGGER GN_DICLA_COUNT_DELETE AFTER DELETE ON GN_DICLA
BEGIN
    UPDATE dictionary_count SET total = total - 1;
END;
INSERT INTO dictionary_count (total) SELECT count(*) FROM GN_DICLA;
)sql";

constexpr const char *countDictionaryPostgresql = R"sql(
CREATE TABLE dictionary_count (
    total BIGINT NOT NULL
);
CREATE FUNCTION dictionary_count_changed() RETURNS trigger LANGUAGE plpgsql
    SET search_path FROM CURRENT AS $$
DECLARE
    changed bigint;
BEGIN
    IF TG_OP = 'TRUNCATE' THEN
        UPDATE dictionary_count SET total = 0;
        RETURN NULL;
    ELSIF TG_OP = 'INSERT' THEN
        SELECT count(*) INTO changed FROM inserted;
    ELSE
        SELECT -count(*) INTO changed FROM deleted;
    END IF;
    IF changed <> 0 THEN
        UPDATE dictionary_count SET total = total + changed;
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER GN_DICLA_COUNT_INSERT AFTER INSERT ON GN_DICLA
    REFERENCING NEW TABLE AS inserted
    FOR EACH STATEMENT EXECUTE FUNCTION dictionary_count_changed();
CREATE TRIGGER GN_DICLA_COUNT_DELETE AFTER DELETE ON GN_DICLA
    REFERENCING OLD TABLE AS deleted
    FOR EACH STATEMENT EXECUTE FUNCTION dictionary_count_changed();
CREATE TRIGGER GN_DICLA_COUNT_TRUNCATE AFTER TRUNCATE ON GN_DICLA
    FOR EACH STATEMENT EXECUTE FUNCTION dictionary_count_changed();
INSERT INTO dictionary_count (total) SELECT count(*) FROM GN_DICLA;
)sql";

// A search of one or two characters finds the passwords that begin with them (DictionarySearch.h)
// by an equality on their first characters, letter case ignored. On PostgreSQL the row identity
// follows in the index, so a packet's read in identity order stops at its last row.
constexpr const char *indexDictionaryInitials = R"sql(
CREATE INDEX GN_DICLA_NOM_CLAV_INICIAL ON GN_DICLA (substr(lower(NOM_CLAV), 1, 1));
CREATE INDEX GN_DICLA_NOM_CLAV_INICIALES ON GN_DICLA (substr(lower(NOM_CLAV), 1, 2));
)sql";
constexpr const char *indexDictionaryInitialsPostgresql = R"sql(
CREATE INDEX GN_DICLA_NOM_CLAV_INICIAL ON GN_DICLA (substr(lower(NOM_CLAV), 1, 1), tvx_fila);
CREATE INDEX GN_DICLA_NOM_CLAV_INICIALES ON GN_DICLA (substr(lower(NOM_CLAV), 1, 2), tvx_fila);
)sql";

// PostgreSQL estimates how many passwords begin with a letter from the statistics of these
// indexes and then takes matches for spread evenly through the table: for a letter that begins
// many, it walks the row identity's index until a packet is full, or reads the table for a count,
// both long where those passwords lie together (a sorted word list). Without statistics it takes
// them for few and reads this index, which finds exactly those rows in identity order however many
// there are. Rebuilt, since a statistics target of 0 keeps what an earlier ANALYZE gathered.
constexpr const char *indexDictionaryInitialsUnestimatedPostgresql = R"sql(
DROP INDEX GN_DICLA_NOM_CLAV_INICIAL;
DROP INDEX GN_DICLA_NOM_CLAV_INICIALES;
CREATE INDEX GN_DICLA_NOM_CLAV_INICIAL ON GN_DICLA (substr(lower(NOM_CLAV), 1, 1), tvx_fila);
CREATE INDEX GN_DICLA_NOM_CLAV_INICIALES ON GN_DICLA (substr(lower(NOM_CLAV), 1, 2), tvx_fila);
ALTER INDEX GN_DICLA_NOM_CLAV_INICIAL ALTER COLUMN 1 SET STATISTICS 0;
ALTER INDEX GN_DICLA_NOM_CLAV_INICIALES ALTER COLUMN 1 SET STATISTICS 0;
)sql";

constexpr std::array<Migration, 11> allMigrations{{
    {1, createTables},
    {2, indexLookups},
    {3, createAuditTrail},
    {4, indexDictionaryIgnoringCase},
    {5, createAppliedRequests},
    {6, "SELECT 1", rowIdentities},
    {7, indexDictionaryRemarks},
    {8, "SELECT 1", indexDictionaryTrigrams},
    {9, countDictionary, countDictionaryPostgresql},
    {10, indexDictionaryInitials, indexDictionaryInitialsPostgresql},
    {11, "SELECT 1", indexDictionaryInitialsUnestimatedPostgresql},
}};

// The LDAP application user's password and the users' password history. USE_APLI names the
// directory's application user and is no secret; NOM_CLAV lists passwords nobody may choose.
constexpr std::array<CredentialColumn, 2> allCredentials{{
    {"GN_PSEGU", "PAS_APLI"},
    {"GN_HICLA", "PAS_USUA"},
}};

} // namespace

std::span<const Migration> schemaMigrations() {
    return allMigrations;
}

void refuseNewerSchema(int current, int latest) {
    if (current <= latest)
        return;
    throw ServerError(ErrorCategory::Connection,
                      QStringLiteral("su esquema es de la versión %1, más nueva que la que "
                                     "conoce este servidor (%2).")
                          .arg(current)
                          .arg(latest));
}

std::span<const CredentialColumn> credentialColumns() {
    return allCredentials;
}

bool isCredentialColumn(QStringView table, QStringView column) {
    for (const CredentialColumn &credential : allCredentials) {
        if (table.compare(QLatin1String(credential.table), Qt::CaseInsensitive) == 0
            && column.compare(QLatin1String(credential.column), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool holdsCredentials(QStringView table) {
    for (const CredentialColumn &credential : allCredentials) {
        if (table.compare(QLatin1String(credential.table), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

} // namespace appserver
