#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// Rows of the local database as plain values; list operations fill caller-owned lists.
// Field names are the column names. Times are seconds since 1970-01-01 00:00 UTC.

struct calibrationrecord
{
    QString OrderNo;
    QString CustomerName;
    QString VehicleRegistrationNumber;
    qint32 OrderDate = 0;
    qint32 NextCalibrationDate = 0;
    QString OrderMaster;
    QString filename; // relative to the calibration folder, "/" separators
    qint32 modified = 0;
    qint32 iscalibration = 0;
    bool operator==(const calibrationrecord &) const = default;
};

struct customerrecord
{
    QString CustomerName;
    QString CustomerAddress;
    QString PhoneNumber;
    QString VehicleManufacturer;
    QString VehicleModel;
    qint64 CustomerId = 0;
    bool operator==(const customerrecord &) const = default;
};

struct cardrecord
{
    QString cardnumber;
    QString workshopName;
    QString workshopAddress;
    QString holderSurname;
    QString holderFirstNames;
    bool operator==(const cardrecord &) const = default;
};

struct cardcalibrationrecord
{
    QString cardnumber;
    qint32 calibrationPurpose = 0;
    QString vehicleIdentificationNumber;
    QString vehicleRegistrationNumber;
    qint32 wVehicleCharacteristicConstant = 0;
    qint32 kConstantOfRecordingEquipment = 0;
    qint32 lTyreCircumference = 0;
    QString tyreSize;
    qint32 authorisedSpeed = 0;
    qint32 oldOdometerValue = 0;
    qint32 newOdometerValue = 0;
    qint32 oldTimeValue = 0;
    qint32 newTimeValue = 0;
    qint32 nextCalibrationDate = 0;
    QString vuPartNumber;
    QString vuSerialNumber;
    bool operator==(const cardcalibrationrecord &) const = default;
};

// One seal of a second-generation card calibration.
struct cardsealrecord
{
    qint32 equipmentType = 0;
    qint32 manufacturer = 0; // manufacturer code
    QString identifier;      // 16 upper-case hexadecimal digits of the card's 8 bytes
    bool operator==(const cardsealrecord &) const = default;
};

// What a second-generation card records of a calibration beyond the first-generation columns,
// kept beside the cardcalibrations row it belongs to: the row of the same card, VIN, purpose
// and new time (the columns that tell a card's calibrations apart).
struct cardcalibration2record
{
    QString cardnumber;
    QString vehicleIdentificationNumber;
    qint32 calibrationPurpose = 0;
    qint32 newTimeValue = 0;
    QString sensorGnssSerial; // 16 upper-case hexadecimal digits, as vuSerialNumber
    QString rcmSerial;        // 16 upper-case hexadecimal digits
    qint32 vuAbility = 0;
    QList<cardsealrecord> seals; // at most five
    bool operator==(const cardcalibration2record &) const = default;
};
