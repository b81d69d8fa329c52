// The dictionary's total as the tab shows it, from the counter the database keeps: exact after
// every kind of write, the server's, a bulk import's (finished or cancelled), another
// workstation's and one made outside the server, and counted from the rows a database already
// holds when the migration that adds the counter runs.
#include "appserver/DictionaryImport.h"
#include "dictionary/DictionarySearch.h"
#include "tests/network/TestDatabase.h"

#include <QProcess>
#include <QStandardPaths>
#include <functional>

namespace appserver::test {
namespace {

using namespace Qt::StringLiterals;

// Runs a table of writes in turn against one database held open by two servers, and after each
// write compares the total both servers report with a fresh count of the rows. The writes add up:
// each finds the rows its predecessors left, so reordering or removing an entry changes what the
// later ones act on. A second test takes the counter away, adds rows by plain SQL and opens the
// database again, so the total has to come from the rows found there.
const QString dicla = u"DtsPGnDicla"_s;

// No known total is passed, because countDictionary hands one back as given instead of obtaining
// it.
qint64 shownTotal(AppServer &server) {
    return diccionario::countDictionary(server, QString()).total;
}

// Reads the table itself, never the counter, so it can serve as the yardstick for shownTotal.
qint64 countedRows(const TestDatabase &database) {
    return database.column(u"SELECT count(*) FROM GN_DICLA"_s).value(0).toLongLong();
}

RowDelta passwordOf(const QString &password) {
    return insertOf({{u"NOM_CLAV"_s, password}, {u"ACT_ESTA"_s, u"A"_s}});
}

// The first rows of the dictionary, deleted as the tab deletes them.
void deleteFirst(AppServer &server, int rows) {
    const DataPacket packet = server.fetch(
        dicla, u"SELECT NOM_CLAV, ACT_ESTA FROM GN_DICLA ORDER BY NOM_CLAV LIMIT %1"_s.arg(rows));
    // Each delete is built from the row as fetched. If the table holds fewer rows than asked for,
    // only those are deleted.
    QList<RowDelta> deletes;
    for (qsizetype row = 0; row < packet.rows.size(); ++row)
        deletes.append(changeOf(ChangeKind::Delete, packet, row));
    server.applyUpdates(dicla, deletes);
}

DictionaryImportBackend &importer(AppServer &server) {
    auto *backend = dynamic_cast<DictionaryImportBackend *>(&server);
    EXPECT_NE(backend, nullptr);
    return *backend;
}

// Numbers start at 0: a count of 500 gives prefix0 to prefix499.
QStringList numbered(const QString &prefix, int count) {
    QStringList passwords;
    for (int i = 0; i < count; ++i)
        passwords.append(prefix + QString::number(i));
    return passwords;
}

void import(AppServer &server, const QStringList &passwords, bool finish) {
    DictionaryImportBackend &backend = importer(server);
    // The token ties the three steps together: begin, stage, then either finish or cancel. A
    // cancelled import has staged its passwords too, so the count that follows would show any that
    // stayed behind.
    const qint64 token = backend.beginDictionaryImport();
    backend.stageDictionaryBatch(token, passwords);
    if (finish)
        backend.finishDictionaryImport(token, u"ADMIN"_s, QDateTime(QDate(2025, 1, 2), QTime(3, 4)),
                                       QString());
    else
        backend.cancelDictionaryImport(token);
}

// What the sqlite3 program does to the file, as an administrator would type it.
void sqliteShell(const TestDatabase &database, const QString &sql) {
    const QString program = QStandardPaths::findExecutable(u"sqlite3"_s);
    // An ASSERT leaves only this helper, not the test that called it: the failure is recorded and
    // the totals are still compared.
    ASSERT_FALSE(program.isEmpty()) << "sqlite3 is installed by scripts/setup.sh";
    QProcess shell;
    shell.start(program, {database.sqlitePath(), sql});
    ASSERT_TRUE(shell.waitForFinished(60'000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
}

struct Write {
    const char *name;
    std::function<void(TestDatabase &, AppServer &, AppServer &other)> run;
    // An entry that sets neither flag runs on both backends.
    bool sqliteOnly = false;
    bool postgresOnly = false;
};

// For example, the first entry posts uno, dos and tres; the second deletes the first two by name,
// dos and tres, and leaves uno for the import that follows.
const Write writes[] = {
    {"PostedByTheTab",
     [](TestDatabase &, AppServer &server, AppServer &) {
         server.applyUpdates(dicla,
                             {passwordOf(u"uno"_s), passwordOf(u"dos"_s), passwordOf(u"tres"_s)});
     }},
    {"DeletedByTheTab",
     [](TestDatabase &, AppServer &server, AppServer &) { deleteFirst(server, 2); }},
    {"Imported", [](TestDatabase &, AppServer &server,
                    AppServer &) { import(server, numbered(u"importada"_s, 500), true); }},
    {"ImportCancelled", [](TestDatabase &, AppServer &server,
                           AppServer &) { import(server, numbered(u"cancelada"_s, 300), false); }},
    {"PostedByAnotherWorkstation",
     [](TestDatabase &, AppServer &, AppServer &other) {
         // Written through the other server, so a total remembered by the first one would now be
         // out of date.
         other.applyUpdates(dicla, {passwordOf(u"otra"_s)});
         deleteFirst(other, 3);
     }},
    {"ImportedByAnotherWorkstation",
     [](TestDatabase &, AppServer &, AppServer &other) {
         import(other, numbered(u"otra-importada"_s, 200), true);
     }},
    {"WrittenOutsideTheServer",
     [](TestDatabase &database, AppServer &, AppServer &) {
         database.exec(u"INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('a'), ('b'), ('c')"_s);
         // Needs the rows of the earlier import. Of importada0 to importada499, 111 names match
         // (1, 10 to 19 and 100 to 199), less those deleted since; otra-importada1 does not, as
         // the pattern is anchored at the start.
         database.exec(u"DELETE FROM GN_DICLA WHERE NOM_CLAV LIKE 'importada1%'"_s);
     }},
    {"DeletedWhole", [](TestDatabase &database, AppServer &,
                        AppServer &) { database.exec(u"DELETE FROM GN_DICLA"_s); }},
    {"WrittenByTheSqliteShell",
     [](TestDatabase &database, AppServer &, AppServer &) {
         sqliteShell(database, u"INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('x'), ('y'); "
                               "DELETE FROM GN_DICLA WHERE NOM_CLAV = 'x';"_s);
     },
     true},
    {"TruncatedBySomeoneElsesSession",
     [](TestDatabase &database, AppServer &server, AppServer &) {
         server.applyUpdates(dicla, {passwordOf(u"antes"_s)});
         // Another session, whose search_path does not find the dictionary's tables.
         database.exec(u"SET search_path = public; INSERT INTO %1.GN_DICLA (NOM_CLAV) VALUES "
                       "('p'), ('q'); SET search_path = %1"_s.arg(database.schema()));
         // PostgreSQL fires no DELETE trigger for a TRUNCATE, so a counter fed by those alone
         // would keep its old value. The post that follows must bring the total to 1.
         database.exec(u"TRUNCATE GN_DICLA"_s);
         server.applyUpdates(dicla, {passwordOf(u"después"_s)});
     },
     false, true},
};

using DictionaryTotal = BothBackends;

TEST_P(DictionaryTotal, StaysExactAfterEveryWrite) {
    // Opened before the first write and kept open throughout, so it has to notice every change
    // made elsewhere.
    const std::unique_ptr<AppServer> other = database.open();
    EXPECT_EQ(shownTotal(server()), 0);
    for (const Write &write : writes) {
        if ((write.sqliteOnly && GetParam() != Backend::Sqlite)
            || (write.postgresOnly && GetParam() != Backend::Postgres))
            continue;
        write.run(database, server(), *other);
        const qint64 counted = countedRows(database);
        EXPECT_EQ(shownTotal(server()), counted) << write.name;
        EXPECT_EQ(shownTotal(*other), counted) << write.name;
    }
}

TEST_P(DictionaryTotal, IsCountedFromTheRowsHeldWhenTheCounterIsAdded) {
    server(); // the schema, as it was before the counter
    // On PostgreSQL the CASCADE also drops the triggers that call the function.
    database.exec(
        GetParam() == Backend::Sqlite
            ? u"DROP TRIGGER GN_DICLA_COUNT_INSERT; DROP TRIGGER GN_DICLA_COUNT_DELETE; "
              "DROP TABLE dictionary_count"_s
            : u"DROP FUNCTION dictionary_count_changed CASCADE; DROP TABLE dictionary_count"_s);
    // And the migrations after it: a database upgraded from before the counter runs them all.
    database.exec(
        u"DROP INDEX GN_DICLA_NOM_CLAV_INICIAL; DROP INDEX GN_DICLA_NOM_CLAV_INICIALES"_s);
    // With these records gone, the next opening takes the migrations from 9 on as still to be run.
    database.exec(u"DELETE FROM schema_version WHERE version >= 9"_s);
    // Must come after the drop: with no trigger in place nothing counts these three rows, so only
    // the migration can.
    database.exec(u"INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('uno'), ('dos'), ('tres')"_s);
    const std::unique_ptr<AppServer> upgraded = database.open();
    EXPECT_EQ(shownTotal(*upgraded), 3);
    // Shows that the upgraded database also keeps counting: 3 rows held, and one more makes 4.
    upgraded->applyUpdates(dicla, {passwordOf(u"cuatro"_s)});
    EXPECT_EQ(shownTotal(*upgraded), 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, DictionaryTotal,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
