#include "querymanager.h"

#include "diagnosticframe.h"
#include "log.h"
#include "paths.h"
#include "scripthost.h"

#include <chrono>
#include <utility>

namespace {

constexpr int TickMs = 1000;
constexpr int ImpulseArrayId = 0x0301;

// The identifier's two bytes in the byte order of the VU family.
QByteArray identifierBytes(int id, bool bigEndian)
{
    const char high = char((id >> 8) & 0xFF);
    const char low = char(id & 0xFF);
    QByteArray bytes;
    if (bigEndian) {
        bytes.append(high);
        bytes.append(low);
    } else {
        bytes.append(low);
        bytes.append(high);
    }
    return bytes;
}

QByteArray hexList(const QByteArray &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        out.append(digits[quint8(c) >> 4]);
        out.append(digits[quint8(c) & 0x0F]);
        out.append(' ');
    }
    return out;
}

} // namespace

// Calls the manager routes into a script host are counted while they run; setActiveHost
// waits for those into the host it replaces. A thread that is itself inside such a call is
// not made to wait (it would wait for itself).
namespace {
thread_local int t_routedCalls = 0;
constexpr auto HostCallWaitLimit = std::chrono::seconds(10);
} // namespace

class QueryManager::HostCall
{
  public:
    explicit HostCall(QueryManager &manager) : m_manager(manager)
    {
        std::lock_guard locker(m_manager.m_lock);
        m_host = m_manager.m_activeHost;
        if (m_host) {
            ++m_manager.m_hostCalls[m_host];
            ++t_routedCalls;
        }
    }
    ~HostCall()
    {
        if (!m_host)
            return;
        std::lock_guard locker(m_manager.m_lock);
        if (--m_manager.m_hostCalls[m_host] <= 0)
            m_manager.m_hostCalls.remove(m_host);
        --t_routedCalls;
    }
    Q_DISABLE_COPY_MOVE(HostCall)
    ScriptHost *host() const { return m_host; }

  private:
    QueryManager &m_manager;
    ScriptHost *m_host = nullptr;
};

