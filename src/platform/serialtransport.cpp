/*
 * Drives one tty as a link through POSIX calls. open() takes the port exclusively and applies raw
 * 8-bit settings with odd parity at 9600 baud; setBaud applies the same settings at another rate.
 * m_noParity persists across those calls, so once a port has refused or dropped parity it is set
 * up without parity from then on.
 */
#include "serialtransport.h"

#include "log.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speedOf(int rate)
{
    switch (rate) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        // 0 marks an unsupported rate, which applyLine refuses; for example setBaud(14400) returns
        // false.
        return 0;
    }
}

} // namespace

SerialTransport::SerialTransport(const QString &path) : m_path(path) {}

SerialTransport::~SerialTransport()
{
    close();
}

int SerialTransport::open()
{
    close();
    const QByteArray native = QFile::encodeName(m_path);
    // O_NONBLOCK keeps open from waiting on modem lines and lets reads go through poll. O_NOCTTY
    // keeps the port from becoming this process's controlling terminal.
    m_fd = ::open(native.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0) {
        log(LogError, "Serial port %s: %s\n", native.constData(), std::strerror(errno));
        return 1;
    }
    // Not shared: a second opener gets EBUSY (pseudo-terminals may not support it).
    ::ioctl(m_fd, TIOCEXCL);
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        close();
        return 2;
    }
    if (!applyLine(9600)) {
        close();
        return 3;
    }
    setLowLatencyOnFtdi();
    ::tcflush(m_fd, TCIOFLUSH);
    return 0;
}

void SerialTransport::close()
{
    if (m_fd >= 0) {
        ::ioctl(m_fd, TIOCNXCL); // the exclusive flag outlives this descriptor otherwise
        ::close(m_fd);
        m_fd = -1;
    }
}

bool SerialTransport::applyLine(int rate)
{
    const speed_t speed = speedOf(rate);
    if (m_fd < 0 || speed == 0)
        return false;
    termios tio{};
    if (::tcgetattr(m_fd, &tio) != 0) {
        log(LogError, "Serial port %s: no line settings: %s\n", QFile::encodeName(m_path).constData(),
            std::strerror(errno));
        return false;
    }
    ::cfmakeraw(&tio);
    // Clears the character size, stop bits, hardware flow control and parity. It then sets 8 bits,
    // ignores the modem control lines and enables the receiver; odd parity is added back only
    // while m_noParity is unset.
    tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS | PARENB | PARODD);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (!m_noParity)
        tio.c_cflag |= PARENB | PARODD;
    // Software flow control is off so that XON and XOFF byte values pass through as data; input
    // parity checking is off too.
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
    // With VMIN and VTIME at 0, read() returns at once with whatever bytes are there.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    int rc = ::tcsetattr(m_fd, TCSANOW, &tio);
    // A refusal for any other reason, or a second refusal, is logged and makes applyLine fail.
    if (rc != 0 && errno == EINVAL && !m_noParity) {
        // A pseudo-terminal that already dropped the parity flag refuses it the next time.
        m_noParity = true;
        tio.c_cflag &= ~(PARENB | PARODD);
        rc = ::tcsetattr(m_fd, TCSANOW, &tio);
    }
    if (rc != 0) {
        log(LogError, "Serial port %s: line settings refused: %s\n", QFile::encodeName(m_path).constData(),
            std::strerror(errno));
        return false;
    }
    termios check{};
    // tcsetattr can succeed while applying only part of the request, so the parity flag is read
    // back.
    if (!m_noParity && ::tcgetattr(m_fd, &check) == 0 && !(check.c_cflag & PARENB))
        m_noParity = true; // a pseudo-terminal drops it: nothing on its other end checks parity
    if (m_noParity && !m_parityWarned) {
        m_parityWarned = true;
        log(LogInfo, "Serial port %s: parity not supported, continuing without\n",
            QFile::encodeName(m_path).constData());
    }
    return true;
}

void SerialTransport::setLowLatencyOnFtdi()
{
    // An FTDI chip holds received bytes for its 16 ms latency timer unless told otherwise.
    const QString name = QFileInfo(m_path).canonicalFilePath().section(QLatin1Char('/'), -1);
    const QString driver =
        QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(name)).canonicalFilePath();
    if (!driver.endsWith(QLatin1String("/ftdi_sio")))
        return;
    serial_struct serial{};
    if (::ioctl(m_fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ::ioctl(m_fd, TIOCSSERIAL, &serial);
    }
}

bool SerialTransport::write(const QByteArray &bytes, int timeoutMs)
{
    return writeFd(m_fd, bytes, timeoutMs);
}

QByteArray SerialTransport::read(int n, int timeoutMs, int wakeFd)
{
    return readFd(m_fd, n, timeoutMs, wakeFd);
}

bool SerialTransport::setBaud(int rate)
{
    return applyLine(rate);
}

void SerialTransport::pulseDtr()
{
    if (m_fd < 0)
        return;
    int dtr = TIOCM_DTR;
    // If DTR cannot be dropped, the whole pulse is skipped, so this path never leaves DTR low.
    if (::ioctl(m_fd, TIOCMBIC, &dtr) != 0) {
        if (!m_dtrWarned) {
            m_dtrWarned = true;
            log(LogInfo, "Serial port %s: no DTR line, adapter reset skipped\n",
                QFile::encodeName(m_path).constData());
        }
        return;
    }
    // DTR stays low for 50 ms, then is raised and given another 50 ms before the caller goes on.
    pause(50);
    ::ioctl(m_fd, TIOCMBIS, &dtr);
    pause(50);
}
