#include "korvan.h"

#include "databaseclient.h"
#include "dblogindialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "bluetoothlinks.h"
#include "bluetoothsearch.h"
#include "calibrationsaver.h"
#include "calibrationview.h"
#include "cardinfo_dlg.h"
#include "database.h"
#include "databasenotice.h"
#include "database_companies.h"
#include "database_dlg.h"
#include "documents_dlg.h"
#include "emu_socket.h"
#include "firmwarestore.h"
#include "querymanagerhooks.h"
#include "indexprogressdialog.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "mainmenu.h"
#include "paths.h"
#include "portaccess.h"
#include "scripthost.h"
#include "settings_dlg.h"
#include "autoupdateroutine.h"
#include "installerstarter.h"
#include "smartcard.h"
#include "threadpost.h"
#include "tooldialogs.h"
#include "udevmonitor.h"
#include "ui_korvan.h"
#include "version.h"

namespace {

const QColor HeaderColour(244, 115, 33);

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
      m_languageOverride(options.language), m_smallScreen(options.smallScreen), m_training(options.training),
      m_extraPorts(options.extraPorts)
{
    m_guiThread = new ThreadPost(this);
    // Folders. The window placement lives in the platform's settings store, not here.
    m_configFolder = paths::configFolder();
    m_appFolder = QCoreApplication::applicationDirPath();
    QDir().mkpath(m_configFolder);

    // Form and main menu (page 0).
    m_ui->setupUi(this);
    QPalette header(HeaderColour);
    header.setColor(QPalette::Window, HeaderColour);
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

    m_watchdogTimer.setSingleShot(true);
    connect(&m_watchdogTimer, &QTimer::timeout, this, &Korvan::timerUpdate);
    // Always queued: the query manager reports device changes while holding its lock, and the
    // status update may call into a script host, whose lock comes first in the lock order.
    connect(this, &Korvan::currentDeviceUpdated, this, &Korvan::currentDeviceUpdatedSlot,
            Qt::QueuedConnection);
    connect(this, &Korvan::UpdateResult, this, &Korvan::UpdateResultSlot);
    connect(m_ui->status_label, &QLabel::linkActivated, this, &Korvan::statusLinkActivated);

    setEmulatorDeviceType(m_settings.emulationSocketType);
    setEmulatorMode(m_settings.emulationMode != 0 || m_training);

    // Serial ports now and whenever devices come or go (udev, or a rescan timer without it).
    rescanSerialPorts();
    m_udev = new UdevMonitor(this);
    connect(m_udev, &UdevMonitor::devicesChanged, this, &Korvan::rescanSerialPorts);

    // The three mode hosts; none is active until a screen is entered.
    m_hostFirstTurnOn = createHost(this, QStringLiteral("firstturnon"), true);
    m_hostConfiguration = createHost(this, QStringLiteral("configuration"), true);
    m_hostCalibration = createHost(this, QStringLiteral("calibration"), true);

    m_firmwareFolder = m_settings.calibrationFolder + QStringLiteral("/firmware");
    QDir().mkpath(m_firmwareFolder);
    m_firmware = std::make_unique<FirmwareStore>(m_firmwareFolder);
    m_firmware->syncLocalFirmware();
    m_firmware->loadFirmwareSets();
    m_firmware->loadFixedFirmware();

    if (!m_languageOverride.isEmpty()) {
        applyLanguage(m_languageOverride); // this run only: the stored setting stays
    } else if (!applyLanguage(m_settings.language)) {
        // A stored code without texts (a hand-edited file) would leave every label empty.
        m_settings.language = QStringLiteral("ru");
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
    m_bluetoothLinks = std::make_unique<BluetoothLinks>(this);
    m_bluetoothSearch = std::make_unique<BluetoothSearch>(m_bluetoothLinks.get());
    m_bluetoothSearch->start();

    startManagerThread();

    m_installerStarter = std::make_unique<PkexecStarter>();
    if (options.startupUpdateCheck && m_settings.checkForUpdates != 0)
        checkForUpdates(true);
}

Korvan::~Korvan()
{
    // Nothing may call into the window's parts while they go: the search and the manager
    // thread stop first, and no script stays active for the links' results.
    if (m_bluetoothSearch)
        m_bluetoothSearch->stop();
    m_bluetoothSearch.reset();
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

void Korvan::currentDeviceChanged()
{
    emit currentDeviceUpdated();
}

void Korvan::updateProgress(int percent, int code, int kind, TachoSocket *link)
{
    emit UpdateResult(percent, code, kind, link);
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
    connect(m_settingsScreen, &settings_dlg::writeSettingsRequested, this, [this] {
        // The training switch reaches the query manager at its next tick.
        setEmulatorMode(m_settings.emulationMode != 0 || m_training);
        writeSettings();
    });
    connect(m_settingsScreen, &settings_dlg::backToMainMenu, this, &Korvan::showMainMenu);
    connect(m_settingsScreen, &settings_dlg::checkForUpdatesRequested, this,
            [this] { checkForUpdates(false); });
    connect(m_settingsScreen, &settings_dlg::firmwareFolderRequested, this,
            [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(m_firmwareFolder)); });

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
        if (toList)
            showDatabaseList(false);
        else
            showMainMenu();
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
    if (m_ui->stackedWidget->currentIndex() != PageMenu && m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
        m_answerNames.clear();
    }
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
        if (m_lastSavedPath.isEmpty())
            m_documentsScreen->closeDocument();
        else
            m_documentsScreen->openDocument(m_lastSavedPath);
    }
    showPage(PageDocuments);
    setNavigationState(4);
    m_documentsScreen->prepareDocument(a != 0, b != 0);
}

void Korvan::onBackToMainMenu()
{
    showMainMenu();
    setActiveHost(nullptr); // stops the active host
}

void Korvan::onMBButtonClicked(QAbstractButton *button)
{
    if (m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
    }
    const QString name = m_answerNames.value(button);
    m_answerNames.clear();
    if (!name.isEmpty())
        handleEvent(name, 0, QString());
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

// ---- device connection ----

void Korvan::rescanSerialPorts()
{
    QList<SerialPortRecord> added;
    QList<SerialPortRecord> removed;
    QList<SerialDevice> present = presentSerialDevices();
    addGivenPorts(present, m_extraPorts);
    scanSerialPorts(m_ports, added, removed, m_settings.checkAllComPorts != 0, present);
    bool deniedChanged = false;
    for (const SerialPortRecord &port : std::as_const(removed)) {
        if (TachoSocket *link = m_portLinks.take(port.instanceId))
            removeLink(link);
        deniedChanged |= m_deniedPorts.remove(port.path) > 0;
    }
    for (const SerialPortRecord &port : std::as_const(added)) {
        if (TachoSocket *link = addLink(port.description, port.path))
            m_portLinks.insert(port.instanceId, link);
        deniedChanged |= noteDeniedPort(port.path);
    }
    TachoSocket *current = currentLink();
    if (deniedChanged && m_menu && !(current && current->isConnected()))
        updateDeviceStatus();
}

bool Korvan::noteDeniedPort(const QString &path)
{
    // The link would retry this port for ever without saying why: tell the user once what
    // to do, for as long as the port is there.
    const PortAccess access = serialPortAccess(path);
    if (!access.denied)
        return false;
    log(LogError, "Serial port %s: no permission (owner %s, group %s, mode %04o)\n", qUtf8Printable(path),
        qUtf8Printable(access.owner), qUtf8Printable(access.group), access.mode);
    m_deniedPorts.insert(path, access);
    return true;
}

QString Korvan::portPermissionHint() const
{
    if (m_deniedPorts.isEmpty())
        return {};
    const auto first = m_deniedPorts.constBegin();
    const PortHint hint = portAccessHint(first.key(), first.value());
    QString text = translate(hint.key);
    for (const QString &argument : hint.arguments)
        text = text.arg(argument);
    return text;
}

void Korvan::currentDeviceUpdatedSlot()
{
    updateDeviceStatus();
}

bool Korvan::askClockCorrection()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Исправление времени"),
                    QStringLiteral("Загрузить прошивку для исправления времени тахографа?"),
                    QMessageBox::NoButton);
    box.setObjectName(QStringLiteral("clockQuestion"));
    QPushButton *yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    connect(this, &Korvan::curentDeviceDisconnected, &box, &QMessageBox::reject);
    box.exec();
    return box.clickedButton() == yes;
}

