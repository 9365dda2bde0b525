#pragma once

#include <QColor>
#include <QString>

#include "tachosocket.h"

// The states the status line and the main menu show for the current device.
enum DeviceStatus
{
    Disconnected = 0,
    Limited = 1,
    Ready = 2,
    Busy = 3
};

// What the main window knows about the current device when it works out its state.
struct DeviceFacts
{
    bool connected = false; // a current link that reports isConnected
    VuIdentity vu;
    int updateKind = -1; // the firmware store's chooseUpdateKind for this VU
    bool timeFixAsked = false;
    qint64 pcTime = 0; // seconds since 1970, UTC
};

enum class DeviceAction
{
    NoDevice,        // show the last error or the waiting text
    UploadComponent, // upload `kind`, Busy
    OldFirmware,     // too old for the protocol: the USB-flash hint, Disconnected
    TimeFixUpload,   // upload the clock-correction firmware, Busy
    Normal,          // Limited or Ready
    OtherFamily      // a VU of another maker, Limited
};

struct DeviceDecision
{
    DeviceAction action = DeviceAction::NoDevice;
    int kind = -1;         // the component for UploadComponent (0 for TimeFixUpload)
    bool askClock = false; // ask whether to load the clock-correction firmware first
    DeviceStatus status = Disconnected;
};

// Pure decisions behind the main window's updateDeviceStatus; any thread.
namespace devicestatus {

// The VU clock is off by more than a day and the hardware can take the clock fix.
bool clockQuestionNeeded(const VuIdentity &vu, qint64 pcTime);
// A manufacturer-1 VU whose firmware is too old to be worked with over the link.
bool firmwareTooOld(const VuIdentity &vu);
// The decision for the facts. askClock is set when the clock question is due; once it has
// been answered, decide again with timeFixAsked set to the answer and ignore askClock.
DeviceDecision decide(const DeviceFacts &facts);

struct MenuButtons
{
    bool configure = false;
    bool firstTurnOn = false;
    bool calibration = false;
    bool operator==(const MenuButtons &) const = default;
};
// Which device buttons of the main menu a status enables (hwVersion of the current link).
MenuButtons menuButtons(int status, int hwVersion);
// The orange of the window's header, behind the page title and the status line.
QColor headerColour();
// The status line's text colour for a status: black for a working device, dark blue while
// busy, dark red without a device. Each keeps a contrast of at least 4.5:1 on the header
// (light colours cannot reach it on this orange).
QString colour(int status);
// The status line: the text in its colour. In training mode the line starts with the
// "$L_TRAINING_STATUS" text, and a working device's line is a link to the emulator type choice.
QString statusHtml(const QString &text, int status, bool emulatorMode);
// The language key for the query manager's last error.
QString errorKey(int lastError);
// Errors that end a waiting message (timeouts and other codes leave it).
bool errorClearsWaiting(int lastError);
// The dictionary type of identifier 532 before a view screen opens: uint32 (1) for
// hardware 2 to 8 and 99, uint8 (3) otherwise or without a device.
int identifier532Type(bool hasLink, int hwVersion);

} // namespace devicestatus
