/*
 * Runs one update check as a chain of network requests. The version reply either leads to a
 * question and an installer download, or hands over to a FirmwareFetch that fills the firmware
 * folder. Only one reply is tracked at a time in m_reply: each finished slot reads it, drops it
 * and starts the next request. The installer is saved to a file, its detached signature is checked
 * against the configured public key, and only then is the install helper started with elevation.
 * Refusals and failures end in updateCanceled, which cleans up once, emits ended and deletes the
 * object.
 */
#include "autoupdateroutine.h"

#include "firmwarefetch.h"
#include "installerstarter.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "log.h"
#include "signaturecheck.h"
#include "updaterequest.h"
#include "updaterules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProgressDialog>
#include <QPushButton>
#include <QWidget>

namespace {

// A signature is 64 bytes; anything much longer is not one.
constexpr qint64 MaxSignatureBytes = 4096;

// Trims the setting and adds a trailing slash so that file names can be appended by plain string
// concatenation: a setting ending in "upd" becomes "upd/", so "GetKorvan.php" lands inside that
// folder. An empty setting stays empty.
QUrl baseAddress(const QString &text)
{
    QString base = text.trimmed();
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return QUrl(base);
}

} // namespace

UpdateServers UpdateServers::fromSettings()
{
    UpdateServers servers;
    servers.applicationServer = baseAddress(korvanconf::text(QStringLiteral("update/application_server")));
    servers.firmwareServer = baseAddress(korvanconf::text(QStringLiteral("update/firmware_server")));
    servers.publicKey = korvanconf::text(QStringLiteral("update/public_key"));
    // The helper path is not a setting; it is worked out from where the program itself runs.
    servers.installHelper = defaultInstallHelper();
    return servers;
}

QString UpdateServers::defaultInstallHelper()
{
    const QString own = QCoreApplication::applicationDirPath();
    const QString beside = own + QStringLiteral("/korvan-install-update");
    // A helper beside the binary wins; otherwise the libexec path is returned even if nothing is
    // there, and startInstaller checks that it is executable before using it.
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QDir::cleanPath(own + QStringLiteral("/../libexec/korvan/korvan-install-update"));
}

// The checker is a child of the main window, so it is deleted with that window if the check has
// not ended; both file paths sit in the configuration folder and stay fixed for the object's life.
autoupdateroutine::autoupdateroutine(QWidget *mainWindow, const UpdateServers &servers,
                                     const QString &configFolder, const QString &firmwareFolder,
                                     InstallerStarter *starter)
    : QObject(mainWindow), m_mainWindow(mainWindow), m_servers(servers), m_firmwareFolder(firmwareFolder),
      m_installerPath(configFolder + QStringLiteral("/autoupdate.run")),
      m_signaturePath(configFolder + QStringLiteral("/autoupdate.sig")), m_starter(starter),
      m_network(new QNetworkAccessManager(this))
{
    // Leftovers of an earlier run.
    QFile::remove(m_installerPath);
    QFile::remove(m_signaturePath);
}

// Aborts a pending reply and deletes an installer still being written, so a half-downloaded file
// is not left behind when the object goes early.
autoupdateroutine::~autoupdateroutine()
{
    dropReply();
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
}

// Every request of the installer half goes through here, so m_reply names the newest request; a
// new call overwrites the pointer, which is why each finished slot drops its reply before starting
// the next.
QNetworkReply *autoupdateroutine::get(const QUrl &base, const QString &path)
{
    m_reply = getUpdateFile(*m_network, QUrl(base.toString() + path));
    return m_reply;
}

// A silent check creates no progress window, and the later steps test m_progress to decide whether
// a box is shown.
void autoupdateroutine::startCheck(bool silent)
{
    m_silent = silent;
    if (!silent)
        showProgress();
    connect(get(m_servers.applicationServer, QStringLiteral("GetKorvan.php")), &QNetworkReply::finished, this,
            &autoupdateroutine::checkingForVersionFinished);
}

void autoupdateroutine::showProgress()
{
    // Once a download has begun or the check has ended, the checking window would replace the
    // download bar or reappear on an ending object.
    if (m_downloading || m_ended)
        return;
    showProgressWindow(ProgressKind::Checking);
}

