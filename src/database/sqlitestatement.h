#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

struct sqlite3_stmt;

// Running one statement of the local store and telling its failures apart: SQLite's result
// code and its own words behind an error of the Qt driver, and one log line per failure.
class sqlitestatement
{
  public:
    // SQLite result codes the store tells apart.
    static constexpr int SqliteBusy = 5, SqliteLocked = 6, SqliteCorrupt = 11, SqliteNotADatabase = 26;

    static int sqliteCode(const QSqlError &error);
    static QString causeOf(const QSqlError &error);
    static void logFailure(const QString &statement, const QSqlError &error);
    static bool run(QSqlQuery &query);
    static bool runStatement(const QSqlDatabase &db, const QString &statement);
    static bool isBusy(int code);

    // An INTEGER column of a plain SQLite statement read as the Qt driver reads it, which hands
    // over a value of the stored type: only a stray text, real or blob needs that detour.
    static qint32 int32Column(sqlite3_stmt *statement, int column);
};
