// The master form: its components by name, the start-up that opens its data source's dataset,
// the status line, and the switch between the form view and the record grid.

#include "ControlsFixture.h"

#include "framework/controls/TTarvexDBgrid.h"
#include "framework/controls/TZNavegador.h"
#include "framework/controls/TZSDBQbe.h"
#include "framework/data/SDCOMConnection.h"
#include "framework/forms/TfrmMaestroSinEmpresa.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QTest>

using namespace fwtest;

namespace {

// A derived form the way a module writes one: it points dtsFrm at its dataset, then runs the
// master form's start-up.
class RecordForm : public fw::TfrmMaestroSinEmpresa {
public:
    // Only the fields and the row are prepared here. The data source stays without a dataset until
    // FormCreate, so a test can tell whether the start-up ran.
    explicit RecordForm(QWidget *parent = nullptr)
        : fw::TfrmMaestroSinEmpresa(parent) {
        data.addField(QStringLiteral("TEXT"), fw::FieldType::String, 10);
        data.addField(QStringLiteral("ACT_USUA"), fw::FieldType::String, 8);
        data.addField(QStringLiteral("ACT_HORA"), fw::FieldType::DateTime);
        data.addField(QStringLiteral("ACT_ESTA"), fw::FieldType::String, 1);
        data.rows = {{QStringLiteral("uno"), QStringLiteral("ADMIN"),
                      QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0)), QStringLiteral("M")}};
    }
    // The dataset must be attached before the master form's FormCreate is called, since that works
    // on whatever dtsFrm points at and does nothing when there is no dataset.
    void FormCreate(QObject *sender) override {
        // Keeps the sender of every call, so a test can check both who was passed and how many
        // times the start-up ran.
        senders << sender;
        dtsFrm->setDataSet(&data);
        fw::TfrmMaestroSinEmpresa::FormCreate(sender);
    }
    // As a member of the derived class it is destroyed before the base form and its child
    // components, so the data source and the controls on it see their dataset go away first.
    MemoryDataSet data;
    QList<QObject *> senders;
};

TEST(MasterForm, componentsAreFoundByTheirNames) {
    fw::TfrmMaestroSinEmpresa form;
    const std::pair<const char *, QObject *> named[] = {{"DCOMCnction", form.DCOMCnction},
                                                        {"dtsFrm", form.dtsFrm},
                                                        {"ZSDBQbeFrm", form.ZSDBQbeFrm},
                                                        {"ZNvgdrFrm", form.ZNvgdrFrm},
                                                        {"NotasTarvex", form.NotasTarvex},
                                                        {"ScBFrm", form.ScBFrm},
                                                        {"MMnFrm", form.MMnFrm},
                                                        {"Archivo1", form.Archivo1},
                                                        {"Imprimir3", form.Imprimir3},
                                                        {"PrepararPgina1", form.PrepararPgina1},
                                                        {"Imprimir1", form.Imprimir1},
                                                        {"PnlGrdFrm", form.PnlGrdFrm},
                                                        {"DBGFrm", form.DBGFrm},
                                                        {"PnlEstado", form.PnlEstado},
                                                        {"PnlAuditoria", form.PnlAuditoria}};
    for (const auto &[name, object] : named) {
        // A null member ends the test here. Otherwise a failed search, which also gives null,
        // would compare equal to it and pass.
        ASSERT_NE(object, nullptr) << name;
        // findChild searches the whole tree below the form, so this fixes the object's name and
        // that it belongs to the form, not which parent it sits in.
        EXPECT_EQ(form.findChild<QObject *>(QLatin1String(name)), object) << name;
    }
    // Navigator and grid share the form's data source, which is why a derived form needs to set
    // the dataset in one place.
    EXPECT_EQ(form.ZNvgdrFrm->dataSource(), form.dtsFrm);
    EXPECT_EQ(form.DBGFrm->dataSource(), form.dtsFrm);
    EXPECT_TRUE(form.Archivo1->actions().contains(form.Imprimir3));
}

TEST(MasterForm, creationRunsFormCreateWhichOpensTheDataSet) {
    RecordForm *form = nullptr;
    // The test never calls FormCreate itself: creating the form through the application must do
    // it. The list of senders, holding the form once, shows that it ran a single time.
    fw::Application::instance().CreateForm(form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->senders, QList<QObject *>{form});
    EXPECT_TRUE(form->data.active());
    EXPECT_EQ(form->PnlEstado->text(), "Consultando");
    fw::Application::instance().release(form);
}

TEST(MasterForm, formCreateWithoutADataSetOrWithAnOpenOneChangesNothing) {
    fw::TfrmMaestroSinEmpresa form;
    // No dataset is attached, so the start-up has nothing to open and must return quietly, leaving
    // the state as inactive.
    form.FormCreate(&form);
    EXPECT_EQ(form.PnlEstado->text(), "Inactivo");

    MemoryDataSet data;
    data.addField(QStringLiteral("TEXT"), fw::FieldType::String, 10);
    data.rows = {{QStringLiteral("a")}, {QStringLiteral("b")}};
    data.open();
    // Moves to the second row, number 1 counting from 0. Opening starts at row 0, so a start-up
    // that reopened the dataset would lose this position.
    data.next();
    form.dtsFrm->setDataSet(&data);
    form.FormCreate(&form);
    EXPECT_EQ(data.recNo(), 1); // not reopened
}

// Both orders of opening: inside FormCreate (a host's older order) or after it, still inside the
// creation, so the error reaches the module's load either way.
class OpeningOrder : public ::testing::TestWithParam<bool> {
protected:
    // The setting is static and so shared by all master forms; without this, the order chosen by
    // one test would carry over into the tests that run after it.
    void TearDown() override { fw::TfrmMaestroSinEmpresa::setOpenInStartUp(false); }
};

