// The host's window with the real module file, loaded in this process.
#include "host/HostWindow.h"
#include "framework/core/Application.h"
#include "framework/forms/MessageBox.h"
#include "host/ConnectionDialog.h"
#include "tests/support/QtPrinting.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace {

// TARVEX_BIN_DIR says where the built files are; unset or empty, they are looked for beside the
// test program.
QString binFile(const QString &name) {
    const QString bin = qEnvironmentVariable("TARVEX_BIN_DIR");
    return QDir(bin.isEmpty() ? QCoreApplication::applicationDirPath() : bin).filePath(name);
}

// Compared with the start of the window title only, so the host may add text after it.
const QString kCaption = QStringLiteral("GESTION GENERAL - Administración de Autenticación");

// Each test works on a real HostWindow and a new database in its own folder, with the messages
// collected in reported.
class Host : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        options = defaultHostOptions();
        options.modulePath = binFile(QStringLiteral("DIzUZiri.tvxm"));
        options.server = dir.filePath(QStringLiteral("tarvex.db"));
        // Set together with the path above, because the server is no longer the one
        // defaultHostOptions() chose.
        options.defaultServer = false;
    }
    // Runs after the test's window is gone. The application object is shared by the whole process,
    // so anything a module left registered would be carried into the next test.
    void TearDown() override { EXPECT_TRUE(fw::Application::instance().objects().empty()); }

    // Messages go to reported in place of the window's own way of showing them. The reporter holds
    // this, so the window must not outlive the fixture. A test that needs different options
    // changes them before calling here, or uses setOptions afterwards.
    std::unique_ptr<HostWindow> makeWindow() {
        auto window = std::make_unique<HostWindow>(options);
        window->setErrorReporter([this](const QString &message) { reported << message; });
        return window;
    }
    // Goes through the menu action, so the wiring of the menu is tested as well. A failed
    // assertion leaves only this helper, and the calling test carries on.
    static void reloadFromTheMenu(HostWindow &window) {
        auto *action = window.findChild<QAction *>(QStringLiteral("ActCargarDeNuevo"));
        ASSERT_NE(action, nullptr);
        action->trigger();
    }

    QTemporaryDir dir;
    HostOptions options;
    QStringList reported;
};

TEST_F(Host, EmbedsTheScreenTheModuleReturns) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModule()) << reported.join(u'\n').toStdString();
    QWidget *screen = window->moduleScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->objectName(), QStringLiteral("FrmGnPSegu"));
    // Being a descendant and not a window of its own together mean that the screen is embedded and
    // not floating beside the host.
    EXPECT_TRUE(window->isAncestorOf(screen));
    EXPECT_FALSE(screen->isWindow());
    EXPECT_TRUE(window->windowTitle().startsWith(kCaption)) << window->windowTitle().toStdString();
    const auto *identity = window->findChild<QLabel *>(QStringLiteral("HostIdentity"));
    ASSERT_NE(identity, nullptr);
    EXPECT_TRUE(
        identity->text().contains(QStringLiteral("{A2148878-EDAE-48B1-A2FF-B24EA795A938}")));
    EXPECT_TRUE(identity->text().contains(QStringLiteral("ZGnPSeguBD.ZGnPSegu")));
    EXPECT_TRUE(identity->text().contains(QStringLiteral("7c13e5d09b2f64a1")));
    // A successful load must be silent; a message here would mean that something failed although
    // loadModule() returned true.
    EXPECT_TRUE(reported.isEmpty());
    window->unloadModule();
}

TEST_F(Host, ClosingTheWindowUnloadsTheModule) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(window->loadModule());
    // QPointer turns null when the widget is destroyed, so the check below tells a deleted screen
    // from one that is only hidden.
    QPointer<QWidget> screen = window->moduleScreen();
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(screen.isNull());
    EXPECT_FALSE(window->isLoaded());
    // Checked while the window object still exists: closing alone must release the module, without
    // waiting for the destructor.
    EXPECT_TRUE(fw::Application::instance().objects().empty());
}

// Here nobody closes the window or unloads the module, so the destructor has to do it. The
// screen's code lives in the module's library, so the screen must go before the library does.
// TearDown then checks that no object stayed registered.
TEST_F(Host, DestroyingTheWindowUnloadsTheModuleFirst) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModule());
    QPointer<QWidget> screen = window->moduleScreen();
    window.reset();
    EXPECT_TRUE(screen.isNull());
}

TEST_F(Host, TheScreenClosingItselfEndsTheLoad) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(window->loadModule());
    window->moduleScreen()->close();
    // Lets queued work run before the checks, since the end of the load may be handled only after
    // close() has returned to its caller.
    QCoreApplication::processEvents();
    EXPECT_FALSE(window->isLoaded());
    EXPECT_TRUE(fw::Application::instance().objects().empty());
    EXPECT_TRUE(window->placeholderText().contains(QStringLiteral("descargado")));
}

