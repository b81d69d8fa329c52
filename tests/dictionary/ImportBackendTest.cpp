// The dictionary's bulk import as each backend does it: staging out of sight, duplicates without
// regard to letter case, one transaction at the end, the provider's checks, and nothing written
// by an import that is cancelled, refused or whose session ends.
#include "appserver/DictionaryImport.h"
#include "tests/network/TestDatabase.h"

namespace appserver::test {
namespace {

const QString dicla = QStringLiteral("DtsPGnDicla");

// Finds the import interface on a session by a dynamic cast, because the fixture hands sessions
// out as plain AppServer objects. A backend that does not implement it is reported here, not as a
// wrong count later.
DictionaryImportBackend &importer(AppServer &server) {
    auto *backend = dynamic_cast<DictionaryImportBackend *>(&server);
    EXPECT_NE(backend, nullptr);
    return *backend;
}

// Every row of the dictionary as "password|remark|user|state", in the order of the passwords.
QStringList rowsOf(AppServer &server) {
    // The expected lists below rest on this order being by character code on both backends:
    // capitals first, then small letters, then letters beyond ASCII. So "Dragon" comes before
    // "abc", and "ñandú" comes last.
    const DataPacket packet = server.fetch(
        dicla, QStringLiteral("SELECT NOM_CLAV, OBS_ERVA, ACT_USUA, ACT_ESTA FROM GN_DICLA "
                              "ORDER BY NOM_CLAV"));
    QStringList rows;
    for (const QVariantList &row : packet.rows) {
        QStringList values;
        for (const QVariant &value : row)
            values.append(value.isValid() ? value.toString() : QStringLiteral("NULL"));
        rows.append(values.join(u'|'));
    }
    return rows;
}

// Inserts one password directly, outside any import. The user OTRO and the missing remark mark the
// row, so a later read shows whether an import by ADMIN overwrote it.
void addByHand(AppServer &server, const QString &password) {
    server.applyUpdates(dicla, {insertOf({{QStringLiteral("NOM_CLAV"), password},
                                          {QStringLiteral("ACT_USUA"), QStringLiteral("OTRO")},
                                          {QStringLiteral("ACT_ESTA"), QStringLiteral("A")}})});
}

using DictionaryImportOnBackend = BothBackends;

// Seven passwords go in and four become rows. Staging drops SECRETO and Qwerty as repeats, which
// leaves five; finishing drops "dragon", because the table holds "Dragon", so 5 - 1 = 4. The audit
// entry counts both kinds of repeat together: 2 + 1 = 3.
TEST_P(DictionaryImportOnBackend, AddsOnlyWhatTheDictionaryAndTheFileDoNotHoldYet) {
    addByHand(server(), QStringLiteral("Dragon"));
    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    // Repeated within a batch, across batches and against the table, in other letter cases.
    EXPECT_EQ(
        import.stageDictionaryBatch(token, {QStringLiteral("secreto"), QStringLiteral("SECRETO"),
                                            QStringLiteral("dragon"), QStringLiteral("qwerty")}),
        3);
    // Quotes, backslashes, braces and commas have a meaning in PostgreSQL array literals and in
    // JSON, so this password must come through character by character. Qwerty repeats the first
    // batch, hence 2 and not 3.
    EXPECT_EQ(import.stageDictionaryBatch(token,
                                          {QStringLiteral("Qwerty"), QStringLiteral("abc\"d\\e{,}"),
                                           QStringLiteral("ñandú")}),
              2);
    // Staging compares a password with the import's own earlier ones and not with the table, so
    // "dragon" was among the 3 accepted above. This call is what reports the overlap with the
    // table.
    EXPECT_EQ(import.countStagedInDictionary(token), 1); // "dragon"
    EXPECT_EQ(rowsOf(server()), QStringList{QStringLiteral("Dragon|NULL|OTRO|A")});

    // The 678 milliseconds make the comparison below fail on a backend that keeps whole seconds
    // only.
    const QDateTime moment(QDate(2025, 1, 2), QTime(3, 4, 5, 678));
    EXPECT_EQ(import.finishDictionaryImport(token, QStringLiteral("ADMIN"), moment,
                                            QStringLiteral("Importado de password.lst")),
              4);
    // The spelling that came first is the one stored: "secreto", not SECRETO. "Dragon" keeps its
    // user and missing remark, so a repeat does not update the existing row.
    EXPECT_EQ(rowsOf(server()),
              (QStringList{QStringLiteral("Dragon|NULL|OTRO|A"),
                           QStringLiteral("abc\"d\\e{,}|Importado de password.lst|ADMIN|A"),
                           QStringLiteral("qwerty|Importado de password.lst|ADMIN|A"),
                           QStringLiteral("secreto|Importado de password.lst|ADMIN|A"),
                           QStringLiteral("ñandú|Importado de password.lst|ADMIN|A")}));
    // DISTINCT folds equal times into one row, so a second row would mean that the passwords were
    // stamped at different moments.
    const DataPacket stamps = server().fetch(
        dicla, QStringLiteral("SELECT DISTINCT ACT_HORA FROM GN_DICLA WHERE ACT_USUA = 'ADMIN'"));
    ASSERT_EQ(stamps.rows.size(), 1); // one moment for the whole import
    EXPECT_EQ(stamps.rows[0][0].toDateTime(), moment);
    // One entry in the record of changes for the whole import, with its counts.
    const DataPacket entries = server().fetch(
        QStringLiteral("DtsPGnAudit"),
        QStringLiteral("SELECT NOM_TABL, CAM_BIOS FROM GN_AUDIT WHERE OPE_AUDI = 'I'"));
    ASSERT_EQ(entries.rows.size(), 1);
    EXPECT_EQ(entries.rows[0][0].toString(), QStringLiteral("GN_DICLA"));
    EXPECT_EQ(entries.rows[0][1].toString(),
              QStringLiteral("{\"agregadas\":4,\"observaciones\":\"Importado de "
                             "password.lst\",\"repetidas\":3}"));
}

// Letters beyond A-Z in another case (SQLite's lower() leaves them as they are) make the same
// password too, within the file and against the table.
TEST_P(DictionaryImportOnBackend, IgnoresTheCaseOfLettersBeyondAToZ) {
    addByHand(server(), QStringLiteral("CONTRASEÑA"));
    addByHand(server(), QStringLiteral("árbol"));
    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    // Six go in and five are staged, as "ñANDÚ" repeats "Ñandú". Case is folded but accents are
    // not, so "contrasena" with a plain n stays a password of its own beside "contraseña".
    EXPECT_EQ(import.stageDictionaryBatch(
                  token, {QStringLiteral("contraseña"), QStringLiteral("ÁRBOL"),
                          QStringLiteral("Ñandú"), QStringLiteral("ñANDÚ"),
                          QStringLiteral("canción"), QStringLiteral("contrasena")}),
              5);
    EXPECT_EQ(import.stageDictionaryBatch(token, {QStringLiteral("CANCIÓN")}), 0);
    EXPECT_EQ(import.countStagedInDictionary(token), 2); // "contraseña", "ÁRBOL"
    // Five staged less the two in the table leaves "canción", "contrasena" and "Ñandú". The empty
    // remark arrives in the table as NULL.
    EXPECT_EQ(import.finishDictionaryImport(token, QStringLiteral("ADMIN"),
                                            QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5)), {}),
              3);
    EXPECT_EQ(rowsOf(server()), (QStringList{QStringLiteral("CONTRASEÑA|NULL|OTRO|A"),
                                             QStringLiteral("canción|NULL|ADMIN|A"),
                                             QStringLiteral("contrasena|NULL|ADMIN|A"),
                                             QStringLiteral("Ñandú|NULL|ADMIN|A"),
                                             QStringLiteral("árbol|NULL|OTRO|A")}));
}

