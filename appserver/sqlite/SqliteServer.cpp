/*
 * Opens an SQLite file as the embedded server and serves reads, counts, row changes and audit
 * entries on one connection. The constructor checks the path, the file and its integrity, upgrades
 * the schema and loads the tables' columns. Client calls then run inside a Request, which sets the
 * deadline and translates interruptions; reads compile the client's text under a ReadOnlyGuard,
 * and writes wait for the integrity check, take the file's write turn and commit changes and audit
 * entries together. Servers of this process on the same file share a SharedFile, through which
 * damage noticed by one stops the writes of the others.
 */
#include "appserver/sqlite/SqliteServer.h"

#include "appserver/ColumnValue.h"
#include "appserver/PagedCommand.h"
#include "appserver/ReplyBudget.h"
#include "appserver/RowChanges.h"
#include "appserver/SchemaMigrations.h"
#include "appserver/SelectGuard.h"
#include "appserver/ServerMethods.h"
#include "appserver/ServerNotice.h"
#include "appserver/sqlite/SqliteMigrations.h"
#include "appserver/sqlite/SqliteStatement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace appserver {

std::unique_ptr<AppServer> openSqliteServer(const QString &path, Clock clock) {
    return std::make_unique<sqlite::SqliteServer>(path, std::move(clock));
}

namespace sqlite {

namespace {

// Servers of other processes on one file wait this long for each other's write before giving
// up; those of this process take turns instead (SharedFile::writeTurn).
constexpr int busyTimeoutMsecs = 10'000;

using SharedFile = SqliteServer::SharedFile;

// Every server of this process on the file at path shares this while one of them is open.
std::shared_ptr<SharedFile> sharedFileOf(const QString &path) {
    // The map holds weak pointers, so an entry does not keep its SharedFile alive after the last
    // server on the file is gone. The lock covers lookup and insertion together: two servers
    // opening at once cannot each make their own.
    static std::mutex registryLock;
    static QHash<QString, std::weak_ptr<SharedFile>> files;
    // Symbolic links and relative spellings of one file lead to the same key. The canonical path
    // of a file that does not exist is empty, so this must be called once the file is there, as
    // the constructor does.
    const QString key = QFileInfo(path).canonicalFilePath();
    const std::lock_guard<std::mutex> guard(registryLock);
    std::shared_ptr<SharedFile> file = files.value(key).lock();
    if (!file) {
        file = std::make_shared<SharedFile>();
        files.insert(key, file);
    }
    return file;
}

// Never returns, which lets the callers' switch cases and checks go on without a break or an else.
// nativeCode stays 0 for causes found without SQLite.
[[noreturn]] void refuseOpen(const QString &path, const QString &cause, int nativeCode = 0) {
    throw ServerError(ErrorCategory::Connection,
                      QStringLiteral("No se puede abrir la base de datos \"%1\": %2.")
                          .arg(QDir::toNativeSeparators(path), cause),
                      nativeCode);
}

// Readers then wait neither for a writer nor a writer for them. A file system without shared
// memory keeps its rollback journal: slower, still correct.
void preferWriteAheadLog(sqlite3 *db, const QString &path) {
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        refuseOpen(path,
                   sqliteError(db, rc, ErrorCategory::Connection,
                               QStringLiteral("no se pudo elegir su diario de transacciones"))
                       .message(),
                   rc);
    }
}

bool hasAccess(const QString &path, int mode) {
    return ::access(QFile::encodeName(path).constData(), mode) == 0;
}

// The causes SQLite would report late or vaguely ("unable to open database file"), named before
// it opens anything.
void checkPath(const QString &path) {
    // The tests go from the general to the particular, since each one relies on those before it: a
    // folder must exist before its permissions mean anything. The first that fails names the
    // cause.
    if (path.trimmed().isEmpty()) {
        throw ServerError(ErrorCategory::Connection,
                          QStringLiteral("No se indicó la ruta del archivo de la base de datos."));
    }
    // A half of a UTF-16 pair has no spelling in a file name: it would open another file.
    if (QFile::decodeName(QFile::encodeName(path)) != path) {
        refuseOpen(path, QStringLiteral("la ruta no es un texto válido (lleva caracteres que no "
                                        "pueden formar un nombre de archivo, como la mitad de un "
                                        "par UTF-16 sin la otra)"));
    }
    const QFileInfo file(path);
    if (file.isDir())
        refuseOpen(path, QStringLiteral("la ruta es una carpeta, no un archivo"));
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    const QFileInfo folderInfo(file.absolutePath());
    if (!folderInfo.exists())
        refuseOpen(path, QStringLiteral("la carpeta \"%1\" no existe").arg(folder));
    if (!folderInfo.isDir())
        refuseOpen(path, QStringLiteral("\"%1\" no es una carpeta").arg(folder));
    // Asked before file.exists(): without search permission on the folder, a file that is there
    // would look missing and the message would speak of creating it.
    if (!hasAccess(file.absolutePath(), X_OK))
        refuseOpen(path,
                   QStringLiteral("no tiene permiso de acceso a la carpeta \"%1\"").arg(folder));
    if (file.exists()) {
        if (!file.isFile())
            refuseOpen(path, QStringLiteral("la ruta no es un archivo normal"));
        if (!hasAccess(path, R_OK))
            refuseOpen(path, QStringLiteral("no tiene permiso de lectura sobre el archivo"));
        if (!hasAccess(path, W_OK))
            refuseOpen(path, QStringLiteral("no tiene permiso de escritura sobre el archivo"));
        // The journal (write-ahead log and its index) is created beside the file.
        if (!hasAccess(file.absolutePath(), W_OK)) {
            refuseOpen(path, QStringLiteral("no tiene permiso de escritura en la carpeta \"%1\", "
                                            "donde la base de datos crea su diario de "
                                            "transacciones")
                                 .arg(folder));
        }
    } else if (!hasAccess(file.absolutePath(), W_OK)) {
        refuseOpen(path,
                   QStringLiteral("no tiene permiso para crear el archivo en la carpeta \"%1\"")
                       .arg(folder));
    }
}

// The first read of the file: here a file that is not a database shows itself.
void probe(sqlite3 *db, const QString &path) {
    const int rc
        = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // The connection reports extended codes, so the low byte is compared: 261 is 256 + 5, a kind
    // of SQLITE_BUSY (5). The full code still travels in the error. The cases need no break
    // because refuseOpen does not return.
    switch (rc & 0xff) {
    case SQLITE_OK:
        return;
    case SQLITE_NOTADB:
        refuseOpen(path, QStringLiteral("el archivo no es una base de datos SQLite"), rc);
    case SQLITE_CORRUPT:
        refuseOpen(path, QStringLiteral("el archivo de la base de datos está dañado"), rc);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        refuseOpen(path, QStringLiteral("otro proceso la mantiene bloqueada"), rc);
    default:
        refuseOpen(path,
                   sqliteError(db, rc, ErrorCategory::Connection, QStringLiteral("no se pudo leer"))
                       .message(),
                   rc);
    }
}

constexpr mode_t ownerOnly = S_IRUSR | S_IWUSR;

// A new file readable by its owner alone, whatever the umask: the write-ahead log and its index
// take the database's permissions. False when another process created it first.
bool createOwnerOnly(const QString &path) {
    // O_EXCL makes the test for an existing file and its creation one step, so two processes
    // cannot both believe they created it. The mode is given here already, so the file is at no
    // moment readable by others.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, ownerOnly);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        refuseOpen(path, QStringLiteral("no se pudo crear el archivo (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The umask can take bits away from the mode asked of open: with umask 0277, 0600 becomes 0400
    // and the owner could not write. fchmod is not subject to the umask and sets exactly 0600.
    const bool owned = ::fchmod(fd, ownerOnly) == 0;
    ::close(fd);
    if (!owned)
        refuseOpen(path, QStringLiteral("no se pudo dejar el archivo nuevo solo para su dueño"));
    return true;
}

// The database and its journal hold the users' passwords.
void warnIfOthersCanRead(const QString &path) {
    for (const QString &file :
         {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")}) {
        struct stat info {};
        // The log and its index may not exist at this moment; a file that cannot be examined is
        // passed over without a notice.
        if (::stat(QFile::encodeName(file).constData(), &info) != 0)
            continue;
        // Either read bit is enough: 0640 & 0044 gives 0040, so it warns, while 0600 gives 0. The
        // notice prints the permissions as four octal digits, 0640 in that case.
        if ((info.st_mode & (S_IRGRP | S_IROTH)) != 0) {
            serverNotice(
                QStringLiteral("aviso: otros usuarios pueden leer \"%1\" (permisos %2), que "
                               "guarda las claves de los usuarios; quíteles el permiso: "
                               "chmod 600 \"%1\"")
                    .arg(QDir::toNativeSeparators(file))
                    .arg(info.st_mode & 0777, 4, 8, QLatin1Char('0')));
        }
    }
}

// Every page of the file at path read now (IntegrityCheck.h); its open refused when it is
// damaged or cannot be checked.
void checkIntegrity(sqlite3 *db, const QString &path) {
    const QuickCheck check = quickCheck(db);
    if (check.passed) {
        // The check left the cache full of the pages it read last, which no screen reads next
        // (and each goes again when the connection closes).
        sqlite3_db_release_memory(db);
        return;
    }
    // Neither passed nor damaged means that the check itself failed, for instance on a read error.
    // The file is refused here too, with the result code of that failure instead of
    // SQLITE_CORRUPT.
    if (check.damage.isEmpty()) {
        refuseOpen(path,
                   sqliteError(db, check.rc, ErrorCategory::Connection,
                               QStringLiteral("no se pudo comprobar su integridad"))
                       .message(),
                   check.rc);
    }
    refuseOpen(path,
               QStringLiteral("el archivo de la base de datos está dañado (%1); restaure una "
                              "copia de seguridad")
                   .arg(check.damage),
               SQLITE_CORRUPT);
}

// A small file is checked before it is opened for the screen, and so is one its server must
// upgrade first (the upgrade writes); a large one while the servers work.
bool checkAtOpen(sqlite3 *db, const QString &path) {
    // A missing log counts as 0 bytes. With the limit at 32 MiB, a file of 20 MiB and a log of 12
    // MiB are still checked at open; one byte more leaves the decision to the schema version.
    if (QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size()
        <= checkAtOpenBytes)
        return true;
    try {
        // An older schema gives true, since migrate() is about to write. A file from a newer
        // server gives false here and is left for migrate() to refuse.
        return schemaVersion(db) < schemaMigrations().back().version;
    } catch (const ServerError &) {
        return true; // unreadable: the check says why
    }
}

// A file this server created and could not make a database of goes again, so that the next
// open does not find it empty.
class CreatedFileGuard {
public:
    CreatedFileGuard(const QString &path, bool created)
        : path_(path)
        , created_(created) {}
    // The size is looked at again on the way out: a file that has received content is not removed
    // even when the open failed, and neither is one that existed before.
    ~CreatedFileGuard() {
        if (created_ && QFileInfo(path_).size() == 0)
            QFile::remove(path_);
    }
    CreatedFileGuard(const CreatedFileGuard &) = delete;
    CreatedFileGuard &operator=(const CreatedFileGuard &) = delete;
    void keep() { created_ = false; }

private:
    QString path_;
    bool created_;
};

// Works on the primary code, so that extended kinds count as well: 267 & 0xff is 11,
// SQLITE_CORRUPT. The errors made by damageFound() and damagedFile() carry SQLITE_CORRUPT and
// therefore also count as damage.
bool isDamage(const ServerError &error) {
    const int primary = error.nativeCode() & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

TableSchema loadTable(sqlite3 *db, const QString &path, const QString &table) {
    TableSchema schema{table, {}};
    Statement columns(db, "SELECT name, type FROM pragma_table_info(?)");
    columns.bind(1, table);
    while (columns.step()) {
        const QString name = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(columns.get(), 0)));
        const QString type = QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(columns.get(), 1)));
        const std::optional<Column> column = columnFromDeclaredType(name, type);
        if (!column) {
            refuseOpen(path, QStringLiteral("la columna %1 de la tabla %2 tiene un tipo que el "
                                            "servidor no conoce (%3)")
                                 .arg(name, table, type));
        }
        schema.columns.append(*column);
    }
    if (schema.columns.isEmpty())
        refuseOpen(path, QStringLiteral("falta la tabla %1").arg(table));
    return schema;
}

