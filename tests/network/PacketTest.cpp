// Client datasets that fetch in packets, on both backends: the first packet at open, the others
// as moving, locating, the grid and the navigator need them, continued by the rows' hidden
// identity so that another workstation writing between two packets never makes a row that was
// there throughout come twice or go missing.
#include "TestDatabase.h"

#include "framework/controls/DataSetModel.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/data/DataSource.h"
#include "framework/data/SClientDataSet.h"
#include "framework/data/SDCOMConnection.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

namespace appserver::test {
namespace {

const QString dicla = QStringLiteral("DtsPGnDicla");
constexpr int packetRows = 3;

QString key(int n) {
    return QStringLiteral("K%1").arg(n, 3, 10, QLatin1Char('0'));
}

void addPasswords(AppServer &server, int from, int count) {
    QList<RowDelta> rows;
    for (int n = from; n < from + count; ++n)
        rows.append(insertOf({{QStringLiteral("NOM_CLAV"), key(n)},
                              {QStringLiteral("OBS_ERVA"), QStringLiteral("fila %1").arg(n)}}));
    if (!rows.isEmpty())
        server.applyUpdates(dicla, rows);
}

// A workstation's dictionary dataset, fetching packetRows rows at a time.
struct Workstation {
    explicit Workstation(const TestDatabase &database,
                         const QString &command = QStringLiteral("SELECT * FROM GN_DICLA"))
        : connection(std::make_unique<fw::SDCOMConnection>()) {
        connection->setServer(database.open());
        dataSet.ProviderName = dicla;
        dataSet.CommandText = command;
        dataSet.PacketRecords = packetRows;
        dataSet.setRemoteServer(connection.get());
    }
    QString keyAt(int row) const {
        return dataSet.valueAt(row, dataSet.fieldByName(QStringLiteral("NOM_CLAV"))).toString();
    }
    QStringList keys() const {
        QStringList all;
        for (int row = 0; row < dataSet.recordCount(); ++row)
            all.append(keyAt(row));
        return all;
    }
    QString current() const { return dataSet.fieldByName(QStringLiteral("NOM_CLAV")).asString(); }

