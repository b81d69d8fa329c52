// Fetching rows: values come back with the types of their columns, every '?' binds a parameter,
// and expressions are typed by their values.
#include "ServerTestSupport.h"

namespace appserver::test {
namespace {

const QString temporal = QStringLiteral("DtsPTemporal");

class Fetch : public ServerTest {
protected:
    void addPassword(const QString &password, const QString &remark = {}) {
        server().applyUpdates(QStringLiteral("DtsPGnDicla"),
                              {insertOf({{QStringLiteral("NOM_CLAV"), password},
                                         {QStringLiteral("OBS_ERVA"), remark},
                                         {QStringLiteral("ACT_HORA"), fixedNow()}})});
    }
    DataPacket passwordsWhere(const QString &condition, const QVariantList &params) {
        return server().fetch(QStringLiteral("DtsPGnDicla"),
                              QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA WHERE ") + condition,
                              params);
    }
};

TEST_F(Fetch, GivesBackEveryValueWithTheTypeOfItsColumn) {
    const QDateTime stamp(QDate(1999, 12, 31), QTime(23, 59, 59, 999));
    server().applyUpdates(QStringLiteral("DtsPGpPSegu"),
                          {insertOf({{QStringLiteral("COD_MODU"), 1},
                                     {QStringLiteral("ACT_USUA"), QStringLiteral("ADMIN")},
                                     {QStringLiteral("ACT_HORA"), stamp},
                                     {QStringLiteral("LON_MAXI"), -32768},
                                     {QStringLiteral("NUM_DBLO"), 0.1},
                                     {QStringLiteral("NOM_DOMI"), QStringLiteral("Compañía Ñandú")},
                                     {QStringLiteral("CON_NUCA"), QStringLiteral("")},
                                     {QStringLiteral("CON_TDIN"), QVariant()}})});
    const DataPacket packet
        = server().fetch(QStringLiteral("DtsPGpPSegu"), QStringLiteral("SELECT * FROM GN_PSEGU"));
    ASSERT_EQ(packet.rows.size(), 1);
    const QVariantList &row = packet.rows[0];
    const auto value
        = [&](const char *name) { return row[columnIndex(packet, QString::fromLatin1(name))]; };

    EXPECT_EQ(value("COD_MODU").typeId(), QMetaType::Int);
    EXPECT_EQ(value("COD_MODU").toInt(), 1);
    EXPECT_EQ(value("LON_MAXI").toInt(), -32768);
    EXPECT_EQ(value("ACT_USUA").typeId(), QMetaType::QString);
    EXPECT_EQ(value("ACT_USUA").toString(), QStringLiteral("ADMIN")); // never padded
    EXPECT_EQ(value("ACT_HORA").typeId(), QMetaType::QDateTime);
    EXPECT_EQ(value("ACT_HORA").toDateTime(), stamp);
    EXPECT_EQ(value("NUM_DBLO").typeId(), QMetaType::Double);
    EXPECT_EQ(value("NUM_DBLO").toDouble(), 0.1);
    EXPECT_EQ(value("NOM_DOMI").toString(), QStringLiteral("Compañía Ñandú"));
    EXPECT_EQ(value("CON_NUCA").typeId(), QMetaType::QString); // empty is not NULL
    EXPECT_TRUE(value("CON_NUCA").toString().isEmpty());
    EXPECT_FALSE(value("CON_TDIN").isValid());
    EXPECT_FALSE(value("PED_CLAV").isValid());
}

TEST_F(Fetch, StoresDateTimesAsSortableTextToTheMillisecond) {
    addPassword(QStringLiteral("a"));
    const DataPacket packet
        = server().fetch(temporal, QStringLiteral("SELECT ACT_HORA || '' AS texto FROM GN_DICLA"));
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0].toString(), QStringLiteral("2024-03-15 10:30:45.123"));
}

