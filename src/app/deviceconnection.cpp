/*
 * Connects the main window to the query manager's device links. rescanSerialPorts keeps one link
 * per present serial port and records ports this user cannot open. updateDeviceStatus gathers the
 * current link's facts and lets devicestatus::decide pick an action: normal work, a firmware
 * upload, the clock question, or a wrong-protocol or no-device text. setDeviceStatus adds the
 * allowed menu buttons, and showStatus emits the resulting signals. A single-shot watchdog reruns
 * the decision 30 s after upload progress stops or when a waiting message ends. Calls from other
 * threads store their arguments and run the rest through m_guiThread.
 */
#include "deviceconnection.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <algorithm>

#include "appsettings.h"
#include "bluetoothlinks.h"
#include "bluetoothsearch.h"
#include "emu_socket.h"
#include "firmwarestore.h"
#include "languagetexts.h"
#include "log.h"
#include "querymanager.h"
#include "threadpost.h"
#include "udevmonitor.h"

DeviceConnection::DeviceConnection(QueryManager &manager, FirmwareStore *firmware, AppSettings &settings,
                                   ThreadPost &guiThread, QWidget *window, const QStringList &extraPorts)
    : m_manager(manager), m_firmware(firmware), m_settings(settings), m_guiThread(guiThread),
      m_window(window), m_extraPorts(extraPorts)
{
    m_openFolder = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    // Single-shot: each upload step or waiting message restarts it, so it fires only after that
    // long without news.
    m_watchdogTimer.setSingleShot(true);
    connect(&m_watchdogTimer, &QTimer::timeout, this, &DeviceConnection::timerUpdate);
}

DeviceConnection::~DeviceConnection()
{
    // The search is stopped explicitly before m_bluetoothLinks goes, because the search was built
    // with a raw pointer to those links.
    stopBluetoothSearch();
}

// ---- device search ----

void DeviceConnection::rescanSerialPorts()
{
    QList<SerialPortRecord> added;
    QList<SerialPortRecord> removed;
    // The present devices plus the --port paths form the list. scanSerialPorts compares it with
    // m_ports and reports which records were added and which were removed.
    QList<SerialDevice> present = presentSerialDevices();
    addGivenPorts(present, m_extraPorts);
    scanSerialPorts(m_ports, added, removed, m_settings.checkAllComPorts != 0, present);
    bool deniedChanged = false;
    // A removed port loses its link (by instance id) and its denied entry (by path). An added port
    // gets a link when the manager creates one, and is checked for permission.
    for (const SerialPortRecord &port : std::as_const(removed)) {
        if (TachoSocket *link = m_portLinks.take(port.instanceId))
            m_manager.removeLink(link);
        deniedChanged |= m_deniedPorts.remove(port.path) > 0;
    }
    for (const SerialPortRecord &port : std::as_const(added)) {
        if (TachoSocket *link = m_manager.addLink(port.description, port.path))
            m_portLinks.insert(port.instanceId, link);
        deniedChanged |= noteDeniedPort(port.path);
    }
    TachoSocket *current = m_manager.currentLink();
    // The permission hint only shows while no link is connected, so the status is redone only
    // then, and only when the set of denied ports changed.
    if (deniedChanged && !(current && current->isConnected()))
        updateDeviceStatus();
}

void DeviceConnection::watchSerialDevices()
{
    // Only one monitor is ever created; repeated calls do nothing.
    if (m_udev)
        return;
    m_udev = new UdevMonitor(this);
    connect(m_udev, &UdevMonitor::devicesChanged, this, &DeviceConnection::rescanSerialPorts);
}

void DeviceConnection::startBluetoothSearch()
{
    // A second start keeps the running search. After stopBluetoothSearch, a new start replaces
    // m_bluetoothLinks as well.
    if (m_bluetoothSearch)
        return;
    m_bluetoothLinks = std::make_unique<BluetoothLinks>(&m_manager);
    m_bluetoothSearch = std::make_unique<BluetoothSearch>(m_bluetoothLinks.get());
    m_bluetoothSearch->start();
}

void DeviceConnection::stopBluetoothSearch()
{
    if (m_bluetoothSearch)
        m_bluetoothSearch->stop();
    m_bluetoothSearch.reset();
}

