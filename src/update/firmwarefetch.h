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
//
// GUI (or main) thread only, driven by the access manager's signals. The access manager
// belongs to the caller and must outlive this object.
class FirmwareFetch final : public QObject
{
    Q_OBJECT

public:
    enum Result {
        Done,           // every queued file was saved (possibly none)
        ListFailed,     // the list could not be fetched or is not a firmware list
        DownloadFailed, // a file could not be fetched or saved; the files before it stay
        FolderFailed,   // a ".tmp" file could not be created in the firmware folder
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

    // No data for this long ends a request as failed, so a stalled server never hangs a check.
    static constexpr int TransferTimeoutMs = UpdateTransferTimeoutMs;

signals:
    void listReceived(const QStringList &queue); // the names that will be downloaded, in order
    void downloadStarted(const QString &name);   // listed name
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

    QNetworkAccessManager *m_network;
    const QUrl m_server;
    const QString m_folder;
    QPointer<QNetworkReply> m_reply;
    QFile m_file;
    QString m_finalPath;
    QStringList m_queue;
    bool m_downloadedAny = false;
    bool m_running = false;
};
