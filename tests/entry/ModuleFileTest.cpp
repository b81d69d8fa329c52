// The built DIzUZiri.tvxm as a host sees it: its file, then the module loaded with dlopen.
#include "entry/DIzUZiri.h"
#include "framework/core/Application.h"
#include "framework/core/HostApi.h"
#include "framework/core/HostContext.h"

#include "tests/support/QtPrinting.h"
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWidget>
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

// Built beside the test programs; TARVEX_BIN_DIR names the folder.
QString modulePath() {
    // The variable wins when it is set and not empty; otherwise the module is looked for beside
    // the running test program.
    const QString bin = qEnvironmentVariable("TARVEX_BIN_DIR");
    return QDir(bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin)
        .filePath(QStringLiteral("DIzUZiri.tvxm"));
}

// Runs a binutils tool on the module file; its standard output.
QString runTool(const QString &tool, const QStringList &arguments) {
    // A missing tool counts as a failure, not as a skip. The empty text returned then makes the
    // caller's own checks fail as well.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty()) {
        ADD_FAILURE() << tool.toStdString() << " is missing (package binutils)";
        return {};
    }
    QProcess process;
    process.start(program, arguments + QStringList{modulePath()});
    // Covers a tool that does not start, one still running after 60 seconds and one that ends with
    // an error code. Its error output goes into the failure message.
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << tool.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Compares the complete list, so an extra exported symbol fails the test just as a missing one
// does.
TEST(ModuleFile, ExportsExactlyTheNineEntryPoints) {
    QStringList exported;
    const QString table = runTool(QStringLiteral("nm"), {"-D", "--defined-only", "--format=posix"});
    for (const QString &line : table.split(u'\n', Qt::SkipEmptyParts)) {
        // "name type value size": a lower-case type is a local symbol, which the linker may leave
        // in the dynamic table but nobody can bind to; u, v and w are unique or weak, and exported.
        const QString type = line.section(u' ', 1, 1);
        // A line with type T is kept and one with t is skipped, while w is kept in spite of its
        // lower case.
        if (type.size() == 1 && type[0].isLower() && !QStringLiteral("uvw").contains(type[0]))
            continue;
        exported << line.section(u' ', 0, 0);
    }
    // The sort goes by character code, which puts capitals first: the ZOp names come before the
    // get names, as in the expected list.
    exported.sort();
    EXPECT_EQ(exported,
              (QStringList{"ZOpLoadDll", "ZOpLoadDllW", "ZOpUnLoadDll", "getServerGuidNet",
                           "getServerGuidNetW", "getServerNameNet", "getServerNameNetW",
                           "getServerPublicT", "getServerPublicTW"}));
}

// Reads the file with readelf, without dlopen. The pattern takes everything from the first brace
// to the last one on the note's line, which keeps nested braces inside the JSON text.
TEST(ModuleFile, CarriesItsVersionInformationInANoteReadableWithoutLoadingIt) {
    const QString notes = runTool(QStringLiteral("readelf"), {"--notes", "--wide"});
    const QRegularExpression metadata(QStringLiteral("Packaging Metadata: (\\{.*\\})"));
    const QRegularExpressionMatch match = metadata.match(notes);
    // Stops here when there is no note, since the checks below would otherwise compare against an
    // empty JSON object.
    ASSERT_TRUE(match.hasMatch()) << notes.toStdString();
    const QJsonObject version = QJsonDocument::fromJson(match.captured(1).toUtf8()).object();
    EXPECT_EQ(version.value("description").toString(), QStringLiteral("Parámetros de Seguridad"));
    EXPECT_EQ(version.value("fileVersion").toString(), QStringLiteral("21.0.1.2"));
    EXPECT_EQ(version.value("productVersion").toString(), QStringLiteral("21.0.0.0"));
    EXPECT_EQ(version.value("comments").toString(), QStringLiteral("DIzUZiri"));
    EXPECT_EQ(version.value("name").toString(), QStringLiteral("DIzUZiri"));
}

