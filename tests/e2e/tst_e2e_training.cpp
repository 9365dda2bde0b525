// End to end, offscreen: the main window with the emulated VU (device type 7), the
// calibration screen built by its script and filled from the VU, the master's edits, Write,
// the calibration message, the calibration file and its database row. Everything the
// program writes goes into a temporary home, config folder and calibration folder.
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTest>

#include "appsettings.h"
#include "b6b7dialog.h"
#include "bufferedspinbox.h"
#include "buffereddoublespinbox.h"
#include "calculatetyre_dlg.h"
#include "cst_measuredlg.h"
#include "kvcalibrationbutton.h"
#include "kvcalibrationimpulsedata.h"
#include "kvcalibrationrow.h"
#include "ui_b6b7dialog.h"
#include "ui_calculatetyre_dlg.h"
#include "ui_cst_measuredlg.h"
#include "calibrationfile.h"
#include "calibrationview.h"
#include "database.h"
#include "documents_dlg.h"
#include "emu_socket.h"
#include "korvan.h"
#include "languagetexts.h"
#include "mainmenu.h"
#include "ui_korvan.h"
#include "temporaryhome.h"

#include <atomic>

namespace {

QString g_root;

QString configDir()
{
    return g_root + QStringLiteral("/config");
}

// A fresh config folder whose settings name a fresh calibration folder.
QString prepareFolders(const QString &name)
{
    const QString calibration = g_root + QStringLiteral("/calibration-") + name;
    QDir(configDir()).removeRecursively();
    QDir(calibration).removeRecursively();
    QDir().mkpath(configDir());
    QDir().mkpath(calibration);
    AppSettings settings;
    settings.calibrationFolder = calibration;
    settings.language = QStringLiteral("en");
    settings.checkForUpdates = 0;
    SettingsFile::write(configDir() + QStringLiteral("/config.cfg"), settings,
                        SettingsFile::secretBoxProtection(configDir()));
    QSettings(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3")).clear();
    return calibration;
}

ParameterValue number(qint64 value)
{
    ParameterValue v;
    v.value = value;
    return v;
}

ParameterValue text(const QString &value)
{
    ParameterValue v;
    v.text = value;
    return v;
}

QPushButton *buttonWithText(QMessageBox *box, const QString &caption)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == caption)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

} // namespace

class tst_E2eTraining : public QObject
{
    Q_OBJECT

  private slots:
    void calibrationWrite_data();
    void calibrationWrite();
    void otherVuLeavesThePage();
    void workshopTools();
    void impulseSignalPage();

  private:
    // Waits until the window works with a VU and opens the calibration screen with its values.
    bool openCalibration(Korvan &window);
};

bool tst_E2eTraining::openCalibration(Korvan &window)
{
    QPushButton *calibrationButton = window.menu()->button(QStringLiteral("calibration"));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(calibrationButton && calibrationButton->isEnabled(), 30000); }();
    if (QTest::currentTestFailed())
        return false;
    calibrationButton->click();
    [&] {
        QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));
        QCOMPARE(window.navigationState(), 3);
        QCOMPARE(window.view()->modeName, QStringLiteral("calibration"));
        QVERIFY(window.view()->elements().size() > 20);
        // Reading ends; the VU's canned constant arrives on its row.
        QTRY_COMPARE_WITH_TIMEOUT(window.view()->jobType(), 0, 30000);
        ParameterValue k;
        QTRY_VERIFY_WITH_TIMEOUT(
            window.view()->getValue(QStringLiteral("K_ConstantOfRecordingEquipment"), k) && k.value == 8000,
            10000);
    }();
    return !QTest::currentTestFailed();
}

void tst_E2eTraining::calibrationWrite_data()
{
    QTest::addColumn<bool>("training");
    // Training mode proper: the emulator replaces the links; the file goes to one fixed
    // place in the config folder and the workshop's records stay untouched.
    QTest::newRow("training") << true;
    // The same emulated VU served as an ordinary link: the workshop path, dated folders and
    // a database row.
    QTest::newRow("workshop") << false;
}

