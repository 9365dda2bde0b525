/*
 * Matches the calibrations a workshop card recorded to calibration files in the database, by VIN
 * and local calendar day. calibrationsOnCardDays narrows the database to the records whose
 * OrderDate falls on a day of some card calibration, and loads each file for its VIN.
 * reconcileCalibrations then pairs each card entry, in order, with the first unused file of the
 * same day and VIN.
 */
#include "cardreconcile.h"

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include "calibrationfile.h"
#include "database.h"

namespace {

QDate localDay(qint64 seconds)
{
    // Card times and file dates both go through this, so both sides are compared as days in the
    // same local zone.
    return QDateTime::fromSecsSinceEpoch(seconds).date();
}

// A VIN as a card and a calibration file write it: trailing blanks and the "?" of an unset
// field are not part of it.
QString normalVin(QString vin)
{
    vin.remove(QLatin1Char('?'));
    return vin.trimmed();
}

} // namespace

QList<CalibrationOnFile> calibrationsOnCardDays(const database &db, const QList<CardCalibrationKey> &card)
{
    QSet<QDate> days;
    for (const CardCalibrationKey &key : card)
        if (key.newTime > 0)
            days.insert(localDay(key.newTime));
    QList<calibrationrecord> records;
    db.getCalibrations(records);
    QList<CalibrationOnFile> out;
    for (const calibrationrecord &record : std::as_const(records)) {
        if (record.OrderDate <= 0 || !days.contains(localDay(record.OrderDate)))
            continue;
        const QString path = db.calibrationFilePath(record.filename);
        calibrationfile file;
        if (path.isEmpty() || !file.load(path))
            continue;
        out.append(
            {record.filename, record.OrderDate, file.getText(QStringLiteral("VehicleIdentificationNumber"))});
    }
    return out;
}

QStringList reconcileCalibrations(const QList<CardCalibrationKey> &card,
                                  const QList<CalibrationOnFile> &files)
{
    QStringList matches;
    // used lets each file match at most one card entry: two card calibrations of one VIN on one
    // day take two different files, and the earlier card entry gets the earlier file in the list.
    QList<bool> used(files.size(), false);
    for (const CardCalibrationKey &key : card) {
        QString match;
        const QString vin = normalVin(key.vin);
        if (key.newTime > 0 && !vin.isEmpty()) {
            const QDate day = localDay(key.newTime);
            for (qsizetype i = 0; i < files.size() && match.isEmpty(); ++i) {
                const CalibrationOnFile &file = files.at(i);
                if (!used.at(i) && file.date > 0 && localDay(file.date) == day &&
                    normalVin(file.vin) == vin) {
                    used[i] = true;
                    match = file.filename;
                }
            }
        }
        // An empty text is appended for an unmatched entry, so the result stays index-aligned with
        // card.
        matches.append(match);
    }
    return matches;
}
