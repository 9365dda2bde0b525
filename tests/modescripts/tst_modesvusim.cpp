// The mode scripts in the program's own script host, with the real dictionary, query manager,
// calibration view and a link to the VU simulator: what the master did not choose never
// reaches the VU.
//  - values the editors would not offer (a nation outside the list, a constant beyond the
//    dictionary's range) are shown as they are, and a Write that changes something else
//    leaves them untouched in the VU;
//  - a calibration file loaded into the page brings the vehicle's data, not the dates and
//    the odometer of the visit it was saved on;
//  - the page's own commands (sensor pairing, the signal page's Apply, the test print, the
//    communication unit's settings) send exactly what the master chose, and nothing else.

#include "calibrationfile.h"
#include "calibrationview.h"
#include "calibrationviewfile.h"
#include "changesdialog.h"
#include "dictionaryscript.h"
#include "emu_socket.h"
#include "kvcalibrationbutton.h"
#include "kvcalibrationrow.h"
#include "languagetexts.h"
#include "linkfactory.h"
#include "log.h"
#include "luascripthost.h"
#include "querymanager.h"
#include "tabwidget.h"
#include "vusimprocess.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <mutex>

namespace {

struct Message
{
    QString text;
    int type;
};

class WalkHost final : public QueryManager
{
  public:
    WalkHost() : QueryManager(QueryManagerHooks{runDictionaryScript, createRealLink, createEmulatedLink}) {}
    ~WalkHost() override { stopManagerThread(); }

    void setValue(const QString &name, const ParameterValue &record, int flag) override
    {
        view->setValue(name, record);
        if (flag >= 0)
            view->setEnabled(name.toUtf8(), flag);
    }
    bool getValue(const QString &name, ParameterValue &record) override
    {
        return view->getValue(name, record);
    }
    void showMessage(const QString &, const QString &message, int type, int) override
    {
        const std::lock_guard locker(mutex);
        messages.append({message, type});
    }
    QString workshopCardNumber() override { return QStringLiteral("2211"); }
    QString dataFolder() override { return folder.path(); }

    QList<Message> takeMessages()
    {
        const std::lock_guard locker(mutex);
        return std::exchange(messages, {});
    }
    int messageCount()
    {
        const std::lock_guard locker(mutex);
        return int(messages.size());
    }

    calibrationview *view = nullptr;
    QTemporaryDir folder;
    std::mutex mutex;
    QList<Message> messages;
};

kvcalibrationrow *rowOf(calibrationview &view, const char *name)
{
    return qobject_cast<kvcalibrationrow *>(view.element(QString::fromLatin1(name)));
}

// The page's button that sends this event, its page brought to the front.
QPushButton *pageButton(calibrationview &view, const char *event)
{
    auto *element = qobject_cast<kvcalibrationbutton *>(view.element(QString::fromLatin1(event)));
    if (!element)
        return nullptr;
    if (view.tabs() && element->owningPage())
        view.tabs()->setCurrentIndex(view.tabs()->indexOf(element->owningPage()));
    return element->pushButton();
}

// Zero-filled field of the communication unit's settings.
QByteArray field(const QByteArray &text, int size)
{
    return text.leftJustified(size, '\0', true);
}

} // namespace

class TestModesVusim : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void outsideValuesKept_data();
    void outsideValuesKept();
    void loadKeepsTheVisit_data();
    void loadKeepsTheVisit();
    void paddingTrimmedAndRestored();
    void sensorPairing();
    void signalLimitsApplied();
    void testPrintWaitsForThePrinter();
    void communicationUnitSettings();

  private:
    // Opens the mode on the simulator and waits until its read job ended.
    void openMode(const QString &script);
    // Presses Write, confirms the list of changes (their labels into listed) and waits for
    // the script's closing message.
    Message write(QStringList *listed = nullptr);
    int shots = 0;

    std::unique_ptr<VusimProcess> sim;
    std::unique_ptr<WalkHost> host;
    std::unique_ptr<calibrationview> view;
    std::unique_ptr<ScriptHost> scriptHost;
};

