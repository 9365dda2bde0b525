// The emulated tachograph, driven through a real QueryManager: identification of every
// device type, canned reads, the model round trip, impulse counting on a simulated clock,
// the impulse-signal waveforms and quitting while busy.

#include "emu_socket.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "querymanager.h"

#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <semaphore>

namespace {

// One arrayResult call as the test sees it; the bytes are stored by value so the test never keeps
// the record pointer past the call.
struct ArrayDelivery
{
    // The two request numbers handed back with each delivery; the waveform test sends 5 and 2000
    // and expects them here on the complete record.
    int a = 0;
    int b = 0;
    int code = 0;
    // False when the call came with a null record, which quitWhileBusy expects on the final
    // timeout delivery.
    bool hasRecord = false;
    bool complete = false;
    QByteArray raw;
};

// The three arguments of one impulseInResult call, in call order; nextImpulse returns -1 in every
// field when nothing arrived in time.
struct ImpulseReport
{
    int time;
    int count;
    int code;
};

// Parameters the tests read: names with canned answers and names that fall back to their
// dictionary type.
void fillDictionary(ParameterDictionary &d)
{
    // Identifiers 0x01xx have names with canned answers, 0x02xx are answered by their type, and
    // 0x7001 is the tunnelled row; 0x0999 is left out so the unknown-identifier row finds no
    // entry.
    d.addParameter(0x0101, "NKMInfo", "array", 0, 0, "", 0, 0);
    d.addParameter(0x0102, "VehicleIdentificationNumber", "ia5", 17, 0, "", 0, 0);
    d.addParameter(0x0103, "K_ConstantOfRecordingEquipment", "uint16", 0, 65535, "", 0, 0);
    d.addParameter(0x0104, "SpeedAuthorised", "uint8", 0, 255, "", 0, 0);
    d.addParameter(0x0105, "ModemGlonassURL", "ia5", 64, 0, "", 0, 0);
    d.addParameter(0x0106, "ModemMonitorURL", "ia5", 64, 0, "", 0, 0);
    d.addParameter(0x0107, "CONFIG_VU_MODEL", "uint32", 0, 0, "", 0, 0);
    d.addParameter(0x0108, "UL_FTPSETTINGS", "array", 0, 0, "", 0, 0);
    d.addParameter(0x0109, "UL_SIMSETTINGS", "array", 0, 0, "", 0, 0);
    d.addParameter(0x010A, "FUEL_CANSETUP", "uint8", 0, 1, "", 0, 0);
    d.addParameter(0x010B, "ERRORS_GETLIST", "array", 0, 0, "", 0, 0);
    d.addParameter(0x010C, "ERRORS_GETDATESLIST", "array", 0, 0, "", 0, 0);
    d.addParameter(0x010D, "ModemTimeout1", "uint32", 0, 0, "", 0, 0);
    d.addParameter(0x010E, "ModemLogin", "ia5", 0, 0, "", 0, 0);
    d.addParameter(0x0201, "SomeCodePageText", "cptext", 20, 0, "", 0, 0);
    d.addParameter(0x0202, "SomeIa5", "ia5", 0, 0, "", 0, 0);
    d.addParameter(0x0203, "SomeTime", "dt", 0, 0, "", 0, 0);
    d.addParameter(0x0204, "SomeTime2", "dt2", 0, 0, "", 0, 0);
    d.addParameter(0x0205, "SomeDate3", "date3", 0, 0, "", 0, 0);
    d.addParameter(0x0206, "SomeDate", "date", 0, 0, "", 0, 0);
    d.addParameter(0x0207, "SomeNumber", "uint16", 0, 0, "", 0, 0);
    d.addParameter(0x7001, "SomeTunnelled", "uint32", 0, 0, "", 0, 0);
}

// The receiving end: a QueryManager whose result operations record what arrives (on the
// emulator thread) and release a semaphore for the test thread.
class RecordingManager final : public QueryManager
{
  public:
    // The first hook fills the dictionary above and the third builds the emulated link, which the
    // emulator mode of identifiesThroughManagerThread depends on.
    RecordingManager() : QueryManager(QueryManagerHooks{fillDictionary, nullptr, createEmulatedLink}) {}
    // Stopping here, while the derived overrides still exist, keeps the manager thread from
    // calling into an object whose derived part is already destroyed.
    ~RecordingManager() override { stopManagerThread(); }

