// The Lua script host: loading, events and their results, the sandbox, runtime errors, the
// registered functions (every setParameter form), the page operations by name and the
// dictionary script. Fixture scripts live in tests/script/scripts and are copied into a
// temporary data folder.

#include "dictionaryscript.h"
#include "korvanconf.h"
#include "fakelink.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "parameterdictionary.h"
#include "querymanager.h"
#include "scriptutil.h"
#include "temporaryhome.h"

#include <QtTest>

#include <mutex>
#include <thread>

namespace {

// Builds the hooks that every TestManager is constructed with, so each test's dictionary starts
// with exactly these seven entries. Their ids are the numbers the scripts and the expected writes
// rely on; for example, Speed's 0x0102 prints as 258 in the page test.
QueryManagerHooks testDictionary()
{
    QueryManagerHooks hooks;
    // The manager is handed this lambda as its fillDictionary hook. It reads no files, so these
    // tests do not depend on any dictionary script for these entries.
    hooks.fillDictionary = [](ParameterDictionary &d) {
        d.addParameter(0x0102, QStringLiteral("Speed"), QStringLiteral("uint16"), 0, 65535, {}, 0, 1);
        // Counter's maximum is 2^32 − 1, the largest unsigned 32-bit value, so a write with all 32
        // bits set stays within its range.
        d.addParameter(0x0104, QStringLiteral("Counter"), QStringLiteral("uint32"), 0, 4294967295LL, {}, 0,
                       1);
        // The array entries' maxima equal the byte counts that the setParameterForms rows expect
        // after the three leading bytes: 4 here, 8 for Table (01 00 02 00 03 00 FF FF) and 120 for
        // Names.
        d.addParameter(0x0105, QStringLiteral("THERMOREGISTER_ADDR"), QStringLiteral("array"), 0, 4, {}, 0,
                       0);
        d.addParameter(0x0106, QStringLiteral("Table"), QStringLiteral("array"), 0, 8, {}, 0, 0);
        d.addParameter(0x0107, QStringLiteral("Names"), QStringLiteral("array"), 0, 120, {}, 0, 0);
        d.addParameter(0x0108, QStringLiteral("Kfactor"), QStringLiteral("uint32"), 0, 65535, {}, 0, 1);
        // Hidden is the row where onParameterGet returns -1, so nothing is recorded for it.
        d.addParameter(0x0109, QStringLiteral("Hidden"), QStringLiteral("uint8"), 0, 255, {}, 0, 1);
    };
    return hooks;
}

// The main window's part, recorded.
class TestManager final : public QueryManager
{
  public:
    // The dictionary is filled from testDictionary during construction, before any script host is
    // built on this manager.
    TestManager() : QueryManager(testDictionary()) {}

    // Records each value and flag the script host shows, and a later call for the same name
    // replaces the earlier one. The lock matters because eventsFromTwoThreads and the off-thread
    // page test run scripts on worker threads.
    void setValue(const QString &name, const ParameterValue &record, int flag) override
    {
        const std::lock_guard locker(mutex);
        values.insert(name, record);
        flags.insert(name, flag);
    }
    // Stands in for the window's read-back. The name "number" yields the value 12 and any other
    // name yields the text "abc". It always returns true, and the utilities test checks both as
    // numberBack and textBack.
    bool getValue(const QString &name, ParameterValue &record) override
    {
        if (name == QLatin1String("number"))
            record.value = 12;
        else
            record.text = QStringLiteral("abc");
        return true;
    }
    // Each of these overrides appends one line to calls, so messagesAndEvents can compare the
    // whole sequence, order included.
    void showMessage(const QString &title, const QString &message, int type, int doexit) override
    {
        calls << QStringLiteral("message %1 %2 %3 %4").arg(title, message).arg(type).arg(doexit);
    }
    void waitingDisconnectMessage(const QString &text, int seconds) override
    {
        calls << QStringLiteral("waiting %1 %2").arg(text).arg(seconds);
    }
    void requestAnswer(int kind, const QString &title, const QString &text,
                       const QStringList &answers) override
    {
        // The answers are joined with "|", so a list of two reads as a single field, such as
        // yes|no.
        calls << QStringLiteral("answer %1 %2 %3 %4")
                     .arg(kind)
                     .arg(title, text, answers.join(QLatin1Char('|')));
    }
    void showDocuments(int a, int b) override { calls << QStringLiteral("documents %1 %2").arg(a).arg(b); }
    // A fixed card number that the utilities test expects the script to read back unchanged as
    // fbu.
    QString workshopCardNumber() override { return QStringLiteral("0258"); }
    // Empty unless a test sets folder. The GPS test points it at a temporary folder and the
    // wrong-argument test at a subfolder that is never created.
    QString dataFolder() override { return folder; }

    ParameterValue value(const QString &name)
    {
        const std::lock_guard locker(mutex);
        return values.value(name);
    }
    int flag(const QString &name)
    {
        const std::lock_guard locker(mutex);
        // -100 marks a name that setValue never received; the onParameterGet rows use it to mean
        // that nothing was shown.
        return flags.value(name, -100);
    }

