// The dictionary tab's search on each backend: the rows that hold the text typed (letter case
// ignored, LIKE's own characters standing for themselves), those that begin with it first, the
// same however the read is cut into packets; the counts under the grid; and, on PostgreSQL, the
// trigram index that answers it, or the search reading the table where the database cannot have
// that index.
#include "dictionary/DictionarySearch.h"
#include "appserver/PagedCommand.h"
#include "appserver/postgresql/PostgresServer.h"
#include "tests/network/TestDatabase.h"

#include <QCoreApplication>
#include <libpq-fe.h>

namespace appserver::test {
namespace {

using namespace Qt::StringLiterals;

const QString dicla = QStringLiteral("DtsPGnDicla");

// In this order, which is their identities' order.
// Letters beyond A to Z are left out: SQLite's lower() folds only those, PostgreSQL's every one.
const char *const passwords[] = {"zzab", "Ab%",  "a%b1", "xa%b", "A_B",  "ab",  "aXb", "a!b",
                                 "100%", "b_ab", "ABC",  "c!ab", "a\\b", "ñab", "ñAND"};

void fill(AppServer &server) {
    QList<RowDelta> rows;
    for (const char *password : passwords)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), QString::fromUtf8(password)},
                              {QStringLiteral("ACT_ESTA"), QStringLiteral("A")}}));
    server.applyUpdates(dicla, rows);
}

// The passwords a search shows, read packet by packet of packetRows (0: whole).
QStringList searched(AppServer &server, const QString &text, int packetRows) {
    const diccionario::DictionaryQuery query = diccionario::dictionaryRows(text, -1, false);
    QStringList found;
    const auto take = [&](const DataPacket &packet) {
        const qsizetype column = [&] {
            for (qsizetype c = 0; c < packet.columns.size(); ++c) {
                if (packet.columns[c].name.compare(u"NOM_CLAV", Qt::CaseInsensitive) == 0)
                    return c;
            }
            return qsizetype(-1);
        }();
        EXPECT_GE(column, 0);
        for (const QVariantList &row : packet.rows)
            found.append(row.value(column).toString().trimmed());
    };
    if (packetRows == 0) {
        take(server.fetch(dicla, query.command, query.params));
        return found;
    }
    PacketPlace place;
    for (int packets = 0; packets < 100; ++packets) {
        const DataPacket packet
            = server.fetchPacket(dicla, query.command, query.params, place, packetRows);
        take(packet);
        if (!packet.more)
            return found;
        place = packet.next;
    }
    ADD_FAILURE() << "the read never ends";
    return found;
}

struct SearchCase {
    const char *name;
    const char *typed;
    std::vector<const char *> prefixed; // in identity order
    std::vector<const char *> holding;  // the others, in identity order
};

const SearchCase searchCases[] = {
    // Fewer than three characters: only the passwords that begin with them.
    {"OneCharacter", "a", {"Ab%", "a%b1", "A_B", "ab", "aXb", "a!b", "ABC", "a\\b"}, {}},
    {"TwoCharactersLetterCaseIgnored", "aB", {"Ab%", "ab", "ABC"}, {}},
    {"ShortPercentIsItself", "a%", {"a%b1"}, {}},
    {"ShortUnderscoreIsItself", "A_", {"A_B"}, {}},
    {"ShortEscapeIsItself", "a!", {"a!b"}, {}},
    {"ShortBackslashIsItself", "a\\", {"a\\b"}, {}},
    {"LonePercent", "%", {}, {}},
    {"LoneUnderscoreHeldOnly", "_", {}, {}},
    {"ShortNotFound", "qq", {}, {}},
    {"ShortNonAsciiAsTyped", "ñA", {"ñab", "ñAND"}, {}},
    {"ShortNonAscii", "ñ", {"ñab", "ñAND"}, {}},
    // Three or more: those that begin with the text, then those that hold it.
    {"LetterCaseIgnored", "aB%", {"Ab%"}, {}},
    {"HoldingToo", "zab", {}, {"zzab"}},
    {"PercentIsItself", "a%b", {"a%b1"}, {"xa%b"}},
    {"UnderscoreIsItself", "_ab", {}, {"b_ab"}},
    {"EscapeIsItself", "!ab", {}, {"c!ab"}},
    {"BackslashIsItself", "a\\b", {"a\\b"}, {}},
    {"PercentAtTheEnd", "00%", {}, {"100%"}},
    {"NotFound", "qqq", {}, {}},
    {"NonAsciiAsTyped", "ñAn", {"ñAND"}, {}},
};

