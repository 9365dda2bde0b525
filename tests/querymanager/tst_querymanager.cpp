// The query manager against links and a script host of its own interfaces: device choice,
// keep-alive, request bytes per manufacturer, buffering and result routing.

#include "fakelink.h"
#include "parameterdictionary.h"
#include "querymanager.h"
#include "scripthost.h"

#include <QtTest>

#include <chrono>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace {

// Used as the identifier of every record and answer below, so its bytes 01 and 02 show up, in one
// order or the other, in each request and answer the tests compare.
constexpr int SpeedId = 0x0102; // "uint16" in the test dictionary

// The default hooks of TestManager only fill the dictionary. That lets host calls resolve SpeedId
// to the name Speed, as in "get Speed 5". It also leaves createEmulator unset, which
// emulatorModeWithoutEmulator relies on.
QueryManagerHooks dictionaryHooks()
{
    QueryManagerHooks hooks;
    hooks.fillDictionary = [](ParameterDictionary &dictionary) {
        dictionary.addParameter(SpeedId, QStringLiteral("Speed"), QStringLiteral("uint16"), 0, 65535, {}, 0,
                                1);
        dictionary.addParameter(0xF90B, QStringLiteral("Kfactor"), QStringLiteral("uint32"), 0, 65535, {}, 0,
                                1);
    };
    return hooks;
}

// Drives the manager step by step through the exposed tick instead of its thread, and counts the
// user-interface callbacks so tests can check them.
class TestManager final : public QueryManager
{
  public:
    explicit TestManager(QueryManagerHooks hooks = dictionaryHooks()) : QueryManager(std::move(hooks)) {}
    // Stops the thread while this object's overrides still exist. Once the derived part is
    // destroyed, calls from a running thread would no longer reach these counters.
    ~TestManager() override { stopManagerThread(); }

    using QueryManager::tick;
    // Atomic, because it may be read while the manager thread started in managerThreadTicks is
    // running.
    void currentDeviceChanged() override { ++deviceChanges; }
    // eventRouting expects (0, 1) here after the "gotodocs" event.
    void showDocuments(int a, int b) override { documents = {a, b}; }
    void showMeasureDialog() override { ++measureDialogs; }

    std::atomic<int> deviceChanges{0};
    // (-1, -1) means showDocuments was never called.
    QPair<int, int> documents{-1, -1};
    int measureDialogs = 0;
};

// Records the events it gets; onParameterSetError answers setErrorResult.
class RecordingHost final : public ScriptHost
{
  public:
    QString scriptName() const override { return QStringLiteral("recording"); }
    // The comma operator records the call and then returns 0.
    int start() override { return calls.append(QStringLiteral("start")), 0; }
    int stop() override { return calls.append(QStringLiteral("stop")), 0; }
    int ping() override { return 0; }
    int onParameterGet(const QString &name, const ParameterValue &value) override
    {
        // value.value is formatted as a plain number, so a read of 5 gives "get Speed 5".
        calls.append(QStringLiteral("get %1 %2").arg(name).arg(value.value));
        return 0;
    }
    int onParameterSet(const QString &name) override
    {
        return calls.append(QStringLiteral("set ") + name), 0;
    }
    int onParameterGetError(const QString &name, int code) override
    {
        calls.append(QStringLiteral("getError %1 %2").arg(name).arg(code));
        return 0;
    }
    int onParameterSetError(const QString &name, int code) override
    {
        calls.append(QStringLiteral("setError %1 %2").arg(name).arg(code));
        // The return value decides whether a failed write is queued again: setErrorResend shows
        // that 1 resends, while 0 and -1 drop it.
        return setErrorResult;
    }
    int event(const QString &name, int value, const QString &text) override
    {
        calls.append(QStringLiteral("event %1 %2 %3").arg(name).arg(value).arg(text));
        return 0;
    }
    int calibrationEvent(int) override { return 0; }

    QStringList calls;
    // With the default 0, a write error is never resent.
    int setErrorResult = 0;
};

