// Searching in the dialog: the incremental search as the user types, its silent undo of a
// keystroke that is no value of the column, the value search, and the field combo.

#include "tests/lookup/LookupFixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace {

// The third column is a number taken from the code: 6, 12 and 18; "A006" has none when
// withNull is set.
QStringList numericQuery(bool withNull = false) {
    // substr from position 2 drops the letter and the cast drops the leading zeros: "B012" gives
    // "012" and then 12.
    const QString numero = withNull ? QStringLiteral("case when cod_usua = 'A006' then null else "
                                                     "cast(substr(cod_usua, 2) as integer) end")
                                    : QStringLiteral("cast(substr(cod_usua, 2) as integer)");
    // The order by makes "A006" the first row, which the NULL test relies on, and numero is field
    // 2 for chooseField.
    return {QStringLiteral("select cod_usua, nom_usua, %1 as numero").arg(numero),
            QStringLiteral("from gn_usuar order by cod_usua")};
}

const std::vector<std::pair<QString, QString>> kNumbered
    = {{"A006", "Ana"}, {"B012", "Beto"}, {"C018", "Carla"}};

} // namespace

// Each test prepares users and SQL, then passes run a function that drives the open dialog and
// ends with reject. What the test wants to check is copied into locals inside that function and
// compared after run returns.
class LookupSearchTest : public LookupTest {
protected:
    void SetUp() override {
        LookupTest::SetUp();
        // The tests use queries of two and of three columns, so no single list of headings would
        // fit them.
        button->Titulos.clear();
    }
    // Picks the search column as the user does: opening the combo is not needed, the arrow keys
    // choose the next entry.
    static void chooseField(TCaptura &d, int index) {
        // Moves downwards only, and the index must be an entry of the combo: at the last entry the
        // key changes nothing, so the loop would not end.
        while (d.CmbCampos->currentIndex() < index)
            QTest::keyClick(d.CmbCampos, Qt::Key_Down);
        // Fails when the wanted entry lies above the current one, as the loop then presses no key.
        // It leaves this helper only; the caller goes on.
        ASSERT_EQ(d.CmbCampos->currentIndex(), index);
    }
};

TEST_F(LookupSearchTest, LetterAfterANumberIsUndoneSilently) {
    addUsers(kNumbered);
    button->SQL = numericQuery();
    QStringList steps;
    run([&](TCaptura &d) {
        chooseField(d, 2);
        d.edtValor->setText("algo");
        QTest::keyClicks(d.edtBusqueda, "12");
        steps << d.edtBusqueda->text() + "@" + currentCode(d);
        // "12a" is no number, so the box goes back to "12" and the row stays on B012. The second
        // step also records the value box, which held "algo" and must now be empty.
        QTest::keyClick(d.edtBusqueda, Qt::Key_A);
        steps << d.edtBusqueda->text() + "@" + currentCode(d) + "|" + d.edtValor->text();
        d.reject();
    });
    EXPECT_EQ(steps, (QStringList{"12@B012", "12@B012|"}));
    // The streamed text is evaluated only when the expectation fails, so last() is not called on
    // an empty list.
    EXPECT_TRUE(messages->messages().empty()) << messages->last().toStdString();
}

TEST_F(LookupSearchTest, NullInTheCurrentRowSearchesByTheColumnsType) {
    addUsers(kNumbered);
    button->SQL = numericQuery(true);
    QStringList steps;
    run([&](TCaptura &d) {
        chooseField(d, 2);
        ASSERT_TRUE(d.CdsTmp->fieldByName("numero").isNull()); // on "A006"
        // The current row has no value to tell the type from, yet the letter must still be
        // refused: the box is empty again and the row is still "A006". The "18" typed afterwards
        // shows that the search goes on working.
        QTest::keyClick(d.edtBusqueda, Qt::Key_X);
        steps << d.edtBusqueda->text() + "@" + currentCode(d);
        QTest::keyClicks(d.edtBusqueda, "18");
        steps << d.edtBusqueda->text() + "@" + currentCode(d);
        d.reject();
    });
    EXPECT_EQ(steps, (QStringList{"@A006", "18@C018"}));
    EXPECT_TRUE(messages->messages().empty()) << messages->last().toStdString();
}

// startAt and endsAt are codes, while typed is searched for in the name column.
struct PrefixCase {
    const char *name;
    std::vector<std::pair<QString, QString>> users; // in code order, the dataset's order
    QString startAt;
    QString typed;
    QString endsAt;
};

class PrefixSearchTest : public LookupSearchTest,
                         public ::testing::WithParamInterface<PrefixCase> {};

