// The window's device side without the window: the port list and the ports given with --port,
// a port this user may not open, the status line and the main-menu buttons as a VU comes and
// goes, the waiting message and the watchdog, the clock-correction question and the PIN entry.
// The query manager is the real one with links of the test's own (no thread, no transport)
// that record what the device side does to them; dialogs are answered from inside their event
// loops. Runs as an ordinary user (root gives itself up), so that file permissions bind.
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "appsettings.h"
#include "deviceconnection.h"
#include "firmwarestore.h"
#include "languagetexts.h"
#include "modalwatcher.h"
#include "querymanager.h"
#include "scripthost.h"
#include "temporaryhome.h"
#include "threadpost.h"

namespace {

QString g_root;

// A link with no thread and no transport: the test says whether it is connected; it keeps
// the PIN it is handed and whether it was told to quit. Owned by the manager below.
class TestLink final : public TachoSocket
{
  public:
    TestLink(QueryManager *manager, const QString &name, const QString &address)
        : TachoSocket(manager, name, address, KindReal)
    {
    }
    void wake() override {}
    void requestConnect() override {}
    void disconnect() override { connected = false; }
    bool isConnected() override { return connected; }
    void quit() override { quitTold = true; }
    void setPinCode(const QString &pin) override { pins.append(pin); }

    std::atomic<bool> connected{false};
    std::atomic<bool> quitTold{false};
    QStringList pins;
};

// The real query manager (no manager thread: the test ticks it), making TestLinks for the
// ports it is asked to add and keeping every one it made.
class RecordingManager final : public QueryManager
{
  public:
    RecordingManager() : QueryManager(hooks(this)) {}
    ~RecordingManager() override { stopManagerThread(); }
    using QueryManager::tick;

    static QueryManagerHooks hooks(RecordingManager *self)
    {
        QueryManagerHooks h;
        h.createLink = [self](QueryManager *manager, const QString &name, const QString &address) {
            self->made.push_back(std::make_unique<TestLink>(manager, name, address));
            return self->made.back().get();
        };
        return h;
    }
    // The links of the manager's list whose address is path.
    int linksAt(const QString &path)
    {
        int n = 0;
        for (TachoSocket *link : links())
            n += link->address == path;
        return n;
    }

    std::vector<std::unique_ptr<TestLink>> made;
};

// Records the events the device side raises for the active script.
class RecordingHost final : public ScriptHost
{
  public:
    QString scriptName() const override { return QStringLiteral("recording"); }
    int start() override { return 0; }
    int stop() override { return 0; }
    int ping() override { return 0; }
    int onParameterGet(const QString &, const ParameterValue &) override { return 0; }
    int onParameterSet(const QString &) override { return 0; }
    int onParameterGetError(const QString &, int) override { return 0; }
    int onParameterSetError(const QString &, int) override { return 0; }
    int event(const QString &name, int, const QString &) override
    {
        const std::lock_guard locker(m_lock);
        m_events.append(name);
        return 0;
    }
    int calibrationEvent(int) override { return 0; }
    QStringList events()
    {
        const std::lock_guard locker(m_lock);
        return m_events;
    }

  private:
    std::mutex m_lock;
    QStringList m_events;
};

VuIdentity miravo(int hwVersion, qint64 vuTime = 0)
{
    VuIdentity vu;
    vu.manufacturer = 1;
    vu.hwVersion = hwVersion;
    vu.swVersion = 200;
    vu.serialText = QStringLiteral("00123456");
    vu.versionText = QStringLiteral("1400");
    vu.vuTime = vuTime;
    return vu;
}

QString html(const QString &key, const char *colour)
{
    return QStringLiteral("<font color=\"%1\">%2</font>").arg(QLatin1String(colour), translate(key));
}

// The window's pieces for one test: manager, settings, ThreadPost, a firmware store on an
// empty folder and the device side with the ports given.
struct Bench
{
    explicit Bench(const QStringList &ports = {})
        : post(&owner), firmware(g_root + QStringLiteral("/firmware"), g_root + QStringLiteral("/nodata")),
          device(manager, &firmware, settings, post, &window, ports)
    {
        window.resize(800, 600);
    }

