#include "downloadbatch.h"

#include "database.h"
#include "databasebatch.h"

#include <QSaveFile>

downloadbatch::downloadbatch(database *store, Done done, QObject *parent)
    : QObject(parent), m_store(store), m_done(std::move(done))
{
    m_writers.setMaxThreadCount(Writers);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &downloadbatch::close);
}

downloadbatch::~downloadbatch()
{
    close();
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
    if (int(m_files.size()) >= MaxFiles)
        close();
    auto pending = std::make_shared<Pending>();
    pending->filename = filename;
    pending->path = path;
    pending->bytes = bytes;
    pending->check = std::move(check);
    m_files.push_back(pending);
    m_writers.start([this, pending] {
        write(*pending);
        pending->written.store(true, std::memory_order_release);
        QMetaObject::invokeMethod(this, &downloadbatch::takeWritten, Qt::QueuedConnection);
    });
    if (!m_timer.isActive())
        m_timer.start(MaxMs);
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
    m_timer.stop();
    m_writers.waitForDone();
    takeWritten();
    if (m_rows)
        m_rows->close();
}