// Makes the link the current device as a successful identification does.
void activate(TestManager &manager, FakeLink &link, int manufacturer)
{
    // The link is made connected before it is added. The first tick then queues an identification
    // without asking for a connection, and the manufacturer is already set when the request bytes
    // are built.
    link.connected = true;
    link.setManufacturer(manufacturer);
    manager.addExistingLink(&link);
    manager.tick();
    // Reporting success with code 0 makes this link the current device and the script link.
    manager.identified(&link, 0);
    // Drops the identification and anything else queued so far, so each test counts only its own
    // tasks. The wake counter is not reset, which is why requestByteOrder takes a snapshot first.
    link.clearQueue();
}

// The value is qint64, so tests can pass values a uint16 cannot hold, such as 0x10005 or -1.
ParameterValue speedRecord(qint64 value)
{
    ParameterValue record;
    record.id = SpeedId;
    record.type = TypeUint16;
    record.value = value;
    return record;
}

// Looks to the manager like a finished read of SpeedId. The buffering rows pass channel 1 for
// family 2 and channel 0 for family 1.
std::unique_ptr<LinkResult> readAnswer(const QByteArray &answer, int channel)
{
    auto result = std::make_unique<LinkResult>();
    result->type = TaskParameter;
    result->subType = SubRead;
    result->value = SpeedId;
    result->answer = answer;
    result->channel = channel;
    return result;
}

} // namespace

class TestQueryManager : public QObject
{
    Q_OBJECT

  private slots:
    void searchingConnectsThenIdentifies();
    void twoLinksIdentifyInOneTick();
    void identificationErrors();
    void keepAliveFailureDropsDevice();
    void removingCurrentLink();
    void emulatorMode();
    void emulatorModeWithoutEmulator();
    void managerThreadTicks();
    void requestByteOrder_data();
    void requestByteOrder();
    void noScriptLink();
    void valueTheTypeCannotCarry();
    void buffering_data();
    void buffering();
    void newHostClearsBuffer();
    void resultRouting();
    void lateAnswersIgnored_data();
    void lateAnswersIgnored();
    void setErrorResend_data();
    void setErrorResend();
    void eventRouting();
    void arrayResults();
    void replacedHostIsNotInUse();
};

void TestQueryManager::searchingConnectsThenIdentifies()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    manager.addExistingLink(&link);

    // The link is not connected yet, so the first tick only asks it to connect and queues nothing.
    manager.tick();
    QCOMPARE(link.connectRequests.load(), 1);
    QCOMPARE(link.queueSize(), 0);

    link.connected = true;
    // Once the link is connected, a tick queues an identification and sets activity to 1.
    manager.tick();
    QCOMPARE(link.frontType(), int(TaskIdentify));
    QCOMPARE(link.activity, 1);
    manager.tick(); // identification already queued: not queued twice
    QCOMPARE(link.queueSize(), 1);
}

void TestQueryManager::twoLinksIdentifyInOneTick()
{
    TestManager manager;
    FakeLink a(&manager, QStringLiteral("a")), b(&manager, QStringLiteral("b"));
    a.connected = b.connected = true;
    manager.addExistingLink(&a);
    manager.addExistingLink(&b);
    manager.tick();
    QCOMPARE(a.frontType(), int(TaskIdentify));
    QCOMPARE(b.frontType(), int(TaskIdentify));

    // Both links report success. The first report wins: a becomes current and the script link, and
    // b is left with activity 2.
    manager.identified(&a, 0);
    manager.identified(&b, 0);
    QCOMPARE(manager.currentLink(), &a);
    QCOMPARE(manager.scriptLinkOf(), &a);
    QCOMPARE(manager.state(), 2);
    QCOMPARE(b.activity, 2);

    a.clearQueue();
    b.clearQueue();
    manager.tick(); // keep-alive for the current device only
    QCOMPARE(a.frontType(), int(TaskKeepAlive));
    QCOMPARE(b.queueSize(), 0);
    manager.tick(); // a queued keep-alive is replaced, not added
    QCOMPARE(a.queueSize(), 1);
}