    // Makes a connected link with that identity the current device, as an identification does.
    TestLink &connectVu(const VuIdentity &vu)
    {
        TestLink *link = static_cast<TestLink *>(manager.addLink(QStringLiteral("VU"), QStringLiteral("vu")));
        link->connected = true;
        link->setIdentity(vu);
        manager.tick();
        manager.identified(link, KV_OK);
        link->clearQueue();
        return *link;
    }

    RecordingManager manager;
    AppSettings settings;
    QObject owner;
    ThreadPost post;
    QWidget window;
    FirmwareStore firmware;
    DeviceConnection device;
};

constexpr devicestatus::MenuButtons NoButtons{false, false, false};
constexpr devicestatus::MenuButtons AllButtons{true, true, true};

} // namespace

class tst_DeviceConnection : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void portsFollowTheScan();
    void deniedPortNamesTheGroup();
    void vuComesAndGoes();
    void waitingMessageAndWatchdog();
    void clockQuestion_data();
    void clockQuestion();
    void clockQuestionLinkGone();
    void missingFirmwareGivesButtonsBack();
    void firmwareFolderSaysWhere();
    void pinEntry_data();
    void pinEntry();
    void pinEntryClosedByDisconnection();
};

void tst_DeviceConnection::initTestCase()
{
    QVERIFY(LanguageTexts::load(languageResourcePath(QStringLiteral("en"))));
}

