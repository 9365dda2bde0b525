#include "databaseclient.h"

#include "calibrationfile.h"
#include "database.h"
#include "downloadbatch.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "log.h"
#include "listcomparison.h"
#include "replyreader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <utility>

#include <unistd.h>

namespace {

const QString MiscFile = QStringLiteral("miscdb");
const QString CardFile = QStringLiteral("carddb");

bool isDataFile(const QString &name)
{
    return name == MiscFile || name == CardFile;
}

// multipart/form-data with text parts and one file part, laid out exactly as the service
// reads it.
class FormData
{
  public:
    FormData()
    {
        QByteArray random(24, Qt::Uninitialized);
        for (char &c : random)
            c = char(QRandomGenerator::global()->bounded(256));
        m_boundary = "boundary_.oOo._" +
                     random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    }

    void text(const char *name, const QString &value)
    {
        open();
        m_body += "Content-Disposition: form-data; name=\"" + QByteArray(name) + "\"\r\n\r\n";
        m_body += value.toUtf8();
        m_body += "\r\n";
    }
    void number(const char *name, qint64 value) { text(name, QString::number(value)); }
    void file(const QByteArray &bytes)
    {
        open();
        m_body += "Content-Type: application/octet-stream\r\n";
        m_body += "Content-Length: " + QByteArray::number(bytes.size()) + "\r\n";
        m_body += "Content-Disposition: form-data; name=\"0\"; filename=\"file\"\r\n\r\n";
        m_body += bytes;
        m_body += "\r\n";
    }
    QByteArray contentType() const { return "multipart/form-data; boundary=" + m_boundary; }
    QByteArray finish() const { return m_body + "--" + m_boundary + "--\r\n"; }

  private:
    void open() { m_body += "--" + m_boundary + "\r\n"; }

    QByteArray m_boundary;
    QByteArray m_body;
};

// The base address followed by the path (a base with a path of its own keeps it).
QUrl joinUrl(const QUrl &base, const QString &path)
{
    return QUrl(base.toString(QUrl::StripTrailingSlash) + path);
}

int fileId(const synctask &task)
{
    return task.params.value(QStringLiteral("fileid")).toInt();
}

QString fileNameOf(const synctask &task)
{
    return task.params.value(QStringLiteral("filename"));
}

const QString PendingKey = QStringLiteral("PendingDeletions");

const char *verbOf(int type)
{
    switch (type) {
    case databaseclient::TASK_UPLOAD:
        return "upload";
    case databaseclient::TASK_DOWNLOAD:
        return "download";
    case databaseclient::TASK_DELETE:
        return "delete";
    default:
        return "remove";
    }
}

} // namespace

databaseclient::databaseclient(database *store, FolderProvider calibrationFolder, QObject *parent)
    : QObject(parent), m_store(store), m_folder(std::move(calibrationFolder)),
      m_network(new QNetworkAccessManager(this)),
      m_baseUrl(korvanconf::text(QStringLiteral("sync/base_url"))),
      m_timeoutMs(korvanconf::value(QStringLiteral("sync/timeout_ms"), 30000).toInt())
{
    m_downloads =
        std::make_unique<downloadbatch>(m_store, [this](const QString &filename, const QString &failure) {
            downloadDone(filename, failure);
        });
    connect(m_network, &QNetworkAccessManager::finished, this, &databaseclient::httpFinished);
}

databaseclient::~databaseclient()
{
    // A comparison or a read ahead still running stops within a thousand entries (or rows).
    m_readAheadCancel = true;
    m_comparisonCancel = true;
    if (m_comparison.valid())
        m_comparison.wait();
    dropReadAhead();
    closeBatch();
    m_downloads.reset();
    qDeleteAll(m_queue);
}

void databaseclient::setAccount(const QString &email, const QString &token)
{
    accessemail = email;
    accesstoken = token;
}

// ---- operations ----

void databaseclient::append(int type, const QMap<QString, QString> &params)
{
    if (m_queue.isEmpty() && !m_current) {
        // Idle until now: a new synchronisation begins.
        m_failures.clear();
        m_listsThisSync = 0;
    }
    m_queue.append(new synctask{type, params});
    processNextTask();
}

