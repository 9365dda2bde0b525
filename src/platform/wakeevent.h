#pragma once

#include <QtGlobal>

// A binary semaphore (initial 0, maximum 1) on an eventfd, so that a thread blocked in poll()
// on a transport can be woken by another thread. release() and tryTake() may be called from
// any thread; wait() is called by the one thread that owns the waiting side.
class WakeEvent final
{
  public:
    WakeEvent();
    ~WakeEvent();
    Q_DISABLE_COPY_MOVE(WakeEvent)

    void release();
    // Waits up to timeoutMs for a release and takes it; false on timeout.
    bool wait(int timeoutMs);
    // Takes a pending release without waiting; false when none was pending.
    bool tryTake();
    // Whether a release is pending (it stays pending).
    bool isSet() const;
    int fd() const { return m_fd; }

  private:
    int m_fd = -1;
};
