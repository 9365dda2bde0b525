#pragma once

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>
#include <QUrl>

class FirmwareFetch;
class InstallerStarter;
class QMessageBox;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// Where the update check asks, whose signature an installer must carry, and what installs
// it. The values are installation settings ("korvan.conf", section [update]); the application
// server and the key come from the installation's data folder only (korvanconf), since
// whatever they name ends up run as root.
struct UpdateServers
{
    QUrl applicationServer; // base address; "GetKorvan.php" is relative to it
    QUrl firmwareServer;    // base address; "tachofirmware.php" and the files are relative to it
    QString publicKey;      // the maker's Ed25519 public key (Base64 of 32 bytes, or PEM)
    // The privileged step, started with elevation: "korvan-install-update INSTALLER SIGNATURE"
    // verifies the signature itself on a copy of its own and runs that copy.
    QString installHelper;

    static UpdateServers fromSettings();
    // korvan-install-update beside the executable (build tree), else in libexec/korvan.
    static QString defaultInstallHelper();
};

// One update check: asks the application server for the newest build, offers and installs a
// newer one, or else brings the firmware folder up to date from the firmware server. Silent
// at start-up (nothing is shown unless there is something to ask or a download fails);
// otherwise with a progress window. The check deletes itself when it ends and says so with
// ended(); the main window creates a new one for the next check.
//
// GUI thread only. mainWindow is the parent of the checker and of its windows; the starter
// belongs to the caller and must outlive the checker.
class autoupdateroutine final : public QObject
{
    Q_OBJECT

  public:
    autoupdateroutine(QWidget *mainWindow, const UpdateServers &servers, const QString &configFolder,
                      const QString &firmwareFolder, InstallerStarter *starter);
    ~autoupdateroutine() override;
    Q_DISABLE_COPY_MOVE(autoupdateroutine)

    void startCheck(bool silent);
    // Shows the progress window for checking; does nothing while a download runs.
    void showProgress();

    QProgressDialog *progressWindow() const { return m_progress; }
    QString installerPath() const { return m_installerPath; }
    QString signatureFilePath() const { return m_signaturePath; }
    // The path part of the detached signature of the installer, beside "GetKorvan.php?getfile=1".
    static QString signaturePath() { return QStringLiteral("GetKorvan.php?getsignature=1"); }

  signals:
    void firmwareDownloaded(); // new files in the firmware folder: refresh the firmware sets
    void installerStarted();   // the verified installer runs: the program must end now
    void ended();              // the check is over; the object is deleted later

  public slots:
    void updateCanceled();
    void checkingForVersionFinished();
    void checkingForFWVersionFinished();
    void downloadFinished();
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

  private:
    enum class ProgressKind
    {
        Checking,
        Downloading
    };
    void showProgressWindow(ProgressKind kind);
    void checkFirmware();
    void firmwareFinished(int result);
    void answerUpdateQuestion(bool yes);
    void signatureFinished();
    void startInstaller(const QByteArray &signature);
    QMessageBox *showBox(int icon, const QString &textKey);
    QMessageBox *showText(int icon, const QString &text);
    void dropReply();
    QNetworkReply *get(const QUrl &base, const QString &path);

    QWidget *m_mainWindow;
    const UpdateServers m_servers;
    const QString m_firmwareFolder;
    const QString m_installerPath;
    const QString m_signaturePath; // the detached signature, handed to the install helper
    InstallerStarter *m_starter;
    bool m_silent = false;
    bool m_ended = false;
    QPointer<QProgressDialog> m_progress;
    QNetworkAccessManager *m_network; // child
    QPointer<QNetworkReply> m_reply;
    FirmwareFetch *m_fetch = nullptr; // child, while the firmware half runs
    bool m_downloading = false;
    bool m_installer = false;
    QFile m_file;          // the installer while it downloads
    QStringList m_clashes; // names the firmware list gives more than once, as said to the user
};
