#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QLocale>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>

#include "debug_dialog.h"
#include "korvan.h"
#include "log.h"
#include "screenmetrics.h"
#include "screenshots.h"
#include "singleinstance.h"
#include "startoptions.h"
#include "version.h"

int main(int argc, char *argv[])
{
    // --version and --help answer before any window system is touched: it must work from a shell
    // without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Korvan %s\n", qPrintable(korvanVersionText()));
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(startOptionsHelp(), stdout);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    const StartOptions options = parseStartOptions(QApplication::arguments().mid(1));
    // A mistyped option must not start a window that silently does something else.
    if (!options.unknown.isEmpty()) {
        for (const QString &argument : options.unknown)
            std::fprintf(stderr, "korvan: unknown option \"%s\"\n", qPrintable(argument));
        std::fputs(startOptionsHelp(), stderr);
        return 2;
    }
    for (const QString &warning : options.warnings)
        std::fprintf(stderr, "korvan: %s\n", qPrintable(warning));
    for (const QString &port : options.ports) {
        if (!QFileInfo::exists(port))
            std::fprintf(stderr, "korvan: --port %s: no such device yet; every port scan looks again\n",
                         qPrintable(port));
    }

    // One Korvan per user session: a second start brings the running window to the front
    // and ends. A screenshot run is a tool that takes pictures and exits, never the user's.
    SingleInstance instance;
    if (options.screenshotDir.isEmpty() && !instance.claim()) {
        if (instance.activateRunning()) {
            std::fprintf(stderr, "korvan: already running; its window was brought to the front\n");
            return 0;
        }
        std::fprintf(stderr, "korvan: already running (%s), but it did not answer\n",
                     qPrintable(instance.lockPath()));
        return 1;
    }

    log(LogGeneral, "Welcome to Korvan!\n");

    // The log window lives to the end of the process: the log call may reach it from any
    // thread until then.
    std::unique_ptr<debug_dialog> logWindow;
    if (options.log) {
        logWindow = std::make_unique<debug_dialog>();
        logWindow->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowMinimizeButtonHint);
        logWindow->setGeometry(6, 35, 800, 600);
        logWindow->show();
        setLogWindow(logWindow.get());
        log(LogGeneral, "Welcome to Korvan!\n");
    }

    const QScreen *screen = QGuiApplication::primaryScreen();
    const WindowMetrics metrics =
        windowMetrics(screen ? screen->availableGeometry().size() : QSize(1280, 720));
    if (metrics.fontPixelSize > 0) {
        QFont font = QApplication::font();
        font.setPixelSize(metrics.fontPixelSize);
        QApplication::setFont(font);
    }

    KorvanOptions windowOptions;
    windowOptions.windowSize = metrics.windowSize;
    windowOptions.smallScreen = metrics.smallScreen;
    windowOptions.language = options.language;
    windowOptions.training = options.training;
    windowOptions.extraPorts = options.ports;

    // A second start may knock while the window is still being built (a long re-index):
    // it comes to the front as soon as it exists.
    auto bringToFront = [](Korvan &window) {
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.show();
        window.raise();
        window.activateWindow();
        std::fprintf(stderr, "korvan: another start was refused; this window was brought to the front\n");
    };
    Korvan *running = nullptr;
    bool raiseWhenUp = false;
    QObject::connect(&instance, &SingleInstance::activationRequested, [&] {
        if (running)
            bringToFront(*running);
        else
            raiseWhenUp = true;
    });
    windowOptions.startupUpdateCheck = options.screenshotDir.isEmpty(); // screenshots stay offline

    int result = 0;
    {
        Korvan window(windowOptions);
        running = &window;
        if (raiseWhenUp)
            bringToFront(window);
        if (!options.screenshotDir.isEmpty()) {
            const QString code = options.language.isEmpty() ? window.settings().language : options.language;
            const QStringList written = takeScreenshots(window, options.screenshotDir, code, logWindow.get());
            for (const QString &path : written)
                std::printf("%s\n", qPrintable(path));
            std::fflush(stdout);
            result = written.isEmpty() ? 1 : 0;
        } else {
            result = app.exec();
        }
        running = nullptr;
    }
    setLogWindow(nullptr);
    return result;
}