TEST_F(Fetch, TypesExpressionsByTheirValues) {
    addPassword(QStringLiteral("abc"));
    addPassword(QStringLiteral("de"));
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT count(*) AS n, sum(length(NOM_CLAV)) * 0.5 AS mitad, "
                                 "upper(max(NOM_CLAV)) AS mayor, NULL AS nada, "
                                 "NOM_CLAV AS clave FROM GN_DICLA"));
    ASSERT_EQ(packet.columns.size(), 5);
    EXPECT_EQ(packet.columns[0].type, ColumnType::Integer);
    EXPECT_EQ(packet.rows[0][0], QVariant(2));
    EXPECT_EQ(packet.columns[1].type, ColumnType::Double);
    EXPECT_EQ(packet.rows[0][1], QVariant(2.5));
    EXPECT_EQ(packet.columns[2].type, ColumnType::String);
    EXPECT_EQ(packet.columns[2].width, 2);
    EXPECT_EQ(packet.columns[3].type, ColumnType::String);
    EXPECT_FALSE(packet.rows[0][3].isValid());
    // A renamed column keeps its declared type.
    EXPECT_EQ(packet.columns[4].type, ColumnType::String);
    EXPECT_EQ(packet.columns[4].width, 100);
    EXPECT_TRUE(packet.columns[4].fixed);
}

TEST_F(Fetch, MakesAColumnOfWholeAndFractionalNumbersDouble) {
    const DataPacket packet
        = server().fetch(temporal, QStringLiteral("SELECT 1 AS x UNION ALL SELECT 2.5"));
    EXPECT_EQ(packet.columns[0].type, ColumnType::Double);
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(packet.rows[0][0].typeId(), QMetaType::Double);
    EXPECT_EQ(packet.rows[0][0].toDouble(), 1.0);
}

TEST_F(Fetch, ServesAnEmptyResultWithItsColumns) {
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("select cod_usua, nom_usua\nfrom gn_usuar WHERE 1=0"));
    EXPECT_TRUE(packet.rows.isEmpty());
    ASSERT_EQ(packet.columns.size(), 2);
    EXPECT_EQ(packet.columns[1].name, QStringLiteral("nom_usua"));
    EXPECT_EQ(packet.columns[1].width, 40);
}

TEST_F(Fetch, BindsEachValueAsDataNeverAsSql) {
    const QString quoted = QStringLiteral("O'Brien");
    const QString injection = QStringLiteral("x'; DROP TABLE GN_DICLA; --");
    addPassword(quoted);
    addPassword(injection);
    addPassword(QStringLiteral("otra"));

    for (const QString &value : {quoted, injection}) {
        const DataPacket packet = passwordsWhere(QStringLiteral("NOM_CLAV = ?"), {value});
        ASSERT_EQ(packet.rows.size(), 1) << value.toStdString();
        EXPECT_EQ(packet.rows[0][0].toString(), value);
    }
    EXPECT_TRUE(passwordsWhere(QStringLiteral("NOM_CLAV = ?"), {QStringLiteral("' OR '1'='1")})
                    .rows.isEmpty());
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_DICLA")).size(), 3);
}

TEST_F(Fetch, BindsParametersByPositionWithTheirTypes) {
    addPassword(QStringLiteral("uno"), QStringLiteral("primera"));
    addPassword(QStringLiteral("dos"), QStringLiteral("segunda"));
    const DataPacket packet = server().fetch(
        temporal,
        QStringLiteral(
            "SELECT NOM_CLAV FROM GN_DICLA WHERE OBS_ERVA = ? AND ACT_HORA = ? AND ? = 7"),
        {QStringLiteral("segunda"), fixedNow(), 7});
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0].toString(), QStringLiteral("dos"));
    EXPECT_FALSE(packet.rows[0].isEmpty());
    EXPECT_EQ(passwordsWhere(QStringLiteral("OBS_ERVA IS ?"), {QVariant()}).rows.size(), 0);
}