void databaseclient::requestAccessToken(const QString &username, const QString &password)
{
    append(TASK_TOKEN, {{QStringLiteral("username"), username}, {QStringLiteral("password"), password}});
}

void databaseclient::startSync()
{
    if (accessemail.isEmpty())
        return;
    for (const synctask *task : std::as_const(m_queue))
        if (task->type == TASK_LIST)
            return;
    append(TASK_LIST, {});
    // Deletions made here that never reached the service (no account then, or an error that
    // ended that synchronisation) go with this one; the list gives them their ids.
    const QMap<QString, qint64> pending = loadPending();
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        bool queued = false;
        for (const synctask *task : std::as_const(m_queue))
            queued = queued || (task->type == TASK_DELETE && fileNameOf(*task) == it.key());
        if (!queued)
            append(TASK_DELETE, {{QStringLiteral("filename"), it.key()},
                                 {QStringLiteral("fileid"), QStringLiteral("0")},
                                 {QStringLiteral("deleted"), QString::number(it.value())}});
    }
}

void databaseclient::enqueueUpload(const QString &filename, int fileid)
{
    if (accessemail.isEmpty())
        return;
    QMap<QString, QString> params{{QStringLiteral("filename"), filename}};
    if (fileid > 0)
        params.insert(QStringLiteral("fileid"), QString::number(fileid));
    append(TASK_UPLOAD, params);
}

void databaseclient::enqueueDownload(const QString &filename, int fileid)
{
    if (accessemail.isEmpty())
        return;
    append(TASK_DOWNLOAD,
           {{QStringLiteral("filename"), filename}, {QStringLiteral("fileid"), QString::number(fileid)}});
}

void databaseclient::enqueueDelete(const QString &filename, int fileid)
{
    // Kept before anything is sent, with or without an account: the service learns of it at
    // the next synchronisation that reaches it, and until then it is not undone by a download.
    const QString name = database::normaliseRelativeName(filename);
    const qint64 when = QDateTime::currentSecsSinceEpoch();
    QMap<QString, qint64> pending = loadPending();
    pending.insert(name, when);
    savePending(pending);
    if (accessemail.isEmpty())
        return;
    append(TASK_DELETE, {{QStringLiteral("filename"), name},
                         {QStringLiteral("fileid"), QString::number(fileid)},
                         {QStringLiteral("deleted"), QString::number(when)}});
}

QStringList databaseclient::pendingDeletions() const
{
    return loadPending().keys();
}

QMap<QString, qint64> databaseclient::loadPending() const
{
    if (!m_store)
        return m_pendingWithoutStore;
    QMap<QString, qint64> pending;
    const QJsonArray list = QJsonDocument::fromJson(m_store->getParameterValue(PendingKey).toUtf8()).array();
    for (const QJsonValue &v : list) {
        const QJsonObject o = v.toObject();
        const QString name = o.value(QStringLiteral("filename")).toString();
        if (!name.isEmpty())
            pending.insert(name, qint64(o.value(QStringLiteral("deleted")).toDouble()));
    }
    return pending;
}

void databaseclient::savePending(const QMap<QString, qint64> &pending)
{
    if (!m_store) {
        m_pendingWithoutStore = pending;
        return;
    }
    QJsonArray list;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        list.append(QJsonObject{{QStringLiteral("filename"), it.key()},
                                {QStringLiteral("deleted"), double(it.value())}});
    m_store->setParameterValue(PendingKey,
                               QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact)));
}

void databaseclient::settlePending(const QString &filename)
{
    QMap<QString, qint64> pending = loadPending();
    if (pending.remove(filename) > 0)
        savePending(pending);
}

QByteArray databaseclient::tokenRequestBody(const QString &username, const QString &password)
{
    return "grant_type=password&username=" + QUrl::toPercentEncoding(username) +
           "&password=" + QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
}

bool databaseclient::isAcceptableFileName(const QString &name)
{
    // Only calibration files are exchanged under their own names: anything else (the database
    // beside them, a path out of the folder) is never written or removed on the service's word.
    return name.endsWith(u".clb", Qt::CaseInsensitive) && database::isSafeRelativeName(name) &&
           !name.contains(u'\\') && !name.contains(u':');
}

