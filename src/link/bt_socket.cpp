/*
 * Runs one VU link on its own detached thread. The public calls may come from any thread; they
 * only change a guarded link state (1 down, 2 connect asked, 3 connected, 4 quit) and release the
 * wake and abort events. The thread loop connects, takes one queued task per turn, identifies the
 * VU and sends parameter batches whose answers readPass later matches to the outstanding results.
 * It also runs keep-alive, impulse, array, print and firmware services through the shared
 * identification helper, reporting to the query manager. After quit() the thread fails whatever is
 * outstanding, closes the transport and deletes the object.
 */
#include "bt_socket.h"

#include "bluetoothsearch.h"
#include "diagnosticframe.h"
#include "log.h"
#include "querymanager.h"
#include "transport.h"

#include <thread>

using namespace linkframe;

namespace {

// Used for the idle wait, for each read and write timeout, and as the quiet period after which
// outstanding requests fail as timed out.
constexpr int SweepMs = 3000;
// Counts live link threads across all instances, so a waiter sees zero only after the last thread
// has finished with the query manager.
std::atomic<int> g_runningThreads{0};

} // namespace

// The identification helper keeps references to the transport, the I/O state, the mode and the
// abort event, so it shares them with this object.
bt_socket::bt_socket(QueryManager *manager, const QString &name, const QString &address,
                     std::unique_ptr<Transport> transport, std::optional<quint64> bluetoothAddress)
    : TachoSocket(manager, name, address, KindReal), m_transport(std::move(transport)),
      m_btAddress(bluetoothAddress), m_identification({manager, *m_transport, m_io, m_mode, m_abort})
{
    joinCensus();
    // A release of the abort event can then end a blocking transport wait.
    m_transport->setAbortFd(m_abort.fd());
    m_io.setTransport(m_transport.get());
    // Both stamps start now, so the first sweep waits a full SweepMs before failing anything.
    m_lastSend = m_lastReceive = Clock::now();
    // Counted before the thread exists, so runningThreads() cannot miss it.
    g_runningThreads.fetch_add(1);
    // Detached: run() ends with delete this, so the object must be heap-allocated and its owner
    // ends it with quit(), not delete.
    std::thread([this] { run(); }).detach();
}

bt_socket::~bt_socket() = default;

// ---- virtual operations (any thread) ----

void bt_socket::wake()
{
    m_wake.release();
}

void bt_socket::requestConnect()
{
    const std::lock_guard locker(m_linkLock);
    // Only a link that is down may be asked to connect; in states 2, 3 and 4 the request is
    // ignored.
    if (m_linkState == 1) {
        m_linkState = 2;
        m_wake.release();
    }
}

void bt_socket::disconnect()
{
    const std::lock_guard locker(m_linkLock);
    if (m_linkState == 2 || m_linkState == 3) {
        // The link thread closes the handle itself as soon as its current wait ends, which
        // the abort event makes immediate: closing an fd under another thread's poll() is
        // a race on the descriptor number.
        m_linkState = 1;
        m_abort.release();
        m_wake.release();
    }
}

bool bt_socket::isConnected()
{
    const std::lock_guard locker(m_linkLock);
    return m_linkState == 3;
}

void bt_socket::quit()
{
    const std::lock_guard locker(m_linkLock);
    // Quit overrides any state; on its next turn the loop leaves and cleans up.
    m_linkState = 4;
    m_abort.release();
    m_wake.release();
}

void bt_socket::setPinCode(const QString &pin)
{
    storePin(pin);
    m_wake.release();
}

int bt_socket::linkMode()
{
    return m_mode.load();
}

int bt_socket::linkState()
{
    const std::lock_guard locker(m_linkLock);
    return m_linkState;
}

// ---- the link thread ----