    // Called from another thread, hence the atomic counter; typeWithoutTextNeverIdentifies expects
    // exactly one change.
    void currentDeviceChanged() override { ++deviceChanges; }

    // The result's value is stored as the Result id; cannedReads compares it with the identifier
    // it asked for.
    void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *) override
    {
        {
            const std::lock_guard locker(mutex);
            results.append({result->subType, result->value, result->code, result->answer});
        }
        // Released only after the entry is appended and the lock dropped, so each permit matches
        // one list entry and nextResult's takeFirst never sees an empty list.
        parameterArrived.release();
    }

    void impulseInResult(TachoSocket *, int time, int count, int code) override
    {
        {
            const std::lock_guard locker(mutex);
            impulses.append({time, count, code});
        }
        impulseArrived.release();
    }

    // A null or complete record ends the transfer and releases arrayEnded; any partial record
    // releases arrayPartArrived, so tests can wait for either moment.
    void arrayResult(TachoSocket *, int a, int b, int code, const ParameterValue *record) override
    {
        ArrayDelivery delivery{
            a, b, code, record != nullptr, record && record->complete, record ? record->raw : QByteArray()};
        {
            const std::lock_guard locker(mutex);
            arrays.append(delivery);
        }
        if (!record || record->complete)
            arrayEnded.release();
        else
            arrayPartArrived.release();
    }

    // The fields of one parameter result; answer holds the raw reply bytes, starting with the
    // reply code and the two identifier bytes.
    struct Result
    {
        int subType;
        int id;
        int code;
        QByteArray answer;
    };

    // Waits for the next result of that kind; the test fails after 10 s.
    Result nextResult()
    {
        // On timeout the list is left untouched and code -1 is returned, which fails every
        // caller's check for code 0.
        if (!parameterArrived.try_acquire_for(std::chrono::milliseconds(10000)))
            return {0, 0, -1, {}};
        const std::lock_guard locker(mutex);
        return results.takeFirst();
    }
    ImpulseReport nextImpulse()
    {
        // Same pattern as nextResult; the all -1 report fails the later comparisons instead of
        // blocking the test.
        if (!impulseArrived.try_acquire_for(std::chrono::milliseconds(10000)))
            return {-1, -1, -1};
        const std::lock_guard locker(mutex);
        return impulses.takeFirst();
    }

    // Shared with the emulator thread: the counter is atomic, and the three lists are guarded by
    // the mutex, with each semaphore counting entries not yet taken.
    std::atomic<int> deviceChanges{0};
    std::mutex mutex;
    QList<Result> results;
    QList<ImpulseReport> impulses;
    // No accessor for arrays: tests lock the mutex and copy or read the list themselves.
    QList<ArrayDelivery> arrays;
    std::counting_semaphore<> parameterArrived{0};
    std::counting_semaphore<> impulseArrived{0};
    std::counting_semaphore<> arrayPartArrived{0};
    std::counting_semaphore<> arrayEnded{0};
};

// Builds one queued task; request carries the little-endian payload, for example the start of a
// measurement or the array read size.
std::unique_ptr<LinkTask> task(int type, int value, const QByteArray &request = {})
{
    auto t = std::make_unique<LinkTask>();
    t->type = type;
    t->value = value;
    t->request = request;
    return t;
}

// Four bytes, least significant first: le32(300) gives 2c 01 00 00.
QByteArray le32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian<quint32>(value, bytes.data());
    return bytes;
}

} // namespace