void Korvan::updateDeviceStatus()
{
    if (m_inClockQuestion)
        return; // the open question works the state out when it is answered

    TachoSocket *link = currentLink();
    DeviceFacts facts;
    facts.connected = link && link->isConnected();
    if (facts.connected) {
        facts.vu = link->identity();
        facts.timeFixAsked = link->timeFixAsked();
        facts.pcTime = QDateTime::currentSecsSinceEpoch();
        if (facts.vu.manufacturer == 1 && m_firmware)
            facts.updateKind = m_firmware->chooseUpdateKind(facts.vu);
    }
    DeviceDecision decision = devicestatus::decide(facts);

    if (facts.connected) {
        if (m_firmware)
            m_firmware->clearChosenFirmware();
        m_watchdogTimer.stop();
        m_waitingText.clear();
    }

    if (decision.askClock) {
        m_inClockQuestion = true;
        const bool yes = askClockCorrection();
        m_inClockQuestion = false;
        // The link may have gone while the question was open.
        if (currentLink() != link)
            return updateDeviceStatus();
        if (yes)
            link->setTimeFixAsked(true);
        facts.timeFixAsked = link->timeFixAsked();
        decision = devicestatus::decide(facts);
    }

    switch (decision.action) {
    case DeviceAction::UploadComponent: {
        startFirmwareUpload(link, decision.kind);
        const QString text =
            decision.kind == 4
                ? translate(QStringLiteral("$TEXT_MiravoUpdatingLogo")).arg(0)
                : translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(decision.kind + 1).arg(0);
        setDeviceStatus(text, Busy);
        m_watchdogTimer.start(30000);
        return;
    }
    case DeviceAction::OldFirmware:
        handleEvent(QStringLiteral("connected"), 0, QString());
        setDeviceStatus(translate(QStringLiteral("$TEXT_ERROR_KV_ERROR_WRONG_PROTOCOL")), Disconnected);
        return;
    case DeviceAction::TimeFixUpload:
        startFirmwareUpload(link, 0);
        setDeviceStatus(translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(1).arg(0), Busy);
        m_watchdogTimer.start(30000);
        return;
    case DeviceAction::Normal: {
        handleEvent(QStringLiteral("connected"), 0, QString());
        m_tools->sendOwedStop(facts.vu);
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
        handleEvent(QStringLiteral("connected"), 0, QString());
        const QString text = translate(QStringLiteral("$TEXT_UnknownTacho"))
                                 .arg(facts.vu.versionText.trimmed().toHtmlEscaped(),
                                      facts.vu.serialText.trimmed().toHtmlEscaped());
        setDeviceStatus(text, Limited);
        return;
    }
    case DeviceAction::NoDevice:
        break;
    }

    // The outputs dialog works with one VU: without it, it closes, and its test speed is
    // stopped when that VU is back.
    m_tools->closeB6B7Dialog();
    handleEvent(QStringLiteral("disconnected"), 0, QString());
    const int error = lastError();
    const QString errorText = translate(devicestatus::errorKey(error));
    if (devicestatus::errorClearsWaiting(error))
        m_waitingText.clear();
    const QString hint = portPermissionHint();
    if (!m_waitingText.isEmpty())
        setDeviceStatus(m_waitingText, Busy);
    else if (!hint.isEmpty() && devicestatus::errorKey(error) == QLatin1String("$TEXT_ERROR_DISCONNECTED"))
        setDeviceStatus(hint, Disconnected);
    else
        setDeviceStatus(errorText, Disconnected);
}