using DictionarySearch = ::testing::TestWithParam<OnBackend<SearchCase>>;

TEST_P(DictionarySearch, ShowsTheRowsThatBeginWithTheTextFirstInEveryPacketSize) {
    const auto &[backend, c] = GetParam();
    TestDatabase database(backend);
    if (!database.available())
        GTEST_SKIP() << noPostgres;
    const std::unique_ptr<AppServer> server = database.open();
    fill(*server);
    QStringList expected;
    for (const char *password : c.prefixed)
        expected.append(QString::fromUtf8(password));
    for (const char *password : c.holding)
        expected.append(QString::fromUtf8(password));
    const QString typed = QString::fromUtf8(c.typed);
    for (const int packetRows : {1, 2, 3, 250})
        EXPECT_EQ(searched(*server, typed, packetRows), expected) << packetRows << " rows a packet";
    // Whole, each part may come in any order.
    QStringList whole = searched(*server, typed, 0);
    const qsizetype firstPart = static_cast<qsizetype>(c.prefixed.size());
    ASSERT_EQ(whole.size(), expected.size());
    QStringList first = whole.mid(0, firstPart), rest = whole.mid(firstPart);
    first.sort();
    rest.sort();
    QStringList expectedFirst = expected.mid(0, firstPart), expectedRest = expected.mid(firstPart);
    expectedFirst.sort();
    expectedRest.sort();
    EXPECT_EQ(first, expectedFirst);
    EXPECT_EQ(rest, expectedRest);

    const diccionario::DictionaryCount count = diccionario::countDictionary(*server, typed);
    EXPECT_EQ(count.total, static_cast<qint64>(std::size(passwords)));
    EXPECT_EQ(count.found, expected.size());
    EXPECT_FALSE(count.moreThanBound);
    // The total given is taken as counted: a keystroke counts only the matches.
    EXPECT_EQ(diccionario::countDictionary(*server, typed, 99).total, 99);
}

INSTANTIATE_TEST_SUITE_P(Cases, DictionarySearch, ::testing::ValuesIn(onBothBackends(searchCases)),
                         BackendCaseName());

using DictionarySearchOnBackend = BothBackends;

