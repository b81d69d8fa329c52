/*
 * Drives the load and unload functions, linked straight into the test program, and checks what
 * they leave behind: the global texts, the three objects owned by fw::Application, the returned
 * window handle and the stored error message. The Load fixture gives each test a fresh folder and
 * a set of values to adjust before calling loadW. These globals and the application object belong
 * to the process, so they carry over from one test to the next. TearDown therefore unloads and
 * takes any pending message, and tests that prove an overwrite first put a marker in the global.
 */
#include "data/DtmGnPSegu.h"
#include "entry/Carga.h"
#include "entry/DIzUZiri.h"
#include "forms/admin/FrmGnPSegu.h"
#include "forms/lookup/Captura.h"
#include "framework/core/Application.h"
#include "framework/core/HostContext.h"
#include "tests/entry/LoadSupport.h"

#include "tests/support/QtPrinting.h"
#include <QCloseEvent>
#include <QDir>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

class Load : public ::testing::Test {
protected:
    // The database path lies inside the fixture's own temporary folder, so tests do not see each
    // other's data.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        values.server = dir.filePath(QStringLiteral("tarvex.db"));
    }
    // Runs after a failed assertion too, and unloading with nothing loaded is harmless. The
    // module's objects go here, before the dir member is destroyed and removes the folder that
    // holds the database.
    void TearDown() override {
        ZOpUnLoadDll();
        (void)takeLoadError();
    }
    // Lists the objects in creation order, reading the globals at the moment of the call. Called
    // after a second load, it gives the new objects.
    std::vector<QObject *> moduleObjects() const { return {DtmGnPSegu, FrmGnPSegu, Captura}; }
    // No module reference is set and the application object owns nothing.
    void expectNothingLoaded() const {
        EXPECT_EQ(DtmGnPSegu, nullptr);
        EXPECT_EQ(FrmGnPSegu, nullptr);
        EXPECT_EQ(Captura, nullptr);
        EXPECT_EQ(gFrmPrograma, nullptr);
        EXPECT_TRUE(app.objects().empty());
    }
    QTemporaryDir dir;
    LoadValues values;
    fw::Application &app = fw::Application::instance();
};

// The extra text splits into two tokens, uno and the quoted AND x = 1 without its quotes. Both go
// to gSlParams, and the second also becomes gStParHpv.
TEST_F(Load, StoresEveryValueAndTheServerIdentity) {
    values = {"sqlite", "ALIAS", values.server,       "USER",
              "PASS",   "EMP",   "uno \"AND x = 1\"", "VER;FECHA"};
    ASSERT_NE(loadW(values), 0u) << takeLoadError().toStdString();
    // Copies the globals as they are now, so the table has to be built after the load. The name in
    // each row tells which one differs when the loop below fails.
    const std::vector<std::pair<const char *, std::pair<QString, QString>>> stored = {
        {"gStProtocolo", {gStProtocolo, "sqlite"}},
        {"gStAliasCnx", {gStAliasCnx, "ALIAS"}},
        {"gStParSrv", {gStParSrv, values.server}},
        {"gStParUsu", {gStParUsu, "USER"}},
        {"gStParPas", {gStParPas, "PASS"}},
        {"gStParEmp", {gStParEmp, "EMP"}},
        {"gStParHpv", {gStParHpv, "AND x = 1"}},
        {"gStVersionCliente", {gStVersionCliente, "VER"}},
        {"gStFechaCliente", {gStFechaCliente, "FECHA"}},
        {"gStServerGUID", {gStServerGUID, "{AA60267A-A685-487F-BA23-8D0D371E3462}"}},
        {"gStServerName", {gStServerName, "ZGnPSegu.ZGnPSeguDmr"}},
        {"gStServerGUIDNet", {gStServerGUIDNet, "{A2148878-EDAE-48B1-A2FF-B24EA795A938}"}},
        {"gStServerNameNet", {gStServerNameNet, "ZGnPSeguBD.ZGnPSegu"}},
        {"gStPublicKeyToken", {gStPublicKeyToken, "7c13e5d09b2f64a1"}},
    };
    for (const auto &[name, pair] : stored)
        EXPECT_EQ(pair.first, pair.second) << name;
    ASSERT_TRUE(gSlParams.has_value());
    EXPECT_EQ(*gSlParams, (QStringList{"uno", "AND x = 1"}));
}

