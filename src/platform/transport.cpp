/*
 * Implements the poll()-based waits that fd-based transports share: a sleep the abort event can
 * cut short, a read that gathers bytes until a count, a quiet line, a timeout, the abort event or
 * a wake, and a write that keeps going until every byte is taken. Every loop restarts after EINTR
 * and watches m_abortFd next to the data descriptor. The abort descriptor is only polled here,
 * never read, so once set it also ends every later wait. readFd and writeFd measure their deadline
 * from a QElapsedTimer started on entry.
 */
#include "transport.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

namespace {

// The fd check keeps an unused slot (abort or wake set to -1) from ever counting as ready.
bool isReadable(const pollfd &p)
{
    return p.fd >= 0 && (p.revents & (POLLIN | POLLERR | POLLHUP));
}

} // namespace

bool Transport::pause(int ms) const
{
    pollfd p{m_abortFd, POLLIN, 0};
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The time left is worked out again on each turn, so a restart after EINTR does not
        // stretch the total: with ms 100 and a signal after 30 ms, the next poll waits 70.
        const int left = ms - int(timer.elapsed());
        if (left <= 0)
            return true;
        // Without an abort descriptor, poll gets zero entries and simply sleeps for the time left.
        const int rc = ::poll(&p, m_abortFd >= 0 ? 1 : 0, left);
        // Only the abort descriptor is polled, so any ready entry means the pause was aborted.
        if (rc > 0)
            return false;
        // Any other poll error ends the pause as if the time had run out, so it returns true
        // rather than reporting an abort.
        if (rc < 0 && errno != EINTR)
            return true;
    }
}

QByteArray Transport::readFd(int fd, int n, int timeoutMs, int wakeFd) const
{
    QByteArray out;
    if (fd < 0 || n <= 0)
        return out;
    out.reserve(n);
    QElapsedTimer timer;
    timer.start();
    bool first = true;
    while (out.size() < n) {
        // Before the first byte the caller's timeout (and wake) applies; afterwards the line
        // going quiet ends the read.
        const int limit = first ? timeoutMs : InterByteMs;
        // After the first byte, each wait gets the full 70 ms afresh, so a steady stream keeps the
        // read going until n bytes arrive, whatever timeoutMs was.
        const int left = first ? limit - int(timer.elapsed()) : limit;
        pollfd fds[3] = {{fd, POLLIN, 0}, {m_abortFd, POLLIN, 0}, {first ? wakeFd : -1, POLLIN, 0}};
        // A deadline that has already passed becomes a single check that does not block.
        const int rc = ::poll(fds, 3, left < 0 ? 0 : left);
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (rc == 0)
            break;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[4096];
            // Reads no more than still fits, so out never grows past n: with n 10000 and 9000
            // bytes held, at most 1000 are asked for.
            const int want = qMin(int(sizeof buffer), n - int(out.size()));
            const ssize_t got = ::read(fd, buffer, want);
            if (got > 0) {
                out.append(buffer, int(got));
                first = false;
                continue;
            }
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            break; // end of stream or error
        }
        // The abort is checked only after the data descriptor, so bytes that became ready in the
        // same poll are still taken.
        if (isReadable(fds[1]))
            break; // aborted: the link is going away
        if (isReadable(fds[2])) {
            std::uint64_t value;
            // Reading the eventfd takes the wake, so the same release does not end a later read.
            [[maybe_unused]] const ssize_t ignored = ::read(wakeFd, &value, sizeof value);
            break;
        }
    }
    return out;
}

bool Transport::writeFd(int fd, const QByteArray &bytes, int timeoutMs) const
{
    if (fd < 0)
        return false;
    QElapsedTimer timer;
    timer.start();
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN falls through to a poll for writability, bounded by what is left of the deadline.
        if (n < 0 && errno != EAGAIN)
            return false;
        // The timeout covers the whole write, not each chunk.
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0)
            return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_abortFd, POLLIN, 0}};
        const int rc = ::poll(fds, 2, left);
        if (rc < 0 && errno != EINTR)
            return false;
        // When the poll reports the descriptor writable, the loop goes back to write(); a set
        // abort event ends the write as a failure.
        if (rc > 0 && isReadable(fds[1]))
            return false;
    }
    return true;
}
