#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

#include "devicestatus.h"
#include "portaccess.h"
#include "serialdiscovery.h"

struct AppSettings;
class BluetoothLinks;
class BluetoothSearch;
class FirmwareStore;
class QInputDialog;
class QUrl;
class QueryManager;
class QWidget;
class TachoSocket;
class ThreadPost;
class UdevMonitor;

// The main window's side of the device connection: it keeps the serial ports (the scan, the
// ports given with --port, udev, the ports this user may not open) and the Bluetooth search
// supplied with links, works out what the current VU needs when the query manager reports a
// change (normal work, a firmware component, the clock correction, the USB-flash hint), runs
// the watchdog and the waiting messages, the PIN entry, the emulated VU's type choice and the
// firmware file choice and progress. It paints nothing itself: the window shows what its
// signals carry.
//
// Lives on the GUI thread with the window, which owns it. The operations marked "any thread"
// are the query manager's, called from the manager and link threads: they only store what
// they are given and post the rest through the window's ThreadPost. The query manager, the
// firmware store, the settings and the ThreadPost must outlive it; the Bluetooth search is
// stopped (stopBluetoothSearch) before the query manager stops its thread.
class DeviceConnection final : public QObject
{
    Q_OBJECT

  public:
    // window: the parent and size of the dialogs (the PIN entry and the type choice take half
    // its size). extraPorts: device paths tried as adapter ports besides the scan.
    DeviceConnection(QueryManager &manager, FirmwareStore *firmware, AppSettings &settings,
                     ThreadPost &guiThread, QWidget *window, const QStringList &extraPorts = {});
    ~DeviceConnection() override;
    Q_DISABLE_COPY_MOVE(DeviceConnection)

    // ---- device search (GUI thread) ----
    // Scans the serial ports and creates or removes their links.
    void rescanSerialPorts();
    // Rescans whenever serial devices come or go (udev, or a timer where udev does not run).
    void watchSerialDevices();
    // The Bluetooth search runs from start to stop; without an adapter it finds nothing.
    void startBluetoothSearch();
    void stopBluetoothSearch();
    // What to do about a port this user may not open (empty when every port opens).
    QString portPermissionHint() const;
    // Remembers the port for that hint when this user may not open it; true when so.
    bool noteDeniedPort(const QString &path);

    // ---- the current device's state (GUI thread) ----
    void updateDeviceStatus();
    void setDeviceStatus(const QString &text, DeviceStatus status);
    // The watchdog fired: the waiting text ends and the device is worked out again.
    void timerUpdate();
    void showWaitingMessage(const QString &message, int seconds);
    void statusLinkActivated(const QString &link);
    // Opens the firmware folder in the file manager; where none can, says where it is.
    void openFirmwareFolder();
    // What opens a folder (QDesktopServices::openUrl; tests hand in their own).
    void setFolderOpener(std::function<bool(const QUrl &)> opener) { m_openFolder = std::move(opener); }
    QString statusText() const { return m_statusText; }
    QString waitingText() const { return m_waitingText; }
    bool watchdogActive() const { return m_watchdogTimer.isActive(); }
    // The last status line and the main-menu buttons it allows.
    QString statusHtml() const { return m_statusHtml; }
    devicestatus::MenuButtons menuButtons() const { return m_menuButtons; }

    // ---- PIN entry ----
    void requestPinCode(TachoSocket *link); // any thread
    void pinCodeResult(int value);          // any thread
    void askPinCode();                      // GUI thread: the modal entry for the stored link
    void showPinResult(int error);          // GUI thread
    std::unique_ptr<QInputDialog> makePinDialog();

    // ---- the emulated VU's type (GUI thread) ----
    std::unique_ptr<QInputDialog> makeEmulatorTypeDialog(int &disableIndex);
    void changeEmulatorType();

    // ---- firmware ----
    void waitingDisconnectMessage(const QString &text, int seconds); // any thread
    // The image the link asks for (link thread).
    void firmwareImage(int kind, QByteArray &data, int hwVersion, int swVersion, const QString &versionText,
                       const QString &serialText, bool timeFixAsked);
    void chooseSerialUpdateFile();                         // any thread
    void showUpdateProgress(int proc, int error, int dst); // GUI thread
    void cancelUpdate();

  signals:
    // The status line as rich text and the main-menu device buttons it allows.
    void statusChanged(const QString &html, const devicestatus::MenuButtons &buttons);
    // A state without a working device was shown: closes an open PIN entry and its error box.
    void deviceDisconnected();
    // Another VU, or new data of this one, is about to be worked with: its pages must be built
    // afresh (emitted before the active script host is stopped).
    void newDeviceArrived();
    // The device reached normal work (after the "connected" event) / no device is worked
    // with (before the "disconnected" event).
    void deviceReady(const VuIdentity &vu);
    void deviceLost();
    // A message for the window's message box (as showMessageSLOT takes it).
    void messageRequested(const QString &title, const QString &text, int type, int doexit);
    // The type choice switched the training mode off; the settings changed and want writing.
    void trainingSwitchedOff();
    void settingsChanged();

  private:
    bool askClockCorrection();
    void showStatus(const QString &text, DeviceStatus status, const devicestatus::MenuButtons &buttons);

    QueryManager &m_manager;
    FirmwareStore *m_firmware;
    AppSettings &m_settings;
    ThreadPost &m_guiThread;
    QPointer<QWidget> m_window;
    std::function<bool(const QUrl &)> m_openFolder;

    QString m_statusText; // the last status line of a working device
    QString m_statusHtml;
    devicestatus::MenuButtons m_menuButtons;
    QString m_waitingText;
    QTimer m_watchdogTimer;
    bool m_inClockQuestion = false;
    std::atomic<TachoSocket *> m_pinLink{nullptr}; // the link that asked for a PIN

    UdevMonitor *m_udev = nullptr; // child
    QList<SerialPortRecord> m_ports;
    QStringList m_extraPorts;                 // --port paths, added to every scan
    QMap<QString, TachoSocket *> m_portLinks; // port instance -> its link
    QMap<QString, PortAccess> m_deniedPorts;  // port path -> who may open it
    std::unique_ptr<BluetoothLinks> m_bluetoothLinks;
    std::unique_ptr<BluetoothSearch> m_bluetoothSearch; // stopped before m_bluetoothLinks goes
};
