#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Pure helpers behind some of the script functions. Any thread.
namespace scriptutil {

// The label of the entry whose key equals value in "key:label;key:label;" (the last ";" may
// be missing), or empty. A label beginning with "$" is translated.
QByteArray enumerationLabel(const QByteArray &enumeration, quint32 value);

// time (seconds since 1970) plus years, in local time; 29 February becomes 28 February.
qint64 addLocalYears(qint64 time, int years);

// The local standard-time offset from UTC in minutes, east positive (no daylight saving).
int standardOffsetMinutes();

// One line of the GPS file: "time;latitude;longitude;speed\n", time as UTC
// "dd.MM.yyyy H:mm:ss", the coordinates with 8 decimals.
QByteArray gpsLine(qint64 time, double latitude, double longitude, const QByteArray &speed);

// Appends a line to the GPS file, writing the header first when the file is empty. The file
// is replaced whole and atomically, so a failed write leaves the earlier content intact.
// Returns false when nothing could be written.
bool appendGpsLine(const QString &path, const QByteArray &line);

// The ten data bytes of the workshop number write: N as 16 bits, high byte first, then eight
// zero bytes. N is the decimal number at the start of the text (0 when there is none).
QByteArray workshopNumberData(const QString &number);

} // namespace scriptutil
