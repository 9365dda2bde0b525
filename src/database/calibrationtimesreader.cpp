#include "calibrationtimesreader.h"

#include "database.h"
#include "databasecolumns.h"
#include "sqlitestatement.h"

#include <QFile>
#include <QVariant>

#include <sqlite3.h>

namespace {

const char *const TimesStatement =
    "SELECT filename, modified FROM calibrations ORDER BY OrderDate DESC, rowid";

// The stored name as getCalibrationTimes gives it (the driver's text made Latin-1): the
// Base64 a row holds is ASCII and passes as it is; anything else takes the same detour.
QByteArray nameColumn(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    const int size = sqlite3_column_bytes(statement, column);
    if (!text)
        return QByteArray();
    for (int i = 0; i < size; ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return QString::fromUtf8(text, size).toLatin1();
    return QByteArray(text, size);
}

} // namespace

bool calibrationtimesreader::read(const QString &databaseFile,
                                  std::vector<std::pair<QByteArray, qint32>> &rows, QString *error)
{
    rows.clear();
    sqlite3 *db = nullptr;
    // Read-only and without creating anything: this connection never changes the file. No
    // mutex of SQLite's own: the connection lives and dies in this call, on this thread.
    int result = sqlite3_open_v2(QFile::encodeName(databaseFile).constData(), &db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_stmt *statement = nullptr;
    if (result == SQLITE_OK) {
        sqlite3_busy_timeout(db, database::BusyTimeoutMs);
        result = sqlite3_prepare_v2(db, TimesStatement, -1, &statement, nullptr);
    }
    if (result == SQLITE_OK) {
        while ((result = sqlite3_step(statement)) == SQLITE_ROW)
            rows.emplace_back(nameColumn(statement, 0), sqlitestatement::int32Column(statement, 1));
        if (result == SQLITE_DONE)
            result = SQLITE_OK;
    }
    if (result != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("%1 (SQLite code %2)")
                         .arg(QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(result)))
                         .arg(result);
        rows.clear();
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result == SQLITE_OK;
}
