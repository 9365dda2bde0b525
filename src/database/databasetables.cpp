/*
 * Reads and writes the rows of the parameters, cards, cardcalibrations, cardcalibrations2,
 * calibrations and customers tables for the database class. Each table has one dbcolumn list,
 * which supplies the column names, placeholders, SET assignments, bindings and reads. A change to
 * a list therefore changes every statement built from it at once. Card numbers, file names and
 * parameter values are looked up and stored in encodeText's Base64 form, while parameter keys are
 * bound as plain text. Writes report a failed statement through failedWith; list reads clear the
 * caller's list first and leave it empty when the query cannot run.
 */
#include "database.h"

#include "databasecolumns.h"
#include "log.h"
#include "sqlitestatement.h"

#include <QDateTime>
#include <QFile>
#include <QSqlQuery>

#include <array>
#include <span>

// The rows of the tables: each table's columns are named, bound and read through its one
// column list below.

namespace {

using dbcolumns::allEqual;
using dbcolumns::assignments;
using dbcolumns::bindColumns;
using dbcolumns::names;
using dbcolumns::placeholders;

// Everything but the file name, which identifies the row.
constexpr std::span<const dbcolumn<calibrationrecord>> CalibrationValues(CalibrationColumns.data(), 8);

using Card = dbcolumn<cardrecord>;
// The order here sets the INSERT column list, the order of the bound placeholders and the order
// getCards reads the columns back in.
constexpr std::array<Card, 5> CardColumns{{
    {"cardnumber", &cardrecord::cardnumber},
    {"workshopName", &cardrecord::workshopName},
    {"workshopAddress", &cardrecord::workshopAddress},
    {"holderSurname", &cardrecord::holderSurname},
    {"holderFirstNames", &cardrecord::holderFirstNames},
}};

using CardCalibration = dbcolumn<cardcalibrationrecord>;
// All sixteen columns take part in addCardCalibration's duplicate check, so a record that differs
// from a stored row in any single value is added as a new row.
constexpr std::array<CardCalibration, 16> CardCalibrationColumns{{
    {"cardnumber", &cardcalibrationrecord::cardnumber},
    {"calibrationPurpose", &cardcalibrationrecord::calibrationPurpose},
    {"vehicleIdentificationNumber", &cardcalibrationrecord::vehicleIdentificationNumber},
    {"vehicleRegistrationNumber", &cardcalibrationrecord::vehicleRegistrationNumber},
    {"wVehicleCharacteristicConstant", &cardcalibrationrecord::wVehicleCharacteristicConstant},
    {"kConstantOfRecordingEquipment", &cardcalibrationrecord::kConstantOfRecordingEquipment},
    {"lTyreCircumference", &cardcalibrationrecord::lTyreCircumference},
    {"tyreSize", &cardcalibrationrecord::tyreSize},
    {"authorisedSpeed", &cardcalibrationrecord::authorisedSpeed},
    {"oldOdometerValue", &cardcalibrationrecord::oldOdometerValue},
    {"newOdometerValue", &cardcalibrationrecord::newOdometerValue},
    {"oldTimeValue", &cardcalibrationrecord::oldTimeValue},
    {"newTimeValue", &cardcalibrationrecord::newTimeValue},
    {"nextCalibrationDate", &cardcalibrationrecord::nextCalibrationDate},
    {"vuPartNumber", &cardcalibrationrecord::vuPartNumber},
    {"vuSerialNumber", &cardcalibrationrecord::vuSerialNumber},
}};

// Seals as one text: "type,manufacturer,identifier" per seal, ";" between.
QString sealsText(const cardcalibration2record &r)
{
    // For example, two seals (1, 16, "A") and (2, 3, "B") give "1,16,A;2,3,B", and a record with
    // no seals gives an empty string.
    QStringList parts;
    for (const cardsealrecord &seal : r.seals)
        parts.append(
            QStringLiteral("%1,%2,%3").arg(seal.equipmentType).arg(seal.manufacturer).arg(seal.identifier));
    return parts.join(u';');
}

void readSeals(cardcalibration2record &r, const QString &text)
{
    // Empty parts are skipped, so an empty column adds no seals; each seal that parses is appended
    // to whatever r.seals already holds.
    for (const QString &part : text.split(u';', Qt::SkipEmptyParts)) {
        const QStringList fields = part.split(u',');
        // Both flags start false, so a part without exactly three fields fails the check below and
        // is dropped.
        bool typeOk = false, manufacturerOk = false;
        cardsealrecord seal;
        // A part such as "1,x,AB" fails toInt on the manufacturer and is skipped; the identifier
        // field is taken as it is, without any check.
        if (fields.size() == 3) {
            seal.equipmentType = fields.at(0).toInt(&typeOk);
            seal.manufacturer = fields.at(1).toInt(&manufacturerOk);
            seal.identifier = fields.at(2);
        }
        if (typeOk && manufacturerOk)
            r.seals.append(seal);
    }
}

using CardCalibration2 = dbcolumn<cardcalibration2record>;
// The first four columns are the ones deleteOrphanedCardCalibrations2 matches against
// cardcalibrations; the seals column has no member and goes through sealsText and readSeals
// instead.
constexpr std::array<CardCalibration2, 8> CardCalibration2Columns{{
    {"cardnumber", &cardcalibration2record::cardnumber},
    {"vehicleIdentificationNumber", &cardcalibration2record::vehicleIdentificationNumber},
    {"calibrationPurpose", &cardcalibration2record::calibrationPurpose},
    {"newTimeValue", &cardcalibration2record::newTimeValue},
    {"sensorGnssSerial", &cardcalibration2record::sensorGnssSerial},
    {"rcmSerial", &cardcalibration2record::rcmSerial},
    {"vuAbility", &cardcalibration2record::vuAbility},
    {"seals", sealsText, readSeals},
}};

using Customer = dbcolumn<customerrecord>;
// CustomerId has to stay last, because CustomerTexts takes the first five entries as the columns
// that inserts and updates write.
constexpr std::array<Customer, 6> CustomerColumns{{
    {"CustomerName", &customerrecord::CustomerName},
    {"CustomerAddress", &customerrecord::CustomerAddress},
    {"PhoneNumber", &customerrecord::PhoneNumber},
    {"VehicleManufacturer", &customerrecord::VehicleManufacturer},
    {"VehicleModel", &customerrecord::VehicleModel},
    {"CustomerId", &customerrecord::CustomerId},
}};
// The texts; the id is SQLite's.
constexpr std::span<const Customer> CustomerTexts(CustomerColumns.data(), 5);

// All rows a prepared query gives, read through columns.
template <class Record>
void readAll(QSqlQuery &q, std::span<const dbcolumn<Record>> columns, QList<Record> &list)
{
    // A query that cannot run leaves the list untouched; every caller clears the list beforehand,
    // so the caller then sees an empty list.
    if (!sqlitestatement::run(q))
        return;
    while (q.next())
        list.append(dbcolumns::read(q, columns));
}

} // namespace

