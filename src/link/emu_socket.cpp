/*
 * An emulated tachograph link that answers like a VU without any transport. A detached thread runs
 * a loop over m_linkState under m_linkLock and the m_changed condition: 2 is turned into 3
 * (connected) at once, 3 takes queued tasks and answers parameter requests, and 4 ends the loop.
 * Other threads only move the state through requestConnect(), disconnect() and quit(), each
 * setting m_woken to end the thread's wait. Reads are answered from values written earlier
 * (m_stored) or from canned values, and every result goes back through the query manager. After
 * quit the thread fails pending requests and deletes the object.
 */
#include "emu_socket.h"

#include "diagnosticframe.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "log.h"
#include "querymanager.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace {

// Little-endian, low byte first: 0x00010001 appends the bytes 01 00 01 00.
void appendU32(QByteArray &bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xFF));
}

QByteArray u32(quint32 value)
{
    QByteArray bytes;
    appendU32(bytes, value);
    return bytes;
}

// Reads four little-endian bytes starting at at; when fewer than four bytes are there it gives 0,
// which looks the same as a stored zero.
quint32 readU32(const QByteArray &bytes, int at)
{
    if (at < 0 || bytes.size() < at + 4)
        return 0;
    quint32 value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | quint8(bytes.at(at + k));
    return value;
}

// A text field of a packed record: the text's bytes cut to capacity - 1, zero-padded to
// capacity (the last byte always ends the text).
void putText(QByteArray &bytes, int at, int capacity, const QByteArray &text)
{
    // Only the cut text is written; the zero padding comes from the caller's zero-filled buffer.
    // With capacity 9, "8953" fills 4 bytes and the other 5 stay zero.
    const QByteArray cut = text.left(capacity - 1);
    bytes.replace(at, cut.size(), cut);
}

// Texts stored as a length byte followed by their bytes.
QByteArray lengthPrefixed(const QList<QByteArray> &texts)
{
    QByteArray bytes;
    for (const QByteArray &text : texts) {
        // Cut to 255 bytes so the length fits the single prefix byte.
        const QByteArray cut = text.left(255);
        bytes.append(char(cut.size()));
        bytes.append(cut);
    }
    return bytes;
}

// The canned four-byte value for a listed parameter name, or an empty array, which tells
// cannedAnswer() to go on with its other checks.
QByteArray numberFor(const QString &name)
{
    struct Canned
    {
        const char *name;
        quint32 value;
    };
    static constexpr Canned numbers[] = {
        {"K_ConstantOfRecordingEquipment", 8000},
        {"VUB6Constant", 8000},
        {"VUB7Constant", 8000},
        {"SpeedAuthorised", 60},
        {"CAN_MAIN_USE", 1},
        {"TCO1_Period", 1},
        {"HELPER_TIME_RULE", 1},
        {"HELPER_DRIVEN_CITY", 1},
        {"VUBrightnessConfig", 1},
        {"FUEL_FUELMETERIDX1", 1},
        {"VBRDI_2_CANMAIN_SPEED", 2},
        {"FUEL_FUELMETERIDX2", 2},
        {"VBRDI_2_SENSOR_ZERO_VOLTAGE_LEVEL", 140},
        {"VBRDI_2_PRINTER_CONTRAST", 4},
        {"ModemTimeout1", 3600},
        {"ModemTimeout2", 60},
        {"ModemTimeout3", 30},
        {"FUEL_UPLOADTIMEOUT", 30},
        {"FUEL_UPLOADTIMEOUT_IDLE", 30},
        {"ModemAngleMsg", 20},
        {"ModemSpeedMsg", 20},
        {"VUSensorUsage", 8},
    };
    // Linear search; the first matching name wins.
    for (const Canned &canned : numbers) {
        if (name == QLatin1String(canned.name))
            return u32(canned.value);
    }
    return {};
}

} // namespace

emu_socket::emu_socket(QueryManager *manager, const QString &name, const QString &address, int deviceType)
    : TachoSocket(manager, name, address, KindEmulated), m_deviceType(deviceType)
{
    // Done before the thread starts, and the thread is started last so it sees a fully built
    // object.
    joinCensus();
    // Last: the thread reads the members initialised above.
    std::thread([this] { run(); }).detach();
}

// Runs on the link thread, from run(). The callback is moved out under the lock and called after
// releasing it, so it never runs with m_linkLock held, and a second callback set later cannot run.
emu_socket::~emu_socket()
{
    std::function<void()> destroyed;
    {
        std::lock_guard locker(m_linkLock);
        destroyed = std::move(m_destroyed);
    }
    if (destroyed)
        destroyed();
}

