#include "downloadbatch.h"

#include "database.h"
#include "databasebatch.h"

#include <QSaveFile>

downloadbatch::downloadbatch(database *store, Done done, QObject *parent)
    : QObject(parent), m_store(store), m_done(std::move(done))
{
}

downloadbatch::~downloadbatch()
{
    close();
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_work.notify_all();
    for (std::thread &writer : m_writers)
        writer.join();
}

void downloadbatch::writeLoop()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_work.wait(lock, [this] { return m_stopping || !m_toWrite.empty(); });
        if (m_toWrite.empty())
            return;
        const std::shared_ptr<Pending> pending = m_toWrite.front();
        m_toWrite.pop_front();
        ++m_writing;
        lock.unlock();
        write(*pending);
        pending->written.store(true, std::memory_order_release);
        // Only names the slot: the file itself is read back through `written`.
        QMetaObject::invokeMethod(this, &downloadbatch::takeWritten, Qt::QueuedConnection);
        lock.lock();
        --m_writing;
        m_written.notify_all();
    }
}

// On a writer thread: the bytes checked, the file synced and renamed into place, then read
// back for its row.
void downloadbatch::write(Pending &pending)
{
    if (pending.check)
        pending.failure = pending.check(pending.bytes);
    if (pending.failure.isEmpty()) {
        // Written aside, so that a failed write never replaces a good local file; commit()
        // syncs the data to disk before the rename.
        QSaveFile file(pending.path);
        if (!file.open(QIODevice::WriteOnly) || file.write(pending.bytes) != pending.bytes.size() ||
            !file.commit()) {
            pending.failure = QStringLiteral("the file cannot be written: ") + file.errorString();
            file.cancelWriting();
        }
    }
    pending.bytes = QByteArray();
    pending.check = nullptr;
    if (pending.failure.isEmpty() && !database::calibrationRecordOfFile(pending.path, pending.record, false))
        pending.failure = QStringLiteral("the written file cannot be read back; not indexed");
    pending.record.filename = pending.filename;
}

void downloadbatch::add(const QString &filename, const QString &path, const QByteArray &bytes, Check check)
{
    // The later download of one path must land last: the earlier one is put in place first.
    for (const auto &pending : m_files)
        if (pending->path == path) {
            close();
            break;
        }
    if (int(m_files.size()) >= MaxFiles) {
        // The writers are behind: the oldest file is waited for (not the whole batch).
        const std::shared_ptr<Pending> oldest = m_files.front();
        {
            std::unique_lock lock(m_lock);
            m_written.wait(lock, [&] { return oldest->written.load(std::memory_order_acquire); });
        }
        takeWritten();
    }
    auto pending = std::make_shared<Pending>();
    pending->filename = filename;
    pending->path = path;
    pending->bytes = bytes;
    pending->check = std::move(check);
    m_files.push_back(pending);
    {
        std::lock_guard lock(m_lock);
        m_toWrite.push_back(pending);
    }
    m_work.notify_one();
    while (m_writers.size() < size_t(Writers))
        m_writers.emplace_back([this] { writeLoop(); });
}

void downloadbatch::takeWritten()
{
    while (!m_files.empty() && m_files.front()->written.load(std::memory_order_acquire)) {
        const std::shared_ptr<Pending> pending = m_files.front();
        m_files.pop_front();
        if (!pending->failure.isEmpty()) {
            m_done(pending->filename, pending->failure);
            continue;
        }
        if (!m_store) {
            m_done(pending->filename, QString());
            continue;
        }
        if (!m_rows)
            m_rows = std::make_unique<databasebatch>(
                *m_store,
                [this](const QStringList &kept, const QStringList &lost) {
                    for (const QString &name : kept)
                        m_done(name, QString());
                    for (const QString &name : lost)
                        m_done(name, QStringLiteral("the file was written but its index row was not"));
                },
                MaxMs);
        if (!m_rows->add(pending->record))
            m_done(pending->filename, QStringLiteral("the file was written but its index row was not"));
    }
}

void downloadbatch::close()
{
    {
        std::unique_lock lock(m_lock);
        m_written.wait(lock, [this] { return m_toWrite.empty() && m_writing == 0; });
    }
    takeWritten();
    if (m_rows)
        m_rows->close();
}
