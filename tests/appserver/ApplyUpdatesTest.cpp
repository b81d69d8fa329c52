// Applying a client's changes: one transaction per list, rows found by key and where-fields so
// that no one's change is overwritten unseen, values checked against their columns.
#include "ServerTestSupport.h"

namespace appserver::test {
namespace {

const QString psegu = QStringLiteral("DtsPGpPSegu");
const QString dicla = QStringLiteral("DtsPGnDicla");
const QStringList moduleKey{QStringLiteral("COD_MODU")};

DataPacket readRecord(AppServer &server) {
    return server.fetch(psegu, QStringLiteral("SELECT * FROM GN_PSEGU ORDER BY COD_MODU"));
}

DataPacket readDictionary(AppServer &server) {
    return server.fetch(dicla, QStringLiteral("SELECT * FROM GN_DICLA ORDER BY rowid"));
}

QVariant valueOf(const DataPacket &packet, qsizetype row, const char *column) {
    return packet.rows[row][columnIndex(packet, QString::fromLatin1(column))];
}

class ApplyUpdates : public ServerTest {
protected:
    void SetUp() override {
        server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 1},
                                                {QStringLiteral("USA_LOMA"), QStringLiteral("S")},
                                                {QStringLiteral("LON_MAXI"), 8},
                                                {QStringLiteral("ACT_HORA"), fixedNow()}})});
    }
};

TEST_F(ApplyUpdates, InsertsTheInUpdateFieldsOnly) {
    RowDelta insert = insertOf({{QStringLiteral("COD_MODU"), 2},
                                {QStringLiteral("ACT_ESTA"), QStringLiteral("A")},
                                {QStringLiteral("LON_MINI"), 4}});
    for (FieldDelta &field : insert.fields) {
        if (field.name == u"LON_MINI")
            field.flags = InWhere; // not written
    }
    server().applyUpdates(psegu, {insert});
    const DataPacket packet = readRecord(server());
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(valueOf(packet, 1, "ACT_ESTA"), QVariant(QStringLiteral("A")));
    EXPECT_FALSE(valueOf(packet, 1, "LON_MINI").isValid());
}

TEST_F(ApplyUpdates, ModifiesOnlyTheChangedFieldsOfTheRowFoundByItsKey) {
    server().applyUpdates(
        psegu, {insertOf({{QStringLiteral("COD_MODU"), 2}, {QStringLiteral("LON_MAXI"), 8}})});
    const DataPacket before = readRecord(server());
    RowDelta modify = changeOf(
        ChangeKind::Modify, before, 0,
        {{QStringLiteral("LON_MAXI"), 6}, {QStringLiteral("ACT_ESTA"), QStringLiteral("M")}},
        moduleKey);
    server().applyUpdates(psegu, {modify});
    const DataPacket after = readRecord(server());
    EXPECT_EQ(valueOf(after, 0, "LON_MAXI"), QVariant(6));
    EXPECT_EQ(valueOf(after, 0, "ACT_ESTA"), QVariant(QStringLiteral("M")));
    EXPECT_EQ(valueOf(after, 0, "USA_LOMA"), QVariant(QStringLiteral("S")));
    EXPECT_EQ(valueOf(after, 1, "LON_MAXI"), QVariant(8)); // the other row is untouched
}

TEST_F(ApplyUpdates, ModifiesAKeyField) {
    const DataPacket before = readRecord(server());
    server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, before, 0,
                                           {{QStringLiteral("COD_MODU"), 5}}, moduleKey)});
    EXPECT_EQ(valueOf(readRecord(server()), 0, "COD_MODU"), QVariant(5));
}

TEST_F(ApplyUpdates, DeletesTheRowFoundByItsKey) {
    server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), 2}})});
    server().applyUpdates(psegu,
                          {changeOf(ChangeKind::Delete, readRecord(server()), 0, {}, moduleKey)});
    const DataPacket after = readRecord(server());
    ASSERT_EQ(after.rows.size(), 1);
    EXPECT_EQ(valueOf(after, 0, "COD_MODU"), QVariant(2));
}

TEST_F(ApplyUpdates, TouchesExactlyOneOfTwinRowsInATableWithoutKey) {
    const Values twin{{QStringLiteral("NOM_CLAV"), QStringLiteral("123456")},
                      {QStringLiteral("ACT_HORA"), fixedNow()}};
    server().applyUpdates(dicla, {insertOf(twin), insertOf(twin)});
    server().applyUpdates(dicla,
                          {changeOf(ChangeKind::Modify, readDictionary(server()), 1,
                                    {{QStringLiteral("OBS_ERVA"), QStringLiteral("revisada")}})});
    DataPacket packet = readDictionary(server());
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(int(!valueOf(packet, 0, "OBS_ERVA").isNull())
                  + int(!valueOf(packet, 1, "OBS_ERVA").isNull()),
              1);

    server().applyUpdates(dicla, {changeOf(ChangeKind::Delete, packet, 0)});
    EXPECT_EQ(readDictionary(server()).rows.size(), 1);
}

