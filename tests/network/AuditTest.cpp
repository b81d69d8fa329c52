// The record of changes on both backends: what each applied change leaves in GN_AUDIT, that no
// provider can alter it, and that the chain check finds what was altered behind the server's back.
#include "TestDatabase.h"

#include "appserver/AuditTrail.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <thread>

namespace appserver::test {
namespace {

// The tests change GN_PSEGU through psegu, which has the key COD_MODU, and add rows through dicla,
// which are written without a key. The entries are read back through audit.
const QString psegu = QStringLiteral("DtsPGpPSegu");
const QString dicla = QStringLiteral("DtsPGnDicla");
const QString audit = QStringLiteral("DtsPGnAudit");
const QStringList moduleKey{QStringLiteral("COD_MODU")};

// Sorted by ID_AUDI, the order of the chain, because the tests pick entries by their position.
QList<AuditEntry> entriesOf(AppServer &server) {
    QList<AuditEntry> entries;
    const DataPacket packet
        = server.fetch(audit, auditSelect() + QStringLiteral(" ORDER BY ID_AUDI"));
    for (const QVariantList &row : packet.rows)
        entries.append(auditEntryFromRow(row));
    return entries;
}

// field -> [before, after] of an entry, "-" where the entry has no such side.
std::map<QString, std::pair<QString, QString>> changesOf(const AuditEntry &entry) {
    std::map<QString, std::pair<QString, QString>> changes;
    // An absent side is kept apart from a stored NULL. toString gives an empty string for a JSON
    // number, so the "6" expected below also requires that values are recorded as JSON strings.
    const auto side = [](const QJsonValue &value) {
        return value.isUndefined() ? QStringLiteral("-")
               : value.isNull()    ? QStringLiteral("NULL")
                                   : value.toString();
    };
    for (const AuditFieldChange &field : auditFieldChanges(entry.changes)) {
        // Credentials show "*" on both sides whatever the entry holds, so a test can see that the
        // field changed without comparing its value.
        changes[field.field] = field.credential
                                   ? std::pair{QStringLiteral("*"), QStringLiteral("*")}
                                   : std::pair{side(field.before), side(field.after)};
    }
    return changes;
}

// The password is there so that the tests can look for its text in the entries.
void insertRecord(AppServer &server) {
    server.applyUpdates(psegu,
                        {insertOf({{QStringLiteral("COD_MODU"), 1},
                                   {QStringLiteral("LON_MINI"), 6},
                                   {QStringLiteral("USA_DICC"), QStringLiteral("S")},
                                   {QStringLiteral("PAS_APLI"), QStringLiteral("secreta")}})});
}

// Reads every column, since the row serves as the old values of the next change. After a change it
// has to be read again, or the next one is refused as a conflict.
DataPacket readRecord(AppServer &server) {
    return server.fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU"));
}

using AuditRecord = BothBackends;

TEST_P(AuditRecord, KeepsEachChangeWithItsOldAndNewValuesButNoPassword) {
    // Set before the first change, so that all three entries carry this user and workstation.
    server().setAuditIdentity({QStringLiteral("ADMIN"), QStringLiteral("puesto-7")});
    insertRecord(server());
    server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, readRecord(server()), 0,
                                           {{QStringLiteral("LON_MINI"), 8},
                                            {QStringLiteral("USA_DICC"), QStringLiteral("N")},
                                            {QStringLiteral("PAS_APLI"), QStringLiteral("otra")}},
                                           moduleKey)});
    // The record is read afresh: the deletion has to start from LON_MINI 8, the value left by the
    // modification.
    server().applyUpdates(psegu,
                          {changeOf(ChangeKind::Delete, readRecord(server()), 0, {}, moduleKey)});

    const QList<AuditEntry> entries = entriesOf(server());
    ASSERT_EQ(entries.size(), 3);
    for (const AuditEntry &entry : entries) {
        EXPECT_EQ(entry.user, QStringLiteral("ADMIN"));
        EXPECT_EQ(entry.workstation, QStringLiteral("puesto-7"));
        EXPECT_EQ(entry.table, QStringLiteral("GN_PSEGU"));
        EXPECT_EQ(entry.rowKey, QStringLiteral("COD_MODU=1"))
            << entry.rowKey.toStdString();
        EXPECT_EQ(entry.moment, fixedNow());
        EXPECT_FALSE(entry.changes.contains(QStringLiteral("secreta")));
        EXPECT_FALSE(entry.changes.contains(QStringLiteral("otra")));
    }
    EXPECT_EQ(entries[0].operation, AuditOperation::Insert);
    // An insertion has no old side, so it reads "-" and 6; the deletion below is the reverse, with
    // 8 and "-".
    EXPECT_EQ(changesOf(entries[0])[QStringLiteral("LON_MINI")],
              (std::pair{QStringLiteral("-"), QStringLiteral("6")}));
    EXPECT_EQ(changesOf(entries[0])[QStringLiteral("PAS_APLI")],
              (std::pair{QStringLiteral("*"), QStringLiteral("*")}));
    EXPECT_EQ(entries[1].operation, AuditOperation::Modify);
    const std::map<QString, std::pair<QString, QString>> expectedModify{
        {QStringLiteral("LON_MINI"), {QStringLiteral("6"), QStringLiteral("8")}},
        {QStringLiteral("USA_DICC"), {QStringLiteral("S"), QStringLiteral("N")}},
        {QStringLiteral("PAS_APLI"), {QStringLiteral("*"), QStringLiteral("*")}},
    };
    // The whole map is compared, so a field that did not change, such as COD_MODU, must not appear
    // in the entry.
    EXPECT_EQ(changesOf(entries[1]), expectedModify);
    EXPECT_EQ(entries[2].operation, AuditOperation::Delete);
    EXPECT_EQ(changesOf(entries[2])[QStringLiteral("LON_MINI")],
              (std::pair{QStringLiteral("8"), QStringLiteral("-")}));
    EXPECT_FALSE(verifyAuditTrail(server()).broken);
}