void TestModesVusim::initTestCase()
{
    setLogToStderr(qEnvironmentVariableIsSet("KORVAN_LOG"));
    // KORVAN_SCREENS=<folder> saves the page with the marked value; KORVAN_SCREENS_LANG=ru
    // takes the Russian texts for it (the checks below need the English ones).
    const QString lang = qEnvironmentVariable("KORVAN_SCREENS_LANG", QStringLiteral("en"));
    QVERIFY(LanguageTexts::load(
        QStringLiteral(KORVAN_SOURCE_DIR "/resources/languages/language_%1.txt").arg(lang)));
}

void TestModesVusim::init()
{
    // Hardware 5: "VUSensorUsage" is four bytes there.
    sim = std::make_unique<VusimProcess>(QStringList{"--mode", "adapter", "--hw-version", "5"});
    QVERIFY2(sim->start(), qPrintable(sim->errorString()));
    host = std::make_unique<WalkHost>();
    view = std::make_unique<calibrationview>(host.get());
    view->resize(1280, 640);
    view->show();
    host->view = view.get();
    host->setView(view.get());
    host->startManagerThread();
}

void TestModesVusim::cleanup()
{
    if (host)
        host->setActiveHost(nullptr);
    scriptHost.reset();
    if (host) {
        host->stopManagerThread();
        host->view = nullptr;
        host->setView(nullptr);
    }
    view.reset();
    host.reset();
    sim.reset();
}

void TestModesVusim::openMode(const QString &script)
{
    host->addLink(sim->ptyPath(), sim->ptyPath());
    QTRY_VERIFY_WITH_TIMEOUT(host->currentLink() != nullptr, 20000);
    scriptHost = createHost(host.get(), script, true);
    QVERIFY(scriptHost);
    host->setActiveHost(scriptHost.get());
    QTRY_VERIFY_WITH_TIMEOUT(view->jobType() == 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 60000);
}

Message TestModesVusim::write(QStringList *listed)
{
    host->takeMessages();
    view->onWriteClicked();
    // The master sees the changes and confirms them with Enter.
    if (!QTest::qWaitFor([&] { return view->changesDialog() != nullptr; }, 10000))
        return {QStringLiteral("(no list of changes)"), -1};
    auto *changes = qobject_cast<changesdialog *>(view->changesDialog());
    if (listed && changes) {
        for (int i = 0; i < changes->table()->rowCount(); ++i)
            listed->append(changes->table()->item(i, 0)->text());
    }
    const QString screens = qEnvironmentVariable("KORVAN_SCREENS");
    if (!screens.isEmpty())
        view->changesDialog()->grab().save(QStringLiteral("%1/changes_%2.png").arg(screens).arg(++shots));
    QTest::keyClick(view->changesDialog(), Qt::Key_Return);
    if (!QTest::qWaitFor([&] { return host->messageCount() > 0; }, 60000))
        return {QStringLiteral("(no message)"), -1};
    (void)QTest::qWaitFor([&] { return view->jobType() == 0; }, 5000);
    return host->takeMessages().first();
}

void TestModesVusim::outsideValuesKept_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("raw");
    QTest::addColumn<qint64>("shown");

    // Family 1 numbers are little-endian.
    QTest::newRow("nation outside the list") << "configuration"
                                             << "VehicleRegistrationNation"
                                             << "F97D"
                                             << "C8" << qint64(200);
    QTest::newRow("W above the range") << "configuration"
                                       << "W_VehicleCharacteristicConstant"
                                       << "F91D"
                                       << "FFFF" << qint64(0xFFFF);
    QTest::newRow("sensor usage, four bytes") << "configuration"
                                              << "VUSensorUsage"
                                              << "214"
                                              << "00010000" << qint64(0x100);
    QTest::newRow("speed above 250") << "firstturnon"
                                     << "SpeedAuthorised"
                                     << "F92C"
                                     << "FF" << qint64(255);
    // Cyrillic letters that look like Latin ones (code page 1251): the VIN field's pattern
    // refuses them as typed
    QTest::newRow("VIN with Cyrillic letters") << "configuration"
                                               << "VehicleIdentificationNumber"
                                               << "F190"
                                               << QString::fromLatin1(QByteArray("\xD5\xD2\xC0"
                                                                                 "210990Y1234567")
                                                                          .toHex()
                                                                          .toUpper())
                                               << qint64(0);
}