// Registers VuIdentity with Qt's meta-type system so it can be held in a QVariant.
Q_DECLARE_METATYPE(VuIdentity)

class TestEmulator : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();

    void identificationTable_data();
    void identificationTable();
    void identifiesThroughManagerThread();
    void typeWithoutTextNeverIdentifies();
    void cannedReads_data();
    void cannedReads();
    void timeAnswers();
    void modelRoundTrip();
    void simulatedCounting();
    void waveformsInTurn();
    void quitWhileBusy();

  private:
    // Adds a fresh emulator of the type as a link and brings it to the current device.
    void connectEmulator(int type);

    // Holds korvan.conf for the whole test case; the directory is removed when the test object is
    // destroyed.
    QTemporaryDir m_config;
    // Recreated before each test function and destroyed after it, so no recorded results leak
    // between tests.
    std::unique_ptr<RecordingManager> m_manager;
    // Not owned here; set to null right after removeLink so cleanup never removes the same link
    // twice.
    emu_socket *m_emu = nullptr;
    // Released by the emulator's destroyed callback so a test can wait for its thread to end.
    std::counting_semaphore<> m_destroyed{0};
};

// The environment variable must be set before reload so the reload reads this directory; the hosts
// reappear in the canned URL and FTP answers.
void TestEmulator::initTestCase()
{
    // The server hosts are installation settings; point them at this machine.
    QFile conf(m_config.filePath("korvan.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[emulator]\nglonass_host=127.0.0.1\nmonitor_host=127.0.0.2\nftp_host=127.0.0.3\n");
    conf.close();
    qputenv("KORVAN_CONFIG_DIR", QFile::encodeName(m_config.path()));
    korvanconf::reload();

    QMap<QByteArray, QByteArray> texts;
    // Texts exist only for types 0 to 12, so types 13 and -1 have none and get an empty serial
    // text.
    for (int type = 0; type <= 12; ++type)
        texts.insert("L_EMU_DEVTYPE_" + QByteArray::number(type), "Device " + QByteArray::number(type));
    LanguageTexts::replace(texts);
}

// A fresh manager per test, with empty lists and zeroed semaphores.
void TestEmulator::init()
{
    m_manager = std::make_unique<RecordingManager>();
}

// The callback is set before removeLink so the release cannot be missed, and the emulator must end
// before the manager it reports to is destroyed.
void TestEmulator::cleanup()
{
    if (m_emu) {
        m_emu->setDestroyedCallback([this] { m_destroyed.release(); });
        m_manager->removeLink(m_emu);
        m_emu = nullptr;
        QVERIFY2(m_destroyed.try_acquire_for(std::chrono::milliseconds(10000)),
                 "the emulator thread did not end");
    }
    m_manager.reset();
}

// Connection is polled, then an identification is queued; the link becomes the current device only
// once it has identified.
void TestEmulator::connectEmulator(int type)
{
    m_emu = new emu_socket(m_manager.get(), "emulator", QString(), type); // owns itself
    m_manager->addExistingLink(m_emu);
    m_emu->requestConnect();
    QTRY_VERIFY(m_emu->isConnected());
    m_emu->queueBack(task(TaskIdentify, 0), true);
    m_emu->wake();
    QTRY_COMPARE(m_manager->currentLink(), static_cast<TachoSocket *>(m_emu));
}

// Expected identity for each device type, checked without any connection.
void TestEmulator::identificationTable_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QList<int>>("numbers"); // manufacturer, hw, sw, 0202, 0602, 1702, composition
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("serialText");

    using L = QList<int>;
    // Type 0 is the unknown family: manufacturer -1 and serial text "ESTR" instead of a language
    // text.
    QTest::newRow("0") << 0 << L{-1, 0, 0, 0, 0, 0, 0} << "123456789.01"
                       << "ESTR";
    QTest::newRow("1") << 1 << L{1, 1, 1, 1, 1, 1, 10} << "0000"
                       << "Device 1";
    QTest::newRow("2") << 2 << L{1, 1, 1, 1, 1, 1, 138} << "0000"
                       << "Device 2";
    QTest::newRow("3") << 3 << L{1, 2, 999, 999, 999, 1, 138} << "0000"
                       << "Device 3";
    QTest::newRow("4") << 4 << L{1, 3, 999, 999, 999, 1, 138} << "0000"
                       << "Device 4";
    QTest::newRow("5") << 5 << L{1, 5, 999, 999, 999, 9999, 138} << "0000"
                       << "Device 5";
    QTest::newRow("6") << 6 << L{1, 6, 999, 999, 999, 9999, 138} << "0000"
                       << "Device 6";
    QTest::newRow("7") << 7 << L{1, 7, 999, 999, 999, 9999, 138} << "0000"
                       << "Device 7";
    QTest::newRow("8") << 8 << L{1, 10, 999, 999, 999, 9999, 138} << "0000"
                       << "Device 8";
    QTest::newRow("9") << 9 << L{1, 11, 999, 999, 999, 9999, 138} << "0000"
                       << "Device 9";
    QTest::newRow("10") << 10 << L{1, 20, 999, 999, 999, 9999, 138} << "0000"
                        << "Device 10";
    QTest::newRow("11") << 11 << L{1, 22, 999, 999, 999, 9999, 138} << "0000"
                        << "Device 11";
    QTest::newRow("12") << 12 << L{1, 99, 999, 999, 999, 9999, 138} << "0000"
                        << "Device 12";
    // Types outside 0 to 12 take the "any other" row: all ones and no serial text.
    QTest::newRow("13, no text") << 13 << L{1, 1, 1, 1, 1, 1, 1} << "0000"
                                 << "";
    QTest::newRow("-1, no text") << -1 << L{1, 1, 1, 1, 1, 1, 1} << "0000"
                                 << "";
}