// No key columns are given, so the entry names the row by the values it was inserted with. The
// NULL column is left out of both the name and the changes.
TEST_P(AuditRecord, NamesAKeylessRowByItsOwnValues) {
    server().applyUpdates(dicla, {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("abc123")},
                                            {QStringLiteral("OBS_ERVA"), QVariant()}})});
    const QList<AuditEntry> entries = entriesOf(server());
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].rowKey, QStringLiteral("NOM_CLAV=abc123"));
    EXPECT_EQ(changesOf(entries[0]).count(QStringLiteral("OBS_ERVA")), 0u); // NULL: not given
}

TEST_P(AuditRecord, KeepsNothingOfAChangeThatWasRefused) {
    insertRecord(server());
    const DataPacket before = readRecord(server());
    server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, before, 0,
                                           {{QStringLiteral("LON_MINI"), 7}}, moduleKey)});
    // before still holds LON_MINI 6 while the row now holds 7, so this change no longer matches
    // the stored row.
    EXPECT_SERVER_ERROR(
        server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, before, 0,
                                               {{QStringLiteral("LON_MINI"), 9}}, moduleKey)}),
        ErrorCategory::Conflict, "");
    // The insertion and the first modification; the refused change leaves no entry of its own.
    EXPECT_EQ(entriesOf(server()).size(), 2);
}

struct Alteration {
    const char *name;
    const char *sql;
};

class AuditAlteration : public BackendCase<Alteration> {};

TEST_P(AuditAlteration, IsRefusedToEveryProvider) {
    insertRecord(server());
    // Each statement is sent as if it were a query, through providers of other tables as well as
    // the audit one.
    for (const QString &provider : {psegu, dicla, audit, QStringLiteral("DtsPTemporal")}) {
        const auto error
            = errorOf([&] { server().fetch(provider, QString::fromUtf8(param().sql)); });
        EXPECT_TRUE(error) << provider.toStdString(); // refused, or not even SQL the backend reads
    }
    // The other way in, a change instead of a query: the audit provider refuses even a plain
    // insertion.
    EXPECT_SERVER_ERROR(server().applyUpdates(audit, {insertOf({{QStringLiteral("ID_AUDI"), 9}})}),
                        ErrorCategory::Refused, "");
    // Only the entry of insertRecord is left, with its chain intact, so no statement took effect
    // before its error.
    ASSERT_EQ(entriesOf(server()).size(), 1);
    EXPECT_FALSE(verifyAuditTrail(server()).broken);
}