    // Guards values and flags, which scripts running on worker threads write and the test thread
    // reads.
    std::mutex mutex;
    QMap<QString, ParameterValue> values;
    QMap<QString, int> flags;
    QStringList calls;
    QString folder;
};

// The calibration view's operations with the signatures the script functions invoke.
class FakeView final : public QObject
{
    Q_OBJECT
  public:
    // Each invokable appends one line that spells out its arguments, with the byte-array arguments
    // decoded as UTF-8, so the tests can compare whole call sequences.
    Q_INVOKABLE void initInterface(int mode) { calls << QStringLiteral("initInterface %1").arg(mode); }
    // Handles are addresses of slots in objects, handed out in creation order, so objectName can
    // turn a parent pointer back into its creation index.
    Q_INVOKABLE void *addPage(QByteArray title, int units)
    {
        calls << QStringLiteral("addPage %1 %2").arg(QString::fromUtf8(title)).arg(units);
        return &objects[next++];
    }
    Q_INVOKABLE void *addCalibrationLine(QByteArray kind, void *parent, int id, QByteArray name,
                                         QByteArray label, QByteArray geometry, QByteArray properties)
    {
        calls << QStringLiteral("line %1 %2 %3 %4 %5 %6 %7")
                     .arg(QString::fromUtf8(kind), objectName(parent))
                     .arg(id)
                     .arg(QString::fromUtf8(name), QString::fromUtf8(label), QString::fromUtf8(geometry),
                          QString::fromUtf8(properties));
        return &objects[next++];
    }
    Q_INVOKABLE void *addButton(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                                QByteArray properties)
    {
        calls << QStringLiteral("button %1 %2 %3 %4 %5")
                     .arg(QString::fromUtf8(name), objectName(parent), QString::fromUtf8(title),
                          QString::fromUtf8(geometry), QString::fromUtf8(properties));
        return &objects[next++];
    }
    Q_INVOKABLE void *addImpulseData(QByteArray name, void *parent, QByteArray geometry,
                                     QByteArray properties)
    {
        calls << QStringLiteral("impulses %1 %2 %3 %4")
                     .arg(QString::fromUtf8(name), objectName(parent), QString::fromUtf8(geometry),
                          QString::fromUtf8(properties));
        return &objects[next++];
    }
    Q_INVOKABLE void *addGroup(QByteArray name, void *parent, QByteArray title, QByteArray geometry,
                               QByteArray properties)
    {
        calls << QStringLiteral("group %1 %2 %3 %4 %5")
                     .arg(QString::fromUtf8(name), objectName(parent), QString::fromUtf8(title),
                          QString::fromUtf8(geometry), QString::fromUtf8(properties));
        return &objects[next++];
    }
    Q_INVOKABLE void setPageEnabled(void *page, int enabled)
    {
        calls << QStringLiteral("pageEnabled %1 %2").arg(objectName(page)).arg(enabled);
    }
    Q_INVOKABLE void setEnabled(QByteArray name, int flag)
    {
        calls << QStringLiteral("enabled %1 %2").arg(QString::fromUtf8(name)).arg(flag);
    }
    Q_INVOKABLE void setVisible(QByteArray name, int flag)
    {
        calls << QStringLiteral("visible %1 %2").arg(QString::fromUtf8(name)).arg(flag);
    }
    Q_INVOKABLE void setMinMax(QByteArray name, int min, int max)
    {
        calls << QStringLiteral("minmax %1 %2 %3").arg(QString::fromUtf8(name)).arg(min).arg(max);
    }
    Q_INVOKABLE void setJobStatus(int job, int status, int progress)
    {
        // thread() is the thread the view was created on, which here is the test's main thread. A
        // call made directly from a worker therefore counts one, and pageOperationsOffTheGuiThread
        // expects exactly one.
        if (QThread::currentThread() != thread())
            ++offThreadCalls;
        calls << QStringLiteral("job %1 %2 %3").arg(job).arg(status).arg(progress);
    }
    Q_INVOKABLE void timedBlockCalibrationUiSlot(int timeout)
    {
        calls << QStringLiteral("block %1").arg(timeout);
    }
    Q_INVOKABLE void setComboBoxEnumeration(QByteArray name, QByteArray enumeration)
    {
        calls << QStringLiteral("combo %1 %2").arg(QString::fromUtf8(name), QString::fromUtf8(enumeration));
    }
    Q_INVOKABLE void loadElementImage(QByteArray name, QByteArray file)
    {
        calls << QStringLiteral("image %1 %2").arg(QString::fromUtf8(name), QString::fromUtf8(file));
    }
    Q_INVOKABLE void exportNkmCsv() { calls << QStringLiteral("exportNkm"); }

    // Searches the slots handed out so far. In the build sequence the button's parent prints as #2
    // because the page, the line and the group took slots 0, 1 and 2. A null pointer prints as
    // "null" and any other pointer as "?".
    QString objectName(void *object) const
    {
        for (int i = 0; i < next; ++i)
            if (object == &objects[i])
                return QStringLiteral("#%1").arg(i);
        return object ? QStringLiteral("?") : QStringLiteral("null");
    }

    QStringList calls;
    int offThreadCalls = 0;
    // Thirty-two zero-initialised slots; each add call takes the slot at next and advances it.
    int objects[32] = {};
    int next = 0;
};

// Receives the log lines (addLogMessage is invoked by name).
class LogSink final : public QObject
{
    Q_OBJECT
  public:
    // Stores each line as "type text", which is why the tests match error lines by prefixes such
    // as "2 Script events: event: ".
    Q_INVOKABLE void addLogMessage(int type, const QString &text)
    {
        lines << QStringLiteral("%1 %2").arg(type).arg(text);
    }
    QStringList lines;
};

} // namespace

