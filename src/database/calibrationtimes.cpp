/*
 * Lists each calibration's stored file name and modified time, newest OrderDate first with rowid
 * breaking ties; rows is emptied first and stays empty when the query fails.
 */
#include "database.h"

#include "sqlitestatement.h"

void database::getCalibrationTimes(std::vector<std::pair<QByteArray, qint32>> &rows) const
{
    rows.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT filename, modified FROM calibrations ORDER BY OrderDate DESC, rowid"));
    if (!sqlitestatement::run(q))
        return;
    // Only the low 32 bits of modified are kept, read as a signed number.
    while (q.next())
        rows.emplace_back(q.value(0).toString().toLatin1(),
                          qint32(quint32(quint64(q.value(1).toLongLong()))));
}
