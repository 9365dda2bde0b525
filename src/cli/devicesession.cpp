/*
 * Runs the device side of the korvanctl verbs without a window. HeadlessManager runs the query
 * manager's thread for its own lifetime and sends each link result either to an observer or into a
 * map keyed by the result's value, which verbs drain with takeResult. withDevice checks the port,
 * creates the manager, waits for identification, runs the verb body and then removes the link and
 * stops the thread. collect polls that map for each request with a timeout, and finish flushes and
 * exits without running destructors, so a verb runs withDevice, collects inside its body and may
 * end with finish.
 */
#include "devicesession.h"

#include "languagetexts.h"
#include "linkfactory.h"
#include "log.h"
#include "portaccess.h"
#include "querymanagerhooks.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace {

// Identification gets 30 seconds before waitForDevice gives up.
constexpr int IdentifyTimeoutMs = 30000;

} // namespace

// Positive codes other than 1 to 4 and 7 are shown in hex with two digits, so 5 gives "0x05" and
// 255 "0xff"; zero and negative codes read as not connected.
QString errorText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("Error: Data broken");
    case 2:
        return QStringLiteral("Error: Wrong CRC");
    case 3:
        return QStringLiteral("Error: Access denied");
    case 4:
        return QStringLiteral("Error: Timed-out");
    case 7:
        return QStringLiteral("Update tachograph firmware using USB-Flash");
    default:
        return code > 0 ? QStringLiteral("Device refused the request (response code 0x%1)")
                              .arg(code, 2, 16, QLatin1Char('0'))
                        : QStringLiteral("Tachograph not connected");
    }
}

HeadlessManager::HeadlessManager() : QueryManager(makeQueryManagerHooks())
{
    startManagerThread();
}

HeadlessManager::~HeadlessManager()
{
    stopManagerThread();
}

// With an observer, it sees the result first and may keep it; otherwise the base class handles it.
// Without one, results with value 0 are dropped and the rest are stored by value, replacing any
// earlier result with the same id.
void HeadlessManager::parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *link)
{
    if (ManagerObserver *observer = m_observer.load()) {
        if (result && observer->result(*result))
            return;
        QueryManager::parameterResult(std::move(result), link);
        return;
    }
    if (!result || result->value == 0)
        return; // an answer nobody asked for
    const int id = result->value;
    std::lock_guard locker(m_resultLock);
    m_results[id] = std::move(result);
}

void HeadlessManager::setValue(const QString &name, const ParameterValue &record, int flag)
{
    if (ManagerObserver *observer = m_observer.load())
        observer->setValue(name, record, flag);
}

// Without an observer no page value exists, so every lookup fails.
bool HeadlessManager::getValue(const QString &name, ParameterValue &record)
{
    ManagerObserver *observer = m_observer.load();
    return observer && observer->getValue(name, record);
}

void HeadlessManager::showMessage(const QString &title, const QString &message, int type, int)
{
    if (ManagerObserver *observer = m_observer.load())
        observer->showMessage(title, message, type);
}

// Locked because the workshop number is set by the verb and read from the link thread.
void HeadlessManager::setWorkshopNumber(const QString &number)
{
    std::lock_guard locker(m_workshopLock);
    m_workshopNumber = number;
}

QString HeadlessManager::workshopCardNumber()
{
    std::lock_guard locker(m_workshopLock);
    return m_workshopNumber;
}

// The result is removed as it is handed out, so each is taken once; nullptr means it has not
// arrived yet.
std::unique_ptr<LinkResult> HeadlessManager::takeResult(int id)
{
    std::lock_guard locker(m_resultLock);
    auto it = m_results.find(id);
    if (it == m_results.end())
        return nullptr;
    std::unique_ptr<LinkResult> result = std::move(it->second);
    m_results.erase(it);
    return result;
}

// Polls every 20 ms under m_lock; a null link accepts any current device and watches the
// emulator's activity instead.
int HeadlessManager::waitForDevice(TachoSocket *link)
{
    QElapsedTimer timer;
    timer.start();
    bool attempted = false;
    while (timer.elapsed() < IdentifyTimeoutMs) {
        {
            std::lock_guard locker(m_lock);
            TachoSocket *current = currentLink();
            if (current && (!link || current == link))
                return 0;
            // Activity goes 1 (identification queued) -> 0 when that identification failed.
            const int activity = link ? link->activity : (emulator() ? emulator()->activity : 0);
            // Failure counts only after activity was seen at 1, so a 0 before identification is
            // queued is not read as an error.
            if (activity == 1)
                attempted = true;
            else if (attempted && activity == 0)
                return lastError() ? lastError() : int(KV_ERROR_TIMEDOUT);
        }
        QThread::msleep(20);
    }
    return KV_ERROR_TIMEDOUT;
}