// Runs the script host suite. Qt calls init before each test function, and the private slots run
// in declaration order.
class TestScriptHost : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void eventsAndResults();
    void onParameterGetResults_data();
    void onParameterGetResults();
    void missingAndBrokenScripts();
    void sandbox_data();
    void sandbox();
    void runtimeErrorLeavesHostUsable();
    void runawayScriptIsStopped();
    void hoardingScriptIsStopped_data();
    void hoardingScriptIsStopped();
    void staleRecordReadsAsNull();
    void reentrantEvent();
    void eventsFromTwoThreads();
    void wrongArgumentTypes();
    void setParameterForms_data();
    void setParameterForms();
    void writeSkipAndResend();
    void deviceInformation();
    void utilities();
    void messagesAndEvents();
    void gpsFile();
    void gpsFileLeftAloneWhenReadOnly();
    void pageOperations();
    void pageOperationsOffTheGuiThread();
    void dictionaryScript();
    void addParameterOnlyInDictionaryHost();
    void shippedScriptsRunInTheSandbox();

  private:
    std::unique_ptr<LuaScriptHost> eventsHost(TestManager &manager);

    // Holds the copied fixture scripts for the whole run and is removed together with the object
    // when the suite ends.
    QTemporaryDir m_data;
    // One sink for all log output. init empties it so each test counts only its own lines.
    LogSink m_log;
};

void TestScriptHost::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Code pages from the real data folder, scripts from the fixtures.
    codepages::load(QStringLiteral(REAL_DATA_FOLDER));
    // The copies go to scripts/ inside the temporary folder, and QFile::copy does not create
    // folders, so that subfolder has to exist first.
    QVERIFY(QDir().mkpath(m_data.filePath(QStringLiteral("scripts"))));
    const QDir fixtures(QStringLiteral(SCRIPT_FIXTURES));
    // Only *.lua files are copied. QFile::copy refuses to overwrite, which cannot happen here
    // because the folder starts empty.
    for (const QString &file : fixtures.entryList({QStringLiteral("*.lua")}, QDir::Files))
        QVERIFY(QFile::copy(fixtures.filePath(file), m_data.filePath(QStringLiteral("scripts/") + file)));
    // Points the host at the temporary folder through the environment.
    // shippedScriptsRunInTheSandbox swaps this variable for the real data folder and restores it
    // afterwards.
    qputenv("KORVAN_DATA_DIR", m_data.path().toLocal8Bit());
    // From here on, log lines reach m_log through its addLogMessage, which is invoked by name.
    setLogWindow(&m_log);
    // Replaces the language texts with a single entry, the L_Yes translation that the utilities
    // test expects for enumTranslated and language.
    LanguageTexts::replace({{"L_Yes", "Да"}});
}

void TestScriptHost::init()
{
    // Cleared before every test function, so counts such as the single error line in
    // runtimeErrorLeavesHostUsable start at zero.
    m_log.lines.clear();
}

std::unique_ptr<LuaScriptHost> TestScriptHost::eventsHost(TestManager &manager)
{
    // Builds a LuaScriptHost directly rather than through createHost, so the tests get the type
    // that has setRunLimit, setMemoryLimit, memoryUsed and callFunction. The loop below calls
    // QTest::qVerify itself because QVERIFY expands to a bare return, which will not compile in a
    // function returning a pointer.
    auto host =
        std::make_unique<LuaScriptHost>(&manager, &manager.dictionary(), QStringLiteral("events"), false);
    // A fixture that does not load fails the test here, not as a missing event further on.
    for (const QString &name : {QStringLiteral("common"), QStringLiteral("events")})
        QTest::qVerify(host->loadScript(name), "loadScript", qPrintable(name), __FILE__, __LINE__);
    host->registerFunctions();
    return host;
}

void TestScriptHost::eventsAndResults()
{
    TestManager manager;
    // With true, createHost loads common before events; the host built with false below shows what
    // happens without it.
    std::unique_ptr<ScriptHost> host = createHost(&manager, QStringLiteral("events"), true);
    QCOMPARE(host->scriptName(), QStringLiteral("events"));
    // start, stop and the other entry points return the number the script function returns; 5 and
    // 6 are what the fixture's start and stop give back.
    QCOMPARE(host->start(), 5);
    QCOMPARE(manager.value(QStringLiteral("common")).value, 42); // common loaded first
    QCOMPARE(host->stop(), 6);
    // -1 is the result both for an undefined function and for a failed call. Only the log tells
    // the two apart, which is why the failing start further down is checked in the log.
    QCOMPARE(host->ping(), -1); // not defined: no error
    QCOMPARE(host->onParameterGetError(QStringLiteral("Speed"), 4), -1);
    // event passes its name, number and text to the script, which stores them joined as
    // "hello:9:мир" and returns the number.
    QCOMPARE(host->event(QStringLiteral("hello"), 9, QStringLiteral("мир")), 9);
    QCOMPARE(manager.value(QStringLiteral("event")).text, QStringLiteral("hello:9:мир"));
    QCOMPARE(host->calibrationEvent(21), 42);
    QCOMPARE(manager.value(QStringLiteral("calibration")).value, 21);
    // The script's answer to a failed write: 1 for code 3, which writeSkipAndResend shows being
    // turned into a resend, and 0 for code 4.
    QCOMPARE(host->onParameterSetError(QStringLiteral("Speed"), 3), 1);
    QCOMPARE(host->onParameterSetError(QStringLiteral("Speed"), 4), 0);

    // Without common its functions are missing and start fails at that call (logged).
    std::unique_ptr<ScriptHost> alone = createHost(&manager, QStringLiteral("events"), false);
    QCOMPARE(alone->start(), -1);
    // Script failures are logged with type 2 and the prefix "Script <name>: <function>: ", which
    // here names start in the events script.
    QVERIFY(m_log.lines.last().startsWith(QStringLiteral("2 Script events: start: ")));
}

void TestScriptHost::onParameterGetResults_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("flag"); // -100: nothing shown
    // Each row gives the parameter passed to onParameterGet, the script's return value and the
    // flag the parameter was shown with. A nil return shows with flag 0, and a text return also
    // counts as 0.
    QTest::newRow("nil shows, disabled") << QStringLiteral("Speed") << 0 << 0;
    QTest::newRow("1 shows, enabled") << QStringLiteral("Kfactor") << 1 << 1;
    QTest::newRow("-1 shows nothing") << QStringLiteral("Hidden") << -1 << -100;
    QTest::newRow("a text is 0") << QStringLiteral("Other") << 0 << 0;
}

