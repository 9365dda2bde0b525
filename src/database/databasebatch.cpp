#include "databasebatch.h"

#include "database.h"
#include "log.h"

databasebatch::databasebatch(database &store, Closed closed, int maxMs, QObject *parent)
    : QObject(parent), m_store(store), m_closed(std::move(closed)), m_maxMs(maxMs)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &databasebatch::close);
}

databasebatch::~databasebatch()
{
    close();
}

bool databasebatch::add(calibrationrecord &record)
{
    // A batch that has been open its full time is closed first: a steady stream of rows
    // keeps the timer from ever firing.
    if (m_open && m_age.hasExpired(m_maxMs))
        close();
    if (!m_open && m_store.beginTransaction()) {
        m_open = true;
        m_store.m_openBatch = this;
        m_age.start();
        m_timer.start(m_maxMs);
    }
    const QString name = record.filename; // reported as given
    if (!m_store.addCalibration(record, true))
        return false;
    if (m_open) {
        m_names << name;
    } else if (m_closed) {
        // No batch of our own (someone else's transaction is open, or the driver has none):
        // the row went where every other write goes.
        m_closed({name}, {});
    }
    return true;
}

void databasebatch::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_store.m_openBatch = nullptr;
    m_timer.stop();
    const QStringList names = std::exchange(m_names, {});
    if (m_store.commitTransaction()) {
        if (m_closed)
            m_closed(names, {});
        return;
    }
    log(LogError,
        "database: a batch of %lld index rows could not be committed; they are indexed again at "
        "the next synchronisation or re-index\n",
        static_cast<long long>(names.size()));
    m_store.rollbackTransaction();
    if (m_closed)
        m_closed({}, names);
}

void database::closeOpenBatch()
{
    if (m_openBatch)
        m_openBatch->close();
}
