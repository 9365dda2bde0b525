#pragma once

#include <QImage>
#include <QInputDialog>
#include <QMainWindow>
#include <QSize>
#include <QString>

#include <QList>
#include <QPointer>

#include <memory>
#include <mutex>

#include "appsettings.h"
#include "deviceconnection.h"
#include "devicestatus.h"
#include "querymanager.h"
#include "scriptmessages.h"
#include "tooldialogs.h"

class FirmwareStore;
class InstallerStarter;
class autoupdateroutine;
class B6B7dialog;
class CST_MeasureDlg;
class ToolDialogs;
class calculatetyre_dlg;
class imageloader_dlg;
class QAbstractButton;
class QCloseEvent;
class QMessageBox;
class QStackedWidget;
class calibrationview;
class cardinfo_dlg;
class SmartCardContext;
class ThreadPost;
class database_dlg;
class documents_dlg;
class settings_dlg;
class database;
class databaseclient;
class SyncHistory;
class indexprogressdialog;
class mainmenu;

namespace Ui {
class KorvanClass;
}

// What the entry point hands to the main window.
struct KorvanOptions
{
    QSize windowSize{1280, 720}; // from the screen's work area (screenmetrics.h)
    bool smallScreen = false;
    QString language;                // "en"/"ru" for this run only; empty: the stored setting
    bool training = false;           // emulated tachograph for this run
    QStringList extraPorts;          // device paths tried as adapter ports besides the scan (--port)
    bool startupUpdateCheck = false; // the silent check of "checkforupdates"; the entry point's choice
};

// The main window and, at the same time, the query manager (QMainWindow first, QueryManager
// second): it owns every screen, the settings and the manager thread, and implements the
// query manager's user-interface operations. Lives on the GUI thread from the entry point to
// the end of the process; the manager and link threads reach it only through the
// QueryManager operations, which carry widget work over as queued signals or invocations.
class Korvan final : public QMainWindow, public QueryManager
{
    Q_OBJECT

  public:
    // The stacked pages, in order.
    enum Page
    {
        PageMenu = 0,
        PageView = 1,
        PageSettings = 2,
        PageDocuments = 3,
        PageDatabase = 4,
        PageCard = 5
    };

    explicit Korvan(const KorvanOptions &options, QWidget *parent = nullptr);
    ~Korvan() override;

    // Query manager operations implemented here (any thread unless noted). Scripts may ask
    // for the two settings below from the manager or a link thread, so they read copies
    // published under a lock by readSettings and writeSettings.
    QString dataFolder() override;
    QString workshopCardNumber() override;
    void loadLanguage(const QString &code) override; // GUI thread
    void currentDeviceChanged() override { emit currentDeviceUpdated(); }
    void updateProgress(int percent, int code, int kind, TachoSocket *link) override
    {
        emit UpdateResult(percent, code, kind, link);
    }
    void showDocuments(int a, int b) override; // GUI thread
    void chooseSerialUpdateFile() override { m_device->chooseSerialUpdateFile(); }
    // The tool dialogs: created on the GUI thread whichever thread asks (a script that raises
    // their event while it handles a link result runs on another thread).
    void showMeasureDialog() override { m_tools->showMeasureDialog(); }
    void showB6B7Dialog() override { m_tools->showB6B7Dialog(); }
    void showTyreCalculator() override { m_tools->showTyreCalculator(); }
    void showLogoLoader() override { m_tools->showLogoLoader(); }
    void impulseInResult(TachoSocket *link, int, int count, int) override
    {
        m_tools->impulseInResult(link, count);
    }
    void impulseInStopped(TachoSocket *link, int, int count, int) override
    {
        m_tools->impulseInStopped(link, count);
    }
    void setLogoImage(const QByteArray &logo) override; // GUI thread
    void firmwareImage(int kind, QByteArray &data, int, int hwVersion, int swVersion,
                       const QString &versionText, const QString &serialText, bool timeFixAsked) override
    {
        m_device->firmwareImage(kind, data, hwVersion, swVersion, versionText, serialText, timeFixAsked);
    }
    // Values on the pages: the view carries calls from other threads over to the GUI thread.
    void setValue(const QString &name, const ParameterValue &record, int flag) override;
    bool getValue(const QString &name, ParameterValue &record) override;
    void waitingDisconnectMessage(const QString &text, int seconds) override
    {
        m_device->waitingDisconnectMessage(text, seconds);
    }
    void showMessage(const QString &title, const QString &message, int type, int doexit) override
    {
        m_messages->showMessage(title, message, type, doexit);
    }
    void requestAnswer(int kind, const QString &title, const QString &text,
                       const QStringList &answers) override
    {
        m_messages->requestAnswer(kind, title, text, answers);
    }
    void requestPinCode(TachoSocket *link) override { m_device->requestPinCode(link); }
    void pinCodeResult(int value) override { m_device->pinCodeResult(value); }

