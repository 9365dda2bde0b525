/*
 * Computes the order form's derived values from a calibration file without any widgets: the
 * tachograph model from its electronics version, the next order number, the default VU
 * manufacturer from the installation settings, and a copy of the document with the form's defaults
 * filled in. vuMakerAndModel combines the file's texts with vuModelName and defaultVuManufacturer.
 * printedDocument reads every input from the original file and writes only into its copy, so a
 * value it sets never feeds a later rule.
 */
#include "documentrules.h"
#include "documentwording.h"

#include "calibrationfile.h"
#include "korvanconf.h"

#include <algorithm>

QString vuModelName(qint64 electronicsVersion)
{
    // Any version not listed, such as 8 or 24, falls through to the generic name.
    switch (electronicsVersion) {
    case 1:
    case 2:
    case 5:
    case 7:
        return QStringLiteral("\"Miravo\" RX 371.20.00-01");
    case 3:
    case 4:
    case 6:
    case 99:
        return QStringLiteral("\"Miravo\" RX 371.20.00.02");
    case 10:
    case 11:
        return QStringLiteral("\"Miravo\" RX 371.20.00.03");
    case 20:
    case 21:
    case 23:
        return QStringLiteral("\"Miravo-LT\"");
    case 22:
        return QStringLiteral("\"Ostrel-1\"");
    default:
        return QStringLiteral("\"Miravo\"");
    }
}

QString nextOrderNumber(const QString &current)
{
    if (current.isEmpty())
        return QStringLiteral("1");
    QString number = current;
    // The loop walks from the last character. A digit below 9 is raised and the loop stops. A 9
    // becomes 0 and the carry moves left. The first non-digit receives the carry as a new "1"
    // right after it. For "A-19": 9 becomes 0, then 1 becomes 2, giving "A-20".
    for (qsizetype i = number.size() - 1; i >= 0; --i) {
        const QChar c = number.at(i);
        // Only the ASCII digits count: other scripts' digits are letters of the number here.
        if (c < u'0' || c > u'9') {
            // For "ZV", the last character is already a non-digit, so "1" goes at the end: "ZV1".
            // For "A9", 9 becomes 0 and then "1" goes after "A": "A10".
            number.insert(i + 1, u'1');
            break;
        }
        if (c != u'9') {
            number[i] = QChar(c.unicode() + 1);
            break;
        }
        number[i] = u'0';
        // The carry ran through the first character: "99" becomes "00" and then "100".
        if (i == 0)
            number.prepend(u'1');
    }
    return number;
}

QString defaultVuManufacturer()
{
    return korvanconf::text(QStringLiteral("documents/default_vu_manufacturer"), QStringLiteral("Zelvar"));
}

VuMakerAndModel vuMakerAndModel(const calibrationfile &file)
{
    auto text = [&file](const char *key) { return file.getText(QByteArray(key)); };
    VuMakerAndModel vu{text("VUManufacturer"), text("VUType")};
    // The default manufacturer is filled in before the model is chosen, so the other-make branch
    // below must clear it again.
    if (vu.manufacturer.isEmpty())
        vu.manufacturer = defaultVuManufacturer();
    if (vu.model.isEmpty()) {
        if (!text("NKMInfo_partNumber").isEmpty()) {
            vu.model = vuModelName(file.getInteger(QByteArrayLiteral("VBRDI_2_ELECTRVER")));
        } else if (!text("SystemSupplierECUHardwareNumber").isEmpty()) {
            // A tachograph of another make: its own hardware number, no manufacturer of ours.
            vu.model = text("SystemSupplierECUHardwareNumber");
            // The manufacturer is cleared even when the file named one, as long as the file had no
            // model.
            vu.manufacturer.clear();
        } else {
            vu.model = QStringLiteral("Miravo");
        }
    }
    return vu;
}

