#include "korvan.h"

#include "databaseclient.h"
#include "dblogindialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <iterator>

#include "calibrationsaver.h"
#include "calibrationview.h"
#include "cardinfo_dlg.h"
#include "database.h"
#include "databasenotice.h"
#include "database_companies.h"
#include "database_dlg.h"
#include "deviceconnection.h"
#include "documents_dlg.h"
#include "firmwarestore.h"
#include "querymanagerhooks.h"
#include "indexprogressdialog.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "mainmenu.h"
#include "paths.h"
#include "scripthost.h"
#include "settings_dlg.h"
#include "synchistory.h"
#include "autoupdateroutine.h"
#include "installerstarter.h"
#include "smartcard.h"
#include "threadpost.h"
#include "tooldialogs.h"
#include "ui_korvan.h"
#include "version.h"

namespace {

struct NavigationEntry
{
    const char *key;
    const char *picture;
};

constexpr NavigationEntry Navigation[] = {
    {"$STATE_mainmenu", ":/data/images/nhome.png"},
    {"$STATE_configure", ":/data/images/nconfiguration.png"},
    {"$STATE_first_turnon", ":/data/images/nfirstturnon.png"},
    {"$STATE_calibration", ":/data/images/ncalibration.png"},
    {"$STATE_documents", ":/data/images/ndocument.png"},
    {"$STATE_settings", ":/data/images/nsettings.png"},
    {"$STATE_cardinfo", ":/data/images/ncardinfo.png"},
    {"$STATE_database", ":/data/images/ndatabase.png"},
};

int availableScreenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry().height() : 0;
}

} // namespace