    std::unique_ptr<fw::SDCOMConnection> connection;
    fw::SClientDataSet dataSet;
};

QStringList keysFrom(int from, int to) {
    QStringList all;
    for (int n = from; n <= to; ++n)
        all.append(key(n));
    return all;
}

// --- packet boundaries: table rows around the packet size, crossed with the moves that fetch ---

enum class Move { Open, NextToTheEnd, Last, SetRecNoOfTheLast, LocateTheLast };

struct BoundaryCase {
    const char *name;
    int rows;
    Move move;
};

QString moveName(Move move) {
    switch (move) {
    case Move::Open:
        return QStringLiteral("Open");
    case Move::NextToTheEnd:
        return QStringLiteral("NextToTheEnd");
    case Move::Last:
        return QStringLiteral("Last");
    case Move::SetRecNoOfTheLast:
        return QStringLiteral("SetRecNoOfTheLast");
    case Move::LocateTheLast:
        return QStringLiteral("LocateTheLast");
    }
    return {};
}

const BoundaryCase boundaryCases[] = {
    {"Empty_Open", 0, Move::Open},
    {"Empty_Last", 0, Move::Last},
    {"Empty_Next", 0, Move::NextToTheEnd},
    {"One_Open", 1, Move::Open},
    {"One_Next", 1, Move::NextToTheEnd},
    {"One_Locate", 1, Move::LocateTheLast},
    {"PacketLessOne_Next", packetRows - 1, Move::NextToTheEnd},
    {"PacketLessOne_Last", packetRows - 1, Move::Last},
    {"Packet_Open", packetRows, Move::Open},
    {"Packet_Next", packetRows, Move::NextToTheEnd},
    {"Packet_Last", packetRows, Move::Last},
    {"Packet_SetRecNo", packetRows, Move::SetRecNoOfTheLast},
    {"Packet_Locate", packetRows, Move::LocateTheLast},
    {"PacketPlusOne_Open", packetRows + 1, Move::Open},
    {"PacketPlusOne_Next", packetRows + 1, Move::NextToTheEnd},
    {"PacketPlusOne_Last", packetRows + 1, Move::Last},
    {"PacketPlusOne_SetRecNo", packetRows + 1, Move::SetRecNoOfTheLast},
    {"PacketPlusOne_Locate", packetRows + 1, Move::LocateTheLast},
    {"ThreePackets_Next", 3 * packetRows, Move::NextToTheEnd},
    {"ThreePackets_Last", 3 * packetRows, Move::Last},
    {"ThreePacketsPlusOne_SetRecNo", 3 * packetRows + 1, Move::SetRecNoOfTheLast},
    {"ThreePacketsPlusOne_Locate", 3 * packetRows + 1, Move::LocateTheLast},
};

using PacketBoundary = BackendCase<BoundaryCase>;

TEST_P(PacketBoundary, ReachesEveryRowOnceInOrder) {
    const BoundaryCase &c = param();
    SCOPED_TRACE(moveName(c.move).toStdString());
    addPasswords(server(), 1, c.rows);
    Workstation w(database);
    w.dataSet.open();
    EXPECT_EQ(w.dataSet.recordCount(), std::min(c.rows, packetRows)) << "open reads one packet";
    EXPECT_EQ(w.dataSet.canFetchMore(), c.rows > packetRows);

    switch (c.move) {
    case Move::Open:
        break;
    case Move::NextToTheEnd: {
        int seen = w.dataSet.isEmpty() ? 0 : 1;
        for (w.dataSet.next(); !w.dataSet.eof(); w.dataSet.next()) {
            ++seen;
            EXPECT_EQ(w.current(), key(seen));
        }
        EXPECT_EQ(seen, c.rows);
        break;
    }
    case Move::Last:
        w.dataSet.last();
        EXPECT_TRUE(w.dataSet.eof());
        break;
    case Move::SetRecNoOfTheLast:
        w.dataSet.setRecNo(c.rows - 1);
        EXPECT_THROW(w.dataSet.setRecNo(c.rows), fw::DataSetError);
        break;
    case Move::LocateTheLast:
        EXPECT_TRUE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), key(c.rows)));
        EXPECT_FALSE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), QStringLiteral("NADA")));
        EXPECT_EQ(w.current(), key(c.rows)) << "a failed locate stays where it was";
        break;
    }
    if (c.move != Move::Open) {
        EXPECT_FALSE(w.dataSet.canFetchMore());
        EXPECT_EQ(w.keys(), keysFrom(1, c.rows));
        if (c.rows > 0) {
            EXPECT_EQ(w.current(), key(c.rows));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketBoundary,
                         ::testing::ValuesIn(onBothBackends(boundaryCases)), BackendCaseName());

// --- another workstation writes between two packets ---

using PacketContinuation = BothBackends;

TEST_P(PacketContinuation, RowsThereThroughoutComeOnceWhateverOthersWrite) {
    addPasswords(server(), 1, 10);
    Workstation w(database);
    w.dataSet.open();
    ASSERT_EQ(w.keys(), keysFrom(1, 3));

    // Another workstation deletes a row fetched already and one not fetched yet, changes rows
    // not fetched yet (PostgreSQL moves a changed row: its ctid is no identity) and adds rows.
    Workstation other(database);
    other.dataSet.PacketRecords = -1;
    other.dataSet.open();
    for (int n : {2, 5}) {
        ASSERT_TRUE(other.dataSet.locate(QStringLiteral("NOM_CLAV"), key(n)));
        other.dataSet.deleteRecord();
    }
    for (int n : {4, 9}) {
        ASSERT_TRUE(other.dataSet.locate(QStringLiteral("NOM_CLAV"), key(n)));
        other.dataSet.edit();
        other.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("otra"));
        other.dataSet.post();
    }
    addPasswords(other.connection->server(), 11, 2);

    w.dataSet.next();      // to row 1 of the packet held
    w.dataSet.setRecNo(4); // a packet further
    addPasswords(other.connection->server(), 13, 1);
    w.dataSet.last();
    EXPECT_EQ(w.keys(), (QStringList{key(1), key(2), key(3), key(4), key(6), key(7), key(8), key(9),
                                     key(10), key(11), key(12), key(13)}))
        << "the row deleted after it was fetched stays until a refresh";
    ASSERT_TRUE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), key(9)));
    EXPECT_EQ(w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).asString(), "otra");

    w.dataSet.close();
    w.dataSet.open();
    w.dataSet.last();
    EXPECT_EQ(w.keys(), (QStringList{key(1), key(3), key(4), key(6), key(7), key(8), key(9),
                                     key(10), key(11), key(12), key(13)}));
}