void TestQueryManager::identificationErrors()
{
    TestManager manager;
    FakeLink a(&manager, QStringLiteral("a")), b(&manager, QStringLiteral("b"));
    manager.addExistingLink(&a);
    manager.addExistingLink(&b);

    // A timeout before any device is current is not shown to the user: no error, no device change,
    // and activity stays 0.
    manager.identified(&a, KV_ERROR_TIMEDOUT);
    QCOMPARE(manager.lastError(), 0);
    QCOMPARE(manager.deviceChanges.load(), 0);
    QCOMPARE(a.activity, 0);

    // A refusal is shown: it becomes lastError and counts as one device change.
    manager.identified(&a, KV_ERROR_ACCESS_DENIED);
    QCOMPARE(manager.lastError(), int(KV_ERROR_ACCESS_DENIED));
    QCOMPARE(manager.deviceChanges.load(), 1);

    // A successful identification clears the error set just above.
    manager.identified(&a, 0);
    QCOMPARE(manager.lastError(), 0);
    // While a device is current, another link's failure is not the user's concern.
    manager.identified(&b, KV_ERROR_CRC_BROKEN);
    QCOMPARE(manager.lastError(), 0);
    manager.identified(&b, KV_ERROR_TIMEDOUT);
    QCOMPARE(manager.lastError(), 0);

    // A link removed meanwhile does not become current with a late report.
    manager.removeLink(&a);
    // Both links are removed before b's success arrives, so the manager stays without a device in
    // state 1.
    manager.removeLink(&b);
    manager.identified(&b, 0);
    QCOMPARE(manager.currentLink(), nullptr);
    QCOMPARE(manager.state(), 1);
}

void TestQueryManager::keepAliveFailureDropsDevice()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    // Taken after activate because activation itself counts as a device change.
    const int changes = manager.deviceChanges.load();

    // A successful keep-alive, with code 0, leaves the device in place.
    manager.keepAliveResult(&link, 0);
    QCOMPARE(manager.currentLink(), &link);

    // A keep-alive timeout disconnects the link, resets its activity and state, and counts exactly
    // one more device change.
    manager.keepAliveResult(&link, KV_ERROR_TIMEDOUT);
    QCOMPARE(link.disconnects.load(), 1);
    QCOMPARE(link.activity, 0);
    QCOMPARE(manager.currentLink(), nullptr);
    QCOMPARE(manager.state(), 1);
    QCOMPARE(manager.deviceChanges.load(), changes + 1);
    // The script link stays until the link is removed.
    QCOMPARE(manager.scriptLinkOf(), &link);

    // The fake's disconnect cleared connected, so this tick asks for a connection. The count is 1
    // because activate connected the link directly and never made a request.
    manager.tick(); // searching again
    QCOMPARE(link.connectRequests.load(), 1);
}

void TestQueryManager::removingCurrentLink()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    // Any non-zero error works here; it is set only to show that removing the current link clears
    // it.
    manager.setLastError(3);

    // Unlike a keep-alive failure, removal also clears the script link and ends the link with one
    // disconnect and one quit.
    manager.removeLink(&link);
    QVERIFY(!manager.containsLink(&link));
    QCOMPARE(manager.currentLink(), nullptr);
    QCOMPARE(manager.scriptLinkOf(), nullptr);
    QCOMPARE(manager.state(), 1);
    QCOMPARE(manager.lastError(), 0);
    QCOMPARE(link.disconnects.load(), 1);
    QCOMPARE(link.quits.load(), 1);
}

