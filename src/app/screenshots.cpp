#include "screenshots.h"

#include <QDialog>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QInputDialog>
#include <QPixmap>
#include <QStackedWidget>
#include <QThread>

#include <functional>

#include "calibrationview.h"
#include "korvan.h"
#include "tabwidget.h"

namespace {

void settle()
{
    // Let layouts, pending paints and queued status updates run before grabbing.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

// Runs the event loop until done() holds or timeoutMs pass; false on time-out.
bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

} // namespace

QStringList takeScreenshots(Korvan &window, const QString &folder, const QString &languageCode, QWidget *logWindow)
{
    QDir().mkpath(folder);
    QStringList written;
    int index = 0;
    auto save = [&](QWidget *widget, const QString &name) {
        settle();
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1-%2-%3.png").arg(languageCode).arg(index++, 2, 10, QLatin1Char('0')).arg(name));
        if (widget->grab().save(path, "PNG"))
            written << path;
    };

    window.showMainMenu();
    save(&window, QStringLiteral("mainmenu"));

    // The pages reached from the menu, each left the way its Back button leaves it.
    window.onSettingClick();
    save(&window, QStringLiteral("settings"));
    window.showMainMenu();
    window.onDocumentsClick();
    save(&window, QStringLiteral("documents"));
    window.showMainMenu();
    window.onDBClick();
    save(&window, QStringLiteral("database"));
    window.showMainMenu();
    window.onCardClick();
    save(&window, QStringLiteral("cards"));
    window.showMainMenu();

    if (window.emulatorMode()) {
        // Training: the header with the emulated VU, its type choice and every mode's pages
        // once the VU's values are in.
        if (waitFor([&window] { return window.state() == 2 && !window.statusText().isEmpty(); }, 30000))
            save(&window, QStringLiteral("training-header"));

        int disableIndex = 0;
        std::unique_ptr<QInputDialog> types = window.makeEmulatorTypeDialog(disableIndex);
        types->show();
        save(types.get(), QStringLiteral("training-emulator-type"));
        types.reset();

        struct Mode
        {
            QString name;
            void (Korvan::*enter)();
        };
        const QList<Mode> modes = {
            {QStringLiteral("configuration"), &Korvan::onConfigureClick},
            {QStringLiteral("firstturnon"), &Korvan::onFirstClick},
            {QStringLiteral("calibration"), &Korvan::onCalibrationClick},
        };
        calibrationview *view = window.view();
        for (const Mode &mode : modes) {
            if (window.state() != 2)
                break;
            (window.*mode.enter)();
            waitFor([view] { return view->jobType() == 0; }, 30000);
            if (TabWidget *tabs = view->tabs()) {
                for (int i = 0; i < tabs->count(); ++i) {
                    tabs->setCurrentIndex(i);
                    save(&window, QStringLiteral("training-%1-%2").arg(mode.name).arg(i));
                }
            } else {
                save(&window, QStringLiteral("training-%1").arg(mode.name));
            }
            window.onBackToMainMenu();
        }

        // The logo loader, and a firmware upload in progress as the header shows it.
        window.showLogoLoader();
        if (auto *logo = window.findChild<QDialog *>(QStringLiteral("imageloader_dlg"))) {
            save(logo, QStringLiteral("training-logo-loader"));
            logo->reject();
        }
        if (TachoSocket *link = window.currentLink()) {
            window.UpdateResultSlot(42, 0, 0, link);
            save(&window, QStringLiteral("training-firmware-update"));
        }
    }

    if (logWindow)
        save(logWindow, QStringLiteral("log"));
    window.showMainMenu();
    return written;
}