TEST_F(Host, ReloadingReplacesTheScreen) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModule());
    QPointer<QWidget> first = window->moduleScreen();
    reloadFromTheMenu(*window);
    // The old screen must be destroyed, not merely replaced in the layout.
    EXPECT_TRUE(first.isNull());
    ASSERT_NE(window->moduleScreen(), nullptr);
    // The count after a reload must be that of a single load; objects left over from the first one
    // would push it above three.
    EXPECT_EQ(fw::Application::instance().objects().size(), 3u);
    window->unloadModule();
}

struct FailedLoadCase {
    const char *name;
    // Changes good options into ones that cannot load; the folder is passed for causes that need a
    // real path.
    std::function<void(HostOptions &, const QTemporaryDir &)> spoil;
    QString message;
};

void PrintTo(const FailedLoadCase &c, std::ostream *os) {
    *os << c.name;
}

class FailedLoad : public Host, public ::testing::WithParamInterface<FailedLoadCase> {};

TEST_P(FailedLoad, ShowsTheModulesMessageAndTheUserCanLoadAgain) {
    // Copied before spoil changes the fixture's options, so that the second half can load with
    // working values.
    const HostOptions good = options;
    GetParam().spoil(options, dir);
    auto window = makeWindow();
    EXPECT_FALSE(window->loadModule());
    // One failure gives exactly one message, and the placeholder must repeat that same text.
    ASSERT_EQ(reported.size(), 1);
    EXPECT_TRUE(reported[0].contains(GetParam().message)) << reported[0].toStdString();
    EXPECT_TRUE(window->placeholderText().contains(reported[0]));
    EXPECT_FALSE(window->isLoaded());
    EXPECT_EQ(window->moduleScreen(), nullptr);
    // Checked before the second load, whose own objects would hide any left by the failed one.
    EXPECT_TRUE(fw::Application::instance().objects().empty()) << "the failed load left objects";

    // The same window is used again: new options alone do not load anything, the menu action does.
    window->setOptions(good);
    reloadFromTheMenu(*window);
    EXPECT_TRUE(window->isLoaded()) << reported.join(u'\n').toStdString();
    ASSERT_NE(window->moduleScreen(), nullptr);
    // Still the single message of the first attempt, so the successful load added none.
    EXPECT_EQ(reported.size(), 1);
    window->unloadModule();
}

// The three causes fail in different places: a text one character over the limit of 32767, a
// protocol name nobody knows, which the message must repeat, and a server path that exists but is
// a folder.
INSTANTIATE_TEST_SUITE_P(
    Causes, FailedLoad,
    ::testing::Values(
        FailedLoadCase{
            "ExtraParametersTooLong",
            [](HostOptions &o, const QTemporaryDir &) { o.extraParameters = QString(32768, u'p'); },
            "Los parámetros adicionales tienen 32768 caracteres; el máximo es 32767."},
        FailedLoadCase{"UnknownProtocol",
                       [](HostOptions &o, const QTemporaryDir &) {
                           o.protocol = QStringLiteral("nonexistent");
                       },
                       "nonexistent"},
        FailedLoadCase{"ServerIsAFolder",
                       [](HostOptions &o, const QTemporaryDir &d) { o.server = d.path(); },
                       "carpeta"}),
    [](const auto &test) { return std::string(test.param.name); });

struct BadModuleCase {
    const char *name;
    // Returning the path from a function lets a case create its file inside the temporary folder,
    // which exists only once the test runs.
    std::function<QString(const QTemporaryDir &)> file; // creates the file, returns its path
    QString says;
};

void PrintTo(const BadModuleCase &c, std::ostream *os) {
    *os << c.name;
}

class BadModule : public Host, public ::testing::WithParamInterface<BadModuleCase> {};

TEST_P(BadModule, IsReportedAndTheWindowStaysUsable) {
    const QString path = GetParam().file(dir);
    options.modulePath = path;
    auto window = makeWindow();
    EXPECT_FALSE(window->loadModule());
    ASSERT_EQ(reported.size(), 1);
    // The full path must be in the message, so the user can see which file was tried.
    EXPECT_TRUE(reported[0].contains(path)) << reported[0].toStdString();
    EXPECT_TRUE(reported[0].contains(GetParam().says)) << reported[0].toStdString();
    EXPECT_TRUE(window->placeholderText().contains(reported[0]));

    // Starts from the window's own options and changes only the module path, as a user correcting
    // one field would.
    HostOptions corrected = window->options();
    corrected.modulePath = binFile(QStringLiteral("DIzUZiri.tvxm"));
    window->setOptions(corrected);
    reloadFromTheMenu(*window);
    EXPECT_TRUE(window->isLoaded());
    window->unloadModule();
}

