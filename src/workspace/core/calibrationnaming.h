#pragma once

#include <QByteArray>
#include <QList>
#include <QDate>
#include <QDateTime>
#include <QString>

class calibrationfile;

// File naming and data-only pieces of the calibration view's Save, automatic save and CSV
// export, kept free of widgets so that they can be tested and reused. Pure functions unless
// the comment says otherwise; callable from any thread.
namespace calibrationnaming {

// The backslash, "/", ":", "*", the double quote, "|", "<" and ">" each become "_".
QString replaceForbiddenFileNameChars(QString name);

// Save button: the registration number (ten "?" when empty), every "?" as "_", then the
// forbidden characters replaced.
QString saveDialogVehiclePart(const QString &registration);
// calibrationFolder/yyyy_MM_dd_hh_mm_ss_<mode>_<vehicle>.clb, with `now` in local time.
QString saveDialogPath(const QString &calibrationFolder, const QDateTime &now, const QString &modeName,
                       const QString &registration);

// Automatic save: the registration number without "?", else the VIN without "?", else
// nine underscores; then the forbidden characters replaced.
QString autoSaveVehiclePart(const QString &registration, const QString &vin);
// calibrationFolder/yyyy_MM/yyyy_MM_dd
QString autoSaveFolder(const QString &calibrationFolder, const QDate &today);
// autoSaveFolder(today)/hh_mm_ss_<mode>_<vehicle>.clb. The caller creates the folder
// (QDir().mkpath) before writing.
QString autoSavePath(const QString &calibrationFolder, const QDateTime &now, const QString &modeName,
                     const QString &registration, const QString &vin);
// In training mode the automatic save always goes to one file in the per-user data folder.
QString emulatorSavePath(const QString &configFolder);

// The identification keys the view adds after its elements' values: "VUSerNo",
// "VUManufacturingDate", "VUNKMSerNo" (integer 0), "OrderDate" and "modified" (text and the
// low 32 bits, sign-extended, of "CurrentDateTime"), and "iscalibration".
void addViewKeys(calibrationfile &file, const QString &vuSerialText, const QString &vuManufacturingText,
                 const QString &nkmPartNumber, int iscalibration);

// What belongs to the visit in front of us and never comes from an earlier visit's file (a
// Load, a template): the dates (proposed today or read from the VU; every date row is one),
// the VU clock, the odometer and the identification of the VU, its crypto module and its
// sensor.
bool belongsToThisVisit(const QString &name, bool isDateRow);

// The order is this visit's: "OrderDate" and "modified" stay the VU clock the calibration
// just set, or become now when the VU gave no clock (0 would date it 01.01.1970) or one past
// today (the calibrations list would not show it until that day).
void settleOrderDate(calibrationfile &file, const QDateTime &now);

// The order data the documents form adds to a file, which a prepared calibration file may
// carry for every vehicle of a series: customer, vehicle make and model, master, result.
// Not the order number (each vehicle gets its own) and nothing the calibration records.
const QList<QByteArray> &orderDataKeys();

// CSV export of the VU and crypto-module numbers.
// Suggested path: calibrationFolder/<vuSerialHex>_<hw> (hw is -1 without a device).
QString nkmCsvSuggestedPath(const QString &calibrationFolder, const QString &vuSerialHex,
                            int hardwareVersion);
// "dd.MM.yyyy;0:00:00;serial;hex;ref;part\n" as UTF-8; a serial shorter than 22 characters
// gets "00" in front.
QByteArray nkmCsvLine(const QDate &today, const QString &vuSerialText, const QString &vuSerialHex,
                      const QString &nkmRefNumber, const QString &nkmPartNumber);
// Replaces the file's contents with bytes, atomically. Blocking file I/O.
bool writeFileAtomically(const QString &path, const QByteArray &bytes);

} // namespace calibrationnaming