// No read stays open between two packets while a dataset is half-way through its rows: on
// SQLite a checkpoint of the whole log still completes; on PostgreSQL no session holds a lock on
// the table, as a transaction (or a cursor in one) that read it would until its end, holding
// back vacuum.
TEST_P(PacketContinuation, HoldsNoReadOpenBetweenPackets) {
    addPasswords(server(), 1, 10);
    Workstation w(database);
    w.dataSet.open();
    w.dataSet.setRecNo(4);
    ASSERT_TRUE(w.dataSet.canFetchMore());
    addPasswords(server(), 11, 1);
    if (database.backend() == Backend::Sqlite) {
        EXPECT_EQ(database.column(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")),
                  QStringList{QStringLiteral("0")})
            << "0: not blocked by a reader";
    } else {
        EXPECT_EQ(database.column(QStringLiteral("SELECT count(*) FROM pg_locks l JOIN pg_class c "
                                                 "ON c.oid = l.relation JOIN pg_namespace n ON "
                                                 "n.oid = c.relnamespace WHERE n.nspname = '%1' "
                                                 "AND c.relname = 'gn_dicla' AND l.pid <> "
                                                 "pg_backend_pid()")
                                      .arg(database.schema())),
                  QStringList{QStringLiteral("0")})
            << "no transaction left open on the table";
    }
}

// Editing rows of a later packet, and the dataset's own new rows, which a later packet brings
// again.
TEST_P(PacketContinuation, EditsRowsOfALaterPacketAndHoldsItsOwnNewRowsOnce) {
    addPasswords(server(), 1, 8);
    Workstation w(database);
    w.dataSet.open();

    w.dataSet.setRecNo(4); // second packet
    w.dataSet.edit();
    w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("editada"));
    w.dataSet.post();
    w.dataSet.setRecNo(3);
    w.dataSet.deleteRecord();
    EXPECT_EQ(w.current(), key(5));
    w.dataSet.insert();
    w.dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("CANCELADA"));
    w.dataSet.cancel();
    w.dataSet.insert();
    w.dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("NUEVA"));
    w.dataSet.post();
    w.dataSet.append();
    w.dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("OTRA"));
    w.dataSet.post();
    w.dataSet.edit(); // its own new row, changed before a packet brings it
    w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("cambiada"));
    w.dataSet.post();
    ASSERT_TRUE(w.dataSet.canFetchMore());

    w.dataSet.last();
    const QStringList expected{
        key(1), key(2), key(3), QStringLiteral("NUEVA"), key(5), key(6), QStringLiteral("OTRA"),
        key(7), key(8)};
    EXPECT_EQ(w.keys(), expected) << "each new row once, where it was posted";
    EXPECT_EQ(w.current(), key(8));

    // What the server holds, refreshed.
    w.dataSet.close();
    w.dataSet.open();
    w.dataSet.last();
    QStringList stored = w.keys();
    stored.sort();
    QStringList posted = expected;
    posted.sort();
    EXPECT_EQ(stored, posted);
    ASSERT_TRUE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), key(5)));
    EXPECT_EQ(w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).asString(), "editada");
    ASSERT_TRUE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), QStringLiteral("OTRA")));
    EXPECT_EQ(w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).asString(), "cambiada");
}

