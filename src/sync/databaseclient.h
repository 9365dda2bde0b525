#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <vector>

#include "listcomparison.h"

class QNetworkAccessManager;
class QNetworkReply;
class database;
class downloadbatch;

// One queued piece of synchronisation work: a task type and its named text parameters.
struct synctask
{
    int type = 0;
    QMap<QString, QString> params;
};

// Keeps the calibration folder's files, the customer data ("miscdb") and the card data
// ("carddb") in step with the workshop account on the synchronisation service. Requests run
// one at a time from a task queue; the newer change wins, a deletion included: a deletion on
// the service removes the local copy unless it was changed after the deletion.
//
// Nothing the service (or a proxy in between) sends replaces local data before it has been
// checked whole: a downloaded calibration file must read complete and stay within
// MaxDownloadSize, a data file must be a complete blob. Credentials go only to the configured
// address. A deletion made here is kept in the database until the service has taken it.
//
// GUI thread only (or the thread of a headless tool's event loop). The database and the folder
// provider belong to the caller and must outlive this object.
class databaseclient final : public QObject
{
    Q_OBJECT

  public:
    enum TaskType
    {
        TASK_TOKEN = 1,
        TASK_LIST = 2,
        TASK_UPLOAD = 4,
        TASK_DOWNLOAD = 5,
        TASK_DELETE = 6
    };

    // A real calibration file is a few kilobytes, a data file some hundred: a larger body is
    // not one, and is not read further.
    static constexpr qint64 MaxDownloadSize = 16 * 1024 * 1024;
    // Lists one synchronisation may ask for (a deletion waiting for its id asks for one):
    // a bound, so that no reply can keep the queue turning.
    static constexpr int MaxListsPerSync = 4;

    // One file this synchronisation could not transfer or refused to take.
    struct failure
    {
        int type = 0; // the task type
        QString filename;
        QString reason;
    };

    using FolderProvider = std::function<QString()>;

    databaseclient(database *store, FolderProvider calibrationFolder, QObject *parent = nullptr);
    ~databaseclient() override;
    Q_DISABLE_COPY_MOVE(databaseclient)

    // The service's base address ("https://host[:port]"), taken from the installation settings
    // ("sync/base_url") unless set here.
    void setBaseUrl(const QUrl &url) { m_baseUrl = url; }
    QUrl baseUrl() const { return m_baseUrl; }
    // How long one request may take before it counts as a lost connection.
    void setTransferTimeout(int ms) { m_timeoutMs = ms; }

    // The account: a non-empty user name means synchronisation is on; the token is the whole
    // Authorization header value.
    void setAccount(const QString &email, const QString &token);
    QString accessEmail() const { return accessemail; }

    void requestAccessToken(const QString &username, const QString &password);
    void startSync();
    void enqueueUpload(const QString &filename, int fileid);
    void enqueueDownload(const QString &filename, int fileid);
    void enqueueDelete(const QString &filename, int fileid);

    // Tasks waiting, the one in progress included.
    int queuedTasks() const { return int(m_queue.size()); }
    // The files the running or last synchronisation could not transfer; emptied when the
    // next one starts.
    const QList<failure> &failures() const { return m_failures; }
    // Deletions made here that the service has not taken yet (relative names).
    QStringList pendingDeletions() const;

    // The body of a token request: the user name percent-encoded from UTF-8, the password as
    // the lower-case hexadecimal MD5 digest of its UTF-8 bytes.
    static QByteArray tokenRequestBody(const QString &username, const QString &password);
    // A name from the service that may be written or removed here: a ".clb" path inside the
    // calibration folder (relative, no "." or ".." part, no backslash, drive letter or NUL).
    static bool isAcceptableFileName(const QString &name);
    // Why folder + "/" + name cannot be written or removed here (empty when it can): not a
    // calibration file name, a part or path too long for the file system, or a path that
    // leads out of the folder through a symbolic link.
    static QString refusalOf(const QString &folder, const QString &name);
    // Why a downloaded calibration file (received bytes in all) may not replace folder + "/" +
    // name (empty when it may): not a whole calibration file, a name refused by refusalOf, or
    // a folder that cannot be made inside the calibration folder. Makes the folder.
    static QString refusalOfDownload(const QString &folder, const QString &name, const QByteArray &bytes,
                                     qint64 received);

