#pragma once

#include "linkio.h"
#include "tachosocket.h"

class QueryManager;

#include <QHash>

#include <atomic>

class Transport;
class WakeEvent;

// Identification and authentication of the VU behind a real link's open transport: start
// communication on the serial line or through the adapter, the adapter's Bluetooth-module
// firmware check, the probes of each VU family, the baud switches with the challenge-response
// authentication, and the diagnostic session the VU is in (which the link's tasks change
// later through requestSession()).
//
// Link thread only. The bt_socket that owns it passes in its transport, I/O and mode, and
// keeps owning them.
class VuIdentification final
{
  public:
    // The parts of the link identification works on.
    struct Link
    {
        QueryManager *manager; // shows the waiting messages
        Transport &transport;
        LinkIo &io;
        std::atomic<int> &mode; // identification finds out whether a serial line is direct
        const WakeEvent &abort; // set by disconnect() and quit(): ends a pause at once
    };

    explicit VuIdentification(const Link &link) : m_link(link) {}
    Q_DISABLE_COPY_MOVE(VuIdentification)

    // Runs the whole identification from start communication on; id holds what was learned
    // (manufacturer -1 when nothing answered as a VU). Returns a device error code.
    int identify(VuIdentity &id);

    // Asks for diagnostic session 0 (default), 1 (programming) or 2 (adjustment) unless the
    // VU is in it already.
    int requestSession(int session);
    // One request on the link with its retry rule (channel 0x12 unless told otherwise).
    int command(const QByteArray &service, LinkAnswer &answer, int timeoutMs = 3000, int attempts = 3,
                int channel = linkframe::ChannelKLineOld);
    // Waits ms; false when the abort event ended the pause.
    bool sleepMs(int ms);

  private:
    // A Bluetooth-module firmware image.
    struct ModuleImage
    {
        quint16 version = 0;
        QByteArray bytes; // with the computed checksum in its slot at offset 8
        quint32 checksum = 0;
    };

    void setMode(int mode);
    void waitingMessage(const QString &text, int seconds);

    int identifySerialLine();
    int identifyAdapter();
    int startCommunicationOnAdapter(VuIdentity &id);
    int identifyFamily1(VuIdentity &id);
    int identifyOtherFamilies(VuIdentity &id, int code);
    int baudSwitch(int rate, bool authenticate);
    int setLocalBaud(int rate);
    int authenticate();
    // Adapter Bluetooth-module firmware check; sets updated when an update ran.
    int checkModuleFirmware(quint16 version, quint16 hardwareId, bool &updated);
    int sendModuleImage(const ModuleImage &image);

    Link m_link;
    int m_session = -1;
    QHash<quint16, ModuleImage> m_moduleImages; // by adapter hardware id, loaded on first use
};
