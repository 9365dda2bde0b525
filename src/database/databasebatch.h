#pragma once

#include "databaserecords.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class database;

// Index rows written in batches: one transaction for many rows instead of a commit (and its
// waits for the disk) per row. A batch is closed, its transaction committed, at least once a
// second, whenever its owner says so, and before anything else begins a transaction on the
// same database, moves it or closes it.
//
// Meant for rows whose files are already whole on disk (written to a temporary name, synced
// and renamed before their row is added): a crash in the middle of a batch then loses rows,
// never files, and what the index lacks comes back at the next synchronisation or re-index.
//
// GUI thread only, like the database. The database must outlive the batch.
class databasebatch final : public QObject
{
    Q_OBJECT

  public:
    // Told the names (as given to add) of the rows of each closed batch: kept (committed) and
    // lost (their transaction could not be committed and was rolled back).
    using Closed = std::function<void(const QStringList &kept, const QStringList &lost)>;

    explicit databasebatch(database &store, Closed closed, int maxMs = 1000, QObject *parent = nullptr);
    ~databasebatch() override;
    Q_DISABLE_COPY_MOVE(databasebatch)

    // Adds or updates the row of the record (database::addCalibration with the relative
    // flag), in the open batch or a new one. False when the row was not written; it is then
    // not part of the batch. Inside a transaction someone else holds open, the row simply
    // joins that one and is reported kept at once.
    bool add(calibrationrecord &record);
    // Commits the open batch (nothing when none is open) and reports it.
    void close();
    bool isOpen() const { return m_open; }

  private:
    database &m_store;
    Closed m_closed;
    int m_maxMs;
    bool m_open = false;
    QStringList m_names;
    QElapsedTimer m_age;
    QTimer m_timer;
};
