/*
 * Serves the providers' reads, counts and changes from a PostgreSQL database, and keeps the
 * chained history of those changes. The constructor migrates the schema, loads the shape of each
 * provider's table and prepares the role for lookup queries; what it loads then guides every
 * request. Reads run in read-only transactions that are not committed, on the lookup session or
 * under the lookup role unless the provider may read credentials. Changes are first planned as SQL
 * with parameters, then run on the server's session in one transaction together with their
 * history. A Request object marks the time in which cancel() has something to stop.
 */
#include "appserver/postgresql/PostgresServer.h"

#include "appserver/ColumnValue.h"
#include "appserver/PagedCommand.h"
#include "appserver/ReplyBudget.h"
#include "appserver/RowChanges.h"
#include "appserver/SchemaMigrations.h"
#include "appserver/SelectGuard.h"
#include "appserver/ServerMethods.h"
#include "appserver/postgresql/PostgresCommand.h"
#include "appserver/postgresql/PostgresConnection.h"
#include "appserver/postgresql/PostgresLookupRole.h"
#include "appserver/postgresql/PostgresMigrations.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>
#include <climits>
#include <cmath>
#include <cstring>
#include <libpq-fe.h>
#include <optional>

namespace appserver {

// The constructor connects, migrates and loads the tables, so a ServerError of any of those steps
// comes out of this call and no half-opened server is returned.
std::unique_ptr<AppServer> openPostgresServer(const QString &connectionString, Clock clock,
                                              const QString &lookupRole,
                                              const QString &lookupConnectionString) {
    return std::make_unique<postgresql::PostgresServer>(connectionString, std::move(clock),
                                                        lookupRole, lookupConnectionString);
}

// Lets libpq parse the string, so both its key=value and its URI forms work, and picks only the
// parts fit for a message; a password is not among them. For example, "host=db1 port=5432
// dbname=ventas user=ana" gives "ventas" in quotes, then "en db1:5432 como ana".
QString describePostgres(const QString &connectionString) {
    char *error = nullptr;
    PQconninfoOption *options = PQconninfoParse(connectionString.toUtf8().constData(), &error);
    if (options == nullptr) {
        // The text belongs to libpq and is copied before PQfreemem releases it. It can be null,
        // when libpq had no memory even for the message.
        const QString cause = error ? QString::fromUtf8(error).trimmed() : QString();
        PQfreemem(error);
        throw ServerError(
            ErrorCategory::Connection,
            QStringLiteral("La cadena de conexión de PostgreSQL no es válida: %1").arg(cause));
    }
    QString database, host, port, user;
    for (PQconninfoOption *option = options; option->keyword != nullptr; ++option) {
        if (option->val == nullptr)
            continue;
        const QByteArrayView keyword(option->keyword);
        const QString value = QString::fromUtf8(option->val);
        // host wins over hostaddr whichever comes first: hostaddr is taken only while host is
        // empty, and a later host replaces it.
        if (keyword == "dbname")
            database = value;
        else if (keyword == "host" || (keyword == "hostaddr" && host.isEmpty()))
            host = value;
        else if (keyword == "port")
            port = value;
        else if (keyword == "user")
            user = value;
    }
    PQconninfoFree(options);
    QString where = host.isEmpty() ? QStringLiteral("el servidor local") : host;
    if (!port.isEmpty())
        where += u':' + port;
    // Without a database name the user's is shown, because libpq connects to the database named
    // like the user in that case.
    QString text
        = QStringLiteral("\"%1\" en %2")
              .arg(database.isEmpty() ? (user.isEmpty() ? QStringLiteral("(por omisión)") : user)
                                      : database,
                   where);
    if (!user.isEmpty())
        text += QStringLiteral(" como %1").arg(user);
    return text;
}

namespace postgresql {

namespace {

[[noreturn]] void refuseOpen(const Connection &connection, const QString &cause) {
    throw ServerError(ErrorCategory::Connection,
                      QStringLiteral("No se puede abrir la base de datos %1: %2.")
                          .arg(connection.describe(), cause));
}

// How a fetched column turns PostgreSQL's text into the packet's values.
enum class Reader { Bool, Integer, Double, FixedText, Text, DateTime, DateTimeWithZone };

// What read() keeps for each column it serves: the packet's description of it and the way to turn
// its text into a value. loadTable() uses only the description.
struct ColumnShape {
    Column column;
    Reader reader = Reader::Text;
    bool widthByValues = false; // an expression's string: as wide as its longest value
};

// The column a value of that type and modifier makes; nothing for a type this server does not
// know as a table's column. Expressions of any other type come as text.
std::optional<ColumnShape> shapeOf(const QString &name, unsigned type, int typmod) {
    ColumnShape shape{Column{name, ColumnType::String, 0, false}, Reader::Text, false};
    // For character types the modifier is the width plus the 4 bytes of a length header.
    const int width = typmod >= 4 ? typmod - 4 : 0;
    // With the header taken off, VARCHAR(30), whose modifier is 34, has width 30. TEXT carries -1
    // and gets width 0, which stands for no declared width and which expressionShapeOf() looks
    // for.
    switch (type) {
    case oid::BpChar:
        shape.column.width = typmod >= 4 ? width : 1;
        shape.column.fixed = true;
        shape.reader = Reader::FixedText;
        return shape;
    case oid::VarChar:
    case oid::Text:
        shape.column.width = width;
        return shape;
    case oid::Int2:
        shape.column.type = ColumnType::SmallInt;
        shape.reader = Reader::Integer;
        return shape;
    // BIGINT is declared Integer as well; addValue() decides value by value whether it fits an int
    // or goes as a 64-bit number.
    case oid::Int4:
    case oid::Int8:
        shape.column.type = ColumnType::Integer;
        shape.reader = Reader::Integer;
        return shape;
    case oid::Float4:
    case oid::Float8:
    case oid::Numeric:
        shape.column.type = ColumnType::Double;
        shape.reader = Reader::Double;
        return shape;
    case oid::Timestamp:
    case oid::Date:
        shape.column.type = ColumnType::DateTime;
        shape.reader = Reader::DateTime;
        return shape;
    case oid::TimestampTz:
        shape.column.type = ColumnType::DateTime;
        shape.reader = Reader::DateTimeWithZone;
        return shape;
    // The caller decides what an unknown type means: loadTable() refuses to open the database,
    // read() serves the value as text.
    default:
        return std::nullopt;
    }
}

// The shape of a result column that is no table's: booleans as 1 and 0 (as the embedded server
// gives a comparison), anything else unknown as text.
ColumnShape expressionShapeOf(const QString &name, unsigned type, int typmod) {
    if (type == oid::Bool)
        return ColumnShape{Column{name, ColumnType::Integer, 0, false}, Reader::Bool, false};
    // An oid is unsigned and can pass the int range; addValue() then sends it as a 64-bit number.
    if (type == oid::Oid)
        return ColumnShape{Column{name, ColumnType::Integer, 0, false}, Reader::Integer, false};
    std::optional<ColumnShape> shape = shapeOf(name, type, typmod);
    if (!shape)
        shape = ColumnShape{Column{name, ColumnType::String, 0, false}, Reader::Text, false};
    // A string without a declared width would reach the client as width 0, so read() is told to
    // measure its values. This holds for TEXT expressions and for the types that fall back to
    // text.
    if (shape->column.type == ColumnType::String && shape->column.width == 0)
        shape->widthByValues = true;
    return *shape;
}

// 'yyyy-MM-dd HH:mm:ss[.f...]' followed by '+hh', '-hh:mm' or '+hh:mm:ss', as local time.
QDateTime parseTimestampWithZone(QByteArrayView text) {
    // Looks for the offset's sign from the end and stops at position 19, the length of "yyyy-MM-dd
    // HH:mm:ss", so that the hyphens of the date are not taken for it. In "2024-03-01
    // 12:00:00.5-03:30" the sign is at 21.
    qsizetype sign = -1;
    for (qsizetype i = text.size() - 1; i >= 19 && sign < 0; --i) {
        if (text[i] == '+' || text[i] == '-')
            sign = i;
    }
    if (sign < 0)
        return {};
    const QDateTime wallTime = parseTimestamp(text.first(sign));
    const QList<QByteArray> parts = text.sliced(sign + 1).toByteArray().split(':');
    if (!wallTime.isValid() || parts.isEmpty() || parts.size() > 3)
        return {};
    int seconds = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const int part = parts[i].toInt(&ok);
        if (!ok || part < 0)
            return {};
        // Hours, minutes and seconds weigh 3600, 60 and 1: "05:30" adds up to 18000 + 1800 = 19800
        // seconds.
        seconds += part * (i == 0 ? 3600 : i == 1 ? 60 : 1);
    }
    // The sign applies to the whole sum and not to the hours, because "-00:30" has 0 hours and
    // would otherwise lose it.
    if (text[sign] == '-')
        seconds = -seconds;
    return QDateTime(wallTime.date(), wallTime.time(), QTimeZone(seconds)).toLocalTime();
}

[[noreturn]] void throwBadValue(const Column &column, QByteArrayView text, const QString &sql) {
    throw wrongStoredValue(column, QString::fromUtf8(text), sql);
}

// A CHAR(255) value is mostly padding: its blanks are skipped eight at a time.
QByteArrayView withoutTrailingBlanks(QByteArrayView text) {
    // Eight equal bytes read the same in either byte order, and memcpy allows an address that is
    // not aligned. Five letters in a CHAR(255) leave 250 blanks: 31 steps of eight remove 248 and
    // the loop below the other two. A value of blanks alone ends up empty. In UTF-8 the byte 0x20
    // is only ever a blank, so no character is cut.
    constexpr quint64 eightBlanks = 0x2020202020202020ULL;
    const char *const begin = text.data();
    const char *end = begin + text.size();
    while (end - begin >= 8) {
        quint64 word = 0;
        std::memcpy(&word, end - 8, sizeof word);
        if (word != eightBlanks)
            break;
        end -= 8;
    }
    while (end > begin && end[-1] == ' ')
        --end;
    return text.first(end - begin);
}

// Appends a value of the result in the column's shape to the row being appended to rows.
void addValue(PacketRows &rows, const ColumnShape &shape, QByteArrayView text, const QString &sql) {
    // Each branch appends exactly one value or throws, so the row keeps one value per column. NULL
    // does not get here: read() adds it itself.
    switch (shape.reader) {
    case Reader::Bool:
        rows.addInt(text == "t" ? 1 : 0);
        return;
    case Reader::Integer: {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (!ok)
            throwBadValue(shape.column, text, sql);
        // 2147483647 still goes as an int; 2147483648 goes as a 64-bit number instead of wrapping
        // around.
        if (number >= INT_MIN && number <= INT_MAX)
            rows.addInt(static_cast<int>(number));
        else
            rows.addLongLong(number);
        return;
    }
    case Reader::Double: {
        if (text == "NaN" || text == "Infinity" || text == "-Infinity")
            throwBadValue(shape.column, text, sql); // no amount of days
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (!ok)
            throwBadValue(shape.column, text, sql);
        rows.addDouble(number);
        return;
    }
    case Reader::FixedText: // CHAR(n) comes padded: served without its trailing blanks
        rows.addUtf8(withoutTrailingBlanks(text));
        return;
    case Reader::Text:
        rows.addUtf8(text);
        return;
    case Reader::DateTime: {
        // Text that is no ordinary date, such as PostgreSQL's "infinity", must not become an empty
        // date: what does not parse is refused, naming the column and the value.
        QDate date;
        int msecs = 0;
        if (!parseTimestamp(text, date, msecs))
            throwBadValue(shape.column, text, sql);
        rows.addLocalDateTime(date, msecs);
        return;
    }
    case Reader::DateTimeWithZone: {
        const QDateTime dateTime = parseTimestampWithZone(text);
        if (!dateTime.isValid())
            throwBadValue(shape.column, text, sql);
        rows.addValue(dateTime);
        return;
    }
    }
}

// A value the server stores, as the text of a parameter whose type the server takes from the
// column it meets.
void addStored(Parameters &params, const QVariant &stored) {
    // An invalid variant is the null of a stored value. Doubles are written with the fewest digits
    // that read back as the same number, so 0.1 travels as "0.1" and an equality search on the old
    // value can still find its row.
    if (!stored.isValid())
        params.addNull();
    else if (stored.typeId() == QMetaType::Double)
        params.addText(QByteArray::number(stored.toDouble(), 'g', QLocale::FloatingPointShortest));
    else
        params.addText(stored.toString().toUtf8());
}

// One change as statements: an insert, or the search for the row (locked, by its ctid) and
// then the update or delete of exactly that row.
struct PlannedChange {
    ChangeKind kind = ChangeKind::Insert;
    QByteArray locate; // SELECT ctid ... FOR UPDATE (Modify, Delete)
    Parameters locateParams;
    QByteArray write; // INSERT, or UPDATE/DELETE ... WHERE ctid = $n; empty: only the check
    Parameters writeParams;
};

// Turns one change into SQL text and parameters without touching the database, so a whole set can
// be checked before a transaction opens. Column names come from actualNames, quoted, because
// PostgreSQL may spell them unlike the schema; both lists share their indexes. Values never enter
// the text: each is added to the parameters first and its mark takes the new size as its number,
// which keeps marks and values in step.
PlannedChange plan(const PostgresServer::Table &table, const RowDelta &change) {
    const TableSchema &schema = table.schema;
    const ChangeFields fields = changeFields(schema, change);
    const auto name = [&](const ChangedField &field) {
        return quotedIdentifier(table.actualNames[field.index]);
    };
    const auto column
        = [&](const ChangedField &field) -> const Column & { return schema.columns[field.index]; };

    PlannedChange planned;
    planned.kind = change.kind;
    // An insert has no row to look for, so locate stays empty. Two written fields give "(a, b)
    // VALUES ($1, $2)"; with none, DEFAULT VALUES is needed, because PostgreSQL does not accept an
    // empty column list.
    if (change.kind == ChangeKind::Insert) {
        QStringList names, marks;
        for (const ChangedField &field : fields.written) {
            names.append(name(field));
            addStored(planned.writeParams, storedValue(column(field), field.delta->newValue));
            marks.append(u'$' + QString::number(planned.writeParams.size()));
        }
        QString insert
            = names.isEmpty()
                  ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table.qualifiedName)
                  : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(table.qualifiedName, names.join(u", "), marks.join(u", "));
        // Without an identity column nothing is returned, and applyChanges() reports 0 for the
        // row.
        if (!table.identityName.isEmpty()) // the new row's place among the packets
            insert += QStringLiteral(" RETURNING ") + quotedIdentifier(table.identityName);
        planned.write = insert.toUtf8();
        return planned;
    }