// While a client's command is compiled and run, reading is all it may do. This also keeps out
// what sqlite3_stmt_readonly lets through (PRAGMA, ATTACH, transactions) and the pragma
// functions, which compile their PRAGMA only when the query runs. SQLite asks about every column
// the command names, wherever it stands (result, WHERE, ORDER BY, subquery, CTE, "*"), so a
// credential column is refused whatever the command does with it.
class ReadOnlyGuard {
public:
    // A connection has one authorizer at a time, and the destructor removes whichever is set. Two
    // guards on one connection must therefore not overlap, and the server's own writes must be
    // compiled while none is alive.
    ReadOnlyGuard(sqlite3 *db, bool guardCredentials)
        : db_(db)
        , guardCredentials_(guardCredentials) {
        sqlite3_set_authorizer(db_, authorize, this);
    }
    ~ReadOnlyGuard() { sqlite3_set_authorizer(db_, nullptr, nullptr); }
    ReadOnlyGuard(const ReadOnlyGuard &) = delete;
    ReadOnlyGuard &operator=(const ReadOnlyGuard &) = delete;

    // The two flags remember why a compilation failed, which SQLite reports merely as a lack of
    // authorization. They are not reset during the guard's life.
    bool denied() const { return denied_; }
    bool credentialDenied() const { return credentialDenied_; }

private:
    static int authorize(void *data, int action, const char *table, const char *column,
                         const char *, const char *) {
        auto *self = static_cast<ReadOnlyGuard *>(data);
        switch (action) {
        case SQLITE_READ:
            if (self->guardCredentials_ && table != nullptr && column != nullptr
                && isCredentialColumn(QString::fromUtf8(table), QString::fromUtf8(column))) {
                self->credentialDenied_ = true;
                return SQLITE_DENY;
            }
            return SQLITE_OK;
        case SQLITE_SELECT:
        case SQLITE_FUNCTION:
        case SQLITE_RECURSIVE:
            return SQLITE_OK;
        // The list above is what is allowed; an action not named there, including any that SQLite
        // may add, is refused. SQLITE_DENY makes the whole compilation fail, where SQLITE_IGNORE
        // would have read a column as null.
        default:
            self->denied_ = true;
            return SQLITE_DENY;
        }
    }

