/*
 * Prepares, binds and steps SQL on a SQLite connection and turns failing result codes into
 * ServerError. A caller binds a Statement's parameters first, then calls step() until it returns
 * false; the destructor finalizes the handle. A Transaction takes the write lock in its
 * constructor and rolls back in its destructor unless commit() succeeded. Failures reported by
 * SQLite go through sqliteError, which reads the connection's latest message and so must run
 * before another call on that connection.
 */
#include "appserver/sqlite/SqliteStatement.h"

#include "appserver/ColumnValue.h"

#include <cstdint>
#include <sqlite3.h>

namespace appserver::sqlite {

namespace {

// SQLITE_TRANSIENT without the C cast: SQLite copies the value before the call returns.
const sqlite3_destructor_type transient
    = reinterpret_cast<sqlite3_destructor_type>(static_cast<std::intptr_t>(-1));

// Extended codes are matched first, because only they tell which constraint failed; the rest fall
// back to their primary code. SQLITE_CONSTRAINT_UNIQUE (2067) is reported as a duplicate key,
// while SQLITE_CONSTRAINT_FOREIGNKEY (787) passes the first switch, and 787 & 0xff = 19,
// SQLITE_CONSTRAINT, gives the general refusal.
QString describe(int rc) {
    switch (rc) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_UNIQUE:
        return QStringLiteral("ya existe un registro con la misma clave");
    case SQLITE_CONSTRAINT_NOTNULL:
        return QStringLiteral("falta un valor obligatorio");
    default:
        break;
    }
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("la base de datos está ocupada por otro usuario; intente de nuevo");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("la base de datos rechazó el valor");
    case SQLITE_READONLY:
        return QStringLiteral("la base de datos es de solo lectura");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("la operación no está permitida");
    case SQLITE_FULL:
        return QStringLiteral("el disco está lleno");
    case SQLITE_IOERR:
        return QStringLiteral("error de lectura o escritura en el archivo de la base de datos");
    case SQLITE_CORRUPT:
        return QStringLiteral("el archivo de la base de datos está dañado");
    case SQLITE_NOTADB:
        return QStringLiteral("el archivo no es una base de datos SQLite");
    case SQLITE_CANTOPEN:
        return QStringLiteral("no se puede abrir el archivo de la base de datos");
    case SQLITE_NOMEM:
        return QStringLiteral("no hay memoria suficiente");
    case SQLITE_ERROR:
        return QStringLiteral("error en la orden SQL");
    default:
        return QStringLiteral("error de la base de datos");
    }
}

// The causes that come from the file or the machine, never from the data of a statement.
bool isPlainCause(int rc) {
    // The low byte is the primary code, so the extended variants count too: SQLITE_IOERR_READ
    // (266) becomes 10, SQLITE_IOERR.
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_NOMEM:
        return true;
    default:
        return false;
    }
}

} // namespace

ServerError sqliteError(sqlite3 *db, int rc, ErrorCategory category, const QString &context,
                        const QString &sql) {
    // Without a connection only the generic text of rc is available. The three-argument arg()
    // below substitutes in one pass, so a "%1" inside SQLite's detail stays as it is.
    const char *detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    ServerError error(
        category,
        QStringLiteral("%1: %2. (%3)").arg(context, describe(rc), QString::fromUtf8(detail)), rc,
        sql);
    // Constraint and SQL errors get no plain cause, since they depend on the statement or its
    // data.
    if (isPlainCause(rc))
        error.setPlainCause(describe(rc));
    return error;
}

Statement::Statement(sqlite3 *db, const QByteArray &sql) {
    // Only the first statement of sql is compiled: the tail pointer is null, so text after it goes
    // unnoticed.
    const int rc = sqlite3_prepare_v3(db, sql.constData(), static_cast<int>(sql.size()), 0,
                                      &statement_, nullptr);
    // On failure SQLite leaves the handle null, so nothing leaks although a throwing constructor
    // never reaches the destructor.
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc, ErrorCategory::Statement,
                          QStringLiteral("No se pudo preparar la orden"), QString::fromUtf8(sql));
    }
}

Statement::~Statement() {
    // Does nothing for a null handle. The result is ignored because it only repeats the error of
    // the last step.
    sqlite3_finalize(statement_);
}

