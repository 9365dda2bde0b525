#pragma once

#include <QImage>
#include <QMainWindow>
#include <QMap>
#include <QSize>
#include <QString>
#include <QTimer>

#include <QList>
#include <QPointer>

#include <atomic>
#include <memory>
#include <mutex>

#include "appsettings.h"
#include "devicestatus.h"
#include "portaccess.h"
#include "querymanager.h"
#include "serialdiscovery.h"

class BluetoothLinks;
class BluetoothSearch;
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
class QInputDialog;
class QMessageBox;
class QStackedWidget;
class UdevMonitor;
class calibrationview;
class cardinfo_dlg;
class SmartCardContext;
class ThreadPost;
class database_dlg;
class documents_dlg;
class settings_dlg;
class database;
class databaseclient;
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
    void currentDeviceChanged() override;
    void updateProgress(int percent, int code, int kind, TachoSocket *link) override;
    void showDocuments(int a, int b) override; // GUI thread
    void chooseSerialUpdateFile() override;
    // The tool dialogs: created on the GUI thread whichever thread asks (a script that raises
    // their event while it handles a link result runs on another thread).
    void showMeasureDialog() override;
    void showB6B7Dialog() override;
    void showTyreCalculator() override;
    void showLogoLoader() override;
    void impulseInResult(TachoSocket *link, int time, int count, int code) override;
    void impulseInStopped(TachoSocket *link, int time, int count, int code) override;
    void setLogoImage(const QByteArray &logo) override; // GUI thread
    void firmwareImage(int kind, QByteArray &data, int manufacturer, int hwVersion, int swVersion,
                       const QString &versionText, const QString &serialText, bool timeFixAsked) override;
    // Values on the pages: the view carries calls from other threads over to the GUI thread.
    void setValue(const QString &name, const ParameterValue &record, int flag) override;
    bool getValue(const QString &name, ParameterValue &record) override;
    void waitingDisconnectMessage(const QString &text, int seconds) override;
    void showMessage(const QString &title, const QString &message, int type, int doexit) override;
    void requestAnswer(int kind, const QString &title, const QString &text,
                       const QStringList &answers) override;
    void requestPinCode(TachoSocket *link) override;
    void pinCodeResult(int value) override;

    // The device side (GUI thread).
    void updateDeviceStatus();
    void setDeviceStatus(const QString &text, DeviceStatus status);
    // Scans the serial ports and creates or removes their links.
    void rescanSerialPorts();
    // What to do about a port this user may not open (empty when every port opens).
    QString portPermissionHint() const;
    // Remembers the port for that hint when this user may not open it; true when so.
    bool noteDeniedPort(const QString &path);
    QString statusText() const { return m_statusText; }
    QString waitingText() const { return m_waitingText; }
    bool watchdogActive() const { return m_watchdogTimer.isActive(); }
    QMessageBox *messageBox() const { return m_messageBox; }
    // The start-up message about the calibration database (damaged, read-only, held by
    // another program); null when there was nothing to say or it has been closed.
    QMessageBox *databaseMessage() const;
    QString lastSavedCalibration() const { return m_lastSavedPath; }
    // The open tool dialogs (GUI thread), null when closed.
    CST_MeasureDlg *measureDialog() const;
    B6B7dialog *b6b7Dialog() const;
    calculatetyre_dlg *tyreDialog() const;
    imageloader_dlg *logoDialog() const;
    // The emulator type choice and the PIN entry as dialogs (shown modal by their slots).
    std::unique_ptr<QInputDialog> makeEmulatorTypeDialog(int &disableIndex);
    std::unique_ptr<QInputDialog> makePinDialog();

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
    void onMBButtonClicked(QAbstractButton *button);
    void currentDeviceUpdatedSlot();
    void UpdateResultSlot(int proc, int error, int dst, TachoSocket *socket);
    void UpdateCancelSlot();
    void waitingDisconnectMessageSLOT(QString message, int time);
    void showMessageSLOT(QString title, QString message, int type, int doexit);
    void ReqestPINCodeSLOT();
    void ResultPINCodeSLOT(int error);
    void measureHidden(int result);
    void B6B7DialogHidden(int result);
    void calculatetyreHidden(int result);
    void imageloaderHidden(int result);
    void timerUpdate();
    void statusLinkActivated(QString link);
    void syncStatus(int error, int tasksremaining);
    void changeTachoEmuType();
    void measureStartStop();
    void hidDeviceStatusChanged(int status);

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
    void buildQuestion(int kind, const QString &title, const QString &text, const QStringList &answers);
    void presentMessageBox();
    bool askClockCorrection();
    void createScreens();
    void showDatabaseList(bool resetFilter);

    std::unique_ptr<Ui::KorvanClass> m_ui;
    mainmenu *m_menu = nullptr; // owned by the stacked widget
    QMessageBox *m_messageBox = nullptr;
    QPointer<QMessageBox> m_databaseMessage;
    QMap<QAbstractButton *, QString> m_answerNames;
    int m_navigationState = 0;
    QString m_statusText;
    QString m_waitingText;
    QTimer m_watchdogTimer;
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
    UdevMonitor *m_udev = nullptr;          // child of the window
    QList<SerialPortRecord> m_ports;
    QStringList m_extraPorts;                 // --port paths, added to every scan
    QMap<QString, TachoSocket *> m_portLinks; // port instance -> its link
    QMap<QString, PortAccess> m_deniedPorts;  // port path -> who may open it
    std::unique_ptr<BluetoothLinks> m_bluetoothLinks;
    std::unique_ptr<BluetoothSearch> m_bluetoothSearch; // stopped before m_bluetoothLinks goes
    std::atomic<TachoSocket *> m_pinLink{nullptr};      // the link that asked for a PIN
    QString m_lastSavedPath;
    bool m_inClockQuestion = false;
    QPointer<autoupdateroutine> m_updater; // a child while a check runs
    std::unique_ptr<InstallerStarter> m_installerStarter;
    ToolDialogs *m_tools = nullptr; // child of the window
};