void bt_socket::run()
{
    // The state is read under the lock and then acted on without it; changes made in between are
    // caught by the lock-guarded checks in connectStep and dropConnection.
    for (;;) {
        int state;
        {
            const std::lock_guard locker(m_linkLock);
            state = m_linkState;
        }
        if (state == 4)
            break;
        // Closes a transport left open by disconnect() or a failed connect, always from this
        // thread, so no other thread touches the handle.
        closeIfIdle();
        // Tasks run when connected, or when a connect attempt in this turn succeeds; a link that
        // is down just waits up to SweepMs or until woken.
        bool work = state == 3;
        if (state == 2)
            work = connectStep();
        else if (state == 1)
            m_wake.wait(SweepMs);
        if (work) {
            std::unique_ptr<LinkTask> task = takeEligibleTask();
            const bool took = task != nullptr;
            if (task) {
                process(std::move(task));
                // Releasing its own wake event lets the next turn start without waiting.
                m_wake.release();
            }
            // Answers are read only after identification opened the session; before that, a turn
            // that found no task waits 20 ms.
            if (m_sessionActive && isConnected())
                readPass();
            else if (!took)
                m_wake.wait(20); // connected, not yet identified: the identify task comes soon
        }
        // Runs on every turn, whether connected or not, so queued parameter tasks also time out
        // while the link is down.
        sweep();
    }
    failOutstanding();
    m_transport->close();
    // No member may be touched after this point; only the global counter is used.
    delete this;
    g_runningThreads.fetch_sub(1); // after the last call into the query manager
}

int bt_socket::runningThreads()
{
    return g_runningThreads.load();
}

void bt_socket::closeIfIdle()
{
    const std::lock_guard locker(m_linkLock);
    // Any state other than connecting or connected means the handle should be closed.
    if (m_linkState != 2 && m_linkState != 3 && m_transport->isOpen())
        m_transport->close();
}

bool bt_socket::connectStep()
{
    // Each attempt starts with no session, no leftover connection tasks, and empty, unbroken I/O
    // buffers.
    m_sessionActive = false;
    m_abort.tryTake(); // a disconnect() before this attempt is history
    removeConnectionTasks();
    m_io.clearBuffers();
    m_io.clearBroken();
    m_io.fallback = false;
    // An address with DirectFlag set means a direct VU link, otherwise a Bluetooth adapter; no
    // address means a serial adapter.
    if (m_btAddress) {
        log(LogInfo, "Connecting %012llX\n", static_cast<unsigned long long>(*m_btAddress));
        m_mode = (*m_btAddress & btaddress::DirectFlag) ? ModeDirect : ModeBluetoothAdapter;
    } else {
        m_mode = ModeSerialAdapter;
    }
    m_io.mode = m_mode;
    // Opened without the lock, so disconnect() or quit() can change the state meanwhile; the
    // outcome is judged against the state as it is after the open.
    const int rc = m_transport->open();
    bool failed = false;
    bool connected = false;
    {
        const std::lock_guard locker(m_linkLock);
        if (m_linkState != 2) {
            m_transport->close(); // disconnect() or quit() came while opening
        } else if (rc != 0) {
            m_transport->close();
            m_linkState = 1;
            failed = true;
        } else {
            m_linkState = 3;
            connected = true;
        }
    }
    if (failed) {
        reportDisconnected();
        // The state is already 1 here, so only a new requestConnect() retries; the wait keeps a
        // failing link from spinning.
        m_wake.wait(SweepMs);
    } else if (connected) {
        reportConnected();
    }
    // True only when connected, so tasks may run in this same turn.
    return connected;
}

std::unique_ptr<LinkTask> bt_socket::takeEligibleTask()
{
    // The session flag and outstanding count are captured first; taskMayStart then judges each
    // queued task against them.
    const bool session = m_sessionActive;
    const size_t outstanding = m_outstanding.size();
    const size_t maxOutstanding = size_t(m_maxOutstanding);
    return takeFrontIf([=](const LinkTask &task) {
        return taskMayStart(task, session, int(outstanding), int(maxOutstanding));
    });
}

void bt_socket::process(std::unique_ptr<LinkTask> task)
{
    switch (task->type) {
    case TaskIdentify:
        identify();
        break;
    case TaskParameter:
        // Tunnelled parameters go through request and answer one at a time; the others are batched
        // and answered later through readPass.
        if (isTunnelled(task->value))
            runTunnel(std::move(task));
        else
            runParameters(std::move(task));
        break;
    case TaskKeepAlive:
        runKeepAlive();
        break;
    case TaskEndSession:
        runEndSession();
        break;
    case TaskFirmwareUpload:
        runFirmwareUpload(task->value);
        break;
    default:
        runService(std::move(task));
        break;
    }
}