TachoSocket *createEmulatedLink(QueryManager *manager, int deviceType)
{
    // Owns itself: its thread deletes it after quit().
    return new emu_socket(manager, QStringLiteral("emulator"), QString(), deviceType);
}

// ---- virtual operations (any thread) ----

void emu_socket::wake()
{
    // Waking is a connect request: an idle emulator connects, and a connected one only leaves its
    // idle wait to look at the queue.
    requestConnect();
}

void emu_socket::requestConnect()
{
    std::lock_guard locker(m_linkLock);
    // Only state 1 moves to 2, so a wake after quit() (state 4) cannot bring the thread back.
    if (m_linkState == 1)
        m_linkState = 2;
    m_woken = true;
    m_changed.notify_all();
}

void emu_socket::disconnect()
{
    std::lock_guard locker(m_linkLock);
    // State 4 is kept: a disconnect after quit() leaves the loop free to end.
    if (m_linkState == 2 || m_linkState == 3)
        m_linkState = 1;
    m_woken = true;
    m_changed.notify_all();
}

bool emu_socket::isConnected()
{
    std::lock_guard locker(m_linkLock);
    return m_linkState == 3;
}

void emu_socket::quit()
{
    std::lock_guard locker(m_linkLock);
    // Unconditional; pause() and waitForWake() both end as soon as they see it.
    m_linkState = 4;
    m_woken = true;
    m_changed.notify_all();
}

void emu_socket::setPinCode(const QString & /*pin*/)
{
    // The emulated VU asks for no PIN.
}

void emu_socket::setDeviceType(int type)
{
    m_deviceType = type;
    // The next array read starts again at the first waveform.
    m_waveform = 0;
    const std::lock_guard locker(m_receivedLock);
    m_stored.clear(); // another VU: nothing written to this one yet
}

int emu_socket::deviceType() const
{
    return m_deviceType;
}

quint32 emu_socket::modelValue() const
{
    return m_modelValue;
}

int emu_socket::linkState()
{
    std::lock_guard locker(m_linkLock);
    return m_linkState;
}

void emu_socket::setClock(std::function<qint64()> clock)
{
    std::lock_guard locker(m_linkLock);
    // An empty function brings back the steady clock in nowMs().
    m_clock = std::move(clock);
}

void emu_socket::setDestroyedCallback(std::function<void()> callback)
{
    std::lock_guard locker(m_linkLock);
    m_destroyed = std::move(callback);
}

// ---- pure pieces ----

VuIdentity emu_socket::identityOf(int deviceType)
{
    struct Row
    {
        int manufacturer, hw, sw, i0202, i0602, i1702, composition;
    };
    static constexpr Row rows[] = {
        {-1, 0, 0, 0, 0, 0, 0},
        {1, 1, 1, 1, 1, 1, 10},
        {1, 1, 1, 1, 1, 1, 138},
        {1, 2, 999, 999, 999, 1, 138},
        {1, 3, 999, 999, 999, 1, 138},
        {1, 5, 999, 999, 999, 9999, 138},
        {1, 6, 999, 999, 999, 9999, 138},
        {1, 7, 999, 999, 999, 9999, 138},
        {1, 10, 999, 999, 999, 9999, 138},
        {1, 11, 999, 999, 999, 9999, 138},
        {1, 20, 999, 999, 999, 9999, 138},
        {1, 22, 999, 999, 999, 9999, 138},
        {1, 99, 999, 999, 999, 9999, 138},
    };
    static constexpr Row other = {1, 1, 1, 1, 1, 1, 1};
    const bool known = deviceType >= 0 && deviceType < int(std::size(rows));
    const Row &row = known ? rows[deviceType] : other;

    VuIdentity id;
    id.manufacturer = row.manufacturer;
    id.hwVersion = row.hw;
    id.swVersion = row.sw;
    id.ident0202 = row.i0202;
    id.ident0602 = row.i0602;
    id.ident1702 = row.i1702;
    id.vuComposition = row.composition;
    id.versionText = deviceType == 0 ? QStringLiteral("123456789.01") : QStringLiteral("0000");
    id.vuTime = 0;
    return id;
}

// identify() treats an empty result as a failed identification.
QString emu_socket::serialTextOf(int deviceType)
{
    if (deviceType == 0)
        return QStringLiteral("ESTR");
    return translate(QStringLiteral("$L_EMU_DEVTYPE_%1").arg(deviceType));
}

