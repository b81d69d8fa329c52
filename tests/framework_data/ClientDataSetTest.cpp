// The client dataset and the connection against the real embedded application server, on an
// SQLite file in a temporary folder.

#include "appserver/AppServer.h"
#include "appserver/ServerError.h"
#include "framework/core/HostContext.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"
#include "tests/support/QtPrinting.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

using appserver::ErrorCategory;
using appserver::ServerError;
using fw::DataSetError;
using fw::DataSetState;
using fw::FieldType;
using fw::SClientDataSet;
using fw::SDCOMConnection;

// Points the host globals at an SQLite file of its own, as a load would.
class ServerFile : public testing::Test {
protected:
    // The globals are set again for each test because a connection reads them when it opens. The
    // database file does not exist yet; the first use of the connection creates it. A failed
    // ASSERT here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("tarvex.db"));
        gStProtocolo = QStringLiteral("sqlite");
        gStParSrv = path;
        gStParUsu = QStringLiteral("ADMIN");
        gStCodiUsua.clear();
    }

    // Rows the suite's own tools would have written; the module never writes this table.
    void seedUsers() {
        connection.server(); // creates the file and its schema
        // The rows go in through a separate SQLite handle, bypassing the connection and its
        // providers. The table must exist by then, hence the server() call first.
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        // The values follow the table's column order, code then name. Tests rely on there being
        // exactly these two rows, one code in upper case and one in lower case.
        ASSERT_EQ(sqlite3_exec(db,
                               "INSERT INTO gn_usuar VALUES ('ADMIN', 'Administrador'),"
                               " ('ana', 'Ana Pérez')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }

    // GN_DICLA with its five persistent fields.
    std::unique_ptr<SClientDataSet> dictionary(SDCOMConnection &server) {
        // The set is returned closed, so a test can still change provider flags or the connection
        // before open(). The connection is handed over by address and must be alive when the set
        // opens.
        auto set = std::make_unique<SClientDataSet>();
        set->setObjectName(QStringLiteral("QryGnDicla"));
        set->ProviderName = QStringLiteral("DtsPGnDicla");
        set->CommandText = QStringLiteral("SELECT * FROM GN_DICLA");
        set->SQL = QStringList{set->CommandText};
        set->SMainTable = QStringLiteral("GN_DICLA");
        set->SAuditFields = true;
        set->addField(QStringLiteral("ACT_USUA"), FieldType::String, 8).setFixedChar(true);
        set->addField(QStringLiteral("ACT_HORA"), FieldType::DateTime);
        set->addField(QStringLiteral("ACT_ESTA"), FieldType::String, 1).setFixedChar(true);
        set->addField(QStringLiteral("NOM_CLAV"), FieldType::String, 100).setFixedChar(true);
        set->addField(QStringLiteral("OBS_ERVA"), FieldType::String, 255).setFixedChar(true);
        set->setRemoteServer(&server);
        return set;
    }

    void appendWord(SClientDataSet &set, const QString &word, const QString &remark) {
        // The set must already be open. One call appends one complete row and posts it, so the row
        // has reached the server when this returns.
        set.append();
        set.fieldByName(QStringLiteral("ACT_USUA")).setValue(QStringLiteral("ADMIN"));
        set.fieldByName(QStringLiteral("ACT_HORA")).setValue(stamp);
        set.fieldByName(QStringLiteral("ACT_ESTA")).setValue(QStringLiteral("A"));
        set.fieldByName(QStringLiteral("NOM_CLAV")).setValue(word);
        set.fieldByName(QStringLiteral("OBS_ERVA")).setValue(remark);
        set.post();
    }

    QStringList words(SClientDataSet &set) {
        QStringList out;
        // The walk moves the cursor and leaves it at the end, so a caller that wants a particular
        // row afterwards must reposition, as the first test does with first().
        for (set.first(); !set.eof(); set.next())
            out << set.fieldByName(QStringLiteral("NOM_CLAV")).asString();
        return out;
    }

    // Members are destroyed in reverse order, so the connection goes before the directory object
    // removes the folder with the database in it.
    QTemporaryDir dir;
    QString path;
    SDCOMConnection connection;
    // A fixed time in whole seconds, so a value read back from the file can be compared for exact
    // equality.
    const QDateTime stamp{QDate(2021, 3, 5), QTime(14, 30, 15)};
};

TEST_F(ServerFile, PostsAndDeletesReachTheFile) {
    auto set = dictionary(connection);
    set->open();
    // SetUp cleared this global, so the value can only have come from opening, which takes it from
    // gStParUsu.
    EXPECT_EQ(gStCodiUsua, QStringLiteral("ADMIN")) << "the connection names the user";
    EXPECT_TRUE(set->isEmpty());
    appendWord(*set, QStringLiteral("123456"), QStringLiteral(""));
    appendWord(*set, QStringLiteral("qwerty"), QStringLiteral("teclado"));
    appendWord(*set, QStringLiteral("password"), QStringLiteral("inglés"));
    set->first();
    set->edit();
    set->fieldByName(QStringLiteral("ACT_ESTA")).setValue(QStringLiteral("M"));
    set->post();
    // The edited row is "123456", so this step lands on "qwerty" and the delete removes that one.
    // "123456" and "password" remain, in that order.
    set->next();
    set->deleteRecord();

    // Another connection, another dataset: what the file holds.
    SDCOMConnection other;
    auto reread = dictionary(other);
    reread->open();
    EXPECT_EQ(words(*reread), (QStringList{QStringLiteral("123456"), QStringLiteral("password")}));
    reread->first();
    EXPECT_EQ(reread->fieldByName(QStringLiteral("ACT_ESTA")).asString(), QStringLiteral("M"));
    EXPECT_EQ(reread->fieldByName(QStringLiteral("ACT_HORA")).asDateTime(), stamp);
    // The first row was appended with an empty remark; reading it back as null would mean the two
    // had been confused on the way to the file or back.
    EXPECT_FALSE(reread->fieldByName(QStringLiteral("OBS_ERVA")).isNull())
        << "an empty string is stored as such";
    reread->last();
    EXPECT_EQ(reread->fieldByName(QStringLiteral("OBS_ERVA")).asString(), QStringLiteral("inglés"));
}

TEST_F(ServerFile, LostUpdateIsRefusedAndTheLoserKeepsTyping) {
    {
        auto seed = dictionary(connection);
        seed->open();
        appendWord(*seed, QStringLiteral("abc123"), QStringLiteral("original"));
    }
    SDCOMConnection second;
    auto first = dictionary(connection);
    auto late = dictionary(second);
    // Both sets must be open before either one edits. Each then holds the remark "original", which
    // is what makes the later post stale.
    first->open();
    late->open();

    first->edit();
    first->fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("primero"));
    first->post();

    late->edit();
    late->fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("tarde"));
    try {
        late->post();
        // FAIL() records the failure and returns from the test; it does not throw, so the handler
        // below sees just what post() raised.
        FAIL() << "the second post overwrote the first";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::Conflict);
        EXPECT_FALSE(e.message().isEmpty());
    }
    // A refused post leaves the edit open with the typed text intact. Going back to Browse here
    // would lose what the user entered.
    EXPECT_EQ(late->state(), DataSetState::Edit);
    EXPECT_EQ(late->fieldByName(QStringLiteral("OBS_ERVA")).asString(), QStringLiteral("tarde"));

    // A delete based on the stale row is refused the same way, and removes nothing.
    late->cancel();
    // cancel() drops the typed text but does not read the row again, so the set still bases its
    // delete on "original" while the file holds "primero".
    EXPECT_THROW(late->deleteRecord(), ServerError);
    // The row must also stay in the local set: a refused delete that had already dropped it would
    // show a state the file does not have.
    EXPECT_EQ(late->recordCount(), 1);

    SDCOMConnection third;
    auto reread = dictionary(third);
    reread->open();
    EXPECT_EQ(reread->fieldByName(QStringLiteral("OBS_ERVA")).asString(),
              QStringLiteral("primero"));
}