// The VU holds a value that the page's editor would not offer. The page shows it as it is,
// marked, and a Write of another change sends nothing for it: the VU keeps it.
void TestModesVusim::outsideValuesKept()
{
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(QString, id);
    QFETCH(QString, raw);
    QFETCH(qint64, shown);

    QVERIFY(sim->ok(QStringLiteral("set %1 %2").arg(id, raw)));
    // The constants a calibration needs, so that its Write goes through.
    QVERIFY(sim->ok(QStringLiteral("set F91C 4E0C"))); // L = 3150
    if (name != QLatin1String("W_VehicleCharacteristicConstant"))
        QVERIFY(sim->ok(QStringLiteral("set F91D 401F"))); // W = 8000
    openMode(script);

    kvcalibrationrow *row = rowOf(*view, name.toLatin1().constData());
    QVERIFY(row);
    QTRY_VERIFY_WITH_TIMEOUT(row->editor()->isEnabled(), 5000);
    QVERIFY(row->showsOutsideValue());
    QVERIFY(!row->editor()->toolTip().isEmpty());
    const QString screens = qEnvironmentVariable("KORVAN_SCREENS");
    if (!screens.isEmpty()) {
        QDir().mkpath(screens);
        if (view->tabs() && row->owningPage())
            view->tabs()->setCurrentIndex(view->tabs()->indexOf(row->owningPage()));
        view->resize(1280, 720);
        QTest::qWait(200); // let the page lay itself out for the picture
        view->grab().save(
            QStringLiteral("%1/outside_%2_%3.png")
                .arg(screens, name, qEnvironmentVariable("KORVAN_SCREENS_LANG", QStringLiteral("en"))));
    }
    const QString vinText = QStringLiteral("\u0425\u0422\u0410210990Y1234567");
    if (auto *edit = qobject_cast<QLineEdit *>(row->editor())) {
        QCOMPARE(edit->text(), vinText);
        QCOMPARE(edit->toolTip(), translate(QStringLiteral("$CALIB_TextNotAccepted")));
    } else if (auto *combo = qobject_cast<QComboBox *>(row->editor())) {
        QCOMPARE(combo->currentData().toLongLong(), shown);
        QCOMPARE(combo->currentText(), translate(QStringLiteral("$CALIB_ValueNotInList")).arg(shown));
    } else {
        auto *spin = qobject_cast<QSpinBox *>(row->editor());
        QVERIFY(spin);
        QCOMPARE(spin->value(), int(shown));
    }
    ParameterValue onPage;
    QVERIFY(view->getValue(name, onPage));
    if (qobject_cast<QLineEdit *>(row->editor()))
        QCOMPARE(onPage.text, vinText);
    else
        QCOMPARE(onPage.value, shown);

    // The master changes the tyre circumference only.
    auto *tyre = qobject_cast<QSpinBox *>(rowOf(*view, "L_TyreCircumference")->editor());
    QVERIFY(tyre && tyre->isEnabled());
    tyre->setValue(3160);

    QStringList listed;
    const Message done = write(&listed);
    QVERIFY2(done.type == 2 || done.type == 3, qPrintable(done.text));
    // The list of changes names the tyre circumference and not the value left alone.
    QVERIFY2(listed.contains(translate(QStringLiteral("$CALIB_L_TyreCircumference"))),
             qPrintable(listed.join(", ")));
    QVERIFY2(!listed.contains(row->caption()), qPrintable(listed.join(", ")));
    QCOMPARE(sim->command(QStringLiteral("get F91C")), QStringLiteral("OK 580C"));
    QCOMPARE(sim->command(QStringLiteral("get %1").arg(id)), QStringLiteral("OK %1").arg(raw));
}

