/*
 * Turns what the window knows about the current device into an action, a status, menu buttons and
 * a coloured status line, and maps the query manager's error codes to language keys. decide checks
 * its facts in a fixed order: link, maker, pending component upload, firmware age, then clock fix.
 * The first check that applies sets the action and status. No function keeps any state.
 */
#include "devicestatus.h"

#include "languagetexts.h"

namespace devicestatus {

namespace {
constexpr qint64 OneDay = 86400;
}

bool clockQuestionNeeded(const VuIdentity &vu, qint64 pcTime)
{
    // A VU time of 0, or hardware outside 2 to 8, never asks, however far the clocks differ.
    if (vu.vuTime == 0 || vu.hwVersion < 2 || vu.hwVersion > 8)
        return false;
    const qint64 difference = vu.vuTime - pcTime;
    // Only more than a day either way counts. For example, vuTime 100000 against pcTime 10000
    // gives 90000, which is above 86400, so the question is asked; a difference of exactly 86400
    // is not.
    return difference > OneDay || difference < -OneDay;
}

bool firmwareTooOld(const VuIdentity &vu)
{
    // Hardware 100 lies outside 2 to 99, so it is never too old, whatever its software.
    return vu.hwVersion >= 2 && vu.hwVersion <= 99 && vu.swVersion < 148;
}

DeviceDecision decide(const DeviceFacts &facts)
{
    DeviceDecision d;
    if (!facts.connected) {
        d.action = DeviceAction::NoDevice;
        d.status = Disconnected;
        return d;
    }
    if (facts.vu.manufacturer != 1) {
        d.action = DeviceAction::OtherFamily;
        d.status = Limited;
        return d;
    }
    // -1 means no upload is due; any other kind comes before the firmware and clock checks.
    if (facts.updateKind != -1) {
        d.action = DeviceAction::UploadComponent;
        d.kind = facts.updateKind;
        d.status = Busy;
        return d;
    }
    if (firmwareTooOld(facts.vu)) {
        d.action = DeviceAction::OldFirmware;
        d.status = Disconnected;
        return d;
    }
    // Set before the time-fix branch, so both the time-fix and the normal decision carry it.
    d.askClock = clockQuestionNeeded(facts.vu, facts.pcTime);
    if (facts.timeFixAsked) {
        d.action = DeviceAction::TimeFixUpload;
        d.kind = 0;
        d.status = Busy;
        return d;
    }
    d.action = DeviceAction::Normal;
    // Hardware 100 gets Limited, which enables only calibration in the menu.
    d.status = facts.vu.hwVersion == 100 ? Limited : Ready;
    return d;
}

MenuButtons menuButtons(int status, int hwVersion)
{
    MenuButtons b;
    switch (status) {
    case Limited:
        b.calibration = true;
        break;
    case Ready:
        b.calibration = true;
        b.configure = hwVersion > 1;
        // A hwVersion of -1 leaves first turn-on off; with -1, configure is off too.
        b.firstTurnOn = hwVersion != -1;
        break;
    default:
        break;
    }
    return b;
}

QColor headerColour()
{
    return QColor(244, 115, 33);
}

QString colour(int status)
{
    switch (status) {
    case Limited:
    case Ready:
        return QStringLiteral("#000000");
    case Busy:
        return QStringLiteral("#000080");
    default:
        return QStringLiteral("#600000");
    }
}

QString statusHtml(const QString &text, int status, bool emulatorMode)
{
    // Training says so on every line, whatever the emulated VU is doing.
    const QString shown =
        emulatorMode ? translate(QStringLiteral("$L_TRAINING_STATUS")) + QLatin1Char(' ') + text : text;
    QString html = QStringLiteral("<font color=\"%1\">%2</font>").arg(colour(status), shown);
    // Only a working device's line becomes a "changetype" link.
    if (emulatorMode && (status == Limited || status == Ready))
        html = QStringLiteral("<a href=\"changetype\">") + html + QStringLiteral("</a>");
    return html;
}

QString errorKey(int lastError)
{
    switch (lastError) {
    case KV_ERROR_DATA_BROKEN:
        return QStringLiteral("$TEXT_ERROR_KV_ERROR_DATA_BROKEN");
    case KV_ERROR_CRC_BROKEN:
        return QStringLiteral("$TEXT_ERROR_KV_ERROR_CRC_BROKEN");
    case KV_ERROR_ACCESS_DENIED:
        return QStringLiteral("$TEXT_ERROR_KV_ERROR_ACCESS_DENIED");
    case KV_ERROR_TIMEDOUT:
        return QStringLiteral("$TEXT_ERROR_KV_ERROR_TIMEDOUT");
    case KV_ERROR_WRONG_PROTOCOL:
        return QStringLiteral("$TEXT_ERROR_KV_ERROR_WRONG_PROTOCOL");
    default:
        return QStringLiteral("$TEXT_ERROR_DISCONNECTED");
    }
}

bool errorClearsWaiting(int lastError)
{
    // A timeout or an unlisted code returns false and leaves the waiting message.
    return lastError == KV_ERROR_DATA_BROKEN || lastError == KV_ERROR_CRC_BROKEN ||
           lastError == KV_ERROR_ACCESS_DENIED || lastError == KV_ERROR_WRONG_PROTOCOL;
}

int identifier532Type(bool hasLink, int hwVersion)
{
    // Without a link, hwVersion is not looked at, so the result is 3.
    const bool wide = hasLink && ((hwVersion >= 2 && hwVersion <= 8) || hwVersion == 99);
    return wide ? 1 : 3;
}

} // namespace devicestatus
