/*
 * Turns the system's serial ports into the main window's candidate list. presentSerialDevices
 * reads the ports into SerialDevice values, and addGivenPorts adds or marks the paths the user
 * named. scanSerialPorts then filters them with isCandidatePort and merges them into the caller's
 * list by instanceId, reporting what came and what went.
 */
#include "serialdiscovery.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QSet>

#include <algorithm>

bool isCandidatePort(const SerialDevice &device, bool checkAll)
{
    // A named port passes before any other test, so even a named Bluetooth port is a candidate.
    if (device.given)
        return true;
    if (device.bluetooth)
        return false;
    // Past those two tests, vendor id 0x0403 is enough; any other port, including a non-USB one
    // with vendor 0, needs checkAll.
    return device.vendorId == 0x0403 || checkAll;
}

QString portDescription(const QString &friendlyName, const QString &portName)
{
    const int at = friendlyName.indexOf(QLatin1Char('(') + portName);
    // at > 0 treats a marker at position 0 like a missing one. For "Serial Adapter (ttyUSB0)" and
    // "ttyUSB0" the marker sits at 15, so the result is "FTDI Serial Adapter " with its trailing
    // blank.
    const QString part = at > 0 ? friendlyName.left(at) : friendlyName;
    return QStringLiteral("FTDI ") + part;
}

void scanSerialPorts(QList<SerialPortRecord> &ports, QList<SerialPortRecord> &added,
                     QList<SerialPortRecord> &removed, bool checkAll, const QList<SerialDevice> &present)
{
    QSet<QString> seen;
    for (const SerialDevice &device : present) {
        if (!isCandidatePort(device, checkAll))
            continue;
        seen.insert(device.instanceId);
        // Known records keep their fields as they are. Only an unknown instanceId becomes a new
        // record, with the default priority and kind, and an instanceId that appears twice in
        // present is added once.
        const bool known = std::any_of(ports.cbegin(), ports.cend(), [&](const SerialPortRecord &r) {
            return r.instanceId == device.instanceId;
        });
        if (known)
            continue;
        SerialPortRecord record;
        record.instanceId = device.instanceId;
        record.path = device.path;
        record.friendlyName = device.friendlyName;
        record.hardwareId = device.hardwareId;
        record.description = portDescription(device.friendlyName, device.portName);
        ports.append(record);
        added.append(record);
    }
    // Records that no candidate reported in this scan are removed, including ports that stopped
    // being candidates because checkAll went off.
    for (auto it = ports.begin(); it != ports.end();) {
        if (!seen.contains(it->instanceId)) {
            removed.append(*it);
            it = ports.erase(it);
        } else {
            ++it;
        }
    }
    // Equal priorities keep their order, so new ports stay behind older ones of the same priority.
    std::stable_sort(ports.begin(), ports.end(), [](const SerialPortRecord &a, const SerialPortRecord &b) {
        return a.priority > b.priority;
    });
}

QList<SerialDevice> presentSerialDevices()
{
    QList<SerialDevice> devices;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        SerialDevice device;
        device.portName = info.portName();
        device.path = info.systemLocation();
        device.bluetooth = info.portName().startsWith(QLatin1String("rfcomm"));
        if (info.hasVendorIdentifier()) {
            device.vendorId = info.vendorIdentifier();
            // Built only for USB ports; others keep an empty hardwareId and vendor 0. With vendor
            // 0x1a86 and product 0x7523, each is padded to four hex digits and the whole string is
            // upper-cased: "USB\VID_1A86&PID_7523".
            device.hardwareId = QStringLiteral("USB\\VID_%1&PID_%2")
                                    .arg(info.vendorIdentifier(), 4, 16, QLatin1Char('0'))
                                    .arg(info.productIdentifier(), 4, 16, QLatin1Char('0'))
                                    .toUpper();
        }
        // The same adapter plugged in again may get another tty name: identify it by what
        // stays, and by the tty name when it has no serial number.
        device.instanceId = device.hardwareId + QLatin1Char('\\') +
                            (info.serialNumber().isEmpty() ? info.systemLocation() : info.serialNumber()) +
                            QLatin1Char('\\') + info.systemLocation();
        const QString label = info.description().isEmpty() ? info.manufacturer() : info.description();
        device.friendlyName = QStringLiteral("%1 (%2)").arg(label, info.portName());
        devices.append(device);
    }
    return devices;
}

void scanSerialPorts(QList<SerialPortRecord> &ports, QList<SerialPortRecord> &added,
                     QList<SerialPortRecord> &removed, bool checkAll)
{
    scanSerialPorts(ports, added, removed, checkAll, presentSerialDevices());
}

void addGivenPorts(QList<SerialDevice> &present, const QStringList &paths)
{
    for (const QString &path : paths) {
        const QString resolved = QFileInfo(path).canonicalFilePath();
        if (resolved.isEmpty())
            continue; // not there now; the next scan looks again
        const auto listed = std::find_if(present.begin(), present.end(), [&](const SerialDevice &d) {
            return QFileInfo(d.path).canonicalFilePath() == resolved;
        });
        // Resolved paths are compared on both sides, so a by-id link matches the listed /dev node.
        // A path named twice is appended the first time and only marked given the second time.
        if (listed != present.end()) {
            listed->given = true;
            continue;
        }
        SerialDevice device;
        device.instanceId = QStringLiteral("PORT\\") + resolved;
        device.portName = QFileInfo(resolved).fileName();
        device.path = resolved;
        device.friendlyName = resolved;
        device.given = true;
        present.append(device);
    }
}