void TestQueryManager::emulatorMode()
{
    std::unique_ptr<FakeLink> emulator;
    int askedType = 0;
    QueryManagerHooks hooks = dictionaryHooks();
    // The emulator is owned by the test's unique_ptr and the manager only gets the raw pointer.
    // That is why emulator->quits can still be read after the manager lets go.
    hooks.createEmulator = [&](QueryManager *manager, int deviceType) {
        askedType = deviceType;
        emulator = std::make_unique<FakeLink>(manager, QStringLiteral("emulator"), TachoSocket::KindEmulated);
        return emulator.get();
    };
    TestManager manager(hooks);
    FakeLink real(&manager, QStringLiteral("real"));
    activate(manager, real, 2);
    // Taken after activation so that the later check shows emulator mode adds no connect request
    // to the real link.
    const int realConnects = real.connectRequests.load();

    manager.setEmulatorMode(true);
    manager.tick(); // the real device is dropped
    QCOMPARE(manager.currentLink(), nullptr);
    QCOMPARE(real.disconnects.load(), 1);
    manager.tick(); // only the emulator is asked to connect
    QVERIFY(emulator);
    QCOMPARE(askedType, 7);
    QCOMPARE(manager.emulator(), emulator.get());
    QCOMPARE(emulator->connectRequests.load(), 1);
    QCOMPARE(real.connectRequests.load(), realConnects);

    // From here the emulator goes through the same connect, identify and become-current path as a
    // real link.
    emulator->connected = true;
    manager.tick();
    QCOMPARE(emulator->frontType(), int(TaskIdentify));
    manager.identified(emulator.get(), 0);
    QCOMPARE(manager.currentLink(), emulator.get());

    manager.setEmulatorMode(false);
    // Leaving emulator mode drops the emulator as the current device, forgets it in emulator(),
    // and calls its quit once.
    manager.tick(); // the emulator is dropped and let go
    QCOMPARE(manager.currentLink(), nullptr);
    QCOMPARE(manager.emulator(), nullptr);
    QCOMPARE(emulator->quits.load(), 1);
}

void TestQueryManager::emulatorModeWithoutEmulator()
{
    TestManager manager;
    FakeLink real(&manager, QStringLiteral("real"));
    manager.addExistingLink(&real);
    manager.setEmulatorMode(true);
    // Without a createEmulator hook, two ticks create no emulator. The real link is still never
    // asked to connect, and the manager stays in state 1.
    manager.tick();
    manager.tick();
    QCOMPARE(manager.emulator(), nullptr);
    QCOMPARE(real.connectRequests.load(), 0);
    QCOMPARE(manager.state(), 1);
}

void TestQueryManager::managerThreadTicks()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    // From now on ticks happen on the manager's own thread, so the checks below poll with QTRY and
    // the fake's counters are atomic.
    manager.startManagerThread();
    manager.addExistingLink(&link); // wakes the thread
    QTRY_VERIFY(link.connectRequests.load() >= 1);
    link.connected = true;
    // Asks for a tick after the change to connected, so the identification is queued without
    // waiting for a later one.
    manager.wakeManager();
    QTRY_COMPARE(link.frontType(), int(TaskIdentify));
    manager.stopManagerThread();
    // A second stop must return quietly, because the TestManager destructor will call it a third
    // time.
    manager.stopManagerThread(); // idempotent
}

// Family 1 differs from families 2 and 4 only in the order of the identifier and value bytes.
// Families 2 and 4 expect the same bytes. The last byte is the low byte of the sum of the others,
// which the swap does not change: 80+EE+F0+03+22+02+01 = 0x286, giving 86.
void TestQueryManager::requestByteOrder_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QByteArray>("read");
    QTest::addColumn<QByteArray>("write");
    // 0x80 0xEE 0xF0 length service... sum; identifier 0x0102, uint16 value 5.
    QTest::newRow("family 1, little-endian") << 1
                                             << QByteArray::fromHex("80EEF003220201"
                                                                    "86")
                                             << QByteArray::fromHex("80EEF0052E02010500"
                                                                    "99");
    QTest::newRow("family 2, big-endian") << 2
                                          << QByteArray::fromHex("80EEF003220102"
                                                                 "86")
                                          << QByteArray::fromHex("80EEF0052E01020005"
                                                                 "99");
    QTest::newRow("family 4, big-endian") << 4
                                          << QByteArray::fromHex("80EEF003220102"
                                                                 "86")
                                          << QByteArray::fromHex("80EEF0052E01020005"
                                                                 "99");
}

