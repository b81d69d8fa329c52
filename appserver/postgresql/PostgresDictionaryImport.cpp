// The dictionary's bulk import on the PostgreSQL server (DictionaryImport.h): the staging table
// is a temporary table of this server's session, which no other session sees and which goes
// with the session.

#include "appserver/ColumnValue.h"
#include "appserver/RowChanges.h"
#include "appserver/postgresql/PostgresConnection.h"
#include "appserver/postgresql/PostgresServer.h"

namespace appserver::postgresql {

namespace {

// The OID of the built-in text[] type. It types the batch parameter, and matches the $1::text[]
// cast that unnest reads.
constexpr unsigned textArrayOid = 1009;

// The passwords as the text of a PostgreSQL array: each one quoted, its quotes and backslashes
// escaped, so that a batch travels as one parameter whatever it holds.
QByteArray arrayLiteral(const QStringList &passwords) {
    QByteArray literal;
    // Twelve bytes for each password is an estimate, not a limit: 1000 passwords reserve 12002
    // bytes, and longer ones make the array grow.
    literal.reserve(passwords.size() * 12 + 2);
    literal.append('{');
    for (qsizetype i = 0; i < passwords.size(); ++i) {
        if (i > 0)
            literal.append(',');
        literal.append('"');
        for (const char c : passwords[i].toUtf8()) {
            // Testing single bytes is enough, because no byte of a multi-byte UTF-8 character
            // equals a quote or a backslash. The password a"b\c becomes "a\"b\\c". The quotes
            // around it also keep an empty password, or one spelled NULL, as a text element.
            if (c == '"' || c == '\\')
                literal.append('\\');
            literal.append(c);
        }
        literal.append('"');
    }
    // An empty list gives {}, which unnest turns into no rows.
    literal.append('}');
    return literal;
}

QString importContext() {
    return QStringLiteral("No se pudo importar al diccionario");
}

} // namespace

// Staging, counting and finishing look the table up here, so requireWritableProvider runs again at
// each of those steps.
const PostgresServer::Table &PostgresServer::dictionary() const {
    return tableOfProvider(tables_, requireWritableProvider(QStringLiteral("DtsPGnDicla")));
}

// Returns only a successful result, since fail() throws; callers read counts and values without
// checking it.
Result PostgresServer::runImportStatement(const QByteArray &sql, const Parameters &params,
                                          const QString &context) {
    Result result = connection_->exec(sql, params);
    if (!result.ok())
        connection_->fail(result, ErrorCategory::Statement, context, QString::fromUtf8(sql));
    return result;
}

// The link is checked before the table is made, because a later reconnection would start a session
// without it. An earlier import of this session may have left the table, hence IF NOT EXISTS,
// whose notice is silenced, and TRUNCATE. Sent as one string, the statements take effect together
// or not at all.
qint64 PostgresServer::beginDictionaryImport() {
    connection_->ensureAlive();
    connection_->run("SET client_min_messages = warning; "
                     "CREATE TEMP TABLE IF NOT EXISTS dicla_importacion (posicion bigserial "
                     "PRIMARY KEY, clave text NOT NULL, clave_min text NOT NULL UNIQUE); "
                     "TRUNCATE pg_temp.dicla_importacion; RESET client_min_messages",
                     ErrorCategory::Internal,
                     QStringLiteral("No se pudo preparar la importación del diccionario"));
    return startImport();
}

// Adds a batch and returns how many passwords were new to the staging table, ignoring case. Of
// Abc, abc and xyz it stages two, and the spelling Abc stays because ORDER BY n inserts in the
// order given. Conflicts may leave gaps in posicion; just its order matters.
qint64 PostgresServer::stageDictionaryBatch(qint64 token, const QStringList &passwords) {
    requireImport(token);
    const QStringList stored = storedDictionaryPasswords(passwords, dictionary().schema);
    Parameters params;
    params.addText(arrayLiteral(stored), textArrayOid);
    const qint64 staged
        = runImportStatement("INSERT INTO pg_temp.dicla_importacion (clave, clave_min) "
                             "SELECT k, lower(k) FROM unnest($1::text[]) WITH ORDINALITY "
                             "AS t(k, n) ORDER BY n ON CONFLICT DO NOTHING",
                             params, importContext())
              .affectedRows();
    // Counts the duplicates too, and runs after the insert, so that a batch that failed is not
    // counted.
    addReceived(stored.size());
    return staged;
}

// Changes nothing and takes no lock against other writers, so the number may be out of date by the
// time finishDictionaryImport looks again under its lock.
qint64 PostgresServer::countStagedInDictionary(qint64 token) {
    requireImport(token);
    const Table &table = dictionary();
    const QString password = quotedIdentifier(table.actualNames[table.schema.indexOf(u"NOM_CLAV")]);
    const Result result = runImportStatement(
        QStringLiteral("SELECT count(*) FROM pg_temp.dicla_importacion s WHERE EXISTS "
                       "(SELECT 1 FROM %1 d WHERE lower(d.%2) = s.clave_min)")
            .arg(table.qualifiedName, password)
            .toUtf8(),
        Parameters(), importContext());
    return QByteArray(result.value(0, 0)).toLongLong();
}

qint64 PostgresServer::finishDictionaryImport(qint64 token, const QString &user,
                                              const QDateTime &moment, const QString &remark) {
    requireImport(token);
    const Table &table = dictionary();
    checkDictionaryStamp(table.schema, user, remark);
    const auto column = [&](QStringView name) -> const Column & {
        return table.schema.columns[table.schema.indexOf(name)];
    };
    const auto actual = [&](QStringView name) {
        return quotedIdentifier(table.actualNames[table.schema.indexOf(name)]);
    };
    Parameters params;
    params.add(storedValue(column(u"ACT_USUA"), user));
    params.add(storedValue(column(u"ACT_HORA"), moment));
    // An empty remark is stored as NULL, not as empty text.
    params.add(remark.isEmpty() ? QVariant() : storedValue(column(u"OBS_ERVA"), remark));
    const QByteArray insert
        = QStringLiteral("INSERT INTO %1 (%2, %3, %4, %5, %6) SELECT $1, $2::timestamp, 'A', "
                         "s.clave, $3 FROM pg_temp.dicla_importacion s ORDER BY s.posicion")
              .arg(table.qualifiedName, actual(u"ACT_USUA"), actual(u"ACT_HORA"),
                   actual(u"ACT_ESTA"), actual(u"NOM_CLAV"), actual(u"OBS_ERVA"))
              .toUtf8();
    // Two imports at once would each miss the other's passwords: they take turns, while readers
    // do not wait, and the other writers only for the copy.
    const QByteArray lock = QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE")
                                .arg(table.qualifiedName)
                                .toUtf8();
    // What the dictionary holds goes first, under the lock; the rest is then appended without a
    // lookup of each password among the rows being added.
    const QByteArray held = QStringLiteral("DELETE FROM pg_temp.dicla_importacion s WHERE EXISTS "
                                           "(SELECT 1 FROM %1 d WHERE lower(d.%2) = s.clave_min)")
                                .arg(table.qualifiedName, actual(u"NOM_CLAV"))
                                .toUtf8();
    // From here to commit() an exception rolls everything back, including the DELETE on the
    // staging table, so the staged rows are there again.
    Transaction transaction(*connection_);
    // Set before the lock, because statement_timeout also counts the time spent waiting for it.
    // SET LOCAL ends with the transaction, and the session's own limit returns.
    if (limits_.statementTime.count() > 0) {
        const QByteArray limit = QByteArray::number(
            qint64(importFinishTime(limits_.statementTime, received()).count()));
        runImportStatement("SET LOCAL statement_timeout = " + limit, Parameters(), importContext());
    }
    // A statement of its own, so that the DELETE after it sees what the import it waited for has
    // committed.
    runImportStatement(lock, Parameters(), importContext());
    runImportStatement(held, Parameters(), importContext());
    const qint64 added = runImportStatement(insert, params, importContext()).affectedRows();
    // Before the commit, so that an exception here leaves the dictionary unchanged. With 3
    // received, 1 repeated and 1 already held, the entry gets 1 added and 2 not added.
    appendAuditEntries({auditImportEntry(table.schema.name, added, received() - added, remark,
                                         auditIdentity_, moment)});
    transaction.commit();
    cancelDictionaryImport(token);
    return added;
}

// When endImport turns the token down, the staging table stays. IF EXISTS covers a session that
// was replaced since and lost the table with the old one.
void PostgresServer::cancelDictionaryImport(qint64 token) {
    if (!endImport(token))
        return;
    connection_->run("DROP TABLE IF EXISTS pg_temp.dicla_importacion", ErrorCategory::Internal,
                     QStringLiteral("No se pudo descartar la importación del diccionario"));
}

} // namespace appserver::postgresql
