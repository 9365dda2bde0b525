// korvanctl ports, identify, read, write: the device link from the command line, through the
// same query manager and link code as the main window.
#include "command.h"

#include "devicesession.h"
#include "dictionaryscript.h"
#include "korvanconf.h"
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

// --all or the ports/checkallcomports setting widens the scan beyond the FTDI ports. The verb
// exits 0 even when no port is found.
int runPorts(const QStringList &args)
{
    const bool all = args.contains(QStringLiteral("--all")) ||
                     korvanconf::value(QStringLiteral("ports/checkallcomports"), false).toBool();
    QList<SerialPortRecord> ports, added, removed;
    scanSerialPorts(ports, added, removed, all);
    QTextStream out(stdout);
    // Prints one tab-separated line per port: the path, then the description.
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
        // The identity is printed field by field as "key: value" lines.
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

int runRead(const QStringList &args)
{
    if (args.size() < 2) {
        QTextStream(stderr) << "usage: korvanctl read PORT NAME...\n";
        return 2;
    }
    const QStringList names = args.mid(1);
    // Every name is resolved before any read is queued, so one unknown name returns 2 and nothing
    // is read.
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
        // All reads are queued first; collect then waits for their answers.
        for (int id : std::as_const(ids))
            manager.readParameter(id);
        QTextStream out(stdout);
        // i indexes names, which follow the order of ids. An undecodable answer is reported but
        // does not stop the remaining lines.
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
    // The dictionary is built from the script locally, so values can be checked without a device.
    runDictionaryScript(dictionary);
    QList<int> ids;
    QStringList names;
    QList<ParameterValue> records;
    for (const QString &assignment : args.mid(1)) {
        // Without '=', eq is -1; with a leading '=', it is 0. Both make id -1, so "speed" or "=5"
        // is reported as "no such parameter".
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
        // checkValue reads the text after '=' and fills record; an empty problem means the value
        // is accepted.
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
        // Queued writes are awaited. An unencodable value sets status 2 but lets the other writes
        // go on.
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
        // Only queued writes are awaited, with indexes into sentNames. A nonzero collect status
        // takes precedence over the refused status.
        const int status = collect(manager, sent, sentNames,
                                   [&](int i, const LinkResult &) { out << sentNames[i] << ": written\n"; });
        return status ? status : refused;
    }));
}

// Each verb's function and usage line go into main's table at static initialisation.
const CommandRegistration portsReg("ports", "ports [--all]", runPorts);
const CommandRegistration identifyReg("identify", "identify PORT   (a device path or emulator:N)",
                                      runIdentify);
const CommandRegistration readReg("read", "read PORT NAME...", runRead);
const CommandRegistration writeReg("write", "write PORT NAME=VALUE...", runWrite);

} // namespace