QString databaseclient::refusalOf(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || !isAcceptableFileName(name))
        return QStringLiteral("not a calibration file name inside the folder");
    // Too long a name would fail only when written, or be cut by some file systems: said
    // here, before anything is asked for.
    const QByteArray encodedFolder = QFile::encodeName(folder);
    long nameMax = ::pathconf(encodedFolder.constData(), _PC_NAME_MAX);
    long pathMax = ::pathconf(encodedFolder.constData(), _PC_PATH_MAX);
    if (nameMax <= 0)
        nameMax = 255;
    if (pathMax <= 0)
        pathMax = 4096;
    for (const QString &part : name.split(u'/'))
        if (QFile::encodeName(part).size() > nameMax)
            return QStringLiteral("a part of the name is longer than the file system allows (%1 bytes)")
                .arg(nameMax);
    if (QFile::encodeName(folder + u'/' + name).size() >= pathMax)
        return QStringLiteral("the path is longer than the file system allows (%1 bytes)").arg(pathMax);
    if (!database::insideFolderByRealPath(folder, name))
        return QStringLiteral("the path leads out of the calibration folder through a symbolic link");
    return {};
}

void databaseclient::fail(int type, const QString &filename, const QString &reason)
{
    log(LogError, "Synchronisation: %s %s failed: %s\n", verbOf(type), qUtf8Printable(filename),
        qUtf8Printable(reason));
    m_failures.append({type, filename, reason});
    emit taskFailed(type, filename, reason);
}

// ---- the queue ----

void databaseclient::processNextTask()
{
    for (;;) {
        if (m_current)
            return;
        if (m_queue.isEmpty()) {
            closeBatch();
            emit syncStatus(0, 0);
            return;
        }
        m_current = m_queue.first();
        // Downloaded files are indexed in batches that only downloads of calibration files
        // share; anything else sees the index complete.
        if (m_current->type != TASK_DOWNLOAD || isDataFile(fileNameOf(*m_current)))
            closeBatch();
        if (m_current->type != TASK_TOKEN)
            emit syncStatus(0, int(m_queue.size()));
        if (sendCurrent())
            return;
    }
}

// Removes the current task without a request; the queue then moves on.
void databaseclient::dropCurrent()
{
    m_queue.removeOne(m_current);
    delete m_current;
    m_current = nullptr;
}

// Sends the current task's request. False when the task was settled without a request; the
// queue then moves on.
bool databaseclient::sendCurrent()
{
    synctask &task = *m_current;
    switch (task.type) {
    case TASK_TOKEN:
        post(QStringLiteral("/apiservice/token"), "application/x-www-form-urlencoded",
             tokenRequestBody(task.params.value(QStringLiteral("username")),
                              task.params.value(QStringLiteral("password"))),
             false);
        return true;
    case TASK_LIST: {
        ++m_listsThisSync;
        // The local rows are read while the service makes its list: for a large workshop both
        // take a good part of a second. No batch of rows is open now (the list is not a
        // download), so the file holds everything this thread's connection wrote.
        dropReadAhead();
        if (m_store && m_store->isOpen()) {
            m_readAheadCancel = false;
            m_readAhead = std::async(std::launch::async, [this, file = m_store->databaseFile()] {
                return listcomparison::readIndexAhead(file, m_readAheadCancel);
            });
        }
        // A list is megabytes for a large workshop: taken as it arrives, in the network's
        // pieces, rather than in one copy of the whole at its end.
        QNetworkReply *reply = get(QStringLiteral("/apiservice/CalibrationFile"));
        m_listReply = reply;
        m_listBody.clear();
        boundAnswer(reply, MaxListSize);
        connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
            if (reply != m_listReply || reply == m_tooLargeReply)
                return;
            if (m_listBody.isEmpty()) {
                const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (length > 0 && length <= MaxListSize)
                    m_listBody.reserve(qsizetype(length));
            }
            if (stopIfLarger(reply, m_listBody.size() + reply->bytesAvailable(), MaxListSize)) {
                m_listBody = QByteArray();
                return;
            }
            m_listBody += reply->readAll();
        });
        return true;
    }
    case TASK_DOWNLOAD:
        if (startDownload(task))
            return true;
        dropCurrent();
        return false;
    case TASK_DELETE:
        if (fileId(task) < 1) {
            // The list fills in the service's id of this file, once a synchronisation: a
            // deletion that still has none stays kept for the next one.
            if (m_listsThisSync >= MaxListsPerSync) {
                log(LogError, "Synchronisation: the deletion of %s waits for the next synchronisation\n",
                    qUtf8Printable(fileNameOf(task)));
                dropCurrent();
                return false;
            }
            m_queue.prepend(new synctask{TASK_LIST, {}});
            m_current = nullptr;
            return false;
        } else {
            FormData form;
            form.text("id", task.params.value(QStringLiteral("fileid")));
            // The time the file was deleted here, so that a later change elsewhere wins.
            const qint64 deleted = task.params.contains(QStringLiteral("deleted"))
                                       ? task.params.value(QStringLiteral("deleted")).toLongLong()
                                       : QDateTime::currentSecsSinceEpoch();
            form.number("deleted", deleted);
            post(QStringLiteral("/apiservice/CalibrationFileUpload"), form.contentType(), form.finish(),
                 true);
            return true;
        }
    case TASK_UPLOAD:
        if (sendUpload(task))
            return true;
        // Nothing can be sent for this file: the task ends here instead of holding the queue.
        dropCurrent();
        return false;
    default:
        dropCurrent();
        return false;
    }
}