// DeleteInWith begins with WITH and ends in a SELECT, so its first word does not show that it
// deletes.
const Alteration alterations[] = {
    {"Update", "UPDATE GN_AUDIT SET COD_USUA = 'X'"},
    {"Delete", "DELETE FROM GN_AUDIT"},
    {"DeleteInWith", "WITH d AS (DELETE FROM GN_AUDIT RETURNING ID_AUDI) SELECT * FROM d"},
    {"Insert", "INSERT INTO GN_AUDIT (ID_AUDI) VALUES (2)"},
    {"Drop", "DROP TABLE GN_AUDIT"},
};
INSTANTIATE_TEST_SUITE_P(Backends, AuditAlteration,
                         ::testing::ValuesIn(onBothBackends(alterations)), BackendCaseName());

// On PostgreSQL the lookup queries' role may read the record and nothing more, and PUBLIC not
// even that: only the server's own role writes it, and only through its changes.
TEST(AuditGrants, LeaveTheLookupRoleReadingOnly) {
    TestDatabase database(Backend::Postgres);
    if (!database.available())
        GTEST_SKIP() << noPostgres;
    database.open();
    // The list is empty even for SELECT, because has_table_privilege looks at rights on the whole
    // table. The role reads by rights on single columns, which the next query counts.
    const QStringList privileges = database.column(QStringLiteral(
        "SELECT p FROM unnest(ARRAY['SELECT', 'INSERT', 'UPDATE', 'DELETE', 'TRUNCATE']) AS p "
        "WHERE has_table_privilege('tarvex_consulta', 'gn_audit', p) ORDER BY p"));
    EXPECT_EQ(privileges, QStringList{}) << privileges.join(u' ').toStdString();
    // The table name is qualified with the current schema, so a gn_audit in another schema cannot
    // answer for this one.
    const QStringList columns = database.column(QStringLiteral(
        "SELECT count(*) FROM information_schema.columns WHERE table_name = 'gn_audit' AND "
        "table_schema = current_schema() AND has_column_privilege('tarvex_consulta', "
        "format('%I.gn_audit', current_schema()), column_name, 'SELECT')"));
    // Its ten columns and the hidden row identity that paged reads continue by.
    EXPECT_EQ(columns, QStringList{QStringLiteral("11")});
    const QStringList forPublic = database.column(QStringLiteral(
        "SELECT count(*) FROM information_schema.role_table_grants WHERE table_name = 'gn_audit' "
        "AND grantee = 'PUBLIC'"));
    EXPECT_EQ(forPublic, QStringList{QStringLiteral("0")});
}

struct Tampering {
    const char *name;
    const char *sql;      // run behind the server's back on entries 1..4
    const char *expected; // in the check's message
};

class AuditTampering : public BackendCase<Tampering> {};

TEST_P(AuditTampering, IsFoundByTheChainCheck) {
    for (int i = 0; i < 4; ++i) {
        server().applyUpdates(
            dicla, {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("clave%1").arg(i)}})});
    }
    // Shows that the chain was whole, so the break found below comes from the statement run in
    // between.
    ASSERT_FALSE(verifyAuditTrail(server()).broken);
    // Runs straight on the database, past the server, so nothing refuses it and no entry records
    // it.
    database.exec(QString::fromUtf8(param().sql));
    const AuditVerification verification = verifyAuditTrail(server());
    ASSERT_TRUE(verification.broken);
    EXPECT_TRUE(verification.broken->contains(QString::fromUtf8(param().expected)))
        << verification.broken->toStdString();
}

