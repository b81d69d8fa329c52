// The dictionary's bulk import on the embedded server (DictionaryImport.h): the staging table is
// a temporary table of this server's connection, which no other connection sees and which goes
// with the connection.

#include "appserver/ColumnValue.h"
#include "appserver/PolicyMethods.h"
#include "appserver/RowChanges.h"
#include "appserver/sqlite/SqliteServer.h"
#include "appserver/sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <algorithm>

namespace appserver::sqlite {

namespace {

// clave_min, the password with full case folding, has no declared type: a TEXT column would
// give the comparison with lower(NOM_CLAV) its affinity, and SQLite would then scan the
// dictionary instead of using its index; so has llave in dicla_variantes.
constexpr const char *createStaging
    = "CREATE TEMP TABLE IF NOT EXISTS dicla_importacion (posicion INTEGER PRIMARY KEY, "
      "clave TEXT NOT NULL, clave_min NOT NULL UNIQUE)";
// SQLite's lower() folds only A-Z: the dictionary may hold a password with letters beyond them
// in another case ("CONTRASEÑA" for "contraseña") under any of the keys dictionaryKeys gives,
// which a staged password with such letters has here.
constexpr const char *createVariants
    = "CREATE TEMP TABLE IF NOT EXISTS dicla_variantes (posicion INTEGER NOT NULL, llave NOT "
      "NULL)";
// Whether the dictionary holds the staged password s: its lower(NOM_CLAV) is the password folded
// (letters beyond A-Z lower already), or one of its variants with the same full case folding
// (tvx_plegada, this connection's own: nothing stored in the file calls it, which any SQLite
// program still reads and writes). The staged row is s. CROSS JOIN keeps the variants first:
// the temporary tables have no statistics, and SQLite would scan the dictionary instead.
constexpr const char *heldByDictionary
    = "(EXISTS (SELECT 1 FROM main.GN_DICLA d WHERE lower(d.NOM_CLAV) = s.clave_min) OR "
      "s.posicion IN (SELECT v.posicion FROM temp.dicla_variantes v CROSS JOIN main.GN_DICLA d "
      "ON lower(d.NOM_CLAV) = v.llave CROSS JOIN temp.dicla_importacion f ON f.posicion = "
      "v.posicion "
      "WHERE tvx_plegada(d.NOM_CLAV) = f.clave_min))";

void foldCase(sqlite3_context *context, int, sqlite3_value **values) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(values[0]));
    if (text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    const QByteArray folded
        = QString::fromUtf8(text, sqlite3_value_bytes(values[0])).toCaseFolded().toUtf8();
    sqlite3_result_text(context, folded.constData(), static_cast<int>(folded.size()),
                        SQLITE_TRANSIENT);
}

bool beyondAscii(const QString &text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
}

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
    const QString failure = QStringLiteral("No se pudo preparar la importación del diccionario");
    if (sqlite3_create_function_v2(db, "tvx_plegada", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
                                   foldCase, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        throw ServerError(ErrorCategory::Internal, failure);
    for (const char *statement :
         {createStaging, createVariants, "DELETE FROM temp.dicla_importacion",
          "DELETE FROM temp.dicla_variantes"})
        execute(db, statement, ErrorCategory::Internal, failure);
    return startImport();
}

qint64 SqliteServer::stageDictionaryBatch(qint64 token, const QStringList &passwords) {
    requireImport(token);
    const QStringList stored = storedDictionaryPasswords(passwords, dictionary());
    sqlite3 *db = db_.get();
    TempTransaction transaction(db);
    Statement insert(db, "INSERT INTO temp.dicla_importacion (clave, clave_min) "
                         "VALUES (?1, ?2) ON CONFLICT DO NOTHING");
    Statement variant(db, "INSERT INTO temp.dicla_variantes (posicion, llave) VALUES (?1, ?2)");
    qint64 staged = 0;
    for (const QString &password : stored) {
        const bool beyond = beyondAscii(password);
        const QByteArray text = password.toUtf8();
        const QByteArray folded = beyond ? password.toCaseFolded().toUtf8() : text.toLower();
        sqlite3_bind_text(insert.get(), 1, text.constData(), static_cast<int>(text.size()),
                          SQLITE_STATIC);
        sqlite3_bind_text(insert.get(), 2, folded.constData(), static_cast<int>(folded.size()),
                          SQLITE_STATIC);
        insert.step();
        const int added = sqlite3_changes(db);
        sqlite3_reset(insert.get());
        staged += added;
        if (added == 0 || !beyond)
            continue;
        const qint64 position = sqlite3_last_insert_rowid(db);
        for (const QString &key : dictionaryKeys(password)) {
            const QByteArray bytes = key.toUtf8();
            if (bytes == folded)
                continue; // the staged row's own clave_min
            sqlite3_bind_int64(variant.get(), 1, position);
            sqlite3_bind_text(variant.get(), 2, bytes.constData(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            variant.step();
            sqlite3_reset(variant.get());
        }
    }
    transaction.commit();
    addReceived(stored.size());
    return staged;
}

qint64 SqliteServer::countStagedInDictionary(qint64 token) {
    requireImport(token);
    return countOf(db_.get(), QByteArray("SELECT count(*) FROM temp.dicla_importacion s WHERE ")
                                  + heldByDictionary);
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
            (QByteArray("DELETE FROM temp.dicla_importacion AS s WHERE ") + heldByDictionary)
                .constData(),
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
    for (const char *statement : {"DROP TABLE IF EXISTS temp.dicla_importacion",
                                  "DROP TABLE IF EXISTS temp.dicla_variantes"})
        execute(db_.get(), statement, ErrorCategory::Internal,
                QStringLiteral("No se pudo descartar la importación del diccionario"));
}

} // namespace appserver::sqlite