// One case is a pair of actions on two datasets that have read the same row: the first succeeds
// and makes the second stale.
struct ConflictCase {
    const char *name;
    bool keyed;                                    // NOM_CLAV declared as the key
    std::function<void(SClientDataSet &)> other;   // what the other workstation did
    std::function<void(SClientDataSet &)> refused; // what this one then tries
    // The complete UTF-8 text, compared for equality and not as a fragment, so any change of
    // wording on the producing side must be repeated here.
    const char *message;
};

// ServerFile already derives from testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ConflictMessage : public ServerFile, public ::testing::WithParamInterface<ConflictCase> {};

// The refusal says who changed the row and when, as the row's stamp reads now.
TEST_P(ConflictMessage, NamesWhoChangedTheRowAndWhen) {
    const ConflictCase &k = GetParam();
    {
        auto seed = dictionary(connection);
        seed->open();
        appendWord(*seed, QStringLiteral("abc123"), QStringLiteral("original"));
    }
    SDCOMConnection second;
    auto other = dictionary(connection);
    auto late = dictionary(second);
    // The key has to be declared on both sets before they open. Cases without it keep the flags
    // the fields had when created.
    if (k.keyed)
        for (auto *set : {other.get(), late.get()})
            set->fieldByName(QStringLiteral("NOM_CLAV"))
                .setProviderFlags(fw::pfInUpdate | fw::pfInWhere | fw::pfInKey);
    other->open();
    late->open();
    // The other change comes after both sets have read the row and before the late one acts; in
    // any other order there would be no conflict to report.
    k.other(*other);
    try {
        k.refused(*late);
        FAIL() << "the stale change was applied";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::Conflict);
        EXPECT_EQ(e.message(), QString::fromUtf8(k.message));
    }
}