TEST_F(Fetch, ReadsRepeatedAndDistinctValuesAlikeOverManyRows) {
    server();
    {
        RawFile file(path());
        file.exec("BEGIN");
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
    for (int i = 0; i < 10000; ++i) {
        const QVariantList &row = packet.rows[i];
        ASSERT_EQ(row[0], QVariant(QStringLiteral("USU%1").arg(i % 3))) << i;
        ASSERT_EQ(row[1], QVariant(start.addSecs(i / 7))) << i;
        ASSERT_EQ(row[2], QVariant(QStringLiteral("clave%1").arg(i))) << i;
    }
}

struct ParameterCase {
    const char *name;
    const char *condition;
    int count;
    const char *fragment;
};

const ParameterCase refusedParameters[] = {
    {"TooFew", "NOM_CLAV = ? AND OBS_ERVA = ?", 1, "2 parámetros"},
    {"TooMany", "NOM_CLAV = ?", 2, "se recibieron 2"},
    {"NoneExpected", "1 = 1", 1, "0 parámetros"},
    {"Named", "NOM_CLAV = :clave", 1, ":clave"},
    {"Numbered", "NOM_CLAV = ?1", 1, "?1"},
    {"Dollar", "NOM_CLAV = $clave", 1, "$clave"},
};

class FetchParameters : public Fetch, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(FetchParameters, AreRefusedUnlessOnePerQuestionMark) {
    const ParameterCase &c = GetParam();
    QVariantList params;
    for (int i = 0; i < c.count; ++i)
        params.append(QStringLiteral("x"));
    EXPECT_SERVER_ERROR(passwordsWhere(QString::fromUtf8(c.condition), params),
                        ErrorCategory::Refused, c.fragment);
}

INSTANTIATE_TEST_SUITE_P(Parameters, FetchParameters, ::testing::ValuesIn(refusedParameters),
                         CaseName());

TEST_F(Fetch, RefusesAnUnknownProvider) {
    EXPECT_SERVER_ERROR(server().fetch(QStringLiteral("DtsPGnNadie"), QStringLiteral("SELECT 1")),
                        ErrorCategory::Refused, "DtsPGnNadie");
}

TEST_F(Fetch, FindsProvidersWhateverTheirLetterCase) {
    EXPECT_NO_THROW(
        server().fetch(QStringLiteral("dtspgnusuar"), QStringLiteral("SELECT * FROM gn_usuar")));
}

TEST_F(Fetch, ReportsABadQueryAsAStatementError) {
    EXPECT_SERVER_ERROR(server().fetch(temporal, QStringLiteral("SELECT * FROM NO_EXISTE")),
                        ErrorCategory::Statement, "NO_EXISTE");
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

class FetchStoredOddity : public Fetch, public ::testing::WithParamInterface<StoredOddityCase> {};

TEST_P(FetchStoredOddity, ReadsAsTheColumnsType) {
    const StoredOddityCase &c = GetParam();
    server();
    RawFile(path()).exec(c.insert);
    const DataPacket packet = server().fetch(
        temporal, QStringLiteral("SELECT %1 FROM GN_DICLA").arg(QString::fromLatin1(c.column)));
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(packet.rows[0][0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(Oddities, FetchStoredOddity, ::testing::ValuesIn(storedOddities),
                         CaseName());

struct UnreadableCase {
    const char *name;
    const char *insert;
    const char *fragment;
};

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
    EXPECT_SERVER_ERROR(
        server().fetch(QStringLiteral("DtsPGpPSegu"), QStringLiteral("SELECT * FROM GN_PSEGU")),
        ErrorCategory::Statement, GetParam().fragment);
}

INSTANTIATE_TEST_SUITE_P(Values, FetchUnreadable, ::testing::ValuesIn(unreadableValues),
                         CaseName());

} // namespace
} // namespace appserver::test