// The user starts as "old" to show that a null text overwrites the earlier value with an empty one
// instead of leaving it in place.
TEST_F(Load, NullTextsCountAsEmpty) {
    gStParUsu = QStringLiteral("old");
    ASSERT_NE(ZOpLoadDllW(7, wide(values.protocol), nullptr, wide(values.server), nullptr, nullptr,
                          nullptr, nullptr, nullptr),
              0u)
        << takeLoadError().toStdString();
    for (const QString *global : {&gStAliasCnx, &gStParUsu, &gStParPas, &gStParEmp, &gStParHpv,
                                  &gStVersionCliente, &gStFechaCliente})
        EXPECT_TRUE(global->isEmpty());
}

// The password holds a zero in the middle, which the load taking plain zero-terminated texts could
// not carry past "p". Here the BSTR length decides, so all 3 characters arrive.
TEST_F(Load, TheBstrLoadWorksOnCopiesOfTheCallersStrings) {
    const std::ptrdiff_t live = fw::bstr::liveCount();
    {
        // Freed by the caller as soon as the load returns.
        fw::bstr::Owned protocol(QStringLiteral("sqlite")), alias(QStringLiteral("A")),
            server(values.server), user(QStringLiteral("U")),
            password(QString::fromUtf16(u"p\0q", 3)), company(QStringLiteral("E")),
            extra(QStringLiteral("x y")), client(QStringLiteral("V;F"));
        ASSERT_NE(ZOpLoadDll(0, protocol.get(), alias.get(), server.get(), user.get(),
                             password.get(), company.get(), extra.get(), client.get()),
                  0u);
    }
    // Back at the baseline: the load kept none of the caller's strings and left no copy of its own
    // allocated as a BSTR.
    EXPECT_EQ(fw::bstr::liveCount(), live);
    EXPECT_EQ(gStParSrv, values.server);
    EXPECT_EQ(gStParPas, QString::fromUtf16(u"p\0q", 3)); // the whole BSTR, by its length
    EXPECT_EQ(gStVersionCliente, QStringLiteral("V"));
    EXPECT_EQ(*gSlParams, (QStringList{"x", "y"}));

    // The first load left "U" as the user. The next one passes null there, so an empty gStParUsu
    // shows that the value was replaced.
    ZOpUnLoadDll();
    {
        fw::bstr::Owned protocol(QStringLiteral("sqlite")), server(values.server);
        EXPECT_NE(ZOpLoadDll(0, protocol.get(), nullptr, server.get(), nullptr, nullptr, nullptr,
                             nullptr, nullptr),
                  0u);
    }
    EXPECT_TRUE(gStParUsu.isEmpty()) << "a null BSTR is an empty text";
}

class BlankExtraParameters : public Load, public ::testing::WithParamInterface<QString> {};

// Loads twice, first with no parameter list and then with an earlier one, because leaving the list
// alone looks different in each case: it stays unset, then it keeps "earlier". The blank text
// itself is stored unchanged, without trimming.
TEST_P(BlankExtraParameters, AreStoredAsPassedWithoutRunningTheTokenizer) {
    gSlParams.reset();
    values.extra = GetParam();
    ASSERT_NE(loadW(values), 0u);
    EXPECT_EQ(gStParHpv, GetParam());
    EXPECT_FALSE(gSlParams.has_value()) << "the parameter list was created";

    ZOpUnLoadDll();
    gSlParams = QStringList{QStringLiteral("earlier")};
    ASSERT_NE(loadW(values), 0u);
    EXPECT_EQ(gSlParams, QStringList{QStringLiteral("earlier")});
}

INSTANTIATE_TEST_SUITE_P(Texts, BlankExtraParameters,
                         ::testing::Values(QString(), QStringLiteral("   "),
                                           QStringLiteral(" \t\r\n ")),
                         [](const auto &test) {
                             // Test names may hold just letters, digits and underscores, so the
                             // blank texts cannot name themselves. The tab tells the third case
                             // from the second.
                             return test.param.isEmpty()         ? std::string("Empty")
                                    : test.param.contains(u'\t') ? std::string("ControlCharacters")
                                                                 : std::string("Blanks");
                         });

// The leading blanks give one empty token, so the list has 3 entries, not 2. None of them is taken
// as the filter, and gStParHpv ends up empty rather than holding the raw text.
TEST_F(Load, ExtraParametersWithoutAFilterLeaveItEmpty) {
    values.extra = QStringLiteral("  a \"b c\"");
    ASSERT_NE(loadW(values), 0u);
    EXPECT_TRUE(gStParHpv.isEmpty());
    EXPECT_EQ(*gSlParams, (QStringList{"", "a", "b c"}));
}

// One client text with the two parts expected from it; name becomes the last part of the test's
// name.
struct ClientCase {
    const char *name;
    QString text;
    QString version;
    QString date;
};