void TestScriptHost::onParameterGetResults()
{
    QFETCH(QString, name);
    QFETCH(int, result);
    QFETCH(int, flag);
    TestManager manager;
    auto host = eventsHost(manager);
    ParameterValue record;
    record.value = 77;
    record.text = QStringLiteral("текст");
    record.gmtOffset = -90;
    // The record carries a value, a text and a GMT offset, so the script's reads of all three can
    // be checked through got, gotText and gotGmt.
    QCOMPARE(host->onParameterGet(name, record), result);
    QCOMPARE(manager.flag(name), flag);
    // A shown parameter must carry the record's value of 77. The -1 row shows nothing, so there is
    // nothing to compare.
    if (flag != -100)
        QCOMPARE(manager.value(name).value, 77);
    QCOMPARE(manager.value(QStringLiteral("got")).value, 77);
    QCOMPARE(manager.value(QStringLiteral("gotText")).text, QStringLiteral("текст"));
    QCOMPARE(manager.value(QStringLiteral("gotGmt")).value, -90);
}

void TestScriptHost::missingAndBrokenScripts()
{
    TestManager manager;
    std::unique_ptr<ScriptHost> missing = createHost(&manager, QStringLiteral("nosuchscript"), false);
    // A missing script file still yields a host, and every call on it returns -1.
    QCOMPARE(missing->start(), -1);
    QCOMPARE(missing->event(QStringLiteral("x"), 1, {}), -1);

    std::unique_ptr<ScriptHost> syntax = createHost(&manager, QStringLiteral("syntaxerror"), false);
    QCOMPARE(syntax->start(), -1);

    // What the file defined before its error remains.
    std::unique_ptr<ScriptHost> half = createHost(&manager, QStringLiteral("halfbroken"), false);
    // halfbroken's start still works and returns 3 despite the later syntax error, while stop
    // gives -1.
    QCOMPARE(half->start(), 3);
    QCOMPARE(half->stop(), -1);

    LuaScriptHost host(&manager, &manager.dictionary(), QStringLiteral("x"), false);
    // A name that climbs out with ../ is refused, even though ../scripts/events leads back to the
    // copied events fixture.
    QVERIFY(!host.loadScript(QStringLiteral("../scripts/events")));
}

void TestScriptHost::sandbox_data()
{
    QTest::addColumn<QByteArray>("global");
    QTest::addColumn<int>("present");
    // Rows marked 0 are standard globals expected to be absent from the sandbox, including print,
    // string, table and math. Rows marked 1 are functions the host registers.
    for (const char *name : {"print",        "string", "io",    "os",        "require",        "load",
                             "loadfile",     "dofile", "pairs", "ipairs",    "next",           "setmetatable",
                             "getmetatable", "rawset", "pcall", "error",     "collectgarbage", "debug",
                             "package",      "table",  "math",  "coroutine", "tostring",       "tonumber",
                             "type",         "select"})
        QTest::newRow(name) << QByteArray(name) << 0;
    for (const char *name : {"getParameter", "setParameter", "addParameter", "initInterface", "getValue",
                             "emitEvent", "getStrFromEnum", "addSKZIGPSFileData", "timedBlockCalibrationUi"})
        QTest::newRow(name) << QByteArray(name) << 1;
}

void TestScriptHost::sandbox()
{
    QFETCH(QByteArray, global);
    QFETCH(int, present);
    TestManager manager;
    auto host = eventsHost(manager);
    // callFunction passes the name to the fixture's isGlobal, which returns 1 when that global
    // exists and 0 otherwise.
    QCOMPARE(host->callFunction("isGlobal", {global}), present);
}

void TestScriptHost::runtimeErrorLeavesHostUsable()
{
    TestManager manager;
    auto host = eventsHost(manager);
    // boom fails with an index error inside the script. The event gives -1 and writes exactly one
    // log line.
    QCOMPARE(host->event(QStringLiteral("boom"), 0, {}), -1);
    QCOMPARE(m_log.lines.size(), 1);
    QVERIFY2(m_log.lines.first().startsWith(QStringLiteral("2 Script events: event: ")),
             qPrintable(m_log.lines.first()));
    QVERIFY(m_log.lines.first().contains(QStringLiteral("attempt to index")));
    // count keeps its tally across calls, so 1 and then 2 shows that the interpreter's state
    // survived both failures.
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 1);
    QCOMPARE(host->event(QStringLiteral("boom"), 0, {}), -1);
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 2);
}

void TestScriptHost::runawayScriptIsStopped()
{
    TestManager manager;
    auto host = eventsHost(manager);
    // 200 ms keeps the test short. The forever event is cut off with a "longer than" line, and
    // count still starts at 1 afterwards.
    host->setRunLimit(std::chrono::milliseconds(200));
    QCOMPARE(host->event(QStringLiteral("forever"), 0, {}), -1);
    QVERIFY(m_log.lines.last().contains(QStringLiteral("longer than")));
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 1);
}

void TestScriptHost::hoardingScriptIsStopped_data()
{
    QTest::addColumn<QByteArray>("setting"); // script/memory_limit_mb in the user's korvan.conf
    QTest::addColumn<qint64>("limitMb");     // what the host is then held to
    // Rows: a setting of 6 becomes 6 MiB. With no file the test sets 8 MiB through setMemoryLimit.
    // An unparsable value is logged and 64 MiB is used.
    QTest::newRow("limit from the setting") << QByteArray("6") << qint64(6);
    QTest::newRow("limit set on the host") << QByteArray() << qint64(8);
    QTest::newRow("unusable setting, 64 MiB") << QByteArray("lots") << qint64(64);
}

