// The user lookup of the password history tab, end to end through the real module as a host
// loads it: a history row being edited, the ellipsis of its user cell, typing into the lookup
// dialog's search box, and accepting or cancelling. Also the tab's query-by-example dialog, which
// hides a password typed to search as the grid hides the stored ones.

#include "framework/controls/QbeDialog.h"
#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZPField.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/data/DataSet.h"
#include "framework/forms/MessageBox.h"
#include "tests/admin/ModuleSession.h"
#include "tests/support/QtPrinting.h"
#include "tests/support/SampleUsers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

class HistoryLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("tarvex.db"));
        // A first load creates the file with its schema; the users go in as another program of
        // the suite would write them, and the load the test works with finds them.
        {
            ModuleSession creating(path);
            ASSERT_TRUE(creating.ok()) << creating.error().toStdString();
        }
        const QString error
            = fwtest::insertUsers(path, {{"A001", "Ana"}, {"B002", "Beto"}, {"C003", "Carla"}});
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        session = std::make_unique<ModuleSession>(path);
        ASSERT_TRUE(session->ok()) << session->error().toStdString();
        history = session->dataSet("QryGnHicla");
        grid = session->control<fw::TTarvexDBgrid>("DBGrid2");
        lookupButton = session->control<fw::TZPField>("ZPFldCOD_USUA");
        ASSERT_NE(history, nullptr);
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(lookupButton, nullptr);
    }
    void TearDown() override { session.reset(); }

    // Opens the cell editor of the current history row's user column and presses its "...".
    // whileShown acts on the modal lookup dialog and closes it.
    void clickEllipsis(const std::function<void(QDialog &)> &whileShown) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (dialog == nullptr || dialog->objectName() != QStringLiteral("Captura")) {
                ADD_FAILURE() << "the lookup dialog is not the modal window";
                return;
            }
            shown = true;
            whileShown(*dialog);
            if (dialog->isVisible()) {
                ADD_FAILURE() << "the dialog was left open";
                dialog->reject();
            }
        });
        const QModelIndex cell = grid->model()->index(history->recNo(), 0);
        grid->setCurrentIndex(cell);
        grid->edit(cell);
        auto *ellipsis = grid->viewport()->findChild<QToolButton *>(QStringLiteral("EditButton"));
        ASSERT_NE(ellipsis, nullptr) << "no ellipsis in the user cell";
        ellipsis->click();
        EXPECT_TRUE(shown);
    }

    static void typeAndAccept(QDialog &dialog, const QString &text) {
        auto *search = dialog.findChild<QLineEdit *>(QStringLiteral("edtBusqueda"));
        ASSERT_NE(search, nullptr);
        QTest::keyClicks(search, text);
        dialog.findChild<QPushButton *>(QStringLiteral("BitBtnAceptar"))->click();
    }

    QString shownName() const {
        return grid->model()->index(history->recNo(), 1).data().toString();
    }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<ModuleSession> session;
    fw::DataSet *history = nullptr;
    fw::TTarvexDBgrid *grid = nullptr;
    fw::TZPField *lookupButton = nullptr;
    fw::MessageRecorder messages;
};

TEST_F(HistoryLookupTest, AcceptedUserGoesIntoTheRowBeingInsertedAndItsNameShows) {
    history->append();
    clickEllipsis([](QDialog &d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral(" Lista de Usuarios"));
        typeAndAccept(d, "b0");
    });
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("B002"));
    EXPECT_EQ(shownName(), QStringLiteral("Beto"));
    EXPECT_EQ(lookupButton->Valores, QStringList{"B002"});
    EXPECT_EQ(lookupButton->SQL, QStringList{"select cod_usua, nom_usua from gn_usuar"});
    EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();
    history->post();
    history->close();
    history->open();
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("B002"));
}

TEST_F(HistoryLookupTest, AcceptedUserReplacesTheCodeOfARowBeingEdited) {
    history->append();
    history->fieldByName("COD_USUA").setAsString("A001");
    history->post();
    history->edit();
    clickEllipsis([](QDialog &d) { typeAndAccept(d, "c"); });
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("C003"));
    EXPECT_EQ(shownName(), QStringLiteral("Carla"));
}

