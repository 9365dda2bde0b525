#include "calibrationsaver.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "calibrationview.h"
#include "database.h"
#include "kvcalibrationelement.h"
#include "kvcalibrationrow.h"
#include "log.h"
#include "parametervalue.h"

namespace calibrationsaver {

namespace {

QString elementText(const calibrationview &view, const QString &name)
{
    kvcalibrationelement *element = view.element(name);
    if (!element)
        return {};
    ParameterValue record;
    element->getValue(record);
    return record.text;
}

// What belongs to the visit in front of us and never comes from an earlier visit's file: the
// dates (proposed today or read from the VU), the VU clock, the odometer and the
// identification of the VU, its crypto module and its sensor.
bool belongsToThisVisit(const kvcalibrationelement *element, const QString &name)
{
    static const QStringList names = {
        QStringLiteral("HighResOdometer"),   QStringLiteral("CurrentDateTime"),
        QStringLiteral("VUSerialNumber"),    QStringLiteral("VUPartNumber"),
        QStringLiteral("VUSoftwareVersion"), QStringLiteral("VUManufacturer"),
        QStringLiteral("ECUSerialNumber"),   QStringLiteral("SystemSupplierECUHardwareNumber"),
        QStringLiteral("SystemSupplierECUSoftwareNumber"), QStringLiteral("SensorSerianNumber"),
        QStringLiteral("SensorApprovalNumber"), QStringLiteral("FBUNumber")};
    if (names.contains(name) || name.startsWith(QLatin1String("NKMInfo_")) ||
        name.startsWith(QLatin1String("NKMStatus_")))
        return true;
    const auto *row = qobject_cast<const kvcalibrationrow *>(element);
    return row && row->kind() == QLatin1String("datetimeedit");
}

} // namespace

calibrationfile collect(const calibrationview &view, int iscalibration)
{
    calibrationfile file;
    for (kvcalibrationelement *element : view.elements()) {
        const QString name = element->name();
        if (name.isEmpty())
            continue;
        ParameterValue record;
        record.value = 0;
        element->getValue(record);
        file.setValue(name, record.text, record.value);
    }
    calibrationnaming::addViewKeys(file, view.vuSerialText, view.vuManufacturingText, view.nkmPartNumber,
                                   iscalibration);
    // The order is this visit's: the VU clock as the calibration just set it, or now when the
    // VU gave no clock (0 would date it 01.01.1970) or one past today (the calibrations list
    // would not show it until that day).
    const qint64 order = file.getInteger(QByteArrayLiteral("OrderDate"));
    const QDateTime now = QDateTime::currentDateTime();
    if (order <= 0 || QDateTime::fromSecsSinceEpoch(order).date() > now.date()) {
        const QString text = now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        file.setValue(QByteArrayLiteral("OrderDate"), text, qint32(now.toSecsSinceEpoch()));
        file.setValue(QByteArrayLiteral("modified"), text, qint32(now.toSecsSinceEpoch()));
    }
    return file;
}

bool write(const calibrationview &view, const QString &path, int iscalibration)
{
    return collect(view, iscalibration).save(path);
}

AutoSaveResult autoSave(const calibrationview &view, int iscalibration, bool training, const QString &configFolder,
                        const QString &calibrationFolder, database *db)
{
    AutoSaveResult result;
    if (training) {
        // Training runs never reach the workshop's records.
        result.path = calibrationnaming::emulatorSavePath(configFolder);
        result.written = write(view, result.path, iscalibration);
        return result;
    }
    const QDateTime now = QDateTime::currentDateTime();
    const QString folder = calibrationnaming::autoSaveFolder(calibrationFolder, now.date());
    if (!QDir().mkpath(folder))
        log(LogError, "Cannot create the calibration folder %s\n", qUtf8Printable(folder));
    const calibrationfile file = collect(view, iscalibration);
    result.path = calibrationnaming::autoSavePath(calibrationFolder, now, view.modeName,
                                                  elementText(view, QStringLiteral("VehicleRegistrationNumber")),
                                                  elementText(view, QStringLiteral("VehicleIdentificationNumber")));
    result.written = file.save(result.path);
    if (result.written && db) {
        // A row for a file that was not written would point the list at nothing.
        calibrationrecord record = database::autoSaveRecord(file, QFileInfo(result.path).absoluteFilePath(), iscalibration);
        result.recorded = db->addCalibration(record, false);
        // Listed under the file's order date (collect's, never 0).
        record.OrderDate = record.modified = qint32(file.getInteger(QByteArrayLiteral("OrderDate")));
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
        elementText(view, QStringLiteral("VehicleRegistrationNumber")));
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранение параметров настройки"),
                                                      suggested, QStringLiteral("Файлы настройки (*.clb)"));
    if (path.isEmpty())
        return;
    write(view, path, 0);
}

void applyFile(calibrationview &view, const calibrationfile &file)
{
    for (const auto &[key, stored] : file.entries()) {
        const QString name = QString::fromUtf8(key);
        kvcalibrationelement *element = view.element(name);
        if (!element || element->hasProperty(QStringLiteral("readonly")) || belongsToThisVisit(element, name))
            continue;
        ParameterValue record;
        record.value = stored.value;
        record.text = stored.text;
        view.setValue(name, record);
    }
}

void loadWithDialog(QWidget *parent, calibrationview &view, const QString &calibrationFolder)
{
    const QString path = QFileDialog::getOpenFileName(parent, QStringLiteral("Загрузка параметров настройки"),
                                                      calibrationFolder, QStringLiteral("Файлы настройки (*.clb)"));
    if (path.isEmpty())
        return;
    calibrationfile file;
    if (file.load(path))
        applyFile(view, file);
}

void exportNkmCsv(QWidget *parent, const calibrationview &view, const QString &calibrationFolder, int hwVersion)
{
    const QString suggested = calibrationnaming::nkmCsvSuggestedPath(calibrationFolder, view.vuSerialHex, hwVersion);
    const QString path = QFileDialog::getSaveFileName(parent, QStringLiteral("Сохранить фаил CSV"), suggested,
                                                      QStringLiteral("Файлы CSV (*.csv)"));
    if (path.isEmpty())
        return;
    const QByteArray line = calibrationnaming::nkmCsvLine(QDate::currentDate(), view.vuSerialText, view.vuSerialHex,
                                                          view.nkmRefNumber, view.nkmPartNumber);
    if (!calibrationnaming::writeFileAtomically(path, line))
        log(LogError, "Cannot write %s\n", qUtf8Printable(path));
}

} // namespace calibrationsaver
