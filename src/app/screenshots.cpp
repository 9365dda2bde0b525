#include "screenshots.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QStackedWidget>
#include <QThread>

#include <functional>

#include "korvan.h"

namespace {

void settle()
{
    // Let layouts, pending paints and queued status updates run before grabbing.
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QThread::msleep(20);
    }
}

} // namespace

QStringList takeScreenshots(Korvan &window, const QString &folder, const QString &languageCode, QWidget *logWindow)
{
    struct Screen
    {
        QString name;
        std::function<void()> show;
    };
    // One entry per screen that exists; screens added later get their own entry here.
    const QList<Screen> screens = {
        {QStringLiteral("mainmenu"), [&window] { window.showMainMenu(); }},
    };

    QDir().mkpath(folder);
    QStringList written;
    int index = 0;
    for (const Screen &screen : screens) {
        screen.show();
        settle();
        const QString path = QDir(folder).filePath(
            QStringLiteral("%1-%2-%3.png").arg(languageCode).arg(index++, 2, 10, QLatin1Char('0')).arg(screen.name));
        if (window.grab().save(path, "PNG"))
            written << path;
    }
    if (logWindow) {
        settle();
        const QString path = QDir(folder).filePath(QStringLiteral("%1-%2-log.png").arg(languageCode).arg(index, 2, 10, QLatin1Char('0')));
        if (logWindow->grab().save(path, "PNG"))
            written << path;
    }
    window.showMainMenu();
    return written;
}