void autoupdateroutine::showProgressWindow(ProgressKind kind)
{
    // The window is made once and reused, so switching from checking to downloading only changes
    // its label and range; auto close and auto reset are off so reaching the maximum neither hides
    // nor resets it before the file is verified.
    if (!m_progress) {
        m_progress = new QProgressDialog(m_mainWindow);
        m_progress->setObjectName(QStringLiteral("autoupdate_progress"));
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setMinimumDuration(0);
        connect(m_progress, &QProgressDialog::canceled, this, &autoupdateroutine::updateCanceled);
    }
    m_progress->setCancelButtonText(translate(QStringLiteral("$L_Cancel")));
    m_progress->setMinimumWidth(m_mainWindow->width() / 3);
    m_progress->setWindowTitle(translate(QStringLiteral("$L_update_title")));
    if (kind == ProgressKind::Checking) {
        m_progress->setLabelText(translate(QStringLiteral("$L_update_checking")));
        m_progress->setRange(0, 0); // busy
    } else {
        m_progress->setLabelText(translate(QStringLiteral("$L_update_downloading")));
        m_progress->setRange(0, 1000);
        m_progress->setValue(0);
    }
    m_progress->setWindowModality(Qt::ApplicationModal);
    m_progress->show();
}

QMessageBox *autoupdateroutine::showBox(int icon, const QString &textKey)
{
    return showText(icon, translate(textKey));
}

QMessageBox *autoupdateroutine::showText(int icon, const QString &text)
{
    // Not blocking: the check goes on (or ends) while the box waits for the user.
    auto *box = new QMessageBox(QMessageBox::Icon(icon), translate(QStringLiteral("$L_update_title")), text,
                                QMessageBox::Ok, m_mainWindow);
    box->setObjectName(QStringLiteral("autoupdate_message"));
    box->button(QMessageBox::Ok)->setText(translate(QStringLiteral("$L_Ok")));
    // The box frees itself when the user dismisses it; the returned pointer is only valid until
    // then.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    return box;
}

// A network error or an unreadable reply warns only when a progress window is open, then ends the
// check; a build not newer than the running one moves on to the firmware half; a newer build asks
// the user, whose answer arrives later through answerUpdateQuestion.
void autoupdateroutine::checkingForVersionFinished()
{
    if (!m_reply)
        return;
    const bool ok = m_reply->error() == QNetworkReply::NoError;
    const VersionReply version = parseVersionReply(m_reply->readAll());
    dropReply();
    if (!ok || !version.valid) {
        log(LogError, "Application version unavailable or unreadable\n");
        if (m_progress)
            showBox(QMessageBox::Warning, QStringLiteral("$L_update_cantgetversion"));
        updateCanceled();
        return;
    }
    // Equal builds count as up to date: with currentBuild 120, a listed build 120 goes to the
    // firmware check and only 121 or more offers an installer.
    if (version.build <= currentBuild) {
        checkFirmware();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Information, translate(QStringLiteral("$L_update_title")),
                                translate(QStringLiteral("$L_update_updatefound")).arg(version.versionText),
                                QMessageBox::NoButton, m_mainWindow);
    box->setObjectName(QStringLiteral("autoupdate_question"));
    QPushButton *yes = box->addButton(translate(QStringLiteral("$L_Yes")), QMessageBox::YesRole);
    box->addButton(translate(QStringLiteral("$L_No")), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    // Closing the box without a button counts as No.
    connect(box, &QMessageBox::finished, this,
            [this, box, yes] { answerUpdateQuestion(box->clickedButton() == yes); });
    box->show();
}

// The question box does not block, so the check may already have ended when the answer arrives;
// m_ended is tested before anything else.
void autoupdateroutine::answerUpdateQuestion(bool yes)
{
    if (m_ended)
        return;
    if (!yes) {
        updateCanceled();
        return;
    }
    // m_installer tells downloadProgress and downloadFinished that the reply carries the
    // installer, since downloadProgress also serves the firmware half.
    m_downloading = true;
    m_installer = true;
    showProgressWindow(ProgressKind::Downloading);
    m_file.setFileName(m_installerPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log(LogError, "Cannot write \"%s\": %s\n", qPrintable(m_installerPath),
            qPrintable(m_file.errorString()));
        showBox(QMessageBox::Warning, QStringLiteral("$L_update_cantupdate"));
        updateCanceled();
        return;
    }
    // The file is made readable and writable by its owner only, before any byte is written.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QNetworkReply *reply = get(m_servers.applicationServer, QStringLiteral("GetKorvan.php?getfile=1"));
    connect(reply, &QNetworkReply::finished, this, &autoupdateroutine::downloadFinished);
    connect(reply, &QNetworkReply::downloadProgress, this, &autoupdateroutine::downloadProgress);
}

// For the installer, the bytes available so far are appended on every progress step, so the reply
// does not hold the whole file; during the firmware half m_installer is false and only the bar
// moves, because FirmwareFetch writes its own files.
void autoupdateroutine::downloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (m_installer && m_reply && m_file.isOpen())
        m_file.write(m_reply->readAll());
    // A negative value from downloadProgressValue leaves the bar where it was.
    const int value = downloadProgressValue(bytesReceived, bytesTotal);
    if (m_progress && value >= 0)
        m_progress->setValue(value);
}