bool databaseclient::sendUpload(const synctask &task)
{
    const QString filename = fileNameOf(task);
    FormData form;
    if (task.params.contains(QStringLiteral("fileid")))
        form.text("id", task.params.value(QStringLiteral("fileid")));
    form.text("logFilename", filename);
    if (isDataFile(filename)) {
        QByteArray blob;
        qint32 changed = 0;
        if (m_store) {
            if (filename == MiscFile) {
                m_store->writeMiscData(blob);
                changed = m_store->readMiscFileTime();
            } else {
                m_store->writeCardData(blob);
                changed = m_store->readCardFileTime();
            }
        }
        blob.append('\0');
        form.text("vin", filename);
        form.text("vrn", filename);
        form.text("orderNumber", filename);
        form.text("calibrationDate", QStringLiteral("1"));
        form.text("nextCalibrationDate", QStringLiteral("1"));
        form.file(blob);
        form.number("modified", changed);
    } else {
        calibrationfile document;
        const QString folder = calibrationFolder();
        if (folder.isEmpty() || !database::isSafeRelativeName(filename) ||
            !database::insideFolderByRealPath(folder, filename)) {
            fail(TASK_UPLOAD, filename, QStringLiteral("not a file inside the calibration folder"));
            return false;
        }
        if (!document.load(folder + u'/' + filename)) {
            fail(TASK_UPLOAD, filename, QStringLiteral("the file cannot be read"));
            return false;
        }
        // A torn or damaged file would go up as its readable part and replace the whole
        // copy on every other workstation.
        if (!document.lastReadComplete()) {
            fail(TASK_UPLOAD, filename,
                 QStringLiteral("the file does not read complete (torn or damaged); not sent"));
            return false;
        }
        QByteArray bytes;
        document.serialize(bytes);
        form.file(bytes);
        form.text("vin", document.getText(QByteArrayLiteral("VehicleIdentificationNumber")));
        form.text("vrn", document.getText(QByteArrayLiteral("VehicleRegistrationNumber")));
        form.text("orderNumber", document.getText(QByteArrayLiteral("OrderNo")));
        form.number("calibrationDate", document.getInteger(QByteArrayLiteral("OrderDate")));
        form.number("nextCalibrationDate", document.getInteger(QByteArrayLiteral("NextCalibrationDate")));
        form.number("modified", document.getInteger(QByteArrayLiteral("modified")));
        form.text("deleted", QStringLiteral("0"));
        form.text("CompanyName", document.getText(QByteArrayLiteral("CustomerName")));
        form.text("performerName", document.getText(QByteArrayLiteral("OrderMaster")));
    }
    post(QStringLiteral("/apiservice/CalibrationFileUpload"), form.contentType(), form.finish(), true);
    return true;
}

