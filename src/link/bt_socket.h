#pragma once

#include "linkio.h"
#include "tachosocket.h"
#include "vuidentification.h"
#include "wakeevent.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class Transport;

// A real tachograph link: a serial port (with or without an interface adapter) or a
// Bluetooth device. The constructor starts the link's own thread, which opens the transport
// when asked, identifies the VU (VuIdentification) and works through the task queue; every
// result goes back through the QueryManager interface on that thread. quit() ends the thread,
// which then deletes the object: nobody else deletes a bt_socket. The link factory
// (createRealLink) chooses the transport by address.
//
// Other threads only queue tasks (queue lock), call the virtual operations (link lock) and
// read the identification fields (identity lock). The link thread never holds the link lock
// and the queue lock together, and holds neither while it calls the query manager.
class bt_socket final : public TachoSocket
{
  public:
    // bluetoothAddress is the device's address value (with its flags) for an RFCOMM transport,
    // empty for a serial port.
    bt_socket(QueryManager *manager, const QString &name, const QString &address,
              std::unique_ptr<Transport> transport, std::optional<quint64> bluetoothAddress);
    Q_DISABLE_COPY_MOVE(bt_socket)

    void wake() override;
    void requestConnect() override;
    void disconnect() override;
    bool isConnected() override;
    void quit() override;
    void setPinCode(const QString &pin) override;
    int linkMode() override;

    int linkState();

    // Link threads still running in the process (see runningRealLinks()).
    static int runningThreads();

  private:
    ~bt_socket() override; // only the link thread deletes the object

    using Clock = std::chrono::steady_clock;

    void run();
    bool connectStep();
    std::unique_ptr<LinkTask> takeEligibleTask();
    void process(std::unique_ptr<LinkTask> task);
    void readPass();
    void sweep();
    void deliver(std::unique_ptr<LinkResult> result);
    void failOutstanding();
    void closeIfIdle();
    void dropConnection(); // disconnect() from the link thread, then the disconnected report

    // Reports to the query manager.
    void reportConnected();
    void reportDisconnected();

    // Identification (through m_identification) and what it resets and reports.
    void identify();
    int requestSession(int session);

    void runParameters(std::unique_ptr<LinkTask> first);
    void runTunnel(std::unique_ptr<LinkTask> task);
    void runKeepAlive();
    void runEndSession();
    void runService(std::unique_ptr<LinkTask> task);
    void runFirmwareUpload(int kind);
    void runImpulsesIn(const LinkTask &task);
    void runImpulsesOut(const LinkTask &task);
    void runArrayRead(const LinkTask &task);
    void runPrintText(const LinkTask &task);
    int setIoControl(int control); // 5 measuring, 6 generating, 0 back to the VU
    bool polledImpulses() const;
    void handleImpulseMessages();
    // final: the count that ends the measurement (the stop's), not a running report.
    void reportImpulse(int time, int count, int code, bool final = false);

    int batchChannel() const;
    int command(const QByteArray &service, LinkAnswer &answer, int timeoutMs = 3000, int attempts = 3,
                int channel = linkframe::ChannelKLineOld);
    bool sleepMs(int ms);
    qint64 msSince(Clock::time_point t) const;

    // Guarded by m_linkLock.
    std::mutex m_linkLock;
    int m_linkState = 1;

    WakeEvent m_wake;  // the wake semaphore
    WakeEvent m_abort; // set by disconnect() and quit(): ends every transport wait at once

    // Link thread only.
    std::unique_ptr<Transport> m_transport;
    LinkIo m_io;
    std::atomic<int> m_mode{linkframe::ModeSerialAdapter};
    const std::optional<quint64> m_btAddress;
    VuIdentification m_identification; // uses the transport, I/O and mode above
    int m_maxOutstanding = 1;
    bool m_measuring = false;
    qint64 m_impulseBase = 0;
    Clock::time_point m_impulseStart;
    int m_ioControl = 0;
    bool m_sessionActive = false;
    VuIdentity m_id; // the link thread's copy; published with setIdentity()
    std::deque<std::unique_ptr<LinkResult>> m_outstanding;
    Clock::time_point m_lastSend;
    Clock::time_point m_lastReceive;
};
