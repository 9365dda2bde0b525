// End to end, offscreen: the main window with a VU on the simulator's pty (tools/vusim). What
// the workshop tools and the calibration Write send is checked in the bytes the VU took (the
// simulator's "written" and "writelog"), and the saved calibration file and the certificate's
// text against what the VU holds afterwards.
//  - the B6/B7 dialog: every value the master sets reaches the VU, also one equal to the value
//    read with the page; K only when the page holds one; a VU constant above the box's range
//    shown as it is, marked, and not written; the test speed stopped on OK, on the main menu
//    and when the VU comes back after it was lost;
//  - the measured W: a Write the VU refuses leaves the page with what the VU holds and the
//    measured W as a change; "Do not write" keeps it as a change; the file and the certificate
//    hold only what the VU took; a Write with nothing changed writes and saves nothing.
//
// KORVAN_SCREENS=<folder> saves the B6/B7 dialog showing a marked value (KORVAN_SCREENS_LANG=ru
// for the Russian texts; the checks do not depend on the language).
#include <QApplication>
#include <QCheckBox>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPdfWriter>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>

#include "appsettings.h"
#include "b6b7dialog.h"
#include "bufferedspinbox.h"
#include "calibrationfile.h"
#include "calibrationview.h"
#include "changesdialog.h"
#include "database.h"
#include "documentpainters.h"
#include "documentrules.h"
#include "korvan.h"
#include "kvcalibrationbutton.h"
#include "kvcalibrationrow.h"
#include "languagetexts.h"
#include "mainmenu.h"
#include "scripthost.h"
#include "ui_b6b7dialog.h"
#include "vusimprocess.h"

#include <QTableWidget>

namespace {

QString g_root;

QString configDir()
{
    return g_root + QStringLiteral("/config");
}

QString language()
{
    return qEnvironmentVariable("KORVAN_SCREENS_LANG", QStringLiteral("en"));
}

QString prepareFolders(const QString &name)
{
    const QString calibration = g_root + QStringLiteral("/calibration-") + name;
    QDir(configDir()).removeRecursively();
    QDir(calibration).removeRecursively();
    QDir().mkpath(configDir());
    QDir().mkpath(calibration);
    AppSettings settings;
    settings.calibrationFolder = calibration;
    settings.language = language();
    settings.checkForUpdates = 0;
    settings.ownerFbuNumber = QStringLiteral("2211");
    SettingsFile::write(configDir() + QStringLiteral("/config.cfg"), settings,
                        SettingsFile::secretBoxProtection(configDir()));
    QSettings(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3")).clear();
    return calibration;
}

QPushButton *buttonWithText(QMessageBox *box, const QString &caption)
{
    for (QAbstractButton *b : box->buttons())
        if (b->text() == caption)
            return qobject_cast<QPushButton *>(b);
    return nullptr;
}

// Types text into a spin box as the master does: all selected, the digits, Enter.
void typeInto(QSpinBox *box, const QString &digits)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, digits);
    QTest::keyClick(box, Qt::Key_Return);
}

// The certificate the documents form would print for a file, as text.
QString certificateText(const calibrationfile &file)
{
    QTemporaryDir dir;
    const QString pdf = dir.filePath(QStringLiteral("certificate.pdf"));
    {
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        const calibrationfile document = printedDocument(file, QString(), QDateTime::currentDateTime());
        if (!paintRequested_Certificate(&writer, document, WorkshopDetails{}))
            return {};
    }
    QProcess text;
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!text.waitForFinished(30000))
        return {};
    return QString::fromUtf8(text.readAllStandardOutput());
}

} // namespace

class tst_E2eVusim : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void b6b7WritesReachTheVu();
    void b6b7ValueAboveRange();
    void b6b7WithoutK();
    void testSpeedStops();
    void measuredWRefused();
    void measuredWNotWritten();
    void reconnectionRereads();

  private:
    // A window with the VU on the simulator, its calibration page read.
    bool openCalibration(const QString &name);
    B6B7dialog *openB6B7();
    QStringList written();
    qint64 pageValue(const char *name);
    // Write with the list of changes confirmed; the rows it listed and the message it ended with.
    QString write(QStringList *listed = nullptr, QStringList *inVu = nullptr);
    void dismissMessage();

    std::unique_ptr<VusimProcess> sim;
    std::unique_ptr<Korvan> window;
};