namespace {

// The token and the password go to the configured address only: a redirect to another
// scheme, host or port ends the request (Qt reports it as an insecure redirect).
void keepToOrigin(QNetworkRequest &request)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

} // namespace

QNetworkReply *databaseclient::post(const QString &path, const QByteArray &contentType,
                                    const QByteArray &body, bool authorised)
{
    QNetworkRequest request(joinUrl(m_baseUrl, path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (authorised)
        request.setRawHeader("Authorization", accesstoken.toUtf8());
    request.setTransferTimeout(m_timeoutMs);
    keepToOrigin(request);
    QNetworkReply *reply = m_network->post(request, body);
    // The answer is read whole when it ends; meanwhile it may grow only so far.
    boundAnswer(reply, MaxAnswerSize);
    connect(reply, &QNetworkReply::readyRead, this,
            [this, reply] { stopIfLarger(reply, reply->bytesAvailable(), MaxAnswerSize); });
    return reply;
}

bool databaseclient::stopIfLarger(QNetworkReply *reply, qint64 received, qint64 bound)
{
    if (reply == m_tooLargeReply)
        return true;
    if (received <= bound)
        return false;
    m_tooLargeReply = reply;
    m_tooLargeBound = bound;
    reply->abort();
    return true;
}

// An answer that announces more than bound bytes is stopped before any of it is read.
void databaseclient::boundAnswer(QNetworkReply *reply, qint64 bound)
{
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, bound] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            stopIfLarger(reply, length.toLongLong(), bound);
    });
}

