#include "database.h"

#include "calibrationfile.h"
#include "calibrationindex.h"
#include "databasecolumns.h"
#include "indexprogress.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QDir>
#include <QRegularExpression>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QStringList>

#include <sqlite3.h>

// The calibration index: the names of calibration files inside the calibration folder, the
// index row of one file, re-indexing the folder and the cheap read of the whole index.

bool database::isSafeRelativeName(const QString &name)
{
    if (name.isEmpty() || name.contains(QChar(0)) || name.startsWith(u'/') || name.startsWith(u'\\'))
        return false;
    if (name.size() >= 2 && name.at(1) == u':') // a drive letter
        return false;
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    for (const QString &part : parts)
        if (part == u"." || part == u"..")
            return false;
    return true;
}

QString database::normaliseRelativeName(const QString &name)
{
    // Empty and "." parts name no folder: "a//b" and "a/./b" are the file "a/b", and one file
    // must have one index row. ".." is left for isSafeRelativeName to refuse.
    const QStringList parts = name.split(u'/');
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty() && part != u".")
            kept << part;
    // An absolute name stays absolute, for isSafeRelativeName to refuse.
    return (name.startsWith(u'/') ? QStringLiteral("/") : QString()) + kept.join(u'/');
}

bool database::insideFolderByRealPath(const QString &folder, const QString &relativeName)
{
    // The folders on the way may be symbolic links: the real path of the file's folder (as
    // far as it exists) must lie inside the real calibration folder.
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return false;
    QString dir = QFileInfo(folder + u'/' + relativeName).path();
    QString real;
    while ((real = QFileInfo(dir).canonicalFilePath()).isEmpty()) {
        const QString parent = QFileInfo(dir).path();
        if (parent == dir)
            return false;
        dir = parent;
    }
    return real == root || real.startsWith(root.endsWith(u'/') ? root : root + u'/');
}

QString database::calibrationFilePath(const QString &relativeName) const
{
    const QString folder = calibrationFolder();
    if (folder.isEmpty() || !isSafeRelativeName(relativeName))
        return {};
    return folder + u'/' + relativeName;
}

bool database::normaliseFileName(calibrationrecord &record, bool relative) const
{
    if (!relative) {
        const QString folder = calibrationFolder();
        if (folder.isEmpty() || record.filename.isEmpty())
            return false;
        // A path inside the folder starts with the folder and a separator once both are
        // cleaned: "/cal/../etc/x" or "/calendar/x" are not inside "/cal".
        const QString path = QDir::cleanPath(record.filename);
        const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
        if (!path.startsWith(prefix))
            return false;
        record.filename = path.mid(prefix.size());
    }
    record.filename = normaliseRelativeName(record.filename);
    return isSafeRelativeName(record.filename);
}

namespace {

const char *const CalibrationIndexStatement =
    "SELECT OrderDate, NextCalibrationDate, iscalibration, OrderNo, CustomerName, VehicleRegistrationNumber, "
    "OrderMaster, filename FROM calibrations ORDER BY OrderDate DESC, rowid";

// An INTEGER column read as getCalibrations reads it through the Qt driver, which hands
// over a value of the stored type: only a stray text, real or blob needs that detour.
qint32 int32Column(sqlite3_stmt *statement, int column)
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

QByteArrayView textColumn(sqlite3_stmt *statement, int column)
{
    // Text, blob or number alike: SQLite's UTF-8 form. Base64 decoding skips every byte
    // outside its alphabet, so this decodes to what the driver's UTF-16 form decodes to.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return text ? QByteArrayView(text, sqlite3_column_bytes(statement, column)) : QByteArrayView();
}

} // namespace

void database::getCalibrationIndex(calibrationindex &index) const
{
    index.clear();
    const QSqlDatabase db = connection();
    if (!db.isOpen())
        return;
    const QVariant handle = db.driver()->handle();
    sqlite3 *sqlite = nullptr;
    if (handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0)
        sqlite = *static_cast<sqlite3 *const *>(handle.constData());

    if (!sqlite) {
        // Not SQLite's own handle: the same rows through the driver.
        QSqlQuery q(db);
        q.setForwardOnly(true);
        q.prepare(QLatin1String(CalibrationIndexStatement));
        if (!sqlitestatement::run(q))
            return;
        while (q.next()) {
            QByteArray texts[calibrationindex::TextCount];
            for (int i = 0; i < calibrationindex::TextCount; ++i)
                texts[i] = q.value(3 + i).toString().toLatin1();
            index.append(dbcolumns::int32Of(q.value(0)), dbcolumns::int32Of(q.value(1)),
                         dbcolumns::int32Of(q.value(2)), {texts[0], texts[1], texts[2], texts[3], texts[4]});
        }
        return;
    }

    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(sqlite, CalibrationIndexStatement, -1, &statement, nullptr) != SQLITE_OK) {
        log(LogError, "database: %s: %s", CalibrationIndexStatement, sqlite3_errmsg(sqlite));
        sqlite3_finalize(statement);
        return;
    }
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        index.append(int32Column(statement, 0), int32Column(statement, 1), int32Column(statement, 2),
                     {textColumn(statement, 3), textColumn(statement, 4), textColumn(statement, 5),
                      textColumn(statement, 6), textColumn(statement, 7)});
    }
    if (result != SQLITE_ROW && result != SQLITE_DONE)
        log(LogError, "database: %s: %s (SQLite code %d)", CalibrationIndexStatement, sqlite3_errmsg(sqlite),
            result);
    sqlite3_finalize(statement);
}

