// Not a test: builds the sample page (samplepage.lua through the Lua host) and saves
// screenshots of the calibration view for review. Run under xvfb-run:
//   xvfb-run -a build-ws/bin/workspace_screens OUTPUT_FOLDER
#include "calibrationview.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "parametervalue.h"
#include "tabwidget.h"
#include "viewhost.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

void save(QWidget *widget, const QString &path)
{
    QApplication::processEvents();
    QTest::qWait(100);
    widget->grab().save(path);
    qInfo("%s", qPrintable(path));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    setLogToStderr(true);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screens");
    QDir().mkpath(out);
    const QString source = qEnvironmentVariable("KORVAN_SOURCE_DIR", QStringLiteral(SOURCE_DIR));

    // The sample script in a data folder of its own, beside the code-page tables.
    QTemporaryDir data;
    QDir(data.path()).mkpath("scripts");
    QFile::copy(source + "/tests/workspace/samplepage.lua", data.path() + "/scripts/samplepage.lua");
    QFile::link(source + "/data/ISO8859", data.path() + "/ISO8859");
    QFile::link(source + "/data/MICSFT", data.path() + "/MICSFT");
    qputenv("KORVAN_DATA_DIR", data.path().toLocal8Bit());

    const QString language = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("en");
    LanguageTexts::load(source + "/resources/languages/language_" + language + ".txt");

    ViewHost host;
    calibrationview view(&host);
    host.view = &view;
    host.setView(&view);
    // The program's icons come from its resources; here straight from the drawings.
    view.writeButton()->setIcon(QIcon(source + "/resources/images/upload.svg"));
    view.exitButton()->setIcon(QIcon(source + "/resources/images/exit.svg"));
    view.saveButton()->setIcon(QIcon(source + "/resources/images/save.svg"));
    view.loadButton()->setIcon(QIcon(source + "/resources/images/open.svg"));
    view.updateButton()->setIcon(QIcon(source + "/resources/images/update.svg"));
    // The main window gives the view the window's width below its header.
    view.resize(1280, 620);
    view.show();

    LuaScriptHost script(&host, &host.dictionary(), "samplepage", false);
    script.loadScript("samplepage");
    script.registerFunctions();
    host.setActiveHost(&script);

    // Error counters and times as the script hands them over after reading the arrays.
    ParameterValue counters;
    counters.id = 357;
    counters.raw = QByteArray::fromHex("00000300000001000000000000000000000000000c00");
    view.setValue("VUErrors", counters);
    ParameterValue times;
    times.id = 362;
    times.raw = QByteArray::fromHex("000000006e7c8b5c00000000ee7b8b5c") + QByteArray(24, '\0') +
                QByteArray::fromHex("6e7c8b5c");
    host.setValue("VUErrors", times, 1);

    save(&view, out + "/workspace_main.png");
    if (!view.tabs()) {
        qWarning("the sample page was not built");
        return 1;
    }
    view.tabs()->setCurrentIndex(1);
    save(&view, out + "/workspace_errors.png");
    view.tabs()->setCurrentIndex(0);
    view.setJobStatus(2, 1, 0);
    view.setJobStatus(2, 1, 430);
    save(&view, out + "/workspace_job.png");
    view.setJobStatus(0, 0, 0);
    view.writeButton()->hide(); // configuration mode shows Write only; calibration all five
    view.updateLayout();
    view.resize(1280, 720);
    save(&view, out + "/workspace_720.png");
    host.setActiveHost(nullptr);
    return 0;
}