    // The device side (GUI thread).
    void updateDeviceStatus() { m_device->updateDeviceStatus(); }
    void setDeviceStatus(const QString &text, DeviceStatus status)
    {
        m_device->setDeviceStatus(text, status);
    }
    // Scans the serial ports and creates or removes their links.
    void rescanSerialPorts() { m_device->rescanSerialPorts(); }
    // What to do about a port this user may not open (empty when every port opens).
    QString portPermissionHint() const { return m_device->portPermissionHint(); }
    // Remembers the port for that hint when this user may not open it; true when so.
    bool noteDeniedPort(const QString &path) { return m_device->noteDeniedPort(path); }
    QString statusText() const { return m_device->statusText(); }
    QString waitingText() const { return m_device->waitingText(); }
    bool watchdogActive() const { return m_device->watchdogActive(); }
    QMessageBox *messageBox() const { return m_messages->messageBox(); }
    // The start-up message about the calibration database (damaged, read-only, held by
    // another program); null when there was nothing to say or it has been closed.
    QMessageBox *databaseMessage() const;
    QString lastSavedCalibration() const { return m_messages->lastSavedCalibration(); }
    // The open tool dialogs (GUI thread), null when closed.
    CST_MeasureDlg *measureDialog() const { return m_tools->measureDialog(); }
    B6B7dialog *b6b7Dialog() const { return m_tools->b6b7Dialog(); }
    calculatetyre_dlg *tyreDialog() const { return m_tools->tyreDialog(); }
    imageloader_dlg *logoDialog() const { return m_tools->logoDialog(); }
    // The emulator type choice and the PIN entry as dialogs (shown modal by their slots).
    std::unique_ptr<QInputDialog> makeEmulatorTypeDialog(int &disableIndex)
    {
        return m_device->makeEmulatorTypeDialog(disableIndex);
    }
    std::unique_ptr<QInputDialog> makePinDialog() { return m_device->makePinDialog(); }
    // The device side: ports, Bluetooth, the status line's decisions, PIN, firmware progress.
    DeviceConnection *device() const { return m_device.get(); }

    // Operations used by the screens (GUI thread).
    void showMainMenu();
    void setNavigationState(int state);
    int navigationState() const { return m_navigationState; }
    void retranslate();
    void writeSettings();
    void readSettings();
    void setSyncText(const QString &text);
    void showSyncLabel(bool show);
    void triggerSync();
    void requestSync();
    // The account dialog for the settings screen, which gets the result when it is accepted.
    void runAccountDialog(const QString &email);
    // The update check: silent at start-up, with its progress window from the settings
    // screen. While a check runs, a further request only shows its progress window.
    void checkForUpdates(bool silent);
    autoupdateroutine *updater() const; // the running check, or null
    // What starts a verified installer (tests hand in one that runs nothing); set it while
    // no check runs.
    void setInstallerStarter(std::unique_ptr<InstallerStarter> starter);

    AppSettings &settings() { return m_settings; }
    calibrationview *view() const { return m_view; }
    database *db() const { return m_database; }
    FirmwareStore *firmware() const { return m_firmware.get(); }
    ScriptHost *hostConfiguration() const { return m_hostConfiguration.get(); }
    ScriptHost *hostFirstTurnOn() const { return m_hostFirstTurnOn.get(); }
    ScriptHost *hostCalibration() const { return m_hostCalibration.get(); }
    const QImage &certificateEmblem() const { return m_certImage; }
    const QImage &stickerEmblem() const { return m_stickerImage; }
    QString configFolder() const { return m_configFolder; }
    QString appFolder() const { return m_appFolder; }
    QString firmwareFolder() const { return m_firmwareFolder; }
    bool smallScreen() const { return m_smallScreen; }
    bool trainingRun() const { return m_training; }
    int syncMaximum() const { return m_syncMaximum; }

    // The screens: page 0 is the main menu; the other pages hold placeholders until their
    // screens are installed with setPage (the window takes ownership).
    mainmenu *menu() const { return m_menu; }
    settings_dlg *settingsScreen() const { return m_settingsScreen; }
    documents_dlg *documentsScreen() const { return m_documentsScreen; }
    database_dlg *databaseScreen() const { return m_databaseScreen; }
    databaseclient *syncClient() const { return m_syncClient; }
    cardinfo_dlg *cardScreen() const { return m_cardScreen; }
    QStackedWidget *pages() const;
    void setPage(Page page, QWidget *screen);
    Ui::KorvanClass *form() const { return m_ui.get(); }

  signals:
    void currentDeviceUpdated();
    void UpdateResult(int proc, int error, int dst, TachoSocket *socket);
    void curentDeviceDisconnected();