TEST_P(DictionaryImportOnBackend, ChangesNothingUntilItIsFinished) {
    DictionaryImportBackend &import = importer(server());
    // A second session sees committed rows alone, so it would notice an import that committed
    // early. The importing session is asked too, as it would also see its own uncommitted rows.
    const std::unique_ptr<AppServer> otherWorkstation = database.open();

    const qint64 cancelled = import.beginDictionaryImport();
    import.stageDictionaryBatch(cancelled, {QStringLiteral("uno"), QStringLiteral("dos")});
    EXPECT_TRUE(rowsOf(*otherWorkstation).isEmpty());
    import.cancelDictionaryImport(cancelled);
    // Cancelling ends the token: staging and finishing then refuse it, so a late batch cannot
    // revive the import.
    EXPECT_SERVER_ERROR(import.stageDictionaryBatch(cancelled, {QStringLiteral("tres")}),
                        ErrorCategory::Refused, "no está en curso");
    EXPECT_SERVER_ERROR(
        import.finishDictionaryImport(cancelled, QStringLiteral("ADMIN"), fixedNow(), {}),
        ErrorCategory::Refused, "no está en curso");
    EXPECT_TRUE(rowsOf(server()).isEmpty());

    // A new import starts empty: nothing of the cancelled one comes back.
    const qint64 token = import.beginDictionaryImport();
    EXPECT_NE(token, cancelled);
    import.stageDictionaryBatch(token, {QStringLiteral("cuatro")});
    import.finishDictionaryImport(token, QStringLiteral("ADMIN"), fixedNow(), {});
    // Read from the other session, so the row is known to be committed and not merely visible to
    // the importer.
    EXPECT_EQ(rowsOf(*otherWorkstation), QStringList{QStringLiteral("cuatro|NULL|ADMIN|A")});
    EXPECT_SERVER_ERROR(import.countStagedInDictionary(token), ErrorCategory::Refused,
                        "no está en curso");
}