// Name checks come first and the type switch only handles names none of them matched, so a listed
// name always overrides its dictionary type.
QByteArray emu_socket::cannedAnswer(const QString &name, int type, const AnswerContext &context)
{
    // Seconds since the epoch, cut to 32 bits for the four-byte fields below.
    const quint32 nowSeconds = quint32(context.now.toSecsSinceEpoch());

    if (name == QLatin1String("NKMInfo"))
        return QByteArray(106, '\0');
    if (name == QLatin1String("VBRDI_5_CARDREADER1STATE") ||
        name == QLatin1String("VBRDI_5_CARDREADER2STATE"))
        return QByteArray(91, '\0');
    if (name == QLatin1String("CAN_MONITOR"))
        return QByteArray(32, '\0');
    if (name == QLatin1String("INTERNAL_LLS_DATA"))
        return QByteArray(15, '\0');
    if (name == QLatin1String("VehicleIdentificationNumber"))
        return QByteArray(17, '?');
    // Checked before the remaining names; a non-empty result means the name is in numberFor()'s
    // table.
    if (const QByteArray number = numberFor(name); !number.isEmpty())
        return number;
    if (name == QLatin1String("ModemAPN"))
        return QByteArrayLiteral("internet");
    if (name == QLatin1String("ModemLogin") || name == QLatin1String("ModemPassword"))
        return QByteArrayLiteral("lomek");
    // Host from the configuration with a fixed port appended.
    if (name == QLatin1String("ModemGlonassURL"))
        return (context.glonassHost + QStringLiteral(":12350")).toUtf8();
    if (name == QLatin1String("ModemMonitorURL"))
        return (context.monitorHost + QStringLiteral(":12360")).toUtf8();
    if (name == QLatin1String("CONFIG_VU_MODEL"))
        return u32(context.modelValue);
    if (name == QLatin1String("UL_FTPSETTINGS"))
        return lengthPrefixed(
            {context.ftpHost.toUtf8(), QByteArrayLiteral("username"), QByteArrayLiteral("qovinest")});
    // A 204-byte record of four zero-terminated fields at offsets 0, 65, 130 and 139, with
    // capacities 65, 65, 9 and 65.
    if (name == QLatin1String("UL_SIMSETTINGS")) {
        QByteArray bytes(204, '\0');
        putText(bytes, 0, 65, "Dorin");
        putText(bytes, 65, 65, "Velka371");
        putText(bytes, 130, 9, "8953");
        putText(bytes, 139, 65, "DorinNetwork");
        return bytes;
    }
    if (name == QLatin1String("FUEL_CANSETUP"))
        return u32(context.hwVersion >= 2 ? 1 : 0);
    if (name == QLatin1String("ERRORS_GETLIST")) {
        QByteArray bytes;
        // 25 entries of four bytes each, 100 bytes in all.
        for (int k = 0; k < 25; ++k)
            appendU32(bytes, 0x00010001);
        return bytes;
    }
    if (name == QLatin1String("ERRORS_GETDATESLIST")) {
        QByteArray bytes;
        // 50 four-byte copies of the current time, 200 bytes in all.
        for (int k = 0; k < 50; ++k)
            appendU32(bytes, nowSeconds);
        return bytes;
    }
    if (name == QLatin1String("CalibrationImpuls"))
        return u32(nowSeconds);

    // All date fields below use the UTC date and time.
    const QDateTime utc = context.now.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    switch (type) {
    case TypeCpText:
        return QByteArray("\x05 ", 2); // code page 8859-5, one blank
    case TypeIa5:
        return QByteArrayLiteral(" ");
    case TypeDateTime:
        return u32(nowSeconds);
    // Eight bytes: seconds and day times 4, year counted from 1985. At 2024-03-15 12:34:56 UTC
    // this gives 224, 34, 12, 3, 60, 39, 0, 3.
    case TypeDateTime2: {
        QByteArray bytes;
        bytes.append(char(time.second() * 4));
        bytes.append(char(time.minute()));
        bytes.append(char(time.hour()));
        bytes.append(char(date.month()));
        bytes.append(char(date.day() * 4));
        bytes.append(char(date.year() - 1985));
        bytes.append(char(0)); // offset minutes
        bytes.append(char(3)); // offset hours
        return bytes;
    }
    // Six ASCII digits YYMMDD: 2024-03-15 gives "240315".
    case TypeDate3:
        return QString::asprintf("%02u%02u%02u", unsigned(date.year() % 100), unsigned(date.month()),
                                 unsigned(date.day()))
            .toLatin1();
    // Three bytes: month, day*4-3 and year from 1985, so 2024-03-15 gives 3, 57, 39.
    case TypeDate: {
        QByteArray bytes;
        bytes.append(char(date.month()));
        bytes.append(char(date.day() * 4 - 3));
        bytes.append(char(date.year() - 1985));
        return bytes;
    }
    // Any other type gets 40 zero bytes.
    default:
        return QByteArray(40, '\0');
    }
}

