#pragma once

#include "updaterequest.h"
#include "updaterules.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The firmware half of the update check: asks the firmware server for its list, then
// downloads every listed file newer than the firmware folder's copy, one after the other.
// Shared by the update checker and `korvanctl firmware fetch`; no widgets.
//
// A file is written as NAME.tmp while it arrives, so an interrupted transfer never leaves a
// file that looks like firmware; once complete it replaces NAME atomically (rename over an
// older file of the same name). A failed or cancelled download removes its ".tmp" file.
// One file that fails does not stop the others: each failure is reported (fileFailed) and
// the fetch goes on; only a firmware folder that takes no file at all ends it.
//
// GUI (or main) thread only, driven by the access manager's signals. The access manager
// belongs to the caller and must outlive this object.
class FirmwareFetch final : public QObject
{
    Q_OBJECT

  public:
    enum Result
    {
        Done,           // every queued file was saved (possibly none)
        ListFailed,     // the list could not be fetched or is not a firmware list
        DownloadFailed, // one or more files could not be fetched or saved (failures()); the others were
        FolderFailed,   // the firmware folder takes no file (folderProblem()); nothing more was tried
        Canceled,
    };
    Q_ENUM(Result)

    FirmwareFetch(QNetworkAccessManager *network, const QUrl &firmwareServer, const QString &firmwareFolder,
                  QObject *parent = nullptr);
    ~FirmwareFetch() override;
    Q_DISABLE_COPY_MOVE(FirmwareFetch)

    // Requests the list ("tachofirmware.php?v=" + currentBuild).
    void start();
    // Aborts the running request and removes a partial file; emits finished(Canceled)
    // unless the fetch had already finished.
    void cancel();

    bool downloadedAny() const { return m_downloadedAny; }
    bool isRunning() const { return m_running; }
    // Every listed name that could not be fetched or saved, with the reason, in list order.
    struct Failure
    {
        QString name;
        QString reason;
    };
    QList<Failure> failures() const { return m_failures; }
    // Why the firmware folder took no file (FolderFailed).
    QString folderProblem() const { return m_folderProblem; }
    QString folder() const { return m_folder; }

    // No data for this long ends a request as failed, so a stalled server never hangs a check.
    static constexpr int TransferTimeoutMs = UpdateTransferTimeoutMs;

  signals:
    void listReceived(const QStringList &queue); // the names that will be downloaded, in order
    // Several listed paths share one file name: only kept is downloaded.
    void nameClash(const QString &localName, const QStringList &listedPaths, const QString &kept,
                   int keptVersion);
    void fileFailed(const QString &name, const QString &reason); // listed name
    void downloadStarted(const QString &name);                   // listed name
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void fileSaved(const QString &localName);
    void finished(FirmwareFetch::Result result);

  private:
    void listFinished();
    void downloadNext();
    void appendReceived();
    void downloadFinished();
    void finish(Result result);
    void dropReply();
    void removePartial();
    void fail(const QString &reason);

    QNetworkAccessManager *m_network;
    const QUrl m_server;
    const QString m_folder;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QString m_finalPath;
    QStringList m_queue;
    QString m_current; // the listed name being downloaded
    QList<Failure> m_failures;
    QString m_folderProblem;
    bool m_downloadedAny = false;
    bool m_running = false;
};