void Korvan::setDeviceStatus(const QString &text, DeviceStatus status)
{
    if (status == Disconnected)
        emit curentDeviceDisconnected();

    VuIdentity vu;
    const int hw = currentIdentity(vu) ? vu.hwVersion : 0;
    const devicestatus::MenuButtons buttons = devicestatus::menuButtons(status, hw);
    m_menu->setDeviceButtonsEnabled(buttons.configure, buttons.firstTurnOn, buttons.calibration);

    const QString html = devicestatus::statusHtml(text, status, emulatorMode());
    if ((status == Limited || status == Ready) && html != m_statusText) {
        // Another VU (or new data of this one): its pages must be built afresh.
        if (m_ui->stackedWidget->currentIndex() == PageView)
            showMainMenu();
        setActiveHost(nullptr);
        if (TachoSocket *link = currentLink())
            link->clearQueue();
        m_statusText = html;
    }
    m_ui->status_label->setText(html);
    if (m_view)
        m_view->setStatusText(html.toUtf8());
}

void Korvan::timerUpdate()
{
    m_waitingText.clear();
    updateDeviceStatus();
}

void Korvan::waitingDisconnectMessage(const QString &text, int seconds)
{
    m_guiThread->run(
        [this, message = translate(text), seconds] { waitingDisconnectMessageSLOT(message, seconds); });
}