void bt_socket::readPass()
{
    // Waits up to SweepMs for incoming data, but the wake event's descriptor is passed too, so a
    // new task is not held back.
    const int received = m_io.fill(0, ChannelNone, SweepMs, m_wake.fd());
    if (received > 0)
        m_lastReceive = Clock::now();
    // A broken stream ends the connection, and this pass parses nothing.
    if (m_io.broken()) {
        m_io.clearBroken();
        dropConnection();
        return;
    }
    handleImpulseMessages();
    const VuFacts facts{m_id.manufacturer, m_id.swVersion, m_id.hwVersion};
    std::vector<std::unique_ptr<LinkResult>> delivered;
    // Both K-line channels are parsed, with 0 and 1 matching the channel tag that runParameters
    // stores in each result.
    parseAnswers(m_io.incoming(ChannelKLine), 0, facts, m_outstanding, delivered);
    parseAnswers(m_io.incoming(ChannelKLineOld), 1, facts, m_outstanding, delivered);
    // Results are delivered only after both channels are parsed.
    for (auto &result : delivered)
        deliver(std::move(result));
}

void bt_socket::handleImpulseMessages()
{
    QByteArray &buffer = m_io.incoming(ChannelImpulse);
    // Each message is 9 bytes: a command byte, then two 32-bit little-endian values. For example,
    // 20 buffered bytes yield two messages and leave 2 bytes for the next pass.
    while (buffer.size() > 8) {
        const QByteArray message = buffer.left(9);
        buffer.remove(0, 9);
        const auto value = [&](int at) {
            return qint32(quint32(quint8(message.at(at))) | quint32(quint8(message.at(at + 1))) << 8 |
                          quint32(quint8(message.at(at + 2))) << 16 |
                          quint32(quint8(message.at(at + 3))) << 24);
        };
        const int command = quint8(message.at(0));
        // An unexpected command stops parsing; its message is already removed, and the bytes after
        // it wait for the next pass.
        if (command != 0x02) {
            log(LogError, "Wrong cmd: %02X %i %i\n", command, value(1), value(5));
            return;
        }
        reportImpulse(value(1), value(5), 0);
    }
}

void bt_socket::reportImpulse(int time, int count, int code, bool final)
{
    log(LogInfo, "ImpulseResultIn. time: %i count: %i error: %i\n", time, count, code);
    // A final report ends the measurement at the manager; otherwise it is an intermediate reading.
    if (final)
        manager->impulseInStopped(this, time, count, code);
    else
        manager->impulseInResult(this, time, count, code);
}

void bt_socket::sweep()
{
    // Acts only when both sending and receiving have been quiet for SweepMs. For example, a send 4
    // s ago and a receive 2 s ago return here.
    if (msSince(m_lastSend) < SweepMs || msSince(m_lastReceive) < SweepMs)
        return;
    failOutstanding();
    // Queued parameter tasks fail too, each carrying its request details back to the manager.
    if (queueSize() > 0) {
        m_io.clearBuffers();
        for (std::unique_ptr<LinkTask> &task : takeTasksOfType(TaskParameter)) {
            auto result = std::make_unique<LinkResult>();
            result->type = TaskParameter;
            result->subType = task->subType;
            result->value = task->value;
            result->request = task->request;
            result->record = std::move(task->record);
            result->code = KV_ERROR_TIMEDOUT;
            deliver(std::move(result));
        }
    }
    // Restarts the quiet period, so the next sweep waits another SweepMs.
    m_lastSend = Clock::now();
}

void bt_socket::failOutstanding()
{
    // Delivered in the order in which they were sent.
    while (!m_outstanding.empty()) {
        std::unique_ptr<LinkResult> result = std::move(m_outstanding.front());
        m_outstanding.pop_front();
        result->code = KV_ERROR_TIMEDOUT;
        deliver(std::move(result));
    }
}

void bt_socket::deliver(std::unique_ptr<LinkResult> result)
{
    manager->parameterResult(std::move(result), this);
}

void bt_socket::dropConnection()
{
    {
        const std::lock_guard locker(m_linkLock);
        // State 4 is left as it is, so a quit() is not undone.
        if (m_linkState == 2 || m_linkState == 3)
            m_linkState = 1;
        m_transport->close(); // we are the link thread: no other thread waits on it
    }
    reportDisconnected();
}

void bt_socket::reportConnected()
{
    log(LogInfo, "TachoSocket SocketConnected()\n");
    manager->linkConnected(this);
}

