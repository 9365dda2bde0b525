#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Hands work to the thread its owner lives in, in the order it was posted.
//
// The work travels through a queue under a std::mutex; Qt's event carries only a call by
// name. A lambda inside Qt's own event would cross threads through Qt's event queue, a
// hand-off the thread sanitizer cannot see (Qt is not built with it), so every capture of
// such a lambda would be reported as a race.
class ThreadPost : public QObject
{
    Q_OBJECT

  public:
    // A child of owner, so it lives in owner's thread and goes with it; work still queued
    // then is dropped.
    explicit ThreadPost(QObject *owner);

    // Queued, even when called on the owner's thread.
    void post(std::function<void()> work);
    // At once when called on the owner's thread, otherwise queued.
    void run(std::function<void()> work);

  private:
    Q_INVOKABLE void runOldest();

    std::mutex m_lock;
    std::deque<std::function<void()>> m_queue;
};
