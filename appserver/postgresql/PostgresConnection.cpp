/*
 * Runs SQL on one PostgreSQL session through libpq and turns failures into ServerError with a
 * Spanish message and the packed SQLSTATE. Values go in through Parameters; answers come back
 * whole as a Result, or row by row through a RowStream. A Transaction opens with execFirst, which
 * may replace a dead session, and rolls back on destruction unless commit() was called. A replaced
 * session has lost its settings, so prepareSession applies them again, the kept ones included, and
 * renews the handle that cancel() uses. A RowStream must reach its end, or be destroyed, before
 * the session takes its next command.
 */
#include "appserver/postgresql/PostgresConnection.h"

#include "appserver/AppServer.h"
#include "appserver/ColumnValue.h"

#include <QLocale>
#include <QTimeZone>
#include <libpq-fe.h>

namespace appserver::postgresql {

namespace {

// Exact states are tested before their two-character families, since the first match wins: "23505"
// gets the duplicate key text, while "23503" falls through to the general text of family "23".
// Likewise "57014" must come before "57", or a cancelled statement would be described as a lost
// connection.
QString describeState(const QByteArray &state) {
    if (state == "23505")
        return QStringLiteral("ya existe un registro con la misma clave");
    if (state == "23502")
        return QStringLiteral("falta un valor obligatorio");
    if (state == "25006")
        return QStringLiteral("la orden intenta escribir en una transacción de solo lectura");
    if (state == "40001" || state == "40P01" || state == "55P03")
        return QStringLiteral("la base de datos está ocupada por otro usuario; intente de nuevo");
    if (state == "57014")
        return QStringLiteral("la orden fue cancelada");
    if (state == "53100")
        return QStringLiteral("el disco está lleno");
    if (state == "53200")
        return QStringLiteral("no hay memoria suficiente");
    if (state == "42501")
        return QStringLiteral("la operación no está permitida");
    const QByteArray family = state.left(2);
    if (family == "23")
        return QStringLiteral("la base de datos rechazó el valor");
    if (family == "22")
        return QStringLiteral("el valor no es válido");
    if (family == "42")
        return QStringLiteral("error en la orden SQL");
    if (family == "08" || family == "57")
        return QStringLiteral("se perdió la conexión con el servidor de base de datos");
    if (family == "28")
        return QStringLiteral("el servidor de base de datos rechazó el usuario o la contraseña");
    if (family == "3D")
        return QStringLiteral("la base de datos no existe");
    if (family == "58")
        return QStringLiteral("error de lectura o escritura en el servidor de base de datos");
    return QStringLiteral("error de la base de datos");
}

// Insufficient resources, system errors, read-only, contention, cancellation: their words come
// from the state and the machine, never from the data of a statement.
bool isPlainCause(const QByteArray &state) {
    const QByteArray family = state.left(2);
    return family == "53" || family == "58" || state == "25006" || state == "40001"
           || state == "40P01" || state == "55P03" || state == "57014";
}

// libpq's message without its trailing newline and the "ERROR:  " it starts with.
QString primaryMessage(const char *message) {
    QString text = QString::fromUtf8(message).trimmed();
    for (const QLatin1String prefix : {QLatin1String("ERROR:"), QLatin1String("FATAL:")}) {
        if (text.startsWith(prefix))
            text = text.mid(prefix.size()).trimmed();
    }
    return text;
}

// Without a processor of its own, libpq prints notices and warnings to stderr.
void ignoreNotice(void *, const char *) {}

// Text the server sends and parses the way this server reads and writes it: ISO dates, doubles
// that read back exactly, literals in which a backslash is just a character.
constexpr const char *sessionSettings
    = "SET datestyle = 'ISO, YMD'; SET extra_float_digits = 1; "
      "SET standard_conforming_strings = on; SET intervalstyle = 'postgres'";

// Qt gives an empty string for a year outside 0 to 9999; Parameters::add refuses such a date
// because of that empty text.
QString isoDateText(const QDate &date) {
    return date.toString(Qt::ISODate);
}

} // namespace

// Packs the five characters into 30 bits, six for each, the first one lowest. SQLSTATE uses digits
// and capitals, so c - '0' stays below 64 ('Z' gives 42). "23505" becomes 2 + (3 << 6) + (5 << 12)
// + (0 << 18) + (5 << 24) = 83906754. A null or short state gives 0, the same code as "00000".
int packSqlState(const char *sqlState) {
    if (sqlState == nullptr)
        return 0;
    int code = 0;
    for (int i = 0; i < 5; ++i) {
        const char c = sqlState[i];
        if (c == '\0')
            return 0;
        code |= ((c - '0') & 0x3F) << (6 * i);
    }
    return code;
}

// The inverse of packSqlState: 83906754 gives "23505" again, and 0 gives "00000".
QString unpackSqlState(int code) {
    QString state;
    for (int i = 0; i < 5; ++i)
        state.append(QChar(((code >> (6 * i)) & 0x3F) + '0'));
    return state;
}

// Closing the connection does not free its results, so they must be cleared here. The pointers
// that value() handed out die with the result.
void Result::Clear::operator()(pg_result *result) const {
    PQclear(result);
}

// A row from single-row mode does not count as ok here, because its statement may still fail
// later; hasRows() accepts it.
bool Result::ok() const {
    if (!result_)
        return false;
    const ExecStatusType status = PQresultStatus(result_.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

bool Result::hasRows() const {
    // PQresultStatus accepts a null result and answers PGRES_FATAL_ERROR, so it may run before the
    // null test below.
    const ExecStatusType status = PQresultStatus(result_.get());
    return result_ && (status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE);
}

QByteArray Result::sqlState() const {
    if (!result_)
        return {};
    // libpq returns null for a result that carries no state, as when the connection broke; the
    // array is then empty and fail() packs it as 0.
    return QByteArray(PQresultErrorField(result_.get(), PG_DIAG_SQLSTATE));
}

int Result::rows() const {
    return result_ ? PQntuples(result_.get()) : 0;
}

// Null stands for SQL NULL, whereas an empty value is a pointer to an empty string. The memory
// belongs to the result. The row and column must exist, and unlike rows() this does not check for
// a null result.
const char *Result::value(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) ? nullptr
                                                   : PQgetvalue(result_.get(), row, column);
}

int Result::length(int row, int column) const {
    return PQgetlength(result_.get(), row, column);
}

bool Result::isNull(int row, int column) const {
    return PQgetisnull(result_.get(), row, column) != 0;
}

int Result::affectedRows() const {
    // PQcmdTuples answers with text, empty for a command that counts no rows, which toInt() turns
    // into 0.
    return result_ ? QByteArray(PQcmdTuples(result_.get())).toInt() : 0;
}

void Parameters::add(const QVariant &value) {
    // The position this value will have, counted from 1 as in $1, for the error messages.
    const int index = size() + 1;
    const int id = value.typeId();
    // Only an invalid variant or nullptr becomes SQL NULL. A null QString or QByteArray keeps its
    // type, reaches its own branch and is sent as an empty value.
    if (!value.isValid() || id == QMetaType::Nullptr) {
        addNull();
    } else if (id == QMetaType::Bool) {
        addText(value.toBool() ? "t" : "f", oid::Bool);
    } else if (id == QMetaType::Int || id == QMetaType::LongLong || id == QMetaType::UInt
               || id == QMetaType::Short || id == QMetaType::UShort || id == QMetaType::Long
               || id == QMetaType::ULong || id == QMetaType::SChar || id == QMetaType::UChar) {
        addText(QByteArray::number(value.toLongLong()), oid::Int8);
    } else if (id == QMetaType::ULongLong) {
        // The upper half of the unsigned 64-bit range does not fit in int8: 18446744073709551615
        // is sent as numeric instead.
        addText(QByteArray::number(value.toULongLong()), oid::Numeric);
    } else if (id == QMetaType::Double || id == QMetaType::Float) {
        const double number = value.toDouble();
        // PostgreSQL has its own words for the values that are not finite. For the rest, the
        // shortest text that reads back as the same double is sent, so 0.1 goes as "0.1".
        addText(qIsNaN(number)   ? QByteArray("NaN")
                : qIsInf(number) ? QByteArray(number > 0 ? "Infinity" : "-Infinity")
                                 : QByteArray::number(number, 'g', QLocale::FloatingPointShortest),
                oid::Float8);
    } else if (id == QMetaType::QString || id == QMetaType::QChar) {
        addText(value.toString().toUtf8());
    } else if (id == QMetaType::QDateTime || id == QMetaType::QDate) {
        const QByteArray text
            = id == QMetaType::QDate ? (
                  value.toDate().isValid() ? isoDateText(value.toDate()).toLatin1() : QByteArray())
                                     : timestampText(value.toDateTime());
        if (text.isEmpty()) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("El parámetro %1 de la consulta no es una fecha "
                                             "válida.")
                                  .arg(index));
        }
        addText(text, id == QMetaType::QDate ? oid::Date : oid::Timestamp);
    } else if (id == QMetaType::QByteArray) {
        // Bytes travel in binary format (1), so they need no escaping and may contain zeros; the
        // server relies on the length given here to find their end.
        texts_.append(value.toByteArray());
        nulls_.append(false);
        types_.append(oid::Bytea);
        lengths_.append(static_cast<int>(texts_.back().size()));
        formats_.append(1);
    } else {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("El parámetro %1 de la consulta es de un tipo que el "
                                         "servidor no admite (%2).")
                              .arg(index)
                              .arg(QString::fromLatin1(value.typeName())));
    }
}