// The dataset's own new rows are left out of its later packets by their identity, whatever
// another workstation does to them or beside them before those packets come.
enum class OtherWrite { ChangesTheNewRow, AddsARowOfTheSameValues, DeletesTheNewRow };

struct OwnRowCase {
    const char *name;
    OtherWrite other;
    QStringList expected;     // the dataset's rows once it read them all
    QStringList afterRefresh; // and after a refresh, sorted
};

const OwnRowCase ownRowCases[] = {
    {"OtherChangesIt",
     OtherWrite::ChangesTheNewRow,
     {key(1), key(2), key(3), QStringLiteral("NUEVA"), key(4), key(5), key(6)},
     {key(1), key(2), key(3), key(4), key(5), key(6), QStringLiteral("NUEVA")}},
    {"OtherAddsTheSameValues",
     OtherWrite::AddsARowOfTheSameValues,
     {key(1), key(2), key(3), QStringLiteral("NUEVA"), key(4), key(5), key(6),
      QStringLiteral("NUEVA")},
     {key(1), key(2), key(3), key(4), key(5), key(6), QStringLiteral("NUEVA"),
      QStringLiteral("NUEVA")}},
    {"OtherDeletesIt",
     OtherWrite::DeletesTheNewRow,
     {key(1), key(2), key(3), QStringLiteral("NUEVA"), key(4), key(5), key(6)},
     {key(1), key(2), key(3), key(4), key(5), key(6)}},
};

class OwnNewRows : public BackendCase<OwnRowCase> {};

TEST_P(OwnNewRows, ComeOnceByTheirIdentity) {
    const OwnRowCase &c = param();
    addPasswords(server(), 1, 6);
    Workstation w(database);
    w.dataSet.open(); // its first packet: three rows
    w.dataSet.append();
    w.dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("NUEVA"));
    w.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("propia"));
    w.dataSet.post();
    ASSERT_TRUE(w.dataSet.canFetchMore());

    Workstation other(database);
    other.dataSet.PacketRecords = -1;
    other.dataSet.open();
    switch (c.other) {
    case OtherWrite::ChangesTheNewRow:
        ASSERT_TRUE(other.dataSet.locate(QStringLiteral("NOM_CLAV"), QStringLiteral("NUEVA")));
        other.dataSet.edit();
        other.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("otra"));
        other.dataSet.post();
        break;
    case OtherWrite::AddsARowOfTheSameValues:
        other.dataSet.append();
        other.dataSet.fieldByName(QStringLiteral("NOM_CLAV")).setAsString(QStringLiteral("NUEVA"));
        other.dataSet.fieldByName(QStringLiteral("OBS_ERVA")).setAsString(QStringLiteral("propia"));
        other.dataSet.post();
        break;
    case OtherWrite::DeletesTheNewRow:
        ASSERT_TRUE(other.dataSet.locate(QStringLiteral("NOM_CLAV"), QStringLiteral("NUEVA")));
        other.dataSet.deleteRecord();
        break;
    }

    w.dataSet.last();
    EXPECT_EQ(w.keys(), c.expected);
    w.dataSet.close();
    w.dataSet.open();
    w.dataSet.last();
    QStringList stored = w.keys();
    stored.sort();
    EXPECT_EQ(stored, c.afterRefresh);
}

INSTANTIATE_TEST_SUITE_P(Packets, OwnNewRows, ::testing::ValuesIn(onBothBackends(ownRowCases)),
                         BackendCaseName());

TEST_P(PacketContinuation, KeepsTheOpenConditionAndParametersForLaterPackets) {
    addPasswords(server(), 1, 9);
    Workstation w(database, QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA d WHERE NOM_CLAV <> ? "
                                           "AND (NOM_CLAV < 'K009' OR NOM_CLAV = 'K009')"));
    w.dataSet.Params = {key(2)};
    w.dataSet.open();
    w.dataSet.Params = {key(3)}; // read at the next open, not by the packets of this one
    w.dataSet.last();
    EXPECT_EQ(w.keys(),
              (QStringList{key(1), key(3), key(4), key(5), key(6), key(7), key(8), key(9)}));
    EXPECT_EQ(w.dataSet.serverRecordCount(), 8);
}