// identityOf and serialTextOf are static, so the table is checked without starting a thread.
void TestEmulator::identificationTable()
{
    QFETCH(int, type);
    QFETCH(QList<int>, numbers);
    QFETCH(QString, versionText);
    QFETCH(QString, serialText);
    const VuIdentity id = emu_socket::identityOf(type);
    const QList<int> got = {id.manufacturer, id.hwVersion, id.swVersion,    id.ident0202,
                            id.ident0602,    id.ident1702, id.vuComposition};
    QCOMPARE(got, numbers);
    QCOMPARE(id.versionText, versionText);
    QCOMPARE(emu_socket::serialTextOf(type), serialText);
}

void TestEmulator::identifiesThroughManagerThread()
{
    // The emulator mode of the query manager creates the emulator through its hook and makes
    // it the current device; type 0 identifies as an unknown family with serial "ESTR".
    m_manager->setEmulatorDeviceType(0);
    m_manager->setEmulatorMode(true);
    m_manager->startManagerThread();
    // Up to 10 s, since the manager thread must create, connect and identify the emulator on its
    // own.
    QTRY_VERIFY_WITH_TIMEOUT(m_manager->currentLink() != nullptr, 10000);
    TachoSocket *link = m_manager->currentLink();
    QCOMPARE(link, m_manager->emulator());
    QCOMPARE(link->kind, int(TachoSocket::KindEmulated));
    QCOMPARE(link->name, QStringLiteral("emulator"));
    const VuIdentity id = link->identity();
    QCOMPARE(id.manufacturer, -1);
    QCOMPARE(id.serialText, QStringLiteral("ESTR"));
    QCOMPARE(m_manager->lastError(), 0);
    // Destroying the manager quits the emulator it made.
    static_cast<emu_socket *>(link)->setDestroyedCallback([this] { m_destroyed.release(); });
    m_manager.reset();
    QVERIFY(m_destroyed.try_acquire_for(std::chrono::milliseconds(10000)));
}

