/*
 * Turns the calibration view into calibration files and back. Each save first collects a
 * calibrationfile from the view and then writes it. An automatic save goes into a dated folder
 * under the calibration folder and, only once the file is on disk, adds a row to the database; a
 * training run writes to the emulator path under the config folder and records nothing. The dialog
 * functions do nothing when the user cancels, and the NKM export writes a single CSV line.
 */
#include "calibrationsaver.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "calibrationview.h"
#include "calibrationviewfile.h"
#include "database.h"
#include "languagetexts.h"
#include "log.h"

namespace calibrationsaver {

// Returns the file's save result.
bool write(const calibrationview &view, const QString &path, int iscalibration)
{
    return calibrationviewfile::collect(view, iscalibration).save(path);
}

AutoSaveResult autoSave(const calibrationview &view, int iscalibration, bool training,
                        const QString &configFolder, const QString &calibrationFolder, database *db)
{
    AutoSaveResult result;
    if (training) {
        // Training runs never reach the workshop's records.
        result.path = calibrationnaming::emulatorSavePath(configFolder);
        result.written = write(view, result.path, iscalibration);
        return result;
    }
    // The time is read once, so the folder and the file name come from the same moment, even
    // across midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = calibrationnaming::autoSaveFolder(calibrationFolder, now.date());
    // A failure is only logged; the save is still attempted, and its own result sets written.
    if (!QDir().mkpath(folder))
        log(LogError, "Cannot create the calibration folder %s\n", qUtf8Printable(folder));
    // Collected once, so the saved file and the database row come from the same snapshot.
    const calibrationfile file = calibrationviewfile::collect(view, iscalibration);
    result.path = calibrationnaming::autoSavePath(
        calibrationFolder, now, view.modeName,
        calibrationviewfile::elementText(view, QStringLiteral("VehicleRegistrationNumber")),
        calibrationviewfile::elementText(view, QStringLiteral("VehicleIdentificationNumber")));
    result.written = file.save(result.path);
    if (result.written && db) {
        // A row for a file that was not written would point the list at nothing.
        calibrationrecord record =
            database::autoSaveRecord(file, QFileInfo(result.path).absoluteFilePath(), iscalibration);
        // Listed under the file's order date (collect's, never 0), so that a VU without a
        // clock does not put the visit at 1970, outside the list's date window.
        record.OrderDate = record.modified = qint32(file.getInteger(QByteArrayLiteral("OrderDate")));
        result.recorded = db->addCalibration(record, false);
        // recordFailed is set only when the database names a write failure; a false from
        // addCalibration with no failure named leaves both flags unset.
        if (!result.recorded && db->lastWriteFailure() != database::WriteFailure::None) {
            result.recordFailed = true;
            result.recordBusy = db->lastWriteFailure() == database::WriteFailure::Busy;
        }
    }
    return result;
}

void saveWithDialog(QWidget *parent, const calibrationview &view, const QString &calibrationFolder)
{
    const QString suggested = calibrationnaming::saveDialogPath(
        calibrationFolder, QDateTime::currentDateTime(), view.modeName,
        calibrationviewfile::elementText(view, QStringLiteral("VehicleRegistrationNumber")));
    const QString path =
        QFileDialog::getSaveFileName(parent, translate(QStringLiteral("$L_CalibFileSave_title")), suggested,
                                     translate(QStringLiteral("$L_CalibFile_filter")));
    // An empty path means the dialog was cancelled; the save's result is not reported.
    if (path.isEmpty())
        return;
    write(view, path, 0);
}

void loadWithDialog(QWidget *parent, calibrationview &view, const QString &calibrationFolder)
{
    const QString path =
        QFileDialog::getOpenFileName(parent, translate(QStringLiteral("$L_CalibFileLoad_title")),
                                     calibrationFolder, translate(QStringLiteral("$L_CalibFile_filter")));
    if (path.isEmpty())
        return;
    calibrationfile file;
    // A file that fails to load leaves the view as it was.
    if (file.load(path))
        calibrationviewfile::apply(view, file);
}

void exportNkmCsv(QWidget *parent, const calibrationview &view, const QString &calibrationFolder,
                  int hwVersion)
{
    const QString suggested =
        calibrationnaming::nkmCsvSuggestedPath(calibrationFolder, view.vuSerialHex, hwVersion);
    const QString path =
        QFileDialog::getSaveFileName(parent, translate(QStringLiteral("$L_CsvFileSave_title")), suggested,
                                     translate(QStringLiteral("$L_CsvFile_filter")));
    if (path.isEmpty())
        return;
    const QByteArray line = calibrationnaming::nkmCsvLine(
        QDate::currentDate(), view.vuSerialText, view.vuSerialHex, view.nkmRefNumber, view.nkmPartNumber);
    // A failed write is only logged; the caller learns nothing of it.
    if (!calibrationnaming::writeFileAtomically(path, line))
        log(LogError, "Cannot write %s\n", qUtf8Printable(path));
}

} // namespace calibrationsaver