void tst_E2eVusim::init()
{
    // Hardware 1: the VU simulates the test speed itself (parameter 90); no impulse generator.
    sim = std::make_unique<VusimProcess>(QStringList{"--mode", "adapter", "--hw-version", "1"});
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    // What the page reads: K, W and L, the outputs, the test speed, the dates.
    for (const char *command :
         {"set F918 401F", "set F91D 401F", "set F91C 4E0C", "set 0018 7017", "set 0019 7017", "set 0179 01",
          "set 0164 00", "set 005A 00", "set F922 060128", "set 0028 060128"})
        QVERIFY(sim->ok(QString::fromLatin1(command)));
}

void tst_E2eVusim::cleanup()
{
    if (window) {
        window->showMainMenu();
        window->setActiveHost(nullptr);
    }
    window.reset();
    sim.reset();
}

bool tst_E2eVusim::openCalibration(const QString &name)
{
    prepareFolders(name);
    KorvanOptions options;
    options.language = language();
    options.extraPorts = {sim->ptyPath()};
    window = std::make_unique<Korvan>(options);
    QPushButton *calibrationButton = window->menu()->button(QStringLiteral("calibration"));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(calibrationButton && calibrationButton->isEnabled(), 30000); }();
    if (QTest::currentTestFailed())
        return false;
    calibrationButton->click();
    [&] {
        QTRY_VERIFY_WITH_TIMEOUT(window->view()->jobType() == 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window->view()->jobType(), 0, 60000);
    }();
    return !QTest::currentTestFailed();
}

B6B7dialog *tst_E2eVusim::openB6B7()
{
    auto *button = qobject_cast<kvcalibrationbutton *>(window->view()->element(QStringLiteral("changeB6B7")));
    if (!button)
        return nullptr;
    button->pushButton()->click();
    if (!QTest::qWaitFor([&] { return window->b6b7Dialog() && window->b6b7Dialog()->isVisible(); }, 5000))
        return nullptr;
    return window->b6b7Dialog();
}

QStringList tst_E2eVusim::written()
{
    const QString reply = sim->command(QStringLiteral("written"));
    if (!reply.startsWith(QLatin1String("OK ")) || reply == QLatin1String("OK -"))
        return {};
    return reply.mid(3).split(QLatin1Char(' '));
}

qint64 tst_E2eVusim::pageValue(const char *name)
{
    ParameterValue value;
    window->view()->getValue(QString::fromLatin1(name), value);
    return value.value;
}

QString tst_E2eVusim::write(QStringList *listed, QStringList *inVu)
{
    calibrationview *view = window->view();
    view->writeButton()->click();
    if (!QTest::qWaitFor([&] { return view->changesDialog() != nullptr || window->messageBox() != nullptr; },
                         10000))
        return QStringLiteral("(nothing)");
    if (auto *changes = qobject_cast<changesdialog *>(view->changesDialog())) {
        for (int i = 0; i < changes->table()->rowCount(); ++i) {
            if (listed)
                listed->append(changes->table()->item(i, 0)->text());
            if (inVu)
                inVu->append(changes->table()->item(i, 1)->text());
        }
        QTest::keyClick(view->changesDialog(), Qt::Key_Return);
    }
    if (!QTest::qWaitFor([&] { return window->messageBox() != nullptr; }, 60000))
        return QStringLiteral("(no message)");
    (void)QTest::qWaitFor([&] { return view->jobType() == 0; }, 5000);
    const QString text = window->messageBox()->text();
    dismissMessage();
    return text;
}

void tst_E2eVusim::dismissMessage()
{
    QMessageBox *box = window->messageBox();
    if (!box)
        return;
    QPushButton *close = buttonWithText(box, translate(QStringLiteral("$L_CalibOK_close")));
    (close ? close : qobject_cast<QPushButton *>(box->buttons().first()))->click();
    QTRY_VERIFY(window->messageBox() == nullptr);
}

