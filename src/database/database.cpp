#include "database.h"

#include "calibrationfile.h"
#include "calibrationindex.h"
#include "databaseblobs.h"
#include "databasefile.h"
#include "databaseschema.h"
#include "indexprogress.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

const QString DatabaseFileName = QStringLiteral("korvan3.sqlite");

// Column lists in record order; the texts of the statements never contain data.
const char *const CalibrationColumns = "OrderNo, CustomerName, VehicleRegistrationNumber, OrderDate, "
                                       "NextCalibrationDate, OrderMaster, modified, "
                                       "iscalibration, filename";
const char *const CardCalibrationColumns =
    "cardnumber, calibrationPurpose, vehicleIdentificationNumber, vehicleRegistrationNumber, "
    "wVehicleCharacteristicConstant, kConstantOfRecordingEquipment, lTyreCircumference, tyreSize, "
    "authorisedSpeed, "
    "oldOdometerValue, newOdometerValue, oldTimeValue, newTimeValue, nextCalibrationDate, vuPartNumber, "
    "vuSerialNumber";

qint32 int32Of(const QVariant &v)
{
    return qint32(quint32(quint64(v.toLongLong())));
}

void bindCardCalibration(QSqlQuery &q, const cardcalibrationrecord &r)
{
    q.addBindValue(database::encodeText(r.cardnumber));
    q.addBindValue(r.calibrationPurpose);
    q.addBindValue(database::encodeText(r.vehicleIdentificationNumber));
    q.addBindValue(database::encodeText(r.vehicleRegistrationNumber));
    q.addBindValue(r.wVehicleCharacteristicConstant);
    q.addBindValue(r.kConstantOfRecordingEquipment);
    q.addBindValue(r.lTyreCircumference);
    q.addBindValue(database::encodeText(r.tyreSize));
    q.addBindValue(r.authorisedSpeed);
    q.addBindValue(r.oldOdometerValue);
    q.addBindValue(r.newOdometerValue);
    q.addBindValue(r.oldTimeValue);
    q.addBindValue(r.newTimeValue);
    q.addBindValue(r.nextCalibrationDate);
    q.addBindValue(database::encodeText(r.vuPartNumber));
    q.addBindValue(database::encodeText(r.vuSerialNumber));
}

} // namespace

database::database(FolderProvider folderProvider, QObject *parent, indexprogress *progress,
                   const QString &connectionName)
    : QObject(parent), m_folder(std::move(folderProvider)), m_progress(progress), m_connection(connectionName)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    const QString folder = calibrationFolder();
    if (!folder.isEmpty())
        openChecked(folder + u'/' + DatabaseFileName);
    // A file we cannot write (or that another program holds) keeps its schema as it is:
    // every step would only fail, or wait out the busy timeout, one after another.
    if (m_report.problem == OpenProblem::None || m_report.problem == OpenProblem::Recovered)
        ensureSchema(true);
    if (m_report.problem == OpenProblem::Recovered) {
        QSqlQuery count(connection());
        if (count.exec(QStringLiteral("SELECT count(*) FROM calibrations")) && count.next())
            m_report.indexed = count.value(0).toInt();
    }
}

database::~database()
{
    closeOpenBatch();
    dropPrepared();
    connection().close();
    QSqlDatabase::removeDatabase(m_connection);
}

QSqlDatabase database::connection() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool database::isOpen() const
{
    return connection().isOpen();
}

QString database::databaseFile() const
{
    return connection().databaseName();
}

