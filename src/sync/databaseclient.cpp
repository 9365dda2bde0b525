#include "databaseclient.h"

#include "calibrationfile.h"
#include "database.h"
#include "korvanconf.h"
#include "languagetexts.h"
#include "log.h"
#include "replyreader.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryFile>

#include <algorithm>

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

// A service id: a positive decimal number, nothing else.
bool positiveId(const QString &text, int &id)
{
    bool ok = false;
    id = text.toInt(&ok, 10);
    return ok && id > 0;
}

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
    connect(m_network, &QNetworkAccessManager::finished, this, &databaseclient::httpFinished);
}

databaseclient::~databaseclient()
{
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
    return database::isSafeRelativeName(name) && !name.contains(u'\\') && !name.contains(u':') &&
           name.endsWith(QStringLiteral(".clb"), Qt::CaseInsensitive);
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
            emit syncStatus(0, 0);
            return;
        }
        m_current = m_queue.first();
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
    case TASK_LIST:
        ++m_listsThisSync;
        get(QStringLiteral("/apiservice/CalibrationFile"));
        return true;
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
    return m_network->post(request, body);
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
    m_downloadWriteFailed = false;
    m_downloadBlob.clear();
    m_downloadFile.reset();
    if (!isDataFile(filename)) {
        if (const QString why = refusalOf(calibrationFolder(), filename); !why.isEmpty()) {
            fail(TASK_DOWNLOAD, filename, why);
            return false;
        }
        // The body goes to a temporary file as it arrives, never whole into memory, and
        // replaces the local file only once it has been read back complete.
        m_downloadFile =
            std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/korvan-download-XXXXXX"));
        if (!m_downloadFile->open()) {
            fail(TASK_DOWNLOAD, filename,
                 QStringLiteral("no temporary file for the download: ") + m_downloadFile->errorString());
            m_downloadFile.reset();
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
        if (m_downloadFile) {
            if (m_downloadFile->write(buffer, n) != n)
                m_downloadWriteFailed = true;
        } else {
            m_downloadBlob.append(buffer, qsizetype(n));
        }
    }
}

void databaseclient::endDownload()
{
    m_downloadReply = nullptr;
    m_downloadFile.reset();
    m_downloadBlob.clear();
    m_downloadBlob.squeeze();
}

// ---- replies ----

void databaseclient::httpFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const bool isDownload = reply == m_downloadReply;
    if (isDownload && reply->isOpen())
        takeDownloadData(reply);
    int e = int(reply->error());
    const QByteArray body = !isDownload && reply->isOpen() ? reply->readAll() : QByteArray();
    if (!m_current) {
        if (isDownload)
            endDownload();
        processNextTask();
        return;
    }
    const int type = m_current->type;
    log(LogInfo, "%i %i %s\n", type, e, qUtf8Printable(reply->errorString()));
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
        const QString text = QString::fromUtf8(body);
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
            // A list is an array; anything else (an error page, a portal's page, an object)
            // says nothing about the files, and acting on it as if empty would send or drop
            // work on no evidence.
            const syncreply parsed = readSyncReply(text);
            if (!parsed.valid || !parsed.isArray) {
                emit statusText(translate(QStringLiteral("$DBC_CANTCONNECTTOSERVER")));
                endWithError(1, "the service's list could not be read");
            } else if (!compareList(parsed.items)) {
                endWithError(1, "the service's list names an id that is not a positive number");
            } else {
                emit syncStatus(0, int(m_queue.size()));
            }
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
    if (!m_downloadFile || m_downloadWriteFailed || !m_downloadFile->flush()) {
        fail(TASK_DOWNLOAD, filename, QStringLiteral("the download could not be kept in a temporary file"));
        return;
    }
    QByteArray bytes;
    calibrationfile document;
    // Only a whole calibration file replaces the local one: the end marker read, and
    // nothing after it. An error page sent with status 200, a body cut short, or a
    // proxy's page are refused here and the local file stays as it was.
    const bool readable = calibrationfile::readBytes(m_downloadFile->fileName(), bytes);
    if (!readable || !document.parse(bytes) || document.isEmpty() ||
        document.toBytes().size() != bytes.size()) {
        fail(TASK_DOWNLOAD, filename,
             QStringLiteral(
                 "the service's copy (%1 bytes) is not a complete calibration file; the local file is kept")
                 .arg(m_downloadSize));
        return;
    }
    if (const QString why = refusalOf(folder, filename); !why.isEmpty()) {
        fail(TASK_DOWNLOAD, filename, why);
        return;
    }
    const QString path = folder + u'/' + filename;
    if (!QDir().mkpath(QFileInfo(path).path()) || !database::insideFolderByRealPath(folder, filename)) {
        fail(TASK_DOWNLOAD, filename,
             QStringLiteral("its folder cannot be made inside the calibration folder"));
        return;
    }
    // Written aside and renamed, so that a failed write never replaces a good local file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        fail(TASK_DOWNLOAD, filename, QStringLiteral("the file cannot be written: ") + file.errorString());
        return;
    }
    calibrationrecord record;
    if (!database::calibrationRecordOfFile(path, record, false)) {
        fail(TASK_DOWNLOAD, filename, QStringLiteral("the written file cannot be read back; not indexed"));
        return;
    }
    record.filename = filename;
    if (m_store && !m_store->addCalibration(record, true)) {
        fail(TASK_DOWNLOAD, filename, QStringLiteral("the file was written but its index row was not"));
        return;
    }
    emit taskCompleted(TASK_DOWNLOAD, filename);
}