Korvan::Korvan(const KorvanOptions &options, QWidget *parent)
    : QMainWindow(parent), QueryManager(makeQueryManagerHooks()), m_ui(std::make_unique<Ui::KorvanClass>()),
      m_languageOverride(options.language), m_smallScreen(options.smallScreen), m_training(options.training)
{
    m_guiThread = new ThreadPost(this);
    // Folders. The window placement lives in the platform's settings store, not here.
    m_configFolder = paths::configFolder();
    m_appFolder = QCoreApplication::applicationDirPath();
    QDir().mkpath(m_configFolder);

    // Form and main menu (page 0).
    m_ui->setupUi(this);
    QPalette header(devicestatus::headerColour());
    header.setColor(QPalette::Window, devicestatus::headerColour());
    header.setColor(QPalette::Base, Qt::white);
    header.setColor(QPalette::Text, Qt::black);
    header.setColor(QPalette::WindowText, Qt::black);
    m_ui->widget->setPalette(header);
    m_ui->status_label->setTextFormat(Qt::RichText);
    // A VU's identification is longer than the header is wide in Russian: wrap it rather than
    // cut it off under the logo.
    m_ui->status_label->setWordWrap(true);
    if (auto *header = qobject_cast<QGridLayout *>(m_ui->widget->layout())) {
        int row = 0, column = 0, rows = 0, columns = 0;
        const int index = header->indexOf(m_ui->widget_3);
        if (index >= 0) {
            header->getItemPosition(index, &row, &column, &rows, &columns);
            header->setColumnStretch(column, 1); // the texts get the width, not the spacer
        }
    }
    m_ui->sync_status_label->setTextFormat(Qt::RichText);
    m_menu = new mainmenu(this);
    m_ui->stackedWidget->addWidget(m_menu);

    readSettings();

    // The other pages, in page order: the calibration view, then placeholders that the
    // other screens replace (setPage) when they exist.
    m_view = new calibrationview(this);
    m_view->setObjectName(QStringLiteral("calibrationview"));
    m_ui->stackedWidget->addWidget(m_view);
    setView(m_view);
    m_tools = new ToolDialogs(*this, this, *m_guiThread, m_settings, m_view);
    connect(m_tools, &ToolDialogs::settingsChanged, this, &Korvan::writeSettings);
    for (int page = PageSettings; page <= PageCard; ++page) {
        auto *placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("placeholder_%1").arg(page));
        m_ui->stackedWidget->addWidget(placeholder);
    }
    connect(m_view, &calibrationview::backToMenuRequested, this, &Korvan::onBackToMainMenu);
    connect(m_view, &calibrationview::saveRequested, this,
            [this] { calibrationsaver::saveWithDialog(this, *m_view, dataFolder()); });
    connect(m_view, &calibrationview::loadRequested, this,
            [this] { calibrationsaver::loadWithDialog(this, *m_view, dataFolder()); });
    connect(m_view, &calibrationview::exportNkmCsvRequested, this, [this] {
        VuIdentity vu;
        const int hw = currentIdentity(vu) ? vu.hwVersion : -1;
        calibrationsaver::exportNkmCsv(this, *m_view, dataFolder(), hw);
    });

    // The firmware folder and images before the device side, which asks them about every VU.
    m_firmwareFolder = m_settings.calibrationFolder + QStringLiteral("/firmware");
    QDir().mkpath(m_firmwareFolder);
    m_firmware = std::make_unique<FirmwareStore>(m_firmwareFolder);
    m_firmware->syncLocalFirmware();
    m_firmware->loadFirmwareSets();
    m_firmware->loadFixedFirmware();
    m_device = std::make_unique<DeviceConnection>(*this, m_firmware.get(), m_settings, *m_guiThread, this,
                                                  options.extraPorts);
    connect(m_device.get(), &DeviceConnection::statusChanged, this, &Korvan::showDeviceStatus);
    connect(m_device.get(), &DeviceConnection::deviceDisconnected, this, &Korvan::curentDeviceDisconnected);
    connect(m_device.get(), &DeviceConnection::newDeviceArrived, this, [this] {
        if (m_ui->stackedWidget->currentIndex() == PageView)
            showMainMenu();
    });
    connect(m_device.get(), &DeviceConnection::deviceReady, m_tools, &ToolDialogs::sendOwedStop);
    connect(m_device.get(), &DeviceConnection::deviceLost, m_tools, &ToolDialogs::closeB6B7Dialog);
    connect(m_device.get(), &DeviceConnection::messageRequested, this, &Korvan::showMessageSLOT);
    connect(m_device.get(), &DeviceConnection::trainingSwitchedOff, this, [this] {
        m_training = false;
        if (m_settingsScreen) {
            m_settingsScreen->setTrainingRun(false);
            m_settingsScreen->loadFromMain(); // its training box follows
        }
    });
    connect(m_device.get(), &DeviceConnection::settingsChanged, this, &Korvan::writeSettings);

    // Messages and questions of the scripts; types 2 and 3 save the calibration file first.
    m_messages = std::make_unique<ScriptMessages>(
        *this, *m_guiThread, this, [this](bool calibration, calibrationsaver::AutoSaveResult &result) {
            if (!m_view)
                return false;
            result = calibrationsaver::autoSave(*m_view, calibration ? 1 : 0, emulatorMode(), m_configFolder,
                                                dataFolder(), m_database);
            return true;
        });
    connect(m_messages.get(), &ScriptMessages::calibrationRecorded, this, &Korvan::requestSync);
    connect(m_messages.get(), &ScriptMessages::leaveRequested, this, [this] {
        showPage(PageMenu);
        setActiveHost(nullptr);
        showMainMenu();
    });

    // Always queued: the query manager reports device changes while holding its lock, and the
    // status update may call into a script host, whose lock comes first in the lock order.
    connect(this, &Korvan::currentDeviceUpdated, this, &Korvan::currentDeviceUpdatedSlot,
            Qt::QueuedConnection);
    connect(this, &Korvan::UpdateResult, this, &Korvan::UpdateResultSlot);
    connect(m_ui->status_label, &QLabel::linkActivated, this, &Korvan::statusLinkActivated);

    setEmulatorDeviceType(m_settings.emulationSocketType);
    setEmulatorMode(m_settings.emulationMode != 0 || m_training);

    // Serial ports now and whenever devices come or go (udev, or a rescan timer without it).
    m_device->rescanSerialPorts();
    m_device->watchSerialDevices();

    // The three mode hosts; none is active until a screen is entered.
    m_hostFirstTurnOn = createHost(this, QStringLiteral("firstturnon"), true);
    m_hostConfiguration = createHost(this, QStringLiteral("configuration"), true);
    m_hostCalibration = createHost(this, QStringLiteral("calibration"), true);

    if (!m_languageOverride.isEmpty()) {
        applyLanguage(m_languageOverride); // this run only: the stored setting stays
    } else if (!applyLanguage(m_settings.language)) {
        // A stored code without texts (a hand-edited file) would leave every label empty.
        m_settings.language = SettingsFile::languageOfLocale(QLocale::system());
        applyLanguage(m_settings.language);
    }

    // The settings were read before any texts existed, so a default workshop code got no
    // prefix; give it the prefix of the language now in effect.
    if (m_workshopNumberDefaulted)
        m_settings.ownerCode = translate(QStringLiteral("$L_FBUNumberPrefix")) + m_settings.ownerFbuNumber;

    showMainMenu();
    restorePlacement(options.windowSize);

    m_indexProgress = std::make_unique<indexprogressdialog>(this);
    m_database = new database([this] { return dataFolder(); }, this, m_indexProgress.get());
    m_syncClient = new databaseclient(
        m_database, [this] { return dataFolder(); }, this);
    m_syncClient->setAccount(m_settings.accessEmail, m_settings.accessToken);
    connect(m_syncClient, &databaseclient::syncStatus, this, &Korvan::syncStatus);
    connect(m_syncClient, &databaseclient::statusText, this, &Korvan::setSyncText);
    m_syncHistory = new SyncHistory(*m_syncClient, m_database, this);
    createScreens();
    // Said once the window is up: the file was damaged and replaced, cannot be written, or
    // is held by another program.
    if (const QString notice = databasenotice::openText(m_database->openReport()); !notice.isEmpty())
        QTimer::singleShot(0, this,
                           [this, notice] { m_databaseMessage = databasenotice::show(this, notice); });

    m_ui->sync_status_label->hide();
    setSyncText(translate(QStringLiteral("$L_SYNC_TASK_WAITING")));
    if (m_settings.autoSync != 0 && !m_settings.accessEmail.isEmpty())
        triggerSync();

    // The Bluetooth search runs for the life of the window; without an adapter it finds
    // nothing and says so once in the log.
    m_device->startBluetoothSearch();

    startManagerThread();

    m_installerStarter = std::make_unique<PkexecStarter>();
    if (options.startupUpdateCheck && m_settings.checkForUpdates != 0)
        checkForUpdates(true);
}

