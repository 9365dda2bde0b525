#pragma once

#include "parametervalue.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QueryManager;

// How many self-deleting links of one query manager are still alive. Shared, so that a link
// that outlives its manager can still count itself out.
struct LinkCensus
{
    std::mutex lock;
    std::condition_variable changed;
    int alive = 0;
};

// Device error codes of the link.
enum DeviceError
{
    KV_OK = 0,
    KV_ERROR_DATA_BROKEN = 1,
    KV_ERROR_CRC_BROKEN = 2,
    KV_ERROR_ACCESS_DENIED = 3,
    KV_ERROR_TIMEDOUT = 4,
    KV_ERROR_WRONG_PROTOCOL = 7
};

// Task types of a link's queue.
enum LinkTaskType
{
    TaskIdentify = 1,
    TaskParameter = 2,
    TaskKeepAlive = 3,
    TaskFirmwareUpload = 4,
    TaskImpulsesIn = 5,
    TaskImpulsesOut = 6,
    TaskArrayRead = 7,
    TaskEndSession = 8,
    TaskPrintText = 9
};

enum ParameterSubType
{
    SubRead = 1,
    SubWrite = 2
};

// A queued piece of work for a link thread. Whoever takes it off the queue owns it.
struct LinkTask
{
    int type = 0;
    int subType = 0;
    int value = 0;
    QByteArray request;
    std::unique_ptr<ParameterValue> record;
};

// What a link hands to the query manager for a parameter task.
struct LinkResult
{
    int type = 0;
    int subType = 0; // 1 read, 2 write
    int value = 0;   // the parameter identifier
    int code = 0;    // device error code
    QByteArray request;
    QByteArray answer; // the service data of the answer
    std::unique_ptr<ParameterValue> record;
    int channel = 0; // 0 for channel 0x11, 1 for 0x12
};

// What identification found out about the VU. Copied as a whole, under the link's identity
// lock, so that other threads never see half an update.
struct VuIdentity
{
    int manufacturer = -1; // -1 not determined, else 1..4
    qint32 swVersion = 0;
    qint32 ident0202 = 0;
    qint32 ident0602 = 0;
    qint32 ident1702 = 0;
    qint32 hwVersion = 0; // -1 when the VU refused to tell
    qint32 vuComposition = 0;
    QString serialText;
    QString versionText;
    qint64 vuTime = 0; // seconds since 1970, 0 when unknown
};

// One possible tachograph connection, real or emulated. The query manager creates and
// removes links; each link owns a thread that does all its I/O and reports back through the
// QueryManager interface. The queue operations are safe from any thread (queue lock).
class TachoSocket
{
  public:
    enum Kind
    {
        KindReal = 2,
        KindEmulated = 3
    };

    TachoSocket(QueryManager *manager, const QString &name, const QString &address, int kind);
    virtual ~TachoSocket();
    Q_DISABLE_COPY_MOVE(TachoSocket)

    // Virtual operations, in this order.
    virtual void wake() = 0;
    virtual void requestConnect() = 0;
    virtual void disconnect() = 0;
    virtual bool isConnected() = 0;
    virtual void quit() = 0; // the link deletes itself afterwards (on its own thread)
    virtual void setPinCode(const QString &pin) = 0;
    virtual int linkMode() { return 0; }

    // Queue operations (queue lock inside).
    void queueBack(std::unique_ptr<LinkTask> task, bool replaceSameType = false);
    void queueFront(std::unique_ptr<LinkTask> task); // removes queued tasks of the same type first
    void removeConnectionTasks();                    // types 1, 3, 4 and 6
    void clearQueue();
    std::unique_ptr<LinkTask> takeFront();
    int frontType();  // 0 when empty
    int frontValue(); // 0 when empty
    int queueSize();

    // Whether a queued task may start now: identification always; a firmware upload in a
    // session; parameters while fewer than maxOutstanding are unanswered (a tunnelled one only
    // when none is); every other task in a session with nothing outstanding.
    static bool taskMayStart(const LinkTask &task, bool sessionActive, int outstanding, int maxOutstanding);
    // The front task when it passes the test, taken in one step with the test.
    std::unique_ptr<LinkTask> takeFrontIf(const std::function<bool(const LinkTask &)> &test);
    // Every queued task of the type, in queue order.
    std::vector<std::unique_ptr<LinkTask>> takeTasksOfType(int type);

    // Task constructors: build the task and queue it where its type belongs, then wake the
    // link. Any thread.
    void queueIdentify();                                                  // front
    void queueParameter(const QByteArray &frame, int identifier, int sub); // back
    void queueKeepAlive();                                                 // back, replacing a queued one
    void queueFirmwareUpload(int kind);                                    // back
    void queueImpulsesInStart();                                           // front, 32-bit 300
    void queueImpulsesInStop();                                            // front, 32-bit 0
    void queueImpulsesOutStart(qint32 a, qint32 b);                        // front
    void queueImpulsesOutStop();                                           // front
    void queueArrayRead(qint32 a, qint32 b);                               // front
    void queueEndSession();                                                // front
    void queuePrintText(const QByteArray &text);                           // back, single-byte code page

    // Identification fields, read and written whole.
    VuIdentity identity() const;
    void setIdentity(const VuIdentity &identity);
    void resetIdentity();

    const QString name;
    const QString address;
    const int kind;
    QueryManager *const manager;

    int activity = 0; // 0 unused, 1 identification queued, 2 identified; guarded by the manager lock

    // PIN entered by the user for this link and the main window's clock question flag.
    QString pinCode() const;
    bool pinFlag() const;
    void clearPinFlag();
    void storePin(const QString &pin); // sets pinCode and pinFlag together
    bool timeFixAsked() const;
    void setTimeFixAsked(bool asked);

  protected:
    // Called by links that delete themselves on their own thread after quit(): the manager
    // can then wait until none of them can call it any more. Constructor only.
    void joinCensus();

    mutable std::mutex m_identityLock;
    VuIdentity m_identity;
    QString m_pinCode;
    bool m_pinFlag = false;
    bool m_timeFixAsked = false;

  private:
    std::shared_ptr<LinkCensus> m_census;
    std::mutex m_queueLock;
    std::deque<std::unique_ptr<LinkTask>> m_tasks;
};

Q_DECLARE_METATYPE(TachoSocket *)
