#pragma once

#include "transport.h"

#include <QString>

// A serial port as a link transport: raw 8 data bits, odd parity, 1 stop bit, non-blocking
// reads with poll(). On a pseudo-terminal (a simulator's side) DTR and parity do not exist;
// that is logged once and is not an error. Owned and used by one link thread.
class SerialTransport final : public Transport
{
  public:
    explicit SerialTransport(const QString &path);
    ~SerialTransport() override;
    Q_DISABLE_COPY_MOVE(SerialTransport)

    // 0, or 1 open failed, 2 reading the port state failed, 3 setting it failed.
    int open() override;
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool write(const QByteArray &bytes, int timeoutMs = 3000) override;
    QByteArray read(int n, int timeoutMs, int wakeFd = -1) override;
    bool setBaud(int rate) override;
    void pulseDtr() override;

    const QString &path() const { return m_path; }

  private:
    bool applyLine(int rate);
    void setLowLatencyOnFtdi();

    const QString m_path;
    int m_fd = -1;
    bool m_noParity = false;
    bool m_parityWarned = false;
    bool m_dtrWarned = false;
};