QString dbcolumns::encodeText(const QString &text)
{
    // The text is converted to UTF-8 and then to Base64, whose output is plain ASCII, so
    // fromLatin1 loses nothing; for example "ä" (bytes C3 A4) becomes "w6Q=".
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString dbcolumns::decodeText(const QVariant &stored)
{
    // A NULL column converts to an empty QString, which decodes to an empty result.
    return QString::fromUtf8(QByteArray::fromBase64(stored.toString().toLatin1()));
}

qint32 dbcolumns::int32Of(const QVariant &value)
{
    // Keeps the low 32 bits of the stored 64-bit value: 4294967295 becomes -1, and 4294967301
    // (2^32 + 5) becomes 5.
    return qint32(quint32(quint64(value.toLongLong())));
}

QString database::encodeText(const QString &text)
{
    // Forwards to dbcolumns, so the database's own coders and the column bindings share one stored
    // form.
    return dbcolumns::encodeText(text);
}

QString database::decodeText(const QVariant &stored)
{
    return dbcolumns::decodeText(stored);
}

QString database::getParameterValue(const QString &key) const
{
    QSqlQuery q(connection());
    // If a key appears more than once, the first row found wins; a missing key and a query that
    // fails both return an empty string, the same as a stored empty value.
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
    // The read statement is released before the write is prepared on the same connection.
    q.finish();
    QSqlQuery w(connection());
    if (exists) {
        // UPDATE rewrites every row carrying this key, not just the first one.
        w.prepare(QStringLiteral("UPDATE parameters SET value = ? WHERE key = ?"));
        w.addBindValue(encodeText(value));
        w.addBindValue(key);
    } else {
        w.prepare(QStringLiteral("INSERT INTO parameters (key, value) VALUES (?, ?)"));
        w.addBindValue(key);
        w.addBindValue(encodeText(value));
    }
    // failedWith runs only when the write fails, and its result is then what the caller gets.
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

qint32 database::readMiscFileTime() const
{
    bool ok = false;
    // An absent or non-numeric value fails toInt and gives 0; for example an empty string gives 0.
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
    // Any negative time means now, so writeMiscFileTime(-1) stores the current seconds as decimal
    // text.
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
    // A card number already stored returns true without writing anything, so the existing row
    // keeps its workshop and holder values.
    q.prepare(QStringLiteral("SELECT 1 FROM cards WHERE cardnumber = ? LIMIT 1"));
    q.addBindValue(encodeText(card.cardnumber));
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    if (q.next())
        return true;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral("INSERT INTO cards (%1) VALUES (%2)")
                  .arg(names<cardrecord>(CardColumns), placeholders(CardColumns.size())));
    bindColumns<cardrecord>(w, CardColumns, card);
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

bool database::addCardCalibration(const cardcalibrationrecord &record)
{
    QSqlQuery q(connection());
    // allEqual builds a condition that compares all sixteen columns, each bound in the same list
    // order as the INSERT below.
    q.prepare(QStringLiteral("SELECT 1 FROM cardcalibrations WHERE %1 LIMIT 1")
                  .arg(allEqual<cardcalibrationrecord>(CardCalibrationColumns)));
    bindColumns<cardcalibrationrecord>(q, CardCalibrationColumns, record);
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    if (q.next())
        return true;
    q.finish();
    QSqlQuery w(connection());
    w.prepare(QStringLiteral("INSERT INTO cardcalibrations (%1) VALUES (%2)")
                  .arg(names<cardcalibrationrecord>(CardCalibrationColumns),
                       placeholders(CardCalibrationColumns.size())));
    bindColumns<cardcalibrationrecord>(w, CardCalibrationColumns, record);
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

bool database::addCardCalibration2(const cardcalibration2record &record)
{
    // A card read again gives the same calibration again: its row is replaced, not doubled.
    QSqlQuery w(connection());
    w.prepare(QStringLiteral("INSERT OR REPLACE INTO cardcalibrations2 (%1) VALUES (%2)")
                  .arg(names<cardcalibration2record>(CardCalibration2Columns),
                       placeholders(CardCalibration2Columns.size())));
    // The values are bound in CardCalibration2Columns order, with seals bound as sealsText's
    // single string.
    bindColumns<cardcalibration2record>(w, CardCalibration2Columns, record);
    return sqlitestatement::run(w) || failedWith(w.lastError());
}

void database::getCards(QList<cardrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    // rowid order is the order in which the rows were inserted.
    q.prepare(QStringLiteral("SELECT %1 FROM cards ORDER BY rowid").arg(names<cardrecord>(CardColumns)));
    readAll<cardrecord>(q, CardColumns, list);
}

void database::getCardCalibrations(const QString &cardnumber, QList<cardcalibrationrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    const QString columns = names<cardcalibrationrecord>(CardCalibrationColumns);
    // An empty card number lists the calibrations of every card; rows come newest newTimeValue
    // first, and rows with equal times keep their insertion order.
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
    readAll<cardcalibrationrecord>(q, CardCalibrationColumns, list);
}

void database::getCardCalibrations2(const QString &cardnumber, QList<cardcalibration2record> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    const QString columns = names<cardcalibration2record>(CardCalibration2Columns);
    if (cardnumber.isEmpty()) {
        q.prepare(QStringLiteral("SELECT %1 FROM cardcalibrations2 ORDER BY newTimeValue DESC, rowid")
                      .arg(columns));
    } else {
        q.prepare(
            QStringLiteral("SELECT %1 FROM cardcalibrations2 WHERE cardnumber = ? ORDER BY newTimeValue "
                           "DESC, rowid")
                .arg(columns));
        q.addBindValue(encodeText(cardnumber));
    }
    readAll<cardcalibration2record>(q, CardCalibration2Columns, list);
}

bool database::deleteCard(const QString &cardnumber)
{
    // All or nothing: a card's calibrations never stay without their card row.
    return inOneTransaction([&] {
        for (const char *table : {"cardcalibrations2", "cardcalibrations", "cards"}) {
            QSqlQuery q(connection());
            // The tables are emptied second generation first and the card row last; any failing
            // DELETE returns from the lambda at once, so inOneTransaction receives a failed result
            // and the later tables are left untouched.
            q.prepare(QStringLiteral("DELETE FROM %1 WHERE cardnumber = ?").arg(QLatin1StringView(table)));
            q.addBindValue(encodeText(cardnumber));
            if (!sqlitestatement::run(q))
                return failedWith(q.lastError());
        }
        return true;
    });
}

bool database::deleteAllCards()
{
    // Passing true clears cardcalibrations2 along with the first-generation tables.
    return deleteCardRows(true);
}

bool database::deleteCardRows(bool secondGeneration)
{
    // These deletes run without a transaction, so a failure leaves the tables emptied before it as
    // they are now. With false, cardcalibrations2 keeps its rows, and
    // deleteOrphanedCardCalibrations2 removes those whose first-generation row is gone.
    QStringList tables{QStringLiteral("cardcalibrations"), QStringLiteral("cards")};
    if (secondGeneration)
        tables.prepend(QStringLiteral("cardcalibrations2"));
    for (const QString &table : tables) {
        QSqlQuery q(connection());
        q.prepare(QStringLiteral("DELETE FROM %1").arg(table));
        if (!sqlitestatement::run(q))
            return failedWith(q.lastError());
    }
    return true;
}

bool database::deleteOrphanedCardCalibrations2()
{
    QSqlQuery q(connection());
    // A cardcalibrations2 row is deleted unless a cardcalibrations row has the same card, VIN,
    // purpose and newTimeValue; for example, one whose newTimeValue matches no first-generation
    // row of that card and VIN goes.
    q.prepare(QStringLiteral(
        "DELETE FROM cardcalibrations2 WHERE NOT EXISTS (SELECT 1 FROM cardcalibrations c WHERE "
        "c.cardnumber = cardcalibrations2.cardnumber AND c.vehicleIdentificationNumber = "
        "cardcalibrations2.vehicleIdentificationNumber AND c.calibrationPurpose = "
        "cardcalibrations2.calibrationPurpose AND c.newTimeValue = cardcalibrations2.newTimeValue)"));
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

bool database::updateCalibrationRow(const calibrationrecord &r)
{
    QSqlQuery &q = prepared(QStringLiteral("UPDATE calibrations SET %1 WHERE filename = ?")
                                .arg(assignments<calibrationrecord>(CalibrationValues)));
    // The eight SET values are bound first and the file name last, in the same order as the
    // placeholders in the statement text.
    bindColumns<calibrationrecord>(q, CalibrationValues, r);
    q.addBindValue(encodeText(r.filename));
    const bool ok = sqlitestatement::run(q);
    if (!ok)
        noteWriteFailure(q.lastError());
    // The statement is finished whether or not it ran, so it holds no result set open.
    q.finish();
    return ok;
}

bool database::addCalibration(calibrationrecord &record, bool relative)
{
    // The failure state is reset before anything runs, so a failure noted earlier does not carry
    // over into this call.
    m_lastWriteFailure = WriteFailure::None;
    // A name that normaliseFileName rejects returns false before any SQL runs.
    if (!normaliseFileName(record, relative))
        return false;
    QSqlQuery &q = prepared(QStringLiteral("SELECT 1 FROM calibrations WHERE filename = ? LIMIT 1"));
    q.addBindValue(encodeText(record.filename));
    // A look-up that failed says nothing about the row: inserting anyway could add a second one.
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    const bool exists = q.next();
    q.finish();
    // One row per file name: an existing row is updated in place, and otherwise a new row is
    // inserted.
    if (exists)
        return updateCalibrationRow(record);
    return insertCalibrationRow(record);
}

bool database::insertCalibrationRow(const calibrationrecord &record)
{
    QSqlQuery &w = prepared(
        QStringLiteral("INSERT INTO calibrations (%1) VALUES (%2)")
            .arg(names<calibrationrecord>(CalibrationColumns), placeholders(CalibrationColumns.size())));
    // All nine columns are bound here, the file name included, in CalibrationColumns order.
    bindColumns<calibrationrecord>(w, CalibrationColumns, record);
    if (!sqlitestatement::run(w))
        return failedWith(w.lastError());
    w.finish();
    return true;
}

bool database::updateCalibration(calibrationrecord &record, bool relative)
{
    m_lastWriteFailure = WriteFailure::None;
    if (!normaliseFileName(record, relative))
        return false;
    // The result of updateCalibrationRow is not returned; a failed update shows only through
    // noteWriteFailure.
    updateCalibrationRow(record);
    return true;
}

bool database::deleteCalibration(const QString &relativeName)
{
    const QString name = normaliseRelativeName(relativeName);
    const QString path = calibrationFilePath(name);
    if (path.isEmpty())
        return false;
    // A name whose real path resolves outside the calibration folder is refused before either the
    // row or the file is touched.
    if (!insideFolderByRealPath(calibrationFolder(), name)) {
        log(LogError, "database: %s leads out of the calibration folder, not removed\n",
            qUtf8Printable(name));
        return false;
    }
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM calibrations WHERE filename = ? OR filename = ?"));
    q.addBindValue(encodeText(name));
    q.addBindValue(encodeText(relativeName)); // a row from before names were normalised
    // The DELETE result is not checked; the file is removed regardless, and true is returned
    // whenever the checks above passed.
    sqlitestatement::run(q);
    QFile::remove(path);
    return true;
}

void database::getCalibrations(QList<calibrationrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    // The newest orders come first, and rows with the same OrderDate keep their insertion order.
    q.prepare(QStringLiteral("SELECT %1 FROM calibrations ORDER BY OrderDate DESC, rowid")
                  .arg(names<calibrationrecord>(CalibrationColumns)));
    readAll<calibrationrecord>(q, CalibrationColumns, list);
}

bool database::addCustomer(customerrecord &record)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("INSERT INTO customers (%1) VALUES (%2)")
                  .arg(names<customerrecord>(CustomerTexts), placeholders(CustomerTexts.size())));
    bindColumns<customerrecord>(q, CustomerTexts, record);
    if (!sqlitestatement::run(q))
        return failedWith(q.lastError());
    // The new id is written back into the caller's record, since SQLite assigns it as the rowid.
    record.CustomerId = q.lastInsertId().toLongLong();
    return true;
}

void database::getCustomers(QList<customerrecord> &list) const
{
    list.clear();
    QSqlQuery q(connection());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT %1 FROM customers ORDER BY rowid")
                  .arg(names<customerrecord>(CustomerColumns)));
    readAll<customerrecord>(q, CustomerColumns, list);
}

bool database::updateCustomer(const customerrecord &record)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("UPDATE customers SET %1 WHERE CustomerId = ?")
                  .arg(assignments<customerrecord>(CustomerTexts)));
    bindColumns<customerrecord>(q, CustomerTexts, record);
    // The id is bound after the five texts, matching the WHERE placeholder at the end of the
    // statement.
    q.addBindValue(record.CustomerId);
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

bool database::deleteCustomer(qint64 customerId)
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM customers WHERE CustomerId = ?"));
    q.addBindValue(customerId);
    // An id that matches no row deletes nothing and still counts as success.
    return sqlitestatement::run(q) || failedWith(q.lastError());
}

bool database::deleteAllCustomers()
{
    QSqlQuery q(connection());
    q.prepare(QStringLiteral("DELETE FROM customers"));
    return sqlitestatement::run(q) || failedWith(q.lastError());
}
