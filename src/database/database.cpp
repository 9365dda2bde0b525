#include "database.h"

#include "calibrationfile.h"
#include "databaseblobs.h"
#include "indexprogress.h"
#include "log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstring>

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

bool run(QSqlQuery &query)
{
    if (query.exec())
        return true;
    log(LogError, "database: %s: %s", query.lastQuery().toUtf8().constData(),
        query.lastError().text().toUtf8().constData());
    return false;
}

bool runStatement(const QSqlDatabase &db, const QString &statement)
{
    QSqlQuery query(db);
    if (!query.prepare(statement))
        return false;
    return run(query);
}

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
        open(folder + u'/' + DatabaseFileName);
    ensureSchema(true);
}

database::~database()
{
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
    if (!db.open())
        log(LogError, "database: cannot open %s: %s", file.toUtf8().constData(),
            db.lastError().text().toUtf8().constData());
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
    } else {
        runStatement(db, QStringLiteral("CREATE TABLE parameters (key TEXT, value TEXT)"));
        runStatement(db, QStringLiteral("CREATE INDEX parameters_name ON parameters(key ASC)"));
    }
    if (!tables.contains(QStringLiteral("cards")))
        runStatement(db, QStringLiteral(
                             "CREATE TABLE cards (cardnumber TEXT, workshopName TEXT, workshopAddress TEXT, "
                             "holderSurname TEXT, holderFirstNames TEXT)"));
    if (!tables.contains(QStringLiteral("cardcalibrations"))) {
        runStatement(
            db, QStringLiteral(
                    "CREATE TABLE cardcalibrations (cardnumber TEXT, calibrationPurpose INTEGER, "
                    "vehicleIdentificationNumber TEXT, vehicleRegistrationNumber TEXT, "
                    "wVehicleCharacteristicConstant INTEGER, kConstantOfRecordingEquipment INTEGER, "
                    "lTyreCircumference INTEGER, tyreSize TEXT, authorisedSpeed INTEGER, oldOdometerValue "
                    "INTEGER, newOdometerValue INTEGER, oldTimeValue INTEGER, newTimeValue INTEGER, "
                    "nextCalibrationDate INTEGER, vuPartNumber TEXT, vuSerialNumber TEXT)"));
        runStatement(db, QStringLiteral(
                             "CREATE INDEX cardcalibrations_cardnumber ON cardcalibrations(cardnumber ASC)"));
        runStatement(
            db, QStringLiteral(
                    "CREATE INDEX cardcalibrations_newTimeValue ON cardcalibrations(newTimeValue DESC)"));
    }
    // The calibration index is derived data: rebuilt whenever its version is not ours.
    if (!tables.contains(QStringLiteral("calibrations")) || stored != SchemaVersion) {
        runStatement(db, QStringLiteral("DROP TABLE IF EXISTS calibrations"));
        runStatement(db,
                     QStringLiteral("CREATE TABLE calibrations (OrderNo TEXT, CustomerName TEXT, "
                                    "VehicleRegistrationNumber TEXT, OrderDate INTEGER, NextCalibrationDate "
                                    "INTEGER, OrderMaster TEXT, modified INTEGER, iscalibration INTEGER, "
                                    "filename TEXT)"));
        runStatement(db, QStringLiteral("CREATE INDEX calibrations_filename ON calibrations(filename ASC)"));
        runStatement(db,
                     QStringLiteral("CREATE INDEX calibrations_OrderDate ON calibrations(OrderDate DESC)"));
    }
    if (!tables.contains(QStringLiteral("customers")))
        runStatement(
            db, QStringLiteral("CREATE TABLE customers (CustomerName TEXT, CustomerAddress TEXT, PhoneNumber "
                               "TEXT, VehicleManufacturer TEXT, VehicleModel TEXT, CustomerId INTEGER "
                               "PRIMARY KEY)"));
    if (stored < SchemaVersion) {
        // Fails, harmlessly, when the column is already there (a table created just now).
        QSqlQuery alter(db);
        alter.exec(QStringLiteral("ALTER TABLE customers ADD COLUMN PhoneNumber TEXT"));
    }
    if (stored != SchemaVersion && allowIndex) {
        // The version is written after the index, so an interrupted re-index runs again.
        indexDatabase();
        m_indexedAtOpen = true;
        setParameterValue(QStringLiteral("version"), QString::number(SchemaVersion));
    }
}