// Not built through connectEmulator, because that helper waits until the link is current, which a
// type without text never becomes.
void TestEmulator::typeWithoutTextNeverIdentifies()
{
    m_emu = new emu_socket(m_manager.get(), "emulator", QString(), 13); // owns itself
    m_manager->addExistingLink(m_emu);
    m_emu->requestConnect();
    QTRY_VERIFY(m_emu->isConnected());
    m_emu->queueBack(task(TaskIdentify, 0));
    m_emu->wake();
    // The composition of 1 shows the identification ran with the "any other" row.
    QTRY_COMPARE(m_emu->identity().vuComposition, 1); // the "any other" row was applied
    QVERIFY(m_emu->identity().serialText.isEmpty());
    // A known type identifies on the same connection; its report comes after the first one's.
    m_emu->setDeviceType(7);
    m_emu->queueBack(task(TaskIdentify, 0));
    m_emu->wake();
    QTRY_COMPARE(m_manager->currentLink(), static_cast<TachoSocket *>(m_emu));
    // The failed identification reported timeout: neither a device nor an error to show.
    QCOMPARE(m_manager->deviceChanges.load(), 1);
    QCOMPARE(m_manager->lastError(), 0);
}

// Expected reply data for each identifier when read from a type 7 emulator.
void TestEmulator::cannedReads_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<QByteArray>("data");

    // Three length-prefixed strings: 9 bytes of the configured FTP host, then user and password of
    // 8 bytes each.
    QByteArray ftp;
    ftp.append(char(9))
        .append("127.0.0.3")
        .append(char(8))
        .append("username")
        .append(char(8))
        .append("qovinest");
    // 204 bytes of zeros with text fields at offsets 0, 65, 130 and 139.
    QByteArray sim(204, '\0');
    sim.replace(0, 5, "Dorin");
    sim.replace(65, 8, "Velka371");
    sim.replace(130, 4, "8953");
    sim.replace(139, 12, "DorinNetwork");
    QByteArray errors;
    // 25 entries of 4 bytes, 100 bytes in all.
    for (int k = 0; k < 25; ++k)
        errors.append(QByteArray::fromHex("01000100"));

    QTest::newRow("NKMInfo") << 0x0101 << QByteArray(106, '\0');
    QTest::newRow("VIN") << 0x0102 << QByteArray(17, '?');
    // 0x1f40 = 8000 in four bytes although the type is uint16: the name selects the answer.
    QTest::newRow("K constant, by name not type") << 0x0103 << QByteArray::fromHex("401f0000");
    QTest::newRow("SpeedAuthorised") << 0x0104 << QByteArray::fromHex("3c000000");
    QTest::newRow("Glonass URL") << 0x0105 << QByteArray("127.0.0.1:12350");
    QTest::newRow("Monitor URL") << 0x0106 << QByteArray("127.0.0.2:12360");
    QTest::newRow("model at start") << 0x0107 << QByteArray(4, '\0');
    QTest::newRow("FTP settings") << 0x0108 << ftp;
    QTest::newRow("SIM settings") << 0x0109 << sim;
    // Type 7 reports hardware version 7, under which this setting answers 1.
    QTest::newRow("FUEL_CANSETUP on hw 7") << 0x010A << QByteArray::fromHex("01000000");
    QTest::newRow("errors list") << 0x010B << errors;
    // 0x0e10 = 3600.
    QTest::newRow("ModemTimeout1") << 0x010D << QByteArray::fromHex("100e0000");
    QTest::newRow("ModemLogin") << 0x010E << QByteArray("lomek");
    QTest::newRow("cptext type") << 0x0201 << QByteArray("\x05 ", 2);
    QTest::newRow("ia5 type") << 0x0202 << QByteArray(" ");
    // Types without a special answer, unknown identifiers and the tunnelled one all get 40 zero
    // bytes.
    QTest::newRow("other type") << 0x0207 << QByteArray(40, '\0');
    QTest::newRow("unknown identifier") << 0x0999 << QByteArray(40, '\0');
    QTest::newRow("tunnelled identifier") << 0x7001 << QByteArray(40, '\0');
}

