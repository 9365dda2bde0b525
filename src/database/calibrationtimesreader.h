#pragma once

#include <QByteArray>
#include <QString>

#include <utility>
#include <vector>

// Reads what database::getCalibrationTimes reads (each index row's file name in its stored
// form and its modified time, in the same order) through a connection of its own to the
// database file, opened read-only and closed again within the call. Meant for a worker
// thread: the GUI thread's connection is never touched, and the rows are one consistent
// state of the file (SQLite's shared lock for the length of the read; a write of the GUI
// thread meanwhile waits for the read to end, as it would for another workstation).
namespace calibrationtimesreader {

// False, with SQLite's words in *error, when the file could not be opened or read (held
// by another program past database::BusyTimeoutMs, no index table): rows are then empty.
bool read(const QString &databaseFile, std::vector<std::pair<QByteArray, qint32>> &rows,
          QString *error = nullptr);

} // namespace calibrationtimesreader