Korvan::~Korvan()
{
    // Nothing may call into the window's parts while they go: the search and the manager
    // thread stop first, and no script stays active for the links' results.
    m_device->stopBluetoothSearch();
    stopManagerThread();
    delete m_cardScreen; // its reader thread uses m_smartCard, a member that goes before the pages
    m_cardScreen = nullptr;
    setActiveHost(nullptr);
    // The links end while the window's operations still work: none calls into a half-gone window.
    quitLinksAndWait();
    if (m_database)
        m_database->setIndexProgress(nullptr);
    setView(nullptr);
    m_view = nullptr;
}

// ---- query manager operations ----

QString Korvan::dataFolder()
{
    const std::lock_guard locker(m_sharedLock);
    return m_sharedDataFolder;
}

QString Korvan::workshopCardNumber()
{
    const std::lock_guard locker(m_sharedLock);
    return m_sharedWorkshopNumber;
}

void Korvan::publishSharedSettings()
{
    const std::lock_guard locker(m_sharedLock);
    m_sharedDataFolder = m_settings.calibrationFolder;
    m_sharedWorkshopNumber = m_settings.ownerFbuNumber;
}

void Korvan::loadLanguage(const QString &code)
{
    // An unknown code is not stored: it would leave every text empty at the next start.
    if (applyLanguage(code))
        m_settings.language = code;
}

bool Korvan::applyLanguage(const QString &code)
{
    const bool loaded = LanguageTexts::load(languageResourcePath(code));
    if (!loaded)
        log(LogError, "No language texts for \"%s\"; keeping the current texts\n", qUtf8Printable(code));
    retranslate();
    return loaded;
}

// ---- navigation ----

QStackedWidget *Korvan::pages() const
{
    return m_ui->stackedWidget;
}

void Korvan::setPage(Page page, QWidget *screen)
{
    if (page == PageMenu || page == PageView || !screen)
        return;
    QWidget *old = m_ui->stackedWidget->widget(page);
    m_ui->stackedWidget->insertWidget(page, screen);
    if (old) {
        m_ui->stackedWidget->removeWidget(old);
        old->deleteLater();
    }
}

