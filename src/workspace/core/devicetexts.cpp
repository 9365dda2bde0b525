/*
 * Turns values read from the device into the texts DeviceTexts holds. The VU serial number value
 * is split into a serial, a BCD-coded month, year and type, and a byte-wise hex dump; the three
 * NKMInfo names copy their text unchanged.
 */
#include "devicetexts.h"

#include "parametervalue.h"

namespace {

quint32 bcd(quint32 byte)
{
    // Reads two packed decimal digits, so 0x23 gives 23.
    return ((byte >> 4) & 0x0F) * 10 + (byte & 0x0F);
}

} // namespace

bool DeviceTexts::take(const QString &name, const ParameterValue &record)
{
    if (name == QLatin1String("VUSerialNumber")) {
        const quint64 v = quint64(record.value);
        const quint32 serial = quint32(v & 0xFFFFFFFFu);
        const quint32 b = quint32(v >> 32);
        const quint32 month = bcd(b & 0xFF);
        const quint32 year = bcd((b >> 8) & 0xFF);
        const quint32 type = bcd((b >> 16) & 0xFF);
        vuSerialText = QString::asprintf("%08u/%02u %02u/%02u/FA", serial, month, year, type);
        QString hex;
        // Bytes go out lowest first as 16 hex digits in all: the value 0x0102 gives
        // "0201000000000000".
        for (int i = 0; i < 8; ++i)
            hex += QString::asprintf("%02X", unsigned((v >> (8 * i)) & 0xFF));
        vuSerialHex = hex;
        vuManufacturingText = QString::asprintf("%02u/20%02u", month, year);
    } else if (name == QLatin1String("NKMInfo_partNumber")) {
        nkmPartNumber = record.text;
    } else if (name == QLatin1String("NKMInfo_refNumber")) {
        nkmRefNumber = record.text;
    } else if (name == QLatin1String("NKMInfo_manufacturerName")) {
        nkmManufacturerName = record.text;
    } else {
        return false;
    }
    return true;
}