bool DeviceConnection::noteDeniedPort(const QString &path)
{
    // The link would retry this port for ever without saying why: tell the user once what
    // to do, for as long as the port is there.
    const PortAccess access = serialPortAccess(path);
    // An openable port returns false and leaves m_deniedPorts unchanged; a port already listed is
    // overwritten with its current access.
    if (!access.denied)
        return false;
    log(LogError, "Serial port %s: no permission (owner %s, group %s, mode %04o)\n", qUtf8Printable(path),
        qUtf8Printable(access.owner), qUtf8Printable(access.group), access.mode);
    m_deniedPorts.insert(path, access);
    return true;
}

QString DeviceConnection::portPermissionHint() const
{
    if (m_deniedPorts.isEmpty())
        return {};
    // Only the first denied port in path order (QMap sorts its keys) is described. The hint's
    // arguments fill the translated text's placeholders one by one.
    const auto first = m_deniedPorts.constBegin();
    const PortHint hint = portAccessHint(first.key(), first.value());
    QString text = translate(hint.key);
    for (const QString &argument : hint.arguments)
        text = text.arg(argument);
    return text;
}

// ---- the current device ----

bool DeviceConnection::askClockCorrection()
{
    QMessageBox box(QMessageBox::Question, translate(QStringLiteral("$L_ClockFix_title")),
                    translate(QStringLiteral("$L_ClockFix_question")), QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("clockQuestion"));
    QPushButton *yes = box.addButton(translate(QStringLiteral("$L_Yes")), QMessageBox::YesRole);
    box.addButton(translate(QStringLiteral("$L_No")), QMessageBox::NoRole);
    connect(this, &DeviceConnection::deviceDisconnected, &box, &QMessageBox::reject);
    box.exec();
    return box.clickedButton() == yes;
}