// A command a packet cannot continue (its own order, a grouping) comes whole at open.
TEST_P(PacketContinuation, ServesACommandOfAnotherShapeWhole) {
    addPasswords(server(), 1, 5);
    Workstation w(database, QStringLiteral("SELECT NOM_CLAV FROM GN_DICLA ORDER BY NOM_CLAV DESC"));
    w.dataSet.open();
    EXPECT_FALSE(w.dataSet.canFetchMore());
    EXPECT_EQ(w.keys(), (QStringList{key(5), key(4), key(3), key(2), key(1)}));
    EXPECT_EQ(w.dataSet.serverRecordCount(), 5);
}

TEST_P(PacketContinuation, HidesTheRowIdentityFromTheColumns) {
    addPasswords(server(), 1, 2);
    for (const char *command : {"SELECT * FROM GN_DICLA", "SELECT * FROM GN_DICLA ORDER BY 4"}) {
        SCOPED_TRACE(command);
        const DataPacket whole = server().fetch(dicla, QString::fromLatin1(command));
        const DataPacket packet
            = server().fetchPacket(dicla, QString::fromLatin1(command), {}, PacketPlace{}, 1);
        for (const DataPacket *p : {&whole, &packet}) {
            QStringList names;
            for (const Column &column : p->columns)
                names.append(column.name);
            EXPECT_EQ(names,
                      (QStringList{"ACT_USUA", "ACT_HORA", "ACT_ESTA", "NOM_CLAV", "OBS_ERVA"}));
            ASSERT_FALSE(p->rows.isEmpty());
            EXPECT_EQ(p->rows[0].size(), 5);
        }
    }
}

// The grid asks for more rows as it scrolls; the navigator's Next stays on at the last row
// fetched while rows remain.
TEST_P(PacketContinuation, GridFetchesMoreAsItNearsTheEnd) {
    addPasswords(server(), 1, 7);
    Workstation w(database);
    fw::DataSource source;
    source.setDataSet(&w.dataSet);
    fw::DataSetModel model;
    model.setDataSource(&source);
    w.dataSet.open();
    EXPECT_EQ(model.rowCount(), packetRows);
    ASSERT_TRUE(model.canFetchMore({}));
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), 2 * packetRows);
    EXPECT_EQ(model.data(model.index(5, 3)).toString(), key(6));
    model.fetchMore({});
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_FALSE(model.canFetchMore({}));
}

// A grid of the passwords of dataSet, on screen.
struct ShownGrid {
    explicit ShownGrid(fw::DataSet &dataSet, bool countAtSource = false) {
        source.setDataSet(&dataSet);
        grid.CountRecordsAtSource = countAtSource;
        grid.setDataSource(&source);
        fw::GridColumn password;
        password.FieldName = QStringLiteral("NOM_CLAV");
        grid.setColumns({password});
        grid.resize(300, 200);
        grid.show();
    }
    fw::DataSource source;
    fw::TTarvexDBgrid grid;
};

// Drags the handle of bar with the mouse to where the bar's value is about value (to the
// pixel), as a user does.
void dragScrollBar(QScrollBar *bar, int value) {
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    QStyle *style = bar->style();
    const QRect handle
        = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove
        = style->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    const QPoint from = handle.center();
    const QPoint to(from.x(),
                    groove.top() + handle.height() / 2
                        + QStyle::sliderPositionFromValue(bar->minimum(), bar->maximum(), value,
                                                          groove.height() - handle.height()));
    QTest::mousePress(bar, Qt::LeftButton, {}, from);
    QTest::mouseMove(bar, to);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, to);
    QApplication::processEvents();
}