// The stamp is written as ordinary field values. "ANA" differs from the connection's user ADMIN,
// and the 2024 time from the seeded 2021 one, so the message can show these values only if it was
// built from the row as now stored.
const auto changedByAna = [](SClientDataSet &set) {
    set.edit();
    set.fieldByName(QStringLiteral("ACT_USUA")).setValue(QStringLiteral("ANA"));
    set.fieldByName(QStringLiteral("ACT_HORA"))
        .setValue(QDateTime(QDate(2024, 12, 24), QTime(17, 3, 11)));
    set.fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("de Ana"));
    set.post();
};
// The late edit leaves the stamp fields alone, so its own copy still says ADMIN and 2021; those
// must not appear in the refusal.
const auto editedLate = [](SClientDataSet &set) {
    set.edit();
    set.fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("tarde"));
    set.post();
};
const char kServerWords[] = "El registro fue modificado o eliminado por otro usuario después de "
                            "leerlo. Vuelva a leer los datos e intente de nuevo.";

// The case name becomes the last part of the test's name, so it must be unique and limited to
// letters, digits and underscores. The deleted case has no row left to take a stamp from, so its
// message names neither user nor time.
INSTANTIATE_TEST_SUITE_P(
    Changes, ConflictMessage,
    ::testing::Values(
        ConflictCase{"ChangedThenEdited", true, changedByAna, editedLate,
                     "ANA modificó este registro el 24/12/2024 a las 17:03:11, después de que "
                     "usted lo leyera."},
        ConflictCase{"ChangedThenDeleted", true, changedByAna,
                     [](SClientDataSet &set) { set.deleteRecord(); },
                     "ANA modificó este registro el 24/12/2024 a las 17:03:11, después de que "
                     "usted lo leyera."},
        ConflictCase{"DeletedThenEdited", true, [](SClientDataSet &set) { set.deleteRecord(); },
                     editedLate,
                     "Otro usuario eliminó este registro después de que usted lo leyera."},
        // Without a key the row as it is now cannot be told apart: the server's words.
        ConflictCase{"NoKey", false, changedByAna, editedLate, kServerWords}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST_F(ServerFile, ProviderFlagsDecideWhatIsWrittenAndWhatIsGuarded) {
    {
        auto seed = dictionary(connection);
        seed->open();
        appendWord(*seed, QStringLiteral("abc123"), QStringLiteral("original"));
    }
    // The remark is written but not guarded; the operation code is guarded but never written.
    const auto declare = [](SClientDataSet &set) {
        // Each call sets one flag and leaves out the other, which separates being written from
        // being compared. The fields not mentioned keep their initial flags.
        set.fieldByName(QStringLiteral("OBS_ERVA")).setProviderFlags(fw::pfInUpdate);
        set.fieldByName(QStringLiteral("ACT_ESTA")).setProviderFlags(fw::pfInWhere);
    };
    SDCOMConnection second;
    auto first = dictionary(connection);
    auto late = dictionary(second);
    declare(*first);
    declare(*late);
    first->open();
    late->open();

    first->edit();
    first->fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("primero"));
    first->fieldByName(QStringLiteral("ACT_ESTA")).setValue(QStringLiteral("M"));
    // This post sends "primero" but not "M", so the file keeps "A" as the operation code. That is
    // also what the late set read, so its comparison on that field still matches.
    first->post();
    // Only unchanged fields differ from what the late reader saw: no conflict, and its post
    // writes what it changed, not its stale copy of the remark.
    late->edit();
    late->fieldByName(QStringLiteral("NOM_CLAV")).setValue(QStringLiteral("abc1234"));
    // A post that sent every field would put "original" back over "primero" here; the reread below
    // would show it.
    late->post();

    SDCOMConnection third;
    auto reread = dictionary(third);
    reread->open();
    EXPECT_EQ(reread->fieldByName(QStringLiteral("NOM_CLAV")).asString(),
              QStringLiteral("abc1234"));
    EXPECT_EQ(reread->fieldByName(QStringLiteral("OBS_ERVA")).asString(),
              QStringLiteral("primero"));
    EXPECT_EQ(reread->fieldByName(QStringLiteral("ACT_ESTA")).asString(), QStringLiteral("A"))
        << "a field outside the update is never written";
}

TEST_F(ServerFile, QueryWithoutFieldsGetsFieldsFromItsColumnsUntilClosed) {
    seedUsers();
    SClientDataSet tmp;
    tmp.setObjectName(QStringLiteral("CdsTmp"));
    tmp.ProviderName = QStringLiteral("DtsPTemporal");
    tmp.setRemoteServer(&connection);
    // The order clause puts ADMIN first, so the locate() below has to move the cursor to find ana.
    tmp.CommandText = QStringLiteral("select cod_usua, nom_usua from gn_usuar order by cod_usua");
    tmp.open();
    ASSERT_EQ(tmp.fieldCount(), 2);
    EXPECT_EQ(tmp.field(0).fieldName(), QStringLiteral("cod_usua"));
    EXPECT_EQ(tmp.field(0).dataType(), FieldType::String);
    // The sizes 8 and 40 are those of the columns, not of the data: the longest code here has five
    // characters.
    EXPECT_EQ(tmp.field(0).size(), 8);
    EXPECT_TRUE(tmp.field(0).fixedChar());
    EXPECT_EQ(tmp.field(1).size(), 40);
    EXPECT_EQ(tmp.recordCount(), 2);
    // Both options are needed for a match: "ana p" is a prefix of "Ana Pérez" and differs from it
    // in case.
    EXPECT_TRUE(tmp.locate(QStringLiteral("nom_usua"), QStringLiteral("ana p"),
                           fw::loCaseInsensitive | fw::loPartialKey));
    // The field was created as "cod_usua", so finding it as "COD_USUA" shows that lookup by name
    // ignores case.
    EXPECT_EQ(tmp.fieldByName(QStringLiteral("COD_USUA")).asString(), QStringLiteral("ana"));
    tmp.close();
    EXPECT_EQ(tmp.fieldCount(), 0) << "closing discards the columns";

    // The new query has one column where the old had two. Fields left over from the first open
    // would no longer match the result.
    tmp.CommandText = QStringLiteral("select count(*) as total from gn_usuar");
    tmp.open();
    ASSERT_EQ(tmp.fieldCount(), 1);
    EXPECT_EQ(tmp.field(0).asInteger(), 2);
    tmp.close();
    EXPECT_EQ(tmp.fieldCount(), 0);
}

TEST_F(ServerFile, RefusedQueryLeavesTheDataSetClosedAndFieldless) {
    seedUsers();
    SClientDataSet tmp;
    tmp.ProviderName = QStringLiteral("DtsPTemporal");
    tmp.setRemoteServer(&connection);
    tmp.CommandText = QStringLiteral("delete from gn_usuar");
    try {
        tmp.open();
        FAIL() << "a write ran through the lookup provider";
    } catch (const ServerError &e) {
        // The category tells a statement the server declined to run from a lost connection or a
        // conflict.
        EXPECT_EQ(e.category(), ErrorCategory::Refused);
    }
    // A failed open must leave nothing half done: no active state, and no fields created for a
    // result that never came.
    EXPECT_FALSE(tmp.active());
    EXPECT_EQ(tmp.fieldCount(), 0);
}

TEST_F(ServerFile, PersistentFieldsMapByNameWithoutCaseAndMustAllBeThere) {
    seedUsers();
    SClientDataSet users;
    users.ProviderName = QStringLiteral("DtsPGnUsuar");
    users.SQL
        = QStringList{QStringLiteral("select cod_usua, nom_usua"), QStringLiteral("from gn_usuar")};
    users.setRemoteServer(&connection);
    // The fields are declared in the opposite order to the query's columns. Mapping by position
    // would put the code into NOM_USUA, and the values checked after locate() would be swapped.
    fw::Field &name = users.addField(QStringLiteral("NOM_USUA"), FieldType::String, 40);
    fw::Field &code = users.addField(QStringLiteral("COD_USUA"), FieldType::String, 8);
    users.open(); // the SQL lines stand in for a blank command text
    ASSERT_TRUE(users.locate(QStringLiteral("cod_usua"), QStringLiteral("ana")));
    EXPECT_EQ(name.asString(), QStringLiteral("Ana Pérez"));
    EXPECT_EQ(code.asString(), QStringLiteral("ana"));
    users.close();
    EXPECT_EQ(users.fieldCount(), 2) << "persistent fields stay";

    SClientDataSet codes; // columns without a field are left out
    codes.ProviderName = QStringLiteral("DtsPTemporal");
    codes.CommandText = QStringLiteral("select nom_usua, cod_usua from gn_usuar");
    codes.setRemoteServer(&connection);
    // The one declared field matches the second column of the query, so it too has to be found by
    // name.
    codes.addField(QStringLiteral("cod_usua"), FieldType::String, 8);
    codes.open();
    EXPECT_EQ(codes.fieldCount(), 1);
    EXPECT_TRUE(codes.locate(QStringLiteral("COD_USUA"), QStringLiteral("ADMIN")));

    // Fields are added while the set is closed. The query still returns two columns, so the third
    // field has nothing to map to.
    users.addField(QStringLiteral("EMAIL"), FieldType::String, 50);
    try {
        users.open();
        FAIL() << "opened without EMAIL";
    } catch (const DataSetError &e) {
        // The message must name the missing field, as the error is otherwise hard to trace to one
        // declaration among several.
        EXPECT_TRUE(e.message().contains(u"EMAIL")) << e.message().toStdString();
    }
    EXPECT_FALSE(users.active());
}

TEST_F(ServerFile, RemoteServerIsResolvedWhenOpening) {
    auto set = dictionary(connection);
    // This takes away the connection that dictionary() assigned. The error text below ends with
    // the object name given there, which identifies the dataset at fault.
    set->setRemoteServer(nullptr);
    try {
        set->open();
        FAIL();
    } catch (const DataSetError &e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("No hay conexión asignada al conjunto de datos QryGnDicla"));
    }
    // The form's connection does not exist yet when the data module names it.
    std::unique_ptr<SDCOMConnection> form;
    // The reference is a function, called when the set opens. The first open gets null and throws;
    // after the connection is made, the same function returns it and open() succeeds without a new
    // assignment.
    set->setRemoteServerReference([&form] { return form.get(); });
    EXPECT_THROW(set->open(), DataSetError);
    form = std::make_unique<SDCOMConnection>();
    set->open();
    EXPECT_TRUE(set->active());
}