  public slots:
    void onConfigureClick();
    void onFirstClick();
    void onCalibrationClick();
    void onDocumentsClick();
    void onSettingClick();
    void onExitClick();
    void onDBClick();
    void onCardClick();
    void onBackToMainMenu();
    void onMBButtonClicked(QAbstractButton *button) { m_messages->answered(button); }
    void currentDeviceUpdatedSlot() { m_device->updateDeviceStatus(); }
    void UpdateResultSlot(int proc, int error, int dst, TachoSocket *)
    {
        m_device->showUpdateProgress(proc, error, dst);
    }
    void UpdateCancelSlot() { m_device->cancelUpdate(); }
    void waitingDisconnectMessageSLOT(QString message, int time)
    {
        m_device->showWaitingMessage(message, time);
    }
    void showMessageSLOT(QString title, QString message, int type, int doexit)
    {
        m_messages->show(title, message, type, doexit);
    }
    void ReqestPINCodeSLOT() { m_device->askPinCode(); }
    void ResultPINCodeSLOT(int error) { m_device->showPinResult(error); }
    void measureHidden(int result) { m_tools->measureHidden(result); }
    void B6B7DialogHidden(int result) { m_tools->b6b7Hidden(result); }
    void calculatetyreHidden(int result) { m_tools->tyreHidden(result); }
    void imageloaderHidden(int result) { m_tools->logoHidden(result); }
    void timerUpdate() { m_device->timerUpdate(); }
    void statusLinkActivated(QString link) { m_device->statusLinkActivated(link); }
    void syncStatus(int error, int tasksremaining);
    void changeTachoEmuType() { m_device->changeEmulatorType(); }
    void measureStartStop() { m_tools->measureStartStop(); }
    void hidDeviceStatusChanged(int) {}

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    bool applyLanguage(const QString &code); // false: no such language, texts kept
    void restorePlacement(const QSize &startSize);
    void storePlacement();
    void showPage(Page page);
    void publishSharedSettings();
    void setIdentifier532Type();
    void enterView(ScriptHost *host, const QString &modeName, bool allButtons, int navigation);
    void showDeviceStatus(const QString &html, const devicestatus::MenuButtons &buttons);
    void createScreens();
    void showDatabaseList(bool resetFilter);

    std::unique_ptr<Ui::KorvanClass> m_ui;
    mainmenu *m_menu = nullptr; // owned by the stacked widget
    QPointer<QMessageBox> m_databaseMessage;
    int m_navigationState = 0;
    // The navigation state of the calibration page the documents were opened from ("gotodocs"),
    // where their Back returns; -1 when they were opened from elsewhere.
    int m_documentsFromView = -1;
    int m_syncMaximum = 1;
    AppSettings m_settings;
    QImage m_certImage;
    QImage m_stickerImage;
    QString m_configFolder;
    QString m_appFolder;
    QString m_firmwareFolder;
    QString m_languageOverride;
    bool m_smallScreen = false;
    bool m_training = false;
    bool m_workshopNumberDefaulted = false; // no workshop number in the settings file
    // Work that link, script and emulator threads hand to the GUI thread.
    ThreadPost *m_guiThread = nullptr;
    std::mutex m_sharedLock; // guards the two copies below
    QString m_sharedDataFolder;
    QString m_sharedWorkshopNumber;

    calibrationview *m_view = nullptr; // page 1, owned by the stacked widget
    // Pages 2 to 4, owned by the stacked widget; created once the database exists.
    settings_dlg *m_settingsScreen = nullptr;
    documents_dlg *m_documentsScreen = nullptr;
    database_dlg *m_databaseScreen = nullptr;
    cardinfo_dlg *m_cardScreen = nullptr; // page 5, owned by the stacked widget
    // The process's PC/SC context, shared by the card screen and its reader thread. The
    // destructor removes the card screen (which joins a running read) before this goes.
    std::unique_ptr<SmartCardContext> m_smartCard;
    std::unique_ptr<ScriptHost> m_hostFirstTurnOn;
    std::unique_ptr<ScriptHost> m_hostConfiguration;
    std::unique_ptr<ScriptHost> m_hostCalibration;
    std::unique_ptr<FirmwareStore> m_firmware;
    std::unique_ptr<indexprogressdialog> m_indexProgress;
    database *m_database = nullptr;         // child of the window
    databaseclient *m_syncClient = nullptr; // child of the window
    SyncHistory *m_syncHistory = nullptr;   // child of the window
    QPointer<autoupdateroutine> m_updater;  // a child while a check runs
    std::unique_ptr<InstallerStarter> m_installerStarter;
    ToolDialogs *m_tools = nullptr; // child of the window
    // Goes with the members, before the query manager base: its Bluetooth search is stopped
    // in the destructor before the manager thread.
    std::unique_ptr<DeviceConnection> m_device;
    std::unique_ptr<ScriptMessages> m_messages;
};