void tst_E2eTraining::calibrationWrite()
{
    QFETCH(bool, training);
    const QString calibration = prepareFolders(QString::fromLatin1(QTest::currentDataTag()));

    KorvanOptions options;
    options.language = QStringLiteral("en");
    options.training = training;
    Korvan window(options);
    QCOMPARE(window.emulatorMode(), training);
    QVERIFY(window.db() && window.db()->isOpen());
    TachoSocket *plainLink = nullptr;
    if (!training) {
        plainLink = createEmulatedLink(&window, 7);
        window.addExistingLink(plainLink);
    }

    // The header shows the VU; in training its line leads to the type choice.
    QTRY_VERIFY_WITH_TIMEOUT(window.statusText().contains(QStringLiteral("Hardware: 7")), 30000);
    QCOMPARE(window.statusText().contains(QStringLiteral("href=\"changetype\"")), training);
    QVERIFY(window.menu()->button(QStringLiteral("configure"))->isEnabled());

    QVERIFY(openCalibration(window));
    calibrationview *view = window.view();

    // The master's edits.
    view->setValue(QStringLiteral("VehicleRegistrationNumber"), text(QStringLiteral("A/1?2")));
    view->setValue(QStringLiteral("W_VehicleCharacteristicConstant"), number(8000));
    view->setValue(QStringLiteral("L_TyreCircumference"), number(3150));

    const QDate today = QDate::currentDate();
    view->writeButton()->click();
    // The list of changes, confirmed with Enter.
    QTRY_VERIFY_WITH_TIMEOUT(view->changesDialog() != nullptr, 10000);
    QTest::keyClick(view->changesDialog(), Qt::Key_Return);

    // The calibration message, with the documents offered.
    QTRY_VERIFY_WITH_TIMEOUT(window.messageBox() != nullptr, 30000);
    QMessageBox *box = window.messageBox();
    QCOMPARE(box->text(), translate(QStringLiteral("$L_WriteOKCalib")));
    QVERIFY(buttonWithText(box, translate(QStringLiteral("$L_CalibOK_gotodocs"))));
    QPushButton *close = buttonWithText(box, translate(QStringLiteral("$L_CalibOK_close")));
    QVERIFY(close);

    const QString saved = window.lastSavedCalibration();
    if (training) {
        QCOMPARE(saved, configDir() + QStringLiteral("/emulation.clb"));
    } else {
        // calibration/yyyy_MM/yyyy_MM_dd/hh_mm_ss_calibration_A_12.clb (the date may have
        // turned over during the run: either day's folder will do).
        const QFileInfo info(saved);
        QVERIFY2(info.fileName().endsWith(QStringLiteral("_calibration_A_12.clb")), qPrintable(saved));
        const QDate day = QDate::fromString(info.dir().dirName(), QStringLiteral("yyyy_MM_dd"));
        QVERIFY2(day == today || day == today.addDays(1), qPrintable(saved));
        QCOMPARE(info.dir().absolutePath(),
                 QDir(calibration).absoluteFilePath(day.toString(QStringLiteral("yyyy_MM/yyyy_MM_dd"))));
    }

    calibrationfile file;
    QVERIFY(file.load(saved));
    QCOMPARE(file.getText(QByteArrayLiteral("VehicleRegistrationNumber")), QStringLiteral("A/1?2"));
    QCOMPARE(file.getInteger(QByteArrayLiteral("W_VehicleCharacteristicConstant")), 8000);
    QCOMPARE(file.getInteger(QByteArrayLiteral("L_TyreCircumference")), 3150);
    QCOMPARE(file.getInteger(QByteArrayLiteral("K_ConstantOfRecordingEquipment")), 8000);
    QCOMPARE(file.getInteger(QByteArrayLiteral("iscalibration")), 1);
    QVERIFY(!file.getText(QByteArrayLiteral("VUSerNo")).isEmpty());
    QVERIFY(file.contains(QByteArrayLiteral("VUManufacturingDate")));
    QVERIFY(file.contains(QByteArrayLiteral("VUNKMSerNo")));
    QVERIFY(file.getInteger(QByteArrayLiteral("CurrentDateTime")) != 0);
    QCOMPARE(file.getInteger(QByteArrayLiteral("OrderDate")),
             qint64(qint32(file.getInteger(QByteArrayLiteral("CurrentDateTime")))));
    QCOMPARE(file.getInteger(QByteArrayLiteral("modified")), file.getInteger(QByteArrayLiteral("OrderDate")));
    QCOMPARE(file.getText(QByteArrayLiteral("OrderDate")),
             file.getText(QByteArrayLiteral("CurrentDateTime")));

    // The workshop's database, opened on its own connection.
    {
        database check([calibration] { return calibration; }, nullptr, nullptr, QStringLiteral("e2echeck"));
        QVERIFY(check.isOpen());
        QCOMPARE(check.databaseFile(), calibration + QStringLiteral("/korvan3.sqlite"));
        QList<calibrationrecord> rows;
        check.getCalibrations(rows);
        if (training) {
            QVERIFY(rows.isEmpty());
        } else {
            QCOMPARE(rows.size(), 1);
            const calibrationrecord &row = rows.first();
            QCOMPARE(row.filename, QDir(calibration).relativeFilePath(saved));
            QCOMPARE(row.VehicleRegistrationNumber, QStringLiteral("A/1?2"));
            QCOMPARE(row.iscalibration, 1);
            QCOMPARE(qint64(row.OrderDate), file.getInteger(QByteArrayLiteral("OrderDate")));
            QCOMPARE(qint64(row.NextCalibrationDate),
                     qint64(qint32(file.getInteger(QByteArrayLiteral("NextCalibrationDate")))));
        }
    }

    if (training) {
        // "gotodocs" opens the saved file in the order form; closing the window leaves it as
        // its Back does, for the calibration page it came from, and then that page.
        buttonWithText(box, translate(QStringLiteral("$L_CalibOK_gotodocs")))->click();
        QTRY_COMPARE(window.pages()->currentIndex(), int(Korvan::PageDocuments));
        QCOMPARE(window.navigationState(), 4);
        QCOMPARE(window.documentsScreen()->currentFile(), saved);
        auto *registration =
            window.documentsScreen()->findChild<QLineEdit *>(QStringLiteral("VehicleRegistrationNumber"));
        QVERIFY(registration);
        QCOMPARE(registration->text(), QStringLiteral("A/1?2"));
        QVERIFY(!window.close());
        QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));
        QCOMPARE(window.navigationState(), 3);
        QVERIFY(!window.close());
        QTRY_COMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
        return;
    }

    // "Close" goes to the script as an event; the message is gone.
    close->click();
    QCOMPARE(window.messageBox(), nullptr);
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));

    // Exit leaves the page and stops the script.
    view->exitButton()->click();
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
    QCOMPARE(window.activeHost(), nullptr);

    if (plainLink)
        window.removeLink(plainLink);
}