TEST_F(ApplyUpdates, FindsARowWrittenWithTrailingBlanksOrAnotherDateSpelling) {
    server();
    RawFile(path()).exec("INSERT INTO GN_DICLA (NOM_CLAV, ACT_HORA) VALUES ('abc   ', "
                         "'2024-05-01 10:00:00')");
    const DataPacket packet = readDictionary(server());
    RowDelta modify = changeOf(ChangeKind::Modify, packet, 0,
                               {{QStringLiteral("ACT_ESTA"), QStringLiteral("M")}});
    modify.fields[3].oldValue = QStringLiteral("abc"); // as a client that trims would send it
    server().applyUpdates(dicla, {modify});
    EXPECT_EQ(valueOf(readDictionary(server()), 0, "ACT_ESTA"), QVariant(QStringLiteral("M")));
}

TEST_F(ApplyUpdates, StoresFixedStringsWithoutTrailingBlanks) {
    const QString padded = QStringLiteral("clave") + QString(200, u' '); // wider than CHAR(100)
    server().applyUpdates(dicla, {insertOf({{QStringLiteral("NOM_CLAV"), padded},
                                            {QStringLiteral("OBS_ERVA"), QStringLiteral("  ")}})});
    const DataPacket packet = readDictionary(server());
    EXPECT_EQ(valueOf(packet, 0, "NOM_CLAV"), QVariant(QStringLiteral("clave")));
    EXPECT_EQ(valueOf(packet, 0, "OBS_ERVA"), QVariant(QStringLiteral(""))); // blank, not NULL
}

TEST_F(ApplyUpdates, StoresValuesAsDataNeverAsSql) {
    const QString injection = QStringLiteral("'); DROP TABLE GN_DICLA; --");
    server().applyUpdates(dicla, {insertOf({{QStringLiteral("NOM_CLAV"), injection}})});
    const DataPacket packet = readDictionary(server());
    ASSERT_EQ(packet.rows.size(), 1);
    EXPECT_EQ(valueOf(packet, 0, "NOM_CLAV"), QVariant(injection));
}

TEST_F(ApplyUpdates, ChecksTheRowEvenWhenNothingChanged) {
    const DataPacket packet = readRecord(server());
    EXPECT_NO_THROW(
        server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, packet, 0, {}, moduleKey)}));
    server().applyUpdates(psegu, {changeOf(ChangeKind::Delete, packet, 0, {}, moduleKey)});
    EXPECT_SERVER_ERROR(
        server().applyUpdates(psegu, {changeOf(ChangeKind::Modify, packet, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado por otro usuario");
}

// Two users, each with a server of their own on the same file, read the same record.
class LostUpdate : public ApplyUpdates {
protected:
    std::unique_ptr<AppServer> userA = openServer();
    std::unique_ptr<AppServer> userB = openServer();
};

TEST_F(LostUpdate, RefusesToOverwriteAChangeMadeSinceTheRowWasRead) {
    const DataPacket readByA = readRecord(*userA);
    const DataPacket readByB = readRecord(*userB);
    userA->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readByA, 0,
                                         {{QStringLiteral("LON_MAXI"), 6}}, moduleKey)});

    for (const char *field : {"LON_MAXI", "USA_LOMA"}) { // the same field or another one
        const RowDelta stale
            = changeOf(ChangeKind::Modify, readByB, 0,
                       {{QString::fromLatin1(field), QStringLiteral("7")}}, moduleKey);
        EXPECT_SERVER_ERROR(userB->applyUpdates(psegu, {stale}), ErrorCategory::Conflict,
                            "El registro fue modificado o eliminado por otro usuario después de "
                            "leerlo. Vuelva a leer los datos e intente de nuevo.");
    }
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByB, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");

    const DataPacket onFile = readRecord(*openServer());
    ASSERT_EQ(onFile.rows.size(), 1);
    EXPECT_EQ(valueOf(onFile, 0, "LON_MAXI"), QVariant(6));
    EXPECT_EQ(valueOf(onFile, 0, "USA_LOMA"), QVariant(QStringLiteral("S")));

    // Read again, B's change goes through.
    userB->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readRecord(*userB), 0,
                                         {{QStringLiteral("LON_MAXI"), 7}}, moduleKey)});
    EXPECT_EQ(valueOf(readRecord(*userA), 0, "LON_MAXI"), QVariant(7));
}

