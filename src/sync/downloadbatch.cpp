#include "downloadbatch.h"

#include "database.h"
#include "databasebatch.h"

#include <QSaveFile>

downloadbatch::downloadbatch(database *store, Done done, QObject *parent)
    : QObject(parent), m_store(store), m_done(std::move(done))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &downloadbatch::close);
}

downloadbatch::~downloadbatch()
{
    close();
}

bool downloadbatch::add(const QString &filename, const QString &path, const QByteArray &bytes, QString *why)
{
    // Written aside, so that a failed write never replaces a good local file.
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly) || file->write(bytes) != bytes.size() || !file->flush()) {
        if (why)
            *why = QStringLiteral("the file cannot be written: ") + file->errorString();
        file->cancelWriting();
        return false;
    }
    m_files.push_back({filename, path, std::move(file)});
    if (int(m_files.size()) >= MaxFiles)
        close();
    else if (!m_timer.isActive())
        m_timer.start(MaxMs);
    return true;
}

void downloadbatch::close()
{
    m_timer.stop();
    if (m_files.empty())
        return;
    std::vector<Pending> files = std::exchange(m_files, {});
    QStringList failed, reasons;
    auto rowsDone = [&](const QStringList &kept, const QStringList &lost) {
        for (const QString &name : kept)
            m_done(name, QString());
        for (const QString &name : lost)
            m_done(name, QStringLiteral("the file was written but its index row was not"));
    };
    std::unique_ptr<databasebatch> rows;
    if (m_store)
        rows = std::make_unique<databasebatch>(*m_store, rowsDone, MaxMs);
    for (Pending &pending : files) {
        // commit(): synced to disk, then renamed into place.
        if (!pending.file->commit()) {
            m_done(pending.filename,
                   QStringLiteral("the file cannot be written: ") + pending.file->errorString());
            continue;
        }
        pending.file.reset();
        calibrationrecord record;
        if (!database::calibrationRecordOfFile(pending.path, record, false)) {
            m_done(pending.filename, QStringLiteral("the written file cannot be read back; not indexed"));
            continue;
        }
        record.filename = pending.filename;
        if (!rows)
            m_done(pending.filename, QString());
        else if (!rows->add(record))
            m_done(pending.filename, QStringLiteral("the file was written but its index row was not"));
    }
    if (rows)
        rows->close();
}
