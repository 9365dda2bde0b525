#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

class QThread;

// Names and address texts of Bluetooth links.
namespace btaddress {

constexpr quint64 DirectFlag = quint64(1) << 52;

// -1 not ours, 0 an adapter module ("MIRAVO_BT"), 1 a VU with Bluetooth of its own ("MIRAVO").
int classifyName(const QString &name);
// The address text a link is created with: the 48-bit address, bit 52 set for a direct VU,
// as an unsigned decimal number.
QString addressText(quint64 address, bool direct);
// "Bluetooth 00:11:22:33:44:55", most significant byte first.
QString displayName(quint64 address);
// Parses an address text; false when the text is not an unsigned decimal number (a port path).
bool parseAddressText(const QString &text, quint64 &value);

} // namespace btaddress

// Receives what the Bluetooth search finds. Called on the search thread.
class BluetoothSearchSink
{
  public:
    virtual ~BluetoothSearchSink() = default;
    virtual void bluetoothDeviceFound(const QString &displayName, const QString &addressText) = 0;
    virtual void bluetoothDeviceLost(const QString &addressText) = 0;
};

// One pass's result, kept by the search: address text -> display name.
using BluetoothDevices = QMap<QString, QString>;

// Compares a pass's finds with the known devices: reports new ones as found and missing ones
// as lost, and updates known. Pure apart from the sink calls.
void applyBluetoothPass(BluetoothDevices &known, const BluetoothDevices &found, BluetoothSearchSink &sink);

class BluetoothSearchWorker;

// The Bluetooth search loop on a thread of its own: a pass with QtBluetooth's discovery
// agent, a second pass at once after the first, then one every 5 s. Without a Bluetooth
// adapter every pass finds nothing; that is logged once. Created and destroyed on the GUI
// thread; the sink must outlive the search.
class BluetoothSearch final : public QObject
{
    Q_OBJECT
  public:
    explicit BluetoothSearch(BluetoothSearchSink *sink, QObject *parent = nullptr);
    ~BluetoothSearch() override;

    void start();
    void stop();
    // Passes completed so far (any thread).
    int passes() const { return m_passes.load(); }
    // The pause, in ms, scheduled after each of the first (up to eight) passes (any thread).
    QList<int> pauses() const;

    // The pause before the next pass once `completed` passes are done: none after the first.
    static int pauseAfter(int completed) { return completed <= 1 ? 0 : 5000; }

  private:
    friend class BluetoothSearchWorker;
    void passDone(int pause);

    BluetoothSearchSink *m_sink;
    QThread *m_thread = nullptr;
    std::atomic<int> m_passes{0};
    mutable std::mutex m_pausesLock;
    QList<int> m_pauses;
    // Released by the search thread as it ends and taken by stop() after the join, so that
    // what that thread wrote is visibly handed back (QThread::wait's own hand-off is not
    // seen by ThreadSanitizer).
    std::mutex m_endLock;
    bool m_ended = false;
};
