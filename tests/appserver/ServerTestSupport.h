#pragma once
// What the application server's tests share: a server over a fresh file in a temporary folder,
// a fixed clock, deltas built the way a client dataset builds them, and error capture.

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "tests/support/QtPrinting.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sqlite3.h>

namespace appserver::test {

inline QDateTime fixedNow() {
    return QDateTime(QDate(2024, 3, 15), QTime(10, 30, 45, 123));
}

// The error that f throws, or nothing (and a test failure) when it throws none.
template<class F> std::optional<ServerError> errorOf(F &&f) {
    try {
        f();
    } catch (const ServerError &error) {
        return error;
    }
    ADD_FAILURE() << "no ServerError was thrown";
    return std::nullopt;
}

// The error that f throws, if any, where throwing none is as good an outcome.
template<class F> std::optional<ServerError> errorIfAny(F &&f) {
    try {
        f();
    } catch (const ServerError &error) {
        return error;
    }
    return std::nullopt;
}

#define EXPECT_SERVER_ERROR(statement, expectedCategory, fragment)                                 \
    do {                                                                                           \
        const auto error_ = ::appserver::test::errorOf([&] { statement; });                        \
        if (error_) {                                                                              \
            EXPECT_EQ(error_->category(), expectedCategory) << error_->message().toStdString();    \
            EXPECT_TRUE(error_->message().contains(QString::fromUtf8(fragment)))                   \
                << error_->message().toStdString();                                                \
        }                                                                                          \
    } while (false)

// Names a parameterized case after the `name` of its parameter.
struct CaseName {
    template<class Info> std::string operator()(const Info &info) const {
        return std::string(info.param.name);
    }
};

using Values = std::map<QString, QVariant>;

// A new row with these fields, each in-update and in-where.
inline RowDelta insertOf(const Values &values) {
    RowDelta delta{ChangeKind::Insert, {}};
    for (const auto &[name, value] : values)
        delta.fields.append(
            FieldDelta{name, ColumnType::String, InUpdate | InWhere, {}, value, false});
    return delta;
}

// A change of row `row` of a fetched packet: every column travels with its old value, the given
// ones with a new value; keys are in-key besides.
inline RowDelta changeOf(ChangeKind kind, const DataPacket &packet, qsizetype row,
                         const Values &newValues = {}, const QStringList &keys = {}) {
    RowDelta delta{kind, {}};
    for (qsizetype i = 0; i < packet.columns.size(); ++i) {
        const Column &column = packet.columns[i];
        FieldDelta field{column.name,         column.type,         InUpdate | InWhere,
                         packet.rows[row][i], packet.rows[row][i], false};
        if (keys.contains(column.name, Qt::CaseInsensitive))
            field.flags |= InKey;
        if (const auto found = newValues.find(column.name); found != newValues.end()) {
            field.newValue = found->second;
            field.changed = true;
        }
        delta.fields.append(field);
    }
    return delta;
}

inline qsizetype columnIndex(const DataPacket &packet, const QString &name) {
    for (qsizetype i = 0; i < packet.columns.size(); ++i) {
        if (packet.columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

// Direct access to the file, to see what the server's own interface does not show.
class RawFile {
public:
    explicit RawFile(const QString &path) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        // In write-ahead-log mode a reader may meet a writer's checkpoint: wait for it.
        sqlite3_busy_timeout(db_, 10'000);
    }
    ~RawFile() { sqlite3_close(db_); }
    void exec(const char *sql) {
        char *message = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &message), SQLITE_OK)
            << (message ? message : "");
        sqlite3_free(message);
    }
    // The first column of each row, as text.
    QStringList column(const char *sql) {
        QStringList values;
        sqlite3_stmt *statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(statement) == SQLITE_ROW)
            values.append(QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(statement, 0))));
        sqlite3_finalize(statement);
        return values;
    }
    sqlite3 *get() const { return db_; }

private:
    sqlite3 *db_ = nullptr;
};

// A server over a fresh file in its own temporary folder, with a fixed clock.
class ServerTest : public ::testing::Test {
protected:
    QString path() const { return folder.filePath(QStringLiteral("tarvex.db")); }
    std::unique_ptr<AppServer> openServer() { return openSqliteServer(path(), fixedNow); }
    AppServer &server() {
        if (!server_)
            server_ = openServer();
        return *server_;
    }
    // Every row of a table as another server reads it from the file.
    QList<QVariantList> rowsOnFile(const QString &table) {
        return openServer()
            ->fetch(QStringLiteral("DtsPTemporal"),
                    QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))
            .rows.toList();
    }

    QTemporaryDir folder;

private:
    std::unique_ptr<AppServer> server_;
};

} // namespace appserver::test
