#pragma once

#include "parameterdictionary.h"
#include "parametervalue.h"
#include "tachosocket.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ScriptHost;
class QObject;

// How the query manager gets the pieces that live in libraries above it. The main window
// (or korvanctl, or a test) fills these in; params itself knows no concrete link or script.
struct QueryManagerHooks
{
    // Runs the dictionary script ("parametersdata") against the dictionary.
    std::function<void(ParameterDictionary &)> fillDictionary;
    // Creates a real link (bt_socket) for a port path or Bluetooth address.
    std::function<TachoSocket *(QueryManager *, const QString &name, const QString &address)> createLink;
    // Creates the emulated tachograph of the given device type.
    std::function<TachoSocket *(QueryManager *, int deviceType)> createEmulator;
};

// Sits between the device links, the active script host and the user interface: keeps the
// candidate links, runs the manager thread (1000 ms tick or woken), chooses the current
// device, turns script reads and writes into link tasks, buffers the last value read of
// every parameter and routes results to the script host.
//
// An abstract base, not a Qt object: the main window derives from it and implements the
// user-interface operations, which it carries to the GUI thread by queued invocations.
// Lock order: host lock, then the manager lock, then a link's queue lock.
class QueryManager
{
  public:
    explicit QueryManager(QueryManagerHooks hooks);
    virtual ~QueryManager();
    Q_DISABLE_COPY_MOVE(QueryManager)

    // Starts the manager thread. Called by the derived class once it is fully constructed,
    // because the thread calls its virtual operations.
    void startManagerThread();
    // Stops and joins the manager thread (idempotent). Derived destructors call it first.
    void stopManagerThread();
    // Tells every link and the emulator to quit and waits (bounded) until their threads have
    // deleted them, so that none calls into a closing manager. Owner thread, no lock held;
    // derived destructors call it after stopManagerThread, while their operations still work.
    void quitLinksAndWait();
    std::shared_ptr<LinkCensus> linkCensus() const { return m_census; }
    // Waits (bounded) until every self-deleting link that was told to quit is gone.
    void waitForLinks();