    // One condition for each field that identifies the row, with its old value as the parameter.
    // If someone changed one of those fields meanwhile, the search finds nothing and
    // applyChanges() reports a conflict instead of overwriting the change.
    QStringList conditions;
    for (const ChangedField &field : fields.located) {
        addStored(planned.locateParams, storedValue(column(field), field.delta->oldValue, false));
        const QString mark = u'$' + QString::number(planned.locateParams.size());
        // Values travel to the millisecond; a column may hold microseconds written by others.
        const QString compared
            = column(field).type == ColumnType::DateTime
                  ? QStringLiteral("date_trunc('milliseconds', %1)").arg(name(field))
                  : name(field);
        // Fixed strings compare without trailing blanks, as CHAR(n) does; NULL matches NULL.
        conditions.append(QStringLiteral("%1 IS NOT DISTINCT FROM %2").arg(compared, mark));
    }
    // Without conditions the search would have nothing to tell rows apart by, and LIMIT 1 would
    // pick whichever row came first.
    if (conditions.isEmpty())
        throw unidentifiedRow(schema);
    // One row, also in a table without a key or with twin rows, locked until the commit so
    // that no one changes it between the search and the write.
    planned.locate = QStringLiteral("SELECT ctid FROM %1 WHERE %2 LIMIT 1 FOR UPDATE")
                         .arg(table.qualifiedName, conditions.join(u" AND "))
                         .toUtf8();

