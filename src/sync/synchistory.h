#pragma once

#include <QObject>

class database;
class databaseclient;

// When this calibration database was last brought in step with the service: the time a
// synchronisation ran to its end and how many files it could not transfer. Kept in the
// database ("LastSyncTime", "LastSyncFailed"), so that it outlives the run and every
// workstation on a shared calibration folder sees the same. A synchronisation that stopped
// on an error (no connection, the token refused) is not one that ended: the last one stays.
// A login alone (the account dialog's token request) is no synchronisation either.
//
// GUI thread, like the client. The client and the database must outlive this object; the
// database may be null (the time is then kept for this run only).
class SyncHistory final : public QObject
{
    Q_OBJECT

  public:
    SyncHistory(databaseclient &client, database *store, QObject *parent = nullptr);

    // Seconds since 1970 of the last synchronisation that ended; 0 when there was none.
    qint64 lastTime() const;
    int lastFailed() const;
    bool running() const { return m_running; }

  signals:
    void changed();                    // a synchronisation ended
    void runningChanged(bool running); // one began or ended (also on an error)

  private:
    void onStatus(int error, int tasksRemaining);
    void setRunning(bool running);

    databaseclient &m_client;
    database *m_store;
    bool m_running = false;
    qint64 m_time = 0; // without a database
    int m_failed = 0;
};