QString database::calibrationFolder() const
{
    const QString folder = m_folder ? m_folder() : QString();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

QSqlQuery &database::prepared(const QString &statement)
{
    auto it = m_prepared.find(statement);
    if (it == m_prepared.end()) {
        it = m_prepared.emplace(statement, QSqlQuery(connection())).first;
        it->second.prepare(statement);
    } else if (it->second.lastError().isValid()) {
        // A statement that failed (or could not be prepared while the file was locked) is
        // prepared afresh, so that one failure does not stick to every later call.
        it->second.prepare(statement);
    }
    return it->second;
}

void database::dropPrepared()
{
    m_prepared.clear();
}

void database::open(const QString &file)
{
    dropPrepared();
    QSqlDatabase db = connection();
    db.close();
    db.setDatabaseName(file);
    // Brief contention with another program on the same file waits instead of failing.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(BusyTimeoutMs));
    if (!db.open())
        log(LogError, "database: cannot open %s: %s (SQLite code %s)", file.toUtf8().constData(),
            sqlitestatement::causeOf(db.lastError()).toUtf8().constData(),
            db.lastError().nativeErrorCode().toUtf8().constData());
}

void database::openChecked(const QString &file)
{
    m_report = OpenReport();
    m_report.file = file;
    open(file);
    QSqlError error = connection().lastError();
    int code = isOpen() ? databasefile::readCheck(connection(), error) : sqlitestatement::sqliteCode(error);

    // Only SQLite's own verdict on the bytes is damage. A file this user may not read (another
    // user's file in a shared folder, a journal left by another user) is whole for its owner:
    // setting it aside would take every user's records away from the others, in turn.
    const bool damaged =
        code == sqlitestatement::SqliteNotADatabase || code == sqlitestatement::SqliteCorrupt;

    if (damaged) {
        m_report.cause = sqlitestatement::causeOf(error);
        log(LogError, "database: %s cannot be used: %s", file.toUtf8().constData(),
            m_report.cause.toUtf8().constData());
        // Nothing may write into a damaged file: whatever it still holds stays as it is.
        dropPrepared();
        connection().close();
        if (!databasefile::setAside(file, m_report.keptFile)) {
            m_report.problem = OpenProblem::NotReplaced;
            return;
        }
        log(LogError, "database: the damaged file was kept as %s; a new database is created",
            m_report.keptFile.toUtf8().constData());
        open(file);
        error = connection().lastError();
        code = isOpen() ? databasefile::writeCheck(connection(), error) : sqlitestatement::sqliteCode(error);
        if (code != 0) {
            m_report.problem = OpenProblem::NotReplaced;
            m_report.cause = sqlitestatement::causeOf(error);
            dropPrepared();
            connection().close();
            return;
        }
        m_report.problem = OpenProblem::Recovered;
        return;
    }
    const bool readable = code == 0 && isOpen();
    if (readable)
        code = databasefile::writeCheck(connection(), error);
    if (code == 0)
        return;
    m_report.cause = sqlitestatement::causeOf(error);
    if (sqlitestatement::isBusy(code)) {
        m_report.problem = OpenProblem::Busy;
        log(LogError, "database: %s is held by another program: %s", file.toUtf8().constData(),
            m_report.cause.toUtf8().constData());
        return;
    }
    m_report.access = accessDetail(file, readable);
    const bool noAccess = !readable && (m_report.access.block == AccessBlock::File ||
                                        m_report.access.block == AccessBlock::Journal);
    m_report.problem = noAccess ? OpenProblem::NoAccess : OpenProblem::Unwritable;
    log(LogError, "database: %s %s: %s; %s%s%s%s%s, running as %s", file.toUtf8().constData(),
        noAccess ? "cannot be read" : "cannot be written", m_report.cause.toUtf8().constData(),
        m_report.access.path.isEmpty() ? "no cause in the file system"
                                       : m_report.access.path.toUtf8().constData(),
        m_report.access.owner.isEmpty() ? "" : " owned by ", m_report.access.owner.toUtf8().constData(),
        m_report.access.mode.isEmpty() ? "" : ", mode ", m_report.access.mode.toUtf8().constData(),
        m_report.access.user.toUtf8().constData());
    if (noAccess) {
        // Nothing usable: no statement may touch (or wait on) a file we cannot read.
        dropPrepared();
        connection().close();
    }
}

database::AccessDetail database::accessDetail(const QString &file, bool write)
{
    return databasefile::accessDetail(file, write);
}

QString database::encodeText(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString database::decodeText(const QVariant &stored)
{
    return QString::fromUtf8(QByteArray::fromBase64(stored.toString().toLatin1()));
}

void database::ensureSchema(bool allowIndex)
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return;
    const QStringList tables = db.tables();
    int stored = 0;
    if (tables.contains(QStringLiteral("parameters"))) {
        bool ok = false;
        stored = getParameterValue(QStringLiteral("version")).toInt(&ok, 10);
        if (!ok)
            stored = 0;
    }
    databaseschema::bringUp(db, tables, stored);
    if (stored != SchemaVersion && allowIndex) {
        // The version is written after the index, so an interrupted re-index runs again.
        indexDatabase();
        m_indexedAtOpen = true;
        setParameterValue(QStringLiteral("version"), QString::number(SchemaVersion));
    }
}

bool database::moveDatabase(const QString &oldFolder, const QString &newFolder, QString *error,
                            QString *inTheWay)
{
    closeOpenBatch();
    const QString oldFile = QDir::cleanPath(oldFolder) + u'/' + DatabaseFileName;
    const QString newFile = QDir::cleanPath(newFolder) + u'/' + DatabaseFileName;
    const QFileInfo oldInfo(oldFile);
    if (oldInfo.exists()) {
        const QFileInfo newInfo(newFile);
        // The same file under two spellings must never be deleted and copied onto itself.
        if (oldFolder == newFolder || oldFile == newFile ||
            (newInfo.exists() && oldInfo.canonicalFilePath() == newInfo.canonicalFilePath()))
            return true;
        // A database already there is another workstation's or an older copy of someone's
        // records, and a journal there belongs to such a file: neither is ever replaced.
        for (const char *suffix : {"", "-journal", "-wal"}) {
            const QString path = newFile + QLatin1String(suffix);
            const QFileInfo there(path);
            if (there.exists() || there.isSymLink()) {
                log(LogError, "database: not moved to %s: %s is already there",
                    newFolder.toUtf8().constData(), path.toUtf8().constData());
                if (error)
                    *error = QStringLiteral("%1 exists").arg(path);
                if (inTheWay)
                    *inTheWay = path;
                return false;
            }
        }
        dropPrepared();
        connection().close();
        // Copy beside the target first and then give it the name: the new folder never holds
        // half a database, and a failed copy leaves the old one open. The copy's own name is
        // unique, so that no file of the new folder is removed or overwritten either.
        QString part;
        {
            QTemporaryFile temporary(newFile + QStringLiteral(".XXXXXX.part"));
            temporary.setAutoRemove(false);
            if (temporary.open())
                part = temporary.fileName();
        }
        QFile source(oldFile);
        bool copied = false;
        QString why;
        if (part.isEmpty()) {
            why = QString::fromLocal8Bit(std::strerror(errno));
        } else {
            QFile::remove(part); // QFile::copy makes its own file under this name
            copied = source.copy(part);
            why = source.errorString();
        }
        bool occupied = false;
        if (copied) {
            copied = databasefile::renameNoReplace(part, newFile);
            occupied = !copied && errno == EEXIST;
            if (!copied)
                why = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!copied) {
            if (!part.isEmpty())
                QFile::remove(part);
            log(LogError, "database: cannot copy %s to %s: %s", oldFile.toUtf8().constData(),
                newFile.toUtf8().constData(), why.toUtf8().constData());
            open(oldFile);
            if (error)
                *error = why;
            if (occupied && inTheWay)
                *inTheWay = newFile;
            return false;
        }
    }
    open(newFile);
    if (!isOpen()) {
        const QString why = connection().lastError().text();
        if (oldInfo.exists())
            open(oldFile);
        if (error)
            *error = why;
        return false;
    }
    ensureSchema(false);
    return true;
}

bool database::beginIfSupported()
{
    closeOpenBatch();
    QSqlDatabase db = connection();
    if (!db.isOpen() || !db.driver()->hasFeature(QSqlDriver::Transactions))
        return false;
    return db.transaction();
}

void database::commitIfBegun(bool begun)
{
    if (begun)
        connection().commit();
}

bool database::beginTransaction()
{
    closeOpenBatch();
    m_lastWriteFailure = WriteFailure::None;
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return failedWith(db.lastError());
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return true;
    return db.transaction() || failedWith(db.lastError());
}

bool database::commitTransaction()
{
    QSqlDatabase db = connection();
    if (!db.isOpen())
        return failedWith(db.lastError());
    if (!db.driver()->hasFeature(QSqlDriver::Transactions))
        return true;
    if (db.commit())
        return true;
    log(LogError, "database: commit: %s", sqlitestatement::causeOf(db.lastError()).toUtf8().constData());
    return failedWith(db.lastError());
}

void database::rollbackTransaction()
{
    QSqlDatabase db = connection();
    if (db.isOpen() && db.driver()->hasFeature(QSqlDriver::Transactions))
        db.rollback();
}

QString database::getParameterValue(const QString &key) const
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT value FROM parameters WHERE key = ? LIMIT 1"));
    q.addBindValue(key);
    if (sqlitestatement::run(q) && q.next())
        return decodeText(q.value(0));
    return {};
}