// Ports given with --port are served while their path exists: one link each, removed with the
// port, and a port that comes back gets one new link.
void tst_DeviceConnection::portsFollowTheScan()
{
    const QString dir = g_root + QStringLiteral("/ports");
    QDir().mkpath(dir);
    const QString a = QFileInfo(dir).canonicalFilePath() + QStringLiteral("/adapterA");
    const QString b = QFileInfo(dir).canonicalFilePath() + QStringLiteral("/adapterB");
    for (const QString &path : {a, b}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    Bench bench({a, b, dir + QStringLiteral("/absent")});
    bench.device.rescanSerialPorts();
    QCOMPARE(bench.manager.linksAt(a), 1);
    QCOMPARE(bench.manager.linksAt(b), 1);
    QCOMPARE(bench.manager.linksAt(dir + QStringLiteral("/absent")), 0);
    bench.device.rescanSerialPorts(); // nothing changed: no further link
    QCOMPARE(bench.manager.made.size(), size_t(2));

    QVERIFY(QFile::remove(a));
    bench.device.rescanSerialPorts();
    QCOMPARE(bench.manager.linksAt(a), 0);
    QVERIFY(bench.manager.made.at(0)->quitTold);
    QCOMPARE(bench.manager.linksAt(b), 1);
    QVERIFY(!bench.manager.made.at(1)->quitTold);

    QFile again(a);
    QVERIFY(again.open(QIODevice::WriteOnly));
    bench.device.rescanSerialPorts();
    QCOMPARE(bench.manager.linksAt(a), 1);
    QCOMPARE(bench.manager.made.size(), size_t(3));
}

// A port this user may not open: without a device the status line says which group to join,
// at once after the scan; when the port goes, so does the hint.
void tst_DeviceConnection::deniedPortNamesTheGroup()
{
    const QString port = g_root + QStringLiteral("/ttyDenied");
    {
        QFile file(port);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The group may read and write, the owner (this user) may not: open() refuses it.
    QVERIFY(QFile::setPermissions(port, QFileDevice::ReadGroup | QFileDevice::WriteGroup));
    const QString group = QFileInfo(port).group();
    QVERIFY(!group.isEmpty());

    Bench bench({port});
    bench.device.rescanSerialPorts();
    const QString hint = translate(QStringLiteral("$TEXT_ERROR_PORT_PERMISSION")).arg(port, group);
    QCOMPARE(bench.device.portPermissionHint(), hint);
    QCOMPARE(bench.device.statusHtml(), QStringLiteral("<font color=\"#600000\">%1</font>").arg(hint));
    QVERIFY2(hint.contains(QStringLiteral("usermod -aG %1").arg(group)), qPrintable(hint));

    QVERIFY(QFile::remove(port));
    bench.device.rescanSerialPorts();
    QCOMPARE(bench.device.portPermissionHint(), QString());
    QCOMPARE(bench.device.statusHtml(), html(QStringLiteral("$TEXT_ERROR_DISCONNECTED"), "#600000"));
}

// A VU identifies: normal work with its buttons, the pages left once; the same data again
// leaves nothing; the VU goes: the disconnected state, its events, the PIN entry closed.
void tst_DeviceConnection::vuComesAndGoes()
{
    Bench bench;
    RecordingHost host;
    QSignalSpy fresh(&bench.device, &DeviceConnection::newDeviceArrived);
    int ready = 0; // a VuIdentity is no registered type for a QSignalSpy
    connect(&bench.device, &DeviceConnection::deviceReady, this, [&ready](const VuIdentity &) { ++ready; });
    QSignalSpy lost(&bench.device, &DeviceConnection::deviceLost);
    QSignalSpy disconnected(&bench.device, &DeviceConnection::deviceDisconnected);

    bench.manager.setActiveHost(&host);
    TestLink &link = bench.connectVu(miravo(5));
    bench.device.updateDeviceStatus();
    QCOMPARE(host.events(), QStringList{QStringLiteral("connected")});
    QCOMPARE(bench.manager.activeHost(), nullptr); // stopped: the pages are built afresh
    QCOMPARE(fresh.count(), 1);
    QCOMPARE(ready, 1);
    QCOMPARE(bench.device.menuButtons(), AllButtons);
    QVERIFY2(bench.device.statusHtml().startsWith(QLatin1String("<font color=\"#000000\">")),
             qPrintable(bench.device.statusHtml()));
    QVERIFY(bench.device.statusHtml().contains(QLatin1String("00123456")));
    QCOMPARE(bench.device.statusText(), bench.device.statusHtml());

    bench.device.updateDeviceStatus(); // the same VU with the same data
    QCOMPARE(fresh.count(), 1);
    QCOMPARE(disconnected.count(), 0);

    bench.manager.setActiveHost(&host);
    link.connected = false;
    bench.manager.linkDisconnected(&link);
    bench.device.updateDeviceStatus();
    QCOMPARE(host.events(), (QStringList{QStringLiteral("connected"), QStringLiteral("disconnected")}));
    QCOMPARE(lost.count(), 1);
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(bench.device.menuButtons(), NoButtons);
    QCOMPARE(bench.device.statusHtml(), html(QStringLiteral("$TEXT_ERROR_DISCONNECTED"), "#600000"));
    bench.manager.setActiveHost(nullptr);

    // hwVersion 100: only calibration.
    bench.connectVu(miravo(100));
    bench.device.updateDeviceStatus();
    QCOMPARE(bench.device.menuButtons(), (devicestatus::MenuButtons{false, false, true}));
    QCOMPARE(fresh.count(), 2);
}

// A waiting message without a device shows in dark blue until its time is up; an upload's progress
// keeps the watchdog running, and the VU that identifies again stops it.
void tst_DeviceConnection::waitingMessageAndWatchdog()
{
    Bench bench;
    bench.device.updateDeviceStatus();
    const QString disconnected = html(QStringLiteral("$TEXT_ERROR_DISCONNECTED"), "#600000");
    QCOMPARE(bench.device.statusHtml(), disconnected);

    bench.device.waitingDisconnectMessage(QStringLiteral("$L_ConnectingToDevice"), 0);
    QCOMPARE(bench.device.statusHtml(), html(QStringLiteral("$L_ConnectingToDevice"), "#000080"));
    QCOMPARE(bench.device.menuButtons(), NoButtons);
    QTRY_COMPARE(bench.device.statusHtml(), disconnected); // the watchdog fired
    QCOMPARE(bench.device.waitingText(), QString());

    bench.device.showUpdateProgress(40, KV_OK, 1);
    QCOMPARE(bench.device.statusHtml(),
             QStringLiteral("<font color=\"#000080\">%1</font>")
                 .arg(translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(2).arg(40)));
    QVERIFY(bench.device.watchdogActive());
    bench.connectVu(miravo(5));
    bench.device.updateDeviceStatus();
    QVERIFY(!bench.device.watchdogActive());
    QCOMPARE(bench.device.menuButtons(), AllButtons);
}

void tst_DeviceConnection::clockQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("yes") << true;
    QTest::newRow("no") << false;
}

// A VU clock more than a day off: "yes" uploads the clock-correcting firmware (component 0)
// with every mode button disabled; "no" leaves the VU in normal work and uploads nothing.
void tst_DeviceConnection::clockQuestion()
{
    QFETCH(bool, yes);
    Bench bench;
    TestLink &link = bench.connectVu(miravo(5, QDateTime::currentSecsSinceEpoch() - 2 * 86400));
    QString title;
    const auto answer = ModalWatcher::watch<QMessageBox>(
        [&](QMessageBox *box) {
            title = box->objectName();
            box->buttons().at(yes ? 0 : 1)->click();
        },
        ModalWatcher::Once);
    bench.device.updateDeviceStatus();
    QCOMPARE(title, QStringLiteral("clockQuestion"));
    QCOMPARE(link.timeFixAsked(), yes);
    if (yes) {
        QCOMPARE(link.frontType(), int(TaskFirmwareUpload));
        QCOMPARE(link.frontValue(), 0);
        QCOMPARE(bench.device.menuButtons(), NoButtons);
        QCOMPARE(bench.device.statusHtml(),
                 QStringLiteral("<font color=\"#000080\">%1</font>")
                     .arg(translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(1).arg(0)));
        QVERIFY(bench.device.watchdogActive());
    } else {
        QCOMPARE(link.queueSize(), 0);
        QCOMPARE(bench.device.menuButtons(), AllButtons);
        QVERIFY(!bench.device.watchdogActive());
    }
}

// The VU went while the question was open: nothing is sent to its link, and the state is
// worked out for what is there now.
void tst_DeviceConnection::clockQuestionLinkGone()
{
    Bench bench;
    TestLink &link = bench.connectVu(miravo(5, QDateTime::currentSecsSinceEpoch() + 2 * 86400));
    const auto answer = ModalWatcher::watch<QMessageBox>(
        [&](QMessageBox *box) {
            bench.manager.removeLink(&link);
            box->buttons().at(0)->click(); // "yes"
        },
        ModalWatcher::Once);
    bench.device.updateDeviceStatus();
    QVERIFY(!link.timeFixAsked());
    QCOMPARE(link.queueSize(), 0);
    QCOMPARE(bench.device.statusHtml(), html(QStringLiteral("$TEXT_ERROR_DISCONNECTED"), "#600000"));
}

// "Yes" to the clock correction, but there is no firmware to load: the link says so, and the VU,
// untouched and still connected, is worked with again: the mode buttons come back, the text
// names the folder the firmware belongs in, and no correction is left pending.
void tst_DeviceConnection::missingFirmwareGivesButtonsBack()
{
    Bench bench;
    TestLink &link = bench.connectVu(miravo(5, QDateTime::currentSecsSinceEpoch() - 2 * 86400));
    const auto answer = ModalWatcher::watch<QMessageBox>(
        [](QMessageBox *box) { box->buttons().at(0)->click(); }, ModalWatcher::Once);
    bench.device.updateDeviceStatus();
    QVERIFY(link.timeFixAsked());
    QCOMPARE(bench.device.menuButtons(), NoButtons);

    bench.device.showUpdateProgress(0, KV_ERROR_DATA_BROKEN, 0); // as the link reports it
    QCOMPARE(bench.device.menuButtons(), AllButtons);
    const QString folder = QDir::toNativeSeparators(bench.firmware.firmwareFolder());
    QCOMPARE(bench.device.statusHtml(),
             QStringLiteral("<font color=\"#600000\">%1</font>")
                 .arg(translate(QStringLiteral("$TEXT_FirmwareImageMissing")).arg(1).arg(folder)));
    QVERIFY(!link.timeFixAsked());
    QVERIFY(!bench.device.watchdogActive());
}

// The status line's "hardware" link opens the firmware folder; where no file manager can, a
// message says where the folder is.
void tst_DeviceConnection::firmwareFolderSaysWhere()
{
    Bench bench;
    QList<QUrl> opened;
    bool opens = true;
    bench.device.setFolderOpener([&](const QUrl &url) {
        opened.append(url);
        return opens;
    });
    QString shown;
    const auto answer = ModalWatcher::watch<QMessageBox>([&](QMessageBox *box) {
        shown = box->text();
        box->accept();
    });
    bench.device.statusLinkActivated(QStringLiteral("hardware"));
    QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(bench.firmware.firmwareFolder())});
    QCOMPARE(shown, QString());

    opens = false;
    bench.device.statusLinkActivated(QStringLiteral("hardware"));
    QCOMPARE(opened.size(), 2);
    QCOMPARE(shown, translate(QStringLiteral("$L_FirmwareFolder_where"))
                        .arg(QDir::toNativeSeparators(bench.firmware.firmwareFolder())));
    QVERIFY(shown.contains(bench.firmware.firmwareFolder()));
}