void autoupdateroutine::downloadFinished()
{
    if (!m_reply || !m_installer)
        return;
    // The last bytes are written before the check, so a failed write shows in m_file.error() and
    // fails the download just like a network error.
    m_file.write(m_reply->readAll());
    const bool ok = m_reply->error() == QNetworkReply::NoError && m_file.error() == QFileDevice::NoError;
    if (!ok)
        log(LogError, "Installer download failed: %s\n", qPrintable(m_reply->errorString()));
    dropReply();
    if (!ok) {
        showBox(QMessageBox::Warning, QStringLiteral("$L_update_cantupdate"));
        updateCanceled(); // removes the file
        return;
    }
    // Closed here so that startInstaller can reopen the complete file read-only.
    m_file.close();
    // The detached signature, then the check, before anything runs the file.
    connect(get(m_servers.applicationServer, signaturePath()), &QNetworkReply::finished, this,
            &autoupdateroutine::signatureFinished);
}

// A failed request hands an empty signature to startInstaller; a successful one hands at most
// MaxSignatureBytes.
void autoupdateroutine::signatureFinished()
{
    if (!m_reply)
        return;
    const bool ok = m_reply->error() == QNetworkReply::NoError;
    const QByteArray signature = m_reply->read(MaxSignatureBytes);
    dropReply();
    startInstaller(ok ? signature : QByteArray());
}

void autoupdateroutine::startInstaller(const QByteArray &signature)
{
    // This check only spares the user an administrator's question for a file that would be
    // refused: the file stays writable by this user, so the privileged step checks again,
    // itself, on a copy of its own, and runs only that copy.
    QFile installer(m_installerPath);
    // An empty key fails the check without opening the file, and an unreadable file fails it
    // without reading the signature.
    const QByteArray key = signaturecheck::publicKeyFromSetting(m_servers.publicKey);
    const bool verified = !key.isEmpty() && installer.open(QIODevice::ReadOnly) &&
                          signaturecheck::verifyEd25519(installer.readAll(), signature, key);
    installer.close();
    bool started = false;
    if (!verified) {
        log(LogError, "The downloaded installer is not signed by the maker%s; deleted\n",
            key.isEmpty() ? " (no valid update/public_key setting)" : "");
        // An installer that fails the check is deleted at once.
        QFile::remove(m_installerPath);
    } else {
        // The signature is stored only after the check passed, owner-only and written in full,
        // because the helper receives both paths and checks again on its own.
        QFile signatureFile(m_signaturePath);
        const bool written = signatureFile.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                             signatureFile.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                             signatureFile.write(signature) == signature.size();
        signatureFile.close();
        // Each failure is logged on its own; without a starter object the start counts as failed.
        if (!written)
            log(LogError, "Cannot write \"%s\"\n", qPrintable(m_signaturePath));
        else if (!QFileInfo(m_servers.installHelper).isExecutable())
            log(LogError, "The install helper \"%s\" is missing\n", qPrintable(m_servers.installHelper));
        else
            started = m_starter &&
                      m_starter->startElevated(m_servers.installHelper, {m_installerPath, m_signaturePath});
        if (!started)
            log(LogError, "The installer could not be started\n");
    }
    // On success updateCanceled is not called: ended() is not emitted, the object stays alive, and
    // installerStarted tells the owner to end the program.
    if (started) {
        log(LogInfo, "Installer started: %s\n", qPrintable(m_installerPath));
        emit installerStarted();
        return;
    }
    // Any failure to start hides the progress window before the critical box, then ends the check.
    if (m_progress)
        m_progress->hide();
    showBox(QMessageBox::Critical, QStringLiteral("$L_update_cantstart"));
    updateCanceled();
}