    // The ctid is the delete's only parameter, $1; applyChanges() adds it once the search has
    // found the row.
    if (change.kind == ChangeKind::Delete) {
        planned.write
            = QStringLiteral("DELETE FROM %1 WHERE ctid = $1").arg(table.qualifiedName).toUtf8();
        return planned;
    }
    QStringList assignments;
    for (const ChangedField &field : fields.written) {
        addStored(planned.writeParams, storedValue(column(field), field.delta->newValue));
        assignments.append(name(field) + QStringLiteral(" = $")
                           + QString::number(planned.writeParams.size()));
    }
    // The ctid takes the mark after the assigned values: with two assignments it is $3.
    // applyChanges() must therefore add it last. With no assignments write stays empty.
    if (!assignments.isEmpty()) {
        planned.write = QStringLiteral("UPDATE %1 SET %2 WHERE ctid = $%3")
                            .arg(table.qualifiedName, assignments.join(u", "))
                            .arg(planned.writeParams.size() + 1)
                            .toUtf8();
    }
    return planned;
}

// Reads a table's real shape from the catalog. to_regclass finds the name through the session's
// search path, as an unquoted name in a query would, and gives NULL when there is none, so an
// absent table shows up as no rows. Dropped columns and system columns are left out. Each row
// repeats the table's oid, schema and name next to one column, which is why the first row is
// enough for those.
PostgresServer::Table loadTable(Connection &connection, const QString &tableName) {
    Parameters params;
    params.addText(tableName.toUtf8(), oid::Text);
    const QByteArray sql = "SELECT c.oid, n.nspname, c.relname, a.attnum, a.attname, a.atttypid, "
                           "a.atttypmod, format_type(a.atttypid, a.atttypmod) "
                           "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                           "JOIN pg_attribute a ON a.attrelid = c.oid "
                           "WHERE c.oid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped "
                           "ORDER BY a.attnum";
    const Result result = connection.exec(sql, params);
    if (!result.ok())
        connection.fail(result, ErrorCategory::Connection,
                        QStringLiteral("No se pudo leer la tabla %1").arg(tableName));
    if (result.rows() == 0)
        refuseOpen(connection, QStringLiteral("falta la tabla %1").arg(tableName));
    PostgresServer::Table table;
    table.schema.name = tableName;
    table.oid = QByteArray(result.value(0, 0)).toUInt();
    table.schemaName = QString::fromUtf8(result.value(0, 1));
    table.relationName = QString::fromUtf8(result.value(0, 2));
    table.qualifiedName
        = quotedIdentifier(table.schemaName) + u'.' + quotedIdentifier(table.relationName);
    const QString lowerTable = QString::fromUtf8(result.value(0, 2)).toLower();
    for (int row = 0; row < result.rows(); ++row) {
        const QString actual = QString::fromUtf8(result.value(row, 4));
        // The identity column stays out of the schema and of the parallel lists. Its attribute
        // number is kept so that read() can recognize it in a result and leave it out of the
        // packet.
        if (actual.compare(rowIdentityColumn, Qt::CaseInsensitive) == 0) {
            table.identityName = actual; // the server's own: no column of the table's schema
            table.identityAttribute = QByteArray(result.value(row, 3)).toInt();
            continue;
        }
        // Clients see the column as the migrations declare it; one they do not mention keeps
        // PostgreSQL's own spelling.
        const QString declared
            = declaredColumnNames().value(lowerTable + u'.' + actual.toLower(), actual);
        const std::optional<ColumnShape> shape
            = shapeOf(declared, QByteArray(result.value(row, 5)).toUInt(),
                      QByteArray(result.value(row, 6)).toInt());
        // Refused when the server opens, so that an unsupported column shows up at once and not at
        // some later read.
        if (!shape) {
            refuseOpen(connection,
                       QStringLiteral("la columna %1 de la tabla %2 tiene un tipo que "
                                      "el servidor no conoce (%3)")
                           .arg(declared, tableName, QString::fromUtf8(result.value(row, 7))));
        }
        // The three lists grow together: index i is the same column in schema.columns, actualNames
        // and attributeNumbers. The attribute number is stored, not worked out from the position,
        // because dropped columns leave gaps in the numbering.
        table.schema.columns.append(shape->column);
        table.actualNames.append(actual);
        table.attributeNumbers.append(QByteArray(result.value(row, 3)).toInt());
    }
    return table;
}

// The tables the lookup role reads besides the providers': the dictionary's total, which the
// dictionary's provider reads.
constexpr const char *lookupCounters[] = {"dictionary_count"};

// Each table with the columns the lookup role reads and those it must not.
std::vector<GuardedTable> guardedTables(const QList<PostgresServer::Table> &tables) {
    std::vector<GuardedTable> guarded;
    for (const PostgresServer::Table &table : tables) {
        // Each column goes into exactly one of the two lists. The declared names decide whether it
        // is a credential, but the actual names are listed, since the grants must use PostgreSQL's
        // spelling.
        GuardedTable columns{table.oid, table.schemaName, table.relationName, {}, {}};
        for (qsizetype i = 0; i < table.actualNames.size(); ++i) {
            (isCredentialColumn(table.schema.name, table.schema.columns[i].name)
                 ? columns.credentials
                 : columns.readable)
                .append(table.actualNames[i]);
        }
        if (!table.identityName.isEmpty()) // "SELECT *" reads it too
            columns.readable.append(table.identityName);
        guarded.push_back(std::move(columns));
    }
    return guarded;
}

// The lookup queries' own session, logged in as their role: refused when it could read more
// than the role's grants, which the server's session then gives it.
std::unique_ptr<Connection> openLookupSession(Connection &server, const QString &connectionString,
                                              const QString &lookupRole,
                                              const std::vector<GuardedTable> &guarded) {
    std::unique_ptr<Connection> lookup;
    try {
        lookup = std::make_unique<Connection>(connectionString);
    } catch (const ServerError &error) {
        // Names the setting in the message, because the server now has two connection strings and
        // the cause alone does not tell which one failed.
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("Conexión de las consultas de búsqueda "
                                         "(lookup-postgresql): %1")
                              .arg(error.message()));
    }
    const QString role = sessionUser(*lookup);
    // The role is whoever the session really logged in as. A configured role with another name is
    // refused, since the grants would go to one role while the queries ran under another.
    if (!lookupRole.isEmpty() && lookupRole != role) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("La conexión de las consultas de búsqueda "
                                         "(lookup-postgresql) entra en la base de datos %1 como "
                                         "\"%2\", y el rol de consultas (lookup-role) es \"%3\": "
                                         "indique user=%3 en esa conexión, o quite lookup-role.")
                              .arg(lookup->describe(), role, lookupRole));
    }
    // The order matters: the login is checked before it is granted anything, the grants are given
    // by the server's session and not by the lookup one, and checkLookupReads() comes last because
    // it needs both the grants and the search path in place.
    checkLookupLogin(*lookup, sessionUser(server), guarded);
    prepareLookupRole(server, role, guarded, LookupSession::OwnLogin);
    // Client queries name the tables as the server's session finds them.
    const Result path = server.exec(
        "SELECT array_to_string(ARRAY(SELECT quote_ident(s) FROM unnest(current_schemas(false)) "
        "AS s), ', ')");
    if (!path.ok())
        server.fail(path, ErrorCategory::Connection,
                    QStringLiteral("No se pudo leer el search_path del servidor"));
    // The path is passed on already resolved. "$user" in the server's setting would mean another
    // schema for a session logged in as another role; current_schemas(false) lists the schemas
    // that the server's session really searches.
    lookup->keepSetting("search_path", QByteArray(path.value(0, 0)));
    checkLookupReads(*lookup, guarded);
    return lookup;
}

} // namespace

