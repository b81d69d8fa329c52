// Fetching rows from the file: how date-times are stored, many rows read alike, and what another
// program may have left there. What every backend serves is tested in
// tests/network/BackendTest.cpp.
#include "ServerTestSupport.h"

namespace appserver::test {
namespace {

const QString temporal = QStringLiteral("DtsPTemporal");

class Fetch : public ServerTest {
protected:
    // Goes through applyUpdates, so the row is stored by the server's own writing code and not by
    // raw SQL. ACT_HORA is set to fixedNow(), the moment whose stored text the test below spells
    // out.
    void addPassword(const QString &password, const QString &remark = {}) {
        server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                              {insertOf({{QStringLiteral("NOM_CLAV"), password},
                                         {QStringLiteral("OBS_ERVA"), remark},
                                         {QStringLiteral("ACT_HORA"), fixedNow()}})});
    }
};

TEST_F(Fetch, StoresDateTimesAsSortableTextToTheMillisecond) {
    addPassword(QStringLiteral("a"));
    // Concatenating an empty string makes the result an expression instead of the ACT_HORA column,
    // so the stored text comes back as it is in the file and not converted to a date-time.
    const DataPacket packet
        = server().fetch(temporal, QStringLiteral("SELECT ACT_HORA || '' AS texto FROM GN_DICLA"));
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0].toString(), QStringLiteral("2024-03-15 10:30:45.123"));
}

TEST_F(Fetch, ReadsRepeatedAndDistinctValuesAlikeOverManyRows) {
    // Opening the server first builds the tables; the raw INSERT below needs GN_DICLA to exist.
    server();
    {
        RawFile file(path());
        file.exec("BEGIN");
        // The recursion yields i from 0 to 9999. ACT_USUA cycles through three values, ACT_HORA
        // stays the same for seven rows in a row because i / 7 is an integer division, and
        // NOM_CLAV differs in each row. Row 9999 gets USU0, 1428 seconds after midnight (00:23:48)
        // and clave9999.
        file.exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999) "
                  "INSERT INTO GN_DICLA (ACT_USUA, ACT_HORA, NOM_CLAV) "
                  "SELECT 'USU' || (i % 3), strftime('%Y-%m-%d %H:%M:%f', '2024-01-01', "
                  "(i / 7) || ' seconds'), 'clave' || i FROM n");
        file.exec("COMMIT");
    }
    const DataPacket packet = server().fetch(
        QStringLiteral("DtsPGnDicla"),
        QStringLiteral("SELECT ACT_USUA, ACT_HORA, NOM_CLAV FROM GN_DICLA ORDER BY rowid"));
    ASSERT_EQ(packet.rows.size(), 10000);
    const QDateTime start(QDate(2024, 1, 1), QTime(0, 0));
    // ASSERT stops at the first wrong row and prints its number, so one fault does not produce
    // thousands of failures.
    for (int i = 0; i < 10000; ++i) {
        const QVariantList &row = packet.rows[i];
        ASSERT_EQ(row[0], QVariant(QStringLiteral("USU%1").arg(i % 3))) << i;
        ASSERT_EQ(row[1], QVariant(start.addSecs(i / 7))) << i;
        ASSERT_EQ(row[2], QVariant(QStringLiteral("clave%1").arg(i))) << i;
    }
}

struct StoredOddityCase {
    const char *name;
    const char *insert; // written behind the server's back
    const char *column;
    QVariant expected;
};

// What another program may have left in the file: read back as the column's type when it means
// the same, refused with a clear error when it cannot be read so.
const StoredOddityCase storedOddities[] = {
    {"SecondsWithoutMilliseconds", "INSERT INTO GN_DICLA (ACT_HORA) VALUES ('2024-05-01 10:00:00')",
     "ACT_HORA", QDateTime(QDate(2024, 5, 1), QTime(10, 0))},
    {"IsoSeparator", "INSERT INTO GN_DICLA (ACT_HORA) VALUES ('2024-05-01T10:00:01.5')", "ACT_HORA",
     QDateTime(QDate(2024, 5, 1), QTime(10, 0, 1, 500))},
    {"DateOnly", "INSERT INTO GN_DICLA (ACT_HORA) VALUES ('2024-05-01')", "ACT_HORA",
     QDateTime(QDate(2024, 5, 1), QTime(0, 0))},
    {"TrailingBlanks", "INSERT INTO GN_DICLA (NOM_CLAV) VALUES ('abc   ')", "NOM_CLAV",
     QStringLiteral("abc   ")},
    {"NumberInText", "INSERT INTO GN_DICLA (NOM_CLAV) VALUES (42)", "NOM_CLAV",
     QStringLiteral("42")},
};

// Fetch already brings the gtest fixture base, so the parameter comes from WithParamInterface;
// TestWithParam would add a second testing::Test base.
class FetchStoredOddity : public Fetch, public ::testing::WithParamInterface<StoredOddityCase> {};

TEST_P(FetchStoredOddity, ReadsAsTheColumnsType) {
    const StoredOddityCase &c = GetParam();
    server();
    RawFile(path()).exec(c.insert);
    // Just the column under test is selected, so its value is at row 0, column 0.
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT %1 FROM GN_DICLA").arg(QString::fromLatin1(c.column)));
    ASSERT_EQ(packet.rows.size(), 1);
    // The comparison covers the type too: 42 left in a text column must come back as the string
    // "42", since a QVariant holding a number does not equal one holding text.
    EXPECT_EQ(packet.rows[0][0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Oddities, FetchStoredOddity, ::testing::ValuesIn(storedOddities),
                         CaseName());

struct UnreadableCase {
    const char *name;
    const char *insert;
    const char *fragment;
};

// SQLite keeps a value it cannot convert to the column's type as it was written, so such rows can
// exist in a file. The fraction 2.5 must be refused, not rounded to 2 or 3. The first case also
// checks that the message quotes the value.
const UnreadableCase unreadableValues[] = {
    {"WordInATimestamp", "INSERT INTO GN_PSEGU (COD_MODU, ACT_HORA) VALUES (1, 'ayer')",
     "ACT_HORA guarda un valor que no es de tipo fecha y hora: \"ayer\""},
    {"WordInASmallInt", "INSERT INTO GN_PSEGU (COD_MODU, LON_MAXI) VALUES (1, 'mucho')",
     "LON_MAXI guarda un valor que no es de tipo número entero"},
    {"FractionInASmallInt", "INSERT INTO GN_PSEGU (COD_MODU, LON_MAXI) VALUES (1, 2.5)",
     "LON_MAXI guarda un valor que no es de tipo número entero"},
    {"WordInADouble", "INSERT INTO GN_PSEGU (COD_MODU, NUM_DBLO) VALUES (1, 'diez')",
     "NUM_DBLO guarda un valor que no es de tipo número"},
};

class FetchUnreadable : public Fetch, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(FetchUnreadable, IsAStatementErrorNamingColumnAndValue) {
    server();
    RawFile(path()).exec(GetParam().insert);
    // The error has to come out of fetch itself, not later when a caller reads the cell from the
    // packet.
    EXPECT_SERVER_ERROR(
        server().fetch(QStringLiteral("DtsPGpPSegu"), QStringLiteral("SELECT * FROM GN_PSEGU")),
        ErrorCategory::Statement, GetParam().fragment);
}

INSTANTIATE_TEST_SUITE_P(Values, FetchUnreadable, ::testing::ValuesIn(unreadableValues),
                         CaseName());

} // namespace
} // namespace appserver::test