    sqlite3 *db_;
    bool guardCredentials_;
    bool denied_ = false;
    bool credentialDenied_ = false;
};

// How a fetched column turns SQLite values into the packet's.
enum class Reader { Text, Integer, Double, DateTime, ByValue };

// One bit per storage class, so that a column's classes add up in one number: integers and floats
// together give 1 | 2 = 3. Nulls leave no mark.
enum Seen : unsigned { SeenInteger = 1u, SeenFloat = 2u, SeenText = 4u };

QString textAt(sqlite3_stmt *statement, int i) {
    // sqlite3_column_text first: it fixes the size that sqlite3_column_bytes reports.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
    return QString::fromUtf8(text, sqlite3_column_bytes(statement, i));
}

// The view points into SQLite's own memory and saves a copy. It is valid until the statement is
// stepped, reset or finalized, or the column is converted again, so it must be used before then.
QByteArrayView bytesAt(sqlite3_stmt *statement, int i) {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
    return QByteArrayView(text, sqlite3_column_bytes(statement, i));
}

// A number takes the narrow form when it fits: 2147483647 goes as an int, 2147483648 as a long
// long. The choice is made for each value, so one column can hold both.
void addInteger(PacketRows &rows, sqlite3_int64 number) {
    if (number >= INT_MIN && number <= INT_MAX)
        rows.addInt(static_cast<int>(number));
    else
        rows.addLongLong(number);
}

[[noreturn]] void throwBadValue(sqlite3_stmt *statement, int i, const Column &column) {
    throw wrongStoredValue(column, textAt(statement, i), QString::fromUtf8(sqlite3_sql(statement)));
}

// Reads one column of the result. The kind is settled from the declaration before the first row;
// an expression keeps ByValue and gathers in seen what typeByValues() needs once the rows are
// complete.
struct ColumnReader {
    Reader kind = Reader::ByValue;
    unsigned seen = 0; // storage classes met, for Reader::ByValue

    // Appends the value of column i of the statement's row to rows, encoded as it is read, and
    // counts it first: a huge value is refused before it is copied.
    void read(sqlite3_stmt *statement, int i, const Column &column, PacketRows &rows,
              ReplyBudget &budget) {
        // Asked before the value is read as text, because a conversion leaves the type that SQLite
        // reports undefined.
        const int storage = sqlite3_column_type(statement, i);
        QByteArrayView text;
        if (storage == SQLITE_TEXT || storage == SQLITE_BLOB) {
            text = bytesAt(statement, i);
            if (storage == SQLITE_TEXT)
                budget.takeText(text.size());
            else
                budget.takeBytes(text.size());
        } else {
            budget.takeValue();
        }
        if (storage == SQLITE_NULL) {
            rows.addNull();
            return;
        }
        switch (kind) {
        case Reader::Text:
            rows.addUtf8(storage == SQLITE_TEXT || storage == SQLITE_BLOB ? text
                                                                          : bytesAt(statement, i));
            return;
        case Reader::Integer:
            if (storage == SQLITE_INTEGER) {
                addInteger(rows, sqlite3_column_int64(statement, i));
                return;
            }
            // SQLite can hold a whole number as a float, so 3.0 is accepted as 3 while 3.5 is a
            // bad value. The range is tested before the cast, since casting a double outside int's
            // range is undefined in C++; 3000000000.0 is refused for that reason.
            if (storage == SQLITE_FLOAT) {
                const double real = sqlite3_column_double(statement, i);
                if (real >= INT_MIN && real <= INT_MAX && static_cast<int>(real) == real) {
                    rows.addInt(static_cast<int>(real));
                    return;
                }
            }
            throwBadValue(statement, i, column);
        case Reader::Double:
            if (storage == SQLITE_INTEGER || storage == SQLITE_FLOAT) {
                rows.addDouble(sqlite3_column_double(statement, i));
                return;
            }
            throwBadValue(statement, i, column);
        // Dates are stored as text, so a number or a blob in such a column is a bad value, just as
        // text that parseTimestamp does not accept.
        case Reader::DateTime: {
            QDate date;
            int msecs = 0;
            if (storage != SQLITE_TEXT || !parseTimestamp(text, date, msecs))
                throwBadValue(statement, i, column);
            rows.addLocalDateTime(date, msecs);
            return;
        }
        // Each value is added in its own form for now. Text and blobs share the default case and
        // the SeenText mark, so either one makes the whole column a string.
        case Reader::ByValue:
            switch (storage) {
            case SQLITE_INTEGER:
                seen |= SeenInteger;
                addInteger(rows, sqlite3_column_int64(statement, i));
                return;
            case SQLITE_FLOAT:
                seen |= SeenFloat;
                rows.addDouble(sqlite3_column_double(statement, i));
                return;
            default:
                seen |= SeenText;
                rows.addUtf8(text);
                return;
            }
        }
    }
};

// An expression's column, typed once all its values are known: whole numbers are Integer,
// numbers Double, anything with text String as wide as its longest value.
void typeByValues(DataPacket &packet, qsizetype i, unsigned seen) {
    // The marks decide: 1 gives Integer, 2 or 3 gives Double, and any set with text gives String.
    // A column with no rows or nothing but nulls has 0 and becomes String of width 0. The values 1
    // and 2.5 give 3, so the 1 is turned into 1.0; the values 1 and 'abc' give 5, so the 1 becomes
    // "1" and the width is 3.
    Column &column = packet.columns[i];
    if (seen == SeenInteger) {
        column.type = ColumnType::Integer;
        return;
    }
    const bool real = seen == (SeenInteger | SeenFloat) || seen == SeenFloat;
    column.type = real ? ColumnType::Double : ColumnType::String;
    using Tag = PacketRows::Tag;
    // Tells which cells disagree with the type chosen: for Double those not yet stored as doubles,
    // for String those that are not text. Nulls fit either type and stay as they are.
    const auto converts = [&](const PacketRows::Cell &cell) {
        return !cell.isNull() && (real ? cell.tag != Tag::Double : !cell.isText());
    };
    bool convert = false;
    int width = 0;
    // The first pass only measures and looks for cells to convert, so a column that already agrees
    // costs no copy of the rows. The width of cells still to be converted is added in the second
    // pass.
    for (qsizetype r = 0; r < packet.rows.size(); ++r) {
        const PacketRows::Cell cell = packet.rows.cell(r, i);
        convert = convert || converts(cell);
        if (cell.isText())
            width = std::max(width, static_cast<int>(cell.length));
    }
    // The rows are built anew, with the cells of the other columns copied unchanged and in the
    // same order, because column i shares its rows with them.
    if (convert) {
        PacketRows typed;
        typed.reserve(packet.rows.size());
        for (qsizetype r = 0; r < packet.rows.size(); ++r) {
            typed.beginRow();
            qsizetype c = 0;
            packet.rows.forEachCell(r, [&](const PacketRows::Cell &cell) {
                // c++ comes first in the condition so that it counts every cell of the row, also
                // those that end here.
                if (c++ != i || !converts(cell)) {
                    typed.addCell(cell, packet.rows);
                    return;
                }
                const QVariant value = PacketRows::decode(cell, packet.rows);
                if (real) {
                    typed.addDouble(value.toDouble());
                } else {
                    const QString text = value.toString();
                    width = std::max(width, static_cast<int>(text.size()));
                    typed.addString(text);
                }
            });
            typed.endRow();
        }
        packet.rows = std::move(typed);
    }
    if (!real)
        column.width = width;
}