void TestModesVusim::loadKeepsTheVisit_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("quick calibration") << "firstturnon";
    QTest::newRow("calibration") << "calibration";
}

// A file saved at an earlier visit is loaded into the page: the vehicle's data come from it;
// the odometer and the dates stay those of this visit (the VU's, and today's proposals).
void TestModesVusim::loadKeepsTheVisit()
{
    QFETCH(QString, script);
    QVERIFY(sim->ok(QStringLiteral("set F91C 4E0C")));
    QVERIFY(sim->ok(QStringLiteral("set F91D 401F")));
    QVERIFY(sim->ok(QStringLiteral("set F912 10270000"))); // odometer 10,000 (three decimals: 10.000)
    QVERIFY(sim->ok(QStringLiteral("set F922 060128")));   // next calibration 1 June 2013 in the VU
    openMode(script);

    auto *next = qobject_cast<QDateTimeEdit *>(rowOf(*view, "NextCalibrationDate")->editor());
    QVERIFY(next);
    // The proposal: 1095 days from today, the documents form's default too.
    QTRY_VERIFY_WITH_TIMEOUT(std::abs(QDate::currentDate().daysTo(next->date()) - 1095) <= 1, 5000);
    const QDateTime proposed = next->dateTime();
    ParameterValue odometer;
    QVERIFY(view->getValue(QStringLiteral("HighResOdometer"), odometer));
    QCOMPARE(odometer.value, 10000);

    calibrationfile old;
    old.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), QStringLiteral("A123BC"), 0);
    old.setValue(QByteArrayLiteral("TyreSize"), QStringLiteral("315/80R22.5"), 0);
    old.setValue(QByteArrayLiteral("L_TyreCircumference"), QString(), 3170);
    old.setValue(QByteArrayLiteral("NextCalibrationDate"), QStringLiteral("01.02.2019"), 1549000000);
    old.setValue(QByteArrayLiteral("HighResOdometer"), QStringLiteral("5.000"), 5000);
    old.setValue(QByteArrayLiteral("CalibrationDate"), QStringLiteral("01.02.2017"), 1485900000);
    old.setValue(QByteArrayLiteral("CurrentDateTime"), QStringLiteral("01.02.2017 10:00:00"), 1485943200);
    calibrationviewfile::apply(*view, old);
    QCoreApplication::processEvents();

    ParameterValue v;
    QVERIFY(view->getValue(QStringLiteral("VehicleRegistrationNumber"), v));
    QCOMPARE(v.text, QStringLiteral("A123BC"));
    QCOMPARE(next->dateTime(), proposed);
    QVERIFY(view->getValue(QStringLiteral("HighResOdometer"), v));
    QCOMPARE(v.value, 10000);

    const Message done = write();
    QCOMPARE(done.type, 2);
    // What reached the VU: the vehicle's data from the file, the odometer untouched, the
    // next calibration as proposed today.
    QCOMPARE(sim->command(QStringLiteral("get F91C")), QStringLiteral("OK 620C"));
    QCOMPARE(sim->command(QStringLiteral("get F912")), QStringLiteral("OK 10270000"));
    const QString nextRaw = sim->command(QStringLiteral("get F922"));
    const QDate nextDate = proposed.date();
    QCOMPARE(nextRaw, QString::asprintf("OK %02X%02X%02X", nextDate.month(), nextDate.day() * 4 - 3,
                                        nextDate.year() - 1985));
}