// The expected reply is 0x62, the identifier high byte then low byte, then the data; 0x0104 gives
// 62 01 04 3c 00 00 00.
void TestEmulator::cannedReads()
{
    QFETCH(int, id);
    QFETCH(QByteArray, data);
    connectEmulator(7);
    m_manager->readParameter(id);
    const RecordingManager::Result result = m_manager->nextResult();
    QCOMPARE(result.code, 0);
    QCOMPARE(result.subType, int(SubRead));
    QCOMPARE(result.id, id);
    QByteArray expected;
    expected.append(char(0x62)).append(char(id >> 8)).append(char(id & 0xFF)).append(data);
    QCOMPARE(result.answer, expected);
}

// Type 3 emulator; before and after bracket every time value the replies may carry.
void TestEmulator::timeAnswers()
{
    connectEmulator(3);
    const QDateTime before = QDateTime::currentDateTimeUtc();
    // All five reads are queued at once; the results are taken back in request order.
    for (int id : {0x010C, 0x0203, 0x0204, 0x0205, 0x0206})
        m_manager->readParameter(id);
    QList<QByteArray> data;
    for (int k = 0; k < 5; ++k) {
        const RecordingManager::Result result = m_manager->nextResult();
        QCOMPARE(result.code, 0);
        // mid(3) drops the reply code and the two identifier bytes.
        data.append(result.answer.mid(3));
    }
    const QDateTime after = QDateTime::currentDateTimeUtc();
    const auto inRange = [&](quint32 seconds) {
        return seconds >= quint32(before.toSecsSinceEpoch()) && seconds <= quint32(after.toSecsSinceEpoch());
    };

    // Dates list: 50 times the current time.
    QCOMPARE(data[0].size(), 200);
    QVERIFY(inRange(qFromLittleEndian<quint32>(data[0].constData())));
    // The last entry equals the first, so every one of the 50 entries carries the same time.
    QCOMPARE(data[0].mid(196), data[0].left(4));
    // "dt": 4 bytes of seconds.
    QCOMPARE(data[1].size(), 4);
    QVERIFY(inRange(qFromLittleEndian<quint32>(data[1].constData())));
    // "dt2": the UTC date and time, offset bytes 0 and 3.
    const QByteArray dt2 = data[2];
    QCOMPARE(dt2.size(), 8);
    // Byte 5 is years since 1985, 3 the month, 4 the day as day * 4 - 3 (day 15 gives 57, and (57
    // - 1) / 4 + 1 = 15), 2 the hour, 1 the minute and 0 the seconds times 4.
    const QDateTime decoded(QDate(1985 + quint8(dt2[5]), quint8(dt2[3]), (quint8(dt2[4]) - 1) / 4 + 1),
                            QTime(quint8(dt2[2]), quint8(dt2[1]), quint8(dt2[0]) / 4), Qt::UTC);
    QVERIFY(decoded.isValid());
    QVERIFY(inRange(quint32(decoded.toSecsSinceEpoch())));
    QCOMPARE(dt2.mid(6), QByteArray::fromHex("0003"));
    // "date3": six digits YYMMDD; "date": month, day * 4 - 3, years since 1985.
    const QDate today = before.date();
    // Skipped when the date changed between before and after, since either day could then be in
    // the reply.
    if (after.date() == today) {
        QCOMPARE(data[3], today.toString("yyMMdd").toLatin1());
        QByteArray date;
        date.append(char(today.month())).append(char(today.day() * 4 - 3)).append(char(today.year() - 1985));
        QCOMPARE(data[4], date);
    }
}

