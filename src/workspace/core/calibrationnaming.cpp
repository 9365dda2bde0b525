/*
 * Builds the file and folder names for manual and automatic saves and for the CSV export, fills
 * identification and order-date keys into a calibration file, and writes files in one step. The
 * path builders share replaceForbiddenFileNameChars through the two vehicle-part helpers, and
 * autoSavePath builds on autoSaveFolder. addViewKeys and settleOrderDate both write OrderDate and
 * modified; settleOrderDate replaces the values only when they are zero, negative or later than
 * today.
 */
#include "calibrationnaming.h"

#include "calibrationfile.h"

#include <QSaveFile>
#include <QStringList>

namespace calibrationnaming {

QString replaceForbiddenFileNameChars(QString name)
{
    // Each of the eight characters is replaced wherever it occurs, so "a/b:c" becomes "a_b_c".
    for (const QChar c : {u'\\', u'/', u':', u'*', u'"', u'|', u'<', u'>'})
        name.replace(c, u'_');
    return name;
}

QString saveDialogVehiclePart(const QString &registration)
{
    // An empty registration becomes ten "?", which the next line turns into ten "_". A
    // registration "AB?12" becomes "AB_12".
    QString vehicle = registration.isEmpty() ? QStringLiteral("??????????") : registration;
    vehicle.replace(u'?', u'_');
    return replaceForbiddenFileNameChars(vehicle);
}

QString saveDialogPath(const QString &calibrationFolder, const QDateTime &now, const QString &modeName,
                       const QString &registration)
{
    // The fixed-width timestamp comes before the mode, so names in one folder sort by time.
    return calibrationFolder + u'/' + now.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) + u'_' + modeName +
           u'_' + saveDialogVehiclePart(registration) + QStringLiteral(".clb");
}

QString autoSaveVehiclePart(const QString &registration, const QString &vin)
{
    QString vehicle = registration;
    // Unlike the Save button, this removes question marks instead of replacing them, so a
    // registration of only "?" counts as empty and the VIN is tried next.
    vehicle.remove(u'?');
    if (vehicle.isEmpty()) {
        vehicle = vin;
        vehicle.remove(u'?');
    }
    if (vehicle.isEmpty())
        vehicle = QStringLiteral("_________");
    return replaceForbiddenFileNameChars(vehicle);
}

QString autoSaveFolder(const QString &calibrationFolder, const QDate &today)
{
    // A year-month folder with a day folder inside it; only the date is used.
    return calibrationFolder + u'/' + today.toString(QStringLiteral("yyyy_MM")) + u'/' +
           today.toString(QStringLiteral("yyyy_MM_dd"));
}

QString autoSavePath(const QString &calibrationFolder, const QDateTime &now, const QString &modeName,
                     const QString &registration, const QString &vin)
{
    return autoSaveFolder(calibrationFolder, now.date()) + u'/' + now.toString(QStringLiteral("hh_mm_ss")) +
           u'_' + modeName + u'_' + autoSaveVehiclePart(registration, vin) + QStringLiteral(".clb");
}

QString emulatorSavePath(const QString &configFolder)
{
    return configFolder + QStringLiteral("/emulation.clb");
}

void addViewKeys(calibrationfile &file, const QString &vuSerialText, const QString &vuManufacturingText,
                 const QString &nkmPartNumber, int iscalibration)
{
    file.setValue(QByteArrayLiteral("VUSerNo"), vuSerialText, 0);
    file.setValue(QByteArrayLiteral("VUManufacturingDate"), vuManufacturingText, 0);
    file.setValue(QByteArrayLiteral("VUNKMSerNo"), nkmPartNumber, 0);
    // OrderDate and modified copy CurrentDateTime's text and integer as the file holds them at
    // this point.
    const QString time = file.getText(QByteArrayLiteral("CurrentDateTime"));
    // The casts keep the low 32 bits and sign-extend them: 0x180000000 becomes 0x80000000 and then
    // -2147483648, while 1000 stays 1000.
    const qint64 low = qint32(quint32(quint64(file.getInteger(QByteArrayLiteral("CurrentDateTime")))));
    file.setValue(QByteArrayLiteral("OrderDate"), time, low);
    file.setValue(QByteArrayLiteral("modified"), time, low);
    file.setValue(QByteArrayLiteral("iscalibration"), std::nullopt, iscalibration);
}

bool belongsToThisVisit(const QString &name, bool isDateRow)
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
    // Every date row counts whatever its name. Other rows count only if they match one of the
    // fixed names exactly or start with one of the two NKM prefixes.
    return isDateRow || names.contains(name) || name.startsWith(QLatin1String("NKMInfo_")) ||
           name.startsWith(QLatin1String("NKMStatus_"));
}

void settleOrderDate(calibrationfile &file, const QDateTime &now)
{
    const qint64 order = file.getInteger(QByteArrayLiteral("OrderDate"));
    // A zero or negative order, or one whose local date is after now's date, is replaced; an order
    // from today or earlier is kept. Both keys get the same text and the seconds narrowed to
    // qint32.
    if (order <= 0 || QDateTime::fromSecsSinceEpoch(order).date() > now.date()) {
        const QString text = now.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        file.setValue(QByteArrayLiteral("OrderDate"), text, qint32(now.toSecsSinceEpoch()));
        file.setValue(QByteArrayLiteral("modified"), text, qint32(now.toSecsSinceEpoch()));
    }
}

const QList<QByteArray> &orderDataKeys()
{
    // The list is static, so the returned reference stays valid for the rest of the program.
    static const QList<QByteArray> keys = {"CustomerName",        "CustomerAddress", "PhoneNumber",
                                           "VehicleManufacturer", "VehicleModel",    "OrderMaster",
                                           "OrderResp",           "ResultLabel",     "ResultManitulation",
                                           "ResultTest",          "ResultRemark"};
    return keys;
}

QString nkmCsvSuggestedPath(const QString &calibrationFolder, const QString &vuSerialHex, int hardwareVersion)
{
    // No extension is added, and a hardwareVersion of -1 gives a path ending in "_-1".
    return calibrationFolder + u'/' + vuSerialHex + u'_' + QString::number(hardwareVersion);
}

QByteArray nkmCsvLine(const QDate &today, const QString &vuSerialText, const QString &vuSerialHex,
                      const QString &nkmRefNumber, const QString &nkmPartNumber)
{
    // Exactly one "00" is prepended; this is not padding to a fixed width. A 20-character serial
    // becomes 22 characters, and a 22-character one is left as it is.
    const QString serial = vuSerialText.size() < 22 ? QStringLiteral("00") + vuSerialText : vuSerialText;
    // The multi-argument arg fills all five fields in one pass, so a "%1" inside one of the values
    // is not substituted again.
    return QStringLiteral("%1;0:00:00;%2;%3;%4;%5\n")
        .arg(today.toString(QStringLiteral("dd.MM.yyyy")), serial, vuSerialHex, nkmRefNumber, nkmPartNumber)
        .toUtf8();
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty())
        return false;
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit() replaces the target with it. A failed
    // open or a short write skips commit, the temporary is discarded and the old file stays.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace calibrationnaming