void bt_socket::reportDisconnected()
{
    log(LogInfo, "TachoSocket SocketDisconnected()\n");
    // Versions, identifiers and VU time are cleared both here and in the base identity, while the
    // manufacturer is kept, so a reconnect starts unidentified.
    m_id.hwVersion = m_id.swVersion = m_id.ident0202 = m_id.ident0602 = 0;
    m_id.vuTime = 0;
    VuIdentity id = identity();
    id.hwVersion = id.swVersion = id.ident0202 = id.ident0602 = 0;
    id.vuTime = 0;
    setIdentity(id);
    setTimeFixAsked(false);
    manager->linkDisconnected(this);
}

int bt_socket::batchChannel() const
{
    // Manufacturer 1 uses the newer K-line channel; the parameter channel tag 0 or 1 follows the
    // same split.
    return m_id.manufacturer == 1 ? ChannelKLine : ChannelKLineOld;
}

// These three delegate to the identification helper, which works on the shared transport, I/O,
// mode and abort event.
int bt_socket::command(const QByteArray &service, LinkAnswer &answer, int timeoutMs, int attempts,
                       int channel)
{
    return m_identification.command(service, answer, timeoutMs, attempts, channel);
}

int bt_socket::requestSession(int session)
{
    return m_identification.requestSession(session);
}

bool bt_socket::sleepMs(int ms)
{
    return m_identification.sleepMs(ms);
}

qint64 bt_socket::msSince(Clock::time_point t) const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---- identification (task type 1) ----

void bt_socket::identify()
{
    // Until identification completes, one request may be outstanding, no measurement runs, and IO
    // control counts as released, so setIoControl(0) sends nothing.
    m_maxOutstanding = 1;
    m_measuring = false;
    m_ioControl = 0;
    clearPinFlag();
    VuIdentity id;
    id.manufacturer = -1;
    const int code = m_identification.identify(id);

    // Stored even when identification fails, so later manufacturer checks see whatever
    // identification left there, starting from -1.
    m_id = id;
    setIdentity(id);
    log(LogInfo, "Identification result: %i\n", code);
    manager->identified(this, code);
    // Success opens the session and drops any remaining connection tasks; failure ends the link.
    if (code == KV_OK) {
        m_lastSend = Clock::now();
        m_sessionActive = true;
        removeConnectionTasks();
    } else {
        dropConnection();
    }
}

// ---- parameters (task type 2) ----

void bt_socket::runParameters(std::unique_ptr<LinkTask> first)
{
    // A session is requested only when this batch starts with nothing outstanding.
    const bool wasEmpty = m_outstanding.empty();
    const int channelIndex = m_id.manufacturer == 1 ? 0 : 1;
    bool hasWrite = false;
    QByteArray batch;
    auto add = [&](std::unique_ptr<LinkTask> task) {
        auto result = std::make_unique<LinkResult>();
        result->type = TaskParameter;
        result->subType = task->subType;
        result->value = task->value;
        result->request = task->request;
        result->record = std::move(task->record);
        result->channel = channelIndex;
        hasWrite = hasWrite || task->subType == SubWrite;
        batch.append(task->request);
        m_outstanding.push_back(std::move(result));
    };
    add(std::move(first));
    // Fills the batch with further non-tunnelled parameter tasks up to m_maxOutstanding. With the
    // value 1 that identify() sets, only the first task is sent.
    while (m_outstanding.size() < size_t(m_maxOutstanding)) {
        std::unique_ptr<LinkTask> next = takeFrontIf(
            [](const LinkTask &task) { return task.type == TaskParameter && !isTunnelled(task.value); });
        if (!next)
            break;
        add(std::move(next));
    }
    // Session 1 when any task in the batch writes, else 0.
    if (wasEmpty)
        requestSession(hasWrite ? 1 : 0);
    // All requests go in one write on the manufacturer's channel; their answers are matched later
    // in readPass.
    m_io.writeData(batchChannel(), batch, SweepMs);
    m_lastSend = Clock::now();
}