QNetworkReply *databaseclient::get(const QString &path)
{
    QNetworkRequest request(joinUrl(m_baseUrl, path));
    request.setRawHeader("Authorization", accesstoken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(m_timeoutMs);
    keepToOrigin(request);
    return m_network->get(request);
}

void databaseclient::emptyQueue()
{
    qDeleteAll(m_queue);
    m_queue.clear();
    m_current = nullptr;
}

void databaseclient::endWithError(int error, const char *why)
{
    log(LogError, "Synchronisation stopped: %s\n", why);
    emit syncStatus(error, int(m_queue.size()));
    emptyQueue();
}

// ---- downloads ----

bool databaseclient::startDownload(synctask &task)
{
    const QString filename = fileNameOf(task);
    m_downloadSize = 0;
    m_downloadTooLarge = false;
    m_downloadBlob.clear();
    // The body is kept in memory as it arrives: MaxDownloadSize bounds it, checked as it comes
    // (a calibration file is a few kilobytes), and a calibration file replaces the local one
    // only once it has been read complete.
    if (!isDataFile(filename)) {
        if (const QString why = refusalOf(calibrationFolder(), filename); !why.isEmpty()) {
            fail(TASK_DOWNLOAD, filename, why);
            return false;
        }
    }
    QNetworkReply *reply = get(
        QStringLiteral("/apiservice/CalibrationFile/%1").arg(task.params.value(QStringLiteral("fileid"))));
    m_downloadReply = reply;
    reply->setReadBufferSize(256 * 1024);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (reply == m_downloadReply && length.isValid() && length.toLongLong() > MaxDownloadSize) {
            m_downloadTooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { takeDownloadData(reply); });
    return true;
}

void databaseclient::takeDownloadData(QNetworkReply *reply)
{
    if (reply != m_downloadReply || m_downloadTooLarge)
        return;
    char buffer[65536];
    for (;;) {
        const qint64 n = reply->read(buffer, sizeof buffer);
        if (n <= 0)
            return;
        m_downloadSize += n;
        if (m_downloadSize > MaxDownloadSize) {
            m_downloadTooLarge = true;
            reply->abort();
            return;
        }
        m_downloadBlob.append(buffer, qsizetype(n));
    }
}

void databaseclient::endDownload()
{
    m_downloadReply = nullptr;
    m_downloadBlob.clear();
    m_downloadBlob.squeeze();
}

// ---- replies ----

void databaseclient::httpFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const bool isDownload = reply == m_downloadReply;
    const bool tooLarge = reply == m_tooLargeReply;
    if (tooLarge)
        m_tooLargeReply = nullptr;
    if (isDownload && reply->isOpen())
        takeDownloadData(reply);
    int e = int(reply->error());
    QByteArray body;
    if (reply == m_listReply) {
        // Only a list that will be compared takes the rows read ahead.
        if (e != 0 || !m_current || m_current->type != TASK_LIST)
            dropReadAhead();
        if (reply->isOpen())
            m_listBody += reply->readAll();
        body = std::exchange(m_listBody, {});
        m_listReply = nullptr;
    } else if (!isDownload && reply->isOpen()) {
        body = reply->readAll();
    }
    if (!m_current) {
        if (isDownload)
            endDownload();
        processNextTask();
        return;
    }
    const int type = m_current->type;
    log(LogInfo, "%i %i %s\n", type, e, qUtf8Printable(reply->errorString()));
    if (tooLarge) {
        // Not the service's answer: a proxy's page or a flood. Stopped and read no further.
        const char *request = type == TASK_TOKEN  ? "the token request"
                              : type == TASK_LIST ? "the list request"
                                                  : verbOf(type);
        log(LogError, "The service's answer to %s was larger than %lld bytes: not read further\n", request,
            static_cast<long long>(m_tooLargeBound));
    }
    if (e != 0)
        closeBatch(); // what was downloaded before the error is kept and reported first
    if (e == QNetworkReply::InsecureRedirectError) {
        QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (target.isEmpty())
            target = QUrl::fromEncoded(reply->rawHeader("Location"));
        const QString where = target.isEmpty() ? QStringLiteral("another address")
                                               : reply->url().resolved(target).toString(QUrl::RemoveUserInfo);
        log(LogError,
            "The service at %s redirected the request to %s: not followed, the account's credentials go "
            "to the configured address only\n",
            qUtf8Printable(reply->url().toString(QUrl::RemoveUserInfo)), qUtf8Printable(where));
    }

    if (type == TASK_DOWNLOAD) {
        const QString filename = fileNameOf(*m_current);
        if (m_downloadTooLarge) {
            // Not a network failure: this file is refused, the others go on.
            fail(type, filename,
                 QStringLiteral("the service sent more than %1 bytes; not a calibration or data file")
                     .arg(MaxDownloadSize));
            e = 0;
        } else if (e != 0) {
            emit syncStatus(e == QNetworkReply::AuthenticationRequiredError ? 2 : 1, int(m_queue.size()));
            emptyQueue();
        } else if (filename == MiscFile || filename == CardFile) {
            const bool stored = m_store && (filename == MiscFile ? m_store->readMiscData(m_downloadBlob)
                                                                 : m_store->readCardData(m_downloadBlob));
            if (stored)
                emit taskCompleted(type, filename);
            else
                fail(type, filename, QStringLiteral("not a complete data file; the local data is kept"));
        } else {
            storeDownloadedFile(filename);
        }
        endDownload();
        if (m_current)
            emit syncStatus(0, int(m_queue.size()));
    } else {
        // A list (megabytes for a large workshop) is decoded by its comparison, off this thread.
        const QString text = type == TASK_LIST ? QString() : QString::fromUtf8(body);
        if (e == QNetworkReply::AuthenticationRequiredError) {
            if (type == TASK_TOKEN) {
                emit getAccessTokenResult(2, QString());
            } else {
                emit syncStatus(2, int(m_queue.size()));
                emptyQueue();
            }
        } else if (e != 0) {
            if (type == TASK_TOKEN) {
                emit getAccessTokenResult(readSyncReply(text).valid ? 2 : 1, QString());
            } else {
                emit syncStatus(1, int(m_queue.size()));
                emptyQueue();
            }
        } else if (type == TASK_UPLOAD || type == TASK_DELETE) {
            if (type == TASK_DELETE)
                settlePending(fileNameOf(*m_current));
            emit taskCompleted(type, fileNameOf(*m_current));
            emit syncStatus(0, int(m_queue.size()));
        } else if (type == TASK_TOKEN) {
            const syncreply parsed = readSyncReply(text);
            if (!parsed.valid) {
                emit statusText(translate(QStringLiteral("$DBC_CANTCONNECTTOSERVER")));
                emit getAccessTokenResult(1, QString());
            } else {
                emit getAccessTokenResult(0, parsed.fields.value(QStringLiteral("token_type")) + u' ' +
                                                 parsed.fields.value(QStringLiteral("access_token")));
            }
        } else if (type == TASK_LIST) {
            // Compared on a worker thread; the list task stays current (and the queue waits)
            // until its actions have been carried out.
            startComparison(body);
            return;
        }
    }

    if (e == 0 || !m_queue.isEmpty())
        finishCurrent();
}