// The steps depend on each other: migrate() must create the tables before loadTable() reads them,
// and the grants need the loaded columns. An exception in any step leaves no server behind.
PostgresServer::PostgresServer(const QString &connectionString, Clock clock,
                               const QString &lookupRole, const QString &lookupConnectionString)
    : connection_(std::make_unique<Connection>(connectionString))
    , clock_(std::move(clock)) {
    migrate(*connection_);
    for (const Provider &provider : providers()) {
        if (!provider.table.isEmpty())
            tables_.insert(provider.table, loadTable(*connection_, provider.table));
    }
    // tablesByOid_ points into tables_, so it is filled only after the last insertion, and tables_
    // must not change afterwards or the pointers would dangle. std::as_const keeps the loop from
    // detaching the container, which would move its values.
    for (const Table &table : std::as_const(tables_))
        tablesByOid_.insert(table.oid, &table);
    auditIdentity_.workstation = QSysInfo::machineHostName();

    // The counters join the tables to be granted but not tables_, so read() treats their columns
    // as those of a table that is no provider's.
    QList<Table> readByLookups = tables_.values();
    for (const char *counter : lookupCounters)
        readByLookups.append(loadTable(*connection_, QString::fromLatin1(counter)));
    const std::vector<GuardedTable> guarded = guardedTables(readByLookups);
    if (lookupConnectionString.isEmpty()) {
        const QString role
            = lookupRole.isEmpty() ? QString::fromLatin1(defaultLookupRole) : lookupRole;
        // Without a connection of their own, lookup queries share the server's session, and
        // guardedBegin_ must switch the role at the start of each transaction.
        prepareLookupRole(*connection_, role, guarded);
        guardedBegin_ = guardedBegin(role);
        return;
    }
    lookup_ = openLookupSession(*connection_, lookupConnectionString, lookupRole, guarded);
    // The session is already logged in as the role, so its transactions need no SET LOCAL ROLE.
    guardedBegin_ = "BEGIN READ ONLY";
}

