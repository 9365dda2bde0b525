/*
 * Backs WakeEvent with a nonblocking eventfd in counter mode. release() adds 1, and a single
 * 8-byte read returns the count and resets it to 0. That is why several releases collapse into one
 * pending release. isSet() polls without reading, while wait() and tryTake() consume.
 */
#include "wakeevent.h"

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeEvent::release()
{
    // Adding to the counter is enough: one read takes everything, so the maximum is 1.
    const std::uint64_t one = 1;
    // Retries only on EINTR; any other write error is dropped.
    while (::write(m_fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool WakeEvent::tryTake()
{
    std::uint64_t value = 0;
    for (;;) {
        const ssize_t n = ::read(m_fd, &value, sizeof value);
        if (n == sizeof value)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        // An empty counter on the nonblocking descriptor fails with EAGAIN and lands here as
        // false.
        return false;
    }
}

bool WakeEvent::isSet() const
{
    pollfd p{m_fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool WakeEvent::wait(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // The release is taken only after poll reports it; if another thread takes it first, tryTake()
    // fails and wait() returns false.
    return rc > 0 && tryTake();
}