TEST_P(DictionaryImportOnBackend, LeavesNothingWhenItsSessionEnds) {
    {
        // The session is destroyed at the closing brace with "uno" staged and neither finished nor
        // cancelled. Anything it left in the database would be there for the next import to pick
        // up, and the finish below would return 2.
        const std::unique_ptr<AppServer> session = database.open();
        DictionaryImportBackend &import = importer(*session);
        import.stageDictionaryBatch(import.beginDictionaryImport(), {QStringLiteral("uno")});
    }
    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    import.stageDictionaryBatch(token, {QStringLiteral("dos")});
    EXPECT_EQ(import.finishDictionaryImport(token, QStringLiteral("ADMIN"), fixedNow(), {}), 1);
    EXPECT_EQ(rowsOf(server()), QStringList{QStringLiteral("dos|NULL|ADMIN|A")});
}

// The overlap can change between counting and finishing, so finishing has to compare with the
// table again and must not rely on the earlier count.
TEST_P(DictionaryImportOnBackend, SkipsWhatAnotherWorkstationAddedMeanwhile) {
    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    import.stageDictionaryBatch(token, {QStringLiteral("uno"), QStringLiteral("dos")});
    EXPECT_EQ(import.countStagedInDictionary(token), 0);
    // Inserts from a session of its own, which closes at the end of this statement. The import
    // staged "dos", so this late match differs in letter case too.
    addByHand(*database.open(), QStringLiteral("DOS"));
    EXPECT_EQ(import.finishDictionaryImport(token, QStringLiteral("ADMIN"), fixedNow(), {}), 1);
    EXPECT_EQ(rowsOf(server()),
              (QStringList{QStringLiteral("DOS|NULL|OTRO|A"), QStringLiteral("uno|NULL|ADMIN|A")}));
}

struct RefusalCase {
    const char *name;
    QStringList batch;
    QString user;
    QString remark;
    ErrorCategory category;
    const char *fragment;
};