// How a column is compared with an old value: trailing blanks of a fixed string and the
// spelling of a date-time do not count.
QString comparable(const Column &column) {
    // 'AB   ' stored and 'AB' sent back are the same value here. For dates, '2001-02-03 04:05' and
    // '2001-02-03T04:05:00' both become '2001-02-03 04:05:00.000'. The expression stands on the
    // column's side; the old value has to arrive in the matching form, which plan() asks of
    // storedValue with its last argument false.
    if (column.type == ColumnType::String && column.fixed)
        return QStringLiteral("rtrim(%1, ' ')").arg(quotedIdentifier(column.name));
    if (column.type == ColumnType::DateTime)
        return QStringLiteral("strftime('%Y-%m-%d %H:%M:%f', %1)")
            .arg(quotedIdentifier(column.name));
    return quotedIdentifier(column.name);
}

struct PlannedChange {
    // What must be true after the statement ran: nothing more for an insert, one row changed for
    // an update or delete, and a row returned for a change that writes no column. applyChanges()
    // reads it as the sign of a conflict.
    enum class Expect { Nothing, OneRowChanged, RowFound };
    QByteArray sql;
    QVariantList values;
    Expect expect = Expect::Nothing;
};

// Turns one client change into a statement and its values without touching the database. The marks
// carry no numbers, so values must be appended in the order in which their marks appear in the
// text.
PlannedChange plan(const TableSchema &table, const RowDelta &change) {
    const ChangeFields fields = changeFields(table, change);
    const auto column
        = [&](const ChangedField &field) -> const Column & { return table.columns[field.index]; };

    PlannedChange planned;
    planned.expect = PlannedChange::Expect::OneRowChanged;
    const QString tableName = quotedIdentifier(table.name);
    if (change.kind == ChangeKind::Insert) {
        QStringList names, marks;
        for (const ChangedField &field : fields.written) {
            names.append(quotedIdentifier(column(field).name));
            marks.append(QStringLiteral("?"));
            planned.values.append(storedValue(column(field), field.delta->newValue));
        }
        // Columns that the change does not write are left out, so that the table's defaults apply.
        // With no column at all an empty list in parentheses would be a syntax error, hence
        // DEFAULT VALUES.
        planned.sql
            = (names.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(tableName)
                               : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                     .arg(tableName, names.join(u", "), marks.join(u", ")))
                  .toUtf8();
        planned.expect = PlannedChange::Expect::Nothing;
        return planned;
    }

    // The new values go in before the old ones because SET precedes WHERE. Writing A and locating
    // by ID gives SET "A" = ? with WHERE "ID" IS ?, and the values [new A, old ID].
    QStringList assignments;
    for (const ChangedField &field : fields.written) {
        assignments.append(quotedIdentifier(column(field).name) + QStringLiteral(" = ?"));
        planned.values.append(storedValue(column(field), field.delta->newValue));
    }
    QStringList conditions;
    for (const ChangedField &field : fields.located) {
        // IS rather than = because a null old value must find a null column; with = the comparison
        // would be null and the row would look changed by someone else.
        conditions.append(comparable(column(field)) + QStringLiteral(" IS ?"));
        planned.values.append(storedValue(column(field), field.delta->oldValue, false));
    }
    // Without a condition the subquery below would pick any row of the table, and the change would
    // land on it.
    if (conditions.isEmpty())
        throw unidentifiedRow(table);
    // The row by its rowid: exactly one row, also in a table without a key or with twin rows.
    const QString oneRow = QStringLiteral("rowid = (SELECT rowid FROM %1 WHERE %2 LIMIT 1)")
                               .arg(tableName, conditions.join(u" AND "));
    if (change.kind == ChangeKind::Delete) {
        planned.sql = QStringLiteral("DELETE FROM %1 WHERE %2").arg(tableName, oneRow).toUtf8();
    } else if (assignments.isEmpty()) {
        // A change with nothing to write still has to find its row, so that a row altered or
        // deleted meanwhile is reported as a conflict and not as success.
        planned.sql = QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(tableName, oneRow).toUtf8();
        planned.expect = PlannedChange::Expect::RowFound;
    } else {
        planned.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                          .arg(tableName, assignments.join(u", "), oneRow)
                          .toUtf8();
    }
    return planned;
}

} // namespace

// This form of close also accepts a connection with statements still open: SQLite then frees it
// when the last of them is finalized.
void SqliteServer::Closer::operator()(sqlite3 *db) const {
    sqlite3_close_v2(db);
}