// A refusal of privilege in a query that may not read credentials: the credentials' own words
// when PostgreSQL names a table that holds some (the role reads all its other columns).
void PostgresServer::refuseRead(const Connection &session, const Result &result,
                                const QString &commandText) const {
    const QString message = QString::fromUtf8(PQresultErrorMessage(result.get()));
    for (const Table &table : std::as_const(tables_)) {
        if (!holdsCredentials(table.schema.name))
            continue;
        // The name is matched as a whole word, so that a table "usua" is not found inside
        // "usuario". The text around it is not looked at, because PostgreSQL words its messages in
        // the language of the server.
        const QRegularExpression named(
            QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(table.relationName)));
        if (named.match(message).hasMatch())
            throw credentialRead(commandText);
    }
    session.fail(result, ErrorCategory::Refused,
                 QStringLiteral("La consulta lee datos que no se pueden consultar"), commandText);
}

PostgresServer::~PostgresServer() = default;

// Spans one public request, and its destructor clears running_ also when the request throws. It
// must not be nested, since the inner one would clear the flag while the outer still ran; read()
// therefore leaves it to its callers. It cannot be copied for the same reason.
class PostgresServer::Request {
public:
    explicit Request(PostgresServer &server)
        : server_(server) {
        // The sessions are readied before running_ is set: until then cancel() returns at once, so
        // it does not act between the two steps. lookup_ is null when the server's session serves
        // the lookups too.
        for (Connection *session : {server.connection_.get(), server.lookup_.get()})
            if (session != nullptr)
                session->allowStatements();
        server.running_ = true;
    }
    ~Request() { server_.running_ = false; }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

private:
    PostgresServer &server_;
};

void PostgresServer::setRequestLimits(const RequestLimits &limits) {
    // The statement time goes to the sessions now; the reply size is kept, and read() applies it
    // to each packet it builds.
    limits_ = limits;
    for (Connection *session : {connection_.get(), lookup_.get()})
        if (session != nullptr)
            session->limitStatementTime(limits.statementTime);
}

void PostgresServer::cancel() {
    // Only while a request runs: PostgreSQL ignores a cancel between statements anyway.
    if (!running_)
        return;
    // Goes to both sessions, because which of them carries the running request depends on the
    // provider and is not recorded.
    for (Connection *session : {connection_.get(), lookup_.get()})
        if (session != nullptr)
            session->cancel();
}

// Without a place there is no paging: the command runs as it came and its whole result is one
// packet.
DataPacket PostgresServer::fetch(const QString &providerName, const QString &commandText,
                                 const QVariantList &params) {
    const Request request(*this);
    return read(providerName, commandText, params, nullptr, 0);
}

// maxRows is raised to at least 1, because a packet of 0 rows would leave its place unchanged and
// a client asking for the next one would never advance.
DataPacket PostgresServer::fetchPacket(const QString &providerName, const QString &commandText,
                                       const QVariantList &params, const PacketPlace &place,
                                       int maxRows) {
    const Request request(*this);
    return read(providerName, commandText, params, &place, std::max(maxRows, 1));
}

DataPacket PostgresServer::streamPacket(const QString &providerName, const QString &commandText,
                                        const QVariantList &params, const PacketPlace &place,
                                        int maxRows, int partRows, const PacketPart &part) {
    const Request request(*this);
    // An empty callback becomes a null pointer, which makes read() build the packet as
    // fetchPacket() does, with no streaming.
    return read(providerName, commandText, params, &place, std::max(maxRows, 1),
                std::max(partRows, 1), part ? &part : nullptr);
}

namespace {

// Common entry of read() and count(): only text that starts as a SELECT goes on, and its values
// are added to bound in the order of the '?' marks. They take $1 to $n, so whoever adds parameters
// afterwards starts at parameterCount + 1.
ClientCommand checkedCommand(const QString &commandText, const QVariantList &params,
                             Parameters &bound) {
    requireSelectStart(commandText);
    ClientCommand command = prepareClientCommand(commandText);
    // Checked here so that the client gets a message with both numbers, and not PostgreSQL's
    // complaint about marks that it never wrote.
    if (command.parameterCount != params.size()) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("La consulta tiene %1 parámetros '?' y se recibieron %2 "
                                         "valores.")
                              .arg(command.parameterCount)
                              .arg(params.size()),
                          0, commandText);
    }
    for (const QVariant &param : params)
        bound.add(param);
    return command;
}

} // namespace

qint64 PostgresServer::count(const QString &providerName, const QString &commandText,
                             const QVariantList &params) {
    const Request request(*this);
    const Provider &provider = requireProvider(providerName);
    Parameters bound;
    const ClientCommand command = checkedCommand(commandText, params, bound);
    // The same choice as in read(): a provider that may read credentials runs on the server's
    // session as its own user, any other on the lookup session or under the role.
    const bool guarded = !readsCredentials(provider);
    Connection &session = guarded && lookup_ ? *lookup_ : *connection_;
    const Transaction readOnly(session, guarded ? guardedBegin_.constData() : "BEGIN READ ONLY");
    // The line break before the parenthesis closes a "--" comment at the end of the command, which
    // would otherwise swallow the parenthesis and the alias.
    const Result result
        = session.exec("SELECT count(*) FROM (" + command.sql + "\n) AS tvx_cuenta", bound);
    if (!result.ok()) {
        if (result.sqlState() == "25006")
            throw writingCommand(commandText);
        if (result.sqlState() == "42501" && guarded)
            refuseRead(session, result, commandText);
        session.fail(result, ErrorCategory::Statement, QStringLiteral("La consulta no es válida"),
                     commandText);
    }
    return QByteArray(result.value(0, 0)).toLongLong();
}

