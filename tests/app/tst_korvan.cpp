// The main window: start-up sizes, menu pictures, navigation, closing, language and
// settings as the window uses them, and the synchronisation status line.
#include <algorithm>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QInputDialog>
#include <QMessageBox>
#include <QTimer>

#include <cmath>
#include <functional>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTest>

#include "appsettings.h"
#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "cardinfo_dlg.h"
#include "database_dlg.h"
#include "devicestatus.h"
#include "documents_dlg.h"
#include "settings_dlg.h"
#include "firmwarestore.h"
#include "korvan.h"
#include "languagetexts.h"
#include "mainmenu.h"
#include "menuicon.h"
#include "screenmetrics.h"
#include "startoptions.h"
#include "ui_korvan.h"
#include "temporaryhome.h"

namespace {

// Drives the main window in-process, and the built executable as a child process. main prepares
// the environment before QApplication exists: Russian messages, a temporary home whose path g_root
// keeps, a config folder inside it and a smart-card socket that does not exist. Each window test
// calls freshStore first, so it starts from an empty config folder and an empty placement store.
// whenShown lets a test answer modal dialogs by polling from inside their event loops. Tests of
// the executable skip when it is not built, and they check the paths it prints on standard output.
QString g_root; // temporary home of the test run

// Read each time, because freshStore changes the variable between tests.
QString configDir()
{
    return qEnvironmentVariable("KORVAN_CONFIG_DIR");
}

// A fresh config folder and an empty placement store for the next window.
void freshStore(const QString &name)
{
    // Removing the folder first matters for data-driven tests such as navigationStates, which
    // reuse one name for every row.
    const QString dir = g_root + QStringLiteral("/config-") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    // Set before the next window is built, so its config file lands in this folder, where
    // configDir() looks for it.
    qputenv("KORVAN_CONFIG_DIR", dir.toUtf8());
    // The placement store is keyed by organisation and application name, not by the config folder,
    // so it is cleared separately. Otherwise a geometry stored by an earlier test would win over
    // the start-up size, as storedPlacementWins shows.
    QSettings(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3")).clear();
}

bool sameImage(const QPixmap &shown, const QString &resource)
{
    // Both sides are converted to ARGB32, so a pixmap's native format or a PNG's stored format
    // cannot make equal pixels compare unequal.
    return shown.toImage().convertToFormat(QImage::Format_ARGB32) ==
           QImage(resource).convertToFormat(QImage::Format_ARGB32);
}

bool anyOpaque(const QImage &image, const QRect &area)
{
    // QRect bottom and right are inclusive: QRect(0, 60, 96, 20) scans rows 60 to 79 and columns 0
    // to 95.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

// Runs work on the first visible top-level widget of that object name once it shows up
// (modal dialogs run their own event loop, in which this polls).
void whenShown(QObject *context, const QString &objectName, std::function<void(QWidget *)> work)
{
    // The timer is parented to context, so it goes away with the window if the dialog never
    // appears.
    auto *timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, objectName, work] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() == objectName && w->isVisible()) {
                // Stopped before work runs, because work may accept the dialog or wait in a nested
                // modal loop, where the timer would otherwise fire again on the same widget.
                timer->stop();
                timer->deleteLater();
                work(w);
                return;
            }
        }
    });
    // Polls every 10 ms. A timer also fires inside whatever modal loop is running, which is how a
    // dialog opened by a blocking call still gets answered.
    timer->start(10);
}

} // namespace

class tst_Korvan : public QObject
{
    Q_OBJECT

  private slots:
    void windowSizes_data();
    void windowSizes();
    void iconSizes_data();
    void iconSizes();
    void menuPicture();
    void startOptions_data();
    void startOptions();
    void startPorts_data();
    void startPorts();
    void unknownOptionRefused();

    void navigationStates_data();
    void navigationStates();
    void menuButtons();
    void screenPages();
    void settingsSave();
    void logoLoaderFeedsUpload();
    // Before the closing test: closing on the main menu ends the event loops for good, and
    // these run modal dialogs.
    void questionButtons();
    void headerTitleReadable();
    void failedSaveOpensNoDocument();
    void documentsBackReturns();
    void trainingShown();
    void pinCodes_data();
    void pinCodes();
    void emulatorTypeChoice();
    void waitingAndUpdateStatus();
    void closeLeavesScreenThenStoresPlacement();
    void storedPlacementWins();
    void storedLanguageRestored();
    void languageOverrideIsNotStored();
    void unknownLanguageKeepsTexts();
    void defaultsWithoutSettingsFile();
    void writeSettingsShowsSyncLabel();
    void syncProgress();
    void screenshotMode();
    void trainingScreenshots();
};

// The window is at most 1280 wide and 720 high; on a small screen it is 35 pixels lower than the
// area, e.g. 728 gives 693. The font scales with that height from 20 at 720: 693 * 20 / 720 =
// 19.25 gives 19, and 0 means the default font is kept.
void tst_Korvan::windowSizes_data()
{
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("small");
    QTest::newRow("1366x728") << QSize(1366, 728) << QSize(1280, 720) << 20 << false;
    QTest::newRow("1280x728") << QSize(1280, 728) << QSize(1280, 693) << 19 << true;
    // Small means no wider than 1280 and lower than 756. So 755 is small though the window still
    // reaches 720, and 1281x600 is not small despite its height.
    QTest::newRow("1280x755 is still small") << QSize(1280, 755) << QSize(1280, 720) << 20 << true;
    QTest::newRow("1280x756") << QSize(1280, 756) << QSize(1280, 720) << 20 << false;
    QTest::newRow("1281x600") << QSize(1281, 600) << QSize(1280, 720) << 20 << false;
    QTest::newRow("1920x1040") << QSize(1920, 1040) << QSize(1280, 720) << 20 << false;
    QTest::newRow("1024x600") << QSize(1024, 600) << QSize(1024, 565) << 15 << true;
    // A height of 60 leaves a 25-pixel window whose scaled font would be 0, so the font is left as
    // it is. An empty area gives a negative height that the metrics do not clamp.
    QTest::newRow("tiny keeps the font") << QSize(640, 60) << QSize(640, 25) << 0 << true;
    QTest::newRow("no area") << QSize(0, 0) << QSize(0, -35) << 0 << true;
}

