/*
 * Checks how fw::Application creates, owns and frees objects, runs shutdown handlers and hands
 * over its load error through a C function. The journal is the common record: Probe notes its
 * destruction there and the shutdown handlers add their own entries, so a test can compare the
 * order of events. The application is a single instance shared by the tests, so the fixture
 * releases what a test left and resets the journal and the failure switches. Probe::reference has
 * to point at the variable being filled before CreateForm runs, because the creation handler reads
 * through it.
 */
#include "framework/core/Application.h"
#include "framework/core/HostApi.h"

#include "tests/support/QtPrinting.h"
#include <QPointer>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::vector<std::string> journal;

// A creatable widget that notes what its creation handler saw and when it goes.
class Probe : public QWidget, public fw::Creatable {
public:
    explicit Probe(QWidget *owner)
        : QWidget(owner) {
        if (failConstruction)
            throw std::runtime_error("construction failed");
    }
    // An object destroyed before create() has named it leaves "destroyed " with nothing after it.
    ~Probe() override { journal.push_back("destroyed " + objectName().toStdString()); }
    void afterConstruction() override {
        // Noted before the failure switch is looked at, so it shows what the variable held when
        // the handler began.
        referenceAtCreation = *reference;
        if (failCreation)
            throw std::runtime_error("creation failed");
    }
    static inline Probe **reference = nullptr;
    // Static because CreateForm makes the object itself, so a test has no instance to set
    // beforehand.
    static inline bool failCreation = false;
    static inline bool failConstruction = false;
    Probe *referenceAtCreation = nullptr;
};

Probe *ProbeA = nullptr;
Probe *ProbeB = nullptr;

class ApplicationObject : public ::testing::Test {
protected:
    void SetUp() override {
        journal.clear();
        Probe::failCreation = Probe::failConstruction = false;
    }
    void TearDown() override {
        // The application outlives the test, so an object left here would show up in the next
        // test's objects().
        for (QObject *left : app.objects())
            app.release(left);
        ProbeA = ProbeB = nullptr;
    }
    Probe *create(Probe *&ref, const char *name) {
        Probe::reference = &ref;
        app.CreateForm(ref);
        ref->setObjectName(QString::fromLatin1(name));
        return ref;
    }
    fw::Application &app = fw::Application::instance();
};

TEST_F(ApplicationObject, CreateFormSetsTheReferenceBeforeTheCreationHandlerAndOwnsTheObject) {
    Probe *a = create(ProbeA, "a");
    Probe *b = create(ProbeB, "b");
    EXPECT_EQ(a->referenceAtCreation, a);
    EXPECT_EQ(b->referenceAtCreation, b);
    EXPECT_TRUE(app.owns(a));
    EXPECT_EQ(app.objects(), (std::vector<QObject *>{a, b}));
    // Ownership is kept by the application itself and not through a QObject parent.
    EXPECT_EQ(a->parent(), nullptr);
}

// Creation fails in the creation handler or already in the constructor; either way the reference
// ends null, even when it held an earlier object, and nothing is left owned.
struct FailureCase {
    const char *name;
    bool inConstructor;
    const char *message;
    std::vector<std::string> journal;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.name;
}

class FailedCreation : public ApplicationObject,
                       public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCreation, ClearsTheReferenceFreesTheObjectAndPropagates) {
    const FailureCase &c = GetParam();
    // Lives on the stack and is not owned by the application. Its own "destroyed " is written
    // after the journal has been compared, so the entry expected for CreationHandler belongs to
    // the new object.
    Probe earlier(nullptr);
    ProbeA = &earlier;
    Probe::reference = &ProbeA;
    (c.inConstructor ? Probe::failConstruction : Probe::failCreation) = true;
    try {
        app.CreateForm(ProbeA);
        FAIL() << "the creation error was swallowed";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(ProbeA, nullptr);
    EXPECT_EQ(journal, c.journal);
    EXPECT_TRUE(app.objects().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Stages, FailedCreation,
    ::testing::Values(
        FailureCase{"CreationHandler", false, "creation failed", {"destroyed "}},
        // A constructor that throws has its members destroyed by the language, not ~Probe.
        FailureCase{"Constructor", true, "construction failed", {}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(ApplicationObject, ReleaseDestroysOnlyWhatItOwns) {
    Probe *a = create(ProbeA, "a");
    QWidget stranger;
    app.release(&stranger);
    app.release(nullptr);
    EXPECT_TRUE(app.owns(a));
    app.release(a);
    EXPECT_FALSE(app.owns(a));
    EXPECT_EQ(journal, std::vector<std::string>{"destroyed a"});
    app.release(a); // already gone: nothing happens
    EXPECT_EQ(journal.size(), 1u);
}

TEST_F(ApplicationObject, AnObjectDestroyedElsewhereIsNoLongerOwned) {
    // A host window that deletes an embedded form with itself.
    auto *host = new QWidget;
    Probe *a = create(ProbeA, "a");
    // Qt deletes children with their parent, so the application has to notice the loss, or it
    // would later free the object a second time.
    a->setParent(host);
    delete host;
    EXPECT_FALSE(app.owns(a));
    EXPECT_TRUE(app.objects().empty());
    EXPECT_EQ(journal, std::vector<std::string>{"destroyed a"});
}

TEST_F(ApplicationObject, ShutdownRunsHandlersNewestFirstThenFreesTheRestNewestFirst) {
    create(ProbeA, "a");
    create(ProbeB, "b");
    app.atShutdown([] { journal.push_back("first handler"); });
    const int cancelled = app.atShutdown([] { journal.push_back("cancelled handler"); });
    app.atShutdown([] {
        journal.push_back("second handler");
        throw std::runtime_error("ignored at shutdown");
    });
    app.cancelAtShutdown(cancelled);
    app.shutdown();
    // The newer handler runs first, and its exception does not keep the older one from running.
    // The objects follow, b before a.
    EXPECT_EQ(journal, (std::vector<std::string>{"second handler", "first handler", "destroyed b",
                                                 "destroyed a"}));
    EXPECT_TRUE(app.objects().empty());
    app.shutdown(); // once
    EXPECT_EQ(journal.size(), 4u);
}

TEST_F(ApplicationObject, TheLoadErrorIsTakenOnceThroughTheCInterface) {
    app.setLoadError(QStringLiteral("No se pudo abrir «x»"));
    TvxBSTR message = TvxTakeLoadError();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(fw::bstr::toQString(message), QStringLiteral("No se pudo abrir «x»"));
    // The string belongs to the caller, who frees it. The second take gives null because the first
    // one used up the error.
    TvxSysFreeString(message);
    EXPECT_EQ(TvxTakeLoadError(), nullptr);
}

} // namespace
