#include "calibrationviewfile.h"

#include <QDateTime>
#include <QStringList>

#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "calibrationview.h"
#include "kvcalibrationelement.h"
#include "kvcalibrationrow.h"
#include "parametervalue.h"

namespace calibrationviewfile {

namespace {

// What belongs to the visit in front of us and never comes from an earlier visit's file: the
// dates (proposed today or read from the VU), the VU clock, the odometer and the
// identification of the VU, its crypto module and its sensor.
bool belongsToThisVisit(const kvcalibrationelement *element, const QString &name)
{
    static const QStringList names = {QStringLiteral("HighResOdometer"),
                                      QStringLiteral("CurrentDateTime"),
                                      QStringLiteral("VUSerialNumber"),
                                      QStringLiteral("VUPartNumber"),
                                      QStringLiteral("VUSoftwareVersion"),
                                      QStringLiteral("VUManufacturer"),
                                      QStringLiteral("ECUSerialNumber"),
                                      QStringLiteral("SystemSupplierECUHardwareNumber"),
                                      QStringLiteral("SystemSupplierECUSoftwareNumber"),
                                      QStringLiteral("SensorSerianNumber"),
                                      QStringLiteral("SensorApprovalNumber"),
                                      QStringLiteral("FBUNumber")};
    if (names.contains(name) || name.startsWith(QLatin1String("NKMInfo_")) ||
        name.startsWith(QLatin1String("NKMStatus_")))
        return true;
    const auto *row = qobject_cast<const kvcalibrationrow *>(element);
    return row && row->kind() == QLatin1String("datetimeedit");
}

} // namespace

QString elementText(const calibrationview &view, const QString &name)
{
    kvcalibrationelement *element = view.element(name);
    if (!element)
        return {};
    ParameterValue record;
    element->getValue(record);
    return record.text;
}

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

void apply(calibrationview &view, const calibrationfile &file)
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

} // namespace calibrationviewfile