bool databaseclient::compareList(const QMap<QString, QMap<QString, QString>> &items)
{
    // Every id first: a list with one id that is not a positive number is not acted on at
    // all (an id of 0 or below would send a deletion back for another list, round and round).
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        int id = 0;
        if (!positiveId(it.value().value(QStringLiteral("id")), id)) {
            log(LogError, "Service entry %s: the id \"%s\" is not a positive number\n",
                qUtf8Printable(it.key()), qUtf8Printable(it.value().value(QStringLiteral("id"))));
            return false;
        }
    }

    const QString folder = calibrationFolder();
    QList<calibrationrecord> local;
    if (m_store)
        m_store->getCalibrations(local);
    // Compared by their normalised names: "a//b" and "a/b" are one file.
    for (calibrationrecord &record : local)
        record.filename = database::normaliseRelativeName(record.filename);
    int miscTime = 0, cardTime = 0, miscId = -1, cardId = -1;

    auto nameOf = [](const QMap<QString, QString> &entry) {
        const QString raw = entry.value(QStringLiteral("filename"));
        return isDataFile(raw) ? raw : database::normaliseRelativeName(raw);
    };

    // A name listed more than once is taken from its latest entry only (latest modification or
    // deletion), so an old duplicate can neither replace a newer local file nor remove a live one.
    QMap<QString, QString> latestKey;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        const QString name = nameOf(it.value());
        const int when = std::max(replyInt(it.value(), QStringLiteral("modifiedInt")),
                                  replyInt(it.value(), QStringLiteral("deletedInt")));
        const auto seen = latestKey.constFind(name);
        if (seen != latestKey.cend()) {
            const QMap<QString, QString> other = items.value(*seen);
            if (std::max(replyInt(other, QStringLiteral("modifiedInt")),
                         replyInt(other, QStringLiteral("deletedInt"))) > when)
                continue;
        }
        latestKey.insert(name, it.key());
    }

    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        const QMap<QString, QString> &entry = it.value();
        const int id = replyInt(entry, QStringLiteral("id"));
        const int m = replyInt(entry, QStringLiteral("modifiedInt"));
        const int d = replyInt(entry, QStringLiteral("deletedInt"));
        const QString filename = nameOf(entry);
        if (filename == MiscFile) {
            miscTime = m;
            miscId = id;
            continue;
        }
        if (filename == CardFile) {
            cardTime = m;
            cardId = id;
            continue;
        }
        if (!isAcceptableFileName(filename)) {
            if (d == 0)
                fail(TASK_DOWNLOAD, entry.value(QStringLiteral("filename")),
                     QStringLiteral("service entry %1 is not a calibration file name inside the folder")
                         .arg(id));
            continue;
        }
        if (latestKey.value(filename) != it.key()) {
            log(LogInfo, "Service entry %i: an older entry of %s ignored\n", id, qUtf8Printable(filename));
            continue;
        }

        // A deletion made here: it goes to this entry, unless the service's copy was changed
        // after it (the newer change wins, and comes down again).
        bool deletionPending = false;
        for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
            synctask *task = m_queue.at(i);
            if (task == m_current || task->type != TASK_DELETE || fileId(*task) > 0 ||
                fileNameOf(*task) != filename)
                continue;
            const qint64 deleted = task->params.value(QStringLiteral("deleted")).toLongLong();
            if (d != 0 || (deleted > 0 && m > deleted)) {
                if (d == 0)
                    log(LogInfo, "Service entry %i: %s was changed elsewhere after its deletion here; kept\n",
                        id, qUtf8Printable(filename));
                settlePending(filename);
                delete m_queue.takeAt(i);
                continue;
            }
            task->params.insert(QStringLiteral("fileid"), QString::number(id));
            deletionPending = true;
        }
        if (deletionPending)
            continue;

        const auto found = std::find_if(local.begin(), local.end(),
                                        [&](const calibrationrecord &r) { return r.filename == filename; });
        if (found != local.end()) {
            if (d != 0) {
                if (found->modified > d) {
                    // Changed here after it was deleted elsewhere: the change wins and goes up.
                    log(LogInfo, "Service entry %i: %s was changed here after its deletion; sent again\n", id,
                        qUtf8Printable(filename));
                    enqueueUpload(filename, id);
                } else if (const QString why = refusalOf(folder, filename); !why.isEmpty()) {
                    fail(TASK_DELETE, filename, why);
                } else if (m_store && m_store->deleteCalibration(filename)) {
                    emit removedLocally(filename);
                } else {
                    fail(TASK_DELETE, filename, QStringLiteral("the local file could not be removed"));
                }
            } else if (found->modified < m) {
                if (const QString why = refusalOf(folder, filename); !why.isEmpty())
                    fail(TASK_DOWNLOAD, filename, why);
                else
                    enqueueDownload(filename, id);
            } else if (found->modified > m) {
                enqueueUpload(filename, id);
            }
            local.erase(found);
        } else if (d == 0) {
            if (const QString why = refusalOf(folder, filename); !why.isEmpty())
                fail(TASK_DOWNLOAD, filename, why);
            else
                enqueueDownload(filename, id);
        }
    }

    // Deletions whose file the service does not know: nothing to send. A local file of that
    // name changed after the deletion stays (and goes up below); an older one goes.
    for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
        synctask *task = m_queue.at(i);
        if (task == m_current || task->type != TASK_DELETE || fileId(*task) > 0)
            continue;
        const QString name = fileNameOf(*task);
        const qint64 deleted = task->params.value(QStringLiteral("deleted")).toLongLong();
        const auto found = std::find_if(local.begin(), local.end(),
                                        [&](const calibrationrecord &r) { return r.filename == name; });
        if (found == local.end() || found->modified <= deleted) {
            if (found != local.end())
                local.erase(found);
            if (m_store)
                m_store->deleteCalibration(name);
        }
        settlePending(name);
        delete m_queue.takeAt(i);
    }

    for (const calibrationrecord &record : std::as_const(local))
        enqueueUpload(record.filename, -1);

    if (m_store) {
        const qint32 localMisc = m_store->readMiscFileTime();
        if (localMisc > miscTime)
            enqueueUpload(MiscFile, miscId);
        else if (localMisc < miscTime)
            enqueueDownload(MiscFile, miscId);
        const qint32 localCard = m_store->readCardFileTime();
        if (localCard > cardTime)
            enqueueUpload(CardFile, cardId);
        else if (localCard < cardTime)
            enqueueDownload(CardFile, cardId);
    }
    return true;
}