void bt_socket::runTunnel(std::unique_ptr<LinkTask> task)
{
    const bool wasEmpty = m_outstanding.empty();
    auto result = std::make_unique<LinkResult>();
    result->type = TaskParameter;
    result->subType = task->subType;
    result->value = task->value;
    result->request = task->request;
    result->record = std::move(task->record);
    result->channel = m_id.manufacturer == 1 ? 0 : 1;

    // A service that starts with 0x22 is a read; the service is wrapped with the next tunnel
    // sequence number.
    const QByteArray service = diagframe::serviceData(task->request);
    const bool read = !service.isEmpty() && quint8(service.at(0)) == 0x22;
    const QByteArray wrapped = tunnelRequest(service, nextTunnelSequence());
    // Stays data broken when wrapping yields nothing.
    int code = KV_ERROR_DATA_BROKEN;
    if (!wrapped.isEmpty()) {
        LinkAnswer a;
        code = command(wrapped, a, 5000, 3, ChannelKLine);
        // Anything but a 0x6E reply to the wrapped request, including an empty reply, counts as
        // access denied.
        if (code == KV_OK && (a.service.isEmpty() || quint8(a.service.at(0)) != 0x6E))
            code = KV_ERROR_ACCESS_DENIED;
        // A read sends a second request and decodes its reply into result->answer through
        // tunnelAnswer.
        if (code == KV_OK && read) {
            code = command(bytes({0x22, 0x01, 0x06}), a, 5000, 3, ChannelKLine);
            if (code == KV_OK)
                code = tunnelAnswer(a.service, task->value, result->answer);
        } else if (code == KV_OK) {
            // A write's answer is built as 0x6E followed by the value's high and low bytes; for
            // example, value 0x1234 gives 6E 12 34.
            result->answer = bytes({0x6E, (task->value >> 8) & 0xFF, task->value & 0xFF});
        }
    }
    result->code = code;
    deliver(std::move(result));
    // The session returns to 0 only when no batch was outstanding before.
    if (wasEmpty)
        requestSession(0);
}

// ---- keep-alive, end of session, services ----

void bt_socket::runKeepAlive()
{
    LinkAnswer a;
    int code;
    // Manufacturers other than 1 get a 0x3E ping; manufacturer 1 gets a read, which polls the
    // impulse counter while measuring.
    if (m_id.manufacturer != 1) {
        code = command(bytes({0x3E, 0x01}), a, 1000);
    } else {
        const bool polled = m_measuring && (m_id.hwVersion <= 1 || m_mode == ModeDirect);
        code = command(polled ? bytes({0x22, 0x01, 0x00}) : bytes({0x22, 0x0B, 0xF9}), a, 1000);
        if (code == KV_OK && a.positive()) {
            m_lastSend = Clock::now();
            if (polled)
                reportImpulse(int(msSince(m_impulseStart)), int(answerValue(a.service) - m_impulseBase), 0);
        } else if (code == KV_OK) {
            code = KV_ERROR_ACCESS_DENIED;
        }
    }
    // Any failure ends the link and tells the manager why.
    if (code != KV_OK) {
        dropConnection();
        manager->keepAliveResult(this, code);
    }
}

void bt_socket::runEndSession()
{
    // Other manufacturers return here with the link still up.
    if (m_id.manufacturer != 3 && m_id.manufacturer != 4)
        return;
    LinkAnswer a;
    const int rc = command(bytes({0x10, 0x81}), a, 1000);
    // The second request follows only a reply that is empty or starts with 0x50.
    if (rc == KV_OK && (a.service.isEmpty() || quint8(a.service.at(0)) == 0x50))
        command(bytes({0x82}), a, 1000);
    // Reached only by manufacturers 3 and 4, whose link always ends here.
    dropConnection();
}

void bt_socket::runService(std::unique_ptr<LinkTask> task)
{
    switch (task->type) {
    case TaskImpulsesIn:
        runImpulsesIn(*task);
        break;
    case TaskImpulsesOut:
        runImpulsesOut(*task);
        break;
    case TaskArrayRead:
        runArrayRead(*task);
        break;
    case TaskPrintText:
        runPrintText(*task);
        break;
    default:
        log(LogError, "Link task type %i is unknown\n", task->type);
        break;
    }
}

namespace {

// The i-th 32-bit little-endian value of a task's request bytes (0 when missing).
qint32 requestValue(const QByteArray &request, int index)
{
    // For example, index 1 reads bytes 4 to 7, so a 6-byte request gives 0.
    const int at = index * 4;
    if (request.size() < at + 4)
        return 0;
    return qint32(quint32(quint8(request.at(at))) | quint32(quint8(request.at(at + 1))) << 8 |
                  quint32(quint8(request.at(at + 2))) << 16 | quint32(quint8(request.at(at + 3))) << 24);
}

// Callers pass only 9-byte messages, so offsets 1 and 5 are in range.
qint32 messageValue(const QByteArray &message, int at)
{
    return qint32(quint32(quint8(message.at(at))) | quint32(quint8(message.at(at + 1))) << 8 |
                  quint32(quint8(message.at(at + 2))) << 16 | quint32(quint8(message.at(at + 3))) << 24);
}

} // namespace