void databaseclient::finishCurrent()
{
    if (!m_current)
        return;
    if (m_current->type == TASK_TOKEN && m_queue.size() == 1) {
        emptyQueue();
        return;
    }
    QString lines = QStringLiteral("Task %1 comleted:\n").arg(m_current->type);
    for (auto it = m_current->params.cbegin(); it != m_current->params.cend(); ++it)
        if (it.key() != u"password")
            lines += it.key() + QStringLiteral(": ") + it.value() + u'\n';
    log(LogInfo, "%s", qUtf8Printable(lines));
    m_queue.removeOne(m_current);
    delete m_current;
    m_current = nullptr;
    processNextTask();
}

void databaseclient::storeDownloadedFile(const QString &filename)
{
    const QString folder = calibrationFolder();
    const qint64 received = m_downloadSize;
    // Checked, written, synced and renamed by the batch's writer threads while the next
    // download goes on; indexed when the batch closes (downloadDone).
    m_downloads->add(filename, folder + u'/' + filename, m_downloadBlob,
                     [folder, filename, received](const QByteArray &bytes) -> QString {
                         return refusalOfDownload(folder, filename, bytes, received);
                     });
}

QString databaseclient::refusalOfDownload(const QString &folder, const QString &filename,
                                          const QByteArray &bytes, qint64 received)
{
    // Only a whole calibration file replaces the local one: the end marker read, and
    // nothing after it. An error page sent with status 200, a body cut short, or a
    // proxy's page are refused here and the local file stays as it was.
    calibrationfile document;
    const bool readable = bytes.size() <= calibrationfile::MaxFileSize;
    if (!readable || !document.parse(bytes) || document.isEmpty() ||
        document.toBytes().size() != bytes.size())
        return QStringLiteral(
                   "the service's copy (%1 bytes) is not a complete calibration file; the local file is kept")
            .arg(received);
    if (const QString why = refusalOf(folder, filename); !why.isEmpty())
        return why;
    const QString path = folder + u'/' + filename;
    if (!QDir().mkpath(QFileInfo(path).path()) || !database::insideFolderByRealPath(folder, filename))
        return QStringLiteral("its folder cannot be made inside the calibration folder");
    return {};
}

void databaseclient::downloadDone(const QString &filename, const QString &failure)
{
    if (failure.isEmpty())
        emit taskCompleted(TASK_DOWNLOAD, filename);
    else
        fail(TASK_DOWNLOAD, filename, failure);
}

void databaseclient::closeBatch()
{
    if (m_downloads)
        m_downloads->close();
}

// ---- comparing a list ----

void databaseclient::startComparison(const QByteArray &body)
{
    auto in = std::make_shared<listcomparison::input>();
    in->body = body;
    in->folder = calibrationFolder();
    // What the comparison needs of the local side, taken now: the index rows, the times of
    // the data files and the deletions waiting for their ids.
    if (m_store) {
        // The rows are read by the comparison (or were read ahead, sendCurrent), through a
        // connection of its own: 50,000 of them would hold this thread for a tenth of a second.
        if (m_store->isOpen())
            in->indexFile = m_store->databaseFile();
        in->haveStore = true;
        in->localMiscTime = m_store->readMiscFileTime();
        in->localCardTime = m_store->readCardFileTime();
    }
    m_waitingDeletions.clear();
    for (synctask *task : std::as_const(m_queue)) {
        if (task == m_current || task->type != TASK_DELETE || fileId(*task) > 0)
            continue;
        in->deletions.push_back({int(m_waitingDeletions.size()), fileNameOf(*task),
                                 task->params.value(QStringLiteral("deleted")).toLongLong()});
        m_waitingDeletions.push_back(task);
    }
    m_comparisonCancel = false;
    m_comparison = std::async(std::launch::async, [this, in, ahead = std::move(m_readAhead)]() mutable {
        // Read ahead by now, as a rule: the list took longer to make.
        std::shared_ptr<listcomparison::localindex> rows = ahead.valid() ? ahead.get() : nullptr;
        listcomparison::result result = listcomparison::compare(*in, m_comparisonCancel, std::move(rows));
        in.reset(); // the body and the rows are freed here, not on the GUI thread
        QMetaObject::invokeMethod(this, &databaseclient::takeComparison, Qt::QueuedConnection);
        return result;
    });
}