void tst_E2eTraining::otherVuLeavesThePage()
{
    prepareFolders(QStringLiteral("othervu"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    options.training = true;
    Korvan window(options);
    QVERIFY(openCalibration(window));
    const QString first = window.statusText();
    auto *emu = dynamic_cast<emu_socket *>(window.emulator());
    QVERIFY(emu);

    // The same VU identifies again: the page stays.
    // Emitted on the emulator's thread: counted there, not by a QSignalSpy, whose list the
    // test would read while that thread appends to it.
    std::atomic<int> updates{0};
    connect(
        &window, &Korvan::currentDeviceUpdated, &window, [&updates] { ++updates; }, Qt::DirectConnection);
    emu->disconnect();
    window.linkDisconnected(emu);
    QTRY_VERIFY_WITH_TIMEOUT(
        updates.load() >= 2 && window.state() == 2 && window.form()->status_label->text() == first, 30000);
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageView));
    QVERIFY(window.activeHost() != nullptr);

    // Another VU: back to the menu, no script active.
    emu->setDeviceType(3);
    emu->disconnect();
    window.linkDisconnected(emu);
    QTRY_VERIFY_WITH_TIMEOUT(window.statusText().contains(QStringLiteral("Hardware: 2")), 30000);
    QCOMPARE(window.pages()->currentIndex(), int(Korvan::PageMenu));
    QCOMPARE(window.activeHost(), nullptr);
}