// GoogleTest finds this through the argument's type and uses it to print the parameter, instead of
// dumping the bytes of the struct.
void PrintTo(const ClientCase &c, std::ostream *os) {
    *os << c.name;
}

class ClientInformation : public Load, public ::testing::WithParamInterface<ClientCase> {};

// Both globals start as "earlier", so an expected empty part proves that the load wrote it. With
// "v;d;x" the version is v, the date is d and x is lost.
TEST_P(ClientInformation, SplitsIntoVersionAndDate) {
    gStVersionCliente = gStFechaCliente = QStringLiteral("earlier");
    values.client = GetParam().text;
    ASSERT_NE(loadW(values), 0u);
    EXPECT_EQ(gStVersionCliente, GetParam().version);
    EXPECT_EQ(gStFechaCliente, GetParam().date);
}

// Fewer than two parts store an empty text for each missing one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ClientInformation,
    ::testing::Values(ClientCase{"VersionAndDate", "21.0.1.2;31/01/2024", "21.0.1.2", "31/01/2024"},
                      ClientCase{"TextAfterASecondSeparatorIsDropped", "v;d;x", "v", "d"},
                      ClientCase{"SeparatorFirst", ";d", "", "d"},
                      ClientCase{"NoSeparator", "v", "v", ""},
                      ClientCase{"NothingAfterTheSeparator", "v;", "v", ""},
                      ClientCase{"Empty", "", "", ""}, ClientCase{"SeparatorsOnly", ";;", "", ""}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(Load, CreatesTheDataModuleTheFormAndTheDialogInThatOrder) {
    const std::uint32_t handle = loadW(values);
    ASSERT_NE(handle, 0u);
    ASSERT_NE(DtmGnPSegu, nullptr);
    ASSERT_NE(FrmGnPSegu, nullptr);
    ASSERT_NE(Captura, nullptr);
    // Compares the order as well as the content: data module, form, dialog.
    EXPECT_EQ(app.objects(), moduleObjects());
    EXPECT_EQ(gFrmPrograma, FrmGnPSegu);

    // The handle is the form's own native window; the module neither shows nor parents it.
    EXPECT_EQ(handle, FrmGnPSegu->winId());
    EXPECT_EQ(QWidget::find(handle), FrmGnPSegu);
    EXPECT_TRUE(FrmGnPSegu->isWindow());
    EXPECT_EQ(FrmGnPSegu->parent(), nullptr);
    EXPECT_FALSE(FrmGnPSegu->isVisible());
    EXPECT_EQ(FrmGnPSegu->windowTitle(),
              QStringLiteral("GESTION GENERAL - Administración de Autenticación"));
    EXPECT_EQ(FrmGnPSegu->objectName(), QStringLiteral("FrmGnPSegu"));
    // A load that succeeds leaves no message for the host to find.
    EXPECT_TRUE(takeLoadError().isEmpty());
}

// Notes the form's close and the three objects' destruction, in order.
class UnloadJournal : public QObject {
public:
    // The name is passed in because destroyed is emitted from the QObject destructor, when the
    // object is no longer its own class. extra runs at that moment too, so it can report the state
    // in the middle of the unload. With the journal as context object, the connection ends with
    // the journal.
    void watch(QObject *object, const std::string &name, std::function<std::string()> extra = {}) {
        if (object->isWidgetType())
            object->installEventFilter(this);
        connect(object, &QObject::destroyed, this, [this, name, extra] {
            entries.push_back("destroyed " + name + (extra ? extra() : std::string()));
        });
    }
    // Returns false so that the event goes on to the widget and the close takes its normal course.
    // The object name can be read here because the widget is still whole.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Close)
            entries.push_back("close " + watched->objectName().toStdString());
        return false;
    }
    std::vector<std::string> entries;
};

// Records the order in which the unload works. The data module has to go while the form is still
// owned by the application, and the form receives its close event before it is destroyed.
TEST_F(Load, UnloadFreesTheDialogThenTheDataModuleThenClosesAndFreesTheForm) {
    ASSERT_NE(loadW(values), 0u);
    UnloadJournal journal;
    journal.watch(Captura, "Captura");
    // Asks the application object rather than the form itself: owns() is evaluated when the data
    // module is destroyed, not when watch is called.
    journal.watch(DtmGnPSegu, "DtmGnPSegu", [] {
        return fw::Application::instance().owns(FrmGnPSegu) ? std::string(" (form alive)")
                                                            : std::string(" (form gone)");
    });
    journal.watch(FrmGnPSegu, "FrmGnPSegu");
    const QString server = gStParSrv;

    ZOpUnLoadDll();
    EXPECT_EQ(journal.entries,
              (std::vector<std::string>{"destroyed Captura", "destroyed DtmGnPSegu (form alive)",
                                        "close FrmGnPSegu", "destroyed FrmGnPSegu"}));
    expectNothingLoaded();
    EXPECT_EQ(gStParSrv, server) << "the values outlive the unload";

    // The journal would gain entries if anything were closed or destroyed again, so its size must
    // stay at 4.
    ZOpUnLoadDll(); // a second unload finds nothing to free
    EXPECT_EQ(journal.entries.size(), 4u);
}