TEST_F(HistoryLookupTest, CancellingChangesNothingInTheRow) {
    history->append();
    history->fieldByName("COD_USUA").setAsString("A001");
    lookupButton->Valores = {"antes"};
    clickEllipsis([](QDialog &d) {
        QTest::keyClicks(d.findChild<QLineEdit *>(QStringLiteral("edtBusqueda")), "c");
        d.findChild<QPushButton *>(QStringLiteral("BitBtn2"))->click();
    });
    EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QStringLiteral("A001"));
    EXPECT_EQ(shownName(), QStringLiteral("Ana"));
    EXPECT_EQ(lookupButton->Valores, QStringList{"antes"});
    EXPECT_EQ(history->state(), fw::DataSetState::Insert);
}

TEST_F(HistoryLookupTest, QueryByExampleHidesAPasswordTypedToSearch) {
    struct Case {
        const char *button;
        const char *secret; // shown masked on the form
        const char *plain;
        const char *excluded; // kept out of the dialog; null: not checked
    };
    // The history tab's button, and the master form's on the security record (PAS_APLI is the
    // directory tab's password edit).
    for (const Case &c : {Case{"ZSDBQbe1", "PAS_USUA", "NOM_MAQU", "ACT_USUA"},
                          Case{"ZSDBQbeFrm", "PAS_APLI", "NOM_DOMI", nullptr}}) {
        SCOPED_TRACE(c.button);
        auto *qbe = session->control<fw::TZSDBQbe>(c.button);
        ASSERT_NE(qbe, nullptr);
        QStringList offered;
        QStringList shown;
        qbe->RunDialog = [&](fw::QbeDialog &dialog) {
            offered = dialog.fieldNames();
            for (const char *field : {c.secret, c.plain}) {
                auto *value = dialog.findChild<QLineEdit *>(QStringLiteral("val_") + field);
                if (value == nullptr)
                    continue;
                QTest::keyClicks(value, "secreta");
                shown << value->displayText();
            }
            return int(QDialog::Rejected);
        };
        qbe->click();
        qbe->RunDialog = nullptr;
        if (c.excluded != nullptr) {
            EXPECT_FALSE(offered.contains(QString::fromLatin1(c.excluded)));
        }
        EXPECT_EQ(shown, (QStringList{"*******", "secreta"})) << offered.join(' ').toStdString();
    }
}

} // namespace

namespace {

// One run of the user lookup: narrowed first by the dialog's "Query" on a user code or not, then
// a search, then "Aceptar".
struct LookupRun {
    const char *narrowTo; // null: no query by example
    const char *search;
    const char *chosen;
};

} // namespace

TEST_F(HistoryLookupTest, EveryRunStartsFromTheButtonsOwnQuery) {
    const LookupRun runs[] = {{"B002", "", "B002"},  {nullptr, "c", "C003"}, {"A001", "", "A001"},
                              {"A001", "a", "A001"}, {nullptr, "b", "B002"}, {"C003", "", "C003"}};
    history->append();
    int shown = 0;
    for (const LookupRun &r : runs) {
        SCOPED_TRACE(std::string("narrowed to ") + (r.narrowTo ? r.narrowTo : "nothing")
                     + ", searching '" + r.search + "'");
        clickEllipsis([&](QDialog &d) {
            ++shown;
            if (r.narrowTo != nullptr) {
                auto *qbe = d.findChild<fw::TZSDBQbe *>(QStringLiteral("ZSDBQbe1"));
                ASSERT_NE(qbe, nullptr);
                qbe->RunDialog = [&](fw::QbeDialog &example) {
                    auto *value = example.findChild<QLineEdit *>(QStringLiteral("val_cod_usua"));
                    EXPECT_NE(value, nullptr);
                    if (value != nullptr)
                        QTest::keyClicks(value, QString::fromLatin1(r.narrowTo));
                    example.accept();
                    return example.result();
                };
                QTest::mouseClick(qbe, Qt::LeftButton);
                qbe->RunDialog = nullptr;
            }
            typeAndAccept(d, QString::fromLatin1(r.search));
        });
        EXPECT_EQ(history->fieldByName("COD_USUA").asString(), QString::fromLatin1(r.chosen));
        EXPECT_TRUE(messages.messages().empty()) << messages.last().toStdString();
        messages.clear();
    }
    EXPECT_EQ(shown, static_cast<int>(std::size(runs)));
}