bool bt_socket::polledImpulses() const
{
    return (m_id.manufacturer == 1 && m_id.hwVersion < 2) || m_mode == ModeDirect;
}

int bt_socket::setIoControl(int control)
{
    LinkAnswer a;
    int code = KV_OK;
    if (control == 5 || control == 6) {
        if (m_ioControl == control)
            return KV_OK;
        const int line = control == 5 ? 0x02 : 0x01;
        code = command(bytes({0x2F, 0xF9, 0x60, 0x03, line}), a);
        log(LogInfo, "ST_VU_CLBR_PROT_IOCBI (0x03, 0x%02X) Error: %i \n", line, code);
    } else {
        if (m_ioControl == 0)
            return KV_OK;
        code = command(bytes({0x2F, 0xF9, 0x60, 0x00}), a);
        log(LogInfo, "ST_VU_CLBR_PROT_IOCBI (0x00) Error: %i \n", code);
    }
    if (code == KV_OK)
        m_ioControl = control;
    return code;
}

void bt_socket::runImpulsesIn(const LinkTask &task)
{
    requestSession(2);
    LinkAnswer a;
    const bool start = task.value == 0;
    // Polled: start stores the counter reading as base and reports zero; stop reads again and
    // reports the final elapsed time and count difference.
    if (polledImpulses()) {
        if (start) {
            m_impulseBase = 0;
            m_impulseStart = Clock::now();
            m_measuring = true;
            // When this read fails, the base stays 0 and measuring stays on.
            if (command(bytes({0x22, 0x01, 0x00}), a) == KV_OK && a.positive()) {
                m_impulseBase = answerValue(a.service);
                reportImpulse(0, 0, 0);
            }
            return;
        }
        m_measuring = false;
        const int code = command(bytes({0x22, 0x01, 0x00}), a);
        if (code != KV_OK) {
            dropConnection();
            return;
        }
        if (a.positive())
            reportImpulse(int(msSince(m_impulseStart)), int(answerValue(a.service) - m_impulseBase), 0, true);
        return;
    }
    // Through an adapter: take the line, clear the buffers, send the start message with the first
    // request value, and report whether the 9-byte reply came.
    if (start) {
        if (setIoControl(5) != KV_OK) {
            dropConnection();
            return;
        }
        m_io.clearBuffers(ChannelControl, ChannelImpulse);
        m_io.writeData(ChannelImpulse, impulseMessage(0x01, quint32(requestValue(task.request, 0)), 0));
        const QByteArray reply = m_io.take(ChannelImpulse, 9, SweepMs);
        reportImpulse(0, 0, reply.size() == 9 ? KV_OK : KV_ERROR_DATA_BROKEN);
        return;
    }
    // Stop releases the line and collects messages until a final 0x03 or a read that comes up
    // short after SweepMs.
    if (setIoControl(0) != KV_OK) {
        dropConnection();
        return;
    }
    m_io.clearBuffers(ChannelControl, ChannelImpulse);
    m_io.writeData(ChannelImpulse, impulseMessage(0x04, 0, 0));
    for (;;) {
        const QByteArray message = m_io.take(ChannelImpulse, 9, SweepMs);
        if (message.size() < 9)
            break;
        const int command = quint8(message.at(0));
        if (command == 0x02 || command == 0x03)
            reportImpulse(messageValue(message, 1), messageValue(message, 5), 0, command == 0x03);
        if (command == 0x03)
            break;
    }
}

void bt_socket::runImpulsesOut(const LinkTask &task)
{
    requestSession(2);
    const qint32 a = requestValue(task.request, 0);
    qint32 b = requestValue(task.request, 1);
    // A second value below 1 makes this a stop, even when task.value asks for a start.
    if (b < 1)
        b = 0; // nothing to generate: a stop
    const bool start = task.value == 0 && b > 0;
    // Returns without reporting anything to the manager.
    if (m_mode == ModeDirect) {
        log(LogError, "Impulse generation needs an interface adapter\n");
        return;
    }
    if (setIoControl(start ? 6 : 0) != KV_OK) {
        dropConnection();
        return;
    }
    m_io.clearBuffers(ChannelControl, ChannelImpulse);
    m_io.writeData(ChannelImpulse,
                   start ? impulseMessage(0x11, quint32(a), quint32(b)) : impulseMessage(0x13, 0, 0));
    const QByteArray reply = m_io.take(ChannelImpulse, 9, SweepMs);
    // The outcome is only logged; the manager gets no result.
    log(LogInfo, "ImpulseResultOut. time: %i count: %i error: %i\n", start ? a : 0, start ? b : 0,
        reply.size() == 9 ? 0 : 1);
}

