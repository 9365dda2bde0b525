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
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QSaveFile>

#include <algorithm>

namespace {

const QString MiscFile = QStringLiteral("miscdb");
const QString CardFile = QStringLiteral("carddb");

bool isDataFile(const QString &name) { return name == MiscFile || name == CardFile; }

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
        m_boundary = "boundary_.oOo._" + random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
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

int fileId(const synctask &task) { return task.params.value(QStringLiteral("fileid")).toInt(); }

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
    append(TASK_DOWNLOAD, {{QStringLiteral("filename"), filename}, {QStringLiteral("fileid"), QString::number(fileid)}});
}

void databaseclient::enqueueDelete(const QString &filename, int fileid)
{
    if (accessemail.isEmpty())
        return;
    append(TASK_DELETE, {{QStringLiteral("filename"), filename}, {QStringLiteral("fileid"), QString::number(fileid)}});
}

QByteArray databaseclient::tokenRequestBody(const QString &username, const QString &password)
{
    return "grant_type=password&username=" + QUrl::toPercentEncoding(username) + "&password=" +
           QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex();
}

bool databaseclient::isAcceptableFileName(const QString &name)
{
    // Only calibration files are exchanged under their own names: anything else (the database
    // beside them, a path out of the folder) is never written or removed on the service's word.
    return database::isSafeRelativeName(name) && !name.contains(u'\\') && !name.contains(u':') &&
           name.endsWith(QStringLiteral(".clb"), Qt::CaseInsensitive);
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

// Sends the current task's request. False when the task was settled without a request; the
// queue then moves on.
bool databaseclient::sendCurrent()
{
    synctask &task = *m_current;
    switch (task.type) {
    case TASK_TOKEN:
        post(QStringLiteral("/apiservice/token"), "application/x-www-form-urlencoded",
             tokenRequestBody(task.params.value(QStringLiteral("username")), task.params.value(QStringLiteral("password"))),
             false);
        return true;
    case TASK_LIST:
        get(QStringLiteral("/apiservice/CalibrationFile"));
        return true;
    case TASK_DOWNLOAD:
        get(QStringLiteral("/apiservice/CalibrationFile/%1").arg(task.params.value(QStringLiteral("fileid"))));
        return true;
    case TASK_DELETE:
        if (fileId(task) < 1) {
            // The list fills in the service's id of this file.
            m_queue.prepend(new synctask{TASK_LIST, {}});
            m_current = nullptr;
            return false;
        } else {
            FormData form;
            form.text("id", task.params.value(QStringLiteral("fileid")));
            form.number("deleted", QDateTime::currentSecsSinceEpoch());
            post(QStringLiteral("/apiservice/CalibrationFileUpload"), form.contentType(), form.finish(), true);
            return true;
        }
    case TASK_UPLOAD:
        if (sendUpload(task))
            return true;
        // Nothing can be sent for this file: the task ends here instead of holding the queue.
        m_queue.removeFirst();
        delete m_current;
        m_current = nullptr;
        return false;
    default:
        m_queue.removeFirst();
        delete m_current;
        m_current = nullptr;
        return false;
    }
}

bool databaseclient::sendUpload(const synctask &task)
{
    const QString filename = task.params.value(QStringLiteral("filename"));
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
            !document.load(folder + u'/' + filename)) {
            log(LogError, "Cannot read %s for upload; skipped\n", qUtf8Printable(filename));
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

QNetworkReply *databaseclient::post(const QString &path, const QByteArray &contentType, const QByteArray &body,
                                    bool authorised)
{
    QNetworkRequest request(joinUrl(m_baseUrl, path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (authorised)
        request.setRawHeader("Authorization", accesstoken.toUtf8());
    request.setTransferTimeout(m_timeoutMs);
    return m_network->post(request, body);
}

QNetworkReply *databaseclient::get(const QString &path)
{
    QNetworkRequest request(joinUrl(m_baseUrl, path));
    request.setRawHeader("Authorization", accesstoken.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(m_timeoutMs);
    return m_network->get(request);
}

void databaseclient::emptyQueue()
{
    qDeleteAll(m_queue);
    m_queue.clear();
    m_current = nullptr;
}

// ---- replies ----

void databaseclient::httpFinished(QNetworkReply *reply)
{
    reply->deleteLater();
    const int e = int(reply->error());
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (!m_current) {
        processNextTask();
        return;
    }
    const int type = m_current->type;
    log(LogInfo, "%i %i %s\n", type, e, qUtf8Printable(reply->errorString()));

    if (type == TASK_DOWNLOAD) {
        if (e != 0) {
            emit syncStatus(e == QNetworkReply::AuthenticationRequiredError ? 2 : 1, int(m_queue.size()));
            emptyQueue();
        } else {
            const QString filename = m_current->params.value(QStringLiteral("filename"));
            if (filename == MiscFile) {
                if (m_store)
                    m_store->readMiscData(body);
                emit taskCompleted(type, filename);
            } else if (filename == CardFile) {
                if (m_store)
                    m_store->readCardData(body);
                emit taskCompleted(type, filename);
            } else {
                storeDownloadedFile(filename, body);
            }
            emit syncStatus(0, int(m_queue.size()));
        }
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
            emit taskCompleted(type, m_current->params.value(QStringLiteral("filename")));
            emit syncStatus(0, int(m_queue.size()));
        } else if (type == TASK_TOKEN || type == TASK_LIST) {
            const syncreply parsed = readSyncReply(text);
            if (!parsed.valid) {
                emit statusText(translate(QStringLiteral("$DBC_CANTCONNECTTOSERVER")));
                if (type == TASK_TOKEN)
                    emit getAccessTokenResult(1, QString());
            } else if (type == TASK_TOKEN) {
                emit getAccessTokenResult(0, parsed.fields.value(QStringLiteral("token_type")) + u' ' +
                                                 parsed.fields.value(QStringLiteral("access_token")));
            } else {
                compareList(parsed.items);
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
    delete m_queue.takeFirst();
    m_current = nullptr;
    processNextTask();
}

void databaseclient::storeDownloadedFile(const QString &filename, const QByteArray &body)
{
    const QString folder = calibrationFolder();
    if (folder.isEmpty() || !isAcceptableFileName(filename)) {
        log(LogError, "Download %s not stored: not a calibration file inside the folder\n", qUtf8Printable(filename));
        return;
    }
    const QString path = folder + u'/' + filename;
    QDir().mkpath(QFileInfo(path).path());
    // Written aside and renamed, so that a failed write never replaces a good local file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size() || !file.commit()) {
        log(LogError, "Cannot write the downloaded file %s\n", qUtf8Printable(path));
        return;
    }
    calibrationrecord record;
    if (!database::calibrationRecordOfFile(path, record, false)) {
        log(LogError, "Downloaded file %s cannot be read; not indexed\n", qUtf8Printable(filename));
        return;
    }
    record.filename = filename;
    if (m_store)
        m_store->addCalibration(record, true);
    emit taskCompleted(TASK_DOWNLOAD, filename);
}

void databaseclient::compareList(const QMap<QString, QMap<QString, QString>> &items)
{
    QList<calibrationrecord> local;
    if (m_store)
        m_store->getCalibrations(local);
    int miscTime = 0, cardTime = 0, miscId = -1, cardId = -1;

    // A name listed more than once is taken from its latest entry only (latest modification or
    // deletion), so an old duplicate can neither replace a newer local file nor remove a live one.
    QMap<QString, QString> latestKey;
    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        const QString name = it.value().value(QStringLiteral("filename"));
        const int when = std::max(replyInt(it.value(), QStringLiteral("modifiedInt")),
                                  replyInt(it.value(), QStringLiteral("deletedInt")));
        const auto seen = latestKey.constFind(name);
        if (seen != latestKey.cend()) {
            const QMap<QString, QString> other = items.value(*seen);
            if (std::max(replyInt(other, QStringLiteral("modifiedInt")), replyInt(other, QStringLiteral("deletedInt"))) > when)
                continue;
        }
        latestKey.insert(name, it.key());
    }

    for (auto it = items.cbegin(); it != items.cend(); ++it) {
        const QMap<QString, QString> &entry = it.value();
        const int id = replyInt(entry, QStringLiteral("id"));
        const int m = replyInt(entry, QStringLiteral("modifiedInt"));
        const int d = replyInt(entry, QStringLiteral("deletedInt"));
        const QString filename = entry.value(QStringLiteral("filename"));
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
            log(LogError, "Service entry %i with the file name \"%s\" ignored\n", id, qUtf8Printable(filename));
            continue;
        }
        if (latestKey.value(filename) != it.key()) {
            log(LogInfo, "Service entry %i: an older entry of %s ignored\n", id, qUtf8Printable(filename));
            continue;
        }

        bool deletionPending = false;
        for (synctask *task : std::as_const(m_queue))
            if (task->type == TASK_DELETE && fileId(*task) <= 0 &&
                task->params.value(QStringLiteral("filename")) == filename) {
                task->params.insert(QStringLiteral("fileid"), QString::number(id));
                deletionPending = true;
            }
        if (deletionPending)
            continue;

        const auto found = std::find_if(local.begin(), local.end(),
                                        [&](const calibrationrecord &r) { return r.filename == filename; });
        if (found != local.end()) {
            if (d != 0) {
                if (m_store && m_store->deleteCalibration(filename))
                    emit removedLocally(filename);
            } else if (found->modified < m) {
                enqueueDownload(filename, id);
            } else if (found->modified > m) {
                enqueueUpload(filename, id);
            }
            local.erase(found);
        } else if (d == 0) {
            enqueueDownload(filename, id);
        }
    }

    for (const calibrationrecord &record : std::as_const(local))
        enqueueUpload(record.filename, -1);

    for (qsizetype i = m_queue.size() - 1; i >= 0; --i) {
        synctask *task = m_queue.at(i);
        if (task != m_current && task->type == TASK_DELETE &&
            task->params.value(QStringLiteral("fileid")) == u"0") {
            if (m_store)
                m_store->deleteCalibration(task->params.value(QStringLiteral("filename")));
            delete m_queue.takeAt(i);
        }
    }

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
}