bool database::setParameterValue(const QString &key, const QString &value)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT 1 FROM parameters WHERE key = ? LIMIT 1"));
    q.addBindValue(key);
    // A look-up that failed says nothing about the row: inserting anyway could add a second one.
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    const bool exists = q.next();
    q.finish();
    QSqlQuery w(connection());
    if (exists) {
        w.prepare(QStringLiteral("UPDATE parameters SET value = ? WHERE key = ?"));
        w.addBindValue(encodeText(value));
        w.addBindValue(key);
    } else {
        w.prepare(QStringLiteral("INSERT INTO parameters (key, value) VALUES (?, ?)"));
        w.addBindValue(key);
        w.addBindValue(encodeText(value));
    }
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

qint32 database::readMiscFileTime() const
{
    bool ok = false;
    const qint32 t = getParameterValue(QStringLiteral("MiscFileUpdated")).toInt(&ok, 10);
    return ok ? t : 0;
}

qint32 database::readCardFileTime() const
{
    bool ok = false;
    const qint32 t = getParameterValue(QStringLiteral("CardFileUpdated")).toInt(&ok, 10);
    return ok ? t : 0;
}

bool database::writeMiscFileTime(qint32 time)
{
    if (time < 0)
        time = qint32(QDateTime::currentSecsSinceEpoch());
    return setParameterValue(QStringLiteral("MiscFileUpdated"), QString::number(time));
}