// A second load, after an unload or (the host forgot it) without one: three fresh objects, the
// earlier ones freed, and the new form's handle.
class SecondLoad : public Load, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondLoad, CreatesFreshObjectsAndReturnsTheNewFormsHandle) {
    ASSERT_NE(loadW(values), 0u);
    // QPointer turns null when its object is destroyed. Comparing old and new addresses would
    // prove nothing, since a new object may be given the memory of a freed one.
    const QPointer<QObject> first[] = {DtmGnPSegu, FrmGnPSegu, Captura};
    if (GetParam())
        ZOpUnLoadDll();
    // Without the unload, this call has to free the earlier three objects itself.
    const std::uint32_t handle = loadW(values);
    ASSERT_NE(handle, 0u);
    for (const auto &old : first)
        EXPECT_TRUE(old.isNull());
    EXPECT_EQ(app.objects(), moduleObjects());
    EXPECT_EQ(handle, FrmGnPSegu->winId());
    EXPECT_EQ(QWidget::find(handle), FrmGnPSegu);
}

INSTANTIATE_TEST_SUITE_P(Sequences, SecondLoad, ::testing::Bool(), [](const auto &test) {
    return std::string(test.param ? "AfterAnUnload" : "WithoutAnUnload");
});

// Follows a load that stops halfway. Values stored before the tokenizer are new, those after it
// keep their markers, and the objects of the earlier load are gone although the new load failed.
TEST_F(Load, ARefusedLoadKeepsTheValuesAlreadyStoredCreatesNothingAndReportsWhy) {
    ASSERT_NE(loadW(values), 0u); // an earlier load, still in place
    const QPointer<QObject> earlier = FrmGnPSegu;
    // Set after the first load, which would otherwise overwrite these markers.
    gStProtocolo = gStServerGUID = gStVersionCliente = QStringLiteral("earlier");

    LoadValues refused = values;
    refused.server = QStringLiteral("new server");
    refused.protocol = QStringLiteral("new protocol");
    // One character over the limit of 32767, all in a single token.
    refused.extra = QString(32768, QChar(u'p'));
    EXPECT_EQ(loadW(refused), 0u);
    EXPECT_EQ(
        takeLoadError(),
        QStringLiteral("Los parámetros adicionales tienen 32768 caracteres; el máximo es 32767."));
    EXPECT_TRUE(takeLoadError().isEmpty()) << "the message is taken once";

    // The tokenizer runs after the connection values and before the rest.
    EXPECT_EQ(gStParSrv, QStringLiteral("new server"));
    // The raw text is still here: the load was refused before a filter could be picked out of it.
    EXPECT_EQ(gStParHpv, refused.extra);
    EXPECT_EQ(gStProtocolo, QStringLiteral("earlier"));
    EXPECT_EQ(gStServerGUID, QStringLiteral("earlier"));
    EXPECT_EQ(gStVersionCliente, QStringLiteral("earlier"));

    EXPECT_TRUE(earlier.isNull()) << "the earlier load's objects were not freed";
    expectNothingLoaded();

    // The host can load again.
    const std::uint32_t handle = loadW(values);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(QWidget::find(handle), FrmGnPSegu);
    EXPECT_TRUE(takeLoadError().isEmpty());
}

// A half of a UTF-16 pair has no spelling in a file name: the path would open another, new
// database.
class UnpairedHalfInServerPath : public Load, public ::testing::WithParamInterface<char16_t> {};

