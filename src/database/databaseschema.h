#pragma once

#include <QSqlDatabase>
#include <QStringList>

// The tables of the local store, created as they were defined; the one column added to an
// existing table later. Which tables exist and the stored version come from the caller.
class databaseschema
{
  public:
    static void bringUp(const QSqlDatabase &db, const QStringList &tables, int stored);
};