// The firmware half runs in a FirmwareFetch that shares this object's network manager; here its
// signals are only relayed: a download start switches an open window to the download bar, progress
// reuses downloadProgress, and each name clash becomes a translated line kept for the final
// message.
void autoupdateroutine::checkFirmware()
{
    m_fetch = new FirmwareFetch(m_network, m_servers.firmwareServer, m_firmwareFolder, this);
    connect(m_fetch, &FirmwareFetch::listReceived, this, &autoupdateroutine::checkingForFWVersionFinished);
    connect(m_fetch, &FirmwareFetch::downloadStarted, this, [this] {
        m_downloading = true;
        if (m_progress)
            showProgressWindow(ProgressKind::Downloading);
    });
    connect(m_fetch, &FirmwareFetch::downloadProgress, this, &autoupdateroutine::downloadProgress);
    connect(m_fetch, &FirmwareFetch::nameClash, this,
            [this](const QString &localName, const QStringList &listedPaths, const QString &kept) {
                m_clashes.append(translate(QStringLiteral("$L_update_firmwareclash"))
                                     .arg(localName, listedPaths.join(QStringLiteral(", ")), kept));
            });
    connect(m_fetch, &FirmwareFetch::finished, this,
            [this](FirmwareFetch::Result result) { firmwareFinished(result); });
    m_fetch->start();
}

void autoupdateroutine::checkingForFWVersionFinished()
{
    // The list has been read; the fetch downloads the queue on its own from here.
}

// Done speaks only when a window is open and ListFailed warns only then; DownloadFailed and
// FolderFailed show a box even in a silent check. Every result except Canceled ends the check
// here.
void autoupdateroutine::firmwareFinished(int result)
{
    // Names listed twice are said along with the outcome whenever a window is open.
    const QString clashes =
        m_clashes.isEmpty() ? QString() : QStringLiteral("\n\n") + m_clashes.join(QStringLiteral("\n"));
    switch (result) {
    case FirmwareFetch::Done:
        if (m_progress) {
            m_progress->hide();
            showText(QMessageBox::Information,
                     translate(QStringLiteral("$L_update_lastversioninstalled")) + clashes);
        }
        break;
    case FirmwareFetch::ListFailed:
        if (m_progress)
            showBox(QMessageBox::Warning, QStringLiteral("$L_update_cantgetversion"));
        break;
    case FirmwareFetch::DownloadFailed: {
        // Even a silent check says which files it could not get; the others were saved.
        if (m_progress)
            m_progress->hide();
        // Each failed file is listed on its own line as its name, a colon and the reason.
        QStringList names;
        for (const FirmwareFetch::Failure &failure : m_fetch->failures())
            names.append(failure.name + QStringLiteral(": ") + failure.reason);
        showText(QMessageBox::Warning,
                 translate(QStringLiteral("$L_update_firmwarefailed")).arg(names.join(QLatin1Char('\n'))) +
                     clashes);
        break;
    }
    case FirmwareFetch::FolderFailed:
        if (m_progress)
            m_progress->hide();
        showText(QMessageBox::Warning,
                 translate(QStringLiteral("$L_update_firmwarefolder"))
                     .arg(QDir::toNativeSeparators(m_fetch->folder()), m_fetch->folderProblem()));
        break;
    default:
        break;
    }
    if (result != FirmwareFetch::Canceled)
        updateCanceled();
}

// Ends the check once only; m_ended turns any later call, from the progress window, a reply or a
// late answer, into nothing.
void autoupdateroutine::updateCanceled()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_progress) {
        // The cancel signal is cut first so that the dialog cannot call back into the ending
        // object.
        disconnect(m_progress, &QProgressDialog::canceled, this, &autoupdateroutine::updateCanceled);
        m_progress->hide();
        m_progress->deleteLater();
    }
    dropReply();
    // The fetch is disconnected before cancel, so its Canceled result never reaches
    // firmwareFinished.
    if (m_fetch) {
        m_fetch->disconnect(this);
        m_fetch->cancel(); // removes a partial firmware file
        // Files saved before a failure or a cancel are complete and newer: use them too.
        if (m_fetch->downloadedAny())
            emit firmwareDownloaded();
    }
    // Only an installer still being written is removed; a complete one was closed earlier and is
    // not touched here.
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
    m_downloading = false;
    emit ended();
    // The object deletes itself after ended(), so the owner must drop its pointer on that signal.
    deleteLater();
}

void autoupdateroutine::dropReply()
{
    abortReply(m_reply, this);
}