// The half is followed by a dot, so it cannot form a pair with its neighbour. The four values are
// the first and last of each range: D800 to DBFF for first halves, DC00 to DFFF for second halves.
TEST_P(UnpairedHalfInServerPath, IsRefusedThroughTheBstrLoadAndCreatesNothing) {
    const QString server
        = dir.filePath(QStringLiteral("tarvex")) + QChar(GetParam()) + QStringLiteral(".db");
    {
        fw::bstr::Owned protocol(QStringLiteral("sqlite")), path(server);
        EXPECT_EQ(ZOpLoadDll(0, protocol.get(), nullptr, path.get(), nullptr, nullptr, nullptr,
                             nullptr, nullptr),
                  0u);
    }
    const QString error = takeLoadError();
    EXPECT_TRUE(error.contains(QStringLiteral("la ruta no es un texto válido")))
        << error.toStdString();
    // An empty folder shows that no database file was created under an altered name.
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    expectNothingLoaded();
}

INSTANTIATE_TEST_SUITE_P(Halves, UnpairedHalfInServerPath,
                         ::testing::Values(char16_t(0xD800), char16_t(0xDBFF), char16_t(0xDC00),
                                           char16_t(0xDFFF)),
                         [](const auto &test) {
                             // The code in hexadecimal, such as D800, is a valid test name, while
                             // the character itself is not.
                             return QString::number(test.param, 16).toUpper().toStdString();
                         });

TEST_F(Load, AStartUpThatCannotReachItsDataFreesWhatTheLoadCreatedAndTheHostCanLoadAgain) {
    // The form's start-up opens datasets, which cannot reach a server over an unknown protocol:
    // the data module and the form already exist when it fails.
    LoadValues failing = values;
    failing.protocol = QStringLiteral("nonexistent");
    failing.client = QStringLiteral("9.9;01/01/2030");
    // Markers that the failing load must replace, which shows that it got past storing the values
    // before it failed.
    gStServerGUID = gStPublicKeyToken = gStVersionCliente = gStFechaCliente = QStringLiteral("x");
    EXPECT_EQ(loadW(failing), 0u);
    EXPECT_TRUE(takeLoadError().contains(QStringLiteral("nonexistent")));
    // Every value of the load was in place before the objects were created.
    EXPECT_EQ(gStProtocolo, QStringLiteral("nonexistent"));
    EXPECT_EQ(gStServerGUID, QStringLiteral("{AA60267A-A685-487F-BA23-8D0D371E3462}"));
    EXPECT_EQ(gStPublicKeyToken, QStringLiteral("7c13e5d09b2f64a1"));
    EXPECT_EQ(gStVersionCliente, QStringLiteral("9.9"));
    EXPECT_EQ(gStFechaCliente, QStringLiteral("01/01/2030"));
    expectNothingLoaded();

    const std::uint32_t handle = loadW(values);
    ASSERT_NE(handle, 0u) << takeLoadError().toStdString();
    EXPECT_EQ(QWidget::find(handle), FrmGnPSegu);
}

// What the exported loads do with an error raised before the load proper starts (out of memory
// while copying the host's texts): the host reads this error's message, never an earlier one.
TEST_F(Load, AFailureBeforeTheLoadReplacesAnEarlierMessage) {
    // Pairs what is thrown with the message the host should read: a fixed sentence for lack of
    // memory, the exception's own text for the runtime error.
    const std::vector<std::pair<std::function<void()>, QString>> failures = {
        {[] { throw std::bad_alloc(); },
         QStringLiteral("No hay memoria suficiente para cargar el módulo.")},
        {[] { throw std::runtime_error("texto ilegible"); }, QStringLiteral("texto ilegible")},
    };
    for (const auto &[raise, message] : failures) {
        app.setLoadError(QStringLiteral("un error anterior"));
        // Starts at 1 so that the 0 expected below has to come from FalloDeCarga.
        std::uint32_t handle = 1;
        try {
            raise();
        } catch (...) {
            // Receives no argument and works on the exception being handled, so it has to be
            // called from inside a catch block.
            handle = FalloDeCarga();
        }
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(takeLoadError(), message);
    }
}

// Tries both calls from a second thread. The load is refused with a message and creates nothing;
// the unload leaves the three objects alone, and TearDown frees them later from the main thread.
TEST_F(Load, OnlyTheUserInterfaceThreadCanLoadAndUnload) {
    std::uint32_t handle = 1;
    QString message;
    std::thread worker([&] {
        handle = loadW(values);
        message = takeLoadError();
    });
    // handle and message are written by the worker without a lock, so they may be read only after
    // the join.
    worker.join();
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(message, QStringLiteral("El módulo se carga y se descarga solo desde el hilo de la "
                                      "interfaz del anfitrión."));
    EXPECT_TRUE(app.objects().empty());

    ASSERT_NE(loadW(values), 0u);
    std::thread([] { ZOpUnLoadDll(); }).join();
    EXPECT_EQ(app.objects().size(), 3u) << "another thread destroyed the module's widgets";
}

} // namespace
