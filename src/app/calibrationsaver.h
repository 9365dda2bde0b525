#pragma once

#include <QString>

class QWidget;
class calibrationfile;
class calibrationview;
class database;

// The calibration-file side of the calibration view: collecting the page values into a file,
// the automatic save after a finished job, the Save and Load buttons and the CSV export of
// the VU and crypto-module numbers. GUI thread; the view, the database and the parent widget
// stay owned by the main window.
namespace calibrationsaver {

// The view's values as a calibration file: every named element in list order, then the VU
// and crypto-module texts, the order and change dates and the calibration flag.
calibrationfile collect(const calibrationview &view, int iscalibration);
// collect + save; false when the file could not be written.
bool write(const calibrationview &view, const QString &path, int iscalibration);

struct AutoSaveResult
{
    QString path;
    bool written = false;
    bool recorded = false; // a database row was added (never in training mode)
    bool recordFailed = false; // the file was written, but its database row was not
    bool recordBusy = false;   // ... because another program held the database
};

// The automatic save. Training mode: one file "emulation.clb" in configFolder, no database
// row. Otherwise calibrationFolder/yyyy_MM/yyyy_MM_dd/hh_mm_ss_<mode>_<vehicle>.clb and a row
// in db (may be null).
AutoSaveResult autoSave(const calibrationview &view, int iscalibration, bool training, const QString &configFolder,
                        const QString &calibrationFolder, database *db);

// The Save button: asks for a path (suggested from the date, mode and vehicle) and writes.
void saveWithDialog(QWidget *parent, const calibrationview &view, const QString &calibrationFolder);
// The Load button: asks for a file and gives its values to the elements that are not
// read-only.
void loadWithDialog(QWidget *parent, calibrationview &view, const QString &calibrationFolder);
// Gives a loaded file's values to the view: the vehicle and workshop data of elements that exist and
// are not read-only. The dates, the clock, the odometer and the identifications stay this visit's.
void applyFile(calibrationview &view, const calibrationfile &file);
// The CSV export (script function saveNKMData); hwVersion -1 without a device.
void exportNkmCsv(QWidget *parent, const calibrationview &view, const QString &calibrationFolder, int hwVersion);

} // namespace calibrationsaver