void tst_Korvan::windowSizes()
{
    QFETCH(QSize, available);
    QFETCH(QSize, window);
    QFETCH(int, font);
    QFETCH(bool, small);
    const WindowMetrics metrics = windowMetrics(available);
    QCOMPARE(metrics.windowSize, window);
    QCOMPARE(metrics.fontPixelSize, font);
    QCOMPARE(metrics.smallScreen, small);
}

void tst_Korvan::iconSizes_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("size");
    // The icon side is height * 200 / 1280 rounded down, never below 200. For example, 1287 gives
    // 201.09, so 201, and 2160 gives 337.5, so 337.
    QTest::newRow("0") << 0 << 200;
    QTest::newRow("720") << 720 << 200;
    QTest::newRow("1280") << 1280 << 200;
    QTest::newRow("1287 rounds down") << 1287 << 201;
    QTest::newRow("1440") << 1440 << 225;
    QTest::newRow("2160") << 2160 << 337;
}

void tst_Korvan::iconSizes()
{
    QFETCH(int, height);
    QFETCH(int, size);
    QCOMPARE(menuIconSize(height), size);
}

void tst_Korvan::menuPicture()
{
    // A plain orange 48x40 icon makes the centre pixel easy to check after rendering.
    QImage icon(48, 40, QImage::Format_ARGB32);
    icon.fill(QColor(244, 115, 33));
    const QFont font = QApplication::font();

    const QImage withCaption = renderMenuIcon(icon, QStringLiteral(u"Калибровка"), font);
    // The canvas is twice the icon each way. The icon sits centred from (24, 20) to (71, 59), with
    // 20 transparent rows above and the lowest 20 rows left for the caption.
    QCOMPARE(withCaption.size(), QSize(96, 80));
    QCOMPARE(QColor(withCaption.pixel(48, 40)), QColor(244, 115, 33)); // icon in the middle
    QCOMPARE(qAlpha(withCaption.pixel(0, 0)), 0);                      // transparent around it
    QVERIFY(!anyOpaque(withCaption, QRect(0, 0, 96, 20)));
    QVERIFY(anyOpaque(withCaption, QRect(0, 60, 96, 20))); // caption in the lower quarter

    // Without a caption the lower band stays empty. Without an icon nothing is rendered at all,
    // even with a caption.
    const QImage iconOnly = renderMenuIcon(icon, QString(), font);
    QVERIFY(!anyOpaque(iconOnly, QRect(0, 60, 96, 20)));
    QVERIFY(renderMenuIcon(QImage(), QStringLiteral("x"), font).isNull());
}

void tst_Korvan::startOptions_data()
{
    // Columns are the parsed fields plus the number of warnings and the unknown words, kept in
    // their order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("log");
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("training");
    QTest::addColumn<QString>("screenshots");
    QTest::addColumn<int>("warnings");
    QTest::addColumn<QStringList>("unknown");
    QTest::newRow("none") << QStringList() << false << QString() << false << QString() << 0 << QStringList();
    // Unknown words are collected, not fatal; options around them are still read.
    QTest::newRow("--log among unknown words") << QStringList{"x", "--log", "y"} << true << QString() << false
                                               << QString() << 0 << QStringList{"x", "y"};
    // Only exact spellings count: the misspelt --trainig, the short -x and --log=1 end up unknown,
    // because --log takes no value. The --lang en between them is still read.
    QTest::newRow("unknown options") << QStringList{"--trainig", "-x", "--lang", "en", "--log=1"} << false
                                     << "en" << false << QString() << 0
                                     << QStringList{"--trainig", "-x", "--log=1"};
    QTest::newRow("-l") << QStringList{"-l"} << true << QString() << false << QString() << 0 << QStringList();
    QTest::newRow("--lang en") << QStringList{"--lang", "en"} << false << "en" << false << QString() << 0
                               << QStringList();
    QTest::newRow("--lang=ru") << QStringList{"--lang=ru"} << false << "ru" << false << QString() << 0
                               << QStringList();
    // Only en and ru are accepted. Another language, or no value at all, leaves the language empty
    // and adds one warning.
    QTest::newRow("--lang de refused")
        << QStringList{"--lang", "de"} << false << QString() << false << QString() << 1 << QStringList();
    QTest::newRow("--lang at end") << QStringList{"--lang"} << false << QString() << false << QString() << 1
                                   << QStringList();
    QTest::newRow("training and shots") << QStringList{"--training", "--screenshots", "/tmp/s"} << false
                                        << QString() << true << "/tmp/s" << 0 << QStringList();
    // --screenshots needs a folder after it; without one, screenshot mode stays off and a warning
    // is added.
    QTest::newRow("--screenshots without folder")
        << QStringList{"--screenshots"} << false << QString() << false << QString() << 1 << QStringList();
}

void tst_Korvan::startPorts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("version");
    QTest::addColumn<int>("warnings");
    QTest::newRow("none") << QStringList() << QStringList() << false << 0;
    // Every --port is kept in the given order, whether written as two words or with =, and the
    // --log between them does not break the list.
    QTest::newRow("repeated, both forms, in order")
        << QStringList{"--port", "/dev/pts/4", "--log", "--port=/dev/ttyACM0"}
        << QStringList{"/dev/pts/4", "/dev/ttyACM0"} << false << 0;
    // A --port without a value, at the end or as --port=, adds one warning and no empty port.
    QTest::newRow("--port at end") << QStringList{"--port"} << QStringList() << false << 1;
    QTest::newRow("--port= empty") << QStringList{"--port="} << QStringList() << false << 1;
    // --version is recorded even after another option.
    QTest::newRow("--version") << QStringList{"--training", "--version"} << QStringList() << true << 0;
}

void tst_Korvan::startPorts()
{
    QFETCH(QStringList, arguments);
    const StartOptions options = parseStartOptions(arguments);
    QTEST(options.ports, "ports");
    QTEST(options.version, "version");
    QTEST(int(options.warnings.size()), "warnings");
}

void tst_Korvan::startOptions()
{
    QFETCH(QStringList, arguments);
    const StartOptions options = parseStartOptions(arguments);
    QTEST(options.log, "log");
    QTEST(options.language, "language");
    QTEST(options.training, "training");
    QTEST(options.screenshotDir, "screenshots");
    QTEST(int(options.warnings.size()), "warnings");
    QTEST(options.unknown, "unknown");
}