TEST_F(ServerFile, LateBoundCallAnswersTheServerClock) {
    const QDateTime clock(QDate(2020, 2, 29), QTime(23, 59, 30));
    // The server is put in place directly, with a clock that returns a fixed time, so the answer
    // can be compared with a known value instead of the machine's time.
    connection.setServer(appserver::openSqliteServer(path, [clock] { return clock; }));
    const QVariant answer = connection.AppServer().call(QStringLiteral("BuscarFechaServidor"));
    // The answer travels as a floating-point day number. In the OLE date convention 29 February
    // 2020 is day 43890 and 23:59:30 is about 0.99965 of a day.
    EXPECT_DOUBLE_EQ(answer.toDouble(), appserver::toOleDate(clock));
    // Converting back must give the same second: truncating the fraction instead of rounding it
    // could yield 23:59:29.
    EXPECT_EQ(fw::convertTo(FieldType::DateTime, answer, QStringLiteral("Fecha")), clock);
}

struct BadConnection {
    const char *name;
    QString protocol;
    QString server;     // "<dir>" stands for the temporary folder itself
    // Looked for without regard to case, so a fragment may start a sentence in the real message.
    const char *expect; // part of the message
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of the bytes of the struct.
void PrintTo(const BadConnection &c, std::ostream *os) {
    *os << c.name;
}

// It does not build on ServerFile, so the test sets the host globals itself and makes its own
// folder.
class ConnectionErrors : public testing::TestWithParam<BadConnection> {};

TEST_P(ConnectionErrors, AreConnectionErrorsNamingTheCause) {
    const BadConnection &c = GetParam();
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The content does not begin with the SQLite file header, so the file exists and is readable
    // but cannot be opened as a database. It is written for every case, though just NotADatabase
    // points at it.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    gStProtocolo = c.protocol;
    // The parameters are built before any test has a folder, so the real path can be filled in
    // only here. Values without the marker, such as "host:211", pass through unchanged.
    gStParSrv = QString(c.server).replace(QStringLiteral("<dir>"), dir.path());
    gStParUsu = QStringLiteral("ADMIN");
    gStCodiUsua.clear();
    SDCOMConnection connection;
    try {
        connection.open();
        FAIL() << "connected";
    } catch (const ServerError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::Connection);
        EXPECT_TRUE(e.message().contains(QString::fromUtf8(c.expect), Qt::CaseInsensitive))
            << e.message().toStdString();
    }
    EXPECT_FALSE(connection.connected());
    // The user global was cleared above. It must be filled only once the connection has succeeded,
    // or a failed login would leave a name behind.
    EXPECT_TRUE(gStCodiUsua.isEmpty()) << "no user is named by a failed connection";
}