bool database::writeCardFileTime(qint32 time)
{
    if (time < 0)
        time = qint32(QDateTime::currentSecsSinceEpoch());
    return setParameterValue(QStringLiteral("CardFileUpdated"), QString::number(time));
}

bool database::addCard(const cardrecord &card)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT 1 FROM cards WHERE cardnumber = ? LIMIT 1"));
    q.addBindValue(encodeText(card.cardnumber));
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    if (q.next())
        return true;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral("INSERT INTO cards (cardnumber, workshopName, workshopAddress, holderSurname, "
                             "holderFirstNames) VALUES (?, ?, ?, ?, ?)"));
    w.addBindValue(encodeText(card.cardnumber));
    w.addBindValue(encodeText(card.workshopName));
    w.addBindValue(encodeText(card.workshopAddress));
    w.addBindValue(encodeText(card.holderSurname));
    w.addBindValue(encodeText(card.holderFirstNames));
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

bool database::addCardCalibration(const cardcalibrationrecord &record)
{
    QSqlQuery q(connection());
    q.prepare(
        QStringLiteral("SELECT 1 FROM cardcalibrations WHERE cardnumber IS ? AND calibrationPurpose IS ? AND "
                       "vehicleIdentificationNumber IS ? AND vehicleRegistrationNumber IS ? AND "
                       "wVehicleCharacteristicConstant IS ? "
                       "AND kConstantOfRecordingEquipment IS ? AND lTyreCircumference IS ? AND tyreSize IS ? "
                       "AND authorisedSpeed IS "
                       "? AND oldOdometerValue IS ? AND newOdometerValue IS ? AND oldTimeValue IS ? AND "
                       "newTimeValue IS ? AND "
                       "nextCalibrationDate IS ? AND vuPartNumber IS ? AND vuSerialNumber IS ? LIMIT 1"));
    bindCardCalibration(q, record);
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    if (q.next())
        return true;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral(
                  "INSERT INTO cardcalibrations (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(QLatin1String(CardCalibrationColumns)));
    bindCardCalibration(w, record);
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

void database::getCards(QList<cardrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT cardnumber, workshopName, workshopAddress, holderSurname, holderFirstNames FROM "
        "cards ORDER BY rowid"));
    if (!sqlitestatement::run(q))
        return;
    while (q.next()) {
        cardrecord c;
        c.cardnumber = decodeText(q.value(0));
        c.workshopName = decodeText(q.value(1));
        c.workshopAddress = decodeText(q.value(2));
        c.holderSurname = decodeText(q.value(3));
        c.holderFirstNames = decodeText(q.value(4));
        list.append(c);
    }
}

