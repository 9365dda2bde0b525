/*
 * Connects a non-blocking RFCOMM stream socket to a Bluetooth device. The channel comes from an
 * SDP lookup, with the configured channel as the fallback. Reads and writes then go through the
 * shared descriptor helpers on the open socket. Both the lookup and the wait for the connect can
 * be cut short through the abort descriptor.
 */
#include "rfcommtransport.h"

#include "log.h"
#include "sdplookup.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// BlueZ's socket address for RFCOMM, spelled out here so that building needs no BlueZ
// headers: the device address is stored least significant byte first.
constexpr int AfBluetooth = 31;
constexpr int BtProtoRfcomm = 3;

struct SockaddrRc
{
    sa_family_t family;
    quint8 address[6];
    quint8 channel;
};

// Upper bound on the connect's wait; the abort descriptor can end it sooner.
constexpr int ConnectTimeoutMs = 20000;

} // namespace

RfcommTransport::RfcommTransport(quint64 address, int channel) : m_address(address), m_channel(channel) {}

RfcommTransport::~RfcommTransport()
{
    close();
}

int RfcommTransport::open()
{
    // Reopening first drops any earlier socket, so open() does not leave a previous one open.
    close();
    // Non-blocking, so that the connect can be waited on with poll() alongside the abort
    // descriptor.
    const int fd = ::socket(AfBluetooth, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BtProtoRfcomm);
    if (fd < 0) {
        log(LogError, "RFCOMM socket: %s\n", std::strerror(errno));
        return 1;
    }
    SockaddrRc addr{};
    addr.family = AfBluetooth;
    // The bytes go least significant first: address 0x001122334455 is stored as 55 44 33 22 11 00.
    for (int i = 0; i < 6; ++i)
        addr.address[i] = quint8(m_address >> (8 * i));
    // The serial-port service names its channel; the setting only stands in when the device
    // does not answer the lookup.
    addr.channel = quint8(sdp::chooseChannel(sdp::lookupRfcommChannel(m_address, m_abortFd), m_channel));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            log(LogError, "RFCOMM connect: %s\n", std::strerror(errno));
            ::close(fd);
            return 1;
        }
        // Waits up to 20 s for the socket to become writable, or for the abort descriptor to
        // become readable.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_abortFd, POLLIN, 0}};
        int rc;
        do {
            rc = ::poll(fds, 2, ConnectTimeoutMs);
        } while (rc < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof error;
        // A time-out, a poll failure, an abort signal or a pending socket error all count as
        // failure; when no socket error was recorded, the message shows ETIMEDOUT's text.
        if (rc <= 0 || (fds[1].revents & POLLIN) ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            log(LogError, "RFCOMM connect failed: %s\n", std::strerror(error ? error : ETIMEDOUT));
            ::close(fd);
            return 1;
        }
    }
    // m_fd is set only after a successful connect, so isOpen() stays false on every failure path.
    m_fd = fd;
    return 0;
}

void RfcommTransport::close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

bool RfcommTransport::write(const QByteArray &bytes, int timeoutMs)
{
    return writeFd(m_fd, bytes, timeoutMs);
}

QByteArray RfcommTransport::read(int n, int timeoutMs, int wakeFd)
{
    return readFd(m_fd, n, timeoutMs, wakeFd);
}
