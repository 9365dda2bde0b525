#pragma once

#include <QList>
#include <QString>

// One serial port as the system reports it.
struct SerialDevice
{
    QString instanceId;     // stable identity of the device behind the port (sysfs location, serial)
    QString portName;       // "ttyUSB0"
    QString path;           // "/dev/ttyUSB0"
    QString friendlyName;   // "FT232R USB UART (ttyUSB0)"
    QString hardwareId;     // "USB\VID_0403&PID_6001"
    quint16 vendorId = 0;   // USB vendor, 0 when not USB
    bool bluetooth = false; // an RFCOMM serial port
    bool given = false;     // named by the user (--port): always a candidate
};

// One candidate port in the main window's list.
struct SerialPortRecord
{
    QString instanceId;
    QString path;
    QString friendlyName;
    QString hardwareId;
    QString description;
    int priority = 2;
    int kind = 2;
};

// FTDI ports and ports the user named are always tried; with checkAll every port but
// Bluetooth serial ports is.
bool isCandidatePort(const SerialDevice &device, bool checkAll);

// "FTDI " followed by the friendly name up to the port marker "(<portName>" (blanks before
// it kept), or the whole friendly name when the marker is not found past its first character.
QString portDescription(const QString &friendlyName, const QString &portName);

// Refreshes ports in place from the given present devices: new candidates are appended to
// ports and added (priority 2, kind 2); records not seen are moved to removed; ports is then
// sorted by priority, highest first. Pure: the devices come from the caller.
void scanSerialPorts(QList<SerialPortRecord> &ports, QList<SerialPortRecord> &added,
                     QList<SerialPortRecord> &removed, bool checkAll, const QList<SerialDevice> &present);

// The same, with the ports present on this machine (QSerialPortInfo). GUI thread.
void scanSerialPorts(QList<SerialPortRecord> &ports, QList<SerialPortRecord> &added,
                     QList<SerialPortRecord> &removed, bool checkAll);

// The serial ports present on this machine.
QList<SerialDevice> presentSerialDevices();

// Adds the device paths the user named to present: a path the system already lists (also
// through a symbolic link such as /dev/serial/by-id/...) is marked given; one it does not
// list (a pseudo-terminal, a converter the scan does not know) becomes a device of its own
// while the path exists, identified by its resolved path.
void addGivenPorts(QList<SerialDevice> &present, const QStringList &paths);