void DeviceConnection::updateDeviceStatus()
{
    // askClockCorrection runs a nested event loop in which link events can call this again. Such
    // calls are ignored, and the answer path rereads the state instead.
    if (m_inClockQuestion)
        return; // the open question works the state out when it is answered

    TachoSocket *link = m_manager.currentLink();
    DeviceFacts facts;
    facts.connected = link && link->isConnected();
    if (facts.connected) {
        facts.vu = link->identity();
        facts.timeFixAsked = link->timeFixAsked();
        facts.pcTime = QDateTime::currentSecsSinceEpoch();
        // Only a VU whose manufacturer is 1, and only with a firmware store, gets an update kind;
        // every other VU keeps the default.
        if (facts.vu.manufacturer == 1 && m_firmware)
            facts.updateKind = m_firmware->chooseUpdateKind(facts.vu);
    }
    DeviceDecision decision = devicestatus::decide(facts);

    // A connected device ends any waiting message and the watchdog, and forgets a firmware chosen
    // earlier, before the decision is acted on.
    if (facts.connected) {
        if (m_firmware)
            m_firmware->clearChosenFirmware();
        m_watchdogTimer.stop();
        m_waitingText.clear();
    }

    // The answer only settles the clock part. A yes is stored on the link, then the facts are
    // decided again with that flag, so the second decision may still be an upload or normal work.
    if (decision.askClock) {
        m_inClockQuestion = true;
        const bool yes = askClockCorrection();
        m_inClockQuestion = false;
        // The link may have gone while the question was open.
        if (m_manager.currentLink() != link)
            return updateDeviceStatus();
        if (yes)
            link->setTimeFixAsked(true);
        facts.timeFixAsked = link->timeFixAsked();
        decision = devicestatus::decide(facts);
    }

    switch (decision.action) {
    case DeviceAction::UploadComponent: {
        // Example: kind 4 shows the logo text; kind 2 shows step 3 at 0 %. The watchdog reruns the
        // decision if no progress arrives within 30 s.
        m_manager.startFirmwareUpload(link, decision.kind);
        const QString text =
            decision.kind == 4
                ? translate(QStringLiteral("$TEXT_MiravoUpdatingLogo")).arg(0)
                : translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(decision.kind + 1).arg(0);
        setDeviceStatus(text, Busy);
        m_watchdogTimer.start(30000);
        return;
    }
    case DeviceAction::OldFirmware:
        // The "connected" event is still raised, but the Disconnected status also emits
        // deviceDisconnected.
        m_manager.handleEvent(QStringLiteral("connected"), 0, QString());
        setDeviceStatus(translate(QStringLiteral("$TEXT_ERROR_KV_ERROR_WRONG_PROTOCOL")), Disconnected);
        return;
    case DeviceAction::TimeFixUpload:
        // The clock correction is sent as upload kind 0 and shown as step 1.
        m_manager.startFirmwareUpload(link, 0);
        setDeviceStatus(translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(1).arg(0), Busy);
        m_watchdogTimer.start(30000);
        return;
    case DeviceAction::Normal: {
        // deviceReady follows the manager's "connected" event, in that order.
        m_manager.handleEvent(QStringLiteral("connected"), 0, QString());
        emit deviceReady(facts.vu);
        // Texts from the device go into rich text: escaped, so that they show as they are.
        const QString text = translate(QStringLiteral("$TEXT_Miravo"))
                                 .arg(facts.vu.serialText.toHtmlEscaped())
                                 .arg(facts.vu.hwVersion)
                                 .arg(facts.vu.versionText.toHtmlEscaped())
                                 .arg(facts.vu.swVersion)
                                 .arg(facts.vu.ident0202)
                                 .arg(facts.vu.ident1702);
        setDeviceStatus(text, decision.status);
        return;
    }
    case DeviceAction::OtherFamily: {
        m_manager.handleEvent(QStringLiteral("connected"), 0, QString());
        // For another family, only the trimmed, escaped version and serial are shown, with Limited
        // status and its buttons.
        const QString text = translate(QStringLiteral("$TEXT_UnknownTacho"))
                                 .arg(facts.vu.versionText.trimmed().toHtmlEscaped(),
                                      facts.vu.serialText.trimmed().toHtmlEscaped());
        setDeviceStatus(text, Limited);
        return;
    }
    case DeviceAction::NoDevice:
        // NoDevice leaves the switch and takes the shared disconnect path below.
        break;
    }

    // deviceLost comes before the "disconnected" event, and the error is read only after that
    // event.
    emit deviceLost();
    m_manager.handleEvent(QStringLiteral("disconnected"), 0, QString());
    const int error = m_manager.lastError();
    const QString errorText = translate(devicestatus::errorKey(error));
    // Some errors end a waiting message early; otherwise the waiting text stays in front of the
    // error.
    if (devicestatus::errorClearsWaiting(error))
        m_waitingText.clear();
    const QString hint = portPermissionHint();
    // Priority: the waiting text first, then the permission hint (only when the error is the plain
    // disconnected one), then the error text.
    if (!m_waitingText.isEmpty())
        setDeviceStatus(m_waitingText, Busy);
    else if (!hint.isEmpty() && devicestatus::errorKey(error) == QLatin1String("$TEXT_ERROR_DISCONNECTED"))
        setDeviceStatus(hint, Disconnected);
    else
        setDeviceStatus(errorText, Disconnected);
}

void DeviceConnection::setDeviceStatus(const QString &text, DeviceStatus status)
{
    VuIdentity vu;
    // The hardware version is 0 when the manager has no identity; menuButtons combines it with the
    // status.
    const int hw = m_manager.currentIdentity(vu) ? vu.hwVersion : 0;
    showStatus(text, status, devicestatus::menuButtons(status, hw));
}

void DeviceConnection::showStatus(const QString &text, DeviceStatus status,
                                  const devicestatus::MenuButtons &buttons)
{
    // Emitted before the buttons change, this closes an open PIN entry, its error box or the clock
    // question.
    if (status == Disconnected)
        emit deviceDisconnected();
    m_menuButtons = buttons;

    const QString html = devicestatus::statusHtml(text, status, m_manager.emulatorMode());
    // m_statusText holds only working-device lines. A changed Limited or Ready line counts as a
    // new device and resets the active host and the link's queue, while an identical line does
    // nothing. Busy and Disconnected lines leave it alone, so the same VU shown again after one of
    // them is not rebuilt.
    if ((status == Limited || status == Ready) && html != m_statusText) {
        // Another VU (or new data of this one): its pages must be built afresh.
        emit newDeviceArrived();
        m_manager.setActiveHost(nullptr);
        if (TachoSocket *link = m_manager.currentLink())
            link->clearQueue();
        m_statusText = html;
    }
    m_statusHtml = html;
    emit statusChanged(html, m_menuButtons);
}