// Every value the master sets goes to the VU, also one equal to what the page read: typed
// 600 then 6000 over the VU's 6000, B6 switched off and on again. Values are written when the
// master finishes them (Enter), not at every keystroke.
void tst_E2eVusim::b6b7WritesReachTheVu()
{
    QVERIFY(openCalibration(QStringLiteral("b6b7")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    B6B7dialog *dialog = openB6B7();
    QVERIFY(dialog);
    QVERIFY(!dialog->drivesGenerator());
    // On opening: the page's K (8000) to 63768 and 63773, and B6 on, as the page has it.
    QTRY_COMPARE(written(), QStringList({"F918=401F", "F91D=401F", "0179=01"}));
    QVERIFY(sim->ok(QStringLiteral("written clear")));

    Ui::B6B7dialog *form = dialog->form();
    QCOMPARE(form->VUB6Constant->value(), 6000);
    typeInto(form->VUB6Constant, QStringLiteral("600"));
    typeInto(form->VUB6Constant, QStringLiteral("6000"));
    // one write per finished value, none per keystroke
    QTRY_COMPARE(written(), QStringList({"0018=5802", "0018=7017"}));
    QCOMPARE(sim->command(QStringLiteral("get 0018")), QStringLiteral("OK 7017"));

    QVERIFY(sim->ok(QStringLiteral("written clear")));
    form->USEB6->setChecked(false);
    form->USEB6->setChecked(true);
    QTRY_COMPARE(written(), QStringList({"0179=00", "0179=01"}));
    QCOMPARE(sim->command(QStringLiteral("get 0179")), QStringLiteral("OK 01"));

    // B7 on with 7200, a test speed; OK puts them on the page and stops the test speed.
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    form->USEB7->setChecked(true);
    typeInto(form->VUB7Constant, QStringLiteral("7200"));
    typeInto(form->TestSpeed, QStringLiteral("60"));
    QTRY_COMPARE(written(), QStringList({"0164=01", "0019=201C", "005A=3C"}));
    form->pushButton->click();
    QTRY_VERIFY(!window->b6b7Dialog());
    QTRY_COMPARE(written().value(3), QStringLiteral("005A=00"));
    QCOMPARE(pageValue("VUB7Constant"), 7200);
    QCOMPARE(pageValue("USEB7"), 1);

    // The VU holds what the page shows: the list of changes offers none of the outputs, and
    // shows what the VU holds now.
    QTRY_COMPARE_WITH_TIMEOUT(window->view()->jobType(), 0, 20000);
    QStringList listed;
    write(&listed);
    for (const char *name : {"CALIB_VUB6Constant", "CALIB_VUB7Constant", "CALIB_USEB6", "CALIB_USEB7"})
        QVERIFY2(!listed.contains(translate(QStringLiteral("$") + QLatin1String(name))),
                 qPrintable(listed.join(", ")));
    const calibrationfile file = [&] {
        calibrationfile f;
        f.load(window->lastSavedCalibration());
        return f;
    }();
    QCOMPARE(file.getInteger(QByteArrayLiteral("VUB7Constant")), 7200);
    QCOMPARE(file.getInteger(QByteArrayLiteral("VUB6Constant")), 6000);
}

// A VU constant above 64255 (the box's range) is shown as it is and marked; OK without a
// change writes nothing for it and puts it on the page unchanged.
void tst_E2eVusim::b6b7ValueAboveRange()
{
    QVERIFY(sim->ok(QStringLiteral("set 0018 E8FD"))); // 65000
    QVERIFY(openCalibration(QStringLiteral("above")));
    B6B7dialog *dialog = openB6B7();
    QVERIFY(dialog);
    auto *b6 = dialog->form()->VUB6Constant;
    QCOMPARE(b6->value(), 65000);
    QVERIFY(b6->property("outsideValue").toBool());
    QVERIFY(!b6->toolTip().isEmpty());
    QVERIFY(!dialog->form()->VUB7Constant->property("outsideValue").toBool());
    const QString screens = qEnvironmentVariable("KORVAN_SCREENS");
    if (!screens.isEmpty()) {
        QDir().mkpath(screens);
        QTest::qWait(300);
        dialog->grab().save(QStringLiteral("%1/b6b7_outside_%2.png").arg(screens, language()));
        window->grab().save(QStringLiteral("%1/b6b7_outside_window_%2.png").arg(screens, language()));
    }
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    dialog->form()->pushButton->click();
    QTRY_VERIFY(!window->b6b7Dialog());
    QTRY_VERIFY(written().contains(QStringLiteral("005A=00")));
    QVERIFY(!written().join(' ').contains(QLatin1String("0018=")));
    QCOMPARE(pageValue("VUB6Constant"), 65000);
    QCOMPARE(sim->command(QStringLiteral("get 0018")), QStringLiteral("OK E8FD"));
}

// A page without a K (the VU gave neither K nor the W that K follows) gives the outputs no K:
// nothing to 63768/63773, never a 0.
void tst_E2eVusim::b6b7WithoutK()
{
    QVERIFY(sim->ok(QStringLiteral("unset F918")));
    QVERIFY(sim->ok(QStringLiteral("unset F91D")));
    QVERIFY(openCalibration(QStringLiteral("nok")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    QVERIFY(sim->ok(QStringLiteral("writelog clear")));
    B6B7dialog *dialog = openB6B7();
    QVERIFY(dialog);
    typeInto(dialog->form()->TestSpeed, QStringLiteral("30"));
    QTRY_COMPARE(written(), QStringList({"0179=01", "005A=1E"}));
    const QString log = sim->command(QStringLiteral("writelog"));
    QVERIFY2(!log.contains(QLatin1String("F918")) && !log.contains(QLatin1String("F91D")), qPrintable(log));
    dialog->reject();
    QTRY_VERIFY(!window->b6b7Dialog());
}

// The test speed's stop reaches the VU on the main menu, and when the VU that was lost with
// the dialog open is back; the page's own read of the test speed (0) does not keep it back.
void tst_E2eVusim::testSpeedStops()
{
    QVERIFY(openCalibration(QStringLiteral("stops")));
    B6B7dialog *dialog = openB6B7();
    QVERIFY(dialog);
    QTRY_VERIFY(written().contains(QStringLiteral("0179=01")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    typeInto(dialog->form()->TestSpeed, QStringLiteral("50"));
    QTRY_COMPARE(written(), QStringList({"005A=32"}));
    window->showMainMenu();
    QVERIFY(!window->b6b7Dialog());
    QTRY_COMPARE(written(), QStringList({"005A=32", "005A=00"}));

    // Lost: the VU stops answering while the dialog shows a test speed of 40.
    QPushButton *calibrationButton = window->menu()->button(QStringLiteral("calibration"));
    calibrationButton->click();
    QTRY_COMPARE_WITH_TIMEOUT(window->view()->jobType(), 0, 60000);
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    dialog = openB6B7();
    QVERIFY(dialog);
    QTRY_VERIFY(written().contains(QStringLiteral("0179=01")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    typeInto(dialog->form()->TestSpeed, QStringLiteral("40"));
    QTRY_COMPARE(written(), QStringList({"005A=28"}));
    QVERIFY(sim->ok(QStringLiteral("silent on")));
    QTRY_VERIFY_WITH_TIMEOUT(!window->b6b7Dialog(), 30000);
    QVERIFY(sim->ok(QStringLiteral("silent off")));
    QTRY_COMPARE_WITH_TIMEOUT(written(), QStringList({"005A=28", "005A=00"}), 60000);
}

// After the W dialog's OK the script asks; "Write" to a VU that refuses W: the VU's K is
// written and confirmed, W not. The page shows what the VU holds, the measured W stays as a
// change, a message says so. The next Write against the same refusal fails and saves nothing;
// once the VU takes W, the file and the certificate hold what the VU holds.
void tst_E2eVusim::measuredWRefused()
{
    QVERIFY(sim->ok(QStringLiteral("refuse-write F91D")));
    QVERIFY(openCalibration(QStringLiteral("wrefused")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    window->activeHost()->calibrationEvent(42322); // the dialog's OK with that average
    QTRY_VERIFY_WITH_TIMEOUT(window->messageBox() != nullptr, 10000);
    QPushButton *yes = buttonWithText(window->messageBox(), translate(QStringLiteral("$L_ChangeKW_yes")));
    QVERIFY(yes);
    yes->click();
    QTRY_VERIFY_WITH_TIMEOUT(window->messageBox() != nullptr &&
                                 window->messageBox()->text() ==
                                     translate(QStringLiteral("$L_MeasuredNotWritten")),
                             60000);
    dismissMessage();
    QVERIFY(!window->messageBox());
    // The VU took K (63768) and refused W (63773).
    QCOMPARE(written(), QStringList({"F918=52A5"}));
    QCOMPARE(sim->command(QStringLiteral("get F91D")), QStringLiteral("OK 401F"));
    QCOMPARE(pageValue("W_VehicleCharacteristicConstant"), 42322);
    QCOMPARE(pageValue("K_ConstantOfRecordingEquipment"), 42322);

    // Write: W listed with the VU's 8000, refused again: no file.
    QStringList listed, inVu;
    const QString failed = write(&listed, &inVu);
    QCOMPARE(failed, translate(QStringLiteral("$L_WriteFailed")));
    const int wRow = int(listed.indexOf(translate(QStringLiteral("$CALIB_W_VehicleCharacteristicConstant"))));
    QVERIFY2(wRow >= 0, qPrintable(listed.join(", ")));
    QCOMPARE(inVu.value(wRow), QStringLiteral("8000"));
    QVERIFY(window->lastSavedCalibration().isEmpty());

    // The VU takes W now.
    QVERIFY(sim->ok(QStringLiteral("accept F91D")));
    QCOMPARE(write(), translate(QStringLiteral("$L_WriteOKCalib")));
    QCOMPARE(sim->command(QStringLiteral("get F91D")), QStringLiteral("OK 52A5"));
    calibrationfile file;
    QVERIFY(file.load(window->lastSavedCalibration()));
    QCOMPARE(file.getInteger(QByteArrayLiteral("W_VehicleCharacteristicConstant")), 42322);
    QCOMPARE(file.getInteger(QByteArrayLiteral("K_ConstantOfRecordingEquipment")), 42322);
    QCOMPARE(file.getInteger(QByteArrayLiteral("L_TyreCircumference")), 3150);
    // The VU gave no clock: the order date is this visit's, never 1970.
    QCOMPARE(QDateTime::fromSecsSinceEpoch(file.getInteger(QByteArrayLiteral("OrderDate"))).date(),
             QDate::currentDate());
    // The index row carries the same date, so the list's default date window shows it.
    QList<calibrationrecord> rows;
    window->db()->getCalibrations(rows);
    QVERIFY(!rows.isEmpty());
    QCOMPARE(rows.first().OrderDate, qint32(file.getInteger(QByteArrayLiteral("OrderDate"))));
    const QString certificate = certificateText(file);
    QVERIFY2(certificate.contains(QLatin1String("42322")), qPrintable(certificate));
    QVERIFY2(certificate.contains(QLatin1String("3150")), qPrintable(certificate));
    QVERIFY2(!certificate.contains(QLatin1String("1970")), qPrintable(certificate));
    QVERIFY2(certificate.contains(QDate::currentDate().toString(QStringLiteral("dd.MM.yyyy"))),
             qPrintable(certificate));

    // Nothing changed since: a Write sends nothing and saves no file.
    const QString saved = window->lastSavedCalibration();
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    QCOMPARE(write(), translate(QStringLiteral("$L_NothingToWrite")));
    QCOMPARE(written(), QStringList());
    QCOMPARE(window->lastSavedCalibration(), saved);
    QCOMPARE(QDir(QFileInfo(saved).absolutePath()).entryList({QStringLiteral("*.clb")}, QDir::Files).size(),
             1);
}

// "Do not write": nothing goes to the VU; the measured W stays on the page as a change for the
// Write, which writes it with the calibration. The workshop number is written once.
void tst_E2eVusim::measuredWNotWritten()
{
    QVERIFY(openCalibration(QStringLiteral("wlater")));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    window->activeHost()->calibrationEvent(8123);
    QTRY_VERIFY_WITH_TIMEOUT(window->messageBox() != nullptr, 10000);
    QPushButton *no = buttonWithText(window->messageBox(), translate(QStringLiteral("$L_ChangeKW_no")));
    QVERIFY(no);
    no->click();
    QTRY_COMPARE(pageValue("W_VehicleCharacteristicConstant"), 8123);
    QTest::qWait(500);
    QCOMPARE(written(), QStringList());

    QStringList listed;
    QCOMPARE(write(&listed), translate(QStringLiteral("$L_WriteOKCalib")));
    QVERIFY2(listed.contains(translate(QStringLiteral("$CALIB_W_VehicleCharacteristicConstant"))),
             qPrintable(listed.join(", ")));
    QVERIFY2(listed.contains(translate(QStringLiteral("$CALIB_FBUNumber"))), qPrintable(listed.join(", ")));
    const QStringList took = written();
    QVERIFY2(took.contains(QStringLiteral("F91D=BB1F")), qPrintable(took.join(' ')));
    QVERIFY2(took.contains(QStringLiteral("F19A=08A30000000000000000")), qPrintable(took.join(' ')));
    calibrationfile file;
    QVERIFY(file.load(window->lastSavedCalibration()));
    QCOMPARE(file.getInteger(QByteArrayLiteral("W_VehicleCharacteristicConstant")), 8123);

    // The VU holds the workshop number now: the next Write (a new tyre size) does not list it.
    QTRY_COMPARE_WITH_TIMEOUT(window->view()->jobType(), 0, 20000);
    window->view()->setValue(QStringLiteral("L_TyreCircumference"), [] {
        ParameterValue v;
        v.value = 3160;
        return v;
    }());
    listed.clear();
    QCOMPARE(write(&listed), translate(QStringLiteral("$L_WriteOKCalib")));
    QVERIFY2(!listed.contains(translate(QStringLiteral("$CALIB_FBUNumber"))), qPrintable(listed.join(", ")));
}

// The VU is lost and comes back holding other values (changed meanwhile by another tool): the
// page learns them, keeps the master's edit, and the list of changes shows what the VU holds now.
void tst_E2eVusim::reconnectionRereads()
{
    QVERIFY(openCalibration(QStringLiteral("reconnect")));
    window->view()->setValue(QStringLiteral("W_VehicleCharacteristicConstant"), [] {
        ParameterValue v;
        v.value = 8100;
        return v;
    }());
    QVERIFY(sim->ok(QStringLiteral("silent on")));
    QTRY_VERIFY_WITH_TIMEOUT(window->currentLink() == nullptr, 30000);
    QVERIFY(sim->ok(QStringLiteral("set F91D 721F"))); // W 8050
    QVERIFY(sim->ok(QStringLiteral("set F91C 620C"))); // L 3170
    QVERIFY(sim->ok(QStringLiteral("silent off")));
    QTRY_COMPARE_WITH_TIMEOUT(pageValue("L_TyreCircumference"), 3170, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(window->view()->jobType(), 0, 30000);
    QCOMPARE(pageValue("W_VehicleCharacteristicConstant"), 8100);

    QStringList listed, inVu;
    QCOMPARE(write(&listed, &inVu), translate(QStringLiteral("$L_WriteOKCalib")));
    const int wRow = int(listed.indexOf(translate(QStringLiteral("$CALIB_W_VehicleCharacteristicConstant"))));
    QVERIFY2(wRow >= 0, qPrintable(listed.join(", ")));
    QCOMPARE(inVu.value(wRow), QStringLiteral("8050"));
    QVERIFY2(!listed.contains(translate(QStringLiteral("$CALIB_L_TyreCircumference"))),
             qPrintable(listed.join(", ")));
    QCOMPARE(sim->command(QStringLiteral("get F91D")), QStringLiteral("OK A41F"));
}

int main(int argc, char **argv)
{
    QTemporaryDir root;
    g_root = root.path();
    qputenv("HOME", root.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/xdg-config")).toUtf8());
    qputenv("XDG_DATA_HOME", (root.path() + QStringLiteral("/xdg-data")).toUtf8());
    qputenv("KORVAN_CONFIG_DIR", configDir().toUtf8());
    QApplication app(argc, argv);
    tst_E2eVusim test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_vusim.moc"