void Korvan::createScreens()
{
    // The settings screen edits m_settings in place on Save and asks the window for the rest.
    auto settingsScreen = std::make_unique<settings_dlg>(m_settings);
    settingsScreen->setObjectName(QStringLiteral("settings_dlg"));
    settingsScreen->setApplicationFolder(m_appFolder);
    settingsScreen->setConfigFolder(m_configFolder);
    settingsScreen->setDatabase(m_database);
    m_settingsScreen = settingsScreen.get();
    setPage(PageSettings, settingsScreen.release());
    connect(m_settingsScreen, &settings_dlg::rescanPortsRequested, this, &Korvan::rescanSerialPorts);
    connect(m_settingsScreen, &settings_dlg::emblemsSaved, this,
            [this](const QImage &cert, const QImage &sticker) {
                m_certImage = cert;
                m_stickerImage = sticker;
            });
    connect(m_settingsScreen, &settings_dlg::accountSaved, this,
            [this](const QString &email, const QString &token) { m_syncClient->setAccount(email, token); });
    connect(m_settingsScreen, &settings_dlg::accountDialogRequested, this, &Korvan::runAccountDialog);
    connect(m_settingsScreen, &settings_dlg::syncNowRequested, this, &Korvan::triggerSync);
    auto showLastSync = [this] {
        m_settingsScreen->setLastSync(m_syncHistory->lastTime(), m_syncHistory->lastFailed());
    };
    showLastSync();
    connect(m_syncHistory, &SyncHistory::changed, m_settingsScreen, showLastSync);
    connect(m_syncHistory, &SyncHistory::runningChanged, m_settingsScreen, &settings_dlg::setSyncRunning);
    m_settingsScreen->setTrainingRun(m_training);
    connect(m_settingsScreen, &settings_dlg::writeSettingsRequested, this, [this] {
        // The training switch reaches the query manager at its next tick.
        setEmulatorMode(m_settings.emulationMode != 0 || m_training);
        writeSettings();
    });
    connect(m_settingsScreen, &settings_dlg::backToMainMenu, this, &Korvan::showMainMenu);
    connect(m_settingsScreen, &settings_dlg::checkForUpdatesRequested, this,
            [this] { checkForUpdates(false); });
    connect(m_settingsScreen, &settings_dlg::firmwareFolderRequested, this,
            [this] { m_device->openFirmwareFolder(); });

    DocumentsEnvironment environment;
    environment.settings = &m_settings;
    environment.writeSettings = [this] { writeSettings(); };
    environment.store = [this] { return m_database; };
    environment.requestSync = [this] { requestSync(); };
    environment.certificateEmblem = [this] { return m_certImage; };
    environment.stickerEmblem = [this] { return m_stickerImage; };
    environment.trainingMode = [this] { return m_training || emulatorMode(); };
    environment.chooseCustomer = [this](QWidget *parent) -> std::optional<customerrecord> {
        if (!m_database)
            return std::nullopt;
        database_companies dialog(*m_database, parent);
        // Emitted from the dialog's destructor, so it must be direct.
        connect(&dialog, &database_companies::customerDataChanged, this, &Korvan::requestSync,
                Qt::DirectConnection);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        customerrecord chosen;
        chosen.CustomerName = dialog.CustomerName;
        chosen.CustomerAddress = dialog.CustomerAddress;
        chosen.PhoneNumber = dialog.PhoneNumber;
        chosen.VehicleManufacturer = dialog.VehicleManufacturer;
        chosen.VehicleModel = dialog.VehicleModel;
        return chosen;
    };
    auto documentsScreen = std::make_unique<documents_dlg>(std::move(environment));
    documentsScreen->setObjectName(QStringLiteral("documents_dlg"));
    m_documentsScreen = documentsScreen.get();
    setPage(PageDocuments, documentsScreen.release());
    connect(m_documentsScreen, &documents_dlg::exitRequested, this, [this](bool toList) {
        // Back returns where the master came from: the calibrations list, the calibration
        // page of "gotodocs" (while its mode still runs), or the main menu.
        if (toList) {
            showDatabaseList(false);
        } else if (m_documentsFromView > 0 && activeHost()) {
            showPage(PageView);
            setNavigationState(m_documentsFromView);
        } else {
            showMainMenu();
        }
    });

    auto databaseScreen = std::make_unique<database_dlg>(*m_database);
    databaseScreen->setObjectName(QStringLiteral("database_dlg"));
    m_databaseScreen = databaseScreen.get();
    setPage(PageDatabase, databaseScreen.release());
    connect(m_databaseScreen, &database_dlg::backToMainMenu, this, &Korvan::showMainMenu);
    connect(m_databaseScreen, &database_dlg::openDocument, this, [this](const QString &path) {
        m_documentsScreen->openDocument(path);
        showPage(PageDocuments);
        setNavigationState(4);
        m_documentsScreen->prepareDocument(true, false);
    });
    // The service learns the id of a removed file from the next list (id 0 here).
    connect(m_databaseScreen, &database_dlg::calibrationRemoved, this,
            [this](const QString &fileName) { m_syncClient->enqueueDelete(fileName, 0); });
    connect(m_databaseScreen, &database_dlg::triggerSync, this, &Korvan::triggerSync);

    // The card screen; without a smart-card service it keeps the stored cards and cannot read.
    m_smartCard = std::make_unique<SmartCardContext>();
    const bool smartCards = m_smartCard->establish();
    auto cardScreen = std::make_unique<cardinfo_dlg>(*m_database, *m_smartCard);
    cardScreen->setObjectName(QStringLiteral("cardinfo_dlg"));
    cardScreen->setReadingEnabled(smartCards);
    m_cardScreen = cardScreen.get();
    setPage(PageCard, cardScreen.release());
    connect(m_cardScreen, &cardinfo_dlg::backToMainMenu, this, &Korvan::showMainMenu);
    connect(m_cardScreen, &cardinfo_dlg::cardStored, this, &Korvan::requestSync);
    connect(m_cardScreen, &cardinfo_dlg::triggerSync, this, &Korvan::triggerSync);

    m_settingsScreen->retranslate();
}

