#pragma once

#include "transport.h"

// A BlueZ RFCOMM stream socket to an adapter module or a VU with Bluetooth of its own.
// The connect waits with poll() so that disconnect() or quit() on another thread ends it.
class RfcommTransport final : public Transport
{
  public:
    // address: the 48-bit device address; channel: the RFCOMM channel used when the device's
    // service lookup (SDP) does not name one.
    RfcommTransport(quint64 address, int channel);
    ~RfcommTransport() override;
    Q_DISABLE_COPY_MOVE(RfcommTransport)

    int open() override; // 0, or 1 when the socket could not be made or connected
    void close() override;
    bool isOpen() const override { return m_fd >= 0; }
    bool write(const QByteArray &bytes, int timeoutMs = 3000) override;
    QByteArray read(int n, int timeoutMs, int wakeFd = -1) override;
    bool setBaud(int) override { return true; } // the module's business
    void pulseDtr() override {}

  private:
    const quint64 m_address;
    const int m_channel;
    int m_fd = -1;
};