// Values too long for their column end in Statement and an error naming the column; bad content in
// a password ends in Refused. Positions in a batch count from 1: in EmptyPassword "uno" is good
// and the empty one is "La clave 2".
const RefusalCase refusals[] = {
    {"PasswordTooLong",
     {QString(100, u'x'), QString(101, u'y')},
     QStringLiteral("ADMIN"),
     {},
     ErrorCategory::Statement,
     "NOM_CLAV"},
    {"EmptyPassword",
     {QStringLiteral("uno"), QString()},
     QStringLiteral("ADMIN"),
     {},
     ErrorCategory::Refused,
     "La clave 2 del lote"},
    {"UntrimmedPassword",
     {QStringLiteral(" uno")},
     QStringLiteral("ADMIN"),
     {},
     ErrorCategory::Refused,
     "La clave 1 del lote"},
    {"ControlCharacter",
     {QStringLiteral("u\tno")},
     QStringLiteral("ADMIN"),
     {},
     ErrorCategory::Refused,
     "carácter de control"},
    {"UserTooLong",
     {QStringLiteral("uno")},
     QStringLiteral("ADMINISTRA"),
     {},
     ErrorCategory::Statement,
     "ACT_USUA"},
    {"RemarkTooLong",
     {QStringLiteral("uno")},
     QStringLiteral("ADMIN"),
     QString(256, u'r'),
     ErrorCategory::Statement,
     "OBS_ERVA"},
};

using DictionaryImportRefusal = BackendCase<RefusalCase>;

TEST_P(DictionaryImportRefusal, IsTheProvidersAndWritesNothing) {
    const RefusalCase &refusal = param();
    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    // Staging and finishing share one block, as a case does not say which of them refuses. A bad
    // batch can stop at the first call, while the user and the remark are first given at the
    // second.
    EXPECT_SERVER_ERROR(
        {
            import.stageDictionaryBatch(token, refusal.batch);
            import.finishDictionaryImport(token, refusal.user, fixedNow(), refusal.remark);
        },
        refusal.category, refusal.fragment);
    EXPECT_TRUE(rowsOf(server()).isEmpty());
}

TEST_P(DictionaryImportOnBackend, FinishesUnderItsOwnLimitAndLeavesTheSessionsOne) {
    server().setRequestLimits({std::chrono::seconds(7), 0});
    // As a workstation calls them, each call a request under the limit.
    const qint64 token
        = server().call(QStringLiteral("IniciarImportacionDiccionario")).toLongLong();
    // Past 100,000: the finish may take twice the statement limit, and only the finish.
    constexpr int staged = 100'001;
    // 100,001 passwords in steps of 5,000 make 21 calls: twenty full batches and a last one
    // holding just "clave100000".
    for (int first = 0; first < staged; first += 5000) {
        QStringList batch;
        for (int i = first; i < std::min(staged, first + 5000); ++i)
            batch.append(QStringLiteral("clave%1").arg(i));
        server().call(QStringLiteral("CargarLoteDiccionario"), {token, joinDictionaryBatch(batch)});
    }
    EXPECT_EQ(server()
                  .call(QStringLiteral("TerminarImportacionDiccionario"),
                        {token, QStringLiteral("ADMIN"), QString()})
                  .toLongLong(),
              staged);
    // PostgreSQL keeps the limit as a setting of the session, which can be read back. If the
    // finish left its doubled limit in place, this would show 14s instead of 7s.
    if (GetParam() == Backend::Postgres) {
        const DataPacket shown
            = server().fetch(QStringLiteral("DtsPTemporal"),
                             QStringLiteral("SELECT current_setting('statement_timeout')"));
        ASSERT_EQ(shown.rows.size(), 1);
        EXPECT_EQ(shown.rows[0][0].toString(), QStringLiteral("7s"));
    }
}

// A large import into a small dictionary, which the embedded server adds with the dictionary's
// indexes and counter's trigger set aside and built again: finished, it leaves them as they were
// and the counter exact; failed (in the insert, or in building an index again) or cancelled, it
// leaves the dictionary, its schema and its counter as they were.
struct LargeImportCase {
    const char *name;
    const char *sqlite; // run on the file before the import
    const char *postgres;
    // When this is false the import is cancelled, and the next field is not looked at.
    bool finish;
    bool fails;
};