bool database::calibrationRecordOfFile(const QString &path, calibrationrecord &record, bool requireVehicle)
{
    QByteArray original;
    if (!calibrationfile::readBytes(path, original))
        return false;
    calibrationfile file;
    const bool complete = file.parse(original);
    if (requireVehicle && !file.contains(QByteArrayLiteral("VehicleRegistrationNumber")))
        return false;

    record = calibrationrecord();
    record.OrderNo = file.getText(QByteArrayLiteral("OrderNo"));
    record.CustomerName = file.getText(QByteArrayLiteral("CustomerName"));
    record.VehicleRegistrationNumber = file.getText(QByteArrayLiteral("VehicleRegistrationNumber"));
    record.OrderMaster = file.getText(QByteArrayLiteral("OrderMaster"));
    bool rewrite = false;
    const qint64 modified = file.getInteger(QByteArrayLiteral("modified"));
    record.modified = qint32(quint32(quint64(modified)));
    if (modified == 0)
        rewrite = true;
    record.iscalibration = file.contains(QByteArrayLiteral("iscalibration"))
                               ? qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("iscalibration")))))
                               : 1;
    qint64 orderDate = file.getInteger(QByteArrayLiteral("OrderDate"));
    if (orderDate == 0) {
        orderDate = file.getInteger(QByteArrayLiteral("CurrentDateTime"));
        file.setValue(QByteArrayLiteral("OrderDate"), file.getText(QByteArrayLiteral("CurrentDateTime")),
                      orderDate);
        rewrite = true;
    }
    record.OrderDate = qint32(quint32(quint64(orderDate)));
    record.NextCalibrationDate =
        qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("NextCalibrationDate")))));

    // A damaged file is not rewritten (its unreadable tail would be lost), and a rewrite
    // that would not change a byte is not done at all.
    if (rewrite && complete) {
        const QByteArray bytes = file.toBytes();
        if (bytes != original)
            file.save(path);
    }
    return true;
}

calibrationrecord database::autoSaveRecord(const calibrationfile &file, const QString &absolutePath,
                                           int iscalibration)
{
    calibrationrecord record;
    record.VehicleRegistrationNumber = file.getText(QByteArrayLiteral("VehicleRegistrationNumber"));
    record.OrderDate = qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("CurrentDateTime")))));
    record.modified = record.OrderDate;
    record.NextCalibrationDate =
        qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("NextCalibrationDate")))));
    record.iscalibration = iscalibration;
    record.filename = absolutePath;
    return record;
}

int database::indexDatabase()
{
    const QString folder = calibrationFolder();
    if (m_progress)
        m_progress->indexingStarted(QStringLiteral("Индексирование базы данных"));
    const bool begun = beginIfSupported();
    // A file that cannot be written (or that another program holds) would make every row
    // below fail in turn, each after the busy timeout: stop at the first failure instead.
    bool writable = sqlitestatement::runStatement(connection(), QStringLiteral("DELETE FROM calibrations"));
    int indexed = 0;
    if (writable && !folder.isEmpty()) {
        const QDir::Filters dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
        const QDir root(folder);
        // Symbolic links may point anywhere, and indexing rewrites files it completes: only
        // files that really lie inside the calibration folder are read.
        const QString realRoot = QFileInfo(folder).canonicalFilePath() + u'/';
        for (const QString &first : root.entryList(dirs, QDir::NoSort)) {
            if (!writable)
                break;
            const QDir level1(root.filePath(first));
            for (const QString &second : level1.entryList(dirs, QDir::NoSort)) {
                if (!writable)
                    break;
                QDir level2(level1.filePath(second));
                level2.setNameFilters({QStringLiteral("*.clb")}); // case-insensitive by default
                // Regular files only: a FIFO or device named *.clb is not read.
                for (const QString &name : level2.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
                    if (!writable)
                        break;
                    const QString relativeName = first + u'/' + second + u'/' + name;
                    if (relativeName.contains(u':') || relativeName.contains(u'"') ||
                        relativeName.contains(u','))
                        continue;
                    if (!QFileInfo(level2.filePath(name)).canonicalFilePath().startsWith(realRoot)) {
                        log(LogInfo, "database: %s leads out of the calibration folder, not indexed\n",
                            qUtf8Printable(relativeName));
                        continue;
                    }
                    calibrationrecord record;
                    if (calibrationRecordOfFile(level2.filePath(name), record, true)) {
                        record.filename = relativeName;
                        if (addCalibration(record, true))
                            ++indexed;
                        else if (m_lastWriteFailure != WriteFailure::None)
                            writable = false;
                    }
                    if (m_progress)
                        m_progress->fileIndexed();
                }
            }
        }
    }
    commitIfBegun(begun);
    if (m_progress)
        m_progress->indexingFinished();
    return indexed;
}