TEST_P(DictionarySearchOnBackend, ShowsEveryRowOnceWhenOthersAddRowsBetweenPackets) {
    fill(server());
    const std::unique_ptr<AppServer> other = database.open();
    struct Typed {
        QString text;
        QStringList once;  // there throughout
        QStringList never; // there throughout, holding the text without beginning with it
        bool holdingShown; // of the added rows, those that only hold the text
    };
    const Typed typed[] = {
        {u"ab"_s, {u"Ab%"_s, u"ab"_s, u"ABC"_s}, {u"zzab"_s, u"b_ab"_s, u"ñab"_s}, false},
        {u"!ab"_s, {u"c!ab"_s, u"!abA"_s, u"!abB"_s, u"y!abC"_s, u"y!abD"_s}, {}, true},
    };
    other->applyUpdates(
        dicla, {insertOf({{u"NOM_CLAV"_s, u"!abA"_s}}), insertOf({{u"NOM_CLAV"_s, u"y!abC"_s}}),
                insertOf({{u"NOM_CLAV"_s, u"!abB"_s}}), insertOf({{u"NOM_CLAV"_s, u"y!abD"_s}})});
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.text.toStdString());
        const diccionario::DictionaryQuery query = diccionario::dictionaryRows(t.text, -1, false);
        QStringList found;
        PacketPlace place;
        for (int packets = 0; packets < 20; ++packets) {
            const DataPacket packet
                = server().fetchPacket(dicla, query.command, query.params, place, 2);
            for (const QVariantList &row : packet.rows)
                found.append(row.value(3).toString().trimmed());
            if (!packet.more)
                break;
            place = packet.next;
            // One that begins with the text and one that holds it, each time.
            other->applyUpdates(
                dicla, {insertOf({{u"NOM_CLAV"_s, u"%1-%2"_s.arg(t.text).arg(packets)}}),
                        insertOf({{u"NOM_CLAV"_s, u"x-%1-%2"_s.arg(t.text).arg(packets)}})});
        }
        for (const QString &password : t.once)
            EXPECT_EQ(found.count(password), 1) << password.toStdString();
        for (const QString &password : t.never)
            EXPECT_EQ(found.count(password), 0) << password.toStdString();
        // Those that begin with the text, the added ones among them, come before every other.
        qsizetype lastPrefixed = -1, firstOther = found.size(), added = 0;
        for (qsizetype i = 0; i < found.size(); ++i) {
            if (found[i].startsWith(t.text, Qt::CaseInsensitive))
                lastPrefixed = i;
            else
                firstOther = std::min(firstOther, i);
            added += found[i].startsWith(u"x-"_s) ? 1 : 0;
        }
        EXPECT_LT(lastPrefixed, firstOther) << found.join(u' ').toStdString();
        EXPECT_EQ(added > 0, t.holdingShown) << found.join(u' ').toStdString();
    }
}