void Korvan::showDatabaseList(bool resetFilter)
{
    showPage(PageDatabase);
    if (resetFilter)
        m_databaseScreen->resetFilter(QDate::currentDate()); // reloads the list
    else
        m_databaseScreen->reloadList();
    setNavigationState(7);
}

void Korvan::showPage(Page page)
{
    m_ui->stackedWidget->setCurrentIndex(page);
}

void Korvan::showMainMenu()
{
    setNavigationState(0);
    m_tools->closeAll();
    if (m_view)
        m_view->clear();
    if (m_ui->stackedWidget->currentIndex() != PageMenu)
        m_messages->close();
    showPage(PageMenu);
}

void Korvan::setNavigationState(int state)
{
    m_navigationState = state;
    const NavigationEntry &entry =
        (state >= 0 && state < int(std::size(Navigation))) ? Navigation[state] : Navigation[0];
    m_ui->navigation_label->setText(translate(QLatin1String(entry.key)));
    m_ui->navigation_pic->setPixmap(QPixmap(QLatin1String(entry.picture)));
}

void Korvan::retranslate()
{
    m_menu->retranslate(availableScreenHeight());
    if (m_view)
        m_view->retranslate();
    if (m_settingsScreen)
        m_settingsScreen->retranslate();
    setWindowTitle(translate(QStringLiteral("$LABEL_TITLE")).arg(korvanVersionText()));
    setNavigationState(m_navigationState);
    updateDeviceStatus(); // GUI thread, no manager lock held: the status texts at once
}