// A script that allocates without end meets the memory limit: the event ends with a script
// error in the log, the interpreter gives its garbage back, and the host serves the next event.
void TestScriptHost::hoardingScriptIsStopped()
{
    QFETCH(QByteArray, setting);
    QFETCH(qint64, limitMb);
    // An empty temporary folder. When the row has no setting, no file is written, so the host
    // finds no memory limit entry.
    QTemporaryDir config;
    if (!setting.isEmpty()) {
        QFile conf(config.filePath(QStringLiteral("korvan.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[script]\nmemory_limit_mb=" + setting + "\n");
    }
    // The configuration is swapped in while the host is created and restored straight after. The
    // limit therefore comes from creation time, and later tests run with the normal configuration.
    qputenv("KORVAN_CONFIG_DIR", QFile::encodeName(config.path()));
    korvanconf::reload();
    TestManager manager;
    auto host = eventsHost(manager);
    qunsetenv("KORVAN_CONFIG_DIR");
    korvanconf::reload();
    if (setting.isEmpty())
        host->setMemoryLimit(std::size_t(limitMb) << 20);
    if (setting == "lots")
        QVERIFY(m_log.lines.first().contains(QStringLiteral("memory_limit_mb \"lots\"")));
    m_log.lines.clear();

    QCOMPARE(host->event(QStringLiteral("hoard"), 0, {}), -1);
    QCOMPARE(m_log.lines.size(), 1);
    qInfo("%s", qPrintable(m_log.lines.first()));
    QVERIFY2(m_log.lines.first().startsWith(QStringLiteral("2 Script events: event: not enough memory")),
             qPrintable(m_log.lines.first()));
    // Under 1 MiB (1 << 20 bytes) after the failure, which shows the hoarded data was collected
    // rather than left in the interpreter.
    QVERIFY(host->memoryUsed() < std::size_t(1) << 20);
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 1);
    QCOMPARE(host->event(QStringLiteral("hoard"), 0, {}), -1); // and again: nothing was kept
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 2);
    // the limit is the one configured: a little less fits (besides the megabytes held, the
    // script needs one for its chunk and one for each new string being built), more does not
    QCOMPARE(host->event(QStringLiteral("take"), int(limitMb) - 3, {}), int(limitMb) - 3);
    QCOMPARE(host->event(QStringLiteral("take"), int(limitMb) + 1, {}), -1);
}

void TestScriptHost::staleRecordReadsAsNull()
{
    TestManager manager;
    auto host = eventsHost(manager);
    {
        ParameterValue record;
        record.value = 5;
        host->onParameterGet(QStringLiteral("Speed"), record);
    }
    QCOMPARE(manager.value(QStringLiteral("got")).value, 5);
    // The script kept the pointer; the record is gone and must not be read.
    QCOMPARE(host->event(QStringLiteral("stale"), 0, {}), 0);
    QCOMPARE(manager.value(QStringLiteral("stale")).value, 0);
}

void TestScriptHost::reentrantEvent()
{
    TestManager manager;
    auto host = eventsHost(manager);
    // With this host active, events the script triggers through the manager come back into the
    // same host while its outer call is still running.
    manager.setActiveHost(host.get());
    QCOMPARE(host->event(QStringLiteral("reenter"), 0, {}), 3);
    QCOMPARE(manager.value(QStringLiteral("inner")).value, 1);
    // Endless recursion through the program ends in a script error at the interpreter's
    // depth limit, not in a crash; the outer calls go on.
    QCOMPARE(host->event(QStringLiteral("recurse"), 0, {}), 1);
    QVERIFY(!m_log.lines.isEmpty());
    // count returns 1 here, so neither reenter nor recurse touched its tally.
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 1);
    // Cleared because the host, declared after the manager, is destroyed first at scope end, and
    // the manager should not keep a pointer to it.
    manager.setActiveHost(nullptr);
}

void TestScriptHost::eventsFromTwoThreads()
{
    TestManager manager;
    auto host = eventsHost(manager);
    constexpr int perThread = 300;
    // Both threads drive the same host at the same time, 300 count events each.
    auto work = [&] {
        for (int i = 0; i < perThread; ++i)
            host->event(QStringLiteral("count"), 0, {});
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // 601 = 2 × 300 from the threads plus this call, so no increment was lost to overlapping
    // events.
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 2 * perThread + 1);
}

void TestScriptHost::wrongArgumentTypes()
{
    TestManager manager;
    FakeView view;
    manager.setView(&view);
    // A subfolder that is never created, handed to the manager as its data folder.
    manager.folder = m_data.filePath(QStringLiteral("wrong"));
    auto host = eventsHost(manager);
    // The wrongTypes event still returns 7, and count then returning 1 shows the host kept serving
    // events afterwards.
    QCOMPARE(host->event(QStringLiteral("wrongTypes"), 0, {}), 7);
    QCOMPARE(host->event(QStringLiteral("count"), 0, {}), 1);
}