// The five lists grow together, one entry for each parameter, because libpq reads them as parallel
// arrays. A branch that adds to one must add to the others. In text format (0) libpq ignores the
// length and reads up to the terminating NUL.
void Parameters::addText(const QByteArray &text, unsigned typeOid) {
    texts_.append(text);
    nulls_.append(false);
    types_.append(typeOid);
    lengths_.append(static_cast<int>(text.size()));
    formats_.append(0);
}

void Parameters::addNull() {
    texts_.append(QByteArray());
    nulls_.append(true);
    // Type 0 leaves the server to infer the type from where the parameter stands in the statement.
    types_.append(0);
    lengths_.append(0);
    formats_.append(0);
}

// Rebuilds the pointer array at each call, as parameters may have been added since the last one. A
// null pointer is what tells libpq that a value is NULL. The array belongs to this object and is
// overwritten by the next call.
const char *const *Parameters::values() const {
    pointers_.clear();
    for (qsizetype i = 0; i < texts_.size(); ++i)
        pointers_.append(nulls_[i] ? nullptr : texts_[i].constData());
    return pointers_.constData();
}

Connection::Connection(const QString &connectionString) {
    const QByteArray dsn = connectionString.toUtf8();
    // The caller's string first; what follows it is what this server needs of every session.
    const char *const keys[]
        = {"dbname", "client_encoding", "application_name", "connect_timeout", nullptr};
    const char *const values[] = {dsn.constData(), "UTF8", "tarvex-appserver", "10", nullptr};
    // The final 1 lets libpq expand "dbname" as a connection string. Later keywords override what
    // that string sets, so the encoding, application name and timeout listed after it win.
    conn_ = PQconnectdbParams(keys, values, 1);
    if (conn_ == nullptr) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede conectar con la base de datos PostgreSQL: "
                                         "no hay memoria suficiente."));
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        // The description and the message are read from conn_, so both must be taken before
        // PQfinish frees it.
        const QString where = describe();
        const QString cause = primaryMessage(PQerrorMessage(conn_));
        PQfinish(conn_);
        conn_ = nullptr;
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se puede conectar con la base de datos PostgreSQL "
                                         "%1: %2")
                              .arg(where, cause));
    }
    PQsetNoticeProcessor(conn_, ignoreNotice, nullptr);
    prepareSession();
}

