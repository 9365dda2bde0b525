#include "firmwarefetch.h"

#include "log.h"
#include "updaterequest.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <cstdio>
#include <utility>
#include <unistd.h>

FirmwareFetch::FirmwareFetch(QNetworkAccessManager *network, const QUrl &firmwareServer,
                             const QString &firmwareFolder, QObject *parent)
    : QObject(parent), m_network(network), m_server(firmwareServer), m_folder(firmwareFolder)
{
}

FirmwareFetch::~FirmwareFetch()
{
    dropReply();
    removePartial();
}

void FirmwareFetch::start()
{
    m_running = true;
    m_downloadedAny = false;
    const QUrl url(m_server.toString() + QStringLiteral("tachofirmware.php?v=%1").arg(currentBuild));
    m_reply = getUpdateFile(*m_network, url);
    connect(m_reply, &QNetworkReply::finished, this, &FirmwareFetch::listFinished);
}

void FirmwareFetch::cancel()
{
    if (!m_running)
        return;
    dropReply();
    removePartial();
    finish(Canceled);
}

void FirmwareFetch::listFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QByteArray content = reply->readAll();
    dropReply();
    QList<FirmwareListing> listed;
    if (!ok || !parseFirmwareList(content, listed)) {
        log(LogError, "Firmware list unavailable or unreadable\n");
        finish(ListFailed);
        return;
    }
    QStringList skipped;
    m_queue = collectFirmwareDownloads(m_folder, listed, &skipped);
    for (const QString &name : std::as_const(skipped))
        log(LogError, "Firmware name skipped, not a plain file name: %s\n", qPrintable(name));
    if (!m_queue.isEmpty())
        log(LogInfo, "Downloading: %s \n", qPrintable(m_queue.join(QStringLiteral(", "))));
    emit listReceived(m_queue);
    downloadNext();
}

void FirmwareFetch::downloadNext()
{
    if (m_queue.isEmpty()) {
        finish(Done);
        return;
    }
    const QString name = m_queue.takeFirst();
    m_finalPath = QDir(m_folder).filePath(firmwareLocalName(name));
    m_file.setFileName(m_finalPath + QStringLiteral(".tmp"));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        log(LogError, "Cannot write \"%s\": %s\n", qPrintable(m_file.fileName()), qPrintable(m_file.errorString()));
        finish(FolderFailed);
        return;
    }
    emit downloadStarted(name);
    m_reply = getUpdateFile(*m_network, QUrl(m_server.toString() + name));
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        appendReceived();
        emit downloadProgress(received, total);
    });
    connect(m_reply, &QNetworkReply::finished, this, &FirmwareFetch::downloadFinished);
}

void FirmwareFetch::appendReceived()
{
    if (m_reply && m_file.isOpen())
        m_file.write(m_reply->readAll());
}

void FirmwareFetch::downloadFinished()
{
    if (!m_reply)
        return;
    appendReceived();
    const bool ok = m_reply->error() == QNetworkReply::NoError;
    if (!ok)
        log(LogError, "Download of \"%s\" failed: %s\n", qPrintable(m_reply->url().toString()),
            qPrintable(m_reply->errorString()));
    dropReply();
    // The whole file must be on disk before it takes the firmware's name.
    const bool written = ok && m_file.error() == QFileDevice::NoError && m_file.flush()
                         && ::fsync(m_file.handle()) == 0;
    if (!written) {
        removePartial();
        finish(DownloadFailed);
        return;
    }
    m_file.close();
    // rename() replaces an existing older file of that name in one step.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_finalPath).constData()) != 0) {
        log(LogError, "Cannot rename \"%s\"\n", qPrintable(m_file.fileName()));
        m_file.remove();
        finish(DownloadFailed);
        return;
    }
    log(LogInfo, "File \"%s\" saved\n", qPrintable(m_finalPath));
    m_downloadedAny = true;
    emit fileSaved(QFileInfo(m_finalPath).fileName());
    downloadNext();
}

void FirmwareFetch::finish(Result result)
{
    m_running = false;
    m_queue.clear();
    emit finished(result);
}

void FirmwareFetch::dropReply()
{
    abortReply(m_reply, this);
}

void FirmwareFetch::removePartial()
{
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
}
