// The table model over a dataset: Qt's model checker through every kind of dataset change, the
// masked columns, and writing a cell back into its record.
#include "framework/controls/DataSetModel.h"
#include "MemoryDataSet.h"
#include "framework/data/DataSource.h"
#include "framework/forms/MessageBox.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using fw::DataSetModel;
using fw::ModelColumn;
using gridtest::MemoryDataSet;

namespace {

// Collects what the model checker reports (it warns in category qt.modeltest).
class ModelTestLog {
public:
    // The list is shared by the whole process, so it is emptied first; otherwise warnings from an
    // earlier test would be blamed on this one. The earlier handler is remembered for the
    // destructor.
    ModelTestLog() {
        messages().clear();
        previous_ = qInstallMessageHandler(&ModelTestLog::handler);
    }
    // Qt has one message handler for the process, so the earlier one must be put back or later
    // tests would go on logging into this list.
    ~ModelTestLog() { qInstallMessageHandler(previous_); }
    // Static because Qt takes a plain function pointer as handler, which has no object to store
    // the messages in.
    static QStringList &messages() {
        static QStringList list;
        return list;
    }

private:
    // The category may be null, hence the check before it is read. Messages of other categories
    // are dropped while this handler is installed, not passed on to the earlier one.
    static void handler(QtMsgType, const QMessageLogContext &context, const QString &text) {
        if (context.category && QByteArray(context.category).startsWith("qt.modeltest"))
            messages() << text;
    }
    QtMessageHandler previous_ = nullptr;
};

// Links dataset, source and model in the order data flows. Members are destroyed in reverse, so
// the model goes first and the dataset last; DataSetDestroyedFirstLeavesAnEmptyModel covers the
// opposite order.
struct ModelFixture {
    // The dataset is left closed, so a test can set columns, hooks or read-only flags before it
    // calls open().
    explicit ModelFixture(int rows)
        : ds(MemoryDataSet::numbered(rows)) {
        source.setDataSet(&ds);
        model.setDataSource(&source);
    }
    // Returns the cell as text. An invalid QVariant also turns into an empty string, so "" does
    // not tell a missing value from an empty one.
    QString cell(int row, int column, int role = Qt::DisplayRole) const {
        return model.data(model.index(row, column), role).toString();
    }
    MemoryDataSet ds;
    fw::DataSource source;
    DataSetModel model;
};

} // namespace

// Rows start as R0 to R4. The insert before row 2 gives R0, R1, NUEVO, R2, R3, R4; deleting row 4
// removes R3, so R4 moves up into its place. Meanwhile the checker tests the model's signals
// against its contents at each step.
TEST(DataSetModel, PassesTheModelCheckerThroughEveryKindOfChange) {
    // Declared first so that it is destroyed last: warnings raised while the checker or the model
    // is torn down still reach this handler.
    ModelTestLog log;
    ModelFixture f(5);
    // Each column gives a field name, a title, a read-only flag and a masked flag; here PAS is
    // masked and LARGO is read-only.
    f.model.setColumns(
        {{"COD", {}, false, false}, {"PAS", {}, false, true}, {"LARGO", {}, true, false}});
    // In Warning mode failures are logged, which is what ModelTestLog collects; in Fatal mode the
    // first one would abort the run. The checker is attached before open() so that it sees the
    // first reset as well.
    QAbstractItemModelTester tester(&f.model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);

    f.ds.open();
    EXPECT_EQ(f.model.rowCount(), 5);
    f.ds.setRecNo(2);
    f.ds.insert(); // a new row before row 2
    EXPECT_EQ(f.model.rowCount(), 6);
    f.ds.fieldByName("COD").setAsString("NUEVO");
    f.ds.post();
    EXPECT_EQ(f.cell(2, 0), "NUEVO");
    EXPECT_EQ(f.cell(3, 0), "R2");
    f.ds.append();
    f.ds.cancel(); // the appended row goes away again
    EXPECT_EQ(f.model.rowCount(), 6);
    f.ds.setRecNo(0);
    f.ds.edit();
    f.ds.fieldByName("COD").setAsString("X");
    // LARGO is recalculated from the value being typed, before the post: the one-character "X"
    // gives "1".
    EXPECT_EQ(f.cell(0, 2), "1") << "calculated column follows the edit";
    f.ds.post();
    f.ds.setRecNo(4);
    f.ds.deleteRecord();
    EXPECT_EQ(f.model.rowCount(), 5);
    EXPECT_EQ(f.cell(4, 0), "R4");
    f.ds.close();
    EXPECT_EQ(f.model.rowCount(), 0);
    f.ds.open();
    EXPECT_EQ(f.model.rowCount(), 5);

    EXPECT_TRUE(ModelTestLog::messages().isEmpty())
        << ModelTestLog::messages().join('\n').toStdString();
}