// A calibration finished with the tools alone: W measured from the emulated 25 impulses a
// second over a set distance, L from the tyre calculator, B6/B7 set, Write; the page and the
// saved file hold those values.
void tst_E2eTraining::workshopTools()
{
    prepareFolders(QStringLiteral("tools"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    options.training = true;
    Korvan window(options);
    QVERIFY(openCalibration(window));
    calibrationview *view = window.view();
    const auto press = [view](const char *name) {
        auto *button = qobject_cast<kvcalibrationbutton *>(view->element(QString::fromLatin1(name)));
        QVERIFY2(button, name);
        button->pushButton()->click();
    };
    const auto pageValue = [view](const char *name) {
        ParameterValue value;
        view->getValue(QString::fromLatin1(name), value);
        return value.value;
    };

    // B6/B7: switched on with new constants; OK puts them on the page and stops the test speed.
    press("changeB6B7");
    QTRY_VERIFY(window.b6b7Dialog() && window.b6b7Dialog()->isVisible());
    B6B7dialog *outputs = window.b6b7Dialog();
    QCOMPARE(outputs->windowModality(), Qt::ApplicationModal);
    QVERIFY(!outputs->drivesGenerator()); // the emulated VU simulates the speed itself
    outputs->form()->USEB6->setChecked(true);
    outputs->form()->VUB6Constant->setValue(7200);
    outputs->form()->USEB7->setChecked(true);
    outputs->form()->VUB7Constant->setValue(6400);
    auto *emu = dynamic_cast<emu_socket *>(window.emulator());
    QVERIFY(emu);
    outputs->form()->TestSpeed->setValue(60);
    // The emulated VU simulates 60 km/h (0x3C) ...
    QTRY_VERIFY(emu->received().contains(QStringLiteral("TestSpeed=3C")));
    outputs->form()->pushButton->click();
    QTRY_VERIFY(!window.b6b7Dialog());
    // ... and OK stops it: the VU's last test speed is 0, written after the 60.
    const auto lastTestSpeed = [emu] {
        const QStringList took = emu->received();
        const qsizetype speed = took.lastIndexOf(QStringLiteral("TestSpeed=3C"));
        const qsizetype stop = took.lastIndexOf(QStringLiteral("TestSpeed=00"));
        return speed >= 0 && stop > speed;
    };
    QTRY_VERIFY(lastTestSpeed());
    QTRY_COMPARE(pageValue("VUB6Constant"), 7200);
    QCOMPARE(pageValue("USEB6"), 1);
    QCOMPARE(pageValue("USEB7"), 1);
    QCOMPARE(pageValue("VUB7Constant"), 6400);
    // the outputs are read back from the VU before the page takes the next tool
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);

    // W: 20.0 m, counted for a few seconds (25 impulses a second), added, accepted, written.
    press("showCalibration");
    QTRY_VERIFY(window.measureDialog() && window.measureDialog()->isVisible());
    CST_MeasureDlg *measure = window.measureDialog();
    measure->form()->dseDistance->setValue(20.0);
    measure->form()->btnStartStop->click();
    QVERIFY(measure->isRunning());
    QTRY_VERIFY_WITH_TIMEOUT(measure->impulseCount() >= 50, 15000);
    window.measureStartStop(); // the same as the button
    QVERIFY(!measure->isRunning());
    // the final report after the stop: the count settles
    QTRY_VERIFY(measure->form()->btnAdd->isEnabled());
    measure->form()->btnAdd->click();
    const quint64 counted = measure->form()->tblList->item(0, 1)->text().toULongLong();
    const quint32 w = measure->averageW();
    QCOMPARE(quint64(w), counted * 1000 / 20);
    QVERIFY(w >= 2500);
    measure->form()->btnOK->click();
    QTRY_VERIFY(!window.measureDialog());
    // the script asks whether to write the new constant
    QTRY_VERIFY_WITH_TIMEOUT(window.messageBox() != nullptr, 10000);
    QPushButton *yes = buttonWithText(window.messageBox(), translate(QStringLiteral("$L_ChangeKW_yes")));
    QVERIFY(yes);
    yes->click();
    QTRY_COMPARE(pageValue("W_VehicleCharacteristicConstant"), qint64(w));
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 30000);

    // L: 100 and 500 mm give 2199.
    press("changeL");
    QTRY_VERIFY(window.tyreDialog() && window.tyreDialog()->isVisible());
    calculatetyre_dlg *tyre = window.tyreDialog();
    tyre->form()->X_spinbox->setValue(100);
    tyre->form()->Y_spinbox->setValue(500);
    tyre->form()->btnOK->click();
    QTRY_VERIFY(!window.tyreDialog());
    QTRY_COMPARE(pageValue("L_TyreCircumference"), 2199);

    view->writeButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(view->changesDialog() != nullptr, 10000);
    QTest::keyClick(view->changesDialog(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(window.messageBox() != nullptr &&
                                 window.messageBox()->text() == translate(QStringLiteral("$L_WriteOKCalib")),
                             30000);
    calibrationfile file;
    QVERIFY(file.load(window.lastSavedCalibration()));
    QCOMPARE(file.getInteger(QByteArrayLiteral("W_VehicleCharacteristicConstant")), qint64(w));
    QCOMPARE(file.getInteger(QByteArrayLiteral("L_TyreCircumference")), 2199);
    QCOMPARE(file.getInteger(QByteArrayLiteral("VUB6Constant")), 7200);
    QCOMPARE(file.getInteger(QByteArrayLiteral("VUB7Constant")), 6400);
    QCOMPARE(file.getInteger(QByteArrayLiteral("USEB6")), 1);

    // Back to the menu closes whatever tool is open.
    press("changeL");
    QTRY_VERIFY(window.tyreDialog());
    QPointer<calculatetyre_dlg> open = window.tyreDialog();
    window.showMainMenu();
    QVERIFY(!window.tyreDialog());
    QTRY_VERIFY(!open);
}

// The configuration's signal page: Read brings the emulated VU's recording (in pieces, then
// whole), Calculate finds its voltage bands, Apply sends them; the test print; sensor pairing.
void tst_E2eTraining::impulseSignalPage()
{
    prepareFolders(QStringLiteral("signal"));
    KorvanOptions options;
    options.language = QStringLiteral("en");
    options.training = true;
    Korvan window(options);
    QPushButton *configure = window.menu()->button(QStringLiteral("configure"));
    QTRY_VERIFY_WITH_TIMEOUT(configure && configure->isEnabled(), 30000);
    configure->click();
    calibrationview *view = window.view();
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 30000);
    auto *signal = qobject_cast<kvcalibrationimpulsedata *>(view->element(QStringLiteral("IMPULSE_DATA")));
    QVERIFY(signal);
    const auto press = [&view](const char *name) {
        auto *button = qobject_cast<kvcalibrationbutton *>(view->element(QString::fromLatin1(name)));
        QVERIFY2(button, name);
        button->pushButton()->click();
    };
    press("IMPULSE_DATA_READ");
    // 10001 bytes: the selector byte, 10 header bytes and 4995 samples
    QTRY_COMPARE_WITH_TIMEOUT(signal->sampleCount(), 4995, 20000);
    QCOMPARE(signal->scale(), 7); // the VU's hardware version
    QTRY_VERIFY(!signal->samples().contains(kvcalibrationimpulsedata::Missing));
    press("IMPULSE_DATA_CALC");
    QTRY_VERIFY(signal->zeroMax() > 0 && signal->impMin() > signal->zeroMax());

    // The master lowers the zero band's top and applies the four levels: the VU takes them
    // (no error): the halved top and the three others as calculated, and the recording shows
    // the band the VU now works with.
    auto *emu = dynamic_cast<emu_socket *>(window.emulator());
    QVERIFY(emu);
    const auto limit = [&view](const char *name) {
        ParameterValue v;
        view->getValue(QString::fromLatin1(name), v);
        return v.value; // hundredths of a volt
    };
    const qint64 zeroMin = limit("IMPULSE_DATA_ZERO_MIN");
    const qint64 impMin = limit("IMPULSE_DATA_IMP_MIN");
    const qint64 impMax = limit("IMPULSE_DATA_IMP_MAX");
    const int calculated = signal->zeroMax();
    auto *zeroMax = qobject_cast<QDoubleSpinBox *>(
        qobject_cast<kvcalibrationrow *>(view->element(QStringLiteral("IMPULSE_DATA_ZERO_MAX")))->editor());
    QVERIFY(zeroMax && zeroMax->isEnabled());
    zeroMax->setValue(zeroMax->value() / 2);
    const qint64 halved = limit("IMPULSE_DATA_ZERO_MAX");
    QVERIFY(halved > 0);
    press("IMPULSE_DATA_APPLY");
    // the write job starts, then ends
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);
    QVERIFY(!window.messageBox());
    // the recording's bands, in samples of the VU's scale
    const auto sample = [&signal](qint64 hundredths) {
        return kvcalibrationimpulsedata::fromDisplay(int(hundredths), signal->scale());
    };
    QCOMPARE(signal->zeroMax(), sample(halved));
    QVERIFY(signal->zeroMax() < calculated);
    QCOMPARE(signal->zeroMin(), sample(zeroMin));
    QCOMPARE(signal->impMin(), sample(impMin));
    QCOMPARE(signal->impMax(), sample(impMax));
    // what the VU took: four 16-bit levels, low byte first
    QString applied;
    for (const QString &entry : emu->received())
        if (entry.startsWith(QLatin1String("IMPULSE_DATA_PARAMS=")))
            applied = entry.mid(20);
    const auto le = [](qint64 v) {
        return QString::asprintf("%02X%02X", unsigned(v & 0xFF), unsigned((v >> 8) & 0xFF));
    };
    QCOMPARE(applied, le(zeroMin) + le(halved) + le(impMin) + le(impMax));

    // A test print goes to the VU's printer without a word to the master (printing reports
    // nothing); the link takes the pairing below after it.
    press("TestPrint");
    QTRY_VERIFY(emu->received().contains(QStringLiteral("print=") +
                                         translate(QStringLiteral("$L_TestPrint")) +
                                         QStringLiteral("\n123456789012345678901234\n\n\n")));

    // Sensor pairing on the calibration page: written, the sensor rows read again.
    window.onBackToMainMenu();
    QVERIFY(openCalibration(window));
    view = window.view();
    press("PairingStart");
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);
    QTRY_VERIFY(qobject_cast<kvcalibrationrow *>(view->element(QStringLiteral("PairingStatus")))
                    ->editor()
                    ->isEnabled());
    QVERIFY(!window.messageBox());
}

int main(int argc, char **argv)
{
    const TemporaryHome root;
    g_root = root.path();
    qputenv("KORVAN_CONFIG_DIR", configDir().toUtf8());
    QApplication app(argc, argv);
    tst_E2eTraining test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_training.moc"
