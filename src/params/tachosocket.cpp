/*
 * Implements the link's task queue, its census accounting, the typed task builders, the locked
 * identity and PIN accessors, and the rule for when a queued task may start. Any thread may add
 * tasks through the builders, each of which queues under the queue lock and then calls the derived
 * link's wake(). The link thread later removes tasks with takeFront, takeFrontIf or
 * takeTasksOfType. Identity, PIN and the clock-question flag share a separate identity lock, so
 * readers always get a whole copy.
 */
#include "tachosocket.h"

#include "querymanager.h"

#include <algorithm>

TachoSocket::TachoSocket(QueryManager *manager, const QString &name, const QString &address, int kind)
    : name(name), address(address), kind(kind), manager(manager)
{
}

TachoSocket::~TachoSocket()
{
    // Last thing the link does: from here on it touches nothing of the manager.
    if (m_census) {
        std::lock_guard locker(m_census->lock);
        --m_census->alive;
        m_census->changed.notify_all();
    }
}

void TachoSocket::joinCensus()
{
    // Without a manager there is no census to join, and the destructor then skips the decrement as
    // well.
    if (!manager)
        return;
    m_census = manager->linkCensus();
    std::lock_guard locker(m_census->lock);
    ++m_census->alive;
}

void TachoSocket::queueBack(std::unique_ptr<LinkTask> task, bool replaceSameType)
{
    const std::lock_guard locker(m_queueLock);
    // Removes every queued task of this type before appending. queueKeepAlive relies on this so
    // that at most one keep-alive waits in the queue.
    if (replaceSameType) {
        const int type = task->type;
        std::erase_if(m_tasks, [type](const auto &t) { return t->type == type; });
    }
    m_tasks.push_back(std::move(task));
}

void TachoSocket::queueFront(std::unique_ptr<LinkTask> task)
{
    const std::lock_guard locker(m_queueLock);
    const int type = task->type;
    // Unlike queueBack, the removal here always happens. For example, queueImpulsesInStop drops a
    // still-queued start of type 5 before putting the stop first.
    std::erase_if(m_tasks, [type](const auto &t) { return t->type == type; });
    m_tasks.push_front(std::move(task));
}

void TachoSocket::removeConnectionTasks()
{
    const std::lock_guard locker(m_queueLock);
    std::erase_if(m_tasks, [](const auto &t) {
        // Types 1, 3, 4 and 6 are removed. Parameter, array, impulse-in, end-session and print
        // tasks stay queued.
        return t->type == TaskIdentify || t->type == TaskKeepAlive || t->type == TaskFirmwareUpload ||
               t->type == TaskImpulsesOut;
    });
}

void TachoSocket::clearQueue()
{
    const std::lock_guard locker(m_queueLock);
    m_tasks.clear();
}

std::unique_ptr<LinkTask> TachoSocket::takeFront()
{
    const std::lock_guard locker(m_queueLock);
    if (m_tasks.empty())
        return nullptr;
    std::unique_ptr<LinkTask> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
}

int TachoSocket::frontType()
{
    const std::lock_guard locker(m_queueLock);
    // Returning 0 cannot be confused with a real task, because task types start at 1.
    return m_tasks.empty() ? 0 : m_tasks.front()->type;
}

int TachoSocket::frontValue()
{
    const std::lock_guard locker(m_queueLock);
    return m_tasks.empty() ? 0 : m_tasks.front()->value;
}

int TachoSocket::queueSize()
{
    const std::lock_guard locker(m_queueLock);
    return static_cast<int>(m_tasks.size());
}

std::unique_ptr<LinkTask> TachoSocket::takeFrontIf(const std::function<bool(const LinkTask &)> &test)
{
    const std::lock_guard locker(m_queueLock);
    // The test and the removal happen under one lock hold, so another thread cannot change the
    // front task between the two steps.
    if (m_tasks.empty() || !test(*m_tasks.front()))
        return nullptr;
    std::unique_ptr<LinkTask> task = std::move(m_tasks.front());
    m_tasks.pop_front();
    return task;
}