// The module loaded as the host loads it, with its nine functions.
struct Module {
    // RTLD_NOW resolves the module's symbols at once, so an unresolved function shows up here and
    // not at its first call. If the open fails, no lookup is made and complete keeps its initial
    // true, so a user of this struct has to check handle first.
    Module() {
        handle = dlopen(QFile::encodeName(modulePath()).constData(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        find(publicTW, "getServerPublicTW");
        find(nameNetW, "getServerNameNetW");
        find(guidNetW, "getServerGuidNetW");
        find(loadW, "ZOpLoadDllW");
        find(publicT, "getServerPublicT");
        find(nameNet, "getServerNameNet");
        find(guidNet, "getServerGuidNet");
        find(unload, "ZOpUnLoadDll");
        find(load, "ZOpLoadDll");
    }
    // Stays mapped until the process ends, as the host keeps it.
    template<class F> void find(F &target, const char *name) {
        // F comes from the declaration in the module's header, so a changed signature there also
        // changes the pointer type used for the call.
        target = reinterpret_cast<F>(dlsym(handle, name));
        // One name that is not found makes this false for good; later lookups that succeed do not
        // restore it.
        complete = complete && target != nullptr;
    }
    // Fills in fixed values for the arguments the tests do not vary. The pointers from w point
    // into the QStrings, and both the named ones and the temporaries in the call live until loadW
    // returns, so the module must not keep the pointers themselves.
    std::uint32_t loadWith(const QString &server, const QString &extra = {}) const {
        const QString protocol = QStringLiteral("sqlite"), user = QStringLiteral("ADMIN"),
                      client = QStringLiteral("21.0.1.2;31/01/2024");
        const auto w
            = [](const QString &t) { return reinterpret_cast<const char16_t *>(t.utf16()); };
        return loadW(0, w(protocol), w(QString()), w(server), w(user), w(QString()), w(QString()),
                     w(extra), w(client));
    }

    void *handle = nullptr;
    bool complete = true;
    decltype(&getServerPublicTW) publicTW = nullptr;
    decltype(&getServerNameNetW) nameNetW = nullptr;
    decltype(&getServerGuidNetW) guidNetW = nullptr;
    decltype(&ZOpLoadDllW) loadW = nullptr;
    decltype(&getServerPublicT) publicT = nullptr;
    decltype(&getServerNameNet) nameNet = nullptr;
    decltype(&getServerGuidNet) guidNet = nullptr;
    decltype(&ZOpUnLoadDll) unload = nullptr;
    decltype(&ZOpLoadDll) load = nullptr;
};

// Runs against the dlopened module while sharing the process with it. The tests find the module's
// form through QWidget::find and see its objects through fw::Application, so both sides have to
// use the same Qt and framework libraries.
class LoadedModule : public ::testing::Test {
protected:
    // Opens the module once for the whole suite, so the tests load and unload through one mapping.
    // The struct is not deleted.
    static void SetUpTestSuite() { module = new Module; }
    void SetUp() override {
        // Checked first because dlerror explains a failed open, and because complete says nothing
        // in that case.
        ASSERT_NE(module->handle, nullptr) << dlerror();
        ASSERT_TRUE(module->complete);
        ASSERT_TRUE(dir.isValid());
        server = dir.filePath(QStringLiteral("tarvex.db"));
    }
    void TearDown() override {
        // TearDown also runs when SetUp has failed, and then the pointer may still be null.
        if (module->unload != nullptr)
            module->unload();
    }
    static QWidget *form(std::uint32_t handle) { return QWidget::find(handle); }
    static inline Module *module = nullptr; // never unmapped
    QTemporaryDir dir;
    QString server;
};

// One value offered in two forms: wide returns a static text and also stores it through its
// argument, while bstr replaces the string in the caller's variable.
struct Getter {
    const char *name;
    const char16_t *(*wide)(const char16_t **);
    void (*bstr)(TvxBSTR *);
    QString value;
};

TEST_F(LoadedModule, GettersGiveTheSameValuesBeforeDuringAndAfterALoad) {
    const std::vector<Getter> getters = {
        {"PublicKeyToken", module->publicTW, module->publicT, "7c13e5d09b2f64a1"},
        {"NameNet", module->nameNetW, module->nameNet, "ZGnPSeguBD.ZGnPSegu"},
        {"GuidNet", module->guidNetW, module->guidNet, "{A2148878-EDAE-48B1-A2FF-B24EA795A938}"},
    };
    // Asked for before the load with a null argument, which the wide getters accept. Later calls
    // must return these same addresses.
    std::vector<const char16_t *> addresses;
    for (const Getter &g : getters)
        addresses.push_back(g.wide(nullptr));

    // Runs the same checks in each phase and names the getter and the phase in any failure.
    const auto check = [&](const char *phase) {
        for (std::size_t i = 0; i < getters.size(); ++i) {
            const Getter &g = getters[i];
            SCOPED_TRACE(std::string(g.name) + " " + phase);
            const char16_t *stored = nullptr;
            const char16_t *returned = g.wide(&stored);
            EXPECT_EQ(returned, addresses[i]) << "one static text on every call";
            EXPECT_EQ(stored, returned);
            EXPECT_EQ(QString::fromUtf16(returned), g.value);

            // The caller's BSTR is reallocated: the old one freed, the new one the caller's.
            const std::ptrdiff_t live = fw::bstr::liveCount();
            // Starts with a string already in the variable. The count rises by 1 and not by 2, so
            // the getter freed "held before" when it stored its own.
            TvxBSTR result = TvxSysAllocString(u"held before");
            g.bstr(&result);
            EXPECT_EQ(fw::bstr::toQString(result), g.value);
            EXPECT_EQ(fw::bstr::liveCount(), live + 1);
            TvxSysFreeString(result);
            // Cleared because the getter frees what the variable holds, and the pointer left there
            // was freed on the line above. It also covers a call that starts from null.
            result = nullptr;
            g.bstr(&result);
            EXPECT_EQ(fw::bstr::toQString(result), g.value);
            TvxSysFreeString(result);
            EXPECT_EQ(fw::bstr::liveCount(), live);
            g.bstr(nullptr); // no result variable: nothing happens
        }
    };
    // The marker is checked before the load, because the load itself writes this global.
    gStPublicKeyToken = QStringLiteral("untouched");
    check("before a load");
    EXPECT_EQ(gStPublicKeyToken, QStringLiteral("untouched")) << "a getter wrote a global";
    ASSERT_NE(module->loadWith(server), 0u);
    check("while loaded");
    module->unload();
    check("after the unload");
}

// Follows one load through its unload and into the next. The handle is a plain number, so the form
// it names is held in a QPointer, which shows whether the unload really destroyed it.
TEST_F(LoadedModule, LoadUnloadLoadReturnsTheWindowOfAFreshForm) {
    const std::uint32_t first = module->loadWith(server);
    ASSERT_NE(first, 0u);
    QPointer<QWidget> firstForm = form(first);
    ASSERT_FALSE(firstForm.isNull());
    EXPECT_EQ(firstForm->objectName(), QStringLiteral("FrmGnPSegu"));
    EXPECT_EQ(fw::Application::instance().objects().size(), 3u);

    module->unload();
    EXPECT_TRUE(firstForm.isNull());
    EXPECT_TRUE(fw::Application::instance().objects().empty());

    const std::uint32_t second = module->loadWith(server);
    ASSERT_NE(second, 0u);
    QWidget *secondForm = form(second);
    ASSERT_NE(secondForm, nullptr);
    EXPECT_EQ(secondForm->objectName(), QStringLiteral("FrmGnPSegu"));
    EXPECT_EQ(secondForm->winId(), second);
    // The form sits between the data module and the dialog, so its position shows the creation
    // order as well.
    const auto objects = fw::Application::instance().objects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0]->objectName(), QStringLiteral("DtmGnPSegu"));
    EXPECT_EQ(objects[1], secondForm);
    EXPECT_EQ(objects[2]->objectName(), QStringLiteral("Captura"));
}