// The handle identifies one server session, so after a reconnection the old one would no longer
// reach the running statement. The mutex keeps cancel() from using a handle while it is being
// freed here.
void Connection::renewCanceller() {
    const std::lock_guard lock(cancellerMutex_);
    if (canceller_ != nullptr)
        PQfreeCancel(canceller_);
    canceller_ = PQgetCancel(conn_);
}

void Connection::cancel() {
    const std::lock_guard lock(cancellerMutex_);
    if (canceller_ == nullptr)
        return;
    // Set before the request goes out, so that when the statement ends with state 57014, fail()
    // reports a cancellation and not a timeout. PQcancel uses a connection of its own and leaves
    // conn_ alone, which allows this call while another thread waits on a statement.
    cancelled_ = true;
    char error[256];
    PQcancel(canceller_, error, sizeof error); // a statement that ended meanwhile: nothing to do
}

void Connection::limitStatementTime(std::chrono::milliseconds limit) {
    statementTime_ = limit;
    // PostgreSQL reads a bare number here as milliseconds, so 30 s is sent as "30000"; 0 turns the
    // limit off. fail() uses statementTime_ to word the timeout error.
    keepSetting("statement_timeout", QByteArray::number(qint64(limit.count())));
}

// Runs on a new connection and again after PQreset, which starts a session with the server's
// defaults.
void Connection::prepareSession() {
    run(sessionSettings, ErrorCategory::Connection,
        QStringLiteral("No se pudo preparar la sesión con %1").arg(describe()));
    // SQL's own clock functions then read the same local time as the values clients store.
    Parameters zone;
    zone.addText(QTimeZone::systemTimeZoneId(), oid::Text);
    exec("SELECT set_config('TimeZone', $1, false)", zone); // a zone it does not know: kept
    // Calls applySetting and not keepSetting, which would append to the list being walked. The
    // order matters: if a name was kept twice, the later value is applied last and wins.
    for (const auto &[name, value] : std::as_const(keptSettings_))
        applySetting(name, value);
    renewCanceller();
}