std::vector<std::unique_ptr<LinkTask>> TachoSocket::takeTasksOfType(int type)
{
    const std::lock_guard locker(m_queueLock);
    std::vector<std::unique_ptr<LinkTask>> taken;
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if ((*it)->type == type) {
            taken.push_back(std::move(*it));
            // erase returns the next element, so the loop keeps going without skipping anything,
            // and the taken tasks keep their queue order.
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

namespace {

std::unique_ptr<LinkTask> makeTask(int type, int value, const QByteArray &request = {})
{
    auto task = std::make_unique<LinkTask>();
    task->type = type;
    task->value = value;
    task->request = request;
    return task;
}

QByteArray littleEndian32(qint32 a)
{
    QByteArray out;
    // Writes the least significant byte first: 300 (0x12C) becomes the bytes 2C 01 00 00.
    for (int i = 0; i < 4; ++i)
        out.append(char((quint32(a) >> (8 * i)) & 0xFF));
    return out;
}

} // namespace

void TachoSocket::queueIdentify()
{
    queueFront(makeTask(TaskIdentify, 0));
    wake();
}

void TachoSocket::queueParameter(const QByteArray &frame, int identifier, int sub)
{
    auto task = makeTask(TaskParameter, identifier, frame);
    task->subType = sub;
    queueBack(std::move(task));
    wake();
}

void TachoSocket::queueKeepAlive()
{
    queueBack(makeTask(TaskKeepAlive, 0), true);
    wake();
}

void TachoSocket::queueFirmwareUpload(int kind)
{
    queueBack(makeTask(TaskFirmwareUpload, kind));
    wake();
}

void TachoSocket::queueImpulsesInStart()
{
    queueFront(makeTask(TaskImpulsesIn, 0, littleEndian32(300)));
    wake();
}

void TachoSocket::queueImpulsesInStop()
{
    queueFront(makeTask(TaskImpulsesIn, 1, littleEndian32(0)));
    wake();
}

void TachoSocket::queueImpulsesOutStart(qint32 a, qint32 b)
{
    // The request is 8 bytes, a followed by b, each little-endian.
    queueFront(makeTask(TaskImpulsesOut, 0, littleEndian32(a) + littleEndian32(b)));
    wake();
}

void TachoSocket::queueImpulsesOutStop()
{
    queueFront(makeTask(TaskImpulsesOut, 1, littleEndian32(0) + littleEndian32(0)));
    wake();
}

void TachoSocket::queueArrayRead(qint32 a, qint32 b)
{
    queueFront(makeTask(TaskArrayRead, 0, littleEndian32(a) + littleEndian32(b)));
    wake();
}

void TachoSocket::queueEndSession()
{
    queueFront(makeTask(TaskEndSession, 1));
    wake();
}

void TachoSocket::queuePrintText(const QByteArray &text)
{
    queueBack(makeTask(TaskPrintText, 0, text));
    wake();
}

VuIdentity TachoSocket::identity() const
{
    const std::lock_guard locker(m_identityLock);
    return m_identity;
}

void TachoSocket::setIdentity(const VuIdentity &identity)
{
    const std::lock_guard locker(m_identityLock);
    m_identity = identity;
}

void TachoSocket::resetIdentity()
{
    const std::lock_guard locker(m_identityLock);
    m_identity = VuIdentity{};
}

QString TachoSocket::pinCode() const
{
    const std::lock_guard locker(m_identityLock);
    return m_pinCode;
}

bool TachoSocket::pinFlag() const
{
    const std::lock_guard locker(m_identityLock);
    return m_pinFlag;
}

void TachoSocket::clearPinFlag()
{
    const std::lock_guard locker(m_identityLock);
    m_pinFlag = false;
}

void TachoSocket::storePin(const QString &pin)
{
    const std::lock_guard locker(m_identityLock);
    m_pinCode = pin;
    m_pinFlag = true;
}

bool TachoSocket::timeFixAsked() const
{
    const std::lock_guard locker(m_identityLock);
    return m_timeFixAsked;
}

void TachoSocket::setTimeFixAsked(bool asked)
{
    const std::lock_guard locker(m_identityLock);
    m_timeFixAsked = asked;
}

bool TachoSocket::taskMayStart(const LinkTask &task, bool sessionActive, int outstanding, int maxOutstanding)
{
    switch (task.type) {
    case TaskIdentify:
        return true;
    case TaskFirmwareUpload:
        return sessionActive;
    case TaskParameter: {
        // Identifiers 0x7000 to 0x7FFF may only start with nothing unanswered. With outstanding 1
        // and maxOutstanding 3, identifier 0x7010 waits, while 0x0101 starts.
        const bool tunnelled = task.value >= 0x7000 && task.value <= 0x7FFF;
        return sessionActive && (tunnelled ? outstanding == 0 : outstanding < maxOutstanding);
    }
    case TaskKeepAlive:
    case TaskImpulsesIn:
    case TaskImpulsesOut:
    case TaskArrayRead:
    case TaskEndSession:
    case TaskPrintText:
        return sessionActive && outstanding == 0;
    default:
        // Any unknown type never starts, so it stays at the front until the link takes it off in
        // some other way.
        return false;
    }
}
