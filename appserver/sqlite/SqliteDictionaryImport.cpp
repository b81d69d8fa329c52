// The dictionary's bulk import on the embedded server (DictionaryImport.h): the staging table is
// a temporary table of this server's connection, which no other connection sees and which goes
// with the connection.

#include "appserver/ColumnValue.h"
#include "appserver/RowChanges.h"
#include "appserver/sqlite/SqliteServer.h"
#include "appserver/sqlite/SqliteStatement.h"

#include <sqlite3.h>

namespace appserver::sqlite {

namespace {

// clave_min has no declared type: a TEXT column would give the comparison with lower(NOM_CLAV)
// its affinity, and SQLite would then scan the dictionary instead of using its index.
constexpr const char *createStaging
    = "CREATE TEMP TABLE IF NOT EXISTS dicla_importacion (posicion INTEGER PRIMARY KEY, "
      "clave TEXT NOT NULL, clave_min NOT NULL UNIQUE)";

// A transaction on the temporary database only: it takes no lock on the shared file.
class TempTransaction {
public:
    explicit TempTransaction(sqlite3 *db)
        : db_(db) {
        execute(db_, "BEGIN", ErrorCategory::Statement,
                QStringLiteral("No se pudo iniciar la transacción"));
    }
    ~TempTransaction() {
        if (open_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    TempTransaction(const TempTransaction &) = delete;
    TempTransaction &operator=(const TempTransaction &) = delete;
    void commit() {
        execute(db_, "COMMIT", ErrorCategory::Statement,
                QStringLiteral("No se pudo confirmar la transacción"));
        open_ = false;
    }

private:
    sqlite3 *db_;
    bool open_ = true;
};

qint64 countOf(sqlite3 *db, const QByteArray &sql) {
    Statement count(db, sql);
    count.step();
    return sqlite3_column_int64(count.get(), 0);
}

} // namespace

const TableSchema &SqliteServer::dictionary() const {
    return tableOfProvider(tables_, requireWritableProvider(QStringLiteral("DtsPGnDicla")));
}

qint64 SqliteServer::beginDictionaryImport() {
    sqlite3 *db = db_.get();
    execute(db, createStaging, ErrorCategory::Internal,
            QStringLiteral("No se pudo preparar la importación del diccionario"));
    execute(db, "DELETE FROM temp.dicla_importacion", ErrorCategory::Internal,
            QStringLiteral("No se pudo preparar la importación del diccionario"));
    return startImport();
}

qint64 SqliteServer::stageDictionaryBatch(qint64 token, const QStringList &passwords) {
    requireImport(token);
    const QStringList stored = storedDictionaryPasswords(passwords, dictionary());
    sqlite3 *db = db_.get();
    TempTransaction transaction(db);
    Statement insert(db, "INSERT INTO temp.dicla_importacion (clave, clave_min) "
                         "VALUES (?1, lower(?1)) ON CONFLICT DO NOTHING");
    qint64 staged = 0;
    for (const QString &password : stored) {
        const QByteArray text = password.toUtf8();
        sqlite3_bind_text(insert.get(), 1, text.constData(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        insert.step();
        staged += sqlite3_changes(db);
        sqlite3_reset(insert.get());
    }
    transaction.commit();
    addReceived(stored.size());
    return staged;
}

qint64 SqliteServer::countStagedInDictionary(qint64 token) {
    requireImport(token);
    return countOf(db_.get(),
                   "SELECT count(*) FROM temp.dicla_importacion s WHERE EXISTS "
                   "(SELECT 1 FROM main.GN_DICLA d WHERE lower(d.NOM_CLAV) = s.clave_min)");
}

qint64 SqliteServer::finishDictionaryImport(qint64 token, const QString &user,
                                            const QDateTime &moment, const QString &remark) {
    requireImport(token);
    const TableSchema &table = dictionary();
    checkDictionaryStamp(table, user, remark);
    const auto column
        = [&](QStringView name) -> const Column & { return table.columns[table.indexOf(name)]; };
    if (file_->damaged)
        throw damagedFile(); // the file is written no more, as every other write refuses
    sqlite3 *db = db_.get();
    const std::lock_guard<std::mutex> turn(file_->writeTurn);
    deadline_
        = std::chrono::steady_clock::now() + importFinishTime(limits_.statementTime, received());
    Transaction transaction(db);
    // What the dictionary holds goes first, looked up in its index as it was; the rest is then
    // appended without a lookup of each password among the rows being added.
    execute(db,
            "DELETE FROM temp.dicla_importacion WHERE EXISTS (SELECT 1 FROM main.GN_DICLA d "
            "WHERE lower(d.NOM_CLAV) = clave_min)",
            ErrorCategory::Statement, QStringLiteral("No se pudo importar al diccionario"));
    Statement insert(db, "INSERT INTO main.GN_DICLA (ACT_USUA, ACT_HORA, ACT_ESTA, NOM_CLAV, "
                         "OBS_ERVA) SELECT ?, ?, 'A', s.clave, ? FROM temp.dicla_importacion s "
                         "ORDER BY s.posicion");
    insert.bindAll({storedValue(column(u"ACT_USUA"), user),
                    storedValue(column(u"ACT_HORA"), moment),
                    remark.isEmpty() ? QVariant() : storedValue(column(u"OBS_ERVA"), remark)});
    insert.step();
    const qint64 added = sqlite3_changes64(db);
    appendAuditEntries(db, {auditImportEntry(table.name, added, received() - added, remark,
                                             auditIdentity_, moment)});
    transaction.commit();
    cancelDictionaryImport(token);
    return added;
}

void SqliteServer::cancelDictionaryImport(qint64 token) {
    if (!endImport(token))
        return;
    execute(db_.get(), "DROP TABLE IF EXISTS temp.dicla_importacion", ErrorCategory::Internal,
            QStringLiteral("No se pudo descartar la importación del diccionario"));
}

} // namespace appserver::sqlite
