// The dictionary's bulk import on the embedded server (DictionaryImport.h): the staging table is
// a temporary table of this server's connection, which no other connection sees and which goes
// with the connection.

#include "appserver/ColumnValue.h"
#include "appserver/PolicyMethods.h"
#include "appserver/RowChanges.h"
#include "appserver/sqlite/SqliteServer.h"
#include "appserver/sqlite/SqliteStatement.h"

#include <sqlite3.h>

#include <QSet>

#include <algorithm>
#include <optional>
#include <vector>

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

void appendJsonString(QByteArray &json, const QByteArray &text) {
    json += '"';
    for (const char c : text) {
        if (c == '"' || c == '\\')
            json += '\\';
        json += c; // no control characters: the batch was checked
    }
    json += '"';
}

// A batch as one JSON array for json_each: each password as a string, or, when it holds letters
// beyond A-Z, as [password, its full case folding].
QByteArray batchAsJson(const QStringList &passwords) {
    QByteArray json;
    json.reserve(passwords.size() * 16);
    json += '[';
    for (const QString &password : passwords) {
        if (json.size() > 1)
            json += ',';
        if (!beyondAscii(password)) {
            appendJsonString(json, password.toUtf8());
            continue;
        }
        json += '[';
        appendJsonString(json, password.toUtf8());
        json += ',';
        appendJsonString(json, password.toCaseFolded().toUtf8());
        json += ']';
    }
    json += ']';
    return json;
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

// An empty dictionary, as a first import finds it, holds none of the staged passwords: they need
// no looking up.
bool holdsNoPasswords(sqlite3 *db) {
    return countOf(db, "SELECT NOT EXISTS (SELECT 1 FROM main.GN_DICLA)") != 0;
}

QByteArray quotedName(const QByteArray &name) {
    return '"' + QByteArray(name).replace('"', "\"\"") + '"';
}

// The dictionary's row trigger of inserts that keeps dictionary_count (the migrations').
constexpr const char *countInsertTrigger = "GN_DICLA_COUNT_INSERT";

// Inserting many rows into a table and its indexes costs a seek in each index for each row;
// building an index again from the table's rows sorted at once costs several times less, and so
// does adding the rows to the counter once instead of row by row. An import into a table holding
// fewer rows than it adds therefore sets the table's indexes and the counter's trigger aside, in
// the import's own transaction, and creates them again after the insert from the text the file
// stores for them: a failure rolls their removal back with the rows.
class SetAsideForBulkInsert {
public:
    SetAsideForBulkInsert(sqlite3 *db, const QString &table)
        : db_(db) {
        Statement stored(db, "SELECT type, name, sql FROM main.sqlite_master WHERE tbl_name = ?1 "
                             "COLLATE NOCASE AND sql IS NOT NULL AND (type = 'index' OR (type = "
                             "'trigger' AND name = ?2 COLLATE NOCASE)) ORDER BY rowid");
        stored.bindAll({table, QString::fromLatin1(countInsertTrigger)});
        while (stored.step()) {
            const auto text = [&](int column) {
                return QByteArray(
                    reinterpret_cast<const char *>(sqlite3_column_text(stored.get(), column)),
                    sqlite3_column_bytes(stored.get(), column));
            };
            definitions_.push_back({text(0), text(1), text(2)});
        }
        for (const Definition &definition : definitions_) {
            counted_ = counted_ || definition.type == "trigger";
            run(QByteArray("DROP ") + definition.type.toUpper() + " main."
                + quotedName(definition.name));
        }
    }
    SetAsideForBulkInsert(const SetAsideForBulkInsert &) = delete;
    SetAsideForBulkInsert &operator=(const SetAsideForBulkInsert &) = delete;

    // After the insert of added rows, in the same transaction.
    void restore(qint64 added) {
        for (const Definition &definition : definitions_)
            run(definition.sql);
        if (counted_) {
            Statement count(db_, "UPDATE main.dictionary_count SET total = total + ?1");
            count.bind(1, added);
            count.step();
        }
    }

private:
    struct Definition {
        QByteArray type, name, sql;
    };

    void run(const QByteArray &sql) {
        execute(db_, sql.constData(), ErrorCategory::Statement,
                QStringLiteral("No se pudo importar al diccionario"));
    }

    sqlite3 *db_;
    std::vector<Definition> definitions_;
    bool counted_ = false; // the counter's trigger was set aside
};

// Below this many passwords an import inserts them through the indexes as they are.
constexpr qint64 bulkInsertMinimum = 10'000;

// Whether adding staged rows to table is cheaper with its indexes built again afterwards.
bool worthSettingAside(sqlite3 *db, const QString &table, qint64 staged) {
    if (staged < bulkInsertMinimum)
        return false;
    Statement held(db, "SELECT count(*) FROM (SELECT 1 FROM main." + quotedName(table.toUtf8())
                           + " LIMIT ?1)");
    held.bind(1, staged);
    held.step();
    return sqlite3_column_int64(held.get(), 0) < staged;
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
    // A batch's rollback journal, the pages of the staging it changes, is kept in memory rather
    // than written to a file of its own: the batch is undone as well, and sooner.
    for (const char *statement :
         {"PRAGMA temp.journal_mode = MEMORY", createStaging, createVariants,
          "DELETE FROM temp.dicla_importacion", "DELETE FROM temp.dicla_variantes"})
        execute(db, statement, ErrorCategory::Internal, failure);
    return startImport();
}

qint64 SqliteServer::stageDictionaryBatch(qint64 token, const QStringList &passwords) {
    requireImport(token);
    const QStringList stored = storedDictionaryPasswords(passwords, dictionary());
    sqlite3 *db = db_.get();
    TempTransaction transaction(db);
    const qint64 stagedBefore
        = countOf(db, "SELECT coalesce(max(posicion), 0) FROM temp.dicla_importacion");
    // The whole batch in one statement: run once per password, the insert cost more in starting
    // than in inserting.
    Statement insert(db, "INSERT INTO temp.dicla_importacion (clave, clave_min) SELECT CASE "
                         "j.type WHEN 'text' THEN j.value ELSE json_extract(j.value, '$[0]') END, "
                         "CASE j.type WHEN 'text' THEN lower(j.value) ELSE json_extract(j.value, "
                         "'$[1]') END FROM json_each(?1) AS j WHERE true ORDER BY j.key ON "
                         "CONFLICT DO NOTHING");
    const QByteArray batch = batchAsJson(stored);
    sqlite3_bind_text(insert.get(), 1, batch.constData(), static_cast<int>(batch.size()),
                      SQLITE_STATIC);
    insert.step();
    const qint64 staged = sqlite3_changes64(db);
    // The keys of the passwords with letters beyond A-Z that this batch staged, each once.
    Statement position(db, "SELECT posicion FROM temp.dicla_importacion WHERE clave_min = ?1 AND "
                           "posicion > ?2");
    Statement variant(db, "INSERT INTO temp.dicla_variantes (posicion, llave) VALUES (?1, ?2)");
    QSet<QByteArray> keyed;
    for (const QString &password : stored) {
        if (!beyondAscii(password))
            continue;
        const QByteArray folded = password.toCaseFolded().toUtf8();
        if (keyed.contains(folded))
            continue;
        keyed.insert(folded);
        sqlite3_bind_text(position.get(), 1, folded.constData(), static_cast<int>(folded.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(position.get(), 2, stagedBefore);
        const bool staging = position.step();
        const qint64 row = staging ? sqlite3_column_int64(position.get(), 0) : 0;
        sqlite3_reset(position.get());
        if (!staging)
            continue; // staged by an earlier batch
        for (const QString &key : dictionaryKeys(password)) {
            const QByteArray bytes = key.toUtf8();
            if (bytes == folded)
                continue; // the staged row's own clave_min
            sqlite3_bind_int64(variant.get(), 1, row);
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
    sqlite3 *db = db_.get();
    if (holdsNoPasswords(db))
        return 0;
    return countOf(db, QByteArray("SELECT count(*) FROM temp.dicla_importacion s WHERE ")
                           + heldByDictionary);
}

qint64 SqliteServer::finishDictionaryImport(qint64 token, const QString &user,
                                            const QDateTime &moment, const QString &remark) {
    requireImport(token);
    const TableSchema &table = dictionary();
    checkDictionaryStamp(table, user, remark);
    const auto column
        = [&](QStringView name) -> const Column & { return table.columns[table.indexOf(name)]; };
    awaitIntegrityCheck();
    if (file_->damaged)
        throw damagedFile(); // the file is written no more, as every other write refuses
    sqlite3 *db = db_.get();
    const std::lock_guard<std::mutex> turn(file_->writeTurn);
    deadline_
        = std::chrono::steady_clock::now() + importFinishTime(limits_.statementTime, received());
    Transaction transaction(db);
    // What the dictionary holds goes first, looked up in its index as it was; the rest is then
    // appended without a lookup of each password among the rows being added.
    if (!holdsNoPasswords(db)) {
        execute(db,
                (QByteArray("DELETE FROM temp.dicla_importacion AS s WHERE ") + heldByDictionary)
                    .constData(),
                ErrorCategory::Statement, QStringLiteral("No se pudo importar al diccionario"));
    }
    std::optional<SetAsideForBulkInsert> setAside;
    if (worthSettingAside(db, table.name,
                          countOf(db, "SELECT count(*) FROM temp.dicla_importacion")))
        setAside.emplace(db, table.name);
    Statement insert(db, "INSERT INTO main.GN_DICLA (ACT_USUA, ACT_HORA, ACT_ESTA, NOM_CLAV, "
                         "OBS_ERVA) SELECT ?, ?, 'A', s.clave, ? FROM temp.dicla_importacion s "
                         "ORDER BY s.posicion");
    insert.bindAll({storedValue(column(u"ACT_USUA"), user),
                    storedValue(column(u"ACT_HORA"), moment),
                    remark.isEmpty() ? QVariant() : storedValue(column(u"OBS_ERVA"), remark)});
    insert.step();
    const qint64 added = sqlite3_changes64(db);
    if (setAside)
        setAside->restore(added);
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
