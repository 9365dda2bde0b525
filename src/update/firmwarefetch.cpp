/*
 * Asks the firmware server for its list, works out which files the folder needs, then downloads
 * them one at a time. Each file is written to a ".tmp" beside its final name, flushed and synced
 * to disk, then renamed over the final name, so the folder holds either the old file or the
 * complete new one. A file that fails is recorded and the queue goes on, while a folder that takes
 * no file stops the run. finish clears the queue and emits the single result; start must come
 * first, and cancel does nothing outside a run.
 */
#include "firmwarefetch.h"

#include "log.h"
#include "updaterequest.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>

#include <cerrno>
#include <cstdio>
#include <cstring>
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
    m_failures.clear();
    m_folderProblem.clear();
    // The program's build goes in as parameter v: build 120 asks for "tachofirmware.php?v=120".
    const QUrl url(m_server.toString() + QStringLiteral("tachofirmware.php?v=%1").arg(currentBuild));
    m_reply = getUpdateFile(*m_network, url);
    connect(m_reply, &QNetworkReply::finished, this, &FirmwareFetch::listFinished);
}

// finish clears m_running, so a cancel after the run ended emits nothing more.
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
    // The whole list is read and the reply dropped before parsing, so m_reply is free for the
    // first file.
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
    QList<FirmwareNameClash> clashes;
    // collectFirmwareDownloads picks the queue from the folder and the listing and reports names
    // it skipped and local names listed more than once; of a clash only the kept entry is
    // downloaded.
    m_queue = collectFirmwareDownloads(m_folder, listed, &skipped, &clashes);
    for (const QString &name : std::as_const(skipped))
        log(LogError, "Firmware name skipped, not a plain file name: %s\n", qPrintable(name));
    for (const FirmwareNameClash &clash : std::as_const(clashes)) {
        QStringList paths;
        for (const FirmwareListing &entry : clash.listed)
            paths.append(QStringLiteral("%1 (%2)").arg(entry.name).arg(entry.version));
        log(LogError, "Firmware list names \"%s\" more than once: %s; only %s (version %d) is downloaded\n",
            qPrintable(clash.localName), qPrintable(paths.join(QStringLiteral(", "))),
            qPrintable(clash.kept.name), clash.kept.version);
        emit nameClash(clash.localName, paths, clash.kept.name, clash.kept.version);
    }
    if (!m_queue.isEmpty())
        log(LogInfo, "Downloading: %s \n", qPrintable(m_queue.join(QStringLiteral(", "))));
    emit listReceived(m_queue);
    // With an empty queue downloadNext finishes at once with Done.
    downloadNext();
}

void FirmwareFetch::fail(const QString &reason)
{
    m_failures.append({m_current, reason});
    emit fileFailed(m_current, reason);
}

// Called again after every file, saved or failed, until the queue is empty; the result is Done
// only when no file failed.
void FirmwareFetch::downloadNext()
{
    if (m_queue.isEmpty()) {
        finish(m_failures.isEmpty() ? Done : DownloadFailed);
        return;
    }
    const QString name = m_queue.takeFirst();
    m_current = name;
    m_finalPath = QDir(m_folder).filePath(firmwareLocalName(name));
    m_file.setFileName(m_finalPath + QStringLiteral(".tmp"));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString why = m_file.errorString();
        log(LogError, "Cannot write \"%s\": %s\n", qPrintable(m_file.fileName()), qPrintable(why));
        // A folder that takes no file at all would refuse every other name the same way.
        const QFileInfo folder(m_folder);
        // A missing folder, or one that is not writable and searchable, would refuse every name
        // alike, so the run stops with FolderFailed and keeps the reason; otherwise only this file
        // fails and the queue goes on.
        if (!folder.isDir() || ::access(QFile::encodeName(m_folder).constData(), W_OK | X_OK) != 0) {
            m_folderProblem = folder.isDir() ? why : QStringLiteral("not a folder");
            finish(FolderFailed);
            return;
        }
        fail(QStringLiteral("cannot write %1: %2").arg(m_file.fileName(), why));
        downloadNext();
        return;
    }
    emit downloadStarted(name);
    m_reply = getUpdateFile(*m_network, QUrl(m_server.toString() + name));
    // Bytes are appended as they arrive, so the reply does not hold the whole file.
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
    const QString networkError = m_reply->errorString();
    if (!ok)
        log(LogError, "Download of \"%s\" failed: %s\n", qPrintable(m_reply->url().toString()),
            qPrintable(networkError));
    dropReply();
    // The whole file must be on disk before it takes the firmware's name.
    const bool written =
        ok && m_file.error() == QFileDevice::NoError && m_file.flush() && ::fsync(m_file.handle()) == 0;
    // flush hands Qt's buffer to the file and fsync pushes it to the disk; any failure removes the
    // temporary file and leaves the old firmware file in place.
    if (!written) {
        const QString why = ok ? m_file.errorString() : networkError;
        removePartial();
        fail(why);
        downloadNext();
        return;
    }
    m_file.close();
    // rename() replaces an existing older file of that name in one step.
    if (std::rename(QFile::encodeName(m_file.fileName()).constData(),
                    QFile::encodeName(m_finalPath).constData()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        log(LogError, "Cannot rename \"%s\": %s\n", qPrintable(m_file.fileName()), qPrintable(why));
        // A failed rename removes the temporary file so that no ".tmp" stays in the folder.
        m_file.remove();
        fail(why);
        downloadNext();
        return;
    }
    log(LogInfo, "File \"%s\" saved\n", qPrintable(m_finalPath));
    // Stays true for the rest of the run even if later files fail, so the owner can use the files
    // already saved.
    m_downloadedAny = true;
    emit fileSaved(QFileInfo(m_finalPath).fileName());
    downloadNext();
}

void FirmwareFetch::finish(Result result)
{
    // m_running is cleared before the signal, so a cancel made from a handler of finished does
    // nothing.
    m_running = false;
    m_queue.clear();
    emit finished(result);
}

void FirmwareFetch::dropReply()
{
    abortReply(m_reply, this);
}

// Only an open file is a partial one; a file already closed and renamed is never removed here.
void FirmwareFetch::removePartial()
{
    if (m_file.isOpen()) {
        m_file.close();
        m_file.remove();
    }
}
