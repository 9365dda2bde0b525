#pragma once

#include <QByteArray>
#include <QtGlobal>

// The byte pipe under one device link: a serial port or an RFCOMM socket, both a file
// descriptor waited on with poll(). Every call is made by the link's own thread; the only
// cross-thread input is the abort event (set by disconnect() or quit() on another thread),
// which ends every wait at once and is never consumed here.
class Transport
{
  public:
    virtual ~Transport() = default;

    // 0 on success, otherwise a small code that only says the open failed.
    virtual int open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Writes all bytes, waiting up to timeoutMs for the device to take them.
    virtual bool write(const QByteArray &bytes, int timeoutMs = 3000) = 0;
    // Reads up to n bytes. Waits up to timeoutMs for the first byte (a release of wakeFd,
    // when given, also ends that wait and is taken); after the first byte the read ends when
    // n bytes arrived or the line stays quiet for the inter-byte interval (70 ms).
    virtual QByteArray read(int n, int timeoutMs, int wakeFd = -1) = 0;
    // Line rate of the local port; false when the port refuses it.
    virtual bool setBaud(int rate) = 0;
    // Adapter reset: DTR low 50 ms, high 50 ms.
    virtual void pulseDtr() = 0;

    void setAbortFd(int fd) { m_abortFd = fd; }
    int abortFd() const { return m_abortFd; }

    static constexpr int InterByteMs = 70;

  protected:
    // Sleeps up to ms, ending early when the abort event is set; false when aborted.
    bool pause(int ms) const;
    // Shared poll loop for fd-based transports.
    QByteArray readFd(int fd, int n, int timeoutMs, int wakeFd) const;
    bool writeFd(int fd, const QByteArray &bytes, int timeoutMs) const;

    int m_abortFd = -1;
};