void Statement::bind(int index, const QVariant &value) {
    int rc = SQLITE_OK;
    const int id = value.typeId();
    // A null QString is still a valid QVariant, so it is bound as empty text, not as NULL.
    if (!value.isValid() || id == QMetaType::Nullptr) {
        rc = sqlite3_bind_null(statement_, index);
    } else if (id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt
               || id == QMetaType::Short || id == QMetaType::UShort || id == QMetaType::Long
               || id == QMetaType::ULong || id == QMetaType::Bool || id == QMetaType::SChar
               || id == QMetaType::UChar) {
        // Bool is stored as 0 or 1. QMetaType::ULongLong is not listed and ends in the refusal
        // below.
        rc = sqlite3_bind_int64(statement_, index, value.toLongLong());
    } else if (id == QMetaType::Double || id == QMetaType::Float) {
        rc = sqlite3_bind_double(statement_, index, value.toDouble());
    } else if (id == QMetaType::QString || id == QMetaType::QChar) {
        // text dies with this branch, before the statement runs, hence the transient copy.
        const QByteArray text = value.toString().toUtf8();
        rc = sqlite3_bind_text64(statement_, index, text.constData(),
                                 static_cast<sqlite3_uint64>(text.size()), transient, SQLITE_UTF8);
    } else if (id == QMetaType::QDateTime || id == QMetaType::QDate) {
        const QByteArray text = id == QMetaType::QDate
                                    ? value.toDate().toString(Qt::ISODate).toLatin1()
                                    : timestampText(value.toDateTime());
        // An invalid QDate formats as empty text; it is refused here so that no empty string is
        // stored as a date.
        if (text.isEmpty()) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("El parámetro %1 de la consulta no es una fecha "
                                             "válida.")
                                  .arg(index));
        }
        rc = sqlite3_bind_text64(statement_, index, text.constData(),
                                 static_cast<sqlite3_uint64>(text.size()), transient, SQLITE_UTF8);
    } else if (id == QMetaType::QByteArray) {
        const QByteArray bytes = value.toByteArray();
        rc = sqlite3_bind_blob64(statement_, index, bytes.constData(),
                                 static_cast<sqlite3_uint64>(bytes.size()), transient);
    } else {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("El parámetro %1 de la consulta es de un tipo que el "
                                         "servidor no admite (%2).")
                              .arg(index)
                              .arg(QString::fromLatin1(value.typeName())));
    }
    // An index beyond the statement's placeholders arrives here as SQLITE_RANGE, and binding to a
    // stepped statement that was not reset as SQLITE_MISUSE.
    if (rc != SQLITE_OK) {
        sqlite3 *db = sqlite3_db_handle(statement_);
        throw sqliteError(db, rc, ErrorCategory::Statement,
                          QStringLiteral("No se pudo asignar el parámetro %1").arg(index),
                          QString::fromUtf8(sqlite3_sql(statement_)));
    }
}

void Statement::bindAll(const QVariantList &values) {
    // values[0] goes to parameter 1. A surplus value makes bind() throw; a placeholder left
    // without a value keeps its earlier binding, NULL at first.
    for (qsizetype i = 0; i < values.size(); ++i)
        bind(static_cast<int>(i + 1), values[i]);
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW)
        return true;
    // The statement is not reset here, so binding it again needs sqlite3_reset on get() first.
    if (rc == SQLITE_DONE)
        return false;
    sqlite3 *db = sqlite3_db_handle(statement_);
    // Built before the reset, while the connection's message still belongs to the failed step.
    ServerError error = sqliteError(db, rc, ErrorCategory::Statement,
                                    QStringLiteral("La base de datos rechazó la orden"),
                                    QString::fromUtf8(sqlite3_sql(statement_)));
    // A statement left active could keep its read transaction open for as long as the object
    // lives.
    sqlite3_reset(statement_);
    throw error;
}

void execute(sqlite3 *db, const char *sql, ErrorCategory category, const QString &context) {
    // Runs every statement in sql up to the first failure; outside a transaction, those already
    // run keep their effect.
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        throw sqliteError(db, rc, category, context, QString::fromUtf8(sql));
}

Transaction::Transaction(sqlite3 *db, ErrorCategory category)
    : db_(db)
    , category_(category) {
    // Transactions do not nest: BEGIN inside an open one fails. A throw here skips the destructor,
    // so an outer transaction is not rolled back by it.
    execute(db_, "BEGIN IMMEDIATE", category_, QStringLiteral("No se pudo iniciar la transacción"));
}

Transaction::~Transaction() {
    // A failed ROLLBACK leaves nothing to do: SQLite then has already rolled back.
    if (open_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    execute(db_, "COMMIT", category_, QStringLiteral("No se pudo confirmar la transacción"));
    // Cleared only after COMMIT succeeds: if it fails, for instance with SQLITE_BUSY, the
    // transaction may still be open and the destructor rolls it back.
    open_ = false;
}

} // namespace appserver::sqlite