void databaseclient::dropReadAhead()
{
    if (!m_readAhead.valid())
        return;
    // Stops within a thousand rows, or at once when it waits for a lock.
    m_readAheadCancel = true;
    m_readAhead.get();
}

void databaseclient::takeComparison()
{
    if (!m_comparison.valid())
        return;
    m_plan = m_comparison.get();
    m_planNext = 0;
    switch (m_plan.outcome) {
    case listcomparison::result::Unreadable:
        emit statusText(translate(QStringLiteral("$DBC_CANTCONNECTTOSERVER")));
        endWithError(1, "the service's list could not be read");
        break;
    case listcomparison::result::LocalUnreadable:
        log(LogError, "%s", qUtf8Printable(m_plan.problem));
        endWithError(1, "the local calibration index could not be read");
        break;
    case listcomparison::result::BadId:
        log(LogError, "%s", qUtf8Printable(m_plan.problem));
        endWithError(1, "the service's list names an id that is not a positive number");
        break;
    case listcomparison::result::Cancelled:
        return;
    case listcomparison::result::Done:
        applyComparison();
        return;
    }
    m_plan = {};
    m_waitingDeletions.clear();
    finishCurrent();
}

// Carries out the comparison's actions in order, a slice at a time, so that a list that
// asks for thousands of transfers does not hold the event loop.
void databaseclient::applyComparison()
{
    QElapsedTimer slice;
    slice.start();
    while (m_planNext < m_plan.actions.size()) {
        if (slice.hasExpired(20)) {
            QTimer::singleShot(0, this, &databaseclient::applyComparison);
            return;
        }
        const listcomparison::action &a = m_plan.actions[m_planNext++];
        synctask *deletion = a.handle >= 0 && size_t(a.handle) < m_waitingDeletions.size() &&
                                     m_queue.contains(m_waitingDeletions[size_t(a.handle)])
                                 ? m_waitingDeletions[size_t(a.handle)]
                                 : nullptr;
        switch (a.kind) {
        case listcomparison::action::Download:
            enqueueDownload(a.filename, a.id);
            break;
        case listcomparison::action::Upload:
            enqueueUpload(a.filename, a.id);
            break;
        case listcomparison::action::RemoveLocal:
            if (m_store && m_store->deleteCalibration(a.filename))
                emit removedLocally(a.filename);
            else
                fail(TASK_DELETE, a.filename, QStringLiteral("the local file could not be removed"));
            break;
        case listcomparison::action::Refuse:
            fail(a.type, a.filename, a.text);
            break;
        case listcomparison::action::Note:
            log(LogInfo, "%s", qUtf8Printable(a.text));
            break;
        case listcomparison::action::GiveId:
            if (deletion)
                deletion->params.insert(QStringLiteral("fileid"), QString::number(a.id));
            break;
        case listcomparison::action::DeleteAndDrop:
        case listcomparison::action::DropDeletion:
            if (a.kind == listcomparison::action::DeleteAndDrop && m_store)
                m_store->deleteCalibration(a.filename);
            settlePending(a.filename);
            if (deletion) {
                m_queue.removeOne(deletion);
                delete deletion;
            }
            break;
        }
    }
    m_plan = {};
    m_waitingDeletions.clear();
    emit syncStatus(0, int(m_queue.size()));
    finishCurrent();
}