// The cases fail one step later each time: no file, a path that is not a file, a file that is not
// a library, and a library that exists but lacks the functions a module must export. The last uses
// the framework's own library, and the message has to name the missing function.
INSTANTIATE_TEST_SUITE_P(
    Files, BadModule,
    ::testing::Values(BadModuleCase{"Missing",
                                    [](const QTemporaryDir &d) {
                                        return d.filePath(QStringLiteral("none.tvxm"));
                                    },
                                    "No existe el módulo"},
                      BadModuleCase{"Folder", [](const QTemporaryDir &d) { return d.path(); },
                                    "no es un archivo de módulo"},
                      BadModuleCase{"NotALibrary",
                                    [](const QTemporaryDir &d) {
                                        QFile file(d.filePath(QStringLiteral("text.tvxm")));
                                        (void)file.open(QIODevice::WriteOnly);
                                        file.write("not a module\n");
                                        // The destructor closes the file on return and so writes
                                        // out its text before the window tries to load it.
                                        return file.fileName();
                                    },
                                    "No se pudo cargar el módulo"},
                      BadModuleCase{"LibraryWithoutTheEntryPoints",
                                    [](const QTemporaryDir &) {
                                        return binFile(QStringLiteral("libtarvexfw.so"));
                                    },
                                    "no es un módulo Tarvex: le falta getServerPublicTW"}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(HostConnectionDialog, EditsTheValuesOfTheNextLoadWithoutShowingThePassword) {
    HostOptions options = defaultHostOptions();
    options.password = QStringLiteral("secreta");
    ConnectionDialog dialog(options);
    auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("EdtClave"));
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // A dialog nobody has edited must give back what it was opened with, including the mark that
    // the server is the default one.
    EXPECT_EQ(dialog.options().server, options.server);
    EXPECT_TRUE(dialog.options().defaultServer);

    dialog.findChild<QLineEdit *>(QStringLiteral("EdtParametros"))
        ->setText(QStringLiteral("\"AND a = 1\""));
    dialog.findChild<QLineEdit *>(QStringLiteral("EdtServidor"))
        ->setText(QStringLiteral("/otro/t.db"));
    // options() reflects the fields as they are now; the dialog need not be accepted first.
    EXPECT_EQ(dialog.options().extraParameters, QStringLiteral("\"AND a = 1\""));
    EXPECT_EQ(dialog.options().server, QStringLiteral("/otro/t.db"));
    EXPECT_FALSE(dialog.options().defaultServer) << "a server typed in is not the default one";
    // Editing the other fields must leave the hidden password as it was, or the next load would
    // lose it.
    EXPECT_EQ(dialog.options().password, QStringLiteral("secreta"));
}

} // namespace

namespace {

TEST_F(Host, AyudaSaysTheVersionsAndTheServerAndListsTheScreensKeys) {
    auto window = makeWindow();
    ASSERT_TRUE(window->loadModule()) << reported.join(u'\n').toStdString();
    const QString about = window->aboutText();
    EXPECT_TRUE(about.contains(QStringLiteral("Módulo DIzUZiri.tvxm, versión 21.0.1.2")))
        << about.toStdString();
    EXPECT_TRUE(about.contains(QStringLiteral("Framework 21.0.1.2")));
    // Asks the running Qt for its version, so the test keeps working when Qt is upgraded.
    EXPECT_TRUE(about.contains(QStringLiteral("Qt ") + QString::fromLatin1(qVersion())));
    EXPECT_TRUE(about.contains(QStringLiteral("Servidor de aplicaciones ZGnPSeguBD.ZGnPSegu {")))
        << about.toStdString();

    // Created before the action is triggered so that the box is recorded. The comparison with a
    // one-item list also rules out a second box.
    fw::MessageRecorder boxes;
    auto *aboutAction = window->findChild<QAction *>(QStringLiteral("ActAcercaDe"));
    ASSERT_NE(aboutAction, nullptr);
    aboutAction->trigger();
    EXPECT_EQ(boxes.texts(), QStringList{about});

    // The host's entry opens the screen's own list of keys.
    auto *keys = window->findChild<QAction *>(QStringLiteral("ActAtajosTeclado"));
    ASSERT_NE(keys, nullptr);
    QString title;
    // trigger() does not return while the modal dialog is open, so the timer is set beforehand and
    // fires inside the dialog's own event loop. It reads the title and closes the dialog, which
    // lets trigger() return. If no dialog opens, the title stays empty and the check fails.
    QTimer::singleShot(0, [&] {
        if (QWidget *dialog = QApplication::activeModalWidget()) {
            title = dialog->windowTitle();
            dialog->close();
        }
    });
    keys->trigger();
    EXPECT_EQ(title, QStringLiteral("Atajos de teclado"));
}

} // namespace

namespace {

TEST(HostConnectionDialog, ReturnInAFieldPressesCargar) {
    ConnectionDialog dialog(defaultHostOptions());
    bool accepted = false;
    // Both accept and reject end exec(), so the signal is what shows which of them happened.
    QObject::connect(&dialog, &QDialog::accepted, [&] { accepted = true; });
    // exec() blocks, so the key press is queued first and arrives once the dialog is running.
    QTimer::singleShot(0, [&] {
        auto *server = dialog.findChild<QLineEdit *>(QStringLiteral("EdtServidor"));
        server->setFocus();
        QTest::keyClick(server, Qt::Key_Return);
        // If Return did not close the dialog, rejecting it ends exec() and the test fails on
        // accepted instead of hanging.
        if (dialog.isVisible())
            dialog.reject();
    });
    dialog.exec();
    EXPECT_TRUE(accepted);
}

} // namespace