// An unknown option is refused with the usage before any window is built.
void tst_Korvan::unknownOptionRefused()
{
    const QString program = qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvan");
    if (!QFile::exists(program))
        QSKIP("korvan executable not built");
    QProcess korvan;
    // --screenshot is a misspelling of --screenshots, so the folder after it must not be used as a
    // screenshot folder.
    korvan.start(program, {QStringLiteral("--training"), QStringLiteral("--screenshot"),
                           g_root + QStringLiteral("/x")});
    QVERIFY(korvan.waitForFinished(60000));
    QCOMPARE(korvan.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 2 tells a refusal apart from a crash or a timeout.
    QCOMPARE(korvan.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(korvan.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("unknown option \"--screenshot\"")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("usage: korvan")), qPrintable(err));
    QVERIFY(korvan.readAllStandardOutput().isEmpty());
    // The folder named after the refused option was never created.
    QVERIFY(!QFileInfo::exists(g_root + QStringLiteral("/x")));
}

void tst_Korvan::navigationStates_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("picture");
    // keys and pictures are parallel arrays: state i shows the text $STATE_ followed by keys[i],
    // and the picture pictures[i] plus .png.
    const char *keys[] = {"mainmenu",  "configure", "first_turnon", "calibration",
                          "documents", "settings",  "cardinfo",     "database"};
    const char *pictures[] = {"nhome",     "nconfiguration", "nfirstturnon", "ncalibration",
                              "ndocument", "nsettings",      "ncardinfo",    "ndatabase"};
    for (int i = 0; i < 8; ++i)
        QTest::addRow("%d", i) << i << QStringLiteral("$STATE_%1").arg(QLatin1String(keys[i]))
                               << QStringLiteral(":/data/images/%1.png").arg(QLatin1String(pictures[i]));
    // Out-of-range states are stored as given, so navigationState returns 8 or -1, but they
    // display like state 0.
    QTest::newRow("8 shown as 0") << 8 << "$STATE_mainmenu"
                                  << ":/data/images/nhome.png";
    QTest::newRow("-1 shown as 0") << -1 << "$STATE_mainmenu"
                                   << ":/data/images/nhome.png";
}

void tst_Korvan::navigationStates()
{
    QFETCH(int, state);
    QFETCH(QString, key);
    QFETCH(QString, picture);
    freshStore(QStringLiteral("navigation"));
    Korvan window(KorvanOptions{});
    window.setNavigationState(state);
    QCOMPARE(window.navigationState(), state);
    // Guards against a missing translation, since two empty texts would compare equal and pass.
    QVERIFY(!translate(key).isEmpty());
    QCOMPARE(window.form()->navigation_label->text(), translate(key));
    QVERIFY(sameImage(window.form()->navigation_pic->pixmap(), picture));
}

void tst_Korvan::menuButtons()
{
    freshStore(QStringLiteral("menu"));
    Korvan window(KorvanOptions{});
    // The expected icon size comes from the primary screen's available height, the same input the
    // window gives menuIconSize.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const int size = menuIconSize(screen->availableGeometry().height());
    // Without a device the three device buttons are off; the rest work offline.
    for (const char *name : {"configure", "first_turnon", "calibration"})
        QVERIFY2(!window.menu()->button(QLatin1String(name))->isEnabled(), name);
    for (const char *name : {"cardinfo", "database", "documents", "settings", "exit"})
        QVERIFY2(window.menu()->button(QLatin1String(name))->isEnabled(), name);
    for (const char *name : {"configure", "first_turnon", "calibration", "cardinfo", "database", "documents",
                             "settings", "exit"}) {
        QPushButton *button = window.menu()->button(QLatin1String(name));
        QVERIFY2(!button->icon().isNull(), name);
        QCOMPARE(button->iconSize(), QSize(size, size));
    }
    QCOMPARE(window.windowTitle(), QStringLiteral("Zelvar: Korvan 3.4 (Build 120)"));
    // With the Russian desktop set in main and nothing stored, the window starts in Russian on the
    // main menu.
    QCOMPARE(window.form()->navigation_label->text(), QStringLiteral(u"Главное меню"));
    QVERIFY(!window.form()->status_label->text().contains(QLatin1String("Tacho status")));
}

// The menu's settings, database and documents buttons reach their pages; the list's chosen
// file opens in the order form, which returns to the list, and closing leaves each page.
void tst_Korvan::screenPages()
{
    freshStore(QStringLiteral("pages"));
    Korvan window(KorvanOptions{});
    // Checks the stack index, the widget actually shown and the navigation state together, since
    // each page change should move all three.
    auto expectPage = [&window](Korvan::Page page, int state, QWidget *screen) {
        QCOMPARE(window.pages()->currentIndex(), int(page));
        QCOMPARE(window.pages()->currentWidget(), screen);
        QCOMPARE(window.navigationState(), state);
    };

    window.menu()->button(QStringLiteral("settings"))->click();
    expectPage(Korvan::PageSettings, 5, window.settingsScreen());
    // close() on any page but the menu returns false and only goes back to the menu.
    QVERIFY(!window.close());
    expectPage(Korvan::PageMenu, 0, window.menu());

    window.menu()->button(QStringLiteral("documents"))->click();
    expectPage(Korvan::PageDocuments, 4, window.documentsScreen());
    // Opened from the menu, the order form has no list to return to.
    QVERIFY(!window.documentsScreen()->returnToList());
    QVERIFY(!window.close()); // the form's own exit: back to the menu
    expectPage(Korvan::PageMenu, 0, window.menu());

    window.menu()->button(QStringLiteral("database"))->click();
    expectPage(Korvan::PageDatabase, 7, window.databaseScreen());

    // A one-field calibration file gives the list something real to open.
    const QString path = g_root + QStringLiteral("/pages.clb");
    calibrationfile file;
    file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), QStringLiteral("K 123"), 0);
    QVERIFY(file.save(path));
    // Emitting the list's signal directly acts as a choice made in the list.
    emit window.databaseScreen()->openDocument(path);
    expectPage(Korvan::PageDocuments, 4, window.documentsScreen());
    QCOMPARE(window.documentsScreen()->currentFile(), path);
    // Opened from the list, the form knows its way back and shows the existing order, not a new
    // one.
    QVERIFY(window.documentsScreen()->returnToList());
    QVERIFY(!window.documentsScreen()->newOrder());
    QCOMPARE(window.documentsScreen()->document().getText(QByteArrayLiteral("VehicleRegistrationNumber")),
             QStringLiteral("K 123"));
    QVERIFY(!window.close()); // back to the list it came from
    expectPage(Korvan::PageDatabase, 7, window.databaseScreen());
    emit window.databaseScreen()->backToMainMenu();
    expectPage(Korvan::PageMenu, 0, window.menu());

    // The card screen opens on every stored card since April 2013; without a smart-card
    // service it cannot read, and closing leaves it.
    window.menu()->button(QStringLiteral("cardinfo"))->click();
    expectPage(Korvan::PageCard, 6, window.cardScreen());
    QCOMPARE(window.cardScreen()->findChild<QDateEdit *>(QStringLiteral("from"))->date(), QDate(2013, 4, 1));
    QCOMPARE(window.cardScreen()->findChild<QDateEdit *>(QStringLiteral("to"))->date(), QDate::currentDate());
    // With no smart-card service (see main), the card list holds a single entry and start/stop
    // stays disabled.
    QCOMPARE(window.cardScreen()->findChild<QComboBox *>(QStringLiteral("choosecard"))->count(), 1);
    QVERIFY(!window.cardScreen()->findChild<QPushButton *>(QStringLiteral("startstop"))->isEnabled());
    QVERIFY(!window.close());
    expectPage(Korvan::PageMenu, 0, window.menu());
}

