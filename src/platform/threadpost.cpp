/*
 * Runs functions on the thread this object lives in. post() queues under a mutex and schedules a
 * queued runOldest(); run() calls at once when already on that thread.
 */
#include "threadpost.h"

#include <QThread>

ThreadPost::ThreadPost(QObject *owner) : QObject(owner) {}

void ThreadPost::post(std::function<void()> work)
{
    {
        const std::lock_guard locker(m_lock);
        m_queue.push_back(std::move(work));
    }
    // One call per item, each running the oldest: the order of posting is kept.
    QMetaObject::invokeMethod(this, "runOldest", Qt::QueuedConnection);
}

void ThreadPost::run(std::function<void()> work)
{
    if (QThread::currentThread() == thread())
        work();
    else
        post(std::move(work));
}

void ThreadPost::runOldest()
{
    std::function<void()> work;
    {
        const std::lock_guard locker(m_lock);
        if (m_queue.empty())
            return;
        work = std::move(m_queue.front());
        m_queue.pop_front();
    }
    // Runs outside the lock, so the work may post further items.
    work();
}
