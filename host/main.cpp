// tarvex-host: loads a Tarvex module and embeds its screen (see --help).
#include "framework/core/Translations.h"
#include "host/HostOptions.h"
#include "host/HostWindow.h"
#include "host/ModuleLibrary.h"
#include "host/Platform.h"
#include "host/QuitOnSignal.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QPixmap>
#include <QTextStream>
#include <cstdio>
#include <vector>

namespace {

void printLine(FILE *stream, const QString &text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stream, "%s\n", bytes.constData());
}

int renderScreenshot(HostWindow &window, const QString &path) {
    const bool loaded = window.loadModule();
    window.show();
    QCoreApplication::processEvents();
    if (!loaded)
        return 3; // the reason is already on stderr
    const QImage image = window.grab().toImage();
    if (!image.save(path, "PNG")) {
        printLine(stderr, QStringLiteral("tarvex-host: cannot write the screenshot %1.").arg(path));
        return 4;
    }
    window.unloadModule();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Without TZ, every local date-time conversion makes the C library re-read the zone file;
    // naming the system's own zone file keeps the zone and makes opening large tables (one
    // date-time per row) several times faster.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    const bool signalsHeld = holdTerminationSignals();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ParsedCommandLine parsed = parseHostCommandLine(arguments);
    QList<QByteArray> shownArguments = maskedArguments(argc, argv);
    showInProcessList(argc, argv, shownArguments);
    std::vector<char *> qtArgv;
    for (QByteArray &argument : shownArguments)
        qtArgv.push_back(argument.data());
    qtArgv.push_back(nullptr);
    int qtArgc = argc;
    if (!parsed.options) {
        printLine(parsed.exitCode == 0 ? stdout : stderr, parsed.text);
        return parsed.exitCode;
    }
    const HostOptions &options = *parsed.options;
    keepPasswordOutOfCoreDumps(options.password);
    const bool screenshot = !options.screenshotPath.isEmpty();

    // A module file that cannot be used is a mistake on the command line: say so and stop, before
    // any window. The file stays mapped for the window's load.
    QString moduleError;
    if (!ModuleLibrary::open(options.modulePath, &moduleError)) {
        printLine(stderr, QStringLiteral("tarvex-host: ") + moduleError);
        return 3;
    }

    PlatformGuard platform(screenshot);
    if (const auto problem = platform.problemBeforeStart()) {
        printLine(stderr, *problem);
        return 2;
    }
    QApplication app(qtArgc, qtArgv.data());
    QApplication::setApplicationName(QStringLiteral("tarvex-host"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tarvex"));
    fw::installQtTranslations();
    if (const auto problem = platform.problemAfterStart()) {
        printLine(stderr, *problem);
        return 2;
    }

    HostWindow window(options);
    if (screenshot) {
        window.setErrorReporter([](const QString &message) {
            printLine(stderr, QStringLiteral("tarvex-host: ") + message);
        });
        return renderScreenshot(window, options.screenshotPath);
    }
    if (signalsHeld)
        quitOnHeldTerminationSignals();
    else
        printLine(stderr,
                  QStringLiteral("tarvex-host: termination signals will not unload the module."));
    window.show();
    window.loadModule();
    return QApplication::exec();
}