// A reset would make a view lose its selection and scroll position, so single-row work has to
// arrive as row signals. The append accounts for the one insertion, and posting it must not
// announce a second.
TEST(DataSetModel, SingleRowChangesDoNotResetTheModel) {
    ModelFixture f(3);
    f.ds.open();
    // The spies are attached after open(), whose own reset would otherwise be counted.
    QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);
    f.ds.append();
    f.ds.fieldByName("COD").setAsString("A");
    f.ds.post();
    f.ds.edit();
    f.ds.fieldByName("COD").setAsString("B");
    f.ds.post();
    f.ds.deleteRecord();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
}

// Without setColumns the model offers the dataset's four fields. With columns, a given title wins
// over the field's label, and a column whose field does not exist falls back to its own name as
// title.
TEST(DataSetModel, WithoutColumnsShowsEveryFieldTitledByItsLabel) {
    ModelFixture f(1);
    f.ds.open();
    ASSERT_EQ(f.model.columnCount(), 4);
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), "Código");
    EXPECT_EQ(f.model.headerData(2, Qt::Horizontal).toString(), "NUM");
    f.model.setColumns({{"NUM", "Número", false, false}, {"NO_EXISTE", {}, false, false}});
    EXPECT_EQ(f.model.headerData(0, Qt::Horizontal).toString(), "Número");
    EXPECT_EQ(f.model.headerData(1, Qt::Horizontal).toString(), "NO_EXISTE");
    EXPECT_EQ(f.cell(0, 1), "") << "a column naming no field shows nothing";
}