void database::getCardCalibrations(const QString &cardnumber, QList<cardcalibrationrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    const QString columns = QLatin1String(CardCalibrationColumns);
    if (cardnumber.isEmpty()) {
        q.prepare(
            QStringLiteral("SELECT %1 FROM cardcalibrations ORDER BY newTimeValue DESC, rowid").arg(columns));
    } else {
        q.prepare(
            QStringLiteral("SELECT %1 FROM cardcalibrations WHERE cardnumber = ? ORDER BY newTimeValue DESC, "
                           "rowid")
                .arg(columns));
        q.addBindValue(encodeText(cardnumber));
    }
    if (!sqlitestatement::run(q))
        return;
    while (q.next()) {
        cardcalibrationrecord r;
        r.cardnumber = decodeText(q.value(0));
        r.calibrationPurpose = int32Of(q.value(1));
        r.vehicleIdentificationNumber = decodeText(q.value(2));
        r.vehicleRegistrationNumber = decodeText(q.value(3));
        r.wVehicleCharacteristicConstant = int32Of(q.value(4));
        r.kConstantOfRecordingEquipment = int32Of(q.value(5));
        r.lTyreCircumference = int32Of(q.value(6));
        r.tyreSize = decodeText(q.value(7));
        r.authorisedSpeed = int32Of(q.value(8));
        r.oldOdometerValue = int32Of(q.value(9));
        r.newOdometerValue = int32Of(q.value(10));
        r.oldTimeValue = int32Of(q.value(11));
        r.newTimeValue = int32Of(q.value(12));
        r.nextCalibrationDate = int32Of(q.value(13));
        r.vuPartNumber = decodeText(q.value(14));
        r.vuSerialNumber = decodeText(q.value(15));
        list.append(r);
    }
}

bool database::deleteCard(const QString &cardnumber)
{
    // Both or neither: a card's calibrations never stay without their card row.
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM cardcalibrations WHERE cardnumber = ?"));
    q.addBindValue(encodeText(cardnumber));
    QSqlQuery c(connection());
    c.prepare(QStringLiteral("DELETE FROM cards WHERE cardnumber = ?"));
    c.addBindValue(encodeText(cardnumber));
    return inOneTransaction([&] {
        return (sqlitestatement::run(q) || failedWith(q.lastError())) &&
               (sqlitestatement::run(c) || failedWith(c.lastError()));
    });
}

bool database::deleteAllCards()
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM cardcalibrations"));
    QSqlQuery c(connection());
    c.prepare(QStringLiteral("DELETE FROM cards"));
    return (sqlitestatement::run(q) || failedWith(q.lastError())) &&
           (sqlitestatement::run(c) || failedWith(c.lastError()));
}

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

bool database::updateCalibrationRow(const calibrationrecord &r)
{
    QSqlQuery &q = prepared(QStringLiteral(
        "UPDATE calibrations SET OrderNo = ?, CustomerName = ?, VehicleRegistrationNumber = ?, OrderDate = "
        "?, "
        "modified = ?, iscalibration = ?, OrderMaster = ?, NextCalibrationDate = ? WHERE filename = ?"));
    q.addBindValue(encodeText(r.OrderNo));
    q.addBindValue(encodeText(r.CustomerName));
    q.addBindValue(encodeText(r.VehicleRegistrationNumber));
    q.addBindValue(r.OrderDate);
    q.addBindValue(r.modified);
    q.addBindValue(r.iscalibration);
    q.addBindValue(encodeText(r.OrderMaster));
    q.addBindValue(r.NextCalibrationDate);
    q.addBindValue(encodeText(r.filename));
    const bool ok = sqlitestatement::run(q);
    if (!ok)
        noteWriteFailure(q.lastError());
    q.finish();
    return ok;
}