// A write of the model is kept by the emulator and read back little-endian.
void TestEmulator::modelRoundTrip()
{
    connectEmulator(7);
    ParameterValue model;
    model.type = TypeUint32;
    model.id = 0x0107;
    model.value = 0x0A0B0C0D;
    QCOMPARE(m_manager->writeParameter(&model, {}, 0x0107), 0);
    RecordingManager::Result written = m_manager->nextResult();
    QCOMPARE(written.code, 0);
    QCOMPARE(written.subType, int(SubWrite));
    // A write reply is 0x6e and the identifier, with no data.
    QCOMPARE(written.answer, QByteArray::fromHex("6e0107"));
    QCOMPARE(m_emu->modelValue(), quint32(0x0A0B0C0D));

    m_manager->readParameter(0x0107);
    const RecordingManager::Result read = m_manager->nextResult();
    QCOMPARE(read.answer, QByteArray::fromHex("6201070d0c0b0a"));

    // Other writes are accepted and kept as a VU keeps them: a read gives back the written
    // bytes (a read-back confirms a write in training too); before, the canned value.
    m_manager->readParameter(0x0104);
    // Before any write the canned 4-byte value 60 comes back; after writing 90 the read returns
    // the single written byte 0x5a.
    QCOMPARE(m_manager->nextResult().answer, QByteArray::fromHex("6201043c000000"));
    ParameterValue speed;
    speed.type = TypeUint8;
    speed.id = 0x0104;
    speed.value = 90;
    QCOMPARE(m_manager->writeParameter(&speed, {}, 0x0104), 0);
    QCOMPARE(m_manager->nextResult().answer, QByteArray::fromHex("6e0104"));
    m_manager->readParameter(0x0104);
    QCOMPARE(m_manager->nextResult().answer, QByteArray::fromHex("6201045a"));
}

// The clock is a shared atomic because the emulator thread calls the lambda while the test
// advances it; a step of 1000 is one simulated second.
void TestEmulator::simulatedCounting()
{
    connectEmulator(7);
    auto clock = std::make_shared<std::atomic<qint64>>(1000000);
    m_emu->setClock([clock] { return clock->load(); });

    // Value 0 with 300 in the request starts a measurement; its first report has time and count 0.
    m_emu->queueFront(task(TaskImpulsesIn, 0, le32(300)));
    m_emu->wake();
    ImpulseReport report = m_manager->nextImpulse();
    QCOMPARE(report.count, 0);
    QCOMPARE(report.time, 0);

    // One simulated second: the keep-alive reports 25 impulses.
    *clock += 1000;
    m_emu->queueBack(task(TaskKeepAlive, 0), true);
    m_emu->wake();
    report = m_manager->nextImpulse();
    QCOMPARE(report.count, 25);
    QCOMPARE(report.code, 0);

    // Two simulated seconds at the stop: 50 impulses.
    *clock += 1000;
    // Value 1 stops the measurement; 2000 ms elapsed gives time 2000 and count 50.
    m_emu->queueFront(task(TaskImpulsesIn, 1, le32(0)));
    m_emu->wake();
    report = m_manager->nextImpulse();
    QCOMPARE(report.time, 2000);
    QCOMPARE(report.count, 50);

    // No measurement any more: keep-alives report nothing, a second stop counts nothing.
    m_emu->queueBack(task(TaskKeepAlive, 0), true);
    m_emu->queueFront(task(TaskImpulsesIn, 1, le32(0)));
    m_emu->wake();
    report = m_manager->nextImpulse();
    QCOMPARE(report.count, 0);
    QCOMPARE(report.time, 0);
}

