#pragma once

#include <QSqlDatabase>
#include <QString>

// The schema of the local store as numbered steps. SQLite's user_version holds the number of
// the last step a file has taken; each step runs in one transaction together with raising
// that number, so a file is always at one step or the next, never between them.
//
// A file from before the numbering (user_version 0: the program's first schema, in any of its
// forms, or a new empty file) is brought up by looking at the tables and columns it has.
//
// The calibration index is not among the steps: it is derived data, rebuilt whenever the
// stored "version" parameter differs from database::SchemaVersion (see rebuildIndexTable).
namespace databasemigrations {

// The number of the last step this program knows.
constexpr int Latest = 2;

// SQLite's user_version of the file; -1 when it cannot be read.
int userVersion(const QSqlDatabase &db);
// Runs the steps after the file's user_version, each in its own transaction, and stops at the
// first that fails (it is rolled back). A file of a newer program (user_version above Latest)
// is left as it is. Returns the user_version reached.
int migrate(const QSqlDatabase &db);
// Drops and recreates the calibration index table when it is missing or when storedVersion
// is not database::SchemaVersion. True when it did.
bool rebuildIndexTable(const QSqlDatabase &db, int storedVersion);

} // namespace databasemigrations
