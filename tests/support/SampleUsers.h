#pragma once
// Users written straight into gn_usuar of a SQLite file, as another program of the suite would,
// for the tests and pictures that need some to look up.

#include <QString>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace fwtest {

// Code and name of each user; a null name is stored as NULL.
using Users = std::vector<std::pair<QString, QString>>;

// Inserts the users in one transaction. Returns SQLite's message, empty when all were written.
inline QString insertUsers(const QString &path, const Users &users) {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    const auto failed = [&] {
        const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_finalize(insert);
        if (db)
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return message;
    };
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK
        || sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK
        || sqlite3_prepare_v2(db, "INSERT INTO gn_usuar (cod_usua, nom_usua) VALUES (?, ?)", -1,
                              &insert, nullptr)
               != SQLITE_OK)
        return failed();
    for (const auto &[code, name] : users) {
        const QByteArray codeText = code.toUtf8();
        const QByteArray nameText = name.toUtf8();
        sqlite3_bind_text(insert, 1, codeText.constData(), -1, SQLITE_TRANSIENT);
        if (name.isNull())
            sqlite3_bind_null(insert, 2);
        else
            sqlite3_bind_text(insert, 2, nameText.constData(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(insert) != SQLITE_DONE)
            return failed();
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    insert = nullptr;
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return failed();
    sqlite3_close(db);
    return {};
}

} // namespace fwtest