// A dataset whose first packet is a screenful: the grid on screen tells how many rows it holds
// in sight, opening reads one more than that (so the grid asks for nothing before it scrolls),
// and scrolling to the end through the grid reads the rest in packets of the usual size.
TEST_P(PacketContinuation, FirstPacketIsWhatTheGridShowsAndScrollingReadsTheRest) {
    constexpr int rows = 40;
    addPasswords(server(), 1, rows);
    Workstation w(database);
    w.dataSet.FirstPacketRecords = 2;
    w.dataSet.PacketRecords = 7;
    ShownGrid shown(w.dataSet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.grid));
    fw::TTarvexDBgrid &grid = shown.grid;
    const int rowHeight = grid.verticalHeader()->defaultSectionSize();
    const int inSight = (grid.viewport()->height() + rowHeight - 1) / rowHeight;
    ASSERT_GT(inSight, 2);
    ASSERT_LT(inSight + 1, rows);

    w.dataSet.open();
    QTest::qWait(20); // the grid's own check for more rows, on an idle event loop
    EXPECT_EQ(w.dataSet.recordCount(), inSight + 1) << "a screenful and one row more";
    EXPECT_EQ(w.keys(), keysFrom(1, inSight + 1));

    grid.setFocus();
    for (int press = 0; press < rows && w.dataSet.canFetchMore(); ++press)
        QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    EXPECT_FALSE(w.dataSet.canFetchMore());
    EXPECT_EQ(w.keys(), keysFrom(1, rows)) << "each row once, in order";
    EXPECT_EQ(w.current(), key(rows));
    EXPECT_EQ(grid.currentIndex().row(), rows - 1);

    // A reopen reads a screenful again; last() and a locate past it read on.
    w.dataSet.close();
    w.dataSet.open();
    EXPECT_EQ(w.dataSet.recordCount(), inSight + 1);
    ASSERT_TRUE(w.dataSet.locate(QStringLiteral("NOM_CLAV"), key(rows - 3)));
    EXPECT_EQ(w.current(), key(rows - 3));
    w.dataSet.last();
    EXPECT_EQ(w.current(), key(rows));
    EXPECT_EQ(w.keys(), keysFrom(1, rows));
}

// The scroll bar tells the table's length before its rows are fetched, counted at the source
// once the grid shows: dragging it to the middle fetches the rows it passes and shows those it
// points at; dragging it to the end fetches the rest, each row once.
TEST_P(PacketContinuation, TheScrollRangeCoversTheRowsAtTheSource) {
    constexpr int rows = 200;
    addPasswords(server(), 1, rows);
    Workstation w(database);
    w.dataSet.PacketRecords = 7;
    ShownGrid shown(w.dataSet, true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.grid));
    fw::TTarvexDBgrid &grid = shown.grid;
    w.dataSet.open();
    QTest::qWait(20); // the count waits for the event loop
    EXPECT_EQ(w.dataSet.recordTotal(), rows);
    EXPECT_LT(w.dataSet.recordCount(), 30);
    const int whole = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
    QScrollBar *bar = grid.verticalScrollBar();
    EXPECT_EQ(bar->maximum(), rows - whole);

    dragScrollBar(bar, 100);
    const int top = bar->value();
    ASSERT_NEAR(top, 100, 2);
    EXPECT_EQ(grid.rowAt(0), top);
    EXPECT_EQ(grid.indexAt(QPoint(5, 2)).data().toString().trimmed(), key(top + 1));
    EXPECT_LT(w.dataSet.recordCount(), rows) << "only what the bar passed";
    EXPECT_EQ(w.current(), key(1)) << "scrolling does not move the record";

    dragScrollBar(bar, bar->maximum());
    EXPECT_FALSE(w.dataSet.canFetchMore());
    EXPECT_EQ(w.keys(), keysFrom(1, rows));
    EXPECT_EQ(bar->maximum(), rows - whole);
    EXPECT_EQ(grid.rowAt(0), rows - whole);
}

INSTANTIATE_TEST_SUITE_P(Packets, PacketContinuation,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName());

} // namespace
} // namespace appserver::test