void tst_DeviceConnection::pinEntry_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("linkStays");
    QTest::addColumn<QStringList>("handed");
    QTest::addColumn<bool>("errorShown");
    QTest::newRow("five digits") << "12345" << true << true << QStringList{"12345"} << false;
    QTest::newRow("three digits") << "123" << true << true << QStringList{""} << true;
    QTest::newRow("letter") << "12a4" << true << true << QStringList{""} << true;
    QTest::newRow("cancelled") << "12345" << false << true << QStringList{""} << false;
    QTest::newRow("link gone meanwhile") << "12345" << true << false << QStringList() << false;
}

// What the link that asked is handed: the PIN, or an empty one after an error or a cancel;
// a link that went meanwhile is not touched.
void tst_DeviceConnection::pinEntry()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(bool, linkStays);
    QFETCH(QStringList, handed);
    QFETCH(bool, errorShown);
    Bench bench;
    TestLink &link = bench.connectVu(miravo(5));
    bool errorSeen = false;
    QString title;
    const auto answer = ModalWatcher::watch<QDialog>([&](QDialog *dialog) {
        if (dialog->objectName() == QLatin1String("pinError")) {
            errorSeen = true;
            dialog->accept();
            return;
        }
        auto *entry = qobject_cast<QInputDialog *>(dialog);
        QVERIFY(entry);
        title = entry->windowTitle();
        QCOMPARE(entry->textEchoMode(), QLineEdit::Password);
        if (!linkStays)
            bench.manager.removeLink(&link);
        entry->setTextValue(typed);
        accept ? entry->accept() : entry->reject();
    });
    bench.device.requestPinCode(&link);
    QCOMPARE(title, translate(QStringLiteral("$L_INPUTPINCODE_TITLE")));
    QCOMPARE(errorSeen, errorShown);
    QCOMPARE(link.pins, handed);
}