void Connection::keepSetting(const QByteArray &name, const QByteArray &value) {
    applySetting(name, value);
    // Recorded only once the server has accepted it, so a refused setting is not replayed on later
    // sessions.
    keptSettings_.append({name, value});
}

void Connection::applySetting(const QByteArray &name, const QByteArray &value) {
    Parameters params;
    params.addText(name, oid::Text);
    params.addText(value, oid::Text);
    // SET takes no parameters, but set_config does, so neither name nor value needs quoting. The
    // final false makes the setting last beyond the current transaction.
    const Result result = exec("SELECT set_config($1, $2, false)", params);
    if (!result.ok())
        fail(result, ErrorCategory::Connection,
             QStringLiteral("No se pudo preparar la sesión con %1").arg(describe()));
}

Connection::~Connection() {
    if (canceller_ != nullptr)
        PQfreeCancel(canceller_);
    if (conn_ != nullptr)
        PQfinish(conn_);
}

QString Connection::describe() const {
    if (conn_ == nullptr)
        return QStringLiteral("PostgreSQL");
    const QString host = QString::fromUtf8(PQhost(conn_));
    const QString port = QString::fromUtf8(PQport(conn_));
    // A host that begins with a slash is the directory of a Unix socket. A database "datos" reads
    // as "datos" en localhost:5432, or as "datos" en el socket /run/postgresql:5432.
    QString where = host.startsWith(u'/') ? QStringLiteral("el socket %1").arg(host) : host;
    if (!port.isEmpty())
        where += QStringLiteral(":") + port;
    return QStringLiteral("\"%1\" en %2").arg(QString::fromUtf8(PQdb(conn_)), where);
}

void Connection::ensureAlive() {
    // PQstatus sends nothing to the server; it tells only what libpq has already noticed. A
    // session that died while idle still looks good here, which is why execFirst has a second try.
    if (PQstatus(conn_) == CONNECTION_OK)
        return;
    // Reconnects with the same parameters inside the same PGconn, so pointers to it stay valid.
    PQreset(conn_);
    if (PQstatus(conn_) != CONNECTION_OK) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("Se perdió la conexión con la base de datos PostgreSQL "
                                         "%1 y no se pudo restablecer: %2")
                              .arg(describe(), primaryMessage(PQerrorMessage(conn_))));
    }
    prepareSession();
}

// Only for a statement that opens a piece of work. Later in a transaction, a silent reconnection
// would lose the earlier statements and run the rest outside it.
Result Connection::execFirst(const char *sql) {
    ensureAlive();
    Result result = exec(sql);
    // A session the server ended while idle shows only now: nothing was done yet, so the
    // statement runs again on a new session.
    if (!result.ok() && PQstatus(conn_) != CONNECTION_OK) {
        ensureAlive();
        result = exec(sql);
    }
    return result;
}

// PQexec accepts several statements separated by ';' and returns the last result, or the error
// that stopped them; sessionSettings depends on this. The overload with parameters accepts a
// single statement.
Result Connection::exec(const char *sql) {
    return Result(PQexec(conn_, sql));
}

Result Connection::exec(const QByteArray &sql, const Parameters &params) {
    return Result(PQexecParams(conn_, sql.constData(), params.size(), params.types(),
                               params.values(), params.lengths(), params.formats(), 0));
}