bool database::moveDatabase(const QString &oldFolder, const QString &newFolder, QString *error)
{
    const QString oldFile = QDir::cleanPath(oldFolder) + u'/' + DatabaseFileName;
    const QString newFile = QDir::cleanPath(newFolder) + u'/' + DatabaseFileName;
    const QFileInfo oldInfo(oldFile);
    if (oldInfo.exists()) {
        const QFileInfo newInfo(newFile);
        // The same file under two spellings must never be deleted and copied onto itself.
        if (oldFolder == newFolder || oldFile == newFile ||
            (newInfo.exists() && oldInfo.canonicalFilePath() == newInfo.canonicalFilePath()))
            return true;
        dropPrepared();
        connection().close();
        // Copy beside the target first and rename over it: the new folder never holds half
        // a database, and a failed copy leaves the old one open.
        const QString part = newFile + QStringLiteral(".part");
        QFile::remove(part);
        QFile source(oldFile);
        bool copied = source.copy(part);
        QString why = source.errorString();
        if (copied) {
            // A journal left by the replaced file would be played into the copy.
            for (const char *suffix : {"-journal", "-wal", "-shm"})
                QFile::remove(newFile + QLatin1String(suffix));
            copied =
                std::rename(QFile::encodeName(part).constData(), QFile::encodeName(newFile).constData()) == 0;
            if (!copied)
                why = QString::fromLocal8Bit(std::strerror(errno));
        }
        if (!copied) {
            QFile::remove(part);
            log(LogError, "database: cannot copy %s to %s: %s", oldFile.toUtf8().constData(),
                newFile.toUtf8().constData(), why.toUtf8().constData());
            open(oldFile);
            if (error)
                *error = why;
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

void database::beginTransaction()
{
    beginIfSupported();
}

void database::commitTransaction()
{
    QSqlDatabase db = connection();
    if (db.isOpen() && db.driver()->hasFeature(QSqlDriver::Transactions))
        db.commit();
}

QString database::getParameterValue(const QString &key) const
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT value FROM parameters WHERE key = ? LIMIT 1"));
    q.addBindValue(key);
    if (run(q) && q.next())
        return decodeText(q.value(0));
    return {};
}

void database::setParameterValue(const QString &key, const QString &value)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT 1 FROM parameters WHERE key = ? LIMIT 1"));
    q.addBindValue(key);
    const bool exists = run(q) && q.next();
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
    run(w);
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

void database::writeMiscFileTime(qint32 time)
{
    if (time < 0)
        time = qint32(QDateTime::currentSecsSinceEpoch());
    setParameterValue(QStringLiteral("MiscFileUpdated"), QString::number(time));
}

void database::writeCardFileTime(qint32 time)
{
    if (time < 0)
        time = qint32(QDateTime::currentSecsSinceEpoch());
    setParameterValue(QStringLiteral("CardFileUpdated"), QString::number(time));
}

void database::addCard(const cardrecord &card)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("SELECT 1 FROM cards WHERE cardnumber = ? LIMIT 1"));
    q.addBindValue(encodeText(card.cardnumber));
    if (!run(q) || q.next())
        return;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral("INSERT INTO cards (cardnumber, workshopName, workshopAddress, holderSurname, "
                             "holderFirstNames) VALUES (?, ?, ?, ?, ?)"));
    w.addBindValue(encodeText(card.cardnumber));
    w.addBindValue(encodeText(card.workshopName));
    w.addBindValue(encodeText(card.workshopAddress));
    w.addBindValue(encodeText(card.holderSurname));
    w.addBindValue(encodeText(card.holderFirstNames));
    run(w);
}

