#pragma once

// The device side that the korvanctl verbs share: the query manager without a window, and
// connecting to PORT and identifying the VU as "identify" does.

#include "querymanager.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

// Exit status when the port cannot be used at all (no device error code applies).
constexpr int NotConnected = 10;
// Exit status when this user may not open the port (the hint says what gives access).
constexpr int NoPortPermission = 11;
constexpr int ResultTimeoutMs = 15000;

// The text of a device error code, as the window shows it.
QString errorText(int code);

// What a verb that drives a mode script (apply) gives the manager in place of a window: the
// page values, the script's messages and a first look at every link result. Any thread.
class ManagerObserver
{
  public:
    virtual ~ManagerObserver() = default;
    virtual void setValue(const QString &name, const ParameterValue &record, int flag) = 0;
    virtual bool getValue(const QString &name, ParameterValue &record) = 0;
    virtual void showMessage(const QString &title, const QString &message, int type) = 0;
    // Sees each result before the script host does; true when the result is the observer's
    // alone (a read it asked for itself).
    virtual bool result(const LinkResult &result) = 0;
};

// The query manager without a window: the same hooks as the window's; results are kept for
// the verb to collect unless an observer takes them to a script host.
class HeadlessManager final : public QueryManager
{
  public:
    HeadlessManager();
    ~HeadlessManager() override;

    void setObserver(ManagerObserver *observer) { m_observer = observer; }
    // The workshop's number (setting "fbunumber"), which a calibration script writes to the VU
    // as the window's does; empty for the verbs that write only what they are given.
    void setWorkshopNumber(const QString &number);
    QString workshopCardNumber() override;

    // Link thread.
    void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *link) override;
    void setValue(const QString &name, const ParameterValue &record, int flag) override;
    bool getValue(const QString &name, ParameterValue &record) override;
    void showMessage(const QString &title, const QString &message, int type, int doexit) override;

    std::unique_ptr<LinkResult> takeResult(int id);
    // Waits until the link is the current device; 0, or the identification's error code.
    int waitForDevice(TachoSocket *link);

  private:
    std::atomic<ManagerObserver *> m_observer{nullptr};
    std::mutex m_workshopLock;
    QString m_workshopNumber;
    std::mutex m_resultLock;
    std::map<int, std::unique_ptr<LinkResult>> m_results;
};

// Connects to PORT (a device path or "emulator:N") and runs the verb body on the identified
// device. Returns the process exit status.
int withDevice(const QString &port, const std::function<int(HeadlessManager &, TachoSocket *)> &body);

// Leaves without tearing down what other threads (the emulator) may still be using: the
// answer is printed, nothing is left to save.
[[noreturn]] void finish(int status);

// A value as korvanctl prints it: texts as they are, arrays in hex, times in seconds.
QString valueText(const ParameterValue &record);

// Waits for the result of every identifier; reports each through show. Returns the first
// error code met, 0 when all succeeded.
int collect(HeadlessManager &manager, const QList<int> &ids, const QStringList &names,
            const std::function<void(int, const LinkResult &)> &show);