// Each case goes wrong at a different point: the protocol is unknown or blank, the path is empty,
// is a folder, lies in a folder that does not exist, or leads to a file of another format. A
// missing folder is reported, not created.
INSTANTIATE_TEST_SUITE_P(
    SDCOMConnection, ConnectionErrors,
    testing::Values(
        BadConnection{"UnknownProtocol", QStringLiteral("tcpip"), QStringLiteral("host:211"),
                      "Protocolo no soportado: tcpip"},
        BadConnection{"NoProtocol", QStringLiteral(" "), QStringLiteral("<dir>/a.db"), "protocolo"},
        BadConnection{"EmptyServer", QStringLiteral("SQLite"), QStringLiteral(""),
                      "archivo de base de datos"},
        BadConnection{"Folder", QStringLiteral("sqlite"), QStringLiteral("<dir>"), "carpeta"},
        BadConnection{"MissingFolder", QStringLiteral("sqlite"),
                      QStringLiteral("<dir>/no/such/a.db"), "no existe"},
        BadConnection{"NotADatabase", QStringLiteral("sqlite"), QStringLiteral("<dir>/notes.txt"),
                      "no es una base de datos SQLite"}),
    [](const testing::TestParamInfo<BadConnection> &p) { return std::string(p.param.name); });

TEST_F(ServerFile, ProtocolNameIgnoresCase) {
    // The other tests use lower case, so this covers the comparison itself. The file check shows
    // that the connection really opened the database.
    gStProtocolo = QStringLiteral("SQLITE");
    connection.open();
    EXPECT_TRUE(connection.connected());
    EXPECT_TRUE(QFile::exists(path)) << "the file is created with its schema";
}

} // namespace