// The steps depend on their order: the path is checked before anything is created, the file exists
// before its shared state is looked up, and its integrity is checked before the migrations write,
// or is left to the background when none is due. An exception at any step leaves no server; db_
// closes the connection and a file created here that is still empty is removed.
SqliteServer::SqliteServer(const QString &path, Clock clock)
    : clock_(clock ? std::move(clock) : systemClock())
    , path_(path) {
    checkPath(path);
    // Held from creating the file until its schema is written, so that no server of this
    // process takes the new, still empty file for one that lost its content.
    static std::mutex creation;
    std::unique_lock<std::mutex> creating(creation);
    const bool created = createOwnerOnly(path);
    // The file just created has 0 bytes as well, so only one that was already there is judged by
    // its size.
    if (!created && QFileInfo(path).size() == 0) {
        refuseOpen(path, QStringLiteral("el archivo está vacío (0 bytes), no es una base de datos; "
                                        "si se vació por error, restaure una copia de seguridad, y "
                                        "si quiere una base de datos nueva, bórrelo"));
    }
    // An existing file needs no protection from the creation of another, so its longer checks do
    // not hold up servers opening other files.
    if (!created)
        creating.unlock();
    // Declared after the creation lock and therefore destroyed before it: when the open fails, the
    // empty file is gone before another server of this process may look for it.
    CreatedFileGuard newFile(path, created);
    sqlite3 *db = nullptr;
    // SQLITE_OPEN_CREATE is left out on purpose of the permissions: a file that vanished since
    // createOwnerOnly() is an error, not a new file with whatever mode the umask gives. NOMUTEX
    // means that SQLite does not serialize calls, so the connection serves one thread at a time;
    // sqlite3_interrupt is the exception.
    const int rc = sqlite3_open_v2(
        QFile::encodeName(path).constData(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE, nullptr);
    db_.reset(db); // also on failure: the handle then only carries the error
    if (rc != SQLITE_OK) {
        refuseOpen(path,
                   sqliteError(db, rc, ErrorCategory::Connection,
                               QStringLiteral("SQLite no pudo abrir el archivo"))
                       .message(),
                   rc);
    }
    // SQLite can fall back to a read-only connection although writing was asked for, and would
    // then fail at the first write. It is found out here instead.
    if (sqlite3_db_readonly(db, "main") == 1)
        refuseOpen(path, QStringLiteral("solo se puede abrir para lectura"));
    // Set before the first read, so that the probe, the change of journal and the migrations wait
    // for another process too instead of failing at once.
    sqlite3_busy_timeout(db, busyTimeoutMsecs);
    // In this mode SQLite refuses the SQL features that could deliberately corrupt the file, such
    // as editing sqlite_master directly.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    probe(db, path);
    file_ = sharedFileOf(path);
    // Held until checked is set: a second server opening the same file waits here and then finds
    // the work done. When the check throws, checked stays false and the next open tries again.
    std::unique_lock<std::mutex> checking(file_->checkTurn);
    // True only for a file not yet checked in the life of this SharedFile, large enough and with
    // no migration pending.
    const bool checkLater = !file_->checked && !checkAtOpen(db, path);
    if (!file_->checked) {
        if (!checkLater)
            checkIntegrity(db, path);
        if (!created)
            warnIfOthersCanRead(path);
    }
    {
        // Both steps can write to the file, so they take the turn that the other servers of this
        // process respect when they write.
        const std::lock_guard<std::mutex> turn(file_->writeTurn);
        preferWriteAheadLog(db, path);
        migrate(db, path);
    }
    // Started after the migrations. When no thread can be had the check runs here, the open waits
    // for it, and a damaged file is refused as a small one is.
    if (checkLater && !file_->integrity.start(path))
        checkIntegrity(db, path);
    file_->checked = true;
    checking.unlock();
    // From here the schema is written and the file stays, even if loading the tables below fails.
    newFile.keep();
    if (created) {
        serverNotice(QStringLiteral("se creó la base de datos SQLite \"%1\"")
                         .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    }
    // The columns are read once and kept for the life of the server. A provider without a table is
    // passed over; a missing table or an unknown column type refuses the whole open now, not at
    // the first query.
    for (const Provider &provider : providers()) {
        if (!provider.table.isEmpty())
            tables_.insert(provider.table, loadTable(db, path, provider.table));
    }
    auditIdentity_.workstation = QSysInfo::machineHostName();
}

SqliteServer::~SqliteServer() = default;

// Brackets one client call: it arms the deadline, marks the server as running so that cancel()
// takes effect, and undoes both marks on the way out. The flags belong to the server, so one
// Request is meant to be alive at a time.
class SqliteServer::Request {
public:
    explicit Request(SqliteServer &server)
        : server_(server) {
        server.timedOut_ = false;
        server.deadline_ = std::chrono::steady_clock::now() + server.limits_.statementTime;
        server.running_ = true;
    }
    // A cancel that arrived too late to stop anything is forgotten here; otherwise the progress
    // handler would stop the next request for it.
    ~Request() {
        server_.running_ = false;
        server_.cancelled_ = false;
    }
    Request(const Request &) = delete;
    Request &operator=(const Request &) = delete;

    // Runs body; a statement the progress handler stopped fails as the reason it was stopped.
    template<class Body> auto operator()(Body &&body) {
        try {
            server_.refuseIfCheckFoundDamage();
            return body();
        } catch (const ServerError &error) {
            // SQLite reports a timeout and a cancel with the same code, so timedOut_, set by
            // onProgress(), tells them apart. Other errors pass unchanged.
            if ((error.nativeCode() & 0xff) != SQLITE_INTERRUPT)
                throw;
            if (server_.timedOut_)
                throw statementTimedOut(server_.limits_.statementTime);
            throw statementCancelled();
        }
    }

private:
    SqliteServer &server_;
};

// SQLite calls this while a statement runs; a result other than 0 stops the statement with
// SQLITE_INTERRUPT. A statementTime of 0 means no deadline, but a cancel is still obeyed.
int SqliteServer::onProgress(void *context) {
    auto &server = *static_cast<SqliteServer *>(context);
    if (server.cancelled_)
        return 1;
    if (server.limits_.statementTime.count() > 0
        && std::chrono::steady_clock::now() > server.deadline_) {
        server.timedOut_ = true;
        return 1;
    }
    return 0;
}

// A running request keeps the deadline it computed at its start; a new statementTime sets the
// deadline of the next one.
void SqliteServer::setRequestLimits(const RequestLimits &limits) {
    limits_ = limits;
    // Every thousand steps of SQLite's machine: often enough to stop within a fraction of a
    // second, seldom enough to cost nothing measurable.
    sqlite3_progress_handler(db_.get(), 1000, &SqliteServer::onProgress, this);
}

void SqliteServer::cancel() {
    // Only while a request runs: a cancel between requests would stop the next one.
    if (!running_)
        return;
    // Both are needed. The interrupt stops the statement running now but has no effect between two
    // statements; the flag outlasts that gap and makes onProgress() stop the next statement of the
    // same request.
    cancelled_ = true;
    sqlite3_interrupt(db_.get());
}

namespace {

// The client's command (or the server's query built around it) compiled while the guard
// watches, refused as the guard and SQLite's own checks demand; null when SQLite refused to
// compile it (errorCode then says why).
sqlite3_stmt *compileRead(sqlite3 *db, const ReadOnlyGuard &guard, const QByteArray &sql,
                          const QString &commandText, const char **tail, int *errorCode) {
    sqlite3_stmt *raw = nullptr;
    const int rc
        = sqlite3_prepare_v3(db, sql.constData(), static_cast<int>(sql.size()), 0, &raw, tail);
    // The guard is asked before rc, because its refusal also makes the compilation fail: the
    // client would otherwise read that the query is invalid. The credential comes first as the
    // more precise reason. The statement is finalized before any throw, since nobody owns it yet.
    if (guard.credentialDenied() || guard.denied() || rc != SQLITE_OK) {
        sqlite3_finalize(raw);
        if (guard.credentialDenied())
            throw credentialRead(commandText);
        if (guard.denied())
            throw writingCommand(commandText);
        *errorCode = rc;
        return nullptr;
    }
    // A second barrier behind the guard: it catches a statement that could write and EXPLAIN,
    // which compiles like a read. Blank text or a lone comment compiles to null without an error
    // and is left to the caller.
    if (raw != nullptr && (sqlite3_stmt_readonly(raw) == 0 || sqlite3_stmt_isexplain(raw) != 0)) {
        sqlite3_finalize(raw);
        throw writingCommand(commandText);
    }
    return raw;
}

void requireQuestionMarks(sqlite3_stmt *raw, const QVariantList &params,
                          const QString &commandText) {
    const int parameterCount = sqlite3_bind_parameter_count(raw);
    // SQLite numbers parameters from 1 and gives no name to a plain '?'. Forms such as ?7 or :id
    // have one and are refused: ?7 alone would count as seven parameters, and read() gives its own
    // numbered marks the places after the client's.
    for (int i = 1; i <= parameterCount; ++i) {
        if (const char *name = sqlite3_bind_parameter_name(raw, i)) {
            throw ServerError(ErrorCategory::Refused,
                              QStringLiteral("La consulta solo puede llevar parámetros '?'; "
                                             "\"%1\" no lo es.")
                                  .arg(QString::fromUtf8(name)),
                              0, commandText);
        }
    }
    // Checked before binding: SQLite takes a mark without a value as null, so a missing value
    // would quietly change the result.
    if (parameterCount != params.size()) {
        throw ServerError(ErrorCategory::Refused,
                          QStringLiteral("La consulta tiene %1 parámetros '?' y se recibieron %2 "
                                         "valores.")
                              .arg(parameterCount)
                              .arg(params.size()),
                          0, commandText);
    }
}

} // namespace

// The client's command checked: one read-only SELECT of '?' parameters as many as params, that
// reads no credential through a provider that may not. Returns the command's own text without
// what follows its end.
QByteArray SqliteServer::checkedCommand(const Provider &provider, const QString &commandText,
                                        const QVariantList &params) {
    requireSelectStart(commandText);
    sqlite3 *db = db_.get();
    const QByteArray sql = commandText.toUtf8();
    // This guard ends with the function and takes the authorizer with it. Callers must therefore
    // create their own guard after this call, as countRows() and read() do.
    const ReadOnlyGuard guard(db, !readsCredentials(provider));
    const char *tail = nullptr;
    int rc = SQLITE_OK;
    Statement statement(compileRead(db, guard, sql, commandText, &tail, &rc));
    if (rc != SQLITE_OK) {
        throw sqliteError(db, rc, ErrorCategory::Statement,
                          QStringLiteral("La consulta no es válida"), commandText);
    }
    if (statement.get() == nullptr)
        throw emptyCommand(commandText);
    // SQLite compiles one statement and points tail at the rest. Without this check the second
    // half of "SELECT 1; SELECT 2" would be ignored without a word.
    requireBlankTail(QByteArrayView(tail, sql.constData() + sql.size()), commandText);
    requireQuestionMarks(statement.get(), params, commandText);
    // The text kept includes the closing semicolon when there was one; countRows() removes it
    // before it wraps the command.
    return sql.first(tail - sql.constData());
}

// Without a place the command is read whole, so the limit of 0 rows passed here is not consulted.
DataPacket SqliteServer::fetch(const QString &providerName, const QString &commandText,
                               const QVariantList &params) {
    return Request(*this)([&] {
        return noticingDamage(
            [&] { return read(requireProvider(providerName), commandText, params, nullptr, 0); });
    });
}

DataPacket SqliteServer::fetchPacket(const QString &providerName, const QString &commandText,
                                     const QVariantList &params, const PacketPlace &place,
                                     int maxRows) {
    // The limit is at least 1. With 0 the first row would already say that there is more, the
    // place would not advance, and a client asking again would get the same empty packet.
    return Request(*this)([&] {
        return noticingDamage([&] {
            return read(requireProvider(providerName), commandText, params, &place,
                        std::max(maxRows, 1));
        });
    });
}

DataPacket SqliteServer::streamPacket(const QString &providerName, const QString &commandText,
                                      const QVariantList &params, const PacketPlace &place,
                                      int maxRows, int partRows, const PacketPart &part) {
    // Without a callback this behaves as fetchPacket(). partRows is raised to 1 because at 0 an
    // empty part would go out before the first row and the rest would no longer be divided.
    return Request(*this)([&] {
        return noticingDamage([&] {
            return read(requireProvider(providerName), commandText, params, &place,
                        std::max(maxRows, 1), std::max(partRows, 1), part ? &part : nullptr);
        });
    });
}

qint64 SqliteServer::count(const QString &providerName, const QString &commandText,
                           const QVariantList &params) {
    return Request(*this)([&] {
        return noticingDamage([&] { return countRows(providerName, commandText, params); });
    });
}

qint64 SqliteServer::countRows(const QString &providerName, const QString &commandText,
                               const QVariantList &params) {
    const Provider &provider = requireProvider(providerName);
    QByteArray command = checkedCommand(provider, commandText, params);
    // A semicolon inside the parentheses of the subquery would be a syntax error: "SELECT * FROM T
    // ; " becomes "SELECT * FROM T".
    while (!command.isEmpty() && (command.back() == ';' || std::isspace(command.back())))
        command.chop(1);
    sqlite3 *db = db_.get();
    const ReadOnlyGuard guard(db, !readsCredentials(provider));
    int rc = SQLITE_OK;
    const char *tail = nullptr;
    // The line break before the parenthesis ends a "--" comment with which the command may close;
    // on the same line the comment would swallow the parenthesis.
    Statement counted(compileRead(db, guard, "SELECT count(*) FROM (" + command + "\n)",
                                  commandText, &tail, &rc));
    // SQLite does the counting here and returns one row, 0 for an empty result. The parameters are
    // the client's own, in the same order, since the wrapping adds none.
    if (counted.get() != nullptr) {
        counted.bindAll(params);
        counted.step();
        return sqlite3_column_int64(counted.get(), 0);
    }
    // What SQLite does not take as a subquery is counted row by row.
    Statement stepped(compileRead(db, guard, command, commandText, &tail, &rc));
    if (stepped.get() == nullptr)
        throw sqliteError(db, rc, ErrorCategory::Statement,
                          QStringLiteral("La consulta no es válida"), commandText);
    stepped.bindAll(params);
    qint64 rows = 0;
    while (stepped.step())
        ++rows;
    return rows;
}

// Checks the command, compiles it either paged or whole, settles how each column is read, and then
// encodes the rows one by one. Whatever was read last is in the packet returned; earlier parts
// have gone through part.
DataPacket SqliteServer::read(const Provider &provider, const QString &commandText,
                              const QVariantList &params, const PacketPlace *place, int maxRows,
                              int partRows, const PacketPart *part) {
    const QByteArray command = checkedCommand(provider, commandText, params);
    sqlite3 *db = db_.get();
    // Kept alive while the rows are read, not just while compiling: SQLite compiles a statement
    // again when the schema has changed, and asks the authorizer once more.
    const ReadOnlyGuard guard(db, !readsCredentials(provider));
    const char *tail = nullptr;
    int rc = SQLITE_OK;

    // A paged read runs the packet's query around the command; a command of another shape is
    // read whole.
    std::unique_ptr<Statement> statement;
    bool paged = false;
    if (place) {
        QString text = QString::fromUtf8(command);
        std::optional<PagedShape> shape = pagedShape(text);
        // A query ordered by a condition names its marks more than once: they are numbered.
        if (shape && shape->firstWhenAt >= 0) {
            // Repeating a plain '?' would make one more parameter, while a repeated ?1 is the same
            // one. The shape is looked for again because numbering moves the positions in the
            // text; if it cannot be numbered, the command is read whole.
            const std::optional<QString> numbered = numberedMarks(text);
            shape = numbered ? pagedShape(*numbered) : std::nullopt;
            text = numbered.value_or(QString());
        }
        if (shape && isProviderTable(shape->table)) {
            // Numbered in the order they are bound: the command's, after, skipped, limit.
            const QString mark = QStringLiteral("?%1");
            // With two client parameters, a previous row and one row to skip, the marks are ?3 for
            // the previous row, ?4 for the skipped one and ?5 for the limit. A packet from the
            // start has no previous row, and the later marks move down by one.
            int next = static_cast<int>(params.size()) + 1;
            const QString after = place->atStart ? QString() : mark.arg(next++);
            QStringList skipped;
            for (qsizetype i = 0; i < place->skipRows.size(); ++i)
                skipped.append(mark.arg(next++));
            const QString query = pagedQuery(
                text, *shape, QStringLiteral("rowid"), after, mark.arg(next),
                skipped.isEmpty() ? QString()
                                  : QStringLiteral("%1 NOT IN (") + skipped.join(u", ") + u')');
            // If SQLite does not accept the paged form this is no error yet: paged stays false and
            // the client's own command is compiled below, whose result code replaces this one.
            statement = std::make_unique<Statement>(
                compileRead(db, guard, query.toUtf8(), commandText, &tail, &rc));
            paged = statement->get() != nullptr;
        }
    }
    if (!paged)
        statement
            = std::make_unique<Statement>(compileRead(db, guard, command, commandText, &tail, &rc));
    sqlite3_stmt *raw = statement->get();
    if (raw == nullptr)
        throw sqliteError(db, rc, ErrorCategory::Statement,
                          QStringLiteral("La consulta no es válida"), commandText);
    statement->bindAll(params);
    // Follows the same order and the same conditions as the numbering above; a change in one must
    // be made in the other.
    if (paged) {
        int next = static_cast<int>(params.size()) + 1;
        if (!place->atStart)
            statement->bind(next++, QVariant(place->afterRow));
        for (const qint64 row : place->skipRows)
            statement->bind(next++, QVariant(row));
        // For 100 rows the query asks for 101. The sum is made in 64 bits, as the largest int plus
        // 1 would overflow.
        statement->bind(next,
                        QVariant(static_cast<qlonglong>(maxRows) + 1)); // one more: is there more?
    }

    DataPacket packet;
    const int first = paged ? 1 : 0; // the row identity comes first in a paged read
    const int columnCount = sqlite3_column_count(raw) - first;
    std::vector<ColumnReader> readers(static_cast<size_t>(columnCount));
    for (int i = 0; i < columnCount; ++i) {
        const QString name = QString::fromUtf8(sqlite3_column_name(raw, first + i));
        const char *declared = sqlite3_column_decltype(raw, first + i);
        // A column of an expression has no declaration, and a declared type may be unknown to
        // columnFromDeclaredType. Both start as String of width 0 with the reader ByValue, and
        // typeByValues() corrects them at the end.
        const std::optional<Column> column
            = declared ? columnFromDeclaredType(name, QString::fromUtf8(declared)) : std::nullopt;
        packet.columns.append(column.value_or(Column{name, ColumnType::String, 0, false}));
        ColumnReader &reader = readers[static_cast<size_t>(i)];
        if (!column)
            continue; // Reader::ByValue
        switch (column->type) {
        case ColumnType::String:
            reader.kind = Reader::Text;
            break;
        case ColumnType::SmallInt:
        case ColumnType::Integer:
            reader.kind = Reader::Integer;
            break;
        case ColumnType::Double:
            reader.kind = Reader::Double;
            break;
        case ColumnType::DateTime:
            reader.kind = Reader::DateTime;
            break;
        }
    }

    // A refusal by the guard can come up at this point too, and SQLite words it vaguely; it is
    // turned into the same error that compiling would have given.
    const auto nextRow = [&] {
        try {
            return statement->step();
        } catch (const ServerError &) {
            if (guard.credentialDenied())
                throw credentialRead(commandText);
            if (guard.denied())
                throw writingCommand(commandText);
            throw;
        }
    };
    // Parts go on as they are read when every column's type is its declaration's: one typed by
    // its values needs them all first.
    const bool streamed
        = part != nullptr && std::none_of(readers.begin(), readers.end(), [](const auto &reader) {
              return reader.kind == Reader::ByValue;
          });
    ReplyBudget budget(limits_.replyBytes);
    // Until a row is read the next place is the one asked for, without its rows to skip. An empty
    // packet thus leaves the client where it was.
    if (place)
        packet.next = PacketPlace{place->atStart, place->afterRow, {}};
    qint64 served = 0;
    while (nextRow()) {
        // The additional row is never encoded; its existence is the whole answer. A command read
        // whole has no such limit, so it runs to its end and leaves more untouched.
        if (paged && served == maxRows) {
            packet.more = true;
            break;
        }
        // A part goes out when a further row has arrived, not when it fills up. Of 200 rows in
        // parts of 100, the first hundred goes through the callback at row 101 and the second is
        // returned as the packet.
        if (streamed && packet.rows.size() == partRows) {
            (*part)(packet);
            packet.rows.clear();
            budget = ReplyBudget(limits_.replyBytes); // what is held at once is bounded
        }
        // Counts over all parts, unlike packet.rows.size(), which starts again after each one;
        // maxRows limits the total.
        ++served;
        packet.rows.beginRow();
        for (int i = 0; i < columnCount; ++i)
            readers[static_cast<size_t>(i)].read(raw, first + i, packet.columns[i], packet.rows,
                                                 budget);
        packet.rows.endRow();
        // Moved on after each row, so that it names the last row served and not the additional one
        // read to learn whether there is more.
        if (paged)
            packet.next = PacketPlace{false, sqlite3_column_int64(raw, 0), {}};
    }
    // Needs every row of the column, which are still in the packet: with such a column nothing was
    // handed on in parts.
    for (int i = 0; i < columnCount; ++i) {
        const ColumnReader &reader = readers[static_cast<size_t>(i)];
        if (reader.kind == Reader::ByValue)
            typeByValues(packet, i, reader.seen);
    }
    return packet;
}

namespace {

// An empty table gives the default link, from which chainEntries() starts the chain.
AuditLink lastAuditEntry(sqlite3 *db) {
    Statement last(db, "SELECT ID_AUDI, HAS_AUDI FROM GN_AUDIT ORDER BY ID_AUDI DESC LIMIT 1");
    AuditLink link;
    if (last.step()) {
        link.id = sqlite3_column_int64(last.get(), 0);
        link.hash
            = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(last.get(), 1)),
                                sqlite3_column_bytes(last.get(), 1));
    }
    return link;
}

} // namespace