// The logo loader opened for a script hands its picture to the firmware store, which then
// has an image for the logo upload (kind 4); closing the dialog deletes it.
void tst_Korvan::logoLoaderFeedsUpload()
{
    Korvan window(KorvanOptions{});
    QVERIFY(window.firmware());
    // Kind 4 with hardware 7: there is no logo image before the loader is open.
    QVERIFY(window.firmware()->firmwareImage(4, 7, 0, {}, {}, false).isEmpty());
    window.showLogoLoader();
    QDialog *dialog = window.findChild<QDialog *>(QStringLiteral("imageloader_dlg"));
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QVERIFY(!window.firmware()->firmwareImage(4, 7, 0, {}, {}, false).isEmpty());
    QPointer<QDialog> guard(dialog);
    dialog->reject();
    // QPointer turns null once the dialog is destroyed; QTRY keeps running the event loop until
    // then.
    QTRY_VERIFY(guard.isNull());
}

// Save on the settings page: the new emblem becomes the window's, the training switch
// reaches the query manager, the file is written and the menu comes back.
void tst_Korvan::settingsSave()
{
    freshStore(QStringLiteral("settingssave"));
    Korvan window(KorvanOptions{});
    // Training is off at first, so the switch set below shows its effect.
    QVERIFY(!window.emulatorMode());
    window.onSettingClick();
    settings_dlg *screen = window.settingsScreen();

    QImage emblem(40, 20, QImage::Format_ARGB32);
    emblem.fill(Qt::red);
    const QString emblemFile = g_root + QStringLiteral("/emblem.png");
    QVERIFY(emblem.save(emblemFile, "PNG"));
    // The PNG is written to disk first, because the settings screen takes the emblem by file path.
    QVERIFY(screen->acceptImage(emblemFile, true));
    auto *training = screen->findChild<QCheckBox *>(QStringLiteral("emulationmode"));
    QVERIFY(training);
    training->setChecked(true);
    // save() alone has to bring about every effect checked below, with no further calls on the
    // window.
    screen->save();

    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
    QCOMPARE(window.certificateEmblem().size(), emblem.size());
    QVERIFY(window.emulatorMode());
    // The stored mode becomes 1, unlike trainingShown, where training comes from the command line
    // and the mode stays 0.
    QCOMPARE(window.settings().emulationMode, 1);
    // The config file exists only after this save; defaultsWithoutSettingsFile shows that none is
    // written before.
    QVERIFY(QFile::exists(configDir() + QStringLiteral("/config.cfg")));
}