void TestScriptHost::setParameterForms_data()
{
    QTest::addColumn<int>("form");
    QTest::addColumn<QByteArray>("service"); // empty: nothing written
    QTest::addColumn<int>("result");         // what setParameter returns to the script
    // Each form number picks a branch of the fixture's form event. The expected bytes are the
    // service part of the queued request, compared from offset 4.
    QTest::newRow("2 arguments, uint16") << 2 << QByteArray::fromHex("2E01020005") << 0;
    QTest::newRow("2 arguments, unsigned 32-bit") << 21 << QByteArray::fromHex("2E0104FFFFFFFF") << 0;
    QTest::newRow("3 arguments, value and offset") << 3 << QByteArray::fromHex("2E010400011170") << 0;
    QTest::newRow("4 arguments") << 4 << QByteArray() << 0;
    QTest::newRow("5 arguments, THERMOREGISTER_ADDR") << 5 << QByteArray::fromHex("2E010501020304") << 0;
    QTest::newRow("5 arguments, 16-bit little-endian")
        << 51 << QByteArray::fromHex("2E0106010002000300FFFF") << 0;
    QTest::newRow("6 arguments") << 6 << QByteArray() << 0;
    // The Names service is built from three leading bytes and six 20-byte fields padded with zero
    // bytes: a 6-byte code-page text plus 14 zeros, 20 zeros, exactly 20 letters, then x, y and z
    // each followed by 19 zeros. That gives 3 + 6 × 20 = 123 bytes.
    QByteArray names = QByteArray::fromHex("2E0107");
    QByteArray field = QByteArray::fromHex("CFF0E8E2E5F2");
    names += field + QByteArray(14, '\0');
    names += QByteArray(20, '\0');
    names += QByteArray("abcdefghijklmnopqrst");
    for (const char *text : {"x", "y", "z"})
        names += QByteArray(text) + QByteArray(19, '\0');
    QTest::newRow("7 arguments, six code-page fields") << 7 << names << 0;
    QTest::newRow("array bytes") << 8 << QByteArray::fromHex("2E0106610062") << 0;
    QTest::newRow("workshop number") << 9 << QByteArray::fromHex("2EF19A01020000000000000000") << 0;
    QTest::newRow("no arguments") << 0 << QByteArray() << 0;
    // beyond what the type carries: refused with its own code, nothing queued (no answer comes)
    QTest::newRow("2 arguments, beyond uint16") << 22 << QByteArray() << int(QueryManager::WriteNotEncodable);
    QTest::newRow("2 arguments, beyond 32 bits")
        << 23 << QByteArray() << int(QueryManager::WriteNotEncodable);
}

void TestScriptHost::setParameterForms()
{
    QFETCH(int, form);
    QFETCH(QByteArray, service);
    QFETCH(int, result);
    TestManager manager;
    // A connected, identified link gives writes a device to queue on. takeFront returns the first
    // queued task, or none.
    FakeLink link(&manager, QStringLiteral("vu"));
    link.connected = true;
    link.setManufacturer(2);
    manager.addExistingLink(&link);
    manager.identified(&link, 0);
    auto host = eventsHost(manager);

    QCOMPARE(host->event(QStringLiteral("form"), form, {}), result);
    std::unique_ptr<LinkTask> task = link.takeFront();
    if (service.isEmpty()) {
        QVERIFY(!task);
        return;
    }
    QVERIFY(task);
    QCOMPARE(task->type, int(TaskParameter));
    QCOMPARE(task->subType, int(SubWrite));
    const QByteArray request = task->request;
    // The request wraps the service in 4 leading bytes and 1 trailing byte; for example, the
    // 5-byte uint16 service gives a 10-byte request.
    QCOMPARE(request.size(), service.size() + 5);
    QCOMPARE(request.mid(4, service.size()).toHex(), service.toHex());
}

void TestScriptHost::writeSkipAndResend()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("vu"));
    link.connected = true;
    link.setManufacturer(2);
    manager.addExistingLink(&link);
    manager.identified(&link, 0);
    auto host = eventsHost(manager);
    manager.setActiveHost(host.get());

    // A read answer sets Speed to 5 with flag 0, so the form 2 write that follows asks for the
    // value already held.
    auto read = std::make_unique<LinkResult>();
    read->type = TaskParameter;
    read->subType = SubRead;
    read->value = 0x0102;
    read->answer = QByteArray::fromHex("6201020005");
    read->channel = 1;
    manager.parameterResult(std::move(read), &link);
    QCOMPARE(manager.value(QStringLiteral("Speed")).value, 5);
    QCOMPARE(manager.flag(QStringLiteral("Speed")), 0);

    QCOMPARE(host->event(QStringLiteral("form"), 2, {}), 1); // unchanged: skipped
    QCOMPARE(link.queueSize(), 0);

    // The script answers 1 to code 3: the same write goes out again.
    auto failed = std::make_unique<LinkResult>();
    failed->type = TaskParameter;
    failed->subType = SubWrite;
    failed->value = 0x0102;
    failed->code = KV_ERROR_ACCESS_DENIED;
    // A 10-byte request with the service at offset 4 and one byte after it, the same shape
    // setParameterForms checks.
    failed->request = QByteArray::fromHex("80EEF0052E01020006"
                                          "9A");
    manager.parameterResult(std::move(failed), &link);
    std::unique_ptr<LinkTask> again = link.takeFront();
    QVERIFY(again);
    // The resent task carries the failed request byte for byte.
    QCOMPARE(again->request.toHex(), QByteArray("80eef0052e010200069a"));
    manager.setActiveHost(nullptr);
}

void TestScriptHost::deviceInformation()
{
    TestManager manager;
    FakeLink link(&manager, QStringLiteral("vu"));
    auto host = eventsHost(manager);
    // Before any link is connected and identified, the device fields read -1.
    host->event(QStringLiteral("device"), 0, {});
    QCOMPARE(manager.value(QStringLiteral("manufacturer")).value, -1);

    link.connected = true;
    VuIdentity identity;
    identity.manufacturer = 3;
    identity.hwVersion = 12;
    // 0x0304 comes back unchanged, so the software version reaches the script as one number.
    identity.swVersion = 0x0304;
    identity.vuComposition = 2;
    link.setIdentity(identity);
    manager.addExistingLink(&link);
    manager.identified(&link, 0);
    host->event(QStringLiteral("device"), 0, {});
    QCOMPARE(manager.value(QStringLiteral("manufacturer")).value, 3);
    QCOMPARE(manager.value(QStringLiteral("hw")).value, 12);
    QCOMPARE(manager.value(QStringLiteral("sw")).value, 0x0304);
    QCOMPARE(manager.value(QStringLiteral("composition")).value, 2);

    // The script link stays after the device is lost; the device functions do not use it.
    manager.keepAliveResult(&link, KV_ERROR_TIMEDOUT);
    QCOMPARE(manager.scriptLinkOf(), &link);
    // After the timeout, hw falls back to -1 even though scriptLinkOf still returns the link.
    host->event(QStringLiteral("device"), 0, {});
    QCOMPARE(manager.value(QStringLiteral("hw")).value, -1);
}