// Does not return: each path throws. A lost connection is tested first, because then the session's
// state matters more than the statement's error and the caller's category gives way to Connection.
void Connection::fail(const Result &result, ErrorCategory category, const QString &context,
                      const QString &sql) const {
    const QByteArray state = result.sqlState();
    const char *message = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn_);
    const bool lost = PQstatus(conn_) != CONNECTION_OK || state.startsWith("08");
    if (state == "57014" && !lost) { // query_canceled: by cancel(), or past statement_timeout
        // Without a cancel() or a limit of this server's, the cancellation came from elsewhere,
        // and there is no time limit to report.
        if (cancelled_ || statementTime_.count() <= 0)
            throw statementCancelled();
        throw statementTimedOut(statementTime_);
    }
    const QString detail = primaryMessage(message && *message ? message : PQerrorMessage(conn_));
    if (lost) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("%1: se perdió la conexión con la base de datos "
                                         "PostgreSQL %2. (%3)")
                              .arg(context, describe(), detail),
                          packSqlState(state.constData()), sql);
    }
    ServerError error(category,
                      QStringLiteral("%1: %2. (%3)").arg(context, describeState(state), detail),
                      packSqlState(state.constData()), sql);
    // The full message includes the server's own words, which may quote data. The plain cause is
    // only the fixed text for the state.
    if (isPlainCause(state))
        error.setPlainCause(describeState(state));
    throw error;
}

void Connection::run(const char *sql, ErrorCategory category, const QString &context) {
    const Result result = exec(sql);
    if (!result.ok())
        fail(result, category, context, QString::fromUtf8(sql));
}

RowStream::RowStream(Connection &connection, const QByteArray &sql, const Parameters &params)
    : connection_(connection) {
    pg_conn *conn = connection.get();
    if (PQsendQueryParams(conn, sql.constData(), params.size(), params.types(), params.values(),
                          params.lengths(), params.formats(), 0)
        != 1) {
        // No throw here: next() returns a null Result, for which fail() takes its message from the
        // connection.
        ended_ = true; // nothing was sent: the first result is null, and PQerrorMessage says why
        return;
    }
    PQsetSingleRowMode(conn); // refused only when the rows could not be streamed: they come whole
}

RowStream::~RowStream() {
    if (ended_)
        return;
    // What is left is not wanted: no reason to let the database work it all out first.
    connection_.cancel();
    drain();
}

// Three rows arrive as three PGRES_SINGLE_TUPLE results followed by an empty PGRES_TUPLES_OK;
// calls after that return a null Result. An error can take the place of that last result after
// rows were already delivered, so the caller must check how the stream ended.
Result RowStream::next() {
    if (ended_)
        return Result();
    Result result(PQgetResult(connection_.get()));
    if (!result || PQresultStatus(result.get()) != PGRES_SINGLE_TUPLE)
        drain(); // the statement's last result: the session is free again once it is read
    return result;
}

// libpq accepts another PQsendQueryParams only after PQgetResult has returned null. Whatever is
// discarded here, the error of a cancelled statement included, is not reported.
void RowStream::drain() {
    while (pg_result *rest = PQgetResult(connection_.get()))
        PQclear(rest);
    ended_ = true;
}

Transaction::Transaction(Connection &connection, const char *begin, ErrorCategory category)
    : connection_(connection)
    , category_(category) {
    const Result result = connection_.execFirst(begin);
    if (!result.ok()) {
        // An opening of several statements may fail after its BEGIN: end that transaction.
        connection_.exec("ROLLBACK");
        connection_.fail(result, category_, QStringLiteral("No se pudo iniciar la transacción"),
                         QString::fromUtf8(begin));
    }
}

Transaction::~Transaction() {
    // A failed ROLLBACK leaves nothing to undo: the server rolls back a broken session itself.
    if (open_)
        connection_.exec("ROLLBACK");
}

void Transaction::commit() {
    // Cleared before COMMIT is sent: whatever the outcome, the destructor must not send a ROLLBACK
    // after it.
    open_ = false;
    const Result result = connection_.exec("COMMIT");
    const QString context = QStringLiteral("No se pudo confirmar la transacción");
    if (!result.ok())
        connection_.fail(result, category_, context, QStringLiteral("COMMIT"));
    // A transaction that had already failed answers COMMIT with ROLLBACK, and no error.
    if (QByteArrayView(PQcmdStatus(result.get())) != "COMMIT") {
        throw ServerError(category_, context + QStringLiteral(": la base de datos la deshizo."), 0,
                          QStringLiteral("COMMIT"));
    }
}

} // namespace appserver::postgresql