// One 16-bit sample of an emulated impulse array, chosen by waveform.
quint16 emu_socket::impulseSample(int waveform, int i)
{
    switch (waveform) {
    case 0:
        // A sine around 2000 with amplitude 1800 and period about 628 samples; i=157 gives about
        // 3800.
        return quint16(int(2000 + 1800 * std::sin(i / 100.0)));
    case 1:
        // Jumps between 3800 and 200 where the slow sine crosses 0.6, with a faster ripple of up
        // to 100 added.
        return quint16(int((std::sin(i / 100.0) > 0.6 ? 3800 : 200) + 100 * std::sin(i / 10.0)));
    default:
        // A falling sawtooth repeating every 100 samples, from 3862 down to 100; i stays below
        // ArraySamples, so the remainder is never negative.
        return quint16(int(100 + 38 * ((ArraySamples - i) % 100)));
    }
}

// ---- the emulator thread ----

qint64 emu_socket::nowMs()
{
    std::function<qint64()> clock;
    {
        std::lock_guard locker(m_linkLock);
        clock = m_clock;
    }
    if (clock)
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns after ms milliseconds, or earlier on a wake or quit. A wake that came before the wait is
// seen by the predicate at once; clearing m_woken uses it up.
void emu_socket::waitForWake(int ms)
{
    std::unique_lock locker(m_linkLock);
    m_changed.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_woken || m_linkState == 4; });
    m_woken = false;
}

// True only if the link stayed connected for the whole ms; false as soon as state 3 is left,
// including when it was already left.
bool emu_socket::pause(int ms)
{
    std::unique_lock locker(m_linkLock);
    return !m_changed.wait_for(locker, std::chrono::milliseconds(ms), [this] { return m_linkState != 3; });
}

// The state is read under the lock and then acted on without it; connectStep() checks it again.
void emu_socket::run()
{
    for (;;) {
        int state;
        {
            std::lock_guard locker(m_linkLock);
            state = m_linkState;
        }
        if (state == 4)
            break;
        if (state == 2) {
            connectStep();
            continue;
        }
        if (state != 3) {
            waitForWake(3000);
            continue;
        }

        bool worked = false;
        if (std::unique_ptr<LinkTask> task = takeEligibleTask()) {
            process(std::move(task));
            worked = true;
        }
        // Answers wait until identify() has made the session active; until then requests stay in
        // m_outstanding.
        if (m_sessionActive && !m_outstanding.empty()) {
            answerOutstanding();
            worked = true;
        }
        // Idle while connected: sleep until a task is queued (queuing calls wake()) or the
        // state changes, instead of spinning.
        if (!worked)
            waitForWake(3000);
    }
    // Pending requests get a timeout before the object goes away; nothing may touch members after
    // delete.
    failOutstanding();
    delete this;
}

// Clears the session first so no answer goes out before a new identification.
void emu_socket::connectStep()
{
    m_sessionActive = false;
    removeConnectionTasks();
    bool connected = false;
    {
        std::lock_guard locker(m_linkLock);
        // A disconnect or quit may have come between run()'s read and here, so the state is
        // checked again under the lock; the report is made outside it.
        if (m_linkState == 2) {
            m_linkState = 3;
            connected = true;
        }
    }
    if (connected)
        reportConnected();
}

std::unique_ptr<LinkTask> emu_socket::takeEligibleTask()
{
    // Snapshot taken for the eligibility test; both values change only on this thread.
    const bool sessionActive = m_sessionActive;
    const int outstanding = int(m_outstanding.size());
    // Looked at and taken in one step, so that a task queued at the front meanwhile is
    // never taken without this test.
    return takeFrontIf([sessionActive, outstanding](const LinkTask &task) {
        return taskMayStart(task, sessionActive, outstanding, MaxOutstanding);
    });
}