void database::addCardCalibration(const cardcalibrationrecord &record)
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
    if (!run(q) || q.next())
        return;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral(
                  "INSERT INTO cardcalibrations (%1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                  .arg(QLatin1String(CardCalibrationColumns)));
    bindCardCalibration(w, record);
    run(w);
}

void database::getCards(QList<cardrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT cardnumber, workshopName, workshopAddress, holderSurname, holderFirstNames FROM "
        "cards ORDER BY rowid"));
    if (!run(q))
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
    if (!run(q))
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

void database::deleteCard(const QString &cardnumber)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM cardcalibrations WHERE cardnumber = ?"));
    q.addBindValue(encodeText(cardnumber));
    run(q);
    QSqlQuery c(connection());
    c.prepare(QStringLiteral("DELETE FROM cards WHERE cardnumber = ?"));
    c.addBindValue(encodeText(cardnumber));
    run(c);
}

void database::deleteAllCards()
{
    runStatement(connection(), QStringLiteral("DELETE FROM cardcalibrations"));
    runStatement(connection(), QStringLiteral("DELETE FROM cards"));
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
    const bool ok = run(q);
    q.finish();
    return ok;
}

bool database::addCalibration(calibrationrecord &record, bool relative)
{
    if (!normaliseFileName(record, relative))
        return false;
    QSqlQuery &q = prepared(QStringLiteral("SELECT 1 FROM calibrations WHERE filename = ? LIMIT 1"));
    q.addBindValue(encodeText(record.filename));
    const bool exists = run(q) && q.next();
    q.finish();
    if (exists) {
        updateCalibrationRow(record);
        return true;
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
    run(w);
    w.finish();
    return true;
}

bool database::updateCalibration(calibrationrecord &record, bool relative)
{
    if (!normaliseFileName(record, relative))
        return false;
    updateCalibrationRow(record);
    return true;
}

bool database::deleteCalibration(const QString &relativeName)
{
    const QString path = calibrationFilePath(relativeName);
    if (path.isEmpty())
        return false;
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM calibrations WHERE filename = ?"));
    q.addBindValue(encodeText(relativeName));
    run(q);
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
    if (!run(q))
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
    runStatement(connection(), QStringLiteral("DELETE FROM calibrations"));
    int indexed = 0;
    if (!folder.isEmpty()) {
        const QDir::Filters dirs = QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden;
        const QDir root(folder);
        // Symbolic links may point anywhere, and indexing rewrites files it completes: only
        // files that really lie inside the calibration folder are read.
        const QString realRoot = QFileInfo(folder).canonicalFilePath() + u'/';
        for (const QString &first : root.entryList(dirs, QDir::NoSort)) {
            const QDir level1(root.filePath(first));
            for (const QString &second : level1.entryList(dirs, QDir::NoSort)) {
                QDir level2(level1.filePath(second));
                level2.setNameFilters({QStringLiteral("*.clb")}); // case-insensitive by default
                // Regular files only: a FIFO or device named *.clb is not read.
                for (const QString &name : level2.entryList(QDir::Files | QDir::Hidden, QDir::NoSort)) {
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

void database::addCustomer(customerrecord &record)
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
    if (run(q))
        record.CustomerId = q.lastInsertId().toLongLong();
}

void database::getCustomers(QList<customerrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral(
        "SELECT CustomerName, CustomerAddress, PhoneNumber, VehicleManufacturer, VehicleModel, "
        "CustomerId FROM customers ORDER BY rowid"));
    if (!run(q))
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

void database::updateCustomer(const customerrecord &record)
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
    run(q);
}

void database::deleteCustomer(qint64 customerId)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM customers WHERE CustomerId = ?"));
    q.addBindValue(customerId);
    run(q);
}

void database::deleteAllCustomers()
{
    runStatement(connection(), QStringLiteral("DELETE FROM customers"));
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
    // page, a truncated header) must not wipe the local customers.
    const databaseblobs::MiscData data = databaseblobs::parseMisc(blob);
    if (!data.recognised)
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
    if (!data.recognised)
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