    // Virtual operations, in this order.
    virtual void showMeasureDialog() {}
    virtual void showB6B7Dialog() {}
    virtual void showTyreCalculator() {}
    virtual void chooseSerialUpdateFile() {}
    virtual void showLogoLoader() {}
    virtual void showDocuments(int /*a*/, int /*b*/) {}
    virtual QString dataFolder();
    virtual QString workshopCardNumber() { return {}; }
    // Firmware image for an upload: fills data; an empty image means nothing to send.
    virtual void firmwareImage(int kind, QByteArray &data, int manufacturer, int hwVersion, int swVersion,
                               const QString &versionText, const QString &serialText, bool timeFixAsked);
    virtual void setValue(const QString & /*name*/, const ParameterValue & /*record*/, int /*flag*/) {}
    virtual bool getValue(const QString & /*name*/, ParameterValue & /*record*/) { return false; }
    virtual void loadLanguage(const QString & /*code*/) {}
    virtual void waitingDisconnectMessage(const QString & /*text*/, int /*seconds*/) {}
    virtual void showMessage(const QString & /*title*/, const QString & /*message*/, int /*type*/,
                             int /*doexit*/)
    {
    }
    virtual void requestAnswer(int /*kind*/, const QString & /*title*/, const QString & /*text*/,
                               const QStringList & /*answers*/)
    {
    }
    virtual void currentDeviceChanged() {}
    virtual void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *link);
    virtual void impulseInResult(TachoSocket * /*link*/, int /*time*/, int /*count*/, int /*code*/) {}
    // The count that ends a measurement, reported by the stop (the adapter's final message,
    // the polled VU's last read). Default: as any other count.
    virtual void impulseInStopped(TachoSocket *link, int time, int count, int code)
    {
        impulseInResult(link, time, count, code);
    }
    virtual void impulseOutResult(TachoSocket * /*link*/, int /*time*/, int /*count*/, int /*code*/) {}
    // Default: the record goes to the active host's onParameterGet, a failure to its
    // onParameterGetError (identifier 0x0301; code 0 without a record counts as 1).
    virtual void arrayResult(TachoSocket *link, int a, int b, int code, const ParameterValue *record);
    virtual void requestPinCode(TachoSocket * /*link*/) {}
    virtual void pinCodeResult(int /*value*/) {}
    virtual void updateProgress(int percent, int code, int kind, TachoSocket *link);
    // The printer logo bitmap the logo loader prepared; the main window keeps it for the
    // firmware upload of kind 4 (firmwareImage hands it out). GUI thread.
    virtual void setLogoImage(const QByteArray & /*logo*/) {}

    // Links.
    TachoSocket *addLink(const QString &name, const QString &address);
    void addExistingLink(TachoSocket *link); // for links made elsewhere (tests, korvanctl)
    void removeLink(TachoSocket *link);
    bool containsLink(TachoSocket *link);
    QList<TachoSocket *> links();
    TachoSocket *currentLink();
    // Runs work on the current device under the manager lock, so that the link cannot be
    // removed meanwhile (work may queue tasks: the queue lock comes below the manager lock).
    // False, and work not run, when there is no current device. Any thread.
    bool withCurrentLink(const std::function<void(TachoSocket &)> &work);
    TachoSocket *scriptLinkOf();
    void startFirmwareUpload(TachoSocket *link, int kind);

    // Scripts.
    // Returns once no other thread is still inside a call the manager routed to the host it
    // replaces, so that the caller may then delete that host.
    void setActiveHost(ScriptHost *host);
    ScriptHost *activeHost();
    void readParameter(int id);
    // What writeParameter did with the value.
    enum WriteResult
    {
        WriteQueued = 0,      // sent (or nothing to send to: no script link); an answer follows
        WriteSkipped = 1,     // the VU holds that value already (the buffered read)
        WriteNotEncodable = 2 // the parameter's type cannot carry the value: nothing sent, no answer
    };
    int writeParameter(const ParameterValue *record, const QByteArray &request, int id);
    // The direct write of the tool dialogs (B6/B7 outputs, the test speed's stop): sent whatever
    // was read before, because the master set this value on purpose and the VU may hold
    // another one since that read (an earlier direct write, a reconnection). The identifier's
    // buffered value is forgotten, so that the page's next write of it is sent as well.
    // Returns what writeParameter returns.
    int writeParameterDirect(const ParameterValue &record);
    void handleEvent(const QString &name, int value, const QString &text);
    void clearBufferisation();
    // Forgets the buffered value of one identifier only.
    void clearBufferisation(int id);
    // The raw bytes last read of an identifier in this visit; empty when none was read.
    QByteArray bufferedValue(int id);

    // For the script functions (any thread; manager lock inside, link queue lock below it).
    // The current device's identification, read while the device cannot be removed; false
    // when there is no current device.
    bool currentIdentity(VuIdentity &identity);
    // Queue a task on the script link / the current device (at the front, replacing queued
    // tasks of its type, or at the back) and wake the link; false when there is no such link.
    bool queueOnScriptLink(std::unique_ptr<LinkTask> task, bool front);
    bool queueOnCurrent(std::unique_ptr<LinkTask> task, bool front);
    void clearScriptLinkQueue();

    // Reports from the links.
    void identified(TachoSocket *link, int code);
    void keepAliveResult(TachoSocket *link, int code);
    void linkDisconnected(TachoSocket *link);
    void linkConnected(TachoSocket *link);

    // State.
    int state();
    int lastError();
    void setLastError(int code);
    void setEmulatorMode(bool on);
    bool emulatorMode();
    void setEmulatorDeviceType(int type);
    int emulatorDeviceType();
    TachoSocket *emulator();
    void wakeManager();
    QObject *view() const { return m_view; }
    void setView(QObject *view) { m_view = view; }

    ParameterDictionary &dictionary() { return m_dictionary; }
    // Byte order of the script link's VU: false (little-endian) for manufacturer 1.
    bool scriptLinkBigEndian();

  protected:
    // One tick of the manager thread (exposed for tests).
    void tick();

    // A standard recursive mutex (pthread underneath) rather than QRecursiveMutex, so that
    // ThreadSanitizer sees the ordering it gives.
    std::recursive_mutex m_lock;

  private:
    class HostCall; // counts a routed call into the active host for its whole duration
    void waitForHostCalls(ScriptHost *host);
    void managerLoop();
    void queueParameter(int subType, int id, const QByteArray &frame, std::unique_ptr<ParameterValue> record);

    QueryManagerHooks m_hooks;
    ParameterDictionary m_dictionary;
    std::atomic<QObject *> m_view{nullptr}; // set on the GUI thread, read by script calls
    QList<TachoSocket *> m_links;
    TachoSocket *m_current = nullptr;
    TachoSocket *m_scriptLink = nullptr;
    int m_state = 1;
    int m_lastError = 0;
    bool m_emulatorMode = false;
    TachoSocket *m_emulator = nullptr;
    int m_emulatorDeviceType = 7;
    ScriptHost *m_activeHost = nullptr;
    QMap<int, QByteArray> m_buffered;
    QMap<ScriptHost *, int> m_hostCalls; // routed calls in progress, per host
    // The manager thread's wake-up: a binary flag, so several wakes before one wait count once.
    std::mutex m_wakeLock;
    std::condition_variable m_wakeChanged;
    bool m_woken = false;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
    const std::shared_ptr<LinkCensus> m_census = std::make_shared<LinkCensus>();
};