TEST_P(OpeningOrder, anErrorOpeningTheDataSetReachesTheCaller) {
    // A dataset whose records cannot be read, so opening it raises the error at the moment of
    // fetching.
    struct Unreachable : MemoryDataSet {
        std::vector<QVariantList> fetchRecords() override {
            throw fw::DataSetError(QStringLiteral("Servidor no disponible"));
        }
    } data;
    data.addField(QStringLiteral("TEXT"), fw::FieldType::String, 10);
    fw::TfrmMaestroSinEmpresa::setOpenInStartUp(GetParam());
    // Built directly rather than through the application, so no start-up has run yet and the test
    // can call the two steps one by one.
    fw::TfrmMaestroSinEmpresa form;
    form.dtsFrm->setDataSet(&data);
    if (GetParam())
        EXPECT_THROW(form.FormCreate(&form), fw::DataSetError);
    else
        EXPECT_NO_THROW(form.FormCreate(&form));
    // Raises in both orders. When opening belongs to the start-up, the dataset is still closed
    // after the first failure, and this step runs FormCreate again and meets the same error.
    EXPECT_THROW(form.afterConstruction(), fw::DataSetError);
}

// What the derived form's start-up finds: the record closed after the master form's start-up,
// unless the record is opened inside it.
TEST_P(OpeningOrder, theRecordIsOpenAfterTheDerivedStartUpInEitherOrder) {
    // Notes whether the dataset is open right after the inherited start-up returns, the one point
    // where the two orders differ; once creation is over they look the same.
    struct SeeingForm : RecordForm {
        using RecordForm::RecordForm;
        void FormCreate(QObject *sender) override {
            RecordForm::FormCreate(sender);
            openInOwnStartUp = data.active();
        }
        bool openInOwnStartUp = false;
    };
    fw::TfrmMaestroSinEmpresa::setOpenInStartUp(GetParam());
    SeeingForm *form = nullptr;
    fw::Application::instance().CreateForm(form);
    ASSERT_NE(form, nullptr);
    // The parameter is also the expected answer: true when the record is opened inside the
    // start-up, false when it is opened afterwards.
    EXPECT_EQ(form->openInOwnStartUp, GetParam());
    EXPECT_TRUE(form->data.active());
    EXPECT_EQ(form->PnlEstado->text(), "Consultando");
    fw::Application::instance().release(form);
}

INSTANTIATE_TEST_SUITE_P(Orders, OpeningOrder, ::testing::Bool(), [](const auto &tp) {
    return tp.param ? std::string("InsideTheStartUp") : std::string("AfterTheStartUp");
});

TEST(MasterForm, statusLineShowsTheStateAndTheAuditStamp) {
    RecordForm form;
    // A form built on the stack gets no call from the application, so the test makes it. It runs
    // FormCreate, which attaches the dataset, and leaves the dataset open.
    form.afterConstruction();
    EXPECT_EQ(form.PnlEstado->text(), "Consultando");
    // Built from the row's ACT_ fields, the date with the day first: 5 March 2024 reads
    // 05/03/2024.
    EXPECT_EQ(form.PnlAuditoria->text(), "Usuario: ADMIN   Fecha: 05/03/2024 14:30:00   Estado: M");
    form.data.edit();
    EXPECT_EQ(form.PnlEstado->text(), "Editando");
    form.data.cancel();
    form.data.append();
    EXPECT_EQ(form.PnlEstado->text(), "Insertando");
    EXPECT_EQ(form.PnlAuditoria->text(), ""); // not stamped yet
    form.data.cancel();
    form.data.close();
    EXPECT_EQ(form.PnlEstado->text(), "Inactivo");
    EXPECT_EQ(form.PnlAuditoria->text(), "");
}

TEST(MasterForm, userSwitchesBetweenFormViewAndGrid) {
    RecordForm form;
    form.resize(807, 558);
    // Shown first because isVisible is false for any child of a hidden window, whichever view is
    // chosen.
    form.show();
    form.afterConstruction();
    EXPECT_FALSE(form.gridShown());
    EXPECT_TRUE(form.ScBFrm->isVisible());

    form.VerComoTabla1->trigger();
    EXPECT_TRUE(form.gridShown());
    EXPECT_TRUE(form.DBGFrm->isVisible());
    EXPECT_FALSE(form.ScBFrm->isVisible());

    // Calls the grid's handler directly instead of sending mouse events. The menu entry must lose
    // its check mark too, or it would disagree with the view on screen.
    form.DBGFrm->OnDblClick(form.DBGFrm); // a double click on a row goes back to the form
    EXPECT_FALSE(form.gridShown());
    EXPECT_FALSE(form.VerComoTabla1->isChecked());

    // Shortcuts are delivered to the active window, so the test waits for activation before
    // pressing Ctrl+T, which must switch to the grid just as the menu entry did.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(form.ScBFrm, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(form.gridShown());
}

TEST(MasterForm, printEntriesSayPrintingIsNotAvailable) {
    fw::MessageRecorder messages;
    fw::TfrmMaestroSinEmpresa form;
    // The entry works without any start-up or dataset. Its box must be of the information kind,
    // since this is a notice and not a failure.
    form.Imprimir3->trigger();
    ASSERT_EQ(messages.messages().size(), 1u);
    EXPECT_EQ(messages.messages().front().kind, fw::MessageBoxes::Kind::Information);
}

} // namespace