void QueryManager::waitForHostCalls(ScriptHost *host)
{
    if (!host || t_routedCalls > 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + HostCallWaitLimit;
    for (;;) {
        {
            std::lock_guard locker(m_lock);
            if (!m_hostCalls.contains(host))
                return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            log(LogError, "Script host %s still busy after %d s\n", qPrintable(host->scriptName()),
                int(HostCallWaitLimit.count()));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

QueryManager::QueryManager(QueryManagerHooks hooks) : m_hooks(std::move(hooks))
{
    // The dictionary script runs once, before any thread can read the dictionary.
    if (m_hooks.fillDictionary)
        m_hooks.fillDictionary(m_dictionary);
}

QueryManager::~QueryManager()
{
    stopManagerThread();
    {
        // The listed links may belong to whoever added them and be gone already; the emulator
        // is the manager's own.
        std::lock_guard locker(m_lock);
        if (m_emulator) {
            m_emulator->quit();
            m_emulator = nullptr;
        }
    }
    waitForLinks();
}

void QueryManager::quitLinksAndWait()
{
    QList<TachoSocket *> links;
    {
        std::lock_guard locker(m_lock);
        links = std::exchange(m_links, {});
        if (m_emulator && !links.contains(m_emulator))
            links.append(m_emulator);
        m_emulator = nullptr;
        m_current = nullptr;
        m_scriptLink = nullptr;
    }
    // Each link deletes itself on its own thread once told to quit.
    for (TachoSocket *link : std::as_const(links)) {
        link->disconnect();
        link->quit();
    }
    waitForLinks();
}

void QueryManager::waitForLinks()
{
    // Bounded: a link thread stuck in a call to the GUI thread must not hang the close.
    std::unique_lock locker(m_census->lock);
    if (!m_census->changed.wait_for(locker, std::chrono::seconds(5), [this] { return m_census->alive == 0; }))
        log(LogError, "%d link threads still running at close\n", m_census->alive);
}

void QueryManager::startManagerThread()
{
    if (m_thread.joinable())
        return;
    m_stopping = false;
    m_thread = std::thread([this] { managerLoop(); });
}

void QueryManager::stopManagerThread()
{
    if (!m_thread.joinable())
        return;
    m_stopping = true;
    wakeManager();
    m_thread.join();
}

void QueryManager::managerLoop()
{
    while (!m_stopping) {
        tick();
        if (m_stopping)
            break;
        std::unique_lock locker(m_wakeLock);
        m_wakeChanged.wait_for(locker, std::chrono::milliseconds(TickMs), [this] { return m_woken; });
        m_woken = false;
    }
}

void QueryManager::wakeManager()
{
    {
        const std::lock_guard locker(m_wakeLock);
        m_woken = true;
    }
    m_wakeChanged.notify_one();
}

// Called on the manager thread (and by tests directly).
void QueryManager::tick()
{
    {
        std::lock_guard locker(m_lock);
        if (m_state == 1) {
            QList<TachoSocket *> candidates;
            if (m_emulatorMode) {
                if (!m_emulator && m_hooks.createEmulator) {
                    m_emulator = m_hooks.createEmulator(this, m_emulatorDeviceType);
                    if (m_emulator) {
                        m_emulator->disconnect();
                        linkDisconnected(m_emulator);
                    }
                }
                if (m_emulator)
                    candidates.append(m_emulator);
            } else {
                candidates = m_links;
            }
            for (TachoSocket *link : std::as_const(candidates)) {
                if (!link->isConnected()) {
                    link->activity = 0;
                    link->requestConnect();
                } else if (link->activity == 0) {
                    auto task = std::make_unique<LinkTask>();
                    task->type = TaskIdentify;
                    // At the front: a print, array or impulse task left from the previous
                    // connection needs a session and would otherwise hold identification back.
                    link->queueFront(std::move(task));
                    link->activity = 1;
                    link->wake();
                }
            }
        } else if (m_state == 2) {
            if (m_emulatorMode && m_current && m_current != m_emulator) {
                m_current->disconnect();
                m_current = nullptr;
                m_state = 1;
                currentDeviceChanged();
            } else if (!m_emulatorMode && m_current && m_current == m_emulator) {
                TachoSocket *emulator = m_emulator;
                emulator->disconnect();
                if (m_scriptLink == emulator)
                    m_scriptLink = nullptr;
                m_emulator = nullptr;
                m_current = nullptr;
                // Forgotten for good: let its thread end instead of leaking it.
                emulator->quit();
                currentDeviceChanged();
            }
            if (m_current) {
                auto task = std::make_unique<LinkTask>();
                task->type = TaskKeepAlive;
                m_current->queueBack(std::move(task), true);
                m_current->wake();
            } else {
                m_state = 1;
            }
        }
    }
    // Never into a script while holding the manager lock: the host lock comes first.
    const HostCall call(*this);
    if (call.host())
        call.host()->ping();
}

// ---- default operations ----

QString QueryManager::dataFolder()
{
    return paths::configFolder();
}

void QueryManager::firmwareImage(int /*kind*/, QByteArray &data, int /*manufacturer*/, int /*hwVersion*/,
                                 int /*swVersion*/, const QString & /*versionText*/,
                                 const QString & /*serialText*/, bool /*timeFixAsked*/)
{
    data.clear();
}

// Called on a link thread (or by startImpulseData without a device). Partial and final
// deliveries of the impulse-data array go to the script as values of identifier 0x0301.
void QueryManager::arrayResult(TachoSocket * /*link*/, int /*a*/, int /*b*/, int code,
                               const ParameterValue *record)
{
    const HostCall call(*this);
    ScriptHost *host = call.host();
    if (!host)
        return;
    const QString name = m_dictionary.parameterName(ImpulseArrayId);
    if (record)
        host->onParameterGet(name, *record);
    else
        host->onParameterGetError(name, code != 0 ? code : 1);
}

void QueryManager::updateProgress(int /*percent*/, int code, int /*kind*/, TachoSocket * /*link*/)
{
    if (code != 0)
        setLastError(code);
}

// Called on a link thread. Decodes under no lock, routes to the active host without holding
// the manager lock.
void QueryManager::parameterResult(std::unique_ptr<LinkResult> result, TachoSocket * /*link*/)
{
    // An answer that no request was waiting for (it came after its request was given up)
    // arrives without identifier and sub-type: it belongs to no parameter, and a script
    // must never take it for a read or write of parameter "".
    if (!result || (result->subType != SubRead && result->subType != SubWrite))
        return;
    const int id = result->value;
    const QString name = m_dictionary.parameterName(id);
    const HostCall call(*this);
    ScriptHost *host = call.host();

    if (result->code != 0) {
        if (result->subType == SubRead) {
            if (host)
                host->onParameterGetError(name, result->code);
        } else if (host) {
            const int again = host->onParameterSetError(name, result->code);
            if (again == 1 && id != 0)
                writeParameter(nullptr, result->request, id);
        }
        return;
    }

    if (result->subType == SubRead) {
        ParameterValue record;
        if (result->record)
            record = *result->record;
        record.id = id;
        const bool decoded = decodeReadAnswer(*result, m_dictionary, record) == 0;
        if (!host)
            return;
        if (decoded) {
            host->onParameterGet(name, record);
            // Kept under the identifier that was asked for, which is the one writes use: the
            // echo in a little-endian VU's answer comes with its bytes the other way round.
            std::lock_guard locker(m_lock);
            m_buffered.insert(id, record.raw);
        } else {
            host->onParameterGetError(name, 0);
        }
    } else if (host) {
        host->onParameterSet(name);
    }
}

// ---- links ----

TachoSocket *QueryManager::addLink(const QString &name, const QString &address)
{
    if (!m_hooks.createLink)
        return nullptr;
    TachoSocket *link = m_hooks.createLink(this, name, address);
    if (!link)
        return nullptr;
    addExistingLink(link);
    return link;
}

void QueryManager::addExistingLink(TachoSocket *link)
{
    if (!link)
        return;
    {
        std::lock_guard locker(m_lock);
        if (!m_links.contains(link))
            m_links.append(link);
    }
    wakeManager();
}

void QueryManager::removeLink(TachoSocket *link)
{
    std::lock_guard locker(m_lock);
    if (!m_links.removeOne(link))
        return;
    if (m_scriptLink == link)
        m_scriptLink = nullptr;
    if (m_current == link) {
        m_current = nullptr;
        m_lastError = 0;
        m_state = 1;
        currentDeviceChanged();
    }
    link->disconnect();
    // The link deletes itself on its own thread: it is not touched after this.
    link->quit();
}

bool QueryManager::containsLink(TachoSocket *link)
{
    std::lock_guard locker(m_lock);
    return m_links.contains(link);
}

QList<TachoSocket *> QueryManager::links()
{
    std::lock_guard locker(m_lock);
    return m_links;
}

TachoSocket *QueryManager::currentLink()
{
    std::lock_guard locker(m_lock);
    return m_current;
}

bool QueryManager::withCurrentLink(const std::function<void(TachoSocket &)> &work)
{
    std::lock_guard locker(m_lock);
    if (!m_current)
        return false;
    work(*m_current);
    return true;
}

TachoSocket *QueryManager::scriptLinkOf()
{
    std::lock_guard locker(m_lock);
    return m_scriptLink;
}

void QueryManager::startFirmwareUpload(TachoSocket *link, int kind)
{
    std::lock_guard locker(m_lock);
    if (!link || (!m_links.contains(link) && link != m_emulator))
        return;
    link->clearQueue();
    auto task = std::make_unique<LinkTask>();
    task->type = TaskFirmwareUpload;
    task->value = kind;
    link->queueBack(std::move(task));
    link->wake();
}

// ---- scripts ----

void QueryManager::setActiveHost(ScriptHost *host)
{
    ScriptHost *previous = nullptr;
    {
        std::lock_guard locker(m_lock);
        previous = m_activeHost;
    }
    if (previous)
        previous->stop();
    {
        std::lock_guard locker(m_lock);
        m_buffered.clear();
        m_activeHost = host;
    }
    if (previous != host)
        waitForHostCalls(previous);
    if (host)
        host->start();
}

ScriptHost *QueryManager::activeHost()
{
    std::lock_guard locker(m_lock);
    return m_activeHost;
}

bool QueryManager::scriptLinkBigEndian()
{
    std::lock_guard locker(m_lock);
    return !(m_scriptLink && m_scriptLink->identity().manufacturer == 1);
}

void QueryManager::queueParameter(int subType, int id, const QByteArray &frame,
                                  std::unique_ptr<ParameterValue> record)
{
    // Caller holds the manager lock; the link's queue lock is taken inside.
    if (!m_scriptLink)
        return;
    auto task = std::make_unique<LinkTask>();
    task->type = TaskParameter;
    task->subType = subType;
    task->value = id;
    task->request = frame;
    task->record = std::move(record);
    m_scriptLink->queueBack(std::move(task));
    m_scriptLink->wake();
}

void QueryManager::readParameter(int id)
{
    std::lock_guard locker(m_lock);
    if (!m_scriptLink)
        return;
    const bool bigEndian = scriptLinkBigEndian();
    QByteArray service;
    service.append(char(0x22));
    service.append(identifierBytes(id, bigEndian));
    auto record = std::make_unique<ParameterValue>();
    record->id = id;
    if (const DictionaryEntry *entry = m_dictionary.findParameter(id))
        record->type = entry->type;
    queueParameter(SubRead, id, diagframe::build(service), std::move(record));
}

int QueryManager::writeParameter(const ParameterValue *record, const QByteArray &request, int id)
{
    std::lock_guard locker(m_lock);
    if (!m_scriptLink)
        return 0;
    const bool bigEndian = scriptLinkBigEndian();
    QByteArray service;
    service.append(char(0x2E));
    service.append(identifierBytes(id, bigEndian));

    std::unique_ptr<ParameterValue> encoded;
    if (record) {
        encoded = std::make_unique<ParameterValue>(*record);
        if (encodeValue(m_dictionary, *encoded, bigEndian) != 0) {
            // No frame goes out, so no answer will come: the caller must not wait for one.
            log(LogError, "Parameter %s: the value cannot be encoded, not written\n",
                qPrintable(m_dictionary.parameterName(id)));
            return WriteNotEncodable;
        }
        const auto buffered = m_buffered.constFind(id);
        if (buffered != m_buffered.constEnd()) {
            if (*buffered == encoded->raw)
                return WriteSkipped;
            log(LogInfo, "Buffered parameter: %s \n", qPrintable(m_dictionary.parameterName(id)));
            log(LogInfo, "P1: %i \n%s", int(buffered->size()), hexList(*buffered).constData());
            log(LogInfo, "P2: %i \n%s", int(encoded->raw.size()), hexList(encoded->raw).constData());
        }
        service.append(encoded->raw);
    } else {
        // A resend: the data of the earlier frame, between its identifier and its checksum.
        if (request.size() < 8)
            return 0;
        service.append(request.mid(7, request.size() - 8));
    }
    const QByteArray frame = diagframe::build(service);
    if (frame.isEmpty())
        return 0;
    queueParameter(SubWrite, id, frame, std::move(encoded));
    return WriteQueued;
}

int QueryManager::writeParameterDirect(const ParameterValue &record)
{
    std::lock_guard locker(m_lock);
    m_buffered.remove(record.id);
    return writeParameter(&record, QByteArray(), record.id);
}

void QueryManager::handleEvent(const QString &name, int value, const QString &text)
{
    if (name == QLatin1String("showCalibration"))
        showMeasureDialog();
    else if (name == QLatin1String("changeB6B7"))
        showB6B7Dialog();
    else if (name == QLatin1String("changeL"))
        showTyreCalculator();
    else if (name == QLatin1String("chooseSNUpdateFile"))
        chooseSerialUpdateFile();
    else if (name == QLatin1String("logoImageUpdate"))
        showLogoLoader();
    else if (name == QLatin1String("gotodocs"))
        showDocuments(0, 1);
    else {
        const HostCall call(*this);
        if (call.host())
            call.host()->event(name, value, text);
    }
}

QByteArray QueryManager::bufferedValue(int id)
{
    std::lock_guard locker(m_lock);
    return m_buffered.value(id);
}

void QueryManager::clearBufferisation()
{
    std::lock_guard locker(m_lock);
    m_buffered.clear();
}

// ---- reports from the links (link threads) ----

void QueryManager::identified(TachoSocket *link, int code)
{
    bool wake = false;
    {
        std::lock_guard locker(m_lock);
        if (code != 0) {
            if (!m_current && code != KV_ERROR_TIMEDOUT) {
                m_lastError = code;
                currentDeviceChanged();
            }
            link->activity = 0;
            return;
        }
        link->activity = 2;
        // A link removed meanwhile must not become the current device.
        const bool known = m_links.contains(link) || link == m_emulator;
        if (m_state == 1 && known) {
            m_lastError = 0;
            m_state = 2;
            m_current = link;
            m_scriptLink = link;
            currentDeviceChanged();
            wake = true;
        }
    }
    if (wake)
        wakeManager();
}

void QueryManager::keepAliveResult(TachoSocket *link, int code)
{
    if (code == 0)
        return;
    bool wake = false;
    {
        std::lock_guard locker(m_lock);
        link->disconnect();
        link->activity = 0;
        if (m_state == 2 && link == m_current) {
            m_current = nullptr;
            m_state = 1;
            currentDeviceChanged();
            wake = true;
        }
    }
    if (wake)
        wakeManager();
}

void QueryManager::linkDisconnected(TachoSocket *link)
{
    std::lock_guard locker(m_lock);
    if (m_state == 2 && link == m_current) {
        m_current = nullptr;
        m_state = 1;
        currentDeviceChanged();
    }
}

void QueryManager::linkConnected(TachoSocket * /*link*/)
{
    wakeManager();
}

// ---- state ----

int QueryManager::state()
{
    std::lock_guard locker(m_lock);
    return m_state;
}

int QueryManager::lastError()
{
    std::lock_guard locker(m_lock);
    return m_lastError;
}

void QueryManager::setLastError(int code)
{
    std::lock_guard locker(m_lock);
    if (m_lastError == code)
        return;
    m_lastError = code;
    currentDeviceChanged();
}

void QueryManager::setEmulatorMode(bool on)
{
    {
        std::lock_guard locker(m_lock);
        m_emulatorMode = on;
    }
    wakeManager();
}

bool QueryManager::emulatorMode()
{
    std::lock_guard locker(m_lock);
    return m_emulatorMode;
}

void QueryManager::setEmulatorDeviceType(int type)
{
    std::lock_guard locker(m_lock);
    m_emulatorDeviceType = type;
}

int QueryManager::emulatorDeviceType()
{
    std::lock_guard locker(m_lock);
    return m_emulatorDeviceType;
}

TachoSocket *QueryManager::emulator()
{
    std::lock_guard locker(m_lock);
    return m_emulator;
}

// ---- for the script functions ----

void QueryManager::clearBufferisation(int id)
{
    std::lock_guard locker(m_lock);
    m_buffered.remove(id);
}

bool QueryManager::currentIdentity(VuIdentity &identity)
{
    std::lock_guard locker(m_lock);
    if (!m_current)
        return false;
    identity = m_current->identity();
    return true;
}

namespace {

bool queueOn(TachoSocket *link, std::unique_ptr<LinkTask> task, bool front)
{
    if (!link || !task)
        return false;
    if (front)
        link->queueFront(std::move(task));
    else
        link->queueBack(std::move(task));
    link->wake();
    return true;
}

} // namespace

bool QueryManager::queueOnScriptLink(std::unique_ptr<LinkTask> task, bool front)
{
    std::lock_guard locker(m_lock);
    return queueOn(m_scriptLink, std::move(task), front);
}

bool QueryManager::queueOnCurrent(std::unique_ptr<LinkTask> task, bool front)
{
    std::lock_guard locker(m_lock);
    return queueOn(m_current, std::move(task), front);
}

void QueryManager::clearScriptLinkQueue()
{
    std::lock_guard locker(m_lock);
    if (m_scriptLink)
        m_scriptLink->clearQueue();
}