calibrationfile printedDocument(const calibrationfile &file, const QString &resultLabelSetting,
                                const QDateTime &now)
{
    // d starts as a full copy, so every entry not set below is printed as the file has it.
    calibrationfile d = file;
    auto text = [&file](const char *key) { return file.getText(QByteArray(key)); };
    auto has = [&file](const char *key) { return file.contains(QByteArray(key)); };
    auto integer = [&file](const char *key) { return file.getInteger(QByteArray(key)); };

    // Dates: the file's instant, or the form's default, written as the form's date boxes do.
    auto date = [&](const char *key, const QDateTime &fallback) {
        // 0 is no date (the VU gave none), never 01.01.1970.
        const QDateTime at =
            has(key) && integer(key) != 0 ? QDateTime::fromSecsSinceEpoch(integer(key)) : fallback;
        // The date is written both as dd.MM.yyyy text and as seconds. A file value of 0 or a
        // missing key gives the fallback, for example today's date for OrderDate.
        d.setValue(QByteArray(key), at.date().toString(QStringLiteral("dd.MM.yyyy")), at.toSecsSinceEpoch());
    };
    date("OrderDate", now);
    // 1095 days is three years on from the given moment.
    date("NextCalibrationDate", now.addDays(1095));

    const auto [manufacturer, model] = vuMakerAndModel(file);
    d.setValue(QByteArrayLiteral("VUManufacturer"), manufacturer, -1);
    d.setValue(QByteArrayLiteral("VUType"), model, -1);
    const QString serial = text("VUSerNo");
    d.setValue(QByteArrayLiteral("VUSerNo"), serial.isEmpty() ? text("ECUSerialNumber") : serial, -1);

    // The form's spin boxes hold 0 to 65535; W falls back on K.
    auto spinValue = [](qint64 v) { return std::clamp<qint64>(v, 0, 65535); };
    // A W of 0 takes K: W = 0 and K = 8000 give W = 8000. Clamping happens after the fallback, so
    // K = 70000 gives 65535.
    const qint64 w = integer("W_VehicleCharacteristicConstant");
    d.setValue(QByteArrayLiteral("W_VehicleCharacteristicConstant"), std::nullopt,
               spinValue(w != 0 ? w : integer("K_ConstantOfRecordingEquipment")));
    d.setValue(QByteArrayLiteral("K_ConstantOfRecordingEquipment"), std::nullopt,
               spinValue(integer("K_ConstantOfRecordingEquipment")));
    d.setValue(QByteArrayLiteral("L_TyreCircumference"), std::nullopt,
               spinValue(integer("L_TyreCircumference")));

    QString plaque;
    if (has("ResultLabel"))
        plaque = text("ResultLabel");
    else if (!resultLabelSetting.isEmpty())
        plaque = resultLabelSetting;
    else
        plaque = DocumentWording::defaultPlaque();
    d.setValue(QByteArrayLiteral("ResultLabel"), plaque, -1);

    // The two answers are yes/no; any non-zero value in a file means "yes".
    const bool manipulated = has("ResultManitulation") && qint32(integer("ResultManitulation")) != 0;
    d.setValue(QByteArrayLiteral("ResultManitulation"), DocumentWording::manipulation(manipulated),
               manipulated ? 1 : 0);
    // A missing ResultTest counts as positive, while a missing ResultManitulation counts as no
    // manipulation.
    const bool positive = !has("ResultTest") || qint32(integer("ResultTest")) != 0;
    d.setValue(QByteArrayLiteral("ResultTest"), DocumentWording::inspection(positive), positive ? 1 : 0);
    d.setValue(QByteArrayLiteral("ResultRemark"),
               has("ResultRemark") ? text("ResultRemark") : DocumentWording::defaultRemark(), -1);

    // The holder of the workshop card used for the calibration signs as the responsible person.
    const QString cardHolder = text("MasterCardName");
    // The card holder becomes the responsible person only when the file names none; an existing
    // OrderResp is kept.
    if (!cardHolder.isEmpty() && !has("OrderResp"))
        d.setValue(QByteArrayLiteral("OrderResp"), cardHolder, 0);
    return d;
}
