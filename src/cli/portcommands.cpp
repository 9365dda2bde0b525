// korvanctl ports, identify, read, write: the device link from the command line, through the
// same query manager and link code as the main window.
#include "command.h"

#include "dictionaryscript.h"
#include "emu_socket.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "linkfactory.h"
#include "log.h"
#include "portaccess.h"
#include "querymanager.h"
#include "serialdiscovery.h"
#include "valuecheck.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>

#include <algorithm>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

constexpr int IdentifyTimeoutMs = 30000;
constexpr int ResultTimeoutMs = 15000;
// Exit status when the port cannot be used at all (no device error code applies).
constexpr int NotConnected = 10;
// Exit status when this user may not open the port (the hint says what gives access).
constexpr int NoPortPermission = 11;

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

struct CliResult
{
    int subType = 0;
    int code = 0;
    LinkResult copy;
};

// The query manager without a window: results are kept for the verb to collect.
class HeadlessManager final : public QueryManager
{
  public:
    HeadlessManager() : QueryManager(hooks()) { startManagerThread(); }
    ~HeadlessManager() override { stopManagerThread(); }

    static QueryManagerHooks hooks()
    {
        QueryManagerHooks h;
        h.fillDictionary = runDictionaryScript;
        h.createLink = createRealLink;
        h.createEmulator = createEmulatedLink;
        return h;
    }

    // Link thread.
    void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *) override
    {
        if (!result || result->value == 0)
            return; // an answer nobody asked for
        const int id = result->value;
        std::lock_guard locker(m_resultLock);
        m_results[id] = std::move(result);
    }

    std::unique_ptr<LinkResult> takeResult(int id)
    {
        std::lock_guard locker(m_resultLock);
        auto it = m_results.find(id);
        if (it == m_results.end())
            return nullptr;
        std::unique_ptr<LinkResult> result = std::move(it->second);
        m_results.erase(it);
        return result;
    }

    // Waits until the link is the current device; 0, or the identification's error code.
    int waitForDevice(TachoSocket *link)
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
                if (activity == 1)
                    attempted = true;
                else if (attempted && activity == 0)
                    return lastError() ? lastError() : int(KV_ERROR_TIMEDOUT);
            }
            QThread::msleep(20);
        }
        return KV_ERROR_TIMEDOUT;
    }

  private:
    std::mutex m_resultLock;
    std::map<int, std::unique_ptr<LinkResult>> m_results;
};

// Connects to PORT (a device path or "emulator:N") and runs the verb body on the identified
// device. Returns the process exit status.
int withDevice(const QString &port, const std::function<int(HeadlessManager &, TachoSocket *)> &body)
{
    QTextStream err(stderr);
    // KORVAN_LOG=1: the link's diagnostic lines (frames, reports) on standard error.
    if (qEnvironmentVariableIntValue("KORVAN_LOG") > 0)
        setLogToStderr(true);
    const bool emulated = port.startsWith(QLatin1String("emulator:"));
    if (!emulated && !QFileInfo::exists(port)) {
        err << port << ": " << errorText(-1) << "\n";
        return NotConnected;
    }
    if (!emulated) {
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
            status = body(manager, manager.currentLink());
        }
        if (link && manager.containsLink(link))
            manager.removeLink(link);
        manager.stopManagerThread();
        waitForRealLinksToEnd(10000);
    }
    return status;
}