void Korvan::waitingDisconnectMessageSLOT(QString message, int time)
{
    m_waitingText = translate(message);
    m_watchdogTimer.setSingleShot(true);
    m_watchdogTimer.start(qMax(0, time) * 1000);
    TachoSocket *link = currentLink();
    if (!link || !link->isConnected())
        updateDeviceStatus();
}

void Korvan::statusLinkActivated(QString link)
{
    if (link == QLatin1String("hardware")) {
        QDir().mkpath(m_firmwareFolder);
        QDesktopServices::openUrl(QUrl::fromLocalFile(m_firmwareFolder));
    } else if (link == QLatin1String("changetype")) {
        if (emulatorMode() && emulator())
            changeTachoEmuType();
    }
}

// ---- messages and questions ----

void Korvan::showMessage(const QString &title, const QString &message, int type, int doexit)
{
    m_guiThread->run([this, title = translate(title), message = translate(message), type, doexit] {
        showMessageSLOT(title, message, type, doexit);
    });
}

namespace {

// A button wide and tall enough for its caption in the button's own font.
QPushButton *captionedButton(QMessageBox *box, const QString &caption, QMessageBox::ButtonRole role)
{
    QPushButton *button = box->addButton(caption, role);
    const QRect bounds = QFontMetrics(button->font()).boundingRect(caption);
    button->setMinimumSize(int(float(bounds.width()) * 1.3f), int(float(bounds.height()) * 1.3f));
    return button;
}

} // namespace