void database::noteWriteFailure(const QSqlError &error)
{
    m_lastWriteFailure = sqlitestatement::isBusy(sqlitestatement::sqliteCode(error))
                             ? WriteFailure::Busy
                             : WriteFailure::Unwritable;
}

bool database::inOneTransaction(const std::function<bool()> &work)
{
    // Inside a caller's transaction (begin then fails) the work simply joins it.
    const bool begun = beginIfSupported();
    if (!work()) {
        if (begun)
            connection().rollback();
        return false;
    }
    if (begun && !connection().commit()) {
        noteWriteFailure(connection().lastError());
        connection().rollback();
        return false;
    }
    return true;
}

bool database::failedWith(const QSqlError &error)
{
    noteWriteFailure(error);
    return false;
}

bool database::addCalibration(calibrationrecord &record, bool relative)
{
    m_lastWriteFailure = WriteFailure::None;
    if (!normaliseFileName(record, relative))
        return false;
    auto failed = [this](const QSqlQuery &query) {
        noteWriteFailure(query.lastError());
        return false;
    };
    QSqlQuery &q = prepared(QStringLiteral("SELECT 1 FROM calibrations WHERE filename = ? LIMIT 1"));
    q.addBindValue(encodeText(record.filename));
    // A look-up that failed says nothing about the row: inserting anyway could add a second one.
    if (!sqlitestatement::run(q))
        return failed(q);
    const bool exists = q.next();
    q.finish();
    if (exists) {
        return updateCalibrationRow(record);
    }
    QSqlQuery &w = prepared(QStringLiteral("INSERT INTO calibrations (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                .arg(QLatin1String(CalibrationColumns)));
    w.addBindValue(encodeText(record.OrderNo));
    w.addBindValue(encodeText(record.CustomerName));
    w.addBindValue(encodeText(record.VehicleRegistrationNumber));
    w.addBindValue(record.OrderDate);
    w.addBindValue(record.NextCalibrationDate);
    w.addBindValue(encodeText(record.OrderMaster));
    w.addBindValue(record.modified);
    w.addBindValue(record.iscalibration);
    w.addBindValue(encodeText(record.filename));
    if (!sqlitestatement::run(w))
        return failed(w);
    w.finish();
    return true;
}

bool database::updateCalibration(calibrationrecord &record, bool relative)
{
    m_lastWriteFailure = WriteFailure::None;
    if (!normaliseFileName(record, relative))
        return false;
    updateCalibrationRow(record);
    return true;
}

bool database::deleteCalibration(const QString &relativeName)
{
    const QString name = normaliseRelativeName(relativeName);
    const QString path = calibrationFilePath(name);
    if (path.isEmpty())
        return false;
    if (!insideFolderByRealPath(calibrationFolder(), name)) {
        log(LogError, "database: %s leads out of the calibration folder, not removed\n",
            qUtf8Printable(name));
        return false;
    }
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM calibrations WHERE filename = ? OR filename = ?"));
    q.addBindValue(encodeText(name));
    q.addBindValue(encodeText(relativeName)); // a row from before names were normalised
    sqlitestatement::run(q);
    QFile::remove(path);
    return true;
}

void database::getCalibrations(QList<calibrationrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM calibrations ORDER BY OrderDate DESC, rowid")
                  .arg(QLatin1String(CalibrationColumns)));
    if (!sqlitestatement::run(q))
        return;
    while (q.next()) {
        calibrationrecord r;
        r.OrderNo = decodeText(q.value(0));
        r.CustomerName = decodeText(q.value(1));
        r.VehicleRegistrationNumber = decodeText(q.value(2));
        r.OrderDate = int32Of(q.value(3));
        r.NextCalibrationDate = int32Of(q.value(4));
        r.OrderMaster = decodeText(q.value(5));
        r.modified = int32Of(q.value(6));
        r.iscalibration = int32Of(q.value(7));
        r.filename = decodeText(q.value(8));
        list.append(r);
    }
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
        return int32Of(QVariant(sqlite3_column_double(statement, column)));
    case SQLITE_BLOB:
        return int32Of(QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, column)),
                                           sqlite3_column_bytes(statement, column))));
    default:
        return int32Of(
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
            index.append(int32Of(q.value(0)), int32Of(q.value(1)), int32Of(q.value(2)),
                         {texts[0], texts[1], texts[2], texts[3], texts[4]});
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

bool database::addCustomer(customerrecord &record)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral(
        "INSERT INTO customers (CustomerName, CustomerAddress, PhoneNumber, VehicleManufacturer, "
        "VehicleModel) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(encodeText(record.CustomerName));
    q.addBindValue(encodeText(record.CustomerAddress));
    q.addBindValue(encodeText(record.PhoneNumber));
    q.addBindValue(encodeText(record.VehicleManufacturer));
    q.addBindValue(encodeText(record.VehicleModel));
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    record.CustomerId = q.lastInsertId().toLongLong();
    return true;
}

void database::getCustomers(QList<customerrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT CustomerName, CustomerAddress, PhoneNumber, VehicleManufacturer, VehicleModel, "
        "CustomerId FROM customers ORDER BY rowid"));
    if (!sqlitestatement::run(q))
        return;
    while (q.next()) {
        customerrecord c;
        c.CustomerName = decodeText(q.value(0));
        c.CustomerAddress = decodeText(q.value(1));
        c.PhoneNumber = decodeText(q.value(2));
        c.VehicleManufacturer = decodeText(q.value(3));
        c.VehicleModel = decodeText(q.value(4));
        c.CustomerId = q.value(5).toLongLong();
        list.append(c);
    }
}