void TestScriptHost::utilities()
{
    TestManager manager;
    auto host = eventsHost(manager);

    // One local year after the leap day lands on the last day of February the next year at the
    // same local time, since that year has no leap day.
    const qint64 leapDay = QDateTime(QDate(2016, 2, 29), QTime(12, 0)).toSecsSinceEpoch();
    const qint64 expected = QDateTime(QDate(2017, 2, 28), QTime(12, 0)).toSecsSinceEpoch();
    QCOMPARE(scriptutil::addLocalYears(leapDay, 1), expected);
    QCOMPARE(host->event(QStringLiteral("values"), 0, {}), 0);
    QCOMPARE(manager.value(QStringLiteral("numberBack")).value, 12);
    QCOMPARE(manager.value(QStringLiteral("textBack")).text, QStringLiteral("abc"));
    QCOMPARE(manager.value(QStringLiteral("enum")).text, QStringLiteral("No"));
    QCOMPARE(manager.value(QStringLiteral("enumTranslated")).text, QStringLiteral("Да"));
    QCOMPARE(manager.value(QStringLiteral("enumMissing")).text, QString());
    QCOMPARE(manager.value(QStringLiteral("language")).text, QStringLiteral("Да"));
    QCOMPARE(manager.value(QStringLiteral("fbu")).text, QStringLiteral("0258"));

    // The event's number carries the leap day's seconds into the script, whose one-year result
    // must equal the one computed in C++ above.
    QCOMPARE(host->event(QStringLiteral("years"), int(leapDay), {}), 0);
    QCOMPARE(manager.value(QStringLiteral("oneYear")).value, expected);
    QCOMPARE(manager.value(QStringLiteral("oneArgument")).value, 17);
    QCOMPARE(manager.value(QStringLiteral("threeArguments")).value, 33);

    // An enumeration is a ;-separated list of value:label pairs. Lookup is by value, so 10 finds
    // "ten" and 2 finds "two".
    QCOMPARE(scriptutil::enumerationLabel("10:ten;2:two", 10), QByteArray("ten"));
    QCOMPARE(scriptutil::enumerationLabel("10:ten;2:two", 2), QByteArray("two"));
    // An entry without a colon yields an empty label even when its value matches.
    QCOMPARE(scriptutil::enumerationLabel("10:ten;2", 2), QByteArray());
}

void TestScriptHost::messagesAndEvents()
{
    TestManager manager;
    auto host = eventsHost(manager);
    // The lines show what the script passed on: title, text, type and exit flag for the message;
    // text and seconds for the wait; kind, title, text and answers for the question; and two
    // numbers for the documents.
    QCOMPARE(host->event(QStringLiteral("messages"), 0, {}), 0);
    QCOMPARE(manager.calls,
             (QStringList{QStringLiteral("message $T Сообщение 2 1"), QStringLiteral("waiting wait 20"),
                          QStringLiteral("answer 4 title text yes|no"), QStringLiteral("documents 0 1")}));
}