// The waveform changes with every transfer in a cycle of three, so round 3 repeats the first
// shape.
void TestEmulator::waveformsInTurn()
{
    connectEmulator(7);
    // Independent of the emulator's code: the three shapes at a few sample positions.
    const auto expected = [](int waveform, int i) -> int {
        // At i = 157 the sine is about 0.9999997, so the first shape gives int(3799.9994) = 3799.
        const double s = std::sin(i / 100.0);
        if (waveform == 0)
            return int(2000 + 1800 * s);
        if (waveform == 1)
            return int((s > 0.6 ? 3800 : 200) + 100 * std::sin(i / 10.0));
        // The third shape falls with i: i = 0 gives 100 and i = 4999 gives 138.
        return 100 + 38 * ((5000 - i) % 100);
    };

    for (int round = 0; round < 4; ++round) {
        const int waveform = round % 3;
        // Waits 20 s, longer than elsewhere, since a full transfer of 5000 samples delivers 21
        // times.
        m_emu->queueFront(task(TaskArrayRead, 0, le32(5) + le32(2000)));
        m_emu->wake();
        QVERIFY(m_manager->arrayEnded.try_acquire_for(std::chrono::milliseconds(20000)));
        QList<ArrayDelivery> deliveries;
        {
            const std::lock_guard locker(m_manager->mutex);
            deliveries = m_manager->arrays;
            m_manager->arrays.clear();
        }
        // 20 partial deliveries (before samples 0, 256, ... 4864), then the complete record.
        QCOMPARE(deliveries.size(), 21);
        for (int k = 0; k < 20; ++k) {
            QVERIFY(deliveries[k].hasRecord);
            QVERIFY(!deliveries[k].complete);
        }
        const ArrayDelivery last = deliveries.last();
        QCOMPARE(last.code, 0);
        QVERIFY(last.complete);
        QCOMPARE(last.a, 5);
        QCOMPARE(last.b, 2000);
        // 10001 bytes: one hardware version byte, then 5000 little-endian 16-bit samples.
        QCOMPARE(last.raw.size(), 10001);
        QCOMPARE(quint8(last.raw[0]), quint8(7)); // the hardware version
        for (int i : {0, 1, 157, 200, 314, 4999}) {
            const int sample = qFromLittleEndian<quint16>(last.raw.constData() + 1 + 2 * i);
            QCOMPARE(sample, expected(waveform, i));
        }
        // A partial delivery holds the samples received so far.
        const QByteArray partial = deliveries[1].raw;
        // The second delivery holds at least the hardware byte and the first 256 samples, matching
        // the complete record.
        QCOMPARE(partial.left(1 + 2 * 256), last.raw.left(1 + 2 * 256));
    }
}

// Removing a link mid-transfer must end the emulator thread and still close the transfer for the
// manager.
void TestEmulator::quitWhileBusy()
{
    connectEmulator(7);
    m_emu->queueFront(task(TaskArrayRead, 0, le32(1) + le32(1000)));
    m_emu->wake();
    // The first partial delivery shows the transfer is running before the link is removed.
    QVERIFY(m_manager->arrayPartArrived.try_acquire_for(std::chrono::milliseconds(10000)));
    // A read queued behind the transfer; then the link is removed mid-transfer.
    m_manager->readParameter(0x0104);
    m_emu->setDestroyedCallback([this] { m_destroyed.release(); });
    m_manager->removeLink(m_emu);
    m_emu = nullptr;
    QVERIFY2(m_destroyed.try_acquire_for(std::chrono::milliseconds(10000)),
             "the emulator thread did not end");
    // A zero wait: the final delivery must already have happened by the time the thread ended.
    QVERIFY(m_manager->arrayEnded.try_acquire_for(std::chrono::milliseconds(0)));
    const std::lock_guard locker(m_manager->mutex);
    const ArrayDelivery last = m_manager->arrays.last();
    // The last delivery reports a timeout with a null record rather than a complete one.
    QCOMPARE(last.code, int(KV_ERROR_TIMEDOUT));
    QVERIFY(!last.hasRecord);
}

// Runs the tests under a QCoreApplication; the moc include is needed because the test class is
// declared in this file.
QTEST_GUILESS_MAIN(TestEmulator)
#include "tst_emulator.moc"
