#pragma once

#include "database.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// What opening the store asks of the file itself: whether SQLite can read and write it, what
// in the file system stands in the way when it cannot, setting a damaged file aside, and
// giving a copy its name without replacing a file that is there. No state of its own.
class databasefile
{
  public:
    static int writeCheck(const QSqlDatabase &db, QSqlError &error);
    static int readCheck(const QSqlDatabase &db, QSqlError &error);
    static database::AccessDetail accessDetail(const QString &file, bool write);
    static bool setAside(const QString &file, QString &keptFile);
    static bool renameNoReplace(const QString &part, const QString &target);
};