void TestScriptHost::gpsFile()
{
    TestManager manager;
    QTemporaryDir folder;
    manager.folder = folder.path();
    auto host = eventsHost(manager);
    // The file lands in the manager's data folder. The header is written once, and each line holds
    // time, latitude and longitude with eight decimals, and speed with one.
    QCOMPARE(host->event(QStringLiteral("gps"), 0, {}), 0);
    QFile file(folder.filePath(QStringLiteral("gprmcdata.csv")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("Time;Lat;Lng;Speed\n"
                                        "14.07.2017 2:40:00;55.75000000;37.60000000;12.5\n"
                                        "14.07.2017 2:41:00;-1.50000000;2.00000000;0.0\n"));
}

void TestScriptHost::gpsFileLeftAloneWhenReadOnly()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("gprmcdata.csv"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Time;Lat;Lng;Speed\nearlier\n");
    }
    // A folder that cannot take the file: nothing written, no error raised.
    QVERIFY(!scriptutil::appendGpsLine(folder.filePath(QStringLiteral("missing/gprmcdata.csv")), "new\n"));
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("missing"))));

    // main() gave up root, whose rights ignore file permissions.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
    QVERIFY(!QFileInfo(path).isWritable());
    QVERIFY(!scriptutil::appendGpsLine(path, "new\n"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The earlier contents are unchanged, so a refused append neither truncates nor adds anything.
    QCOMPARE(file.readAll(), QByteArray("Time;Lat;Lng;Speed\nearlier\n"));
}

void TestScriptHost::pageOperations()
{
    TestManager manager;
    FakeView view;
    manager.setView(&view);
    auto host = eventsHost(manager);
    ParameterValue record;
    host->onParameterGet(QStringLiteral("Other"), record); // leaves a stale record in KEPT
    QCOMPARE(host->event(QStringLiteral("build"), 0, {}), 0);
    // The handles show the parent chain: the line, group and impulses sit on page #0, and the
    // button sits on group #2. Speed's id 0x0102 appears as 258, and the unknown name gives a null
    // parent and id -1.
    QCOMPARE(view.calls, (QStringList{
                             QStringLiteral("initInterface 1"),
                             QStringLiteral("addPage $TAB_Main 100"),
                             QStringLiteral("line spin #0 258 Speed $CALIB_Speed 0 0 50 10 "),
                             QStringLiteral("group grp #0 Group 0 10 50 10 "),
                             QStringLiteral("button btn #2 Go 0 20 10 10 "),
                             QStringLiteral("impulses imp #0 0 30 10 10 "),
                             QStringLiteral("line edit null -1 Unknown  0 40 50 10 "),
                             QStringLiteral("pageEnabled #0 0"),
                             QStringLiteral("enabled btn 1"),
                             QStringLiteral("visible btn 0"),
                             QStringLiteral("minmax Speed -1 90"),
                             QStringLiteral("job 2 1 500"),
                             QStringLiteral("block 3000"),
                             QStringLiteral("combo Speed 0:a;1:b;"),
                             QStringLiteral("image btn go.png"),
                             QStringLiteral("exportNkm"),
                         }));

    // Without a view nothing happens and the building functions give nil.
    manager.setView(nullptr);
    QCOMPARE(host->event(QStringLiteral("build"), 0, {}), -5);
}

void TestScriptHost::pageOperationsOffTheGuiThread()
{
    TestManager manager;
    FakeView view;
    manager.setView(&view);
    auto host = eventsHost(manager);
    int result = 0;
    // The whole event runs on the worker. result is written there and read only after join.
    std::thread worker([&] { result = host->event(QStringLiteral("drive"), 0, {}); });
    worker.join();
    QCOMPARE(result, 1); // building refused off the GUI thread
    // Reached directly on the script's thread: the view hands the work to its own thread
    // under its own lock, a hand-off the thread sanitizer sees.
    QCOMPARE(view.calls, QStringList{QStringLiteral("job 1 1 250")});
    // setJobStatus was reached from the worker thread, not from the view's own thread.
    QCOMPARE(view.offThreadCalls, 1);
}

void TestScriptHost::dictionaryScript()
{
    ParameterDictionary dictionary;
    // The environment still points at the temporary folder here, so this runs the fixture
    // dictionary script.
    runDictionaryScript(dictionary);
    // The entries before the failing call remain; the sandbox stopped the rest.
    QCOMPARE(dictionary.size(), 2);
    QCOMPARE(dictionary.findParameterId(QStringLiteral("Kfactor")), 0xF90B);
    // The maximum is 2^32 − 1 and there are 3 decimals, as set by a call that came before the
    // refused one.
    QCOMPARE(dictionary.findParameter(0xF90B)->max, 4294967295LL);
    QCOMPARE(dictionary.findParameter(0xF90B)->decimals, 3);
    QCOMPARE(dictionary.findParameterId(QStringLiteral("Never")), -1);
}

void TestScriptHost::addParameterOnlyInDictionaryHost()
{
    TestManager manager;
    // Counts the entries the hooks put in, which the refused calls must leave as they are.
    const int before = manager.dictionary().size();
    LuaScriptHost host(&manager, &manager.dictionary(), QStringLiteral("parametersdata"), false);
    QVERIFY(host.loadScript(QStringLiteral("parametersdata")));
    host.registerFunctions();
    host.start();
    // Under an ordinary host, the script's addParameter calls changed nothing in the manager's
    // dictionary.
    QCOMPARE(manager.dictionary().size(), before);
    // The calls were made, and refused.
    const QString refused = QStringLiteral("addParameter is only taken from the dictionary script");
    // One refusal line for each of the two calls.
    QCOMPARE(m_log.lines.filter(refused).size(), 2);
}

// The data folder's own scripts under this host: the dictionary fills, and every mode script
// loads and starts without a script error.
void TestScriptHost::shippedScriptsRunInTheSandbox()
{
    const QByteArray fixtures = qgetenv("KORVAN_DATA_DIR");
    // The shipped scripts are found through the same variable. The scope guard restores the
    // fixture folder even when a check fails and returns early.
    qputenv("KORVAN_DATA_DIR", QByteArray(REAL_DATA_FOLDER));
    auto restore = qScopeGuard([&] { qputenv("KORVAN_DATA_DIR", fixtures); });

    ParameterDictionary dictionary;
    runDictionaryScript(dictionary);
    QVERIFY(dictionary.size() > 0);
    QVERIFY(m_log.lines.isEmpty());

    QueryManagerHooks hooks;
    hooks.fillDictionary = runDictionaryScript;
    for (const char *mode : {"configuration", "firstturnon", "calibration"}) {
        // A local subclass that inherits QueryManager's hooks constructor; a fresh manager for
        // each mode keeps one mode's state out of the next.
        struct Manager final : QueryManager
        {
            using QueryManager::QueryManager;
        } manager(hooks);
        std::unique_ptr<ScriptHost> host = createHost(&manager, QString::fromLatin1(mode), true);
        host->start();
        host->ping();
        host->stop();
        // Any script error would land in the log; joining the lines puts them all in the failure
        // message.
        QVERIFY2(m_log.lines.isEmpty(), qPrintable(m_log.lines.join(QLatin1Char('\n'))));
    }
}

// Root is given up before QCoreApplication is built; if that fails, the run ends with 1 and no
// test runs.
int main(int argc, char **argv)
{
    // File permissions do not bind root: the read-only GPS file is tried as nobody.
    if (!giveUpRoot())
        return 1;
    QCoreApplication app(argc, argv);
    TestScriptHost test;
    // qExec gets the command line, so single test functions or rows can be picked by name.
    return QTest::qExec(&test, argc, argv);
}
#include "tst_scripthost.moc"