// Builds the packet for fetch(), fetchPacket() and streamPacket(). A null place means the whole
// result; a null part means that nothing is handed over on the way. It checks the command, wraps
// it for paging where its shape allows, runs it in a read-only transaction, describes the columns
// from the first result and then copies the rows within the reply's budget. Its callers must hold
// a Request.
DataPacket PostgresServer::read(const QString &providerName, const QString &commandText,
                                const QVariantList &params, const PacketPlace *place, int maxRows,
                                int partRows, const PacketPart *part) {
    const Provider &provider = requireProvider(providerName);
    Parameters bound;
    ClientCommand command = checkedCommand(commandText, params, bound);

    // A paged read runs the packet's query around the command; a command of another shape is
    // read whole.
    bool paged = false;
    if (place) {
        const QString text = QString::fromUtf8(command.sql);
        const std::optional<PagedShape> shape = pagedShape(text);
        if (shape && isProviderTable(shape->table)) {
            // Marks are numbered after the command's own, and the values must be added in the same
            // order. A command with 2 parameters, a previous row and rows to skip uses $3 for the
            // row, $4 for the skipped ones and $5 for the limit; at the start and with nothing to
            // skip, the limit is $3.
            int next = command.parameterCount + 1;
            QString after;
            if (!place->atStart) {
                after = u'$' + QString::number(next++);
                bound.add(QVariant(place->afterRow));
            }
            QString skip;
            // The rows to skip travel as a single array parameter, such as "{7,9}", so the number
            // of marks does not grow with them. The %1 stays in the text that is handed to
            // pagedQuery().
            if (!place->skipRows.isEmpty()) {
                skip = QStringLiteral("%1 <> ALL($") + QString::number(next++)
                       + QStringLiteral("::bigint[])");
                QStringList rows;
                for (const qint64 row : place->skipRows)
                    rows.append(QString::number(row));
                bound.addText((u'{' + rows.join(u',') + u'}').toLatin1());
            }
            // Widened before the addition, so that the largest int does not overflow.
            bound.add(QVariant(static_cast<qlonglong>(maxRows) + 1)); // one more: is there more?
            command.sql = pagedQuery(text, *shape, QString(rowIdentityColumn), after,
                                     u'$' + QString::number(next), skip)
                              .toUtf8();
            paged = true;
        }
    }

    // Never committed: whatever the command might change in the session is rolled back too,
    // the role it runs under included.
    const bool guarded = !readsCredentials(provider);
    Connection &session = guarded && lookup_ ? *lookup_ : *connection_;
    const Transaction readOnly(session, guarded ? guardedBegin_.constData() : "BEGIN READ ONLY");
    // Tells the failures apart by SQLSTATE, from the ones with words of their own to the general
    // case. It serves both the first result and a failure in the middle of a stream.
    const auto refuse = [&](const Result &failed) {
        const QByteArray state = failed.sqlState();
        if (state == "25006") // read_only_sql_transaction
            throw writingCommand(commandText);
        if (state == "42501" && guarded) // insufficient_privilege
            refuseRead(session, failed, commandText);
        // 42601 covers syntax errors of every kind, so the message decides whether it was a second
        // statement. If the wording is not found, the error takes the general way below.
        if (state == "42601"
            && QByteArrayView(PQresultErrorMessage(failed.get())).contains("multiple commands"))
            throw secondStatement(commandText);
        session.fail(failed, ErrorCategory::Statement, QStringLiteral("La consulta no es válida"),
                     commandText);
    };
    // Streamed, the session holds one row at a time, and the statement's time bounds the whole
    // read as it bounds one query.
    std::optional<RowStream> stream;
    Result result;
    // The first result is fetched before the loop because the columns are described from it.
    if (part) {
        stream.emplace(session, command.sql, bound);
        result = stream->next();
    } else {
        result = session.exec(command.sql, bound);
    }
    // A statement can succeed and still give no result set; as it is then no query, it is refused
    // like one that writes.
    if (!result.hasRows()) {
        if (!result.ok())
            refuse(result);
        throw writingCommand(commandText);
    }

    // Used only to describe the columns, before the loop below puts other results in place of this
    // one.
    pg_result *res = result.get();
    const int resultColumns = PQnfields(res);
    DataPacket packet;
    std::vector<ColumnShape> shapes;
    std::vector<int> sources; // the result's column of each packet column
    shapes.reserve(static_cast<size_t>(resultColumns));
    // In a paged query column 0 is the row identity, which sets the next packet's place and is not
    // served as a column.
    for (int i = paged ? 1 : 0; i < resultColumns; ++i) {
        QString name = QString::fromUtf8(PQfname(res, i));
        const unsigned type = PQftype(res, i);
        const int typmod = PQfmod(res, i);
        // PQftable gives InvalidOid for an expression, which is not in the map, so table is null
        // for it as for a table that is no provider's.
        const Table *table = tablesByOid_.value(PQftable(res, i));
        // 0 means that the table has no identity column. The test goes by table and attribute
        // number, so the column is left out under an alias too.
        if (table && table->identityAttribute != 0
            && PQftablecol(res, i) == table->identityAttribute)
            continue; // the hidden row identity ("SELECT *" names it too)
        const qsizetype index
            = table ? table->attributeNumbers.indexOf(PQftablecol(res, i)) : qsizetype(-1);
        if (index >= 0) {
            // A column of a provider's table, under its own name: as the migrations spell it.
            if (name == table->actualNames[index])
                name = table->schema.columns[index].name;
            std::optional<ColumnShape> shape = shapeOf(name, type, typmod);
            shapes.push_back(shape ? *shape : expressionShapeOf(name, type, typmod));
        } else if (PQftable(res, i) != InvalidOid) {
            // A column of a table that is no provider's keeps the name PostgreSQL gives. A TEXT
            // column here stays at width 0; only what goes through expressionShapeOf() is measured
            // by its values.
            std::optional<ColumnShape> shape = shapeOf(name, type, typmod);
            shapes.push_back(shape ? *shape : expressionShapeOf(name, type, typmod));
        } else {
            shapes.push_back(expressionShapeOf(name, type, typmod));
        }
        // Columns left out shift the positions, so each packet column remembers its own. If a
        // paged result has its identity at 0 and a repeated one at 1, the packet's first column
        // reads position 2.
        sources.push_back(i);
        packet.columns.append(shapes.back().column);
    }
    const int columnCount = static_cast<int>(sources.size());
    // Starts as the place that was asked for, so a packet without rows leaves the client where it
    // was.
    if (place)
        packet.next = PacketPlace{place->atStart, place->afterRow, {}};
    // A paged result may bring one row more than is served, so the room is cut to maxRows. A
    // stream does not know its size beforehand.
    if (!stream)
        packet.rows.reserve(std::min(result.rows(), paged ? maxRows : INT_MAX));
    ReplyBudget budget(limits_.replyBytes);
    qint64 served = 0;
    for (;;) {
        for (int r = 0; r < result.rows(); ++r) {
            // served counts over all the parts, unlike packet.rows, which is emptied after each.
            // With maxRows 50 the query can bring 51 rows: the last one only sets more and is not
            // copied.
            if (paged && served == maxRows) {
                packet.more = true; // the one row more that the packet's query asks for
                continue;
            }
            // Handed over only when another row is waiting, so the last part is returned, not
            // passed to the callback. With partRows 100, 250 rows give two parts and a return of
            // 50; 200 rows give one part and a return of 100.
            if (part && packet.rows.size() == partRows) {
                (*part)(packet);
                // Only the rows are emptied: the columns stay, and measured widths keep the
                // longest value of the earlier parts.
                packet.rows.clear();
                budget = ReplyBudget(limits_.replyBytes); // what is held at once is bounded
            }
            packet.rows.beginRow();
            for (int c = 0; c < columnCount; ++c) {
                const ColumnShape &shape = shapes[static_cast<size_t>(c)];
                const int i = sources[static_cast<size_t>(c)];
                const char *text = result.value(r, i);
                if (text == nullptr) {
                    budget.takeValue();
                    packet.rows.addNull();
                    continue;
                }
                // Counted before it is read: a huge value is refused before it is copied.
                budget.takeText(result.length(r, i));
                addValue(packet.rows, shape, QByteArrayView(text, result.length(r, i)),
                         commandText);
                // Measured in the units of QString, not in the bytes received: "niño" counts 4,
                // although it takes 5 bytes in UTF-8.
                if (shape.widthByValues) {
                    int &width = packet.columns[c].width;
                    width = std::max(width,
                                     static_cast<int>(packet.rows.lastValue().toString().size()));
                }
            }
            packet.rows.endRow();
            ++served;
            // Follows the last row served. With maxRows 2 and rows 11, 12 and 15, the place ends
            // at 12 and more is set, so the next packet begins at 15.
            if (paged)
                packet.next = PacketPlace{
                    false,
                    QByteArrayView(result.value(r, 0), result.length(r, 0)).toLongLong(),
                    {}};
        }
        if (!stream)
            break;
        result = stream->next();
        if (!result)
            break; // the statement's end
        if (!result.hasRows())
            refuse(result); // failed on its way, past its time for instance
    }
    return packet;
}