void Korvan::showMessageSLOT(QString title, QString message, int type, int doexit)
{
    if (m_messageBox)
        return;
    const QMessageBox::Icon icon = type == 1 ? QMessageBox::Critical : QMessageBox::Question;

    QString savedPath;
    bool saveFailed = false;
    bool recordFailed = false;
    bool recordBusy = false;
    if ((type == 2 || type == 3) && m_view) {
        const calibrationsaver::AutoSaveResult saved = calibrationsaver::autoSave(
            *m_view, type == 2 ? 1 : 0, emulatorMode(), m_configFolder, dataFolder(), m_database);
        savedPath = saved.path;
        saveFailed = !saved.written;
        recordFailed = saved.recordFailed;
        recordBusy = saved.recordBusy;
        if (saveFailed)
            log(LogError, "The calibration file %s could not be written\n", qUtf8Printable(saved.path));
        else if (saved.recorded)
            requestSync();
    }

    if (doexit != 0) {
        showPage(PageMenu);
        setActiveHost(nullptr);
        showMainMenu();
        auto task = std::make_unique<LinkTask>();
        task->type = TaskEndSession;
        task->value = 1;
        queueOnCurrent(std::move(task), true);
    }

    QString text = translate(message);
    if (saveFailed) {
        // The device has the values, but the workshop's record of them is missing: say so.
        text += QStringLiteral("\n\nФайл настройки не сохранён: %1").arg(QDir::toNativeSeparators(savedPath));
    } else if (recordFailed) {
        // The file is safe, but the calibrations list will not show it until re-indexed.
        text += QStringLiteral("\n\n") + databasenotice::listNotUpdatedText(recordBusy);
    }
    m_messageBox = new QMessageBox(icon, translate(title), text, QMessageBox::NoButton, this,
                                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    m_answerNames.clear();
    if (type == 2) {
        // A failed save must not send "gotodocs" to the previous calibration's file.
        m_lastSavedPath = saveFailed ? QString() : savedPath;
        QPushButton *docs = captionedButton(m_messageBox, translate(QStringLiteral("$L_CalibOK_gotodocs")),
                                            QMessageBox::YesRole);
        QPushButton *close =
            captionedButton(m_messageBox, translate(QStringLiteral("$L_CalibOK_close")), QMessageBox::NoRole);
        m_answerNames.insert(docs, QStringLiteral("gotodocs"));
        m_answerNames.insert(close, QStringLiteral("close"));
        m_messageBox->setDefaultButton(docs);
        m_messageBox->setEscapeButton(close);
    } else {
        QPushButton *ok = m_messageBox->addButton(QMessageBox::Ok);
        m_messageBox->setDefaultButton(ok);
        m_messageBox->setEscapeButton(ok);
    }
    presentMessageBox();
}

QMessageBox *Korvan::databaseMessage() const
{
    return m_databaseMessage;
}

void Korvan::presentMessageBox()
{
    connect(m_messageBox, &QMessageBox::buttonClicked, this, &Korvan::onMBButtonClicked);
    m_messageBox->setWindowModality(Qt::ApplicationModal);
    m_messageBox->show();
}

void Korvan::requestAnswer(int kind, const QString &title, const QString &text, const QStringList &answers)
{
    m_guiThread->run([this, kind, title, text, answers] { buildQuestion(kind, title, text, answers); });
}

void Korvan::buildQuestion(int kind, const QString &title, const QString &text, const QStringList &answers)
{
    m_answerNames.clear();
    if (m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
    }
    const QMessageBox::Icon icon = kind == 1 ? QMessageBox::Critical : QMessageBox::Question;
    m_messageBox = new QMessageBox(icon, translate(QStringLiteral("$L_") + title),
                                   translate(QStringLiteral("$L_") + text), QMessageBox::NoButton, this,
                                   Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    m_messageBox->setObjectName(QStringLiteral("messageBox"));
    QPushButton *first = nullptr;
    QPushButton *last = nullptr;
    for (const QString &answer : answers) {
        QPushButton *button =
            m_messageBox->addButton(translate(QStringLiteral("$L_") + answer), QMessageBox::NoRole);
        m_answerNames.insert(button, answer);
        if (!first)
            first = button;
        last = button;
    }
    if (first)
        m_messageBox->setDefaultButton(first);
    if (last)
        m_messageBox->setEscapeButton(last);
    presentMessageBox();
}

// ---- PIN codes ----

void Korvan::requestPinCode(TachoSocket *link)
{
    m_pinLink = link;
    m_guiThread->run([this] { ReqestPINCodeSLOT(); });
}

void Korvan::pinCodeResult(int value)
{
    m_guiThread->run([this, value] { ResultPINCodeSLOT(value); });
}

std::unique_ptr<QInputDialog> Korvan::makePinDialog()
{
    auto dialog = std::make_unique<QInputDialog>(this);
    dialog->setObjectName(QStringLiteral("pinDialog"));
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(translate(QStringLiteral("$L_INPUTPINCODE_TITLE")));
    dialog->setLabelText(translate(QStringLiteral("$L_INPUTPINCODE")));
    dialog->setTextValue(QString());
    dialog->setTextEchoMode(QLineEdit::Password);
    dialog->setOkButtonText(QStringLiteral("\t") + translate(QStringLiteral("$L_Ok")) + QStringLiteral("\t"));
    dialog->setCancelButtonText(translate(QStringLiteral("$L_Cancel")));
    dialog->resize(width() / 2, height() / 2);
    return dialog;
}

void Korvan::ReqestPINCodeSLOT()
{
    TachoSocket *link = m_pinLink.load();
    std::unique_ptr<QInputDialog> dialog = makePinDialog();
    connect(this, &Korvan::curentDeviceDisconnected, dialog.get(), &QDialog::reject);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QString pin = dialog->textValue();
    dialog.reset();

    bool digits = false;
    pin.toLongLong(&digits, 10);
    const bool acceptable =
        digits && pin.size() >= 4 && pin.size() <= 8 &&
        std::all_of(pin.begin(), pin.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (accepted && acceptable) {
        if (containsLink(link))
            link->setPinCode(pin);
        return;
    }
    if (accepted) {
        QMessageBox warning(QMessageBox::Warning, translate(QStringLiteral("$L_PINERROR_TITLE")),
                            translate(QStringLiteral("$L_PININACCEPTABLE")));
        warning.setObjectName(QStringLiteral("pinError"));
        connect(this, &Korvan::curentDeviceDisconnected, &warning, &QMessageBox::accept);
        warning.exec();
    }
    if (containsLink(link))
        link->setPinCode(QString());
}

void Korvan::ResultPINCodeSLOT(int error)
{
    if (error == 0)
        return;
    const QString text = error == 3 ? translate(QStringLiteral("$L_PININCORRECT"))
                                    : translate(QStringLiteral("$L_PINCANTPROCESS"));
    showMessageSLOT(translate(QStringLiteral("$L_PINERROR_TITLE")), text, 1, 0);
}

// ---- training: the emulated VU's type ----

std::unique_ptr<QInputDialog> Korvan::makeEmulatorTypeDialog(int &disableIndex)
{
    QStringList names;
    for (int i = 0;; ++i) {
        const QString name = translate(QStringLiteral("$L_EMU_DEVTYPE_%1").arg(i));
        if (name.isEmpty())
            break;
        names << name;
    }
    disableIndex = int(names.size());
    names << translate(QStringLiteral("$L_EMU_DEVTYPE_DISABLE"));

    auto dialog = std::make_unique<QInputDialog>(this);
    dialog->setObjectName(QStringLiteral("emulatorTypeDialog"));
    dialog->setWindowTitle(translate(QStringLiteral("$L_EMU_DEVLIST")));
    dialog->setLabelText(translate(QStringLiteral("$L_EMU_DEVLIST")));
    dialog->setComboBoxItems(names);
    dialog->setOption(QInputDialog::UseListViewForComboBoxItems, true);
    const int type = emulatorDeviceType();
    if (type >= 0 && type < disableIndex)
        dialog->setTextValue(names.at(type));
    dialog->setOkButtonText(QStringLiteral("\t") + translate(QStringLiteral("$L_Ok")) + QStringLiteral("\t"));
    dialog->setCancelButtonText(translate(QStringLiteral("$L_Cancel")));
    dialog->resize(width() / 2, height() / 2);
    return dialog;
}

void Korvan::changeTachoEmuType()
{
    int disableIndex = 0;
    std::unique_ptr<QInputDialog> dialog = makeEmulatorTypeDialog(disableIndex);
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList names = dialog->comboBoxItems();
    const int v = int(names.indexOf(dialog->textValue()));
    dialog.reset();
    if (v < 0)
        return;
    if (v == disableIndex) {
        m_settings.emulationMode = 0;
        m_training = false;
        setEmulatorMode(false);
        if (m_settingsScreen)
            m_settingsScreen->loadFromMain(); // its training box follows
    } else {
        m_settings.emulationSocketType = v;
        setEmulatorDeviceType(v);
        if (auto *emu = dynamic_cast<emu_socket *>(emulator())) {
            emu->setDeviceType(v);
            emu->disconnect();
            linkDisconnected(emu);
        }
    }
    writeSettings();
}

// ---- firmware ----

void Korvan::firmwareImage(int kind, QByteArray &data, int /*manufacturer*/, int hwVersion, int swVersion,
                           const QString &versionText, const QString &serialText, bool timeFixAsked)
{
    data = m_firmware
               ? m_firmware->firmwareImage(kind, hwVersion, swVersion, versionText, serialText, timeFixAsked)
               : QByteArray();
}

void Korvan::chooseSerialUpdateFile()
{
    // Reached through a page button's event: carried to the GUI thread when a script raised
    // it from another thread.
    m_guiThread->run([this] {
        TachoSocket *link = scriptLinkOf();
        QString serial;
        if (link)
            serial = link->identity().serialText;
        const QString file =
            QFileDialog::getOpenFileName(this, QStringLiteral("Загрузка прошивки"), dataFolder(),
                                         QStringLiteral("Файлы обновления (*.*)"));
        if (file.isEmpty() || !m_firmware)
            return;
        if (m_firmware->pickSerialUpdateFile(file, link ? &serial : nullptr) && scriptLinkOf() == link)
            startFirmwareUpload(link, 0);
    });
}

void Korvan::UpdateResultSlot(int proc, int error, int dst, TachoSocket * /*socket*/)
{
    if (error == KV_ERROR_DATA_BROKEN) {
        // The link had no image to send for this step: nothing will follow, so the watchdog
        // must not bring the same upload (and "0 %") back every 30 seconds.
        m_watchdogTimer.stop();
        setDeviceStatus(translate(QStringLiteral("$TEXT_FirmwareImageMissing")).arg(dst + 1), Disconnected);
        return;
    }
    const int percent = proc == -1 ? 100 : proc;
    QString text;
    if (m_firmware && !m_firmware->chosenFirmwareSerial().isEmpty())
        text = translate(QStringLiteral("$TEXT_MiravoUpdatingNoSteps")).arg(percent);
    else if (dst == 4)
        text = translate(QStringLiteral("$TEXT_MiravoUpdatingLogo")).arg(percent);
    else
        text = translate(QStringLiteral("$TEXT_MiravoUpdating")).arg(dst + 1).arg(percent);
    setDeviceStatus(text, Busy);
    m_watchdogTimer.stop();
    m_watchdogTimer.setInterval(30000);
    m_watchdogTimer.start();
}

void Korvan::UpdateCancelSlot()
{
    if (TachoSocket *link = currentLink())
        link->disconnect();
}

// ---- tool dialogs ----

void Korvan::showMeasureDialog()
{
    m_tools->showMeasureDialog();
}
void Korvan::showB6B7Dialog()
{
    m_tools->showB6B7Dialog();
}
void Korvan::showTyreCalculator()
{
    m_tools->showTyreCalculator();
}
void Korvan::showLogoLoader()
{
    m_tools->showLogoLoader();
}
void Korvan::impulseInResult(TachoSocket *link, int, int count, int)
{
    m_tools->impulseInResult(link, count);
}
void Korvan::impulseInStopped(TachoSocket *link, int, int count, int)
{
    m_tools->impulseInStopped(link, count);
}
void Korvan::measureHidden(int result)
{
    m_tools->measureHidden(result);
}
void Korvan::B6B7DialogHidden(int result)
{
    m_tools->b6b7Hidden(result);
}
void Korvan::calculatetyreHidden(int result)
{
    m_tools->tyreHidden(result);
}
void Korvan::imageloaderHidden(int result)
{
    m_tools->logoHidden(result);
}
void Korvan::measureStartStop()
{
    m_tools->measureStartStop();
}
CST_MeasureDlg *Korvan::measureDialog() const
{
    return m_tools->measureDialog();
}
B6B7dialog *Korvan::b6b7Dialog() const
{
    return m_tools->b6b7Dialog();
}
calculatetyre_dlg *Korvan::tyreDialog() const
{
    return m_tools->tyreDialog();
}
imageloader_dlg *Korvan::logoDialog() const
{
    return m_tools->logoDialog();
}

void Korvan::setLogoImage(const QByteArray &logo)
{
    if (m_firmware)
        m_firmware->setLogoImage(logo);
}
void Korvan::hidDeviceStatusChanged(int) {}
