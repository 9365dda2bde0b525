#pragma once

#include <QString>

struct ParameterValue;

// The VU and crypto-module texts a calibration record carries besides the page's values
// ("VUSerNo", "VUManufacturingDate", "VUNKMSerNo" and the CSV export), taken from the values
// read under their parameter names. Pure; any thread.
struct DeviceTexts
{
    QString vuSerialText, vuSerialHex, vuManufacturingText;
    QString nkmPartNumber, nkmRefNumber, nkmManufacturerName;

    // Takes what a value read under name tells; false when that name carries none of them.
    bool take(const QString &name, const ParameterValue &record);
};