TEST(DataSetModel, MaskedColumnShowsOneStarPerCharacter) {
    struct Case {
        const char *name;
        QVariant stored;
        QString shown;
    };
    // Blanks are masked like other characters, so "a b " gives four stars; empty and null values
    // give no star at all.
    const std::vector<Case> cases = {
        {"six characters", QStringLiteral("secret"), QStringLiteral("******")},
        {"one character", QStringLiteral("x"), QStringLiteral("*")},
        {"blanks count", QStringLiteral("a b "), QStringLiteral("****")},
        {"empty", QString(), QString()},
        {"null", QVariant(), QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row holds COD, PAS and NUM; LARGO is calculated and so has no value here.
        MemoryDataSet ds({{QStringLiteral("U1"), c.stored, 1}});
        fw::DataSource source;
        source.setDataSet(&ds);
        DataSetModel model;
        model.setDataSource(&source);
        model.setColumns({{"PAS", {}, false, true}, {"COD", {}, false, false}});
        ds.open();
        const QString shown = model.data(model.index(0, 0)).toString();
        EXPECT_EQ(shown, c.shown);
        // Skipped for empty and null values, where the shown text rightly equals the stored one
        // and the inequality would fail.
        if (!c.stored.toString().isEmpty()) {
            EXPECT_NE(shown, c.stored.toString());
        }
        EXPECT_EQ(model.data(model.index(0, 1)).toString(), "U1") << "unmasked column in clear";
    }
}

// Column 0 is the one with nothing against editing; columns 1 to 3 each have one obstacle, so each
// refusal has a single cause. The grid-wide flag then closes column 0 as well.
TEST(DataSetModel, EditableOnlyWhereGridColumnAndFieldAllowIt) {
    ModelFixture f(1);
    f.model.setColumns({{"COD", {}, false, false},
                        {"PAS", {}, true, false},
                        {"LARGO", {}, false, false},
                        {"NUM", {}, false, false}});
    f.ds.fieldByName("NUM").setReadOnly(true);
    f.ds.open();
    // Asks the model for the flags on each call, so the last check sees the effect of setReadOnly
    // made after open().
    auto editable = [&](int column) {
        return f.model.flags(f.model.index(0, column)).testFlag(Qt::ItemIsEditable);
    };
    EXPECT_TRUE(editable(0));
    EXPECT_FALSE(editable(1)) << "read-only column";
    EXPECT_FALSE(editable(2)) << "calculated field";
    EXPECT_FALSE(editable(3)) << "read-only field";
    f.model.setReadOnly(true);
    EXPECT_FALSE(editable(0)) << "read-only grid";
}

// Writing to a row that is not current moves the dataset there, starts an edit and converts the
// text "42" to the number 42. The value stays pending until post(), which applies exactly one
// change.
TEST(DataSetModel, WritingACellEditsThatRecordAndStoresTheValue) {
    ModelFixture f(3);
    f.model.setColumns({{"COD", {}, false, false}, {"NUM", {}, false, false}});
    f.ds.open();
    fw::MessageRecorder boxes;

    EXPECT_TRUE(f.model.setData(f.model.index(2, 1), QStringLiteral("42")));
    EXPECT_EQ(f.ds.recNo(), 2) << "moved to the edited row";
    EXPECT_EQ(f.ds.state(), fw::DataSetState::Edit);
    EXPECT_EQ(f.ds.fieldByName("NUM").asInteger(), 42);
    EXPECT_EQ(f.cell(2, 1), "42");
    f.ds.post();
    EXPECT_EQ(f.ds.changesApplied, 1);

    // Writing the text the cell already holds starts no edit.
    EXPECT_TRUE(f.model.setData(f.model.index(1, 0), QStringLiteral("R1")));
    // Still Browse after a successful setData: unchanged text counts as accepted but leaves no
    // edit to post.
    EXPECT_EQ(f.ds.state(), fw::DataSetState::Browse);
    EXPECT_TRUE(boxes.messages().empty());
}

TEST(DataSetModel, RefusedCellKeepsTheOldValueAndShowsTheMessage) {
    // arrange prepares the dataset before it opens; it is empty where the typed text alone causes
    // the refusal.
    struct Case {
        const char *name;
        const char *column;
        QString typed;
        std::function<void(MemoryDataSet &)> arrange;
        QString message; // empty: any message
    };
    const std::vector<Case> cases = {
        {"validation refuses", "COD", "MALO",
         [](MemoryDataSet &ds) {
             // Refuses by throwing, and the exception's text is what the user must see. The other
             // two cases fail without a hook: "doce" is not a number, and nine characters are too
             // many for COD.
             ds.fieldByName("COD").OnValidate = [](fw::Field &) {
                 throw fw::DataSetError(QStringLiteral("Código no permitido"));
             };
         },
         QStringLiteral("Código no permitido")},
        {"not a number", "NUM", "doce", [](MemoryDataSet &) {}, {}},
        {"too long", "COD", "123456789", [](MemoryDataSet &) {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture f(2);
        f.model.setColumns({{"COD", {}, false, false}, {"NUM", {}, false, false}});
        c.arrange(f.ds);
        f.ds.open();
        const int column = QString(c.column) == "COD" ? 0 : 1;
        // Read before the attempt, so the check after it compares with what the cell really
        // showed.
        const QString before = f.cell(1, column);
        fw::MessageRecorder boxes;
        // Attached after open(), so the signals counted come from the refused write.
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        EXPECT_FALSE(f.model.setData(f.model.index(1, column), c.typed));
        // ASSERT and not EXPECT, because the next line indexes the first message and must not run
        // on an empty list.
        ASSERT_EQ(boxes.messages().size(), 1u);
        EXPECT_EQ(boxes.messages()[0].kind, fw::MessageBoxes::Kind::Error);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(boxes.last(), c.message);
        }
        EXPECT_EQ(f.cell(1, column), before);
        EXPECT_GE(changed.count(), 1) << "the cell is repainted with the old value";
    }
}

// Row 0 holds an unposted "NUEVO" when row 1 is written. The move to row 1 needs a post, the post
// is refused, so setData returns false and the dataset stays on row 0, still editing, with row 1
// untouched.
TEST(DataSetModel, ServerRefusalOfThePostLeavesTheRecordBeingEdited) {
    ModelFixture f(2);
    f.model.setColumns({{"COD", {}, false, false}});
    f.ds.open();
    EXPECT_TRUE(f.model.setData(f.model.index(0, 0), QStringLiteral("NUEVO")));
    // Set after the first setData, so the refusal hits the post caused by the second one.
    f.ds.refuseWith = QStringLiteral("El servidor rechazó el cambio");
    fw::MessageRecorder boxes;
    // Writing a cell of another row moves there, which posts the pending edit first.
    EXPECT_FALSE(f.model.setData(f.model.index(1, 0), QStringLiteral("OTRO")));
    EXPECT_EQ(boxes.last(), "El servidor rechazó el cambio");
    EXPECT_EQ(f.ds.recNo(), 0);
    EXPECT_TRUE(f.ds.isEditing());
    EXPECT_EQ(f.cell(0, 0), "NUEVO") << "the user's value is kept";
    EXPECT_EQ(f.cell(1, 0), "R1");
}

TEST(DataSetModel, ReportsTheCurrentRowWhenTheDataSetMoves) {
    ModelFixture f(4);
    QSignalSpy current(&f.model, &DataSetModel::currentRowChanged);
    f.ds.open();
    f.ds.setRecNo(3);
    f.ds.first();
    // At least three reports, because open() may add more than one; the checks below look at the
    // last two, which come from setRecNo(3) and first(). ASSERT also keeps the count - 2 index in
    // range.
    ASSERT_GE(current.count(), 3);
    EXPECT_EQ(current.at(current.count() - 2).at(0).toInt(), 3);
    EXPECT_EQ(current.last().at(0).toInt(), 0);
    EXPECT_EQ(f.model.headerData(0, Qt::Vertical).toString(), QString(QChar(0x25B6)));
    f.ds.edit();
    // The vertical header marks the current row: one sign while browsing, "I" while editing, and
    // nothing on other rows.
    EXPECT_EQ(f.model.headerData(0, Qt::Vertical).toString(), "I");
    EXPECT_EQ(f.model.headerData(1, Qt::Vertical).toString(), "");
}

// The model must drop the rows of the former dataset although it is still open: 2 rows become 7,
// then 0 once the source has no dataset.
TEST(DataSetModel, FollowsTheDataSourceToAnotherDataSet) {
    ModelFixture f(2);
    f.ds.open();
    MemoryDataSet other(MemoryDataSet::numbered(7));
    other.open();
    f.source.setDataSet(&other);
    EXPECT_EQ(f.model.rowCount(), 7);
    f.source.setDataSet(nullptr);
    EXPECT_EQ(f.model.rowCount(), 0);
}

TEST(DataSetModel, DataSetDestroyedFirstLeavesAnEmptyModel) {
    fw::DataSource source;
    DataSetModel model;
    model.setDataSource(&source);
    {
        // The inner block ends the dataset's life while source and model live on. The model must
        // then report no rows and an invalid value, and not read through a pointer to the
        // destroyed dataset.
        MemoryDataSet ds(MemoryDataSet::numbered(3));
        source.setDataSet(&ds);
        ds.open();
        EXPECT_EQ(model.rowCount(), 3);
    }
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}
