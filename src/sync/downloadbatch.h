#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QSaveFile;
class database;

// Downloaded calibration files kept in batches before they replace the local files: each is
// written to an anonymous temporary file beside its place at once; when the batch closes (at
// least once a second, after 64 files, and whenever the owner says so) each in turn is synced
// to disk and renamed into place, and only then its index row is added, all rows of the batch
// in one transaction (databasebatch).
//
// Syncing a batch of files one after another costs the disk about one flush, where syncing
// each as it came cost one per file, with the database's commit on top. A crash before the
// batch closes leaves the local files as they were; a crash while it closes leaves every
// renamed file whole, and what the index lacks comes back at the next synchronisation (the
// service's copy is newer than the row, or the row is missing) or re-index.
//
// GUI thread only; the database must outlive the batch.
class downloadbatch final : public QObject
{
    Q_OBJECT

  public:
    // Told of each file once its batch closed: an empty reason when it is in place and
    // indexed, else why not.
    using Done = std::function<void(const QString &filename, const QString &failure)>;

    static constexpr int MaxFiles = 64; // open files held at once
    static constexpr int MaxMs = 1000;

    downloadbatch(database *store, Done done, QObject *parent = nullptr);
    ~downloadbatch() override;
    Q_DISABLE_COPY_MOVE(downloadbatch)

    // Writes the bytes aside for path (filename is the relative name it is indexed and
    // reported under). False, with the reason, when they could not be written.
    bool add(const QString &filename, const QString &path, const QByteArray &bytes, QString *why);
    // Puts every file of the open batch in place and indexes them.
    void close();
    bool isEmpty() const { return m_files.empty(); }

  private:
    struct Pending
    {
        QString filename;
        QString path;
        std::unique_ptr<QSaveFile> file;
    };

    database *m_store;
    Done m_done;
    std::vector<Pending> m_files;
    QTimer m_timer;
};
