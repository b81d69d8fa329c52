// The message of a change another workstation overtook, on both backends: who changed the row
// and when, as its stamp reads now, found by the row's key in the provider's table whatever
// the command the dataset opened, or that the row is gone.
#include "TestDatabase.h"

#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

namespace appserver::test {
namespace {

const QString dicla = QStringLiteral("DtsPGnDicla");
const QDateTime anasMoment(QDate(2024, 12, 24), QTime(17, 3, 11));

// A workstation's dictionary dataset, its password the key.
struct Workstation {
    Workstation(const TestDatabase &database, const QString &command)
        : connection(std::make_unique<fw::SDCOMConnection>()) {
        connection->setServer(database.open());
        dataSet.ProviderName = dicla;
        dataSet.CommandText = command;
        dataSet.PacketRecords = 2;
        dataSet.setRemoteServer(connection.get());
        dataSet.open();
        dataSet.fieldByName(QStringLiteral("NOM_CLAV"))
            .setProviderFlags(fw::pfInUpdate | fw::pfInWhere | fw::pfInKey);
    }
    void moveTo(const QString &password) {
        ASSERT_TRUE(dataSet.locate(QStringLiteral("NOM_CLAV"), password, {}));
    }

    std::unique_ptr<fw::SDCOMConnection> connection;
    fw::SClientDataSet dataSet;
};

enum class Other { Changed, ChangedUnstamped, Deleted };
enum class Late { Edits, Deletes };

struct ConflictCase {
    const char *name;
    const char *command; // both workstations open it
    Other other;
    Late late;
    const char *message;
};

const char anaChanged[] = "ANA modificó este registro el 24/12/2024 a las 17:03:11, después de "
                          "que usted lo leyera.";
const char gone[] = "Otro usuario eliminó este registro después de que usted lo leyera.";

const ConflictCase conflictCases[] = {
    {"ChangedThenEdited", "SELECT * FROM GN_DICLA", Other::Changed, Late::Edits, anaChanged},
    {"ChangedThenDeleted", "SELECT * FROM GN_DICLA", Other::Changed, Late::Deletes, anaChanged},
    {"DeletedThenEdited", "SELECT * FROM GN_DICLA", Other::Deleted, Late::Edits, gone},
    // A command whose condition the change no longer meets, or of another shape: the row is
    // still there, found by its key.
    {"ChangedOutOfTheCondition", "SELECT * FROM GN_DICLA WHERE OBS_ERVA = 'original'",
     Other::Changed, Late::Edits, anaChanged},
    {"OrderedCommand", "SELECT * FROM GN_DICLA ORDER BY NOM_CLAV DESC", Other::Changed, Late::Edits,
     anaChanged},
    // A stamp without a user tells nobody: the server's words.
    {"ChangedWithoutStamp", "SELECT * FROM GN_DICLA", Other::ChangedUnstamped, Late::Edits,
     "El registro fue modificado o eliminado por otro usuario después de leerlo."},
};

using ConflictMessage = BackendCase<ConflictCase>;

TEST_P(ConflictMessage, NamesWhoChangedTheRowFoundByItsKey) {
    const ConflictCase &c = param();
    QList<RowDelta> rows;
    for (const char *word : {"abc123", "qwerty", "zzz999"})
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), QString::fromLatin1(word)},
                              {QStringLiteral("OBS_ERVA"), QStringLiteral("original")}}));
    server().applyUpdates(dicla, rows);
    const QString command = QString::fromLatin1(c.command);
    Workstation other(database, command);
    Workstation late(database, command);
    const QString target = QStringLiteral("qwerty");
    other.moveTo(target);
    late.moveTo(target);

    if (c.other == Other::Deleted) {
        other.dataSet.deleteRecord();
    } else {
        other.dataSet.edit();
        other.dataSet.fieldByName(QStringLiteral("ACT_USUA"))
            .setValue(c.other == Other::Changed ? QVariant(QStringLiteral("ANA")) : QVariant());
        other.dataSet.fieldByName(QStringLiteral("ACT_HORA")).setValue(anasMoment);
        other.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("de Ana"));
        other.dataSet.post();
    }
    const std::optional<ServerError> error = errorOf([&] {
        if (c.late == Late::Deletes) {
            late.dataSet.deleteRecord();
            return;
        }
        late.dataSet.edit();
        late.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setValue(QStringLiteral("tarde"));
        late.dataSet.post();
    });
    ASSERT_TRUE(error) << "the stale change was applied";
    EXPECT_EQ(error->category(), ErrorCategory::Conflict);
    EXPECT_TRUE(error->message().startsWith(QString::fromUtf8(c.message)))
        << error->message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Backends, ConflictMessage,
                         ::testing::ValuesIn(onBothBackends(conflictCases)), BackendCaseName());

} // namespace
} // namespace appserver::test