void DeviceConnection::timerUpdate()
{
    // Clearing the waiting text first lets updateDeviceStatus show the device's real state.
    m_waitingText.clear();
    updateDeviceStatus();
}

void DeviceConnection::waitingDisconnectMessage(const QString &text, int seconds)
{
    // Callable from any thread: only the translated text and the seconds cross over, and the timer
    // and state are touched on the GUI thread.
    m_guiThread.run([this, message = translate(text), seconds] { showWaitingMessage(message, seconds); });
}

void DeviceConnection::showWaitingMessage(const QString &message, int seconds)
{
    m_waitingText = translate(message);
    m_watchdogTimer.setSingleShot(true);
    // Negative seconds become 0, so the timer fires on the next pass of the event loop.
    m_watchdogTimer.start(qMax(0, seconds) * 1000);
    TachoSocket *link = m_manager.currentLink();
    // A connected device keeps its status line; the waiting text shows only while nothing is
    // connected.
    if (!link || !link->isConnected())
        updateDeviceStatus();
}

void DeviceConnection::statusLinkActivated(const QString &link)
{
    // Links in the status line: "hardware" opens the firmware folder; "changetype" acts only in
    // training mode with an emulator present.
    if (link == QLatin1String("hardware")) {
        openFirmwareFolder();
    } else if (link == QLatin1String("changetype")) {
        if (m_manager.emulatorMode() && m_manager.emulator())
            changeEmulatorType();
    }
}

void DeviceConnection::openFirmwareFolder()
{
    if (!m_firmware)
        return;
    const QString folder = m_firmware->firmwareFolder();
    // The folder is created first, so the file manager has something to open.
    QDir().mkpath(folder);
    if (m_openFolder && m_openFolder(QUrl::fromLocalFile(folder)))
        return;
    // No file manager (a bare desktop, a kiosk): the master can still go there by hand.
    QMessageBox box(
        QMessageBox::Information, translate(QStringLiteral("$L_FirmwareFolder_title")),
        translate(QStringLiteral("$L_FirmwareFolder_where")).arg(QDir::toNativeSeparators(folder)),
        QMessageBox::Ok, m_window);
    box.setObjectName(QStringLiteral("firmwareFolderMessage"));
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

// ---- PIN codes ----

void DeviceConnection::requestPinCode(TachoSocket *link)
{
    // Atomic because a link thread stores it while askPinCode reads it on the GUI thread. A second
    // request before the dialog runs replaces the first link.
    m_pinLink = link;
    m_guiThread.run([this] { askPinCode(); });
}

void DeviceConnection::pinCodeResult(int value)
{
    m_guiThread.run([this, value] { showPinResult(value); });
}

std::unique_ptr<QInputDialog> DeviceConnection::makePinDialog()
{
    auto dialog = std::make_unique<QInputDialog>(m_window);
    dialog->setObjectName(QStringLiteral("pinDialog"));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(translate(QStringLiteral("$L_INPUTPINCODE_TITLE")));
    dialog->setLabelText(translate(QStringLiteral("$L_INPUTPINCODE")));
    dialog->setTextValue(QString());
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("\t") + translate(QStringLiteral("$L_Ok")) + QStringLiteral("\t"));
    dialog->setCancelButtonText(translate(QStringLiteral("$L_Cancel")));
    if (m_window)
        dialog->resize(m_window->width() / 2, m_window->height() / 2);
    return dialog;
}