void TestQueryManager::requestByteOrder()
{
    QFETCH(int, manufacturer);
    QFETCH(QByteArray, read);
    QFETCH(QByteArray, write);
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, manufacturer);

    const int wakesBefore = link.wakes.load(); // activation wakes the link too
    // One read queues one task and wakes the link once.
    manager.readParameter(SpeedId);
    QCOMPARE(link.wakes.load(), wakesBefore + 1);
    std::unique_ptr<LinkTask> task = link.takeFront();
    QVERIFY(task);
    QCOMPARE(task->type, int(TaskParameter));
    QCOMPARE(task->subType, int(SubRead));
    QCOMPARE(task->value, SpeedId);
    // Compared as hex text so a mismatch prints readable bytes.
    QCOMPARE(task->request.toHex(), read.toHex());

    const ParameterValue record = speedRecord(5);
    // A write that is queued returns 0 and wakes the link once more, for two wakes in all.
    QCOMPARE(manager.writeParameter(&record, {}, SpeedId), 0);
    task = link.takeFront();
    QVERIFY(task);
    QCOMPARE(task->subType, int(SubWrite));
    QCOMPARE(task->value, SpeedId);
    QCOMPARE(task->request.toHex(), write.toHex());
    QCOMPARE(link.wakes.load(), wakesBefore + 2);
}

// A value the type cannot carry is refused with a code of its own: nothing is queued (so no
// answer will come), also when its low bytes equal the buffered value.
void TestQueryManager::valueTheTypeCannotCarry()
{
    TestManager manager;
    RecordingHost host;
    manager.setActiveHost(&host);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    // Puts 5 in the buffer for Speed, just as a successful read would.
    manager.parameterResult(readAnswer(QByteArray::fromHex("6201020005"), 1), &link); // buffered: 5
    const int wakesBefore = link.wakes.load();

    const ParameterValue wide = speedRecord(0x10005); // its low 16 bits are the buffered 5
    QCOMPARE(manager.writeParameter(&wide, {}, SpeedId), int(QueryManager::WriteNotEncodable));
    const ParameterValue negative = speedRecord(-1);
    QCOMPARE(manager.writeParameter(&negative, {}, SpeedId), int(QueryManager::WriteNotEncodable));
    // Neither refusal queued a task or woke the link, so no answer can come back for them.
    QCOMPARE(link.queueSize(), 0);
    QCOMPARE(link.wakes.load(), wakesBefore);

    // 0xFFFF, the largest uint16, is accepted, so the limit itself still counts as encodable.
    const ParameterValue largest = speedRecord(0xFFFF);
    QCOMPARE(manager.writeParameter(&largest, {}, SpeedId), int(QueryManager::WriteQueued));
    QCOMPARE(link.queueSize(), 1);
}

void TestQueryManager::noScriptLink()
{
    // The link is added but never identified, so there is no script link. Reads and writes,
    // including raw request bytes with a null record, queue nothing, and the writes still return
    // 0.
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    manager.addExistingLink(&link);
    manager.readParameter(SpeedId);
    const ParameterValue record = speedRecord(5);
    QCOMPARE(manager.writeParameter(&record, {}, SpeedId), 0);
    QCOMPARE(manager.writeParameter(nullptr,
                                    QByteArray::fromHex("80EEF0052E01020005"
                                                        "99"),
                                    SpeedId),
             0);
    QCOMPARE(link.queueSize(), 0);
}

void TestQueryManager::buffering_data()
{
    // Both answers carry the value 5: family 2 puts the high byte first (00 05) and family 1 puts
    // the low byte first (05 00).
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("channel");
    QTest::newRow("family 2") << 2 << QByteArray::fromHex("6201020005") << 1;
    // The echo comes high byte first; the value is little-endian on family 1.
    QTest::newRow("family 1") << 1 << QByteArray::fromHex("6201020500") << 0;
}