TEST_P(PrefixSearchTest, MovesToTheFirstRowBeginningWithTheTextInAnyCase) {
    const PrefixCase &c = GetParam();
    addUsers(c.users);
    button->SQL = {"select cod_usua, nom_usua from gn_usuar order by cod_usua"};
    QString endedAt;
    run([&](TCaptura &d) {
        chooseField(d, 1);
        selectCode(d, c.startAt);
        QTest::keyClicks(d.edtBusqueda, c.typed);
        // In a text column a prefix without a match is still a possible value, so it stays in the
        // box, unlike the letter after a number.
        EXPECT_EQ(d.edtBusqueda->text(), c.typed);
        endedAt = currentCode(d);
        d.reject();
    });
    EXPECT_EQ(endedAt, c.endsAt);
}

// In UpperCaseFirst, "ab" fits ABEL, Abigail and abril, and U2 wins as the first in dataset order.
// EarlierRowWins starts on U3, which matches too, and still ends on U1: the search covers the rows
// from the top, not from the current one.
INSTANTIATE_TEST_SUITE_P(
    Lookup, PrefixSearchTest,
    ::testing::Values(
        PrefixCase{"UpperCaseFirst",
                   {{"U1", "Zeta"}, {"U2", "ABEL"}, {"U3", "Abigail"}, {"U4", "abril"}},
                   "U1",
                   "ab",
                   "U2"},
        PrefixCase{"MixedCaseFirst",
                   {{"U1", "Zeta"}, {"U2", "Abigail"}, {"U3", "ABEL"}},
                   "U1",
                   "ab",
                   "U2"},
        PrefixCase{"LowerCaseFirst",
                   {{"U1", "Zeta"}, {"U2", "abril"}, {"U3", "Abigail"}},
                   "U1",
                   "ab",
                   "U2"},
        PrefixCase{"EarlierRowWins",
                   {{"U1", "Abigail"}, {"U2", "Zeta"}, {"U3", "abril"}},
                   "U3",
                   "ab",
                   "U1"},
        PrefixCase{"NoMatchKeepsTheRow", {{"U1", "Zeta"}, {"U2", "Beto"}}, "U2", "ab", "U2"},
        PrefixCase{"NullNamesAreSkipped", {{"U1", QString()}, {"U2", "Beto"}}, "U1", "be", "U2"}),
    CaseName());

TEST_F(LookupSearchTest, ChoosingAnotherFieldEmptiesBothBoxes) {
    addUsers(kNumbered);
    QStringList texts;
    run([&](TCaptura &d) {
        QTest::keyClicks(d.edtBusqueda, "B0");
        d.edtValor->setText("C018");
        // Both boxes hold text at this point, so the two empty strings read next come from the
        // change of field.
        chooseField(d, 1);
        texts << d.edtBusqueda->text() << d.edtValor->text();
        d.reject();
    });
    EXPECT_EQ(texts, (QStringList{"", ""}));
}

TEST_F(LookupSearchTest, ValueSearchFindsTheTypedValue) {
    addUsers(kNumbered);
    QString box;
    QString code;
    run([&](TCaptura &d) {
        d.edtValor->setText("c0");
        // The button takes the text of the value box into the search box and searches at once.
        // "c0" reaches C018, so a prefix in another case is enough here as well.
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
        box = d.edtBusqueda->text();
        code = currentCode(d);
        d.reject();
    });
    EXPECT_EQ(box, QStringLiteral("c0"));
    EXPECT_EQ(code, QStringLiteral("C018"));
}

TEST_F(LookupSearchTest, UnconvertibleValueRestoresThePreviousSearchAndEmptiesTheValue) {
    addUsers(kNumbered);
    button->SQL = numericQuery();
    QStringList after;
    run([&](TCaptura &d) {
        chooseField(d, 2);
        QTest::keyClicks(d.edtBusqueda, "12");
        d.edtValor->setText("doce");
        // "doce" cannot be converted to a number. The search box returns to the "12" typed before,
        // the value box is emptied and the row remains B012, all without a message.
        QTest::mouseClick(d.SpeedButton1, Qt::LeftButton);
        after << d.edtBusqueda->text() << d.edtValor->text() << currentCode(d);
        d.reject();
    });
    EXPECT_EQ(after, (QStringList{"12", "", "B012"}));
    EXPECT_TRUE(messages->messages().empty()) << messages->last().toStdString();
}

TEST_F(LookupSearchTest, EveryShowStartsWithEmptyBoxesOnTheFirstField) {
    addUsers(kNumbered);
    // This first run leaves field 1 chosen and text in both boxes; the second run reads its state
    // before touching anything.
    run([](TCaptura &d) {
        chooseField(d, 1);
        QTest::keyClicks(d.edtBusqueda, "Be");
        d.edtValor->setText("x");
        d.reject();
    });
    QStringList state;
    run([&](TCaptura &d) {
        state << d.edtBusqueda->text() << d.edtValor->text()
              << QString::number(d.CmbCampos->ItemIndex()) << currentCode(d);
        d.reject();
    });
    EXPECT_EQ(state, (QStringList{"", "", "0", "A006"}));
}
