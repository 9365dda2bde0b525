#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantList>

// The device data structures some VU parameters hold, cut into the values the scripts use.
// Pure functions on the raw bytes (little-endian numbers). A field that lies beyond the end
// of the bytes reads as 0 (numbers) or as the bytes that are there (texts), so a short record
// never reads past its buffer.
//
// Results are script values in order: qint64 or double for numbers, QByteArray for strings
// (texts as UTF-8). Any thread.
namespace dataparsers {

// The language texts of the four hemisphere letters for parseGPRMC.
struct Hemispheres
{
    QByteArray north, south, west, east; // UTF-8
};

// Seconds since 1970 of 6 BCD bytes (YY MM DD hh mm ss, year 2000 + YY, UTC); 0 when the bytes
// are missing or give no valid date and time.
qint64 bcdTime(const QByteArray &raw, qsizetype offset);

QVariantList parseNKMInfo(const QByteArray &raw);
QVariantList parseNKMStatus(const QByteArray &raw);
QVariantList parseCANInfo(const QByteArray &raw);
QVariantList parseThermoregisterAddr(const QByteArray &raw);
QVariantList parseThermoregisterDesc(const QByteArray &raw);
QVariantList parseLLSData(const QByteArray &raw);
// A null record gives four zeros, as an empty one does.
QVariantList parseImpMinMax(const QByteArray &raw);
QVariantList parseCardReaderData(const QByteArray &raw);
// time, latitude text, longitude text, speed text, decimal latitude, decimal longitude;
// 0, "?", "?", "?", 0, 0 for anything but a valid 13-field sentence with status "A".
QVariantList parseGPRMC(const QByteArray &sentence, const Hemispheres &hemispheres);
QVariantList parseULData(const QByteArray &name, const QByteArray &raw);
// Arguments as the script gave them (QByteArray texts, qint64 numbers); an empty result for
// an unknown name.
QVariantList packULData(const QByteArray &name, const QVariantList &arguments);

} // namespace dataparsers