// Links the new entries to the last stored one and inserts them in that order. The caller must
// hold a write transaction: if another writer could add an entry between the read and the inserts,
// two entries would follow the same one. The ten marks have to match auditColumns and the values
// of auditInsertValues in number and order.
void appendAuditEntries(sqlite3 *db, QList<AuditEntry> entries) {
    chainEntries(entries, lastAuditEntry(db));
    const QByteArray insert = QByteArrayLiteral("INSERT INTO GN_AUDIT (") + auditColumns
                              + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    for (const AuditEntry &entry : std::as_const(entries)) {
        Statement statement(db, insert);
        statement.bindAll(auditInsertValues(entry));
        statement.step();
    }
}

QDateTime SqliteServer::now() const {
    return serverMoment(clock_);
}

// Replaces the whole identity, including the workstation name that the constructor filled in.
void SqliteServer::setAuditIdentity(const AuditIdentity &identity) {
    auditIdentity_ = identity;
}

// Damage met by any statement is noted in the shared state before the error goes on, so that
// writing() refuses from then on in every server of this process on the file. Reads are not
// stopped by this mark.
template<class Run> auto SqliteServer::noticingDamage(Run &&run) -> decltype(run()) {
    try {
        return run();
    } catch (const ServerError &error) {
        if (isDamage(error))
            file_->damaged = true;
        throw;
    }
}