void emu_socket::process(std::unique_ptr<LinkTask> task)
{
    switch (task->type) {
    case TaskIdentify:
        identify();
        break;
    case TaskParameter:
        runParameters(std::move(task));
        break;
    case TaskKeepAlive:
        if (m_measuring) {
            const qint64 elapsed = nowMs() - m_measureStart;
            // One impulse per 40 ms: 1000 ms elapsed reports 25.
            reportImpulse(int(elapsed), int(elapsed / 40));
        }
        break;
    case TaskFirmwareUpload:
        // Nothing to flash: the emulated VU "restarts" as a real one would after an upload.
        disconnect();
        reportDisconnected();
        break;
    case TaskImpulsesIn:
        runImpulses(*task);
        break;
    case TaskArrayRead:
        runArray(*task);
        break;
    case TaskPrintText:
        noteReceived(QStringLiteral("print=") + QString::fromLatin1(task->request));
        break;
    default: // impulse generation, end of session: nothing to emulate
        break;
    }
}

void emu_socket::identify()
{
    const int type = m_deviceType;
    VuIdentity id = identityOf(type);
    id.serialText = serialTextOf(type);
    setIdentity(id);
    const bool ok = !id.serialText.isEmpty();
    m_sessionActive = ok;
    removeConnectionTasks();
    // Reports KV_OK only when a serial text was produced, otherwise a timeout.
    manager->identified(this, ok ? KV_OK : KV_ERROR_TIMEDOUT);
}

// Each parameter task becomes a result in m_outstanding, 10 ms apart; more parameter tasks at the
// queue's front join the batch while fewer than MaxOutstanding are pending. If the link leaves
// state 3 during a pause the function returns and the queued results stay outstanding.
void emu_socket::runParameters(std::unique_ptr<LinkTask> first)
{
    std::unique_ptr<LinkTask> task = std::move(first);
    while (task) {
        log(LogScript, "Request type %i, valueid %04X\n", task->subType, unsigned(task->value));
        auto result = std::make_unique<LinkResult>();
        result->type = TaskParameter;
        result->subType = task->subType;
        result->value = task->value;
        result->request = task->request;
        result->record = std::move(task->record);
        result->channel = 0;
        m_outstanding.push_back(std::move(result));
        task.reset();
        if (!pause(10))
            return;
        if (int(m_outstanding.size()) < MaxOutstanding)
            task = takeFrontIf([](const LinkTask &next) { return next.type == TaskParameter; });
    }
}

// A value of 0 starts a measurement; any other value stops it and reports the final count, for
// example 2000 ms elapsed gives 50.
void emu_socket::runImpulses(const LinkTask &task)
{
    if (task.value == 0) {
        m_measureStart = nowMs();
        m_measuring = true;
        reportImpulse(0, 0);
        return;
    }
    // A stop without a running measurement counted nothing.
    const qint64 elapsed = m_measuring ? nowMs() - m_measureStart : 0;
    m_measuring = false;
    reportImpulse(int(elapsed), int(elapsed / 40), true);
}

void emu_socket::runArray(const LinkTask &task)
{
    // The first two request words are echoed back unchanged in every arrayResult call; a short
    // request gives 0.
    const int a = int(readU32(task.request, 0));
    const int b = int(readU32(task.request, 4));
    const int waveform = m_waveform;

    // Filled here only: each report hands over a copy of its own. Writing on into a buffer the
    // GUI thread may still share would rely on Qt's copy-on-write check, a relaxed load that
    // does not order the write after the other thread's last read.
    QByteArray raw(ArrayBytes, char(0xFF));
    // Byte 0 holds the hardware version; sample i takes bytes 1+2i and 2+2i, low byte first, and
    // bytes not yet written stay 0xFF.
    raw[0] = char(identity().hwVersion & 0xFF);
    ParameterValue record;
    record.type = TypeArray;
    record.id = ArrayIdentifier;
    for (int i = 0; i < ArraySamples; ++i) {
        // Every 256 samples the transfer pauses 50 ms and reports what is filled so far; the first
        // report, at i=0, holds only the version byte.
        if (i % 256 == 0) {
            // A disconnect or quit during the transfer ends it as a real link's timeout would.
            if (!pause(50)) {
                manager->arrayResult(this, a, b, KV_ERROR_TIMEDOUT, nullptr);
                return;
            }
            record.raw = QByteArray(raw.constData(), raw.size());
            manager->arrayResult(this, a, b, KV_OK, &record);
        }
        const quint16 sample = impulseSample(waveform, i);
        raw[1 + 2 * i] = char(sample & 0xFF);
        raw[2 + 2 * i] = char(sample >> 8);
    }
    record.raw = raw;
    record.complete = true;
    manager->arrayResult(this, a, b, KV_OK, &record);
    // Successive reads cycle through waveforms 0, 1, 2 and back to 0.
    m_waveform = (waveform + 1) % 3;
}