int withDevice(const QString &port, const std::function<int(HeadlessManager &, TachoSocket *)> &body)
{
    QTextStream err(stderr);
    // KORVAN_LOG=1: the link's diagnostic lines (frames, reports) on standard error.
    if (qEnvironmentVariableIntValue("KORVAN_LOG") > 0)
        setLogToStderr(true);
    const bool emulated = port.startsWith(QLatin1String("emulator:"));
    // A missing device path exits with NotConnected (10), printing the text of code -1.
    if (!emulated && !QFileInfo::exists(port)) {
        err << port << ": " << errorText(-1) << "\n";
        return NotConnected;
    }
    if (!emulated) {
        // A denied port prints the translated access hint, its placeholders filled in order, and
        // exits with NoPortPermission (11).
        const PortAccess access = serialPortAccess(port);
        if (access.denied) {
            LanguageTexts::load(languageResourcePath(QStringLiteral("en")));
            const PortHint hint = portAccessHint(port, access);
            QString text = translate(hint.key);
            for (const QString &argument : hint.arguments)
                text = text.arg(argument);
            err << text << "\n";
            return NoPortPermission;
        }
    }
    int status = 0;
    {
        HeadlessManager manager;
        TachoSocket *link = nullptr;
        if (emulated) {
            bool ok = false;
            // mid(9) skips "emulator:", so "emulator:3" gives device type 3, and "emulator:x"
            // exits with status 2.
            const int type = port.mid(9).toInt(&ok);
            if (!ok) {
                err << "emulator:N needs a device type number\n";
                return 2;
            }
            // The emulated VU names itself with language texts.
            LanguageTexts::load(languageResourcePath(QStringLiteral("en")));
            manager.setEmulatorDeviceType(type);
            manager.setEmulatorMode(true);
        } else {
            link = manager.addLink(port, port);
        }
        const int code = manager.waitForDevice(link);
        if (code != 0) {
            err << errorText(code) << "\n";
            status = code;
        } else {
            // The body gets currentLink rather than link, which is null for the emulator.
            status = body(manager, manager.currentLink());
        }
        // The link is removed only while the manager still holds it.
        if (link && manager.containsLink(link))
            manager.removeLink(link);
        manager.stopManagerThread();
        waitForRealLinksToEnd(10000);
    }
    return status;
}

// stdout and stderr are flushed first because _exit skips stdio flushing along with all
// destructors.
void finish(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

// Date and time types print record.time as a number, arrays print raw in uppercase hex, and every
// type not listed prints record.value.
QString valueText(const ParameterValue &record)
{
    switch (record.type) {
    case TypeIa5:
    case TypeCpText:
    case TypeSerial:
        return record.text;
    case TypeArray:
        return QString::fromLatin1(record.raw.toHex().toUpper());
    case TypeDateTime:
    case TypeDateTime2:
    case TypeDate3:
    case TypeDate:
        return QString::number(record.time);
    default:
        return QString::number(record.value);
    }
}

// Each id is polled every 5 ms for up to ResultTimeoutMs, so n ids can wait up to n × 15 s; a
// missing result counts as a timeout. Failures are printed with their name and skipped, later ids
// are still collected, and show receives the index of each success.
int collect(HeadlessManager &manager, const QList<int> &ids, const QStringList &names,
            const std::function<void(int, const LinkResult &)> &show)
{
    int status = 0;
    QTextStream err(stderr);
    for (int i = 0; i < ids.size(); ++i) {
        QElapsedTimer timer;
        timer.start();
        std::unique_ptr<LinkResult> result;
        while (!(result = manager.takeResult(ids[i])) && timer.elapsed() < ResultTimeoutMs)
            QThread::msleep(5);
        const int code = result ? result->code : int(KV_ERROR_TIMEDOUT);
        if (code != 0) {
            err << names[i] << ": " << errorText(code) << " (" << code << ")\n";
            if (!status)
                status = code;
            continue;
        }
        show(i, *result);
    }
    return status;
}
