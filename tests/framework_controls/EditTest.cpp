// The bound line edit: typing takes a browsing record into edit, the text reaches the field when
// editing finishes or the record is posted, a refusal is shown and the field's value comes back,
// and text set from code is passed on like typed text.

#include "ControlsFixture.h"

#include "framework/controls/DBEdit.h"
#include "framework/controls/SystemColors.h"

#include <QTest>

using namespace fwtest;

namespace {

class EditTest : public ControlsTest {
protected:
    fw::DBEdit *boundEdit(const char *fieldName = "TEXT") {
        auto *edit = add(new fw::DBEdit);
        edit->setDataSource(source.get());
        edit->setDataField(QLatin1String(fieldName));
        return edit;
    }
    std::vector<QVariantList> twoRows() {
        return {{QStringLiteral("N"), QStringLiteral("uno"), null(), 1},
                {QStringLiteral("N"), QStringLiteral("dos"), null(), 2}};
    }
};

TEST_F(EditTest, showsTheCurrentRecordsText) {
    open(twoRows());
    auto *edit = boundEdit();
    EXPECT_EQ(edit->text(), "uno");
    data->next();
    EXPECT_EQ(edit->text(), "dos");
    auto *number = boundEdit("NUM");
    EXPECT_EQ(number->text(), "2");
    data->close();
    EXPECT_EQ(edit->text(), "");
    EXPECT_TRUE(edit->isReadOnly());
}

TEST_F(EditTest, firstKeystrokeEditsAndPostWritesTheText) {
    open(twoRows());
    auto *edit = boundEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_End);
    EXPECT_EQ(data->state(), fw::DataSetState::Browse); // moving the cursor changes nothing
    QTest::keyClick(edit, Qt::Key_X);
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    QTest::keyClicks(edit, "yz");
    EXPECT_EQ(edit->text(), "unoxyz");
    EXPECT_EQ(field("TEXT").asString(), "uno"); // not written while typing

    data->post(); // the edit writes its text before the record is posted
    EXPECT_EQ(field("TEXT").asString(), "unoxyz");
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(data->appliedChanges, 1);
    EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();
}

TEST_F(EditTest, enterWritesTheTextIntoTheField) {
    open(twoRows());
    auto *edit = boundEdit();
    QTest::keyClicks(edit, "!");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(field("TEXT").asString(), "uno!");
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
}

TEST_F(EditTest, refusedValueIsShownAndTheEditShowsThePreviousValue) {
    open(twoRows());
    field("TEXT").OnValidate = [](fw::Field &f) {
        if (f.asString().contains(QLatin1Char('9')))
            throw fw::DataSetError(QStringLiteral("No se permiten nueves"));
    };
    auto *edit = boundEdit();

    QTest::keyClicks(edit, "9");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(messages.texts(), QStringList{"No se permiten nueves"});
    EXPECT_EQ(edit->text(), "uno");
    EXPECT_EQ(field("TEXT").asString(), "uno");
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);

    // Refused as the record is posted: the post stops with the error, nothing is applied and
    // the record stays in edit, the edit showing the field's value.
    messages.clear();
    QTest::keyClicks(edit, "9");
    try {
        data->post();
        ADD_FAILURE() << "the post went ahead";
    } catch (const fw::DataSetError &e) {
        EXPECT_EQ(e.message(), "No se permiten nueves");
    }
    EXPECT_TRUE(messages.messages().empty()) << "the caller of post shows the error";
    EXPECT_EQ(data->state(), fw::DataSetState::Edit);
    EXPECT_EQ(data->appliedChanges, 0);
    EXPECT_EQ(edit->text(), "uno");
    EXPECT_EQ(field("TEXT").asString(), "uno");

    // Posted again, the record is stored with the value the field kept.
    data->post();
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(data->appliedChanges, 1);
}

TEST_F(EditTest, textThatCannotBecomeANumberIsRefused) {
    open(twoRows());
    auto *edit = boundEdit("NUM");
    QTest::keyClicks(edit, "a");
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(edit->text(), "1");
    EXPECT_EQ(field("NUM").asInteger(), 1);
}