bool database::updateCustomer(const customerrecord &record)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("UPDATE customers SET CustomerName = ?, CustomerAddress = ?, PhoneNumber = ?, "
                             "VehicleManufacturer = ?, VehicleModel = ? WHERE CustomerId = ?"));
    q.addBindValue(encodeText(record.CustomerName));
    q.addBindValue(encodeText(record.CustomerAddress));
    q.addBindValue(encodeText(record.PhoneNumber));
    q.addBindValue(encodeText(record.VehicleManufacturer));
    q.addBindValue(encodeText(record.VehicleModel));
    q.addBindValue(record.CustomerId);
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

bool database::deleteCustomer(qint64 customerId)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM customers WHERE CustomerId = ?"));
    q.addBindValue(customerId);
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

bool database::deleteAllCustomers()
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM customers"));
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

void database::writeMiscData(QByteArray &out) const
{
    QList<customerrecord> customers;
    getCustomers(customers);
    databaseblobs::writeMisc(out, readMiscFileTime(), getParameterValue(QStringLiteral("lastorderno")),
                             customers);
}

void database::writeCardData(QByteArray &out) const
{
    QList<cardrecord> cards;
    QList<cardcalibrationrecord> calibrations;
    getCards(cards);
    getCardCalibrations(QString(), calibrations);
    databaseblobs::writeCard(out, readCardFileTime(), cards, calibrations);
}

bool database::readMiscData(const QByteArray &blob)
{
    // Parsed whole before anything is replaced: a blob that is not one at all (an error
    // page, a truncated header) or one cut short must not wipe the local customers, nor
    // set the change time that would keep the loss from ever being repaired.
    const databaseblobs::MiscData data = databaseblobs::parseMisc(blob);
    if (!data.complete)
        return false;
    writeMiscFileTime(data.updated < 0 ? 0 : data.updated);
    const bool begun = beginIfSupported();
    if (data.hasLastOrderNo)
        setParameterValue(QStringLiteral("lastorderno"), data.lastOrderNo);
    if (data.hasCustomers) {
        deleteAllCustomers();
        for (customerrecord c : data.customers)
            addCustomer(c);
    }
    commitIfBegun(begun);
    return true;
}

bool database::readCardData(const QByteArray &blob)
{
    const databaseblobs::CardData data = databaseblobs::parseCard(blob);
    if (!data.complete)
        return false;
    writeCardFileTime(data.updated < 0 ? 0 : data.updated);
    const bool begun = beginIfSupported();
    deleteAllCards();
    for (const cardrecord &c : data.cards)
        addCard(c);
    for (const cardcalibrationrecord &r : data.calibrations)
        addCardCalibration(r);
    commitIfBegun(begun);
    return true;
}