TEST_F(LoadedModule, AFailedLoadLeavesItsMessageForTheHostAndTheNextLoadWorks) {
    // 40000 characters exceed the limit of 32767, so the load returns 0 and leaves a message.
    EXPECT_EQ(module->loadWith(server, QString(40000, QChar(u'x'))), 0u);
    TvxBSTR message = TvxTakeLoadError();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(
        fw::bstr::toQString(message),
        QStringLiteral("Los parámetros adicionales tienen 40000 caracteres; el máximo es 32767."));
    // Taking the message hands the string to the caller, who has to free it.
    TvxSysFreeString(message);
    EXPECT_TRUE(fw::Application::instance().objects().empty());

    const std::uint32_t handle = module->loadWith(server);
    ASSERT_NE(handle, 0u);
    EXPECT_NE(form(handle), nullptr);
    // After a load that succeeds there is no message, and the C function says so with null rather
    // than with an empty string.
    EXPECT_EQ(TvxTakeLoadError(), nullptr);
}

// Passes null for the texts it does not need, as a host may do; the protocol and the database path
// are enough to get a form.
TEST_F(LoadedModule, TheBstrLoadReturnsTheFormsWindowToo) {
    fw::bstr::Owned protocol(QStringLiteral("sqlite")), path(server);
    const std::uint32_t handle = module->load(0, protocol.get(), nullptr, path.get(), nullptr,
                                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(handle, 0u);
    ASSERT_NE(form(handle), nullptr);
    EXPECT_EQ(form(handle)->objectName(), QStringLiteral("FrmGnPSegu"));
}

// Runs a separate program that returns from main with the module still loaded, because this is
// about what happens while a process ends. That program exits with 2 if it cannot open the module
// and 3 if the handle names no window, so a 0 means that the load worked too.
TEST(ModuleAtExit, AHostThatEndsWithTheModuleLoadedExitsCleanlyAndTheFormIsDestroyed) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess host;
    host.start(QFileInfo(modulePath()).dir().filePath(QStringLiteral("module_left_loaded")),
               {modulePath(), dir.filePath(QStringLiteral("t.db"))});
    ASSERT_TRUE(host.waitForFinished(120000));
    const QString output = QString::fromLocal8Bit(host.readAllStandardOutput());
    EXPECT_EQ(host.exitStatus(), QProcess::NormalExit) << host.readAllStandardError().toStdString();
    EXPECT_EQ(host.exitCode(), 0);
    // The order matters: the form is reported destroyed after main has announced the load, during
    // the shutdown of the application.
    EXPECT_EQ(output, QStringLiteral("loaded\nform destroyed\n"));
}

} // namespace
