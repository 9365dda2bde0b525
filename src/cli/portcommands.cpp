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
// Exit status when this user may not open the port (the hint says which group to join).
constexpr int NoPortPermission = 11;

QString errorText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("Error: Data broken");
    case 2: return QStringLiteral("Error: Wrong CRC");
    case 3: return QStringLiteral("Error: Access denied");
    case 4: return QStringLiteral("Error: Timed-out");
    case 7: return QStringLiteral("Update tachograph firmware using USB-Flash");
    default:
        return code > 0 ? QStringLiteral("Device refused the request (response code 0x%1)").arg(code, 2, 16, QLatin1Char('0'))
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
            err << translate(QStringLiteral("$TEXT_ERROR_PORT_PERMISSION")).arg(port, access.group) << "\n";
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

// Fills a record of the entry's type from the command-line text and checks it against the
// dictionary as a page would (range, items, text length, characters). Returns what is wrong,
// naming the limit, or an empty text when the value may be sent.
QString checkValue(const ParameterDictionary &dictionary, const DictionaryEntry &entry, const QString &text,
                   ParameterValue &record)
{
    bool ok = true;
    switch (record.type) {
    case TypeIa5:
    case TypeCpText: {
        record.text = text;
        const qint64 n = text.size();
        // "cptext" counts its code-page byte in the fixed length.
        const qint64 limit = entry.min > 0 ? entry.min - (record.type == TypeCpText ? 1 : 0) : -entry.min;
        if (entry.name == u"VehicleIdentificationNumber" && n != 0 && n != 17)
            return QStringLiteral("17 characters needed, %1 given").arg(n);
        if (limit > 0 && n > limit)
            return QStringLiteral("at most %1 characters, %2 given").arg(limit).arg(n);
        if (record.type == TypeIa5) {
            for (QChar c : text) {
                uchar byte = 0;
                if (!codepages::fromUnicode(1251, c.unicode(), byte) || byte == 0)
                    return QStringLiteral("the character \"%1\" cannot be stored").arg(c);
            }
        } else {
            ParameterValue probe = record;
            if (encodeValue(dictionary, probe, false) != 0)
                return QStringLiteral("no code page holds every character of this text");
        }
        return {};
    }
    case TypeArray: {
        const QByteArray hex = text.toLatin1();
        record.raw = QByteArray::fromHex(hex);
        if (hex.size() % 2 != 0 || record.raw.toHex().compare(hex, Qt::CaseInsensitive) != 0)
            return QStringLiteral("hexadecimal bytes needed");
        if (entry.max > 0 && record.raw.size() > entry.max)
            return QStringLiteral("at most %1 bytes, %2 given").arg(entry.max).arg(record.raw.size());
        return {};
    }
    case TypeDateTime:
    case TypeDateTime2:
    case TypeDate3:
    case TypeDate:
        record.time = text.toLongLong(&ok, 0);
        record.value = record.time;
        if (!ok || record.time < 0)
            return QStringLiteral("seconds since 1970 needed");
        return {};
    case TypeSerial:
        return QStringLiteral("a serial number is never written");
    default: {
        record.value = text.toLongLong(&ok, 0);
        if (!ok)
            return QStringLiteral("a whole number needed");
        if (record.value < entry.min || record.value > entry.max)
            return QStringLiteral("out of range %1 to %2").arg(entry.min).arg(entry.max);
        if (!entry.enumeration.isEmpty()) {
            const QStringList items = entry.enumeration.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            const bool listed = std::any_of(items.begin(), items.end(), [&](const QString &item) {
                return item.section(QLatin1Char(':'), 0, 0).toLongLong() == record.value;
            });
            if (!listed)
                return QStringLiteral("not one of the items %1").arg(entry.enumeration);
        }
        return {};
    }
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
        QTextStream(stderr) << (all ? "no serial ports\n" : "no FTDI serial ports (--all tries every port)\n");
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
            << (id.vuTime ? QDateTime::fromSecsSinceEpoch(id.vuTime, Qt::UTC).toString(Qt::ISODate) : QString())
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
        for (int i = 0; i < ids.size(); ++i) {
            // 0 queued, 1 skipped because the device holds that value already
            if (manager.writeParameter(&records[i], {}, ids[i]) == 0) {
                sent << ids[i];
                sentNames << names[i];
            }
        }
        QTextStream out(stdout);
        return collect(manager, sent, sentNames,
                       [&](int i, const LinkResult &) { out << sentNames[i] << ": written\n"; });
    }));
}

const CommandRegistration portsReg("ports", "ports [--all]", runPorts);
const CommandRegistration identifyReg("identify", "identify PORT   (a device path or emulator:N)", runIdentify);
const CommandRegistration readReg("read", "read PORT NAME...", runRead);
const CommandRegistration writeReg("write", "write PORT NAME=VALUE...", runWrite);

} // namespace