TEST_P(DictionarySearchOnBackend, CountsMatchesOnlyUpToItsBound) {
    server(); // the schema
    database.exec(QStringLiteral(
        "INSERT INTO GN_DICLA (NOM_CLAV) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
        "FROM n WHERE i < 1200) SELECT 'clave' || i FROM n"));
    const diccionario::DictionaryCount many = diccionario::countDictionary(server(), u"clave"_s);
    EXPECT_EQ(many.total, 1200);
    EXPECT_TRUE(many.moreThanBound);
    EXPECT_EQ(many.found, diccionario::countBound);
    EXPECT_EQ(diccionario::countText(many, true), u"más de 1000 de 1200 claves"_s);
    const diccionario::DictionaryCount few = diccionario::countDictionary(server(), u"clave11"_s);
    EXPECT_FALSE(few.moreThanBound);
    EXPECT_EQ(few.found, 111); // clave11, clave110..119, clave1100..1199
    // A short search that begins them all stops at the bound too.
    const diccionario::DictionaryCount initial = diccionario::countDictionary(server(), u"C"_s);
    EXPECT_TRUE(initial.moreThanBound);
    EXPECT_EQ(initial.found, diccionario::countBound);
    // Each backend's own count, as the server names its SQL, and the portable one on either.
    const diccionario::SqlDialect own = diccionario::serverDialect(server());
    EXPECT_EQ(own, GetParam() == Backend::Sqlite ? diccionario::SqlDialect::Portable
                                                 : diccionario::SqlDialect::Postgresql);
    for (const diccionario::SqlDialect dialect : {own, diccionario::SqlDialect::Portable}) {
        const auto found = [&](const QString &search) {
            return diccionario::countDictionary(server(), search, std::nullopt, dialect).found;
        };
        EXPECT_EQ(found(u"cL"_s), diccionario::countBound);
        EXPECT_EQ(found(u"z"_s), 0);
        EXPECT_EQ(found(u"clave11"_s), 111);
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, DictionarySearchOnBackend,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

struct CountCase {
    const char *name;
    diccionario::DictionaryCount count;
    bool searching;
    const char *text;
};

const CountCase countCases[] = {
    {"One", {1, 1, false}, false, "1 clave"},
    {"Many", {1234567, 1234567, false}, false, "1.234.567 claves"},
    {"Found", {5, 3, false}, true, "3 de 5 claves"},
    {"NoneFound", {5, 0, false}, true, "0 de 5 claves"},
    {"MoreThanTheBound", {1000000, 1000, true}, true, "más de 1000 de 1.000.000 claves"},
};

class CountTextOf : public ::testing::TestWithParam<CountCase> {};

TEST_P(CountTextOf, ReadsAsTheGridShowsIt) {
    EXPECT_EQ(diccionario::countText(GetParam().count, GetParam().searching),
              QString::fromUtf8(GetParam().text));
}

INSTANTIATE_TEST_SUITE_P(Counts, CountTextOf, ::testing::ValuesIn(countCases), CaseName());

// A database whose role may create tables but not extensions, and that has no pg_trgm: the
// server starts, says once that the search reads the table, and finds the same rows.
TEST(DictionarySearchWithoutTrigrams, ReadsTheTableAndSaysSo) {
    const QString cluster = postgresConnectionString();
    if (cluster.isEmpty())
        GTEST_SKIP() << noPostgres;
    const QByteArray name
        = "tvx_sin_trigramas_" + QByteArray::number(QCoreApplication::applicationPid());
    PGconn *admin = PQconnectdb(cluster.toUtf8().constData());
    ASSERT_EQ(PQstatus(admin), CONNECTION_OK) << PQerrorMessage(admin);
    PQsetNoticeProcessor(
        admin, [](void *, const char *) {}, nullptr);
    const auto run = [](PGconn *connection, const QByteArray &sql) {
        PGresult *result = PQexec(connection, sql.constData());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK
                        || PQresultStatus(result) == PGRES_TUPLES_OK;
        EXPECT_TRUE(ok) << sql.constData() << ": " << PQresultErrorMessage(result);
        PQclear(result);
    };
    run(admin, "DROP DATABASE IF EXISTS " + name);
    PQclear(PQexec(admin, "DROP ROLE IF EXISTS " + name));
    run(admin, "CREATE ROLE " + name + " LOGIN");
    run(admin, "CREATE DATABASE " + name);
    run(admin, "GRANT CONNECT ON DATABASE " + name + " TO " + name);
    // The lookup queries' role, which only an administrator creates.
    PQclear(PQexec(admin, "CREATE ROLE tarvex_consulta NOLOGIN"));
    run(admin, "GRANT tarvex_consulta TO " + name);
    {
        PGconn *inside
            = PQconnectdb((cluster + QStringLiteral(" dbname=") + QString::fromLatin1(name))
                              .toUtf8()
                              .constData());
        run(inside, "GRANT CREATE, USAGE ON SCHEMA public TO " + name);
        PQfinish(inside);
    }
    QStringList notices;
    setServerNoticeHandler([&](const QString &line) { notices.append(line); });
    {
        const QString connection
            = cluster + QStringLiteral(" dbname=%1 user=%1").arg(QString::fromLatin1(name));
        const std::unique_ptr<AppServer> server = openPostgresServer(connection, fixedNow);
        fill(*server);
        EXPECT_EQ(searched(*server, u"a%b"_s, 2), (QStringList{u"a%b1"_s, u"xa%b"_s}));
        EXPECT_EQ(searched(*server, u"aB"_s, 2), (QStringList{u"Ab%"_s, u"ab"_s, u"ABC"_s}));
        // Once per database, not per session.
        openPostgresServer(connection, fixedNow);
    }
    setServerNoticeHandler(nullptr);
    {
        PGconn *inside
            = PQconnectdb((cluster + QStringLiteral(" dbname=") + QString::fromLatin1(name))
                              .toUtf8()
                              .constData());
        PGresult *index
            = PQexec(inside, "SELECT to_regclass('gn_dicla_nom_clav_trigramas') IS NULL");
        EXPECT_EQ(QByteArrayView(PQgetvalue(index, 0, 0)), "t");
        PQclear(index);
        PQfinish(inside);
    }
    ASSERT_EQ(notices.size(), 1) << notices.join(u'\n').toStdString();
    EXPECT_TRUE(notices.front().startsWith(u"aviso: "));
    EXPECT_TRUE(notices.front().contains(u"pg_trgm"));
    run(admin, "DROP DATABASE " + name + " WITH (FORCE)");
    run(admin, "DROP ROLE " + name);
    PQfinish(admin);
}

TEST(DictionarySearchWithTrigrams, HasItsIndexOnPostgres) {
    TestDatabase database(Backend::Postgres);
    if (!database.available())
        GTEST_SKIP() << noPostgres;
    database.open();
    EXPECT_EQ(database.column(QStringLiteral(
                  "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND "
                  "indexname = 'gn_dicla_nom_clav_trigramas'")),
              QStringList{QStringLiteral("gn_dicla_nom_clav_trigramas")});
}

// A dictionary on PostgreSQL whose last quarter begins with "sol", analyzed.
class DictionarySearchByInitials : public ::testing::Test {
protected:
    void fill(int rows) {
        database.open();
        database.exec(u"INSERT INTO GN_DICLA (NOM_CLAV) WITH RECURSIVE n(i) AS (SELECT 1 UNION "
                      "ALL SELECT i + 1 FROM n WHERE i < %1) SELECT CASE WHEN i > %2 THEN 'sol' "
                      "ELSE 'luna' END || i FROM n"_s.arg(rows)
                          .arg(rows / 4 * 3));
        database.exec(u"ANALYZE GN_DICLA"_s);
    }
    void SetUp() override {
        if (!database.available())
            GTEST_SKIP() << noPostgres;
    }
    TestDatabase database{Backend::Postgres};
};

// Statistics of the first characters would have PostgreSQL read the table, or walk the row
// identity's index, for a letter that begins many passwords lying together; an ANALYZE (the
// import's, autovacuum's) must gather none for them.
TEST_F(DictionarySearchByInitials, GathersNoStatisticsOfTheFirstCharactersOnPostgres) {
    fill(2000);
    const QString statistics = QStringLiteral(
        "SELECT tablename FROM pg_stats WHERE schemaname = current_schema() AND tablename IN "
        "('gn_dicla_nom_clav_lower', 'gn_dicla_nom_clav_inicial', 'gn_dicla_nom_clav_iniciales')");
    EXPECT_EQ(database.column(statistics), QStringList{QStringLiteral("gn_dicla_nom_clav_lower")});
}

// A search of 1 or 2 characters reads the index of its first characters on PostgreSQL, for a
// packet and for the count, never the whole table nor the row identity's index from its start:
// its condition must stay that index's very expression.
TEST_F(DictionarySearchByInitials, ReadsTheIndexOfFirstCharactersOnPostgres) {
    fill(20000);
    // The query as the server runs it, its one parameter written in.
    const auto withValue = [](const diccionario::DictionaryQuery &query) {
        EXPECT_EQ(query.params.size(), 1);
        QString command = query.command;
        return command.replace(u'?', u"'%1'"_s.arg(query.params.value(0).toString()));
    };
    const auto plan = [&](const QString &command) {
        return database.column(u"EXPLAIN (FORMAT JSON) "_s + command).join(u'\n');
    };
    const struct {
        QString search;
        QString index;
    } initials[] = {{u"S"_s, u"\"gn_dicla_nom_clav_inicial\""_s},
                    {u"sO"_s, u"\"gn_dicla_nom_clav_iniciales\""_s}};
    for (const auto &[search, index] : initials) {
        SCOPED_TRACE(search.toStdString());
        const QString count = plan(
            withValue(diccionario::boundedCount(search, diccionario::SqlDialect::Postgresql)));
        EXPECT_TRUE(count.contains(index)) << count.toStdString();
        EXPECT_FALSE(count.contains(u"Seq Scan"_s)) << count.toStdString();
        const QString rows = withValue(diccionario::dictionaryRows(search, -1, false));
        const std::optional<PagedShape> shape = pagedShape(rows);
        ASSERT_TRUE(shape);
        const QString packet
            = plan(pagedQuery(rows, *shape, QString(rowIdentityColumn), {}, u"251"_s));
        EXPECT_TRUE(packet.contains(index)) << packet.toStdString();
        EXPECT_FALSE(packet.contains(u"\"gn_dicla_tvx_fila\""_s)) << packet.toStdString();
    }
}

} // namespace
} // namespace appserver::test