QList<qint64> PostgresServer::applyUpdates(const QString &providerName,
                                           const QList<RowDelta> &changes) {
    return applyChanges(providerName, changes, {});
}

QList<qint64> PostgresServer::applyUpdatesOnce(const QByteArray &requestId,
                                               const QString &providerName,
                                               const QList<RowDelta> &changes) {
    return applyChanges(providerName, changes, requestId);
}

// Applies a set of changes completely or not at all and returns the identities of the inserted
// rows. The changes, the record of the request and the history share one transaction; an exception
// before commit() leaves none of them. An empty requestId, which is what applyUpdates() passes,
// skips the record, so a repeated call then applies its changes again.
QList<qint64> PostgresServer::applyChanges(const QString &providerName,
                                           const QList<RowDelta> &changes,
                                           const QByteArray &requestId) {
    const Request request(*this);
    const Table &table = tableOfProvider(tables_, requireWritableProvider(providerName));
    // Planned before the transaction opens, so a change that cannot be expressed is refused with
    // nothing run or locked.
    std::vector<PlannedChange> planned = planChanges(table, changes, plan);
    if (planned.empty())
        return {};

    Transaction transaction(*connection_);
    const QString refused = QStringLiteral("La base de datos rechazó la orden");
    if (!requestId.isEmpty()) {
        // First: a second apply of the same identifier waits here for the first to end, and
        // finds it recorded when it committed.
        const QDateTime moment = now();
        Parameters record;
        record.add(QString::fromLatin1(requestId.toHex()));
        record.add(moment);
        const Result recorded = connection_->exec(
            "INSERT INTO applied_request (request_id, applied_at) VALUES ($1, $2) "
            "ON CONFLICT (request_id) DO NOTHING",
            record);
        if (!recorded.ok())
            connection_->fail(recorded, ErrorCategory::Statement, refused);
        if (recorded.affectedRows() == 0)
            return {}; // applied by an earlier commit: its answer was lost, not the changes
        // Each new request clears the records older than appliedRequestDays, which keeps the table
        // small. A repeat is recognized only while its record lasts.
        Parameters old;
        old.add(moment.addDays(-appliedRequestDays));
        const Result forgotten
            = connection_->exec("DELETE FROM applied_request WHERE applied_at < $1", old);
        if (!forgotten.ok())
            connection_->fail(forgotten, ErrorCategory::Statement, refused);
    }
    QList<qint64> inserted;
    // Each row is searched for right before it is written, not all of them beforehand: an UPDATE
    // gives the row a new ctid, so one found earlier could be stale if two changes touch the same
    // row.
    for (PlannedChange &change : planned) {
        if (change.kind != ChangeKind::Insert) {
            const Result found = connection_->exec(change.locate, change.locateParams);
            if (!found.ok())
                connection_->fail(found, ErrorCategory::Statement, refused,
                                  QString::fromUtf8(change.locate));
            // No row means that it was deleted or that one of its compared fields changed since
            // the client read it. The exception undoes the changes of the set already made.
            if (found.rows() != 1)
                throw changeConflict(change.locate);
            if (change.write.isEmpty())
                continue; // nothing to write: the row only had to be there, unchanged
            // Added last, to match the mark that plan() gave it after the assigned values.
            change.writeParams.addText(QByteArray(found.value(0, 0)), oid::Tid);
        }
        const Result written = connection_->exec(change.write, change.writeParams);
        if (!written.ok())
            connection_->fail(written, ErrorCategory::Statement, refused,
                              QString::fromUtf8(change.write));
        if (change.kind != ChangeKind::Insert && written.affectedRows() != 1)
            throw changeConflict(change.write);
        // One entry per insert, in the order of the changes, and none for the others: insert,
        // update, insert returns two. 0 stands for a row whose table has no identity column.
        if (change.kind == ChangeKind::Insert)
            inserted.append(written.rows() == 1 ? QByteArray(written.value(0, 0)).toLongLong() : 0);
    }
    // Written before the commit, so changes and history are saved together. Being the last step,
    // it holds the history's lock only until the commit that follows.
    appendAuditEntries(auditEntriesFor(table.schema, changes, auditIdentity_, now()));
    transaction.commit();
    return inserted;
}