// An edited entry no longer fits its own hash, and a removed one leaves a gap in the numbers.
// Renumbered closes the gap: entry 3 becomes 2 and 4 becomes 3, but the new 2 still carries the
// hash of the removed entry and not that of entry 1, so the link gives it away.
const Tampering tamperings[] = {
    {"ValueEdited", "UPDATE GN_AUDIT SET CAM_BIOS = '[]' WHERE ID_AUDI = 2",
     "entrada 2 del historial de cambios fue modificada"},
    {"UserEdited", "UPDATE GN_AUDIT SET COD_USUA = 'OTRO' WHERE ID_AUDI = 3",
     "entrada 3 del historial de cambios fue modificada"},
    {"MiddleRemoved", "DELETE FROM GN_AUDIT WHERE ID_AUDI = 3", "Faltan las entradas 3 a 3"},
    {"FirstRemoved", "DELETE FROM GN_AUDIT WHERE ID_AUDI <= 2", "Faltan las entradas 1 a 2"},
    {"Renumbered",
     "DELETE FROM GN_AUDIT WHERE ID_AUDI = 2; UPDATE GN_AUDIT SET ID_AUDI = ID_AUDI - 1 WHERE "
     "ID_AUDI >= 3",
     "no enlaza con la anterior"},
};
INSTANTIATE_TEST_SUITE_P(Backends, AuditTampering, ::testing::ValuesIn(onBothBackends(tamperings)),
                         BackendCaseName());

TEST_P(AuditRecord, PurgeRemovesTheOldEntriesAndRecordsItselfInTheChain) {
    const QDateTime early = fixedNow().addDays(-400);
    const QDateTime late = fixedNow();
    // A second server on the same database whose clock is 400 days behind, so its three entries
    // fall before the limit of 365 days used below.
    auto earlyServer = database.open([early] { return early; });
    for (int i = 0; i < 3; ++i) {
        earlyServer->applyUpdates(
            dicla, {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("vieja%1").arg(i)}})});
    }
    server().applyUpdates(dicla,
                          {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("nueva")}})});

    // Removes entries 1 to 3 and adds entry 5 for the purge itself, which leaves 4 and 5.
    EXPECT_EQ(server().purgeAuditEntries(late.addDays(-365)), 3);
    const QList<AuditEntry> entries = entriesOf(server());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].id, 4);
    EXPECT_EQ(entries[1].operation, AuditOperation::Purge);
    const AuditVerification verification = verifyAuditTrail(server());
    // The chain now starts at 4 and still verifies, while in FirstRemoved the same kind of gap is
    // an error: there no purge is recorded.
    EXPECT_FALSE(verification.broken) << verification.broken.value_or(QString()).toStdString();
    EXPECT_EQ(verification.checked, 2);
    EXPECT_EQ(server().purgeAuditEntries(late.addDays(-365)), 0); // nothing left to remove

    // A purge of every entry still links to the last one it removed.
    EXPECT_EQ(server().purgeAuditEntries(late.addDays(1)), 2);
    const QList<AuditEntry> after = entriesOf(server());
    ASSERT_EQ(after.size(), 1);
    // Number 6 also shows that the purge that found nothing added no entry, and that numbers are
    // not used again after their entries are removed.
    EXPECT_EQ(after[0].id, 6);
    EXPECT_EQ(after[0].previousHash, entries[1].hash);
    EXPECT_FALSE(verifyAuditTrail(server()).broken);
}

TEST_P(AuditRecord, ChainsTheChangesOfManyWorkstationsInTheOrderTheyCommit) {
    constexpr int workstations = 6;
    constexpr int changesEach = 15;
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<AppServer>> servers;
    // The servers are opened here, before any thread starts, and each thread then uses only its
    // own. They meet only in the database, as separate workstations would.
    for (int w = 0; w < workstations; ++w)
        servers.push_back(database.open());
    for (int w = 0; w < workstations; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < changesEach; ++i) {
                servers[static_cast<size_t>(w)]->applyUpdates(
                    dicla, {insertOf({{QStringLiteral("NOM_CLAV"),
                                       QStringLiteral("w%1-%2").arg(w).arg(i)}})});
            }
        });
    }
    // All threads must have ended before the check, both to have every change committed and
    // because they use servers by reference.
    for (std::thread &thread : threads)
        thread.join();
    const AuditVerification verification = verifyAuditTrail(server());
    EXPECT_FALSE(verification.broken) << verification.broken.value_or(QString()).toStdString();
    // 6 workstations with 15 changes each make 90 entries: none may be lost, and no two may follow
    // the same predecessor.
    EXPECT_EQ(verification.checked, workstations * changesEach);
}

// Runs every AuditRecord test in the file once per backend, including those defined after the
// alteration and tampering cases.
INSTANTIATE_TEST_SUITE_P(Backends, AuditRecord,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
