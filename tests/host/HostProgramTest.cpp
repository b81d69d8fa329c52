// The tarvex-host program, run as a user runs it.
#include "tests/support/FileMode.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/QtPrinting.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// run() looks for this in the output, so a test that passes a password should pass this one to be
// covered.
const QString kSecret = QStringLiteral("s3cr3t-word");

using HostRun = ProgramRun;

// Each test starts the built program as a separate process, so it sees only exit codes, the two
// output streams and the files left in the folder.
class HostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The user's folders are the test's own: nothing is written into the real ones.
        environment = environmentWithHomeIn(dir.path());
        // Qt's offscreen platform draws windows without a display, so the tests also run on a
        // machine that has none.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    HostRun run(const QStringList &arguments) {
        HostRun result = runProgram(QStringLiteral("tarvex-host"), arguments, environment);
        // Checked on every run, whatever the test is about, and on both streams. EXPECT lets the
        // caller go on and report its own findings as well.
        EXPECT_FALSE(result.out.contains(kSecret) || result.err.contains(kSecret))
            << "the password was printed";
        return result;
    }
    QString path(const QString &name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    QProcessEnvironment environment;
};

TEST_F(HostProgram, RendersTheWindowWithTheModulesScreenToAPng) {
    // The database file does not exist yet, so this also covers a first start with a server path
    // that is new.
    const HostRun r
        = run({"--server", path("t.db"), "--password", kSecret, "--screenshot", path("shot.png")});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QImage image(path("shot.png"));
    ASSERT_FALSE(image.isNull());
    // Lower bounds only, so the window may take more room around the screen without failing the
    // test.
    EXPECT_GE(image.width(), 807);
    EXPECT_GE(image.height(), 558);
}

TEST_F(HostProgram, TheDefaultDatabaseFolderIsCreatedInTheUsersDataFolder) {
    // The protocol's name in any letter case, as the connection takes it.
    for (const QString protocol : {"sqlite", "SQLite"}) {
        SCOPED_TRACE(protocol.toStdString());
        // Without this the second round would find the folder and database of the first, and would
        // not show that "SQLite" creates them too.
        QDir(path("data")).removeRecursively();
        const HostRun r = run({"--protocol", protocol, "--screenshot", path("shot.png")});
        ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(QFileInfo(path("data/tarvex/tarvex.db")).isFile());
        // It holds the users' passwords: for its owner alone.
        EXPECT_EQ(modeOf(path("data/tarvex")), 0700u);
        EXPECT_EQ(modeOf(path("data/tarvex/tarvex.db")), 0600u);
    }
}

// 32768 characters are one more than the module accepts. Code 3 marks a load that failed, apart
// from code 2 for a command line or display problem, and no picture may be left that could pass
// for a result.
TEST_F(HostProgram, AFailedLoadInScreenshotModeIsAMessageOnStderrAndAFailingExit) {
    const HostRun r = run({"--server", path("t.db"), "--password", kSecret, "--params",
                           QString(32768, u'p'), "--screenshot", path("shot.png")});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_TRUE(
        r.err.contains(QStringLiteral("Los parámetros adicionales tienen 32768 caracteres")))
        << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("shot.png")));
}

TEST_F(HostProgram, AnUnloadableModuleIsAMessageAndAFailingExitWithOrWithoutAWindow) {
    // The empty list is the run with a window. It too must end by itself with code 3 instead of
    // staying open with nothing loaded.
    for (const QStringList &mode : {QStringList{"--screenshot", path("s.png")}, QStringList{}}) {
        SCOPED_TRACE(mode.isEmpty() ? "interactive" : "screenshot");
        const HostRun r
            = run(QStringList{"--module", path("none.tvxm"), "--password", kSecret} + mode);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_TRUE(r.err.contains(QStringLiteral("No existe el módulo ") + path("none.tvxm")))
            << r.err.toStdString();
    }
}