void Korvan::restorePlacement(const QSize &startSize)
{
    QSettings store(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3"));
    if (store.contains(QStringLiteral("geometry"))) {
        show();
        restoreGeometry(store.value(QStringLiteral("geometry")).toByteArray());
        restoreState(store.value(QStringLiteral("windowState")).toByteArray());
        return;
    }
    resize(startSize);
    if (m_smallScreen)
        showMaximized();
    else
        show();
}

void Korvan::storePlacement()
{
    QSettings store(QStringLiteral("ZELVAR"), QStringLiteral("Korvan3"));
    store.setValue(QStringLiteral("geometry"), saveGeometry());
    store.setValue(QStringLiteral("windowState"), saveState());
    store.sync();
}

void Korvan::closeEvent(QCloseEvent *event)
{
    if (m_ui->stackedWidget->currentIndex() != PageMenu) {
        // Closing leaves the screen instead; the screens with their own exit handling take
        // it over when they are installed.
        event->ignore();
        if (m_ui->stackedWidget->currentIndex() == PageView && m_view)
            m_view->onExitClicked();
        else if (m_ui->stackedWidget->currentIndex() == PageDocuments && m_documentsScreen)
            m_documentsScreen->onExit(); // saves the open document, then leaves
        else if (m_ui->stackedWidget->currentIndex() == PageCard && m_cardScreen)
            m_cardScreen->onBackClick(); // stays while a card is read
        else
            showMainMenu();
        return;
    }
    delete m_database;
    m_database = nullptr;
    storePlacement();
    event->accept();
    QCoreApplication::exit(0);
}

// ---- settings ----

void Korvan::readSettings()
{
    m_workshopNumberDefaulted = false;
    QFile file(m_configFolder + QStringLiteral("/config.cfg"));
    if (file.open(QIODevice::ReadOnly))
        SettingsFile::decode(file.readAll(), m_settings, SettingsFile::secretBoxProtection(m_configFolder));
    m_workshopNumberDefaulted = m_settings.ownerFbuNumber.isEmpty();
    SettingsFile::applyDerivedDefaults(m_settings, translate(QStringLiteral("$L_FBUNumberPrefix")));
    publishSharedSettings();
    m_certImage = QImage(SettingsFile::certificateEmblemPath(m_configFolder), "PNG");
    m_stickerImage = QImage(SettingsFile::stickerEmblemPath(m_configFolder), "PNG");
}

void Korvan::writeSettings()
{
    publishSharedSettings();
    if (!SettingsFile::write(m_configFolder + QStringLiteral("/config.cfg"), m_settings,
                             SettingsFile::secretBoxProtection(m_configFolder)))
        log(LogError, "Cannot write the settings file in %s\n", qUtf8Printable(m_configFolder));
    showSyncLabel(!m_settings.accessEmail.isEmpty());
}

// ---- synchronisation status ----

void Korvan::setSyncText(const QString &text)
{
    m_ui->sync_status_label->setText(text);
}

void Korvan::showSyncLabel(bool show)
{
    m_ui->sync_status_label->setVisible(show);
    if (show && m_settings.autoSync != 0)
        triggerSync();
}

void Korvan::triggerSync()
{
    m_syncMaximum = 1;
    if (!m_settings.accessEmail.isEmpty() && m_syncClient)
        m_syncClient->startSync();
}

void Korvan::runAccountDialog(const QString &email)
{
    dblogindialog dialog(email, m_syncClient, this);
    if (dialog.exec() == QDialog::Accepted)
        m_settingsScreen->setAccount(dialog.email(), dialog.token());
}

void Korvan::requestSync()
{
    setSyncText(translate(QStringLiteral("$L_SYNC_TASK_WAITING")));
    if (m_settings.autoSync != 0 && !m_settings.accessEmail.isEmpty())
        triggerSync();
}

void Korvan::checkForUpdates(bool silent)
{
    if (m_updater) {
        if (!silent)
            m_updater->showProgress();
        return;
    }
    m_updater = new autoupdateroutine(this, UpdateServers::fromSettings(), m_configFolder, m_firmwareFolder,
                                      m_installerStarter.get());
    connect(m_updater, &autoupdateroutine::ended, this, [this] { m_updater = nullptr; });
    connect(m_updater, &autoupdateroutine::firmwareDownloaded, this, [this] {
        m_firmware->syncLocalFirmware();
        m_firmware->loadFirmwareSets();
    });
    // The installer replaces the program: end at once, as the Exit button does.
    connect(m_updater, &autoupdateroutine::installerStarted, this, [this] {
        storePlacement();
        QCoreApplication::exit(0);
    });
    m_updater->startCheck(silent);
}

autoupdateroutine *Korvan::updater() const
{
    return m_updater;
}

void Korvan::setInstallerStarter(std::unique_ptr<InstallerStarter> starter)
{
    m_installerStarter = std::move(starter);
}

void Korvan::syncStatus(int error, int tasksremaining)
{
    if (tasksremaining > m_syncMaximum)
        m_syncMaximum = tasksremaining;
    if (error == 1) {
        setSyncText(translate(QStringLiteral("$L_SYNC_TASKERROR_CANTCONNECT")));
        return;
    }
    if (error == 2) {
        setSyncText(translate(QStringLiteral("$L_SYNC_TASKERROR_CANTAUTH")));
        return;
    }
    if (error != 0)
        return;
    if (tasksremaining > 0) {
        const int percent = m_syncMaximum > 0 ? (m_syncMaximum - tasksremaining) * 100 / m_syncMaximum : 0;
        setSyncText(translate(QStringLiteral("$L_SYNC_PROCESSING")).arg(percent));
        return;
    }
    // Complete only when every file went through; the log names those that did not.
    const qsizetype failed = m_syncClient ? m_syncClient->failures().size() : 0;
    setSyncText(failed > 0 ? translate(QStringLiteral("$L_SYNC_TASK_FAILED")).arg(failed)
                           : translate(QStringLiteral("$L_SYNC_TASK_COMPLETE")));
    if (m_databaseScreen && m_ui->stackedWidget->currentIndex() == PageDatabase)
        m_databaseScreen->reloadList();
    if (m_cardScreen && m_ui->stackedWidget->currentIndex() == PageCard)
        m_cardScreen->reloadCards();
}

// ---- screens ----

void Korvan::setIdentifier532Type()
{
    VuIdentity vu;
    const bool hasLink = currentIdentity(vu);
    dictionary().setParameterType(532, devicestatus::identifier532Type(hasLink, vu.hwVersion));
}

void Korvan::enterView(ScriptHost *host, const QString &modeName, bool allButtons, int navigation)
{
    setIdentifier532Type();
    showPage(PageView);
    if (!modeName.isNull())
        m_view->modeName = modeName;
    m_view->loadButton()->setVisible(allButtons);
    m_view->saveButton()->setVisible(allButtons);
    m_view->updateButton()->setVisible(allButtons);
    m_view->writeButton()->setVisible(true);
    m_view->updateLayout();
    setActiveHost(host);
    setNavigationState(navigation);
}

void Korvan::onConfigureClick()
{
    enterView(m_hostConfiguration.get(), QString(), false, 1);
}
void Korvan::onFirstClick()
{
    enterView(m_hostFirstTurnOn.get(), QStringLiteral("quick"), true, 2);
}
void Korvan::onCalibrationClick()
{
    enterView(m_hostCalibration.get(), QStringLiteral("calibration"), true, 3);
}
void Korvan::onDocumentsClick()
{
    showDocuments(0, 0);
}
void Korvan::onSettingClick()
{
    if (!m_settingsScreen)
        return;
    showPage(PageSettings);
    m_settingsScreen->refresh(m_certImage, m_stickerImage);
    setNavigationState(5);
}
void Korvan::onExitClick()
{
    close();
}
void Korvan::onDBClick()
{
    if (m_databaseScreen)
        showDatabaseList(true);
}
void Korvan::onCardClick()
{
    if (!m_cardScreen)
        return;
    showPage(PageCard);
    m_cardScreen->resetFilter();
    setNavigationState(6);
}

void Korvan::showDocuments(int a, int b)
{
    if (!m_documentsScreen)
        return;
    // "gotodocs" after a calibration: the file just saved becomes the document. When that
    // save failed there is no file for this order: the form opens empty rather than on the
    // previous customer's document, which would otherwise receive the new order.
    if (a == 0 && b == 1) {
        const QString saved = m_messages->lastSavedCalibration();
        if (saved.isEmpty())
            m_documentsScreen->closeDocument();
        else
            m_documentsScreen->openDocument(saved);
    }
    m_documentsFromView = m_ui->stackedWidget->currentIndex() == PageView ? m_navigationState : -1;
    showPage(PageDocuments);
    setNavigationState(4);
    m_documentsScreen->prepareDocument(a != 0, b != 0);
}

void Korvan::onBackToMainMenu()
{
    showMainMenu();
    setActiveHost(nullptr); // stops the active host
}

// ---- values on the pages (any thread) ----

void Korvan::setValue(const QString &name, const ParameterValue &record, int flag)
{
    if (!m_view)
        return;
    m_view->setValue(name, record);
    if (flag >= 0)
        m_view->setEnabled(name.toUtf8(), flag);
}

bool Korvan::getValue(const QString &name, ParameterValue &record)
{
    return m_view && m_view->getValue(name, record);
}

// What the device side shows: the status line, the view's copy of it and the menu's buttons.
void Korvan::showDeviceStatus(const QString &html, const devicestatus::MenuButtons &buttons)
{
    m_menu->setDeviceButtonsEnabled(buttons.configure, buttons.firstTurnOn, buttons.calibration);
    m_ui->status_label->setText(html);
    if (m_view)
        m_view->setStatusText(html.toUtf8());
}

void Korvan::setLogoImage(const QByteArray &logo)
{
    if (m_firmware)
        m_firmware->setLogoImage(logo);
}

QMessageBox *Korvan::databaseMessage() const
{
    return m_databaseMessage;
}