void bt_socket::runArrayRead(const LinkTask &task)
{
    requestSession(2);
    const qint32 a = requestValue(task.request, 0);
    const qint32 b = requestValue(task.request, 1);
    LinkAnswer answer;
    const auto fail = [&](int code) { manager->arrayResult(this, a, b, code, nullptr); };
    int code =
        command(bytes({0x2E, 0x00, 0x03, a & 0xFF, (a >> 8) & 0xFF, b & 0xFF, (b >> 8) & 0xFF}), answer);
    if (code == KV_OK && answer.negative())
        code = KV_ERROR_ACCESS_DENIED;
    // A b outside this range fails as timed out before any polling.
    if (code == KV_OK && (b >= 2147473648LL || b <= -10000))
        code = KV_ERROR_TIMEDOUT;
    if (code != KV_OK)
        return fail(code);
    // Polls every 500 ms until the value is non-zero, giving up once b + 10000 ms have passed. For
    // example, b = 2000 allows 24 zero readings.
    for (qint64 waited = 0;;) {
        // A false return from sleepMs fails as timed out.
        if (!sleepMs(500))
            return fail(KV_ERROR_TIMEDOUT);
        code = command(bytes({0x22, 0x00, 0x03}), answer);
        if (code == KV_OK && answer.negative())
            code = KV_ERROR_ACCESS_DENIED;
        if (code != KV_OK)
            return fail(code);
        if (answerValue(answer.service) != 0)
            break;
        waited += 500;
        if (waited >= qint64(b) + 10000)
            return fail(KV_ERROR_TIMEDOUT);
    }
    code = command(bytes({0x22, 0x01, 0x03}), answer);
    if (code == KV_OK && answer.negative())
        code = KV_ERROR_ACCESS_DENIED;
    if (code != KV_OK)
        return fail(code);
    const qint64 size = answerValue(answer.service);
    if (size > 1000000)
        return fail(KV_ERROR_WRONG_PROTOCOL);
    if (size < 0)
        return fail(KV_ERROR_DATA_BROKEN);
    ParameterValue record;
    record.id = 0x0301;
    record.type = TypeArray;
    // Filled here only: each report hands over a copy of its own (see emu_socket::runArray).
    QByteArray raw(int(size) + 1, char(0xFF));
    // Byte 0 carries the hardware version and data starts at byte 1; bytes not yet received stay
    // 0xFF in each partial report.
    raw[0] = char(m_id.hwVersion & 0xFF);
    qint64 received = 0;
    int sequence = 0;
    while (received < size) {
        code = m_io.readAnswer(ChannelKLineOld, SweepMs, answer);
        if (code != KV_OK)
            return fail(code);
        // Negative answers are skipped without advancing the sequence.
        if (answer.negative())
            continue;
        // Byte 3 must match the chunk counter, taken modulo 256. A mismatch ends the loop, which
        // then fails as data broken.
        if (answer.service.size() < 4 || quint8(answer.service.at(3)) != quint8(sequence))
            break; // out of step
        // Clipped to the bytes still missing, so an over-long last chunk cannot write past the
        // buffer.
        const QByteArray data = answer.service.mid(4, size - received);
        raw.replace(int(1 + received), int(data.size()), data);
        received += data.size();
        ++sequence;
        record.raw = QByteArray(raw.constData(), raw.size());
        manager->arrayResult(this, a, b, KV_OK, &record);
    }
    if (received != size)
        return fail(KV_ERROR_DATA_BROKEN);
    // The last report carries the whole buffer, marked complete.
    record.raw = raw;
    record.complete = true;
    manager->arrayResult(this, a, b, KV_OK, &record);
}

