#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

class database;

// Matching the calibrations a workshop card recorded to the calibrations of the workshop's
// database: a card calibration is matched by a calibration file of the same VIN whose
// calibration date (its OrderDate) falls on the card's new-time day, in local time. Each file
// matches at most one card calibration. What is left unmatched is what an inspection asks
// about: on the card, no certificate in the database.

struct CardCalibrationKey
{
    QString vin;
    qint64 newTime = 0; // seconds since 1970 UTC; 0 is not valid and matches nothing
};

struct CalibrationOnFile
{
    QString filename; // relative to the calibration folder, "/" separators
    qint64 date = 0;  // OrderDate
    QString vin;      // the file's "VehicleIdentificationNumber"
};

// The database's calibrations on the days of the given card calibrations, with the VIN read
// from each file. Files that cannot be read are left out (they match nothing).
QList<CalibrationOnFile> calibrationsOnCardDays(const database &db, const QList<CardCalibrationKey> &card);

// For each card calibration, in order, the relative file name of its match or an empty text.
QStringList reconcileCalibrations(const QList<CardCalibrationKey> &card,
                                  const QList<CalibrationOnFile> &files);
