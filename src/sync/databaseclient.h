#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class database;

// One queued piece of synchronisation work: a task type and its named text parameters.
struct synctask
{
    int type = 0;
    QMap<QString, QString> params;
};

// Keeps the calibration folder's files, the customer data ("miscdb") and the card data
// ("carddb") in step with the workshop account on the synchronisation service. Requests run
// one at a time from a task queue; the newer modification time wins, a deletion on the
// service removes the local copy.
//
// GUI thread only (or the thread of a headless tool's event loop). The database and the folder
// provider belong to the caller and must outlive this object.
class databaseclient final : public QObject
{
    Q_OBJECT

  public:
    enum TaskType { TASK_TOKEN = 1, TASK_LIST = 2, TASK_UPLOAD = 4, TASK_DOWNLOAD = 5, TASK_DELETE = 6 };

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

    // The body of a token request: the user name percent-encoded from UTF-8, the password as
    // the lower-case hexadecimal MD5 digest of its UTF-8 bytes.
    static QByteArray tokenRequestBody(const QString &username, const QString &password);
    // A name from the service that may be written or removed here: a ".clb" path inside the
    // calibration folder (relative, no "." or ".." part, no backslash, drive letter or NUL).
    static bool isAcceptableFileName(const QString &name);

  signals:
    void getAccessTokenResult(int error, const QString &token);
    void syncStatus(int error, int tasksremaining);
    // A list or token reply could not be read; the text is for the status line.
    void statusText(const QString &text);
    // A transfer finished (upload, download or delete of one file) and a local removal
    // ordered by the service; for progress reports of headless tools.
    void taskCompleted(int type, const QString &filename);
    void removedLocally(const QString &filename);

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
    void storeDownloadedFile(const QString &filename, const QByteArray &body);
    void compareList(const QMap<QString, QMap<QString, QString>> &items);
    QString calibrationFolder() const { return m_folder ? m_folder() : QString(); }

    database *m_store;
    FolderProvider m_folder;
    QNetworkAccessManager *m_network;
    QList<synctask *> m_queue; // oldest first; the current task stays first until finished
    synctask *m_current = nullptr;
    QString accessemail;
    QString accesstoken;
    QUrl m_baseUrl;
    int m_timeoutMs = 30000;
};