// Drains all of m_outstanding in queue order, using one context built per call. A write answer is
// 0x6E and the two identifier bytes, high byte first; a read answer is 0x62, the identifier and
// then the data, so identifier 0x1234 reads back as 62 12 34 followed by the value.
void emu_socket::answerOutstanding()
{
    AnswerContext context;
    context.hwVersion = identity().hwVersion;
    context.now = QDateTime::currentDateTimeUtc();
    context.glonassHost = korvanconf::text(QStringLiteral("emulator/glonass_host"));
    context.monitorHost = korvanconf::text(QStringLiteral("emulator/monitor_host"));
    context.ftpHost = korvanconf::text(QStringLiteral("emulator/ftp_host"));
    const ParameterDictionary &dictionary = manager->dictionary();

    while (!m_outstanding.empty()) {
        std::unique_ptr<LinkResult> result = std::move(m_outstanding.front());
        m_outstanding.pop_front();
        const int id = result->value;
        const QString name = dictionary.parameterName(id);
        QByteArray answer;
        if (result->subType == SubWrite) {
            // The data follow the service byte and the two identifier bytes.
            const QByteArray data = diagframe::serviceData(result->request).mid(3);
            if (name == QLatin1String("CONFIG_VU_MODEL") && data.size() >= 4)
                m_modelValue = readU32(data, 0);
            noteReceived(name + QLatin1Char('=') + QString::fromLatin1(data.toHex().toUpper()));
            // Kept as a VU keeps it: a read gives back what was written.
            if (!data.isEmpty()) {
                const std::lock_guard locker(m_receivedLock);
                m_stored.insert(id, data);
            }
            answer.append(char(0x6E));
        } else {
            answer.append(char(0x62));
        }
        answer.append(char((id >> 8) & 0xFF));
        answer.append(char(id & 0xFF));
        if (result->subType != SubWrite) {
            const DictionaryEntry *entry = dictionary.findParameter(id);
            // Set for each result, since a write earlier in the same pass may have changed it.
            context.modelValue = m_modelValue;
            QByteArray stored;
            {
                const std::lock_guard locker(m_receivedLock);
                stored = m_stored.value(id);
            }
            // A value written earlier takes priority over the canned one; entries not in the
            // dictionary use TypeNone, which falls to the 40 zero bytes.
            answer.append(!stored.isEmpty() ? stored
                                            : cannedAnswer(name, entry ? entry->type : TypeNone, context));
        }
        result->answer = answer;
        result->code = KV_OK;
        manager->parameterResult(std::move(result), this);
    }
}

void emu_socket::noteReceived(const QString &entry)
{
    const std::lock_guard locker(m_receivedLock);
    m_received.append(entry);
}

QStringList emu_socket::received() const
{
    const std::lock_guard locker(m_receivedLock);
    // Returns a copy, so the caller reads it without holding the lock.
    return m_received;
}

void emu_socket::failOutstanding()
{
    // Every pending result goes back with a timeout code, in queue order.
    while (!m_outstanding.empty()) {
        std::unique_ptr<LinkResult> result = std::move(m_outstanding.front());
        m_outstanding.pop_front();
        result->code = KV_ERROR_TIMEDOUT;
        manager->parameterResult(std::move(result), this);
    }
}

void emu_socket::reportConnected()
{
    log(LogInfo, "TachoSocket SocketConnected()\n");
    manager->linkConnected(this);
}

void emu_socket::reportDisconnected()
{
    log(LogInfo, "TachoSocket SocketDisconnected()\n");
    VuIdentity id = identity();
    // Versions and time are cleared while manufacturer, composition and the serial text stay as
    // identified.
    id.hwVersion = id.swVersion = id.ident0202 = id.ident0602 = 0;
    id.vuTime = 0;
    setIdentity(id);
    setTimeFixAsked(false);
    manager->linkDisconnected(this);
}

void emu_socket::reportImpulse(int time, int count, bool final)
{
    log(LogInfo, "ImpulseResultIn. time: %i count: %i error: %i\n", time, count, 0);
    // A final count goes to impulseInStopped, a running one to impulseInResult.
    if (final)
        manager->impulseInStopped(this, time, count, KV_OK);
    else
        manager->impulseInResult(this, time, count, KV_OK);
}