// Fixed-length texts come from the VU padded (the registration number with blanks, the tyre
// size with zero bytes): the page shows them without the padding, an untouched one is not
// written back, and a changed one reaches the VU padded to its field again.
void TestModesVusim::paddingTrimmedAndRestored()
{
    QVERIFY(sim->ok(QStringLiteral("set F91C 4E0C")));
    QVERIFY(sim->ok(QStringLiteral("set F91D 401F")));
    const QString vrn =
        QStringLiteral("01413132334243") + QStringLiteral("20").repeated(7); // "A123BC", 14 bytes
    QVERIFY(sim->ok(QStringLiteral("set F97E ") + vrn));
    QVERIFY(sim->ok(QStringLiteral("set F921 3331352F3830523232000000000000"))); // "315/80R22", 15 bytes
    openMode(QStringLiteral("firstturnon"));

    ParameterValue v;
    QVERIFY(view->getValue(QStringLiteral("VehicleRegistrationNumber"), v));
    QCOMPARE(v.text, QStringLiteral("A123BC"));
    QVERIFY(view->getValue(QStringLiteral("TyreSize"), v));
    QCOMPARE(v.text, QStringLiteral("315/80R22"));

    auto *tyre = qobject_cast<QLineEdit *>(rowOf(*view, "TyreSize")->editor());
    QVERIFY(tyre && tyre->isEnabled());
    tyre->setText(QStringLiteral("315/70R22.5"));
    QStringList listed;
    const Message done = write(&listed);
    QCOMPARE(done.type, 2);
    QVERIFY2(!listed.contains(translate(QStringLiteral("$CALIB_VehicleRegistrationNumber"))),
             qPrintable(listed.join(", ")));
    QCOMPARE(sim->command(QStringLiteral("get F97E")), QStringLiteral("OK ") + vrn);
    QCOMPARE(sim->command(QStringLiteral("get F921")), QStringLiteral("OK 3331352F37305232322E3500000000"));
}

// Pairing is a command, not a row: the button writes PairingStart := 1 and nothing else, and
// the sensor rows then show what the VU paired with. A VU that refuses it gets nothing and
// the master is told.
void TestModesVusim::sensorPairing()
{
    QVERIFY(sim->ok(QStringLiteral("set F91C 4E0C")));
    QVERIFY(sim->ok(QStringLiteral("set F91D 401F")));
    QVERIFY(sim->ok(QStringLiteral("set 0033 00")));               // PairingStart
    QVERIFY(sim->ok(QStringLiteral("set 0034 00")));               // PairingStatus: not paired
    QVERIFY(sim->ok(QStringLiteral("set 0030 0000000000000000"))); // sensor serial
    QVERIFY(sim->ok(QStringLiteral("set 0031 2020202020202020"))); // approval number
    openMode(QStringLiteral("calibration"));
    QVERIFY(sim->ok(QStringLiteral("written clear")));

    QPushButton *pair = pageButton(*view, "PairingStart");
    QVERIFY(pair);
    QTRY_VERIFY(pair->isEnabled());

    // Refused: nothing stored, an error shown.
    QVERIFY(sim->ok(QStringLiteral("refuse 0033 22")));
    host->takeMessages();
    QTest::mouseClick(pair, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(host->messageCount() > 0, 20000);
    const QList<Message> shown = host->takeMessages();
    QCOMPARE(shown.first().type, 1);
    QCOMPARE(sim->command(QStringLiteral("written")), QStringLiteral("OK -"));
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);

    // The VU pairs: its sensor rows change, and the page shows them after the command.
    QVERIFY(sim->ok(QStringLiteral("accept 0033")));
    QVERIFY(sim->ok(QStringLiteral("set 0034 01")));
    QVERIFY(sim->ok(QStringLiteral("set 0030 0102030405060708")));
    QVERIFY(sim->ok(QStringLiteral("set 0031 4532333435363738"))); // "E2345678"
    QTRY_VERIFY(pair->isEnabled());
    QTest::mouseClick(pair, Qt::LeftButton);
    ParameterValue v;
    QTRY_VERIFY_WITH_TIMEOUT(view->getValue(QStringLiteral("SensorApprovalNumber"), v) &&
                                 v.text == QLatin1String("E2345678"),
                             20000);
    QTRY_VERIFY(view->getValue(QStringLiteral("SensorSerianNumber"), v) &&
                v.text == QLatin1String("0807060504030201"));
    QTRY_VERIFY(view->getValue(QStringLiteral("PairingStatus"), v) && v.value == 1);
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);
    QCOMPARE(sim->command(QStringLiteral("written")), QStringLiteral("OK 0033=01"));
    QCOMPARE(host->messageCount(), 0);
}

