#include "korvan.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSettings>
#include <QStackedWidget>

#include "hooks.h"
#include "languagetexts.h"
#include "log.h"
#include "mainmenu.h"
#include "paths.h"
#include "scripthost.h"
#include "ui_korvan.h"

namespace {

const QString VersionText = QStringLiteral("3.4 (Build 120)");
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
    : QMainWindow(parent),
      QueryManager(makeQueryManagerHooks()),
      m_ui(std::make_unique<Ui::KorvanClass>()),
      m_languageOverride(options.language),
      m_smallScreen(options.smallScreen),
      m_training(options.training)
{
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
    m_ui->sync_status_label->setTextFormat(Qt::RichText);
    m_menu = new mainmenu(this);
    m_ui->stackedWidget->addWidget(m_menu);

    readSettings();

    // The other pages, in page order; each screen replaces its placeholder when it exists.
    for (int page = PageView; page <= PageCard; ++page) {
        auto *placeholder = new QWidget;
        placeholder->setObjectName(QStringLiteral("placeholder_%1").arg(page));
        m_ui->stackedWidget->addWidget(placeholder);
    }

    connect(&m_watchdogTimer, &QTimer::timeout, this, &Korvan::timerUpdate);
    connect(this, &Korvan::currentDeviceUpdated, this, &Korvan::currentDeviceUpdatedSlot);
    connect(this, &Korvan::UpdateResult, this, &Korvan::UpdateResultSlot);
    connect(m_ui->status_label, &QLabel::linkActivated, this, &Korvan::statusLinkActivated);

    setEmulatorDeviceType(m_settings.emulationSocketType);
    setEmulatorMode(m_settings.emulationMode != 0 || m_training);

    m_firmwareFolder = m_settings.calibrationFolder + QStringLiteral("/firmware");
    QDir().mkpath(m_firmwareFolder);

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

    m_ui->sync_status_label->hide();
    setSyncText(translate(QStringLiteral("$L_SYNC_TASK_WAITING")));
    if (m_settings.autoSync != 0 && !m_settings.accessEmail.isEmpty())
        triggerSync();

    startManagerThread();
}

Korvan::~Korvan()
{
    stopManagerThread();
}

// ---- query manager operations ----

QString Korvan::dataFolder()
{
    QMutexLocker locker(&m_sharedLock);
    return m_sharedDataFolder;
}

QString Korvan::workshopCardNumber()
{
    QMutexLocker locker(&m_sharedLock);
    return m_sharedWorkshopNumber;
}

void Korvan::publishSharedSettings()
{
    QMutexLocker locker(&m_sharedLock);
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

void Korvan::currentDeviceChanged() { emit currentDeviceUpdated(); }

void Korvan::updateProgress(int percent, int code, int kind, TachoSocket *link)
{
    emit UpdateResult(percent, code, kind, link);
}

// ---- navigation ----

QStackedWidget *Korvan::pages() const { return m_ui->stackedWidget; }

void Korvan::setPage(Page page, QWidget *screen)
{
    if (page == PageMenu || !screen)
        return;
    QWidget *old = m_ui->stackedWidget->widget(page);
    m_ui->stackedWidget->insertWidget(page, screen);
    if (old) {
        m_ui->stackedWidget->removeWidget(old);
        old->deleteLater();
    }
}

void Korvan::showPage(Page page) { m_ui->stackedWidget->setCurrentIndex(page); }

void Korvan::showMainMenu()
{
    setNavigationState(0);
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
    const NavigationEntry &entry = (state >= 0 && state < int(std::size(Navigation))) ? Navigation[state] : Navigation[0];
    m_ui->navigation_label->setText(translate(QLatin1String(entry.key)));
    m_ui->navigation_pic->setPixmap(QPixmap(QLatin1String(entry.picture)));
}

void Korvan::retranslate()
{
    m_menu->retranslate(availableScreenHeight());
    setWindowTitle(translate(QStringLiteral("$LABEL_TITLE")).arg(VersionText));
    setNavigationState(m_navigationState);
    currentDeviceChanged();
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
        showMainMenu();
        return;
    }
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

void Korvan::setSyncText(const QString &text) { m_ui->sync_status_label->setText(text); }

void Korvan::showSyncLabel(bool show)
{
    m_ui->sync_status_label->setVisible(show);
    if (show && m_settings.autoSync != 0)
        triggerSync();
}

void Korvan::triggerSync()
{
    m_syncMaximum = 1;
    // The synchronisation client starts here once it is part of the window.
}

void Korvan::requestSync()
{
    setSyncText(translate(QStringLiteral("$L_SYNC_TASK_WAITING")));
    if (m_settings.autoSync != 0 && !m_settings.accessEmail.isEmpty())
        triggerSync();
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
    setSyncText(translate(QStringLiteral("$L_SYNC_TASK_COMPLETE")));
    // The database and card lists reload here once those screens exist.
}

// ---- screens ----

void Korvan::onConfigureClick() {}
void Korvan::onFirstClick() {}
void Korvan::onCalibrationClick() {}
void Korvan::onDocumentsClick() {}
void Korvan::onSettingClick() {}
void Korvan::onExitClick() { close(); }
void Korvan::onDBClick() {}
void Korvan::onCardClick() {}

void Korvan::onBackToMainMenu()
{
    showMainMenu();
    if (ScriptHost *host = activeHost()) {
        host->stop();
        setActiveHost(nullptr);
    }
}

void Korvan::onMBButtonClicked(QAbstractButton *button)
{
    if (m_messageBox) {
        m_messageBox->hide();
        m_messageBox->deleteLater();
        m_messageBox = nullptr;
    }
    if (!m_answerNames.isEmpty()) {
        const QString name = m_answerNames.value(button);
        if (!name.isEmpty())
            handleEvent(name, 0, QString());
    }
    m_answerNames.clear();
}

// The device status line is worked out here from the current link; until the connection
// lifecycle is in place it shows the state without a device.
void Korvan::currentDeviceUpdatedSlot()
{
    if (m_waitingText.isEmpty())
        m_ui->status_label->setText(QStringLiteral("<font color=\"white\">%1</font>")
                                        .arg(translate(QStringLiteral("$TEXT_ERROR_DISCONNECTED"))));
}

void Korvan::UpdateResultSlot(int, int, int, TachoSocket *) {}
void Korvan::UpdateCancelSlot() {}
void Korvan::waitingDisconnectMessageSLOT(QString, int) {}
void Korvan::showMessageSLOT(QString, QString, int, int) {}
void Korvan::ReqestPINCodeSLOT() {}
void Korvan::ResultPINCodeSLOT(int) {}
void Korvan::measureHidden(int) {}
void Korvan::B6B7DialogHidden(int) {}
void Korvan::calculatetyreHidden(int) {}
void Korvan::imageloaderHidden(int) {}
void Korvan::timerUpdate() {}
void Korvan::statusLinkActivated(QString) {}
void Korvan::changeTachoEmuType() {}
void Korvan::measureStartStop() {}
void Korvan::hidDeviceStatusChanged(int) {}