TEST_F(EditTest, textFromCodeReachesTheFieldOnlyWhileEditing) {
    open(twoRows());
    auto *edit = boundEdit();

    // Set while browsing: pending, not editing; the next edit and post store it.
    edit->setText(QStringLiteral("TARVEX_TMP"));
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_EQ(field("TEXT").asString(), "uno");
    data->edit();
    data->post();
    EXPECT_EQ(field("TEXT").asString(), "TARVEX_TMP");

    // Set while inserting: stored with the new record.
    data->append();
    edit->setText(QStringLiteral("nuevo"));
    data->post();
    EXPECT_EQ(field("TEXT").asString(), "nuevo");

    // Set while browsing, then another record is shown: dropped.
    data->first();
    edit->setText(QStringLiteral("perdido"));
    data->next();
    data->prior();
    EXPECT_EQ(edit->text(), "TARVEX_TMP");
}

TEST_F(EditTest, escapeAndCancelDropTheTypedText) {
    open(twoRows());
    auto *edit = boundEdit();
    QTest::keyClicks(edit, "abc");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), "uno");
    QTest::keyClicks(edit, "abc");
    data->cancel();
    EXPECT_EQ(edit->text(), "uno");
    EXPECT_EQ(field("TEXT").asString(), "uno");
}

TEST_F(EditTest, typingWithoutARecordToEditIsIgnored) {
    auto *edit = boundEdit(); // closed
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(edit->text(), "");
    open({});
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(edit->text(), "");
    EXPECT_EQ(data->state(), fw::DataSetState::Browse);
    EXPECT_TRUE(messages.messages().empty());
}

TEST_F(EditTest, passwordCharShowsOneStarPerCharacter) {
    open({{QStringLiteral("N"), QStringLiteral("secreto"), null(), 1}});
    auto *edit = boundEdit();
    edit->setPasswordChar(QLatin1Char('*'));
    EXPECT_EQ(edit->displayText(), "*******");
    data->edit();
    field("TEXT").clear();
    EXPECT_EQ(edit->displayText(), "");
}

TEST_F(EditTest, widthOfAStringFieldLimitsTheText) {
    open(twoRows());
    auto *edit = boundEdit();
    QTest::keyClicks(edit, "1234567890");
    EXPECT_EQ(edit->text(), "uno1234567");
}

TEST_F(EditTest, survivesItsDatasetGoingAway) {
    open(twoRows());
    auto *edit = boundEdit();
    data.reset();
    QTest::keyClicks(edit, "abc");
    source.reset();
    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(edit->text(), "");
    EXPECT_TRUE(messages.messages().empty());
}

} // namespace

namespace {

struct ColourCase {
    const char *name;
    bool password;
    bool enabled;
};

class EditBackground : public ControlsTest, public ::testing::WithParamInterface<ColourCase> {};

// The colour the form gives an edit is what the user sees, disabled and masked edits included.
TEST_P(EditBackground, isPaintedInTheColourSet) {
    auto *edit = add(new fw::DBEdit);
    edit->resize(120, 24);
    if (GetParam().password)
        edit->setPasswordChar(QLatin1Char('*'));
    edit->setEnabled(GetParam().enabled);
    for (const QColor &colour : {fw::colors::clInactiveBorder(), fw::colors::clWindow()}) {
        fw::colors::setBackground(edit, colour);
        EXPECT_EQ(fw::colors::background(edit), colour);
        const QImage picture = edit->grab().toImage();
        EXPECT_EQ(picture.pixelColor(picture.width() - 8, picture.height() / 2), colour)
            << colour.name().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, EditBackground,
                         ::testing::Values(ColourCase{"Enabled", false, true},
                                           ColourCase{"Disabled", false, false},
                                           ColourCase{"MaskedDisabled", true, false}),
                         [](const auto &tp) { return std::string(tp.param.name); });

} // namespace