// The four signal levels go to the VU as one value when the master presses Apply, as the
// master set them (hundredths of a volt, four 16-bit numbers low byte first). Another change
// on the page waits for Write.
void TestModesVusim::signalLimitsApplied()
{
    QVERIFY(sim->ok(QStringLiteral("set 017C 0A003200C800C201"))); // 0.10, 0.50, 2.00, 4.50 V
    QVERIFY(sim->ok(QStringLiteral("set 017D 00")));               // open collector off
    openMode(QStringLiteral("configuration"));
    QVERIFY(sim->ok(QStringLiteral("written clear")));

    auto spin = [this](const char *name) {
        return qobject_cast<QDoubleSpinBox *>(rowOf(*view, name)->editor());
    };
    QDoubleSpinBox *zeroMax = spin("IMPULSE_DATA_ZERO_MAX");
    QDoubleSpinBox *impMin = spin("IMPULSE_DATA_IMP_MIN");
    QVERIFY(zeroMax && impMin);
    // The values reach the editors queued, after the rows were enabled.
    QTRY_COMPARE(spin("IMPULSE_DATA_IMP_MAX")->value(), 4.50);
    QVERIFY(zeroMax->isEnabled());
    QCOMPARE(spin("IMPULSE_DATA_ZERO_MIN")->value(), 0.10);
    QCOMPARE(zeroMax->value(), 0.50);
    QCOMPARE(impMin->value(), 2.00);

    zeroMax->setValue(0.75);
    impMin->setValue(2.25);
    auto *openCollector = qobject_cast<QCheckBox *>(rowOf(*view, "IMPULSE_DATA_OC")->editor());
    QVERIFY(openCollector);
    QTRY_VERIFY(openCollector->isEnabled());
    openCollector->setChecked(true);

    QPushButton *apply = pageButton(*view, "IMPULSE_DATA_APPLY");
    QVERIFY(apply && apply->isEnabled());
    QTest::mouseClick(apply, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(sim->command(QStringLiteral("get 017C")), QStringLiteral("OK 0A004B00E100C201"),
                              20000);
    QTRY_COMPARE_WITH_TIMEOUT(view->jobType(), 0, 20000);
    QCOMPARE(sim->command(QStringLiteral("written")), QStringLiteral("OK 017C=0A004B00E100C201"));
    QCOMPARE(sim->command(QStringLiteral("get 017D")), QStringLiteral("OK 00"));
    QCOMPARE(host->messageCount(), 0);
}

// The test print asks the printer first: a busy printer prints nothing (no job opened), a
// ready one the caption and a full ruler line; no setting is written either way.
void TestModesVusim::testPrintWaitsForThePrinter()
{
    openMode(QStringLiteral("configuration"));
    QVERIFY(sim->ok(QStringLiteral("written clear")));
    QPushButton *print = pageButton(*view, "TestPrint");
    QVERIFY(print);
    QTRY_VERIFY(print->isEnabled());

    QVERIFY(sim->ok(QStringLiteral("printer off")));
    QTest::mouseClick(print, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(sim->counters().value(QStringLiteral("printer_polls")) >= 1, 20000);

    QVERIFY(sim->ok(QStringLiteral("printer on")));
    QTest::mouseClick(print, Qt::LeftButton);
    const QByteArray expected =
        translate(QStringLiteral("$L_TestPrint")).toLatin1() + "\n123456789012345678901234";
    QTRY_COMPARE_WITH_TIMEOUT(sim->command(QStringLiteral("printed")),
                              QStringLiteral("OK ") + QString::fromLatin1(expected.toHex().toUpper()), 30000);
    // The busy printer's job never opened: this is the only one.
    QCOMPARE(sim->command(QStringLiteral("print-jobs")), QStringLiteral("OK 1"));
    QCOMPARE(sim->command(QStringLiteral("written")), QStringLiteral("OK -"));
}

// The communication unit's settings: a changed row sends its whole setting, packed as the
// unit keeps it; settings left alone are not sent.
void TestModesVusim::communicationUnitSettings()
{
    const QByteArray sim0 =
        field("lomek", 65) + field("secret", 65) + field("1234", 9) + field("internet", 65);
    const QByteArray glonass = field("m.example.org", 128) + QByteArray::fromHex("5A4E"); // port 20058
    const QByteArray wifi = QByteArray(1, '\1') + field("depot", 65) + field("wifipass", 65);
    const QByteArray ftp = QByteArray("\x03"
                                      "ftp"
                                      "\x04"
                                      "user"
                                      "\x02"
                                      "pw",
                                      12);
    // Family 1 reaches the unit's settings 0x7020.. under tunnel commands 20, 22, 24, 26.
    QVERIFY(sim->ok(QStringLiteral("tunnel 20 ") + QString::fromLatin1(sim0.toHex())));
    QVERIFY(sim->ok(QStringLiteral("tunnel 22 ") + QString::fromLatin1(glonass.toHex())));
    QVERIFY(sim->ok(QStringLiteral("tunnel 24 ") + QString::fromLatin1(wifi.toHex())));
    QVERIFY(sim->ok(QStringLiteral("tunnel 26 ") + QString::fromLatin1(ftp.toHex())));
    openMode(QStringLiteral("configuration"));
    QVERIFY(sim->ok(QStringLiteral("written clear")));

    // The values reach the editors queued: the master edits only what the VU's values filled.
    auto *pin = qobject_cast<QLineEdit *>(rowOf(*view, "UL_SIM_PIN")->editor());
    auto *ftpHost = qobject_cast<QLineEdit *>(rowOf(*view, "UL_FTP_HOST")->editor());
    QVERIFY(pin && ftpHost);
    QTRY_COMPARE(pin->text(), QStringLiteral("1234"));
    QTRY_COMPARE(ftpHost->text(), QStringLiteral("ftp"));
    QVERIFY(pin->isEnabled() && ftpHost->isEnabled());
    ParameterValue v;
    QTRY_VERIFY(view->getValue(QStringLiteral("UL_SIM_APN"), v) && v.text == QLatin1String("internet"));
    QTRY_VERIFY(view->getValue(QStringLiteral("UL_GLONASS_PORT"), v) && v.value == 20058);
    QTRY_VERIFY(view->getValue(QStringLiteral("UL_FTP_LOGIN"), v) && v.text == QLatin1String("user"));
    pin->setText(QStringLiteral("4321"));
    ftpHost->setText(QStringLiteral("files.example.org"));

    const Message done = write();
    QCOMPARE(done.type, 3);
    const QByteArray simAfter =
        field("lomek", 65) + field("secret", 65) + field("4321", 9) + field("internet", 65);
    const QByteArray ftpAfter = QByteArray("\x11"
                                           "files.example.org"
                                           "\x04"
                                           "user"
                                           "\x02"
                                           "pw");
    QCOMPARE(sim->command(QStringLiteral("tunnel 20")),
             QStringLiteral("OK ") + QString::fromLatin1(simAfter.toHex().toUpper()));
    QCOMPARE(sim->command(QStringLiteral("tunnel 26")),
             QStringLiteral("OK ") + QString::fromLatin1(ftpAfter.toHex().toUpper()));
    QCOMPARE(sim->command(QStringLiteral("written")),
             QStringLiteral("OK T20=%1 T26=%2")
                 .arg(QString::fromLatin1(simAfter.toHex().toUpper()),
                      QString::fromLatin1(ftpAfter.toHex().toUpper())));
    QCOMPARE(sim->command(QStringLiteral("tunnel 22")),
             QStringLiteral("OK ") + QString::fromLatin1(glonass.toHex().toUpper()));
    QCOMPARE(sim->command(QStringLiteral("tunnel 24")),
             QStringLiteral("OK ") + QString::fromLatin1(wifi.toHex().toUpper()));
}

QTEST_MAIN(TestModesVusim)
#include "tst_modesvusim.moc"
