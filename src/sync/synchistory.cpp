/*
 * Keeps when a synchronisation last ran to its end and how many of the client's failures it left,
 * fed only by the client's syncStatus signal. onStatus tracks a running flag through setRunning. A
 * report with no error and no tasks left, arriving while running, stamps the time and the failure
 * count: into the database's parameters when a store is given, otherwise into members. lastTime
 * and lastFailed read back from the same place.
 */
#include "synchistory.h"

#include <QDateTime>

#include "database.h"
#include "databaseclient.h"

namespace {

const QString TimeKey = QStringLiteral("LastSyncTime");
const QString FailedKey = QStringLiteral("LastSyncFailed");

} // namespace

SyncHistory::SyncHistory(databaseclient &client, database *store, QObject *parent)
    : QObject(parent), m_client(client), m_store(store)
{
    connect(&m_client, &databaseclient::syncStatus, this, &SyncHistory::onStatus);
}

qint64 SyncHistory::lastTime() const
{
    if (!m_store)
        return m_time;
    bool ok = false;
    const qint64 time = m_store->getParameterValue(TimeKey).toLongLong(&ok, 10);
    // A stored value that does not parse, or is 0 or negative, reads as 0, the same as no
    // synchronisation.
    return ok && time > 0 ? time : 0;
}

int SyncHistory::lastFailed() const
{
    if (!m_store)
        return m_failed;
    bool ok = false;
    const int failed = m_store->getParameterValue(FailedKey).toInt(&ok, 10);
    return ok && failed > 0 ? failed : 0;
}

void SyncHistory::onStatus(int error, int tasksRemaining)
{
    // The client reports work in progress with the tasks left (never for a login alone), the
    // end with 0 tasks and error 0, and a stop with an error.
    if (error != 0) {
        setRunning(false);
        return;
    }
    if (tasksRemaining > 0) {
        setRunning(true);
        return;
    }
    // An end report with no progress report before it is not recorded.
    if (!m_running)
        return;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const int failed = int(m_client.failures().size());
    if (m_store) {
        // Written as decimal text; lastTime and lastFailed parse it back with base 10.
        m_store->setParameterValue(TimeKey, QString::number(now));
        m_store->setParameterValue(FailedKey, QString::number(failed));
    } else {
        m_time = now;
        m_failed = failed;
    }
    // The history is stored before runningChanged(false), so listeners to either signal already
    // read the new values.
    setRunning(false);
    emit changed();
}

void SyncHistory::setRunning(bool running)
{
    if (running == m_running)
        return;
    m_running = running;
    emit runningChanged(running);
}