// Help that was asked for goes to standard output with code 0; a mistake goes to standard error
// with code 2.
TEST_F(HostProgram, HelpAndBadOptions) {
    const HostRun help = run({"--password", kSecret, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--screenshot <file>")));
    const HostRun bad = run({"--password", kSecret, "--colour", "red"});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_TRUE(bad.err.contains(QStringLiteral("Unknown option 'colour'")))
        << bad.err.toStdString();
}

TEST_F(HostProgram, WithoutADisplayItSaysSoInOneLine) {
    // SetUp asked for the offscreen platform, so that has to go along with the two display
    // variables before Qt is left with nothing to draw on.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const HostRun r = run({"--server", path("t.db"), "--password", kSecret});
    // Qt aborts the process when it cannot start a platform, so an ordinary exit code shows that
    // the program noticed the missing display itself.
    EXPECT_EQ(r.exitCode, 2);
    // Trimming drops the final line end, which would otherwise count as a second, empty line.
    const QStringList lines = r.err.trimmed().split(u'\n');
    ASSERT_EQ(lines.size(), 1) << r.err.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("no X display")));
    EXPECT_TRUE(
        lines[0].contains(QStringLiteral("QT_QPA_PLATFORM=offscreen tarvex-host --screenshot")));

    // A screenshot needs no display.
    const HostRun shot = run({"--server", path("t.db"), "--screenshot", path("shot.png")});
    // QT_QPA_PLATFORM is still unset in this run, so the program has to pick a platform without a
    // display on its own.
    EXPECT_EQ(shot.exitCode, 0) << shot.err.toStdString();
    EXPECT_TRUE(QFile::exists(path("shot.png")));
}

// The process list shows the same mask for any password: neither the password nor its length.
TEST_F(HostProgram, ThePasswordDoesNotStayInTheProcessListAndSigtermQuitsCleanly) {
    // Holds the masked line of the round before; it is empty in the first round, which has nothing
    // to compare with.
    QByteArray shown;
    for (const QString &password : {kSecret, kSecret + QStringLiteral("-and-much-longer")}) {
        SCOPED_TRACE(password.toStdString());
        QProcess process;
        process.setProcessEnvironment(environment);
        // Started directly and not through run(), because the process list has to be read while
        // the program is still running.
        process.start(builtProgram(QStringLiteral("tarvex-host")),
                      {"--server", path("t.db"), "--password", password});
        ASSERT_TRUE(process.waitForStarted());
        const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(process.processId());
        QByteArray arguments;
        // The mask appears some time after the start, so this polls for about 30 seconds (600
        // times 50 ms). The text has a space before the stars, while an untouched argv has a NUL
        // there, so it cannot match too early.
        for (int attempt = 0; attempt < 600 && !arguments.contains("--password ***"); ++attempt) {
            QThread::msleep(50);
            QFile file(cmdline);
            if (file.open(QIODevice::ReadOnly))
                arguments = file.readAll();
        }
        EXPECT_TRUE(arguments.contains("--password ***")) << arguments.toStdString();
        // The longer password begins with kSecret, so one search covers both rounds.
        EXPECT_FALSE(arguments.contains(kSecret.toUtf8()));
        if (!shown.isEmpty()) {
            // The whole lines can be compared because the database path is the same in both
            // rounds; only the password differs.
            EXPECT_EQ(arguments, shown);
        }
        shown = arguments;

        // A termination signal is a normal quit: the module is unloaded and the exit code is 0.
        process.terminate();
        // A program that hangs is killed and waited for before the test returns, so it does not
        // outlive the temporary folder.
        if (!process.waitForFinished(60000)) {
            ADD_FAILURE() << "tarvex-host did not quit on SIGTERM";
            process.kill();
            process.waitForFinished();
            return;
        }
        // A process that SIGTERM simply killed would be reported as CrashExit, so this shows that
        // the signal was handled.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
}

} // namespace