// Waits first and looks at the mark afterwards: another server may have met damage during the
// wait. Errors of the write itself pass through noticingDamage() as those of a read do.
template<class Run> auto SqliteServer::writing(Run &&run) -> decltype(run()) {
    awaitIntegrityCheck();
    if (file_->damaged)
        throw damagedFile();
    return noticingDamage(run);
}

// Returns at once when no background check was started, as for a small file, or when it has ended.
// A check that could not be carried out leaves no damage and lets the write go on.
void SqliteServer::awaitIntegrityCheck() const {
    const QString damage = file_->integrity.awaitDamage();
    if (!damage.isEmpty())
        throw damageFound(damage);
}

// Does not wait, so reads are served while the check still runs; once it has found damage they are
// refused at the start of the next request.
void SqliteServer::refuseIfCheckFoundDamage() const {
    const QString damage = file_->integrity.damage();
    if (!damage.isEmpty())
        throw damageFound(damage);
}

// For damage found by the full check, which stops reading as well as writing; damagedFile() is for
// damage that a statement ran into, after which only writing stops.
ServerError SqliteServer::damageFound(const QString &damage) const {
    return ServerError(ErrorCategory::Connection,
                       QStringLiteral("La base de datos \"%1\" está dañada (%2): no se lee ni se "
                                      "escribe más en ella, para no extender el daño. Restaure "
                                      "una copia de seguridad.")
                           .arg(QDir::toNativeSeparators(path_), damage),
                       SQLITE_CORRUPT);
}

