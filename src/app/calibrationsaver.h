#pragma once

#include <QString>

class QWidget;
class calibrationview;
class database;

// The calibration-file side of the main window, in the order of its steps (what goes from the
// view into a file and back is calibrationviewfile's): the automatic save after a finished job, the Save and
// Load buttons and the CSV export of the VU and crypto-module numbers. GUI thread; the view, the database and
// the parent widget stay owned by the main window.
namespace calibrationsaver {

// The view as a calibration file (calibrationviewfile::collect), saved; false when the file
// could not be written.
bool write(const calibrationview &view, const QString &path, int iscalibration);

struct AutoSaveResult
{
    QString path;
    bool written = false;
    bool recorded = false;     // a database row was added (never in training mode)
    bool recordFailed = false; // the file was written, but its database row was not
    bool recordBusy = false;   // ... because another program held the database
};

// The automatic save. Training mode: one file "emulation.clb" in configFolder, no database
// row. Otherwise calibrationFolder/yyyy_MM/yyyy_MM_dd/hh_mm_ss_<mode>_<vehicle>.clb and a row
// in db (may be null).
AutoSaveResult autoSave(const calibrationview &view, int iscalibration, bool training,
                        const QString &configFolder, const QString &calibrationFolder, database *db);

// The Save button: asks for a path (suggested from the date, mode and vehicle) and writes.
void saveWithDialog(QWidget *parent, const calibrationview &view, const QString &calibrationFolder);
// The Load button: asks for a file and gives its values to the elements that are not
// read-only.
void loadWithDialog(QWidget *parent, calibrationview &view, const QString &calibrationFolder);
// The CSV export (script function saveNKMData); hwVersion -1 without a device.
void exportNkmCsv(QWidget *parent, const calibrationview &view, const QString &calibrationFolder,
                  int hwVersion);

} // namespace calibrationsaver