// Leaves without tearing down what other threads (the emulator) may still be using: the
// answer is printed, nothing is left to save.
[[noreturn]] void finish(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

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

int runPorts(const QStringList &args)
{
    const bool all = args.contains(QStringLiteral("--all")) ||
                     korvanconf::value(QStringLiteral("ports/checkallcomports"), false).toBool();
    QList<SerialPortRecord> ports, added, removed;
    scanSerialPorts(ports, added, removed, all);
    QTextStream out(stdout);
    for (const SerialPortRecord &port : std::as_const(ports))
        out << port.path << "\t" << port.description << "\n";
    if (ports.isEmpty())
        QTextStream(stderr) << (all ? "no serial ports\n"
                                    : "no FTDI serial ports (--all tries every port)\n");
    return 0;
}

int runIdentify(const QStringList &args)
{
    if (args.size() != 1) {
        QTextStream(stderr) << "usage: korvanctl identify PORT\n";
        return 2;
    }
    finish(withDevice(args.first(), [](HeadlessManager &, TachoSocket *link) {
        const VuIdentity id = link->identity();
        QTextStream out(stdout);
        out << "manufacturer: " << id.manufacturer << "\n"
            << "hwVersion: " << id.hwVersion << "\n"
            << "swVersion: " << id.swVersion << "\n"
            << "ident0202: " << id.ident0202 << "\n"
            << "ident0602: " << id.ident0602 << "\n"
            << "ident1702: " << id.ident1702 << "\n"
            << "vuComposition: " << id.vuComposition << "\n"
            << "serial: " << id.serialText << "\n"
            << "version: " << id.versionText << "\n"
            << "vuTime: "
            << (id.vuTime ? QDateTime::fromSecsSinceEpoch(id.vuTime, Qt::UTC).toString(Qt::ISODate)
                          : QString())
            << "\n";
        return 0;
    }));
}

// Waits for the result of every identifier; reports each through show. Returns the first
// error code met, 0 when all succeeded.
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

int runRead(const QStringList &args)
{
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: korvanctl read PORT NAME...\n";
        return 2;
    }
    const QStringList names = args.mid(1);
    finish(withDevice(args.first(), [&](HeadlessManager &manager, TachoSocket *) {
        QList<int> ids;
        for (const QString &name : names) {
            const int id = manager.dictionary().findParameterId(name);
            if (id < 0) {
                QTextStream(stderr) << name << ": no such parameter\n";
                return 2;
            }
            ids << id;
        }
        for (int id : std::as_const(ids))
            manager.readParameter(id);
        QTextStream out(stdout);
        return collect(manager, ids, names, [&](int i, const LinkResult &result) {
            ParameterValue record;
            if (decodeReadAnswer(result, manager.dictionary(), record) != 0) {
                QTextStream(stderr) << names[i] << ": answer not readable\n";
                return;
            }
            out << names[i] << "=" << valueText(record) << "\n";
            out.flush();
        });
    }));
}

int runWrite(const QStringList &args)
{
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: korvanctl write PORT NAME=VALUE...\n";
        return 2;
    }
    // Every value is checked before the port is opened: a refused one sends nothing at all.
    ParameterDictionary dictionary;
    runDictionaryScript(dictionary);
    QList<int> ids;
    QStringList names;
    QList<ParameterValue> records;
    for (const QString &assignment : args.mid(1)) {
        const int eq = assignment.indexOf(QLatin1Char('='));
        const QString name = assignment.left(eq);
        const int id = eq > 0 ? dictionary.findParameterId(name) : -1;
        const DictionaryEntry *entry = id >= 0 ? dictionary.findParameter(id) : nullptr;
        if (!entry) {
            QTextStream(stderr) << assignment << ": no such parameter\n";
            return 2;
        }
        ParameterValue record;
        record.id = id;
        record.type = entry->type;
        const QString problem = checkValue(dictionary, *entry, assignment.mid(eq + 1), record);
        if (!problem.isEmpty()) {
            QTextStream(stderr) << name << ": " << problem << "; nothing written\n";
            return 2;
        }
        ids << id;
        names << name;
        records << record;
    }
    finish(withDevice(args.first(), [&](HeadlessManager &manager, TachoSocket *) {
        QList<int> sent;
        QStringList sentNames;
        int refused = 0;
        for (int i = 0; i < ids.size(); ++i) {
            switch (manager.writeParameter(&records[i], {}, ids[i])) {
            case QueryManager::WriteQueued:
                sent << ids[i];
                sentNames << names[i];
                break;
            case QueryManager::WriteNotEncodable:
                // checkValue passed it, so the encoder knows more than the check: never wait
                // for an answer to a frame that was not sent
                QTextStream(stderr) << names[i] << ": the value cannot be encoded; not written\n";
                refused = 2;
                break;
            default: // the device holds that value already
                break;
            }
        }
        QTextStream out(stdout);
        const int status = collect(manager, sent, sentNames,
                                   [&](int i, const LinkResult &) { out << sentNames[i] << ": written\n"; });
        return status ? status : refused;
    }));
}

const CommandRegistration portsReg("ports", "ports [--all]", runPorts);
const CommandRegistration identifyReg("identify", "identify PORT   (a device path or emulator:N)",
                                      runIdentify);
const CommandRegistration readReg("read", "read PORT NAME...", runRead);
const CommandRegistration writeReg("write", "write PORT NAME=VALUE...", runWrite);

} // namespace