void TestQueryManager::buffering()
{
    QFETCH(int, manufacturer);
    QFETCH(QByteArray, answer);
    QFETCH(int, channel);
    TestManager manager;
    RecordingHost host;
    manager.setActiveHost(&host);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, manufacturer);

    // The read is passed to the host and also fills the buffer with 5.
    manager.parameterResult(readAnswer(answer, channel), &link);
    QCOMPARE(host.calls.last(), QStringLiteral("get Speed 5"));

    const ParameterValue same = speedRecord(5);
    const ParameterValue other = speedRecord(6);
    // Writing the buffered value again returns 1 and queues nothing; a different value is queued
    // and returns 0.
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 1);
    QCOMPARE(link.queueSize(), 0);
    QCOMPARE(manager.writeParameter(&other, {}, SpeedId), 0);
    QCOMPARE(link.queueSize(), 1);

    // Clearing only Speed's entry makes the same value be written again, so two tasks are now
    // queued.
    manager.clearBufferisation(SpeedId);
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 0);
    QCOMPARE(link.queueSize(), 2);

    // Refills the buffer, so the same value is skipped again until clearing all entries lets it
    // through as the third queued task.
    manager.parameterResult(readAnswer(answer, channel), &link);
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 1);
    manager.clearBufferisation();
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 0);
    QCOMPARE(link.queueSize(), 3);
}

void TestQueryManager::newHostClearsBuffer()
{
    TestManager manager;
    RecordingHost first, second;
    manager.setActiveHost(&first);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    manager.parameterResult(readAnswer(QByteArray::fromHex("6201020005"), 1), &link);
    const ParameterValue same = speedRecord(5);
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 1);

    // Replacing the host stops the old one, starts the new one and empties the buffer, so the
    // value buffered under the first host is queued again.
    manager.setActiveHost(&second);
    QCOMPARE(first.calls.last(), QStringLiteral("stop"));
    QCOMPARE(second.calls, QStringList{QStringLiteral("start")});
    QCOMPARE(manager.activeHost(), &second);
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 0);
    QCOMPARE(link.queueSize(), 1);
}

void TestQueryManager::resultRouting()
{
    TestManager manager;
    RecordingHost host;
    manager.setActiveHost(&host);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    // Drops the "start" recorded by setActiveHost so only the routed results are compared.
    host.calls.clear();

    // A read that failed with a code reaches the host as getError with that code.
    auto failedRead = readAnswer({}, 1);
    failedRead->code = KV_ERROR_TIMEDOUT;
    manager.parameterResult(std::move(failedRead), &link);
    // A negative answer carries no value: an error with code 0.
    manager.parameterResult(readAnswer(QByteArray::fromHex("7F2231"), 1), &link);
    // An answer to a write reaches the host as set, with no value.
    auto written = readAnswer(QByteArray::fromHex("6E0102"), 1);
    written->subType = SubWrite;
    manager.parameterResult(std::move(written), &link);

    QCOMPARE(host.calls, (QStringList{QStringLiteral("getError Speed 4"), QStringLiteral("getError Speed 0"),
                                      QStringLiteral("set Speed")}));

    // Without a host nothing is routed and nothing is buffered.
    manager.setActiveHost(nullptr);
    // With no host this read is not buffered, so writing 5 is not skipped and returns 0.
    manager.parameterResult(readAnswer(QByteArray::fromHex("6201020005"), 1), &link);
    const ParameterValue same = speedRecord(5);
    QCOMPARE(manager.writeParameter(&same, {}, SpeedId), 0);
}

void TestQueryManager::lateAnswersIgnored_data()
{
    // Four answer shapes: a write answer, a read answer, a refusal, and a refusal cut short, each
    // with the code the link would give it.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("write answer") << QByteArray::fromHex("6EF91C") << 0;
    QTest::newRow("read answer") << QByteArray::fromHex("62F91C0C4E") << 0;
    QTest::newRow("refusal") << QByteArray::fromHex("7F2E33") << int(KV_ERROR_ACCESS_DENIED);
    QTest::newRow("short refusal") << QByteArray::fromHex("7F2E") << int(KV_ERROR_DATA_BROKEN);
}