// The trigger refuses one password among the 12,000, so the import fails over a single row. The
// unique index holds for the three rows added by hand, which begin with "Drago", "qwert" and
// "secre", and breaks at the second imported password.
const LargeImportCase largeImports[] = {
    {"Finished", "", "", true, false},
    {"Cancelled", "", "", false, false},
    {"FailingInTheInsert",
     "CREATE TRIGGER GN_DICLA_REFUSE BEFORE INSERT ON GN_DICLA WHEN NEW.NOM_CLAV = 'masiva777' "
     "BEGIN SELECT RAISE(ABORT, 'rechazada'); END",
     "CREATE FUNCTION refuse_password() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
     "NEW.NOM_CLAV = 'masiva777' THEN RAISE EXCEPTION 'rechazada'; END IF; RETURN NEW; END $$; "
     "CREATE TRIGGER GN_DICLA_REFUSE BEFORE INSERT ON GN_DICLA FOR EACH ROW EXECUTE FUNCTION "
     "refuse_password()",
     true, true},
    // Every imported password begins with "masiv".
    {"FailingInAnIndex", "CREATE UNIQUE INDEX GN_DICLA_UNICA ON GN_DICLA (substr(NOM_CLAV, 1, 5))",
     "CREATE UNIQUE INDEX GN_DICLA_UNICA ON GN_DICLA (substr(NOM_CLAV, 1, 5))", true, true},
};

using LargeDictionaryImport = BackendCase<LargeImportCase>;

// The dictionary's indexes and triggers as the database stores them.
QStringList dictionarySchema(const TestDatabase &database) {
    if (database.backend() == Backend::Sqlite) {
        // The stored SQL is part of the text, so an index built again under the same name with
        // another definition is noticed. Ordering by name keeps the order of creation from
        // mattering.
        return database.column(QStringLiteral(
            "SELECT type || ' ' || name || ': ' || sql FROM sqlite_master WHERE tbl_name = "
            "'GN_DICLA' AND type IN ('index', 'trigger') ORDER BY name"));
    }
    // PostgreSQL folds unquoted names to lower case, hence 'gn_dicla'. Triggers marked
    // tgisinternal are made by the database for constraints and are left out.
    return database.column(QStringLiteral(
        "SELECT indexdef FROM pg_indexes WHERE schemaname = current_schema() AND tablename = "
        "'gn_dicla' UNION ALL SELECT pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = "
        "'gn_dicla'::regclass AND NOT tgisinternal ORDER BY 1"));
}