TEST_F(LostUpdate, RefusesToChangeOrDeleteARowDeletedSinceItWasRead) {
    const DataPacket readByA = readRecord(*userA);
    const DataPacket readByB = readRecord(*userB);
    userA->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByA, 0, {}, moduleKey)});
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Modify, readByB, 0,
                                             {{QStringLiteral("LON_MAXI"), 7}}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(psegu, {changeOf(ChangeKind::Delete, readByB, 0, {}, moduleKey)}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_TRUE(readRecord(*openServer()).rows.isEmpty());
}

TEST_F(LostUpdate, GuardsAlsoTheRowsOfATableWithoutKey) {
    userA->applyUpdates(dicla,
                        {insertOf({{QStringLiteral("NOM_CLAV"), QStringLiteral("qwerty")}})});
    const DataPacket readByA = readDictionary(*userA);
    const DataPacket readByB = readDictionary(*userB);
    userA->applyUpdates(dicla,
                        {changeOf(ChangeKind::Modify, readByA, 0,
                                  {{QStringLiteral("NOM_CLAV"), QStringLiteral("asdfgh")}})});
    EXPECT_SERVER_ERROR(
        userB->applyUpdates(dicla,
                            {changeOf(ChangeKind::Modify, readByB, 0,
                                      {{QStringLiteral("OBS_ERVA"), QStringLiteral("nota")}})}),
        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_EQ(valueOf(readDictionary(*openServer()), 0, "NOM_CLAV"),
              QVariant(QStringLiteral("asdfgh")));
}

TEST_F(ApplyUpdates, RollsBackTheWholeListWhenOneChangeFails) {
    const QList<QVariantList> before = rowsOnFile(QStringLiteral("GN_PSEGU"));
    const DataPacket packet = readRecord(server());
    const RowDelta good
        = changeOf(ChangeKind::Modify, packet, 0, {{QStringLiteral("LON_MAXI"), 3}}, moduleKey);
    const RowDelta newRow = insertOf({{QStringLiteral("COD_MODU"), 2}});

    // Fails in the database: the second insert of key 1.
    EXPECT_SERVER_ERROR(
        server().applyUpdates(psegu, {good, newRow, insertOf({{QStringLiteral("COD_MODU"), 1}})}),
        ErrorCategory::Statement, "ya existe un registro con la misma clave");
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_PSEGU")), before);

    // Fails on the lost-update guard after two changes were written.
    RowDelta stale
        = changeOf(ChangeKind::Modify, packet, 0, {{QStringLiteral("LON_MINI"), 1}}, moduleKey);
    stale.fields[columnIndex(packet, QStringLiteral("LON_MAXI"))].oldValue = 99;
    EXPECT_SERVER_ERROR(server().applyUpdates(psegu, {good, newRow, stale}),
                        ErrorCategory::Conflict, "modificado o eliminado");
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_PSEGU")), before);

    // And the server still works afterwards.
    server().applyUpdates(psegu, {good, newRow});
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_PSEGU")).size(), 2);
}

struct BadChangeCase {
    const char *name;
    const char *provider;
    RowDelta change;
    ErrorCategory category;
    const char *fragment;
};

RowDelta insertOne(const char *field, QVariant value) {
    return insertOf(
        {{QStringLiteral("COD_MODU"), 3}, {QString::fromLatin1(field), std::move(value)}});
}

RowDelta withoutGuard() {
    RowDelta change{
        ChangeKind::Delete,
        {FieldDelta{QStringLiteral("COD_MODU"), ColumnType::SmallInt, InUpdate, 1, 1, false}}};
    return change;
}

const BadChangeCase badChanges[] = {
    {"UnknownField", "DtsPGpPSegu", insertOne("NO_EXISTE", 1), ErrorCategory::Refused,
     "\"NO_EXISTE\" no es una columna de la tabla GN_PSEGU"},
    {"FieldTwice", "DtsPGpPSegu",
     RowDelta{
         ChangeKind::Insert,
         {FieldDelta{QStringLiteral("COD_MODU"), ColumnType::SmallInt, InUpdate, {}, 3, false},
          FieldDelta{QStringLiteral("cod_modu"), ColumnType::SmallInt, InUpdate, {}, 4, false}}},
     ErrorCategory::Refused, "aparece dos veces"},
    {"NoKeyNorWhereField", "DtsPGpPSegu", withoutGuard(), ErrorCategory::Refused,
     "no identifica el registro"},
    {"ReadOnlyUserList", "DtsPGnUsuar",
     insertOf({{QStringLiteral("cod_usua"), QStringLiteral("X")}}), ErrorCategory::Refused,
     "solo lectura"},
    {"ReadOnlyLookups", "DtsPTemporal", insertOne("LON_MAXI", 1), ErrorCategory::Refused,
     "solo lectura"},
    {"UnknownProvider", "DtsPGnOtro", insertOne("LON_MAXI", 1), ErrorCategory::Refused,
     "DtsPGnOtro"},
    {"StringTooLong", "DtsPGpPSegu", insertOne("NOM_DOMI", QString(31, u'x')),
     ErrorCategory::Statement, "NOM_DOMI tiene 31 caracteres y el campo admite como máximo 30"},
    {"FlagTooLong", "DtsPGpPSegu", insertOne("USA_LOMA", QStringLiteral("SI")),
     ErrorCategory::Statement, "admite como máximo 1"},
    {"SmallIntTooBig", "DtsPGpPSegu", insertOne("LON_MAXI", 32768), ErrorCategory::Statement,
     "fuera del rango del campo LON_MAXI"},
    {"SmallIntNotWhole", "DtsPGpPSegu", insertOne("LON_MAXI", 2.5), ErrorCategory::Statement,
     "no es válido para el campo LON_MAXI"},
    {"SmallIntWord", "DtsPGpPSegu", insertOne("LON_MAXI", QStringLiteral("ocho")),
     ErrorCategory::Statement, "\"ocho\" no es válido para el campo LON_MAXI"},
    {"DoubleNotANumber", "DtsPGpPSegu", insertOne("NUM_DBLO", std::nan("")),
     ErrorCategory::Statement, "NUM_DBLO"},
    {"DateTimeWord", "DtsPGpPSegu", insertOne("ACT_HORA", QStringLiteral("mañana")),
     ErrorCategory::Statement, "\"mañana\" no es válido para el campo ACT_HORA"},
    {"InvalidDateTime", "DtsPGpPSegu", insertOne("ACT_HORA", QDateTime()), ErrorCategory::Statement,
     "ACT_HORA"},
    {"DuplicateKey", "DtsPGpPSegu", insertOf({{QStringLiteral("COD_MODU"), 1}}),
     ErrorCategory::Statement, "ya existe un registro con la misma clave"},
};

class BadChange : public ApplyUpdates, public ::testing::WithParamInterface<BadChangeCase> {};

TEST_P(BadChange, IsRefusedWithItsReasonAndWritesNothing) {
    const QList<QVariantList> before = rowsOnFile(QStringLiteral("GN_PSEGU"));
    const BadChangeCase &c = GetParam();
    EXPECT_SERVER_ERROR(server().applyUpdates(QString::fromLatin1(c.provider), {c.change}),
                        c.category, c.fragment);
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_PSEGU")), before);
}

INSTANTIATE_TEST_SUITE_P(Changes, BadChange, ::testing::ValuesIn(badChanges), CaseName());

TEST_F(ApplyUpdates, AcceptsAStringOfExactlyTheWidthAndNumbersAsText) {
    server().applyUpdates(psegu, {insertOf({{QStringLiteral("COD_MODU"), QStringLiteral(" 2 ")},
                                            {QStringLiteral("NOM_DOMI"), QString(30, u'x')},
                                            {QStringLiteral("NUM_DBLO"), QStringLiteral("1.5")},
                                            {QStringLiteral("LON_MAXI"), 8.0}})});
    const DataPacket packet = readRecord(server());
    ASSERT_EQ(packet.rows.size(), 2);
    EXPECT_EQ(valueOf(packet, 1, "COD_MODU"), QVariant(2));
    EXPECT_EQ(valueOf(packet, 1, "NOM_DOMI").toString().size(), 30);
    EXPECT_EQ(valueOf(packet, 1, "NUM_DBLO"), QVariant(1.5));
    EXPECT_EQ(valueOf(packet, 1, "LON_MAXI"), QVariant(8));
}

TEST_F(ApplyUpdates, DoesNothingForAnEmptyList) {
    const QList<QVariantList> before = rowsOnFile(QStringLiteral("GN_PSEGU"));
    server().applyUpdates(psegu, {});
    EXPECT_EQ(rowsOnFile(QStringLiteral("GN_PSEGU")), before);
}

} // namespace
} // namespace appserver::test
