#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

struct sqlite3;

// Reads what database::getCalibrationTimes reads (each index row's file name in its stored
// form and its modified time, in the same order) through a connection of its own to the
// database file, opened read-only. Meant for a worker thread: the GUI thread's connection is
// never touched, and the rows are one consistent state of the file (SQLite's shared lock for
// the length of the read; a write of the GUI thread meanwhile waits for the read to end, as
// it would for another workstation).
//
// The connection stays open between reads (it holds no lock then), so that a read made ahead
// of time can be checked later: changedSinceRead tells whether any other connection or
// process committed to the file since. One thread at a time may use an object.
class calibrationtimesreader
{
  public:
    // One row: the stored name (ASCII Base64 of the UTF-8 name, as the Qt driver hands it
    // over) and the modified time. The name's bytes are valid for the call only.
    using RowFunction = std::function<void(QByteArrayView storedName, qint32 modified)>;

    explicit calibrationtimesreader(const QString &databaseFile);
    ~calibrationtimesreader();
    calibrationtimesreader(const calibrationtimesreader &) = delete;
    calibrationtimesreader &operator=(const calibrationtimesreader &) = delete;

    QString databaseFile() const { return m_file; }

    // Every row in order to `row`. False, with SQLite's words in *error, when the file could
    // not be opened or read (held by another program past database::BusyTimeoutMs, no index
    // table), or when `cancel` was set meanwhile; the rows given so far are then no state of
    // the file.
    bool read(const RowFunction &row, QString *error = nullptr, const std::atomic_bool *cancel = nullptr);

    // Whether the rows of the last read may differ from the file's now: another connection or
    // process committed since that read began (SQLite's data version on this connection), the
    // path now names another file, the last read failed, or the check itself failed (`cancel`
    // set while it waited for a lock included).
    bool changedSinceRead(const std::atomic_bool *cancel = nullptr);

    // A stored name as database::decodeText reads it (the UTF-8 text of its Base64, every
    // character outside the Base64 alphabet passed over), without its copies.
    static QString decodedName(QByteArrayView stored);

    // One read through a connection that lives and dies in the call. False, with rows empty,
    // as for read.
    static bool read(const QString &databaseFile, std::vector<std::pair<QByteArray, qint32>> &rows,
                     QString *error = nullptr);

  private:
    bool open(QString *error);
    void close();
    // Whether the path still names the file the connection was opened on.
    bool namesOpenedFile() const;
    bool dataVersion(qint64 &version);
    // SQLite's busy handler: waits for another connection's lock up to
    // database::BusyTimeoutMs, but not once the caller's `cancel` is set.
    static int waitWhileBusy(void *self, int count);

    QString m_file;
    sqlite3 *m_db = nullptr;
    // The identity of the file the connection was opened on (device, inode).
    quint64 m_device = 0, m_inode = 0;
    bool m_readOk = false;
    qint64 m_version = 0;
    const std::atomic_bool *m_cancel = nullptr; // the running call's
    std::chrono::steady_clock::time_point m_busySince;
};