TEST_P(LargeDictionaryImport, LeavesTheIndexesTriggersAndCounterRight) {
    const LargeImportCase &c = param();
    for (const char *password : {"Dragon", "qwerty", "secreto"})
        addByHand(server(), QString::fromUtf8(password));
    const QString setup
        = QString::fromUtf8(GetParam().backend == Backend::Sqlite ? c.sqlite : c.postgres);
    if (!setup.isEmpty())
        database.exec(setup);
    // Taken after the setup script, so the refusing trigger or the unique index is part of what
    // must still be there afterwards.
    const QStringList schema = dictionarySchema(database);
    // Two empty lists would compare as equal, so a query that finds nothing has to stop the test
    // here.
    ASSERT_GE(schema.size(), 5);
    const QStringList before = rowsOf(server());

    DictionaryImportBackend &import = importer(server());
    const qint64 token = import.beginDictionaryImport();
    // Past the size from which the embedded server builds the indexes again.
    constexpr int staged = 12'000;
    for (int first = 0; first < staged; first += 5000) {
        QStringList batch;
        for (int i = first; i < std::min(staged, first + 5000); ++i)
            batch.append(QStringLiteral("masiva%1").arg(i));
        // Sent with each of the three batches, it repeats a row of the table and must not count:
        // the finish still returns 12,000.
        batch.append(QStringLiteral("DRAGON")); // in the dictionary already
        import.stageDictionaryBatch(token, batch);
    }
    if (!c.finish) {
        import.cancelDictionaryImport(token);
    } else if (c.fails) {
        EXPECT_THROW(import.finishDictionaryImport(token, QStringLiteral("ADMIN"), fixedNow(), {}),
                     ServerError);
    } else {
        EXPECT_EQ(import.finishDictionaryImport(token, QStringLiteral("ADMIN"), fixedNow(), {}),
                  staged);
    }

    EXPECT_EQ(dictionarySchema(database), schema);
    const qint64 rows
        = database.column(QStringLiteral("SELECT count(*) FROM GN_DICLA")).value(0).toLongLong();
    // A finished import leaves 3 + 12,000 = 12,003 rows; the other cases leave the 3 from before.
    EXPECT_EQ(rows, c.finish && !c.fails ? before.size() + staged : before.size());
    // The stored total has to agree with a real count. It would be off if rows went in with the
    // trigger set aside and the total were not corrected.
    EXPECT_EQ(database.column(QStringLiteral("SELECT total FROM dictionary_count")),
              QStringList{QString::number(rows)});
    if (rows == before.size()) {
        EXPECT_EQ(rowsOf(server()), before);
    }
    // SQLite's check compares indexes with their tables and answers with the single row "ok" when
    // it finds nothing wrong.
    if (GetParam().backend == Backend::Sqlite) { // every index holds every row, and only those
        EXPECT_EQ(database.column(QStringLiteral("PRAGMA integrity_check")),
                  QStringList{QStringLiteral("ok")});
    }
    // The indexes answer as before: the password policy's lookup, the search by first letters.
    EXPECT_EQ(database.column(QStringLiteral(
                  "SELECT count(*) FROM GN_DICLA WHERE lower(NOM_CLAV) = 'masiva777'")),
              QStringList{QString::number(c.finish && !c.fails ? 1 : 0)});
    // "Dragon" is the one row beginning with d in each case, since the staged "DRAGON" is dropped
    // as a repeat.
    EXPECT_EQ(database.column(QStringLiteral(
                  "SELECT count(*) FROM GN_DICLA WHERE substr(lower(NOM_CLAV), 1, 1) = 'd'")),
              QStringList{QStringLiteral("1")});
}

struct FinishTimeCase {
    const char *name;
    qint64 limitMs;
    qint64 staged;
    qint64 expectedMs;
};

// Each 100,000 passwords, or part of that, get one statement limit, and there is at least one. So
// 100,001 takes two steps, 2 x 30,000 = 60,000 ms, and 14,000,000 takes 140, which gives 4,200,000
// ms. A limit of 0 means none and has to stay 0, since any other result would introduce one.
const FinishTimeCase finishTimeCases[] = {
    {"NothingStaged", 30'000, 0, 30'000},
    {"OneBatch", 30'000, 5'000, 30'000},
    {"ExactlyOneStep", 30'000, 100'000, 30'000},
    {"JustPastOneStep", 30'000, 100'001, 60'000},
    {"MillionsOfLines", 30'000, 14'000'000, 4'200'000},
    {"NoLimitStaysSo", 0, 14'000'000, 0},
};

class ImportFinishTimeOf : public ::testing::TestWithParam<FinishTimeCase> {};

TEST_P(ImportFinishTimeOf, GrowsWithWhatWasStaged) {
    const FinishTimeCase &c = GetParam();
    EXPECT_EQ(importFinishTime(std::chrono::milliseconds(c.limitMs), c.staged).count(),
              c.expectedMs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImportFinishTimeOf, ::testing::ValuesIn(finishTimeCases),
                         CaseName());

// The parameter here is the bare Backend. The two suites below carry a case along with it, so
// their tests read GetParam().backend and param().
INSTANTIATE_TEST_SUITE_P(Backends, DictionaryImportOnBackend,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());
INSTANTIATE_TEST_SUITE_P(Cases, LargeDictionaryImport,
                         ::testing::ValuesIn(onBothBackends(largeImports)), BackendCaseName());
INSTANTIATE_TEST_SUITE_P(Cases, DictionaryImportRefusal,
                         ::testing::ValuesIn(onBothBackends(refusals)), BackendCaseName());

} // namespace
} // namespace appserver::test
