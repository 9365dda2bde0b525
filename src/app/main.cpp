#include <QApplication>
#include <QFont>
#include <QLocale>
#include <QScreen>

#include <cstdio>
#include <memory>

#include "debug_dialog.h"
#include "korvan.h"
#include "log.h"
#include "screenmetrics.h"
#include "screenshots.h"
#include "startoptions.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));

    const StartOptions options = parseStartOptions(QApplication::arguments().mid(1));
    for (const QString &warning : options.warnings)
        std::fprintf(stderr, "korvan: %s\n", qPrintable(warning));

    log(LogGeneral, "Welcome to Korvan!\n");

    // The log window lives to the end of the process: the log call may reach it from any
    // thread until then.
    std::unique_ptr<debug_dialog> logWindow;
    if (options.log) {
        logWindow = std::make_unique<debug_dialog>();
        logWindow->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                  | Qt::WindowMinimizeButtonHint);
        logWindow->setGeometry(6, 35, 800, 600);
        logWindow->show();
        setLogWindow(logWindow.get());
        log(LogGeneral, "Welcome to Korvan!\n");
    }

    const QScreen *screen = QGuiApplication::primaryScreen();
    const WindowMetrics metrics = windowMetrics(screen ? screen->availableGeometry().size() : QSize(1280, 720));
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
    windowOptions.startupUpdateCheck = options.screenshotDir.isEmpty(); // screenshots stay offline

    int result = 0;
    {
        Korvan window(windowOptions);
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
    }
    setLogWindow(nullptr);
    return result;
}