ServerError SqliteServer::damagedFile() const {
    return ServerError(ErrorCategory::Connection,
                       QStringLiteral("La base de datos \"%1\" está dañada: no se escribe más en "
                                      "ella, para no extender el daño. Restaure una copia de "
                                      "seguridad.")
                           .arg(QDir::toNativeSeparators(path_)),
                       SQLITE_CORRUPT);
}

qint64 SqliteServer::purgeAuditEntries(const QDateTime &before) {
    return writing([&]() -> qint64 {
        sqlite3 *db = db_.get();
        const std::lock_guard<std::mutex> turn(file_->writeTurn);
        Transaction transaction(db);
        Statement old(
            db, "SELECT count(*), coalesce(max(ID_AUDI), 0) FROM GN_AUDIT WHERE FEC_AUDI < ?");
        old.bind(1, before);
        old.step();
        const qint64 removed = sqlite3_column_int64(old.get(), 0);
        const qint64 upTo = sqlite3_column_int64(old.get(), 1);
        // Leaves before the purge is recorded, so a purge that finds nothing old adds no entry.
        // The query always gives one row; coalesce turns the null maximum of an empty selection
        // into 0.
        if (removed == 0)
            return 0;
        // Recorded first, so that it links to the last entry even when it removes every other one.
        appendAuditEntries(db, {auditPurgeEntry(removed, upTo, before, auditIdentity_, now())});
        // The date only served to find upTo. Deleting by identifier removes the beginning of the
        // chain up to there and leaves the later entries as one unbroken run.
        Statement remove(db, "DELETE FROM GN_AUDIT WHERE ID_AUDI <= ?");
        remove.bind(1, upTo);
        remove.step();
        transaction.commit();
        return removed;
    });
}

// The empty request id means that nothing is recorded: sending the same changes twice applies them
// twice, or fails as a conflict.
QList<qint64> SqliteServer::applyUpdates(const QString &providerName,
                                         const QList<RowDelta> &changes) {
    return Request(*this)(
        [&] { return writing([&] { return applyChanges(providerName, changes, {}); }); });
}

QList<qint64> SqliteServer::applyUpdatesOnce(const QByteArray &requestId,
                                             const QString &providerName,
                                             const QList<RowDelta> &changes) {
    return Request(*this)(
        [&] { return writing([&] { return applyChanges(providerName, changes, requestId); }); });
}

QList<qint64> SqliteServer::applyChanges(const QString &providerName,
                                         const QList<RowDelta> &changes,
                                         const QByteArray &requestId) {
    // The changes are planned before the turn is taken, so an unknown field or a row that cannot
    // be identified is refused without making other writers wait. No changes means no transaction
    // and no audit entry.
    const TableSchema &table = tableOfProvider(tables_, requireWritableProvider(providerName));
    std::vector<PlannedChange> planned = planChanges(table, changes, plan);
    if (planned.empty())
        return {};

    sqlite3 *db = db_.get();
    // Taken before the transaction begins and released after it has ended, because it is declared
    // first. Servers of this process thus queue on the mutex instead of using up SQLite's busy
    // timeout.
    const std::lock_guard<std::mutex> turn(file_->writeTurn);
    Transaction transaction(db);
    // The id is stored in the transaction of the changes, so both are kept or neither is: a
    // request that failed leaves no id behind and can be sent again.
    if (!requestId.isEmpty()) {
        const QDateTime moment = now();
        Statement record(db, "INSERT INTO applied_request (request_id, applied_at) VALUES (?, ?) "
                             "ON CONFLICT (request_id) DO NOTHING");
        record.bind(1, QString::fromLatin1(requestId.toHex()));
        record.bind(2, moment);
        record.step();
        // The conflict clause inserted nothing, so the id was already there. The list of row ids
        // is empty in this case, even if the first run inserted rows.
        if (sqlite3_changes(db) == 0)
            return {}; // applied by an earlier commit: its answer was lost, not the changes
        // Ids older than appliedRequestDays go with each new one, which keeps the table small; a
        // request repeated after that time would be applied again.
        Statement forget(db, "DELETE FROM applied_request WHERE applied_at < ?");
        forget.bind(1, moment.addDays(-appliedRequestDays));
        forget.step();
    }
    QList<qint64> inserted;
    for (qsizetype i = 0; i < changes.size(); ++i) {
        // planned and changes run in parallel, one entry for each change in the same order. The
        // first conflict throws before the commit, so the changes already made in this loop are
        // not kept either.
        const PlannedChange &change = planned[static_cast<size_t>(i)];
        Statement statement(db, change.sql);
        statement.bindAll(change.values);
        const bool found = statement.step();
        // An update or delete whose row no longer has the old values changes 0 rows. For a change
        // without columns to write, the SELECT gives no row instead; sqlite3_changes would still
        // report the statement before it.
        if ((change.expect == PlannedChange::Expect::RowFound && !found)
            || (change.expect == PlannedChange::Expect::OneRowChanged && sqlite3_changes(db) != 1))
            throw changeConflict(change.sql);
        // Read straight after the insert: the next insert, and the audit entries after the loop,
        // would replace the value.
        if (changes[i].kind == ChangeKind::Insert)
            inserted.append(sqlite3_last_insert_rowid(db));
    }
    // Written before the commit, so no change is kept without its entry and no entry tells of a
    // change that was undone.
    appendAuditEntries(db, auditEntriesFor(table, changes, auditIdentity_, now()));
    transaction.commit();
    return inserted;
}

QVariant SqliteServer::call(const QString &method, const QVariantList &args) {
    // A method's statements (a dictionary import's) are bounded as a fetch's are.
    return Request(*this)(
        [&] { return callServerMethod(*this, sqliteDialect, method, args, clock_); });
}

} // namespace sqlite
} // namespace appserver