void tst_Korvan::closeLeavesScreenThenStoresPlacement()
{
    freshStore(QStringLiteral("close"));
    Korvan window(KorvanOptions{});
    // The window is put on a page other than the menu, in navigation state 3, so the first close
    // has somewhere to leave.
    window.pages()->setCurrentIndex(Korvan::PageView);
    window.setNavigationState(3);

    // The first close is refused and only goes back to the menu: the window stays visible and no
    // placement is stored yet.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
    QCOMPARE(window.navigationState(), 0);
    QVERIFY(
        !QSettings(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3")).contains(QStringLiteral("geometry")));

    // On the menu, close succeeds, and only then are geometry and window state written.
    QVERIFY(window.close());
    QSettings store(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3"));
    QVERIFY(store.contains(QStringLiteral("geometry")));
    QVERIFY(store.contains(QStringLiteral("windowState")));
}

void tst_Korvan::storedPlacementWins()
{
    freshStore(QStringLiteral("placement"));
    {
        // A plain main window of a distinctive size produces the stored bytes through the same Qt
        // save calls.
        QMainWindow earlier;
        earlier.resize(1111, 666);
        earlier.show();
        QVERIFY(QTest::qWaitForWindowExposed(&earlier));
        QSettings store(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3"));
        store.setValue(QStringLiteral("geometry"), earlier.saveGeometry());
        store.setValue(QStringLiteral("windowState"), earlier.saveState());
    }
    KorvanOptions options;
    options.windowSize = QSize(1280, 720);
    Korvan window(options);
    // The stored 1111x666 wins over the requested 1280x720; QTRY gives the window system time to
    // apply it.
    QTRY_COMPARE(window.size(), QSize(1111, 666));
}

void tst_Korvan::storedLanguageRestored()
{
    freshStore(QStringLiteral("language"));
    AppSettings stored;
    stored.language = QStringLiteral("en");
    // Written with the settings file writer, in the same format the window reads at start.
    QVERIFY(SettingsFile::write(configDir() + QStringLiteral("/config.cfg"), stored, {}));
    Korvan window(KorvanOptions{});
    QCOMPARE(window.settings().language, QStringLiteral("en"));
    QCOMPARE(window.form()->navigation_label->text(), QStringLiteral("Main menu"));
    QCOMPARE(window.settings().ownerCode, QStringLiteral("0000")); // no prefix in English
}

void tst_Korvan::languageOverrideIsNotStored()
{
    freshStore(QStringLiteral("override"));
    AppSettings stored;
    stored.language = QStringLiteral("en");
    QVERIFY(SettingsFile::write(configDir() + QStringLiteral("/config.cfg"), stored, {}));
    KorvanOptions options;
    options.language = QStringLiteral("ru");
    // The command-line language ru decides this run's texts.
    Korvan window(options);
    QCOMPARE(window.form()->navigation_label->text(), QStringLiteral(u"Главное меню"));
    window.writeSettings();
    AppSettings reread;
    QVERIFY(SettingsFile::read(configDir() + QStringLiteral("/config.cfg"), reread, {}, QString()));
    // writeSettings keeps the stored en, so one run in another language does not change the next
    // start.
    QCOMPARE(reread.language, QStringLiteral("en"));
}

void tst_Korvan::unknownLanguageKeepsTexts()
{
    freshStore(QStringLiteral("unknown"));
    AppSettings stored;
    stored.language = QStringLiteral("xx"); // a hand-edited file
    QVERIFY(SettingsFile::write(configDir() + QStringLiteral("/config.cfg"), stored, {}));
    Korvan window(KorvanOptions{});
    // An unknown stored language falls back to ru, and the Russian texts stay.
    QCOMPARE(window.settings().language, QStringLiteral("ru"));
    QCOMPARE(window.form()->navigation_label->text(), QStringLiteral(u"Главное меню"));

    window.loadLanguage(QStringLiteral("en"));
    QCOMPARE(window.settings().language, QStringLiteral("en"));
    // A language without texts is ignored: both the setting and the English texts stay.
    window.loadLanguage(QStringLiteral("de"));
    QCOMPARE(window.settings().language, QStringLiteral("en"));
    QCOMPARE(window.form()->navigation_label->text(), QStringLiteral("Main menu"));
}

// Nothing stored: the defaults, and the language of the (Russian) desktop.
void tst_Korvan::defaultsWithoutSettingsFile()
{
    freshStore(QStringLiteral("defaults"));
    Korvan window(KorvanOptions{});
    const AppSettings &s = window.settings();
    QCOMPARE(s.printerNakleika, QStringLiteral("Brother PT-2430PC"));
    QCOMPARE(s.ownerFbuNumber, QStringLiteral("0000"));
    QCOMPARE(window.workshopCardNumber(), QStringLiteral("0000"));
    // The owner code is the language's prefix text followed by the default number; in Russian that
    // prefix is RUS.
    QCOMPARE(s.ownerCode, translate(QStringLiteral("$L_FBUNumberPrefix")) + QStringLiteral("0000"));
    QCOMPARE(s.ownerCode, QStringLiteral("RUS0000"));
    QCOMPARE(s.language, QStringLiteral("ru"));
    // The data folder lies under the user's documents location, and the window has already created
    // it and its firmware subfolder.
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + "/Korvan3";
    QCOMPARE(s.calibrationFolder, expected);
    QCOMPARE(window.dataFolder(), expected);
    QVERIFY(QDir(expected).exists());
    QVERIFY(QDir(expected + QStringLiteral("/firmware")).exists());
    // There is no emblem until one is chosen in settings.
    QVERIFY(window.certificateEmblem().isNull());
    QVERIFY(!QFile::exists(configDir() + QStringLiteral("/config.cfg"))); // written only on change
}

void tst_Korvan::writeSettingsShowsSyncLabel()
{
    freshStore(QStringLiteral("sync-label"));
    Korvan window(KorvanOptions{});
    // The label is hidden until an access e-mail is set, but the waiting text is already in place.
    QVERIFY(window.form()->sync_status_label->isHidden());
    QCOMPARE(window.form()->sync_status_label->text(), translate(QStringLiteral("$L_SYNC_TASK_WAITING")));

    window.settings().accessEmail = QStringLiteral("master@example.org");
    window.settings().accessToken = QStringLiteral("token-123");
    // With an e-mail and a token the label shows. The token must be in the file neither in plain
    // form nor in base64.
    window.writeSettings();
    QVERIFY(!window.form()->sync_status_label->isHidden());
    QFile file(configDir() + QStringLiteral("/config.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray content = file.readAll();
    QVERIFY(!content.contains("token-123"));
    QVERIFY(!content.contains(QByteArray("token-123").toBase64()));

    // Clearing the e-mail hides the label again on the next write.
    window.settings().accessEmail.clear();
    window.settings().ownerFbuNumber = QStringLiteral("4321");
    window.writeSettings();
    QVERIFY(window.form()->sync_status_label->isHidden());
    QCOMPARE(window.workshopCardNumber(), QStringLiteral("4321")); // what scripts see after a save
}

void tst_Korvan::syncProgress()
{
    freshStore(QStringLiteral("sync"));
    Korvan window(KorvanOptions{});
    QLabel *label = window.form()->sync_status_label;
    const QString processing = translate(QStringLiteral("$L_SYNC_PROCESSING"));

    // Sync statuses come as (code, count): code 0 reports progress, 1 and 2 are failures, and 3 is
    // not a known code.
    window.triggerSync();
    window.syncStatus(0, 5);
    QCOMPARE(label->text(), processing.arg(0));
    // After the first count of 5 showed 0 %, a count of 3 shows 40 %, that is (5 - 3) / 5 of the
    // work.
    window.syncStatus(0, 3);
    QCOMPARE(label->text(), processing.arg(40));
    window.syncStatus(3, 2); // an unknown error changes nothing
    QCOMPARE(label->text(), processing.arg(40));
    window.syncStatus(1, 2);
    QCOMPARE(label->text(), translate(QStringLiteral("$L_SYNC_TASKERROR_CANTCONNECT")));
    window.syncStatus(2, 2);
    QCOMPARE(label->text(), translate(QStringLiteral("$L_SYNC_TASKERROR_CANTAUTH")));
    // Code 0 with count 0 means complete.
    window.syncStatus(0, 0);
    QCOMPARE(label->text(), translate(QStringLiteral("$L_SYNC_TASK_COMPLETE")));

    // A new request puts the label back to waiting.
    window.requestSync();
    QCOMPARE(label->text(), translate(QStringLiteral("$L_SYNC_TASK_WAITING")));
}

// The executable's screenshot mode, as run.sh uses it without a display. Its first start
// (nothing stored) under an English desktop is in English: the pictures are named so. A card
// download handed in stages the card screen after a read.
void tst_Korvan::screenshotMode()
{
    const QString program = qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvan");
    if (!QFile::exists(program))
        QSKIP("korvan executable not built");
    freshStore(QStringLiteral("screenshots"));
    const QString folder = g_root + QStringLiteral("/shots");
    const QString card = g_root + QStringLiteral("/card.bin");
    QProcess gencard;
    // Makes a card dump with three slots using the python tool from the source tree; the program
    // gets its path through KORVAN_SCREENSHOT_CARD.
    gencard.start(QStringLiteral("python3"),
                  {qEnvironmentVariable("KORVAN_SOURCE_DIR") + QStringLiteral("/tools/vcard/gencard.py"),
                   card, QStringLiteral("--slots"), QStringLiteral("3")});
    QVERIFY(gencard.waitForFinished(30000));
    QCOMPARE(gencard.exitCode(), 0);
    QProcess korvan;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LC_ALL would outrank LC_MESSAGES; removing it lets the English messages locale decide the
    // first start's language.
    environment.remove(QStringLiteral("LC_ALL"));
    environment.insert(QStringLiteral("LC_MESSAGES"), QStringLiteral("en_GB.UTF-8"));
    environment.insert(QStringLiteral("KORVAN_SCREENSHOT_CARD"), card);
    korvan.setProcessEnvironment(environment);
    korvan.start(program, {QStringLiteral("--screenshots"), folder});
    QVERIFY(korvan.waitForFinished(60000));
    QCOMPARE(korvan.exitStatus(), QProcess::NormalExit);
    QCOMPARE(korvan.exitCode(), 0);
    const QStringList printed =
        QString::fromLocal8Bit(korvan.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The main menu is the one shot whose whole name is fixed; the en- prefix comes from the
    // language.
    QVERIFY(printed.contains(folder + QStringLiteral("/en-00-mainmenu.png")));
    // The pictures are numbered in the order they are taken; screens added later shift the
    // numbers, so each screen is looked for by its name.
    for (const char *page : {"-settings.png", "-documents.png", "-database.png", "-sync-account.png",
                             "-cards.png", "-settings-sync.png", "-customers.png", "-cards-read.png"}) {
        const bool found = std::any_of(printed.cbegin(), printed.cend(), [&](const QString &path) {
            return path.startsWith(folder + QStringLiteral("/en-")) && path.endsWith(QLatin1String(page));
        });
        QVERIFY2(found, page);
    }
    // Every printed path must load as an image at least 1000 pixels wide, so an empty or tiny grab
    // fails.
    for (const QString &path : printed) {
        const QImage shot(path);
        QVERIFY2(!shot.isNull(), qPrintable(path));
        QVERIFY(shot.width() >= 1000);
    }
}

void tst_Korvan::waitingAndUpdateStatus()
{
    freshStore(QStringLiteral("status"));
    KorvanOptions options;
    // English is forced so the expected texts do not depend on the desktop.
    options.language = QStringLiteral("en");
    Korvan window(options);
    QLabel *status = window.form()->status_label;
    const QString disconnected = translate(QStringLiteral("$TEXT_ERROR_DISCONNECTED"));
    // QTRY waits for the start-up status, which may arrive after construction.
    QTRY_VERIFY(status->text().contains(disconnected));

    // A waiting message without a device shows at once, in dark blue, until its time is up.
    window.waitingDisconnectMessageSLOT(QStringLiteral("$L_ConnectingToDevice"), 20);
    const QString waiting = translate(QStringLiteral("$L_ConnectingToDevice"));
    QCOMPARE(status->text(), QStringLiteral("<font color=\"#000080\">%1</font>").arg(waiting));
    QVERIFY(!window.menu()->button(QStringLiteral("calibration"))->isEnabled());
    window.timerUpdate(); // the watchdog fired
    // The line goes back to the disconnected text, in dark red.
    QCOMPARE(status->text(), QStringLiteral("<font color=\"#600000\">%1</font>").arg(disconnected));

    // Firmware upload progress: step and percentage, 100 % when finished.
    window.UpdateResultSlot(40, 0, 1, nullptr);
    QCOMPARE(status->text(), QStringLiteral("<font color=\"#000080\">%1</font>")
                                 .arg(translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(2).arg(40)));
    // A negative percentage is shown as 100, and kind 4 uses the logo text.
    window.UpdateResultSlot(-1, 0, 4, nullptr);
    QCOMPARE(status->text(), QStringLiteral("<font color=\"#000080\">%1</font>")
                                 .arg(translate(QStringLiteral("$TEXT_MiravoUpdatingLogo")).arg(100)));
    // A running upload keeps the watchdog active.
    QVERIFY(window.watchdogActive());
    // The link had no image for step 3: an error, and no watchdog to start the same again.
    window.UpdateResultSlot(0, 1, 2, nullptr);
    // Error 1 at kind 2 names step 3 and the firmware folder in native separators.
    QCOMPARE(status->text(), QStringLiteral("<font color=\"#600000\">%1</font>")
                                 .arg(translate(QStringLiteral("$TEXT_FirmwareImageMissing"))
                                          .arg(3)
                                          .arg(QDir::toNativeSeparators(window.firmwareFolder()))));
    QVERIFY(!window.watchdogActive());
}

void tst_Korvan::trainingScreenshots()
{
    const QString program = qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvan");
    if (!QFile::exists(program))
        QSKIP("korvan executable not built");
    freshStore(QStringLiteral("trainingshots"));
    const QString folder = g_root + QStringLiteral("/trainingshots");
    QProcess korvan;
    // Training in English with a screenshot folder; each of the five training shots must appear
    // among the printed paths.
    korvan.start(program, {QStringLiteral("--training"), QStringLiteral("--lang"), QStringLiteral("en"),
                           QStringLiteral("--screenshots"), folder});
    QVERIFY(korvan.waitForFinished(120000));
    QCOMPARE(korvan.exitCode(), 0);
    const QString printed = QString::fromLocal8Bit(korvan.readAllStandardOutput());
    for (const char *shot :
         {"-training-header.png", "-training-emulator-type.png", "-training-configuration-0.png",
          "-training-firstturnon.png", "-training-calibration-0.png"})
        QVERIFY2(printed.contains(QLatin1String(shot)), shot);
}

void tst_Korvan::questionButtons()
{
    freshStore(QStringLiteral("question"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    Korvan window(options);
    // Keys are given without the $L_ prefix, which the window adds before translating. The first
    // answer becomes the default button and the last one the escape button.
    window.requestAnswer(0, QStringLiteral("ChangeKW_title"), QStringLiteral("ChangeKW_question"),
                         {QStringLiteral("ChangeKW_yes"), QStringLiteral("ChangeKW_no")});
    QMessageBox *box = window.messageBox();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), translate(QStringLiteral("$L_ChangeKW_title")));
    QCOMPARE(box->buttons().size(), 2);
    QCOMPARE(box->defaultButton()->text(), translate(QStringLiteral("$L_ChangeKW_yes")));
    QCOMPARE(box->escapeButton()->text(), translate(QStringLiteral("$L_ChangeKW_no")));
    // Modal, so the rest of the window waits for the answer.
    QVERIFY(box->isModal());

    // A message while the question is open is dropped; a new question replaces it.
    window.showMessageSLOT(QStringLiteral("t"), QStringLiteral("m"), 0, 0);
    QCOMPARE(window.messageBox(), box);
    window.requestAnswer(1, QStringLiteral("ERROR_ErrClear_title"), QStringLiteral("ERROR_ErrClear_question"),
                         {QStringLiteral("ERROR_ErrClear_yes")});
    QVERIFY(window.messageBox() != box);
    // The replacing question carries the critical icon.
    QCOMPARE(window.messageBox()->icon(), QMessageBox::Critical);
    window.messageBox()->buttons().first()->click();
    // Answering clears the window's pointer to the box.
    QCOMPARE(window.messageBox(), nullptr);

    // A plain message has one OK button.
    window.showMessageSLOT(QStringLiteral("$L_MSG_Error"), QStringLiteral("$MSG_WritingError"), 1, 0);
    QVERIFY(window.messageBox());
    QCOMPARE(window.messageBox()->buttons().size(), 1);
    QCOMPARE(window.messageBox()->text(), translate(QStringLiteral("$MSG_WritingError")));
}

namespace {

// Relative luminance and contrast ratio as the WCAG define them.
double luminance(const QColor &c)
{
    // Same channel curve as in the device-status test: dark channel values scale linearly, lighter
    // ones follow the 2.4 power.
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Black on a colour of luminance L gives (L + 0.05) / 0.05, so reaching 4.5:1 against black needs
// L of at least 0.175.
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The page title on the orange header: at least the 4.5:1 contrast of ordinary text.
void tst_Korvan::headerTitleReadable()
{
    freshStore(QStringLiteral("header"));
    Korvan window(KorvanOptions{});
    QLabel *title = window.form()->navigation_label;
    // Polishing applies the style first, so the palette read next holds the colour actually used.
    title->ensurePolished();
    const QColor text = title->palette().color(title->foregroundRole());
    const QColor header = window.form()->widget->palette().color(QPalette::Window);
    // The header matches the background the status-line colours are measured against, so both
    // checks share one background.
    QCOMPARE(header, devicestatus::headerColour());
    QVERIFY2(contrast(text, header) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                           .arg(text.name(), header.name())
                                                           .arg(contrast(text, header), 0, 'f', 2)));
}

// Back from the order form returns where the master came from: the calibration page after
// "gotodocs", the main menu when the form was opened from the menu.
void tst_Korvan::documentsBackReturns()
{
    freshStore(QStringLiteral("documentsback"));
    Korvan window(KorvanOptions{});
    // The form's own back button, pressed as a user would.
    QPushButton *back = window.documentsScreen()->findChild<QPushButton *>(QStringLiteral("exit_button"));
    QVERIFY(back);
    window.onCalibrationClick();
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));
    // Arguments 0 and 1 open the documents page as after a calibration.
    window.showDocuments(0, 1); // "gotodocs"
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageDocuments));
    back->click();
    // Back returns to the calibration view in state 3, with the calibration host still active.
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));
    QCOMPARE(window.navigationState(), 3);
    QCOMPARE(window.activeHost(), window.hostCalibration());

    // Opened from the menu instead, the same button leads to the menu in state 0.
    window.onBackToMainMenu();
    window.onDocumentsClick();
    back->click();
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
    QCOMPARE(window.navigationState(), 0);
}

// Training names itself on the status line, and the settings screen's switch shows this
// run's training (--training) without storing it.
void tst_Korvan::trainingShown()
{
    freshStore(QStringLiteral("trainingshown"));
    KorvanOptions options;
    // Training is switched on from the command line only.
    options.training = true;
    Korvan window(options);
    const QString name = translate(QStringLiteral("$L_TRAINING_STATUS"));
    QVERIFY(!name.isEmpty());
    QTRY_VERIFY(window.form()->status_label->text().contains(name));
    auto *box = window.settingsScreen()->findChild<QCheckBox *>(QStringLiteral("emulationmode"));
    // The switch shows training as on but is locked, since the command line decides it for this
    // run.
    QVERIFY(box->isChecked());
    QVERIFY(!box->isEnabled());
    window.onSettingClick();
    window.settingsScreen()->save();
    // Saving the settings keeps the stored mode at 0.
    QCOMPARE(window.settings().emulationMode, 0);
}

// The automatic save after a calibration fails: "gotodocs" must not put the new order on the
// document that was open before (another customer's file).
void tst_Korvan::failedSaveOpensNoDocument()
{
    freshStore(QStringLiteral("failedsave"));
    Korvan window(KorvanOptions{});
    calibrationfile previous;
    previous.setValue(QByteArray("CustomerName"), QStringLiteral("Прежний клиент"), 0);
    const QString previousPath = g_root + QStringLiteral("/previous.clb");
    QVERIFY(previous.save(previousPath));
    // The earlier order's bytes are kept, to prove at the end that nothing was written into it.
    const QByteArray before = [&] {
        QFile f(previousPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // This file is the open document when the calibration ends.
    window.documentsScreen()->openDocument(previousPath);

    // A plain file where today's folder goes: the automatic save cannot write.
    const QString today = calibrationnaming::autoSaveFolder(window.dataFolder(), QDate::currentDate());
    QDir(today).removeRecursively();
    QDir().mkpath(QFileInfo(today).path());
    // An empty file with the folder's name makes that path unusable as a folder.
    QFile blocker(today);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    window.showMessageSLOT(QStringLiteral("$L_CalibOK_title"), QStringLiteral("$L_CalibOK_text"), 2, 0);
    QMessageBox *box = window.messageBox();
    QVERIFY(box);
    // Clicking the message's default button leads to the documents page.
    box->defaultButton()->click(); // "gotodocs"
    QTRY_COMPARE(window.pages()->currentIndex(), int(Korvan::PageDocuments));
    auto *customer = window.documentsScreen()->findChild<QLineEdit *>(QStringLiteral("CustomerName"));
    QVERIFY(customer);
    // The form opens empty rather than on the earlier customer.
    QCOMPARE(customer->text(), QString());
    window.showMainMenu();
    // Leaving the form must not save into the earlier file.
    window.documentsScreen()->onExit();
    QFile after(previousPath);
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before);
    // The blocking file is removed, so later tests can create today's folder.
    QFile::remove(today);
}

void tst_Korvan::pinCodes_data()
{
    QTest::addColumn<QString>("pin");
    QTest::addColumn<bool>("errorShown");
    // Four or five digits pass; shorter or longer input, or input with a non-digit, shows an
    // error.
    QTest::newRow("five digits") << "12345" << false;
    QTest::newRow("four digits") << "0000" << false;
    QTest::newRow("three digits") << "123" << true;
    QTest::newRow("nine digits") << "123456789" << true;
    QTest::newRow("letter") << "12a4" << true;
    QTest::newRow("sign") << "+1234" << true;
}

void tst_Korvan::pinCodes()
{
    QFETCH(QString, pin);
    QFETCH(bool, errorShown);
    freshStore(QStringLiteral("pin"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    Korvan window(options);
    // The start-up status (no device) is shown first: a status without a device closes an
    // open PIN entry by design.
    QTRY_VERIFY(
        window.form()->status_label->text().contains(translate(QStringLiteral("$TEXT_ERROR_DISCONNECTED"))));
    // Events still queued after the start-up status are handled before the dialog opens, so none
    // of them closes it.
    QCoreApplication::processEvents();

    bool dialogSeen = false;
    bool errorSeen = false;
    whenShown(&window, QStringLiteral("pinDialog"), [&](QWidget *w) {
        auto *dialog = qobject_cast<QInputDialog *>(w);
        dialogSeen = dialog->windowTitle() == translate(QStringLiteral("$L_INPUTPINCODE_TITLE"));
        // Watched for in every case, so that a wrong error box fails the test instead of hanging it.
        whenShown(&window, QStringLiteral("pinError"), [&](QWidget *warning) {
            errorSeen = true;
            qobject_cast<QDialog *>(warning)->accept();
        });
        // Sets the text and accepts as a user would; an error box, if one comes, opens in its own
        // modal loop, where the inner watcher answers it.
        dialog->setTextValue(pin);
        dialog->accept();
    });
    window.requestPinCode(nullptr); // no link: nothing is handed over, the dialogue still runs
    QVERIFY(dialogSeen);
    // requestPinCode returns only after the dialog and any error box have closed, so both flags
    // are final here.
    QCOMPARE(errorSeen, errorShown);
}

void tst_Korvan::emulatorTypeChoice()
{
    freshStore(QStringLiteral("emutype"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    options.training = true;
    Korvan window(options);
    // In training the emulator comes up after construction; up to 10 s is allowed.
    QTRY_VERIFY_WITH_TIMEOUT(window.emulator() != nullptr, 10000);

    // Registers the answer first, because changeTachoEmuType blocks in the dialog's modal loop
    // until the watcher accepts it.
    auto choose = [&](int row) {
        whenShown(&window, QStringLiteral("emulatorTypeDialog"), [row](QWidget *w) {
            auto *dialog = qobject_cast<QInputDialog *>(w);
            // Setting the row's text as the dialog's value selects that entry.
            dialog->setTextValue(dialog->comboBoxItems().at(row));
            dialog->accept();
        });
        window.changeTachoEmuType();
    };

    choose(3);
    QCOMPARE(window.emulatorDeviceType(), 3);
    QCOMPARE(window.settings().emulationSocketType, 3);
    QVERIFY(window.emulatorMode());
    // Type 3 shows hardware 2 in the status text once the emulator has restarted; up to 30 s is
    // allowed.
    QTRY_VERIFY_WITH_TIMEOUT(window.statusText().contains(QStringLiteral("Hardware: 2")), 30000);

    // The last entry switches training off.
    int disableIndex = 0;
    // Builds the dialog only to learn, through the out parameter, the index of its last entry.
    window.makeEmulatorTypeDialog(disableIndex);
    // Index 13, so thirteen entries come before it.
    QCOMPARE(disableIndex, 13);
    choose(disableIndex);
    QVERIFY(!window.emulatorMode());
    // Choosing that entry turns training off and stores mode 0.
    QCOMPARE(window.settings().emulationMode, 0);
}

int main(int argc, char **argv)
{
    // The windows here start on a Russian desktop, whatever the machine's: a first start
    // follows the system's language (screenshotMode starts one on an English desktop).
    qunsetenv("LC_ALL");
    // Both variables must be set before QApplication is built below.
    qputenv("LC_MESSAGES", "ru_RU.UTF-8");
    // Everything the window writes goes into a temporary home.
    const TemporaryHome root;
    // Kept for tests that create files and folders next to the config.
    g_root = root.path();
    // The starting config folder; freshStore moves it for each test.
    qputenv("KORVAN_CONFIG_DIR", (root.path() + QStringLiteral("/config")).toUtf8());
    // No smart-card service for these windows, whatever runs on the machine.
    qputenv("PCSCLITE_CSOCK_NAME", (root.path() + QStringLiteral("/no-pcscd.comm")).toUtf8());
    QApplication app(argc, argv);
    tst_Korvan test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_korvan.moc"