// The VU goes while the PIN is asked for: the entry closes and the link gets an empty PIN.
void tst_DeviceConnection::pinEntryClosedByDisconnection()
{
    Bench bench;
    TestLink &link = bench.connectVu(miravo(5));
    const auto answer = ModalWatcher::watch<QInputDialog>(
        [&](QInputDialog *entry) {
            entry->setTextValue(QStringLiteral("12345"));
            bench.device.setDeviceStatus(QStringLiteral("gone"), Disconnected);
        },
        ModalWatcher::Once);
    bench.device.requestPinCode(&link);
    QCOMPARE(link.pins, QStringList{QString()});

    // The result of a PIN the VU refused goes to the window's message box.
    QSignalSpy message(&bench.device, &DeviceConnection::messageRequested);
    bench.device.showPinResult(0);
    QCOMPARE(message.count(), 0);
    bench.device.showPinResult(3);
    QCOMPARE(message.count(), 1);
    QCOMPARE(message.at(0).at(1).toString(), translate(QStringLiteral("$L_PININCORRECT")));
    QCOMPARE(message.at(0).at(2).toInt(), 1);
}

int main(int argc, char **argv)
{
    // File permissions do not bind root: run as nobody.
    if (!giveUpRoot())
        return 1;
    const TemporaryHome root;
    g_root = root.path();
    qputenv("KORVAN_CONFIG_DIR", (root.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    tst_DeviceConnection test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_deviceconnection.moc"
