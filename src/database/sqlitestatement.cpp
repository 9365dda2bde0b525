#include "sqlitestatement.h"

#include "databasecolumns.h"
#include "log.h"

#include <sqlite3.h>

// SQLite's primary result code behind an error of the Qt driver; 0 when there is none,
// -1 when the failure did not come from SQLite (a connection that is not open).
int sqlitestatement::sqliteCode(const QSqlError &error)
{
    if (!error.isValid())
        return 0;
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    return ok && code != 0 ? (code & 0xff) : -1;
}

// SQLite's own words for a failure, without the driver's generic wording.
QString sqlitestatement::causeOf(const QSqlError &error)
{
    const QString text = error.databaseText().trimmed();
    if (!text.isEmpty())
        return text;
    return error.isValid() ? error.text().trimmed() : QStringLiteral("the database is not open");
}

void sqlitestatement::logFailure(const QString &statement, const QSqlError &error)
{
    log(LogError, "database: %s: %s (SQLite code %s)", statement.toUtf8().constData(),
        causeOf(error).toUtf8().constData(),
        error.nativeErrorCode().isEmpty() ? "none" : error.nativeErrorCode().toUtf8().constData());
}

bool sqlitestatement::run(QSqlQuery &query)
{
    // A statement that could not be prepared carries SQLite's reason; executing it anyway
    // would only replace that reason by "Parameter count mismatch".
    if (query.lastError().isValid() && !query.isActive()) {
        logFailure(query.lastQuery(), query.lastError());
        return false;
    }
    if (query.exec())
        return true;
    logFailure(query.lastQuery(), query.lastError());
    return false;
}

bool sqlitestatement::isBusy(int code)
{
    return code == SqliteBusy || code == SqliteLocked;
}

bool sqlitestatement::runStatement(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    query.prepare(statement);
    return run(query); // a statement that could not be prepared is logged with its cause
}

qint32 sqlitestatement::int32Column(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return qint32(quint32(quint64(sqlite3_column_int64(statement, column))));
    case SQLITE_NULL:
        return 0;
    case SQLITE_FLOAT:
        return dbcolumns::int32Of(QVariant(sqlite3_column_double(statement, column)));
    case SQLITE_BLOB:
        return dbcolumns::int32Of(
            QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                sqlite3_column_bytes(statement, column))));
    default:
        return dbcolumns::int32Of(
            QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
                                       sqlite3_column_bytes(statement, column))));
    }
}