  signals:
    void getAccessTokenResult(int error, const QString &token);
    void syncStatus(int error, int tasksremaining);
    // A list or token reply could not be read; the text is for the status line.
    void statusText(const QString &text);
    // A transfer finished (upload, download or delete of one file) and a local removal
    // ordered by the service; for progress reports of headless tools.
    void taskCompleted(int type, const QString &filename);
    void removedLocally(const QString &filename);
    // A file was not transferred (refused, damaged, not writable); also in failures().
    void taskFailed(int type, const QString &filename, const QString &reason);

  public slots:
    void httpFinished(QNetworkReply *reply);

  private:
    void append(int type, const QMap<QString, QString> &params);
    void processNextTask();
    bool sendCurrent();
    void emptyQueue();
    void finishCurrent();
    QNetworkReply *post(const QString &path, const QByteArray &contentType, const QByteArray &body,
                        bool authorised);
    QNetworkReply *get(const QString &path);
    bool sendUpload(const synctask &task);
    bool startDownload(synctask &task);
    void takeDownloadData(QNetworkReply *reply);
    void endDownload();
    void storeDownloadedFile(const QString &filename);
    void downloadDone(const QString &filename, const QString &failure);
    void closeBatch();
    // A list reply is compared with the local index on a worker thread (startComparison);
    // its actions are then carried out here, in slices (takeComparison, applyComparison).
    void startComparison(const QByteArray &body);
    void takeComparison();
    void applyComparison();
    void fail(int type, const QString &filename, const QString &reason);
    void endWithError(int error, const char *why);
    void dropCurrent();
    QString calibrationFolder() const { return m_folder ? m_folder() : QString(); }

    // The deletions made here and not yet taken by the service: relative name -> the time of
    // the deletion. Kept in the database, so that neither an error nor a restart loses one.
    QMap<QString, qint64> loadPending() const;
    void savePending(const QMap<QString, qint64> &pending);
    void settlePending(const QString &filename);

    database *m_store;
    FolderProvider m_folder;
    QNetworkAccessManager *m_network;
    QList<synctask *> m_queue; // oldest first; the current task stays first until finished
    synctask *m_current = nullptr;
    QString accessemail;
    QString accesstoken;
    QUrl m_baseUrl;
    int m_timeoutMs = 30000;
    QList<failure> m_failures;
    int m_listsThisSync = 0;
    QMap<QString, qint64> m_pendingWithoutStore; // when there is no database to keep them in
    // Downloaded calibration files, put in place and indexed in batches.
    std::unique_ptr<downloadbatch> m_downloads;

    // The download in progress: its reply, the body so far, and whether it outgrew
    // MaxDownloadSize.
    QNetworkReply *m_downloadReply = nullptr;
    QByteArray m_downloadBlob;
    qint64 m_downloadSize = 0;
    bool m_downloadTooLarge = false;

    // The list reply in progress and its body so far; room for the body is made at once as
    // the reply announces it. A list is some 200 bytes a file: one beyond MaxListSize (over
    // 300,000 files, thirty years of a busy workshop) is not read further, nor any other
    // answer (a token, an upload's id) beyond MaxAnswerSize, so that no service or proxy can
    // make this process hold what it sends without end.
    static constexpr qint64 MaxListSize = 64 * 1024 * 1024;
    static constexpr qint64 MaxAnswerSize = 1024 * 1024;
    QNetworkReply *m_listReply = nullptr;
    QByteArray m_listBody;
    // The answer (a list included) that was stopped for its size, and its bound.
    QNetworkReply *m_tooLargeReply = nullptr;
    qint64 m_tooLargeBound = 0;
    // Stops reply when it announces or has brought more than bound bytes; true when it did.
    bool stopIfLarger(QNetworkReply *reply, qint64 received, qint64 bound);
    void boundAnswer(QNetworkReply *reply, qint64 bound);

    // The local index rows, read on a worker while a list is awaited (the comparison then only
    // checks that nothing was committed since); dropped with their connection when the list
    // is not compared.
    void dropReadAhead();
    std::future<std::shared_ptr<listcomparison::localindex>> m_readAhead;
    std::atomic_bool m_readAheadCancel{false};

    // The comparison of a list in progress, and the actions it gave still to be carried out.
    std::future<listcomparison::result> m_comparison;
    std::atomic_bool m_comparisonCancel{false};
    listcomparison::result m_plan;
    size_t m_planNext = 0;
    std::vector<synctask *> m_waitingDeletions; // the deletions the comparison was given
};