void DeviceConnection::askPinCode()
{
    // The link is read before exec, and the manager is asked again afterwards whether it still has
    // it, since it may be removed while the dialog is open.
    TachoSocket *link = m_pinLink.load();
    std::unique_ptr<QInputDialog> dialog = makePinDialog();
    // A disconnect closes the entry as rejected, which sends an empty PIN below.
    connect(this, &DeviceConnection::deviceDisconnected, dialog.get(), &QDialog::reject);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString pin = dialog->textValue();
    // The dialog is destroyed before any warning box opens.
    dialog.reset();

    // Accepted PINs are 4 to 8 ASCII digits. "-123" has four characters and converts, but the
    // digit check rejects it.
    bool digits = false;
    pin.toLongLong(&digits, 10);
    const bool acceptable =
        digits && pin.size() >= 4 && pin.size() <= 8 &&
        std::all_of(pin.begin(), pin.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (accepted && acceptable) {
        if (m_manager.containsLink(link))
            link->setPinCode(pin);
        return;
    }
    // Cancel or a disconnect sends an empty PIN without a warning. An accepted but unacceptable
    // PIN warns first and then also sends an empty PIN, so the link always gets an answer.
    if (accepted) {
        QMessageBox warning(QMessageBox::Warning, translate(QStringLiteral("$L_PINERROR_TITLE")),
                            translate(QStringLiteral("$L_PININACCEPTABLE")));
        warning.setObjectName(QStringLiteral("pinError"));
        connect(this, &DeviceConnection::deviceDisconnected, &warning, &QMessageBox::accept);
        warning.exec();
    }
    if (m_manager.containsLink(link))
        link->setPinCode(QString());
}

void DeviceConnection::showPinResult(int error)
{
    // 0 shows nothing, 3 means an incorrect PIN, and any other value gets the "cannot process"
    // text.
    if (error == 0)
        return;
    const QString text = error == 3 ? translate(QStringLiteral("$L_PININCORRECT"))
                                    : translate(QStringLiteral("$L_PINCANTPROCESS"));
    emit messageRequested(translate(QStringLiteral("$L_PINERROR_TITLE")), text, 1, 0);
}

// ---- training: the emulated VU's type ----

std::unique_ptr<QInputDialog> DeviceConnection::makeEmulatorTypeDialog(int &disableIndex)
{
    QStringList names;
    // Names come from $L_EMU_DEVTYPE_0, _1 and so on, up to the first empty translation, and the
    // disable entry is added last. Example: three translated names take indices 0 to 2, and
    // disableIndex becomes 3.
    for (int i = 0;; ++i) {
        const QString name = translate(QStringLiteral("$L_EMU_DEVTYPE_%1").arg(i));
        if (name.isEmpty())
            break;
        names << name;
    }
    disableIndex = int(names.size());
    names << translate(QStringLiteral("$L_EMU_DEVTYPE_DISABLE"));

    auto dialog = std::make_unique<QInputDialog>(m_window);
    dialog->setObjectName(QStringLiteral("emulatorTypeDialog"));
    dialog->setWindowTitle(translate(QStringLiteral("$L_EMU_DEVLIST")));
    dialog->setLabelText(translate(QStringLiteral("$L_EMU_DEVLIST")));
    dialog->setComboBoxItems(names);
    dialog->setOption(QInputDialog::UseListViewForComboBoxItems, true);
    const int type = m_manager.emulatorDeviceType();
    // The current type is preselected only when it is among the listed names.
    if (type >= 0 && type < disableIndex)
        dialog->setTextValue(names.at(type));
    dialog->setOkButtonText(QStringLiteral("\t") + translate(QStringLiteral("$L_Ok")) + QStringLiteral("\t"));
    dialog->setCancelButtonText(translate(QStringLiteral("$L_Cancel")));
    if (m_window)
        dialog->resize(m_window->width() / 2, m_window->height() / 2);
    return dialog;
}

void DeviceConnection::changeEmulatorType()
{
    int disableIndex = 0;
    std::unique_ptr<QInputDialog> dialog = makeEmulatorTypeDialog(disableIndex);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList names = dialog->comboBoxItems();
    // The choice is found by its text among the items; -1 (no match) does nothing.
    const int v = int(names.indexOf(dialog->textValue()));
    dialog.reset();
    if (v < 0)
        return;
    // The disable entry turns training off in the settings and the manager. Any other choice
    // stores the type and drops the emulator's connection, so the manager handles a disconnect of
    // the old type.
    if (v == disableIndex) {
        m_settings.emulationMode = 0;
        m_manager.setEmulatorMode(false);
        emit trainingSwitchedOff();
    } else {
        m_settings.emulationSocketType = v;
        m_manager.setEmulatorDeviceType(v);
        if (auto *emu = dynamic_cast<emu_socket *>(m_manager.emulator())) {
            emu->setDeviceType(v);
            emu->disconnect();
            m_manager.linkDisconnected(emu);
        }
    }
    // Emitted for both branches, since each one changed the settings.
    emit settingsChanged();
}

// ---- firmware ----

void DeviceConnection::firmwareImage(int kind, QByteArray &data, int hwVersion, int swVersion,
                                     const QString &versionText, const QString &serialText, bool timeFixAsked)
{
    // Runs on the link thread; without a firmware store the link gets an empty image.
    data = m_firmware
               ? m_firmware->firmwareImage(kind, hwVersion, swVersion, versionText, serialText, timeFixAsked)
               : QByteArray();
}

void DeviceConnection::chooseSerialUpdateFile()
{
    // Reached through a page button's event: carried to the GUI thread when a script raised
    // it from another thread.
    m_guiThread.run([this] {
        // The link is the script's. After the dialog the upload starts only if the script's link
        // is still the same one.
        TachoSocket *link = m_manager.scriptLinkOf();
        QString serial;
        if (link)
            serial = link->identity().serialText;
        const QString file = QFileDialog::getOpenFileName(
            m_window, translate(QStringLiteral("$L_FirmwareFile_title")), m_manager.dataFolder(),
            translate(QStringLiteral("$L_FirmwareFile_filter")));
        if (file.isEmpty() || !m_firmware)
            return;
        // The serial is passed only when there was a link to take it from.
        if (m_firmware->pickSerialUpdateFile(file, link ? &serial : nullptr) &&
            m_manager.scriptLinkOf() == link)
            m_manager.startFirmwareUpload(link, 0);
    });
}

void DeviceConnection::showUpdateProgress(int proc, int error, int dst)
{
    if (error == KV_ERROR_DATA_BROKEN) {
        // The link had no image to send for this step: nothing will follow, so the watchdog
        // must not bring the same upload (and "0 %") back every 30 seconds. The text says where
        // the file belongs.
        m_watchdogTimer.stop();
        const QString folder =
            m_firmware ? QDir::toNativeSeparators(m_firmware->firmwareFolder()) : QString();
        const QString text =
            translate(QStringLiteral("$TEXT_FirmwareImageMissing")).arg(dst + 1).arg(folder.toHtmlEscaped());
        // The VU was not touched and stays connected: it is worked with as before the update,
        // so the mode buttons come back. A clock correction that could not be loaded is no
        // longer pending; the question comes again when the VU is worked out again.
        devicestatus::MenuButtons buttons;
        TachoSocket *link = m_manager.currentLink();
        if (link && link->isConnected()) {
            link->setTimeFixAsked(false);
            DeviceFacts facts;
            facts.connected = true;
            facts.vu = link->identity();
            // Decided without an update kind or the clock flag, so a VU of the usual kinds gets
            // its normal buttons; otherwise the buttons stay empty.
            const DeviceDecision normal = devicestatus::decide(facts);
            if (normal.action == DeviceAction::Normal || normal.action == DeviceAction::OtherFamily)
                buttons = devicestatus::menuButtons(normal.status, facts.vu.hwVersion);
        }
        showStatus(text, Disconnected, buttons);
        return;
    }
    // -1 is shown as 100 %.
    const int percent = proc == -1 ? 100 : proc;
    QString text;
    // A firmware chosen by serial shows one progress value without step numbers; dst 4 is the
    // logo; any other dst shows step dst+1.
    if (m_firmware && !m_firmware->chosenFirmwareSerial().isEmpty())
        text = translate(QStringLiteral("$TEXT_MiravoUpdatingNoSteps")).arg(percent);
    else if (dst == 4)
        text = translate(QStringLiteral("$TEXT_MiravoUpdatingLogo")).arg(percent);
    else
        text = translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(dst + 1).arg(percent);
    setDeviceStatus(text, Busy);
    // Every progress report restarts the 30 s watchdog. The interval is set again because
    // showWaitingMessage may have started the timer with another one.
    m_watchdogTimer.stop();
    m_watchdogTimer.setInterval(30000);
    m_watchdogTimer.start();
}

void DeviceConnection::cancelUpdate()
{
    // Cancelling means dropping the current link's connection; without a link nothing happens.
    if (TachoSocket *link = m_manager.currentLink())
        link->disconnect();
}
