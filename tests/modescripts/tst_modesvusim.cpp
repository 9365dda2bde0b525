// The mode scripts in the program's own script host, with the real dictionary, query manager,
// calibration view and a link to the VU simulator: what the master did not choose never
// reaches the VU.
//  - values the editors would not offer (a nation outside the list, a constant beyond the
//    dictionary's range) are shown as they are, and a Write that changes something else
//    leaves them untouched in the VU;
//  - a calibration file loaded into the page brings the vehicle's data, not the dates and
//    the odometer of the visit it was saved on.

#include "calibrationfile.h"
#include "calibrationsaver.h"
#include "calibrationview.h"
#include "changesdialog.h"
#include "dictionaryscript.h"
#include "emu_socket.h"
#include "kvcalibrationrow.h"
#include "languagetexts.h"
#include "linkfactory.h"
#include "log.h"
#include "luascripthost.h"
#include "querymanager.h"
#include "tabwidget.h"
#include "vusimprocess.h"

#include <QComboBox>
#include <QDir>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMutex>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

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
    bool getValue(const QString &name, ParameterValue &record) override { return view->getValue(name, record); }
    void showMessage(const QString &, const QString &message, int type, int) override
    {
        QMutexLocker locker(&mutex);
        messages.append({message, type});
    }
    QString workshopCardNumber() override { return QStringLiteral("2211"); }
    QString dataFolder() override { return folder.path(); }

    QList<Message> takeMessages()
    {
        QMutexLocker locker(&mutex);
        return std::exchange(messages, {});
    }
    int messageCount()
    {
        QMutexLocker locker(&mutex);
        return int(messages.size());
    }

    calibrationview *view = nullptr;
    QTemporaryDir folder;
    QMutex mutex;
    QList<Message> messages;
};

kvcalibrationrow *rowOf(calibrationview &view, const char *name)
{
    return qobject_cast<kvcalibrationrow *>(view.element(QString::fromLatin1(name)));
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
    QVERIFY(LanguageTexts::load(QStringLiteral(KORVAN_SOURCE_DIR "/resources/languages/language_%1.txt").arg(lang)));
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
    QTest::newRow("nation outside the list") << "configuration" << "VehicleRegistrationNation" << "F97D" << "C8"
                                             << qint64(200);
    QTest::newRow("W above the range") << "configuration" << "W_VehicleCharacteristicConstant" << "F91D" << "FFFF"
                                       << qint64(0xFFFF);
    QTest::newRow("sensor usage, four bytes") << "configuration" << "VUSensorUsage" << "214" << "00010000"
                                              << qint64(0x100);
    QTest::newRow("speed above 250") << "firstturnon" << "SpeedAuthorised" << "F92C" << "FF" << qint64(255);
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
        QTest::qWait(200); // let the page lay itself out for the picture
        view->grab().save(QStringLiteral("%1/outside_%2.png").arg(screens, name));
    }
    if (auto *combo = qobject_cast<QComboBox *>(row->editor())) {
        QCOMPARE(combo->currentData().toLongLong(), shown);
        QCOMPARE(combo->currentText(), translate(QStringLiteral("$CALIB_ValueNotInList")).arg(shown));
    } else {
        auto *spin = qobject_cast<QSpinBox *>(row->editor());
        QVERIFY(spin);
        QCOMPARE(spin->value(), int(shown));
    }
    ParameterValue onPage;
    QVERIFY(view->getValue(name, onPage));
    QCOMPARE(onPage.value, shown);

    // The master changes the tyre circumference only.
    auto *tyre = qobject_cast<QSpinBox *>(rowOf(*view, "L_TyreCircumference")->editor());
    QVERIFY(tyre && tyre->isEnabled());
    tyre->setValue(3160);

    QStringList listed;
    const Message done = write(&listed);
    QVERIFY2(done.type == 2 || done.type == 3, qPrintable(done.text));
    // The list of changes names the tyre circumference and not the value left alone.
    QVERIFY2(listed.contains(translate(QStringLiteral("$CALIB_L_TyreCircumference"))), qPrintable(listed.join(", ")));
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
    // The proposal: two years from today.
    QTRY_COMPARE_WITH_TIMEOUT(next->date().year(), QDate::currentDate().year() + 2, 5000);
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
    calibrationsaver::applyFile(*view, old);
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
    const QString vrn = QStringLiteral("01413132334243") + QStringLiteral("20").repeated(7); // "A123BC", 14 bytes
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

QTEST_MAIN(TestModesVusim)
#include "tst_modesvusim.moc"