// An answer that arrives when no request waits for it any more comes from the link as a
// result without identifier and sub-type: the script hears nothing of it (no write or read of
// a parameter "", no resend), and nothing is buffered.
void TestQueryManager::lateAnswersIgnored()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, code);
    TestManager manager;
    RecordingHost host;
    host.setErrorResult = 1; // a script that would ask for the write again
    manager.setActiveHost(&host);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    host.calls.clear();

    // Type and channel are set, but subType and value keep their defaults, which is how an answer
    // with no waiting request arrives.
    auto late = std::make_unique<LinkResult>();
    late->type = TaskParameter;
    late->channel = 1;
    late->code = code;
    late->answer = answer;
    manager.parameterResult(std::move(late), &link);

    // Even a host that would ask for a resend hears nothing, and nothing is queued.
    QCOMPARE(host.calls, QStringList());
    QCOMPARE(link.queueSize(), 0);
}

void TestQueryManager::setErrorResend_data()
{
    // Only a script result of 1 resends; 0 and -1 both drop the write.
    QTest::addColumn<int>("scriptResult");
    QTest::addColumn<int>("resent");
    QTest::newRow("1 resends") << 1 << 1;
    QTest::newRow("0 drops") << 0 << 0;
    QTest::newRow("-1 drops") << -1 << 0;
}

void TestQueryManager::setErrorResend()
{
    QFETCH(int, scriptResult);
    QFETCH(int, resent);
    TestManager manager;
    RecordingHost host;
    host.setErrorResult = scriptResult;
    manager.setActiveHost(&host);
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);

    // This value is not in the buffer, so the write is queued and returns 0.
    const ParameterValue record = speedRecord(0x1234);
    QCOMPARE(manager.writeParameter(&record, {}, SpeedId), 0);
    // Taking the task empties the queue. Its request bytes are copied into the failure, so a
    // resend can be compared with the exact bytes first sent.
    std::unique_ptr<LinkTask> task = link.takeFront();
    QVERIFY(task);

    auto failed = std::make_unique<LinkResult>();
    failed->type = TaskParameter;
    failed->subType = SubWrite;
    failed->value = SpeedId;
    failed->code = KV_ERROR_ACCESS_DENIED;
    failed->request = task->request;
    manager.parameterResult(std::move(failed), &link);

    QCOMPARE(host.calls.last(), QStringLiteral("setError Speed 3"));
    // The queue holds exactly one task after a resend and none after a drop.
    QCOMPARE(link.queueSize(), resent);
    if (resent) {
        std::unique_ptr<LinkTask> again = link.takeFront();
        QCOMPARE(again->request.toHex(), task->request.toHex());
        QCOMPARE(again->subType, int(SubWrite));
    }
}

void TestQueryManager::eventRouting()
{
    TestManager manager;
    RecordingHost host;
    // With no host the event goes nowhere; the host set afterwards records only its own start
    // before the events below.
    manager.handleEvent(QStringLiteral("startWrite"), 1, QStringLiteral("x")); // no host: nothing
    manager.setActiveHost(&host);
    // These two events are handled by the manager itself through showDocuments(0, 1) and
    // showMeasureDialog, so the host never records them.
    manager.handleEvent(QStringLiteral("gotodocs"), 0, {});
    manager.handleEvent(QStringLiteral("showCalibration"), 0, {});
    manager.handleEvent(QStringLiteral("startWrite"), 7, QStringLiteral("t"));
    QCOMPARE(manager.documents, qMakePair(0, 1));
    QCOMPARE(manager.measureDialogs, 1);
    QCOMPARE(host.calls, (QStringList{QStringLiteral("start"), QStringLiteral("event startWrite 7 t")}));
}

