#pragma once

#include "databaserecords.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class database;
class databasebatch;

// Downloaded calibration files put in place and indexed in batches. Each file is written,
// synced to disk and renamed into place (QSaveFile: never a partial file under its name) by
// one of a few writer threads while the next download goes on, and its index row is built
// there from the file as written; only then, on this thread and in the order the files came,
// its row is added, all rows of a batch in one transaction (databasebatch) closed at least
// once a second and whenever the owner says so. At most MaxFiles files wait for their row:
// beyond that the oldest is waited for.
//
// Syncing several files at once costs the disk about one journal commit for all of them,
// where syncing each in turn cost one per file, with the database's commit on top; and the
// window no longer waits for the disk between two downloads. A crash leaves every renamed
// file whole (synced before its rename), and what the index lacks comes back at the next
// synchronisation (the service's copy is newer than the row, or the row is missing) or
// re-index. Two downloads of one path never overlap: the second waits for the first.
//
// GUI thread only; the database must outlive the batch.
class downloadbatch final : public QObject
{
    Q_OBJECT

  public:
    // Told of each file once its row was committed: an empty reason when it is in place and
    // indexed, else why not.
    using Done = std::function<void(const QString &filename, const QString &failure)>;

    static constexpr int MaxFiles = 64; // files handed over and not indexed yet
    static constexpr int MaxMs = 1000;  // the longest a batch of rows stays open
    static constexpr int Writers = 4;   // files synced at once

    downloadbatch(database *store, Done done, QObject *parent = nullptr);
    ~downloadbatch() override;
    Q_DISABLE_COPY_MOVE(downloadbatch)

    // Checks the bytes before anything is written, on the writer thread: why they may not be
    // put in place (empty when they may).
    using Check = std::function<QString(const QByteArray &bytes)>;

    // Hands the bytes over to be checked and put in place at path (filename is the relative
    // name it is indexed and reported under). A file refused by check or that cannot be
    // written is reported through Done, in its turn.
    void add(const QString &filename, const QString &path, const QByteArray &bytes, Check check = {});
    // Waits for the files handed over, then indexes them and commits their rows.
    void close();

  private:
    struct Pending
    {
        QString filename;
        QString path;
        QByteArray bytes;
        Check check;
        // Set by the writer thread before `written` is: why the file is not in place (empty
        // when it is) and its index row.
        QString failure;
        calibrationrecord record;
        std::atomic_bool written{false};
    };

    static void write(Pending &pending);
    // A writer thread: takes files from m_toWrite until m_stopping.
    void writeLoop();
    // Indexes the written files at the front of the batch, in order.
    void takeWritten();

    database *m_store;
    Done m_done;
    std::deque<std::shared_ptr<Pending>> m_files; // in the order of add (this thread only)
    std::unique_ptr<databasebatch> m_rows;

    // Handed to the writers (started with the first file) under m_lock; m_written is told
    // whenever one has been written.
    std::mutex m_lock;
    std::condition_variable m_work, m_written;
    std::deque<std::shared_ptr<Pending>> m_toWrite;
    int m_writing = 0; // taken by a writer and not written yet
    bool m_stopping = false;
    std::vector<std::thread> m_writers;
};