void bt_socket::runPrintText(const LinkTask &task)
{
    LinkAnswer a;
    if (command(bytes({0x22, 0x02, 0x05}), a) != KV_OK || !a.positive() || a.service.size() < 4 ||
        a.service.at(3) == 0)
        return; // the printer is not ready: nothing is printed
    if (command(bytes({0x2E, 0x01, 0x05, 0x00}), a, 20000) != KV_OK)
        return;
    // Each line goes in 24-byte pieces, zero-padded; a 30-byte line sends 24 bytes, then 6 bytes
    // plus 18 zeros, and empty lines send nothing.
    for (const QByteArray &line : task.request.split('\n')) {
        for (qsizetype at = 0; at < line.size(); at += 24) {
            QByteArray piece = line.mid(at, 24);
            piece.append(QByteArray(24 - piece.size(), '\0'));
            const int code = command(bytes({0x2E, 0x02, 0x05}) + piece, a, 20000);
            if (code != KV_OK || a.negative())
                return;
        }
    }
    // The closing request is repeated, at most three times in all, only while it times out.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (command(bytes({0x2E, 0x02, 0x05, 0x00}), a, 20000, 1) != KV_ERROR_TIMEDOUT)
            break;
    }
}

// ---- VU firmware upload (task type 4) ----

void bt_socket::runFirmwareUpload(int kind)
{
    const VuIdentity id = identity();
    QByteArray image;
    manager->firmwareImage(kind, image, id.manufacturer, id.hwVersion, id.swVersion, id.versionText,
                           id.serialText, timeFixAsked());
    if (image.isEmpty()) {
        // Nothing to send: the VU was not touched and stays connected. Code 1 tells the main
        // window that no image was there (upload failures report 2, 3 or 4), so it can say so
        // instead of waiting for progress that never comes.
        log(LogError, "Firmware upload of kind %i: no image to send\n", kind);
        manager->updateProgress(0, KV_ERROR_DATA_BROKEN, kind, this);
        return;
    }
    // Rounded up to 250-byte blocks; for example, 1001 bytes give 5 blocks, the last one holding 1
    // byte.
    const int blocks = int((image.size() - 1) / 250 + 1);
    const quint16 segment = firmwareSegment(kind);
    const int segLow = segment & 0xFF;
    const int segHigh = segment >> 8;
    quint16 crc = 0xFFFF;
    int block = 0;
    int code = KV_OK;
    LinkAnswer a;
    // Each block request names the segment and the block index, both little-endian.
    while (code == KV_OK && block < blocks) {
        const QByteArray data = image.mid(qsizetype(block) * 250, 250);
        code = command(bytes({0x2E, segLow, segHigh, block & 0xFF, (block >> 8) & 0xFF}) + data, a);
        if (code == KV_OK && !a.positive())
            code = KV_ERROR_ACCESS_DENIED;
        if (code != KV_OK)
            break;
        // The CRC runs over the bytes sent, starting from 0xFFFF.
        crc = firmwareCrc16(data, crc);
        // Reported before the increment, so 5 blocks report 0, 20, 40, 60 and 80.
        manager->updateProgress(block * 100 / blocks, KV_OK, kind, this);
        ++block;
        // Every ten blocks the VU tells what it received, while image bytes remain.
        if (block % 10 == 0 && block < blocks) {
            code = command(bytes({0x22, segLow, segHigh}), a);
            if (code == KV_OK && !a.positive())
                code = KV_ERROR_ACCESS_DENIED;
            else if (code == KV_OK && (a.service.size() < 5 || quint16(quint8(a.service.at(3)) |
                                                                       quint8(a.service.at(4)) << 8) != crc))
                code = KV_ERROR_CRC_BROKEN;
        }
    }
    if (code == KV_OK) {
        // Block index FFFF carries the final CRC; a progress of -1 then signals completion.
        code = command(bytes({0x2E, segLow, segHigh, 0xFF, 0xFF, crc & 0xFF, crc >> 8}), a);
        if (code == KV_OK && !a.positive())
            code = KV_ERROR_ACCESS_DENIED;
        if (code == KV_OK)
            manager->updateProgress(-1, KV_OK, kind, this);
    }
    if (code != KV_OK) {
        log(LogError, "Firmware upload of kind %i stopped at block %i: %i\n", kind, block, code);
        // Reports the percentage reached when the upload stopped, along with the code.
        manager->updateProgress(block * 100 / blocks, code, kind, this);
    }
    // The VU restarts after an upload; after a failed one the link starts afresh too.
    dropConnection();
}