// A clock given to the constructor takes precedence; otherwise the database's own is asked, so
// that servers on several machines share one time.
QDateTime PostgresServer::now() {
    return serverMoment(clock_ ? clock_ : Clock([this] { return databaseNow(); }));
}

// Needs an open transaction: PostgreSQL refuses LOCK TABLE outside one, and the lock must last
// until the commit for the chain to stay in a single line. The entries come by value because
// chaining them changes them.
void PostgresServer::appendAuditEntries(QList<AuditEntry> entries) {
    const QString refused = QStringLiteral("No se pudo escribir el historial de cambios");
    // Taken before the last entry is read: a second transaction waits here until this one ends,
    // then reads the entry this one appended.
    connection_->run("LOCK TABLE GN_AUDIT IN EXCLUSIVE MODE", ErrorCategory::Statement, refused);
    const Result last
        = connection_->exec("SELECT ID_AUDI, HAS_AUDI FROM GN_AUDIT ORDER BY ID_AUDI DESC LIMIT 1");
    if (!last.ok())
        connection_->fail(last, ErrorCategory::Statement, refused);
    // An empty history leaves the link at its defaults, from which the first entry starts.
    AuditLink link;
    if (last.rows() == 1) {
        link.id = QByteArray(last.value(0, 0)).toLongLong();
        link.hash = QString::fromUtf8(last.value(0, 1), last.length(0, 1));
    }
    chainEntries(entries, link);
    const QByteArray insert = QByteArrayLiteral("INSERT INTO GN_AUDIT (") + auditColumns
                              + ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)";
    for (const AuditEntry &entry : std::as_const(entries)) {
        Parameters params;
        // The values must come in the order of auditColumns, ten of them, to match the marks of
        // the insert.
        for (const QVariant &value : auditInsertValues(entry))
            params.add(value);
        const Result written = connection_->exec(insert, params);
        if (!written.ok())
            connection_->fail(written, ErrorCategory::Statement, refused,
                              QString::fromUtf8(insert));
    }
}

// Replaces the whole identity, the workstation set by the constructor included. Entries already
// written keep the earlier one.
void PostgresServer::setAuditIdentity(const AuditIdentity &identity) {
    auditIdentity_ = identity;
}

qint64 PostgresServer::purgeAuditEntries(const QDateTime &before) {
    Transaction transaction(*connection_);
    const QString refused = QStringLiteral("No se pudo depurar el historial de cambios");
    // Locked before counting, so that no entry is added between the count and the delete.
    // appendAuditEntries() asks for the same lock again, which does not wait because this
    // transaction already holds it.
    connection_->run("LOCK TABLE GN_AUDIT IN EXCLUSIVE MODE", ErrorCategory::Statement, refused);
    Parameters moment;
    moment.add(before);
    // Gives how many entries are older and the highest id among them: if entries 1 to 6 of 10 are
    // older, both are 6. coalesce turns the NULL of an empty set into 0.
    const Result old = connection_->exec(
        "SELECT count(*), coalesce(max(ID_AUDI), 0) FROM GN_AUDIT WHERE FEC_AUDI < $1", moment);
    if (!old.ok())
        connection_->fail(old, ErrorCategory::Statement, refused);
    const qint64 removed = QByteArray(old.value(0, 0)).toLongLong();
    const qint64 upTo = QByteArray(old.value(0, 1)).toLongLong();
    // Nothing to remove leaves no trace: the transaction ends without a commit and no purge entry
    // is written.
    if (removed == 0)
        return 0;
    // Recorded first, so that it links to the last entry even when it removes every other one.
    appendAuditEntries({auditPurgeEntry(removed, upTo, before, auditIdentity_, now())});
    Parameters last;
    last.add(upTo);
    // Deletes by id and not by date, so that what stays is the unbroken end of the chain.
    const Result deleted = connection_->exec("DELETE FROM GN_AUDIT WHERE ID_AUDI <= $1", last);
    if (!deleted.ok())
        connection_->fail(deleted, ErrorCategory::Statement, refused);
    transaction.commit();
    return removed;
}

// Uses clock_timestamp() because PostgreSQL's now() stands still at the start of the transaction,
// while this one moves on within it.
QDateTime PostgresServer::databaseNow() {
    const Result result = connection_->execFirst("SELECT extract(epoch FROM clock_timestamp())");
    if (!result.ok())
        connection_->fail(result, ErrorCategory::Internal,
                          QStringLiteral("No se pudo leer el reloj del servidor"));
    bool ok = false;
    const double seconds = QByteArray(result.value(0, 0)).toDouble(&ok);
    if (!ok)
        return {};
    // Seconds with a fraction become whole milliseconds, rounded: 1700000000.1236 gives
    // 1700000000124. The result is in local time, like the other dates served here.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0)).toLocalTime();
}

QVariant PostgresServer::call(const QString &method, const QVariantList &args) {
    // Passes the same clock that now() would use, so methods that need the time agree with the
    // history's dates.
    return callServerMethod(*this, postgresqlDialect, method, args,
                            clock_ ? clock_ : Clock([this] { return databaseNow(); }));
}

} // namespace postgresql
} // namespace appserver
