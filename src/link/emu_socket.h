#pragma once

#include "tachosocket.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// The emulated tachograph of the training mode: a link that plays a manufacturer-1 VU of a
// chosen device type (0 to 12) without hardware. It takes the same tasks as a real link,
// identifies with fixed values, answers reads with canned values chosen by parameter name
// and type, accepts every write, simulates impulse counting (25 impulses a second) and
// produces impulse-signal arrays in three waveforms.
//
// The constructor starts the emulator's own thread; every result goes to the QueryManager on
// that thread. quit() ends the thread, which then deletes the object: nobody else deletes an
// emu_socket. Other threads only queue tasks, call the virtual operations and read the
// identification fields. The emulator thread never holds its link lock while it calls the
// query manager.
class emu_socket final : public TachoSocket
{
  public:
    emu_socket(QueryManager *manager, const QString &name, const QString &address, int deviceType = 7);
    Q_DISABLE_COPY_MOVE(emu_socket)

    // Virtual operations. wake() and requestConnect() both ask for a connection when idle and
    // wake the thread, so that a task queued while connected is taken at once.
    void wake() override;
    void requestConnect() override;
    void disconnect() override;
    bool isConnected() override;
    void quit() override;
    void setPinCode(const QString &pin) override;

    // The played device type. Changing it starts the emulation over (first waveform again);
    // the caller then disconnects the link so that it identifies as the new type. Any thread.
    void setDeviceType(int type);
    int deviceType() const;
    // The 32-bit value answered for "CONFIG_VU_MODEL" (replaced by writes of it).
    quint32 modelValue() const;
    // What the emulated VU took, in order, for tests that check what reached it: "NAME=HEX"
    // for each parameter write it answered (the data bytes), "print=TEXT" for text sent to its
    // printer. Any thread.
    QStringList received() const;
    // 1 idle, 2 connection requested, 3 connected, 4 quitting.
    int linkState();

    // The millisecond tick count behind simulated impulse counting; a steady clock unless
    // replaced (tests replace it to simulate time). Set before the measurement starts.
    void setClock(std::function<qint64()> clock);
    // Called at the very end of the destructor, on the emulator thread (tests).
    void setDestroyedCallback(std::function<void()> callback);

    // ---- pure pieces, any thread ----

    // The identification values of a device type, without the serial text.
    static VuIdentity identityOf(int deviceType);
    // "ESTR" for type 0, else the language text of "$L_EMU_DEVTYPE_<type>" (may be empty).
    static QString serialTextOf(int deviceType);

    struct AnswerContext
    {
        int hwVersion = 0;
        quint32 modelValue = 0;
        QDateTime now; // UTC
        QString glonassHost;
        QString monitorHost;
        QString ftpHost;
    };
    // The answer data (after 0x62 and the identifier) of a read, by the parameter's dictionary
    // name first and its value type otherwise.
    static QByteArray cannedAnswer(const QString &name, int type, const AnswerContext &context);
    // Sample i (0 to 4999) of an impulse-signal array of the given waveform (0, 1 or 2).
    static quint16 impulseSample(int waveform, int i);

    static constexpr int ArraySamples = 5000;
    static constexpr int ArrayBytes = 1 + 2 * ArraySamples;
    static constexpr int ArrayIdentifier = 0x0301;

  private:
    ~emu_socket() override; // only the emulator thread deletes the object

    void run();
    void connectStep();
    std::unique_ptr<LinkTask> takeEligibleTask();
    void process(std::unique_ptr<LinkTask> task);
    void identify();
    void runParameters(std::unique_ptr<LinkTask> first);
    void runImpulses(const LinkTask &task);
    void runArray(const LinkTask &task);
    void answerOutstanding();
    void failOutstanding();
    void reportConnected();
    void reportDisconnected();
    void reportImpulse(int time, int count, bool final = false); // final: the stop's count

    // Waits until wake() or ms pass; consumes the wake.
    void waitForWake(int ms);
    // Waits ms unless the link leaves the connected state meanwhile; false when it left.
    bool pause(int ms);
    qint64 nowMs();

    // Guarded by m_linkLock. Standard primitives rather than QMutex with QWaitCondition, so
    // that ThreadSanitizer sees every lock and wait of the link thread.
    std::mutex m_linkLock;
    std::condition_variable m_changed; // notified by wake(), disconnect() and quit()
    int m_linkState = 1;
    bool m_woken = false;
    std::function<qint64()> m_clock;
    std::function<void()> m_destroyed;

    std::atomic<int> m_deviceType;
    std::atomic<int> m_waveform{0};
    std::atomic<quint32> m_modelValue{0};

    mutable std::mutex m_receivedLock;
    QStringList m_received;         // guarded by m_receivedLock
    QMap<int, QByteArray> m_stored; // written values by identifier; guarded by m_receivedLock
    void noteReceived(const QString &entry);

    // Emulator thread only.
    static constexpr int MaxOutstanding = 1;
    bool m_sessionActive = false;
    bool m_measuring = false;
    qint64 m_measureStart = 0;
    std::deque<std::unique_ptr<LinkResult>> m_outstanding;
};

// What QueryManagerHooks::createEmulator gets: the emulator, named "emulator" with an empty
// address. It owns itself and is ended with quit().
TachoSocket *createEmulatedLink(QueryManager *manager, int deviceType);