void TestQueryManager::arrayResults()
{
    QueryManagerHooks hooks = dictionaryHooks();
    // Replaces the dictionary so ImpulseArray is the only known parameter and names the array
    // results.
    hooks.fillDictionary = [](ParameterDictionary &dictionary) {
        dictionary.addParameter(0x0301, QStringLiteral("ImpulseArray"), QStringLiteral("array"), 0, 0, {}, 0,
                                0);
    };
    TestManager manager(hooks);
    RecordingHost host;
    // With no host this result is dropped and does not show up in the calls below.
    manager.arrayResult(nullptr, 1, 2, 4, nullptr); // no host: nothing
    manager.setActiveHost(&host);
    ParameterValue record;
    record.value = 9;
    // A record with code 0 is a success and is reported with its value.
    manager.arrayResult(nullptr, 1, 2, 0, &record);
    // A null record with code 4 is reported as getError with that code.
    manager.arrayResult(nullptr, 1, 2, 4, nullptr);
    manager.arrayResult(nullptr, 1, 2, 0, nullptr); // a failure without its code still fails
    QCOMPARE(host.calls, (QStringList{QStringLiteral("start"), QStringLiteral("get ImpulseArray 9"),
                                      QStringLiteral("getError ImpulseArray 4"),
                                      QStringLiteral("getError ImpulseArray 1")}));
}

// A host that holds its first onParameterGet until released.
class BlockingHost final : public ScriptHost
{
  public:
    QString scriptName() const override { return QStringLiteral("blocking"); }
    int start() override { return 0; }
    // Signals that setActiveHost has reached stop, which lets the test time the release of the
    // result.
    int stop() override { return stopped.release(), 0; }
    int ping() override { return 0; }
    // Signals that the link thread is inside the call, then blocks until the test lets it finish
    // and records the result as done.
    int onParameterGet(const QString &, const ParameterValue &) override
    {
        entered.release();
        proceed.acquire();
        order.push(QStringLiteral("result done"));
        return 0;
    }
    int onParameterSet(const QString &) override { return 0; }
    int onParameterGetError(const QString &, int) override { return 0; }
    int onParameterSetError(const QString &, int) override { return 0; }
    int event(const QString &, int, const QString &) override { return 0; }
    int calibrationEvent(int) override { return 0; }

    // All three semaphores start at zero, so each acquire waits for its matching release.
    std::counting_semaphore<> entered{0}, proceed{0}, stopped{0};
    // Written from both the link thread and the GUI thread, so every append takes the lock.
    struct
    {
        std::mutex lock;
        QStringList list;
        void push(const QString &s)
        {
            const std::lock_guard locker(lock);
            list.append(s);
        }
    } order;
};

void TestQueryManager::replacedHostIsNotInUse()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("a"));
    activate(manager, link, 2);
    BlockingHost host;
    manager.setActiveHost(&host);

    // Delivers a read on another thread; the host then blocks inside onParameterGet.
    std::thread linkThread(
        [&] { manager.parameterResult(readAnswer(QByteArray::fromHex("6201020005"), 1), &link); });
    // Waits until the result is in progress, so the host is replaced while it is still in use.
    host.entered.acquire();
    std::thread guiThread([&] {
        manager.setActiveHost(nullptr);
        host.order.push(QStringLiteral("replaced"));
    });
    host.stopped.acquire(); // setActiveHost is past stop() and must now wait for the result
    // Gives the GUI thread a chance to run ahead. If setActiveHost did not wait, "replaced" would
    // be recorded before "result done".
    std::this_thread::yield();
    host.proceed.release();
    linkThread.join();
    guiThread.join();
    // setActiveHost returns only after the running result finishes, so the old host is no longer
    // in use once it has been replaced.
    QCOMPARE(host.order.list, (QStringList{QStringLiteral("result done"), QStringLiteral("replaced")}));
    QCOMPARE(manager.activeHost(), nullptr);
}

QTEST_GUILESS_MAIN(TestQueryManager)
#include "tst_querymanager.moc"