namespace {

// A column served in another type than its field's takes the field's type as it is fetched,
// read through a packet of each size, in whichever order the fields were declared.
TEST_F(ServerFile, ValuesTakeTheirFieldsTypesWhateverTheColumnGives) {
    connection.server();
    // With one record per packet the second row needs a further fetch, so conversion is checked on
    // a later packet as well as on the first.
    for (const int packet : {1, -1}) {
        SClientDataSet set;
        set.ProviderName = QStringLiteral("DtsPTemporal");
        set.CommandText = QStringLiteral(
            "SELECT 'ñandú €' AS nombre, 12 AS texto, 70000 AS grande, 7 AS corto, 2 AS real "
            "UNION ALL SELECT 'Ñu', NULL, -1, 8, 3.5");
        set.PacketRecords = packet;
        set.setRemoteServer(&connection);
        // GRANDE is declared first but is the third column. A conversion that paired types with
        // columns by position would treat the text column as an integer.
        fw::Field &grande = set.addField(QStringLiteral("GRANDE"), FieldType::Integer);
        fw::Field &texto = set.addField(QStringLiteral("TEXTO"), FieldType::String, 10);
        fw::Field &corto = set.addField(QStringLiteral("CORTO"), FieldType::SmallInt);
        fw::Field &real = set.addField(QStringLiteral("REAL"), FieldType::Float);
        fw::Field &nombre = set.addField(QStringLiteral("NOMBRE"), FieldType::String, 10);
        set.open();
        EXPECT_EQ(grande.value(), QVariant(qlonglong(70000)));
        EXPECT_EQ(texto.value(), QVariant(QStringLiteral("12")));
        EXPECT_EQ(corto.value(), QVariant(7));
        EXPECT_EQ(real.value(), QVariant(2.0));
        EXPECT_EQ(nombre.value(), QVariant(QStringLiteral("ñandú €")));
        // QVariant compares numbers across numeric types, so an Int 7 equals a LongLong 7. The
        // value checks above would pass with the wrong storage type; these do not.
        EXPECT_EQ(grande.value().typeId(), QMetaType::LongLong);
        EXPECT_EQ(texto.value().typeId(), QMetaType::QString);
        EXPECT_EQ(corto.value().typeId(), QMetaType::Int);
        EXPECT_EQ(real.value().typeId(), QMetaType::Double);
        set.next();
        EXPECT_EQ(grande.value(), QVariant(qlonglong(-1)));
        // NULL stays an invalid variant; converting it to the field's String type must not turn it
        // into an empty string.
        EXPECT_FALSE(texto.value().isValid());
        EXPECT_EQ(real.value(), QVariant(3.5));
        // The search starts on the second row and has to go back to the first. Ignoring case must
        // cover letters outside ASCII, as "ÑANDÚ" is matched with the start of "ñandú €".
        EXPECT_TRUE(set.locate(QStringLiteral("NOMBRE"), QStringLiteral("ÑANDÚ"),
                               fw::loCaseInsensitive | fw::loPartialKey));
        EXPECT_EQ(set.recNo(), 0);
    }
}

} // namespace
