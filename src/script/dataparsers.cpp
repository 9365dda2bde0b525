/*
 * Cuts raw VU parameter bytes into script values. Numbers come from unsignedAt, which builds a
 * little-endian value and yields 0 when the field runs past the buffer; the signed helpers
 * reinterpret those bits at their own width. Texts are cut with mid, which returns only the bytes
 * that are there. parseGPRMC splits an NMEA RMC sentence and uses parseAngle to turn ddmm.mmmm
 * fields into degree, minute and second texts plus decimal degrees. parseULData and packULData
 * choose a fixed layout by name, and for the SIM, GLONASS, WiFi and FTP settings packULData writes
 * at the same field offsets the parser reads.
 */
#include "dataparsers.h"

#include "languagetexts.h"
#include "parameterdictionary.h"
#include "parametervalue.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>
#include <QTimeZone>

#include <cmath>
#include <cstdio>

namespace dataparsers {

namespace {

// Little-endian unsigned number of size bytes at offset; 0 when any byte is missing.
quint32 unsignedAt(const QByteArray &raw, qsizetype offset, int size)
{
    // A field that does not fit wholly reads as 0: a u32 at offset 0 of a 3-byte buffer gives 0.
    if (offset < 0 || offset + size > raw.size())
        return 0;
    quint32 v = 0;
    // Starts from the highest byte and shifts down, so the bytes 34 12 give 0x1234.
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(raw.at(offset + i));
    return v;
}

qint64 u8(const QByteArray &raw, qsizetype offset)
{
    return unsignedAt(raw, offset, 1);
}
qint64 u16(const QByteArray &raw, qsizetype offset)
{
    return unsignedAt(raw, offset, 2);
}
qint64 u32(const QByteArray &raw, qsizetype offset)
{
    return unsignedAt(raw, offset, 4);
}
qint64 s8(const QByteArray &raw, qsizetype offset)
{
    // The cast reinterprets the low bits as signed: 0xFF gives -1, and 0xFFFF gives -1 through
    // s16.
    return qint8(unsignedAt(raw, offset, 1));
}
qint64 s16(const QByteArray &raw, qsizetype offset)
{
    return qint16(unsignedAt(raw, offset, 2));
}

// At most size bytes from offset, ending at the first 0 byte.
QByteArray cText(const QByteArray &raw, qsizetype offset, qsizetype size)
{
    QByteArray bytes = raw.mid(offset, size);
    // Without a zero byte, the whole cut is kept.
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return bytes;
}

QByteArray decodedText(int type, const QByteArray &bytes)
{
    ParameterValue record;
    record.type = type;
    record.raw = bytes;
    // Runs the bytes through the parameter decoder as a value of the given type and returns the
    // decoded text in script form.
    decodeValue(record, false);
    return toScriptText(record.text);
}

// A temperature sensor that is not fitted, in the current language.
QByteArray absentText()
{
    return translate(QStringLiteral("$L_DATA_SENSOR_ABSENT")).toUtf8();
}

// "ddmm.mmmm": whole degrees, whole minutes, the fraction digits and their count.
struct Angle
{
    double degrees = 0;
    qint64 wholeDegrees = 0;
    qint64 wholeMinutes = 0;
    double secondsValue = 0;
    QByteArray secondsText;
};

Angle parseAngle(const QByteArray &field)
{
    Angle a;
    qsizetype dot = field.indexOf('.');
    if (dot < 0)
        dot = field.size();
    // The two digits before the dot are the minutes and the rest are the degrees: "5530.1234"
    // gives 55 and 30. A field as short as "5" gives 0 degrees and 5 minutes.
    const qsizetype minutesStart = std::max<qsizetype>(0, dot - 2);
    a.wholeDegrees = field.left(minutesStart).toLongLong();
    a.wholeMinutes = field.mid(minutesStart, dot - minutesStart).toLongLong();
    // The fraction's digits; at most 15 count, beyond that a double holds no more.
    QByteArray fraction = field.mid(dot + 1);
    qsizetype k = 0;
    // Counting stops at the first non-digit, so a field like "1234*" keeps "1234".
    while (k < fraction.size() && k < 15 && fraction.at(k) >= '0' && fraction.at(k) <= '9')
        ++k;
    fraction.truncate(k);
    const double scale = std::pow(10.0, double(k));
    const double f = k > 0 ? fraction.toDouble() : 0.0;
    // The fraction of a minute times 60 gives seconds: "1234" with k 4 is 0.1234 min, which is
    // 7.404 s.
    a.secondsValue = f * 60.0 / scale;
    char buffer[64];
    // Width 2 is shorter than the text, so seconds below 10 come out with 5 characters ("7.404"),
    // and 10 or more with 6 ("12.345").
    std::snprintf(buffer, sizeof buffer, "%02.03lf", a.secondsValue);
    a.secondsText = buffer;
    // Worked through: 55 + (30 + 0.1234) / 60 = 55.50206 degrees.
    a.degrees = double(a.wholeDegrees) + (double(a.wholeMinutes) + f / scale) / 60.0;
    return a;
}

QByteArray angleText(const Angle &a, const QByteArray &seconds, const QByteArray &hemisphere)
{
    return QByteArray::number(a.wholeDegrees) + "° " + QByteArray::number(a.wholeMinutes) + "' " + seconds +
           "\" " + hemisphere;
}

QVariantList numbers(std::initializer_list<qint64> values)
{
    QVariantList list;
    for (qint64 v : values)
        list << QVariant(v);
    return list;
}

// A copy of text into buffer at offset, at most size bytes.
void put(QByteArray &buffer, qsizetype offset, qsizetype size, const QByteArray &text)
{
    // Copies no more than size bytes and does no bounds check of its own; each caller allocates
    // buffer to cover offset plus size.
    const qsizetype n = std::min(size, text.size());
    for (qsizetype i = 0; i < n; ++i)
        buffer[offset + i] = text.at(i);
}

QByteArray argumentBytes(const QVariantList &arguments, int index)
{
    if (index >= arguments.size())
        return {};
    const QVariant &v = arguments.at(index);
    // A text is returned as its bytes, any other valid value as the decimal text of its integer,
    // and an invalid value as an empty array.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    if (v.typeId() == QMetaType::QString)
        return v.toString().toUtf8();
    if (v.isValid())
        return QByteArray::number(v.toLongLong());
    return {};
}

qint64 argumentNumber(const QVariantList &arguments, int index)
{
    if (index >= arguments.size())
        return 0;
    bool ok = false;
    const qint64 v = arguments.at(index).toLongLong(&ok);
    // A missing argument or one that is not a number counts as 0.
    return ok ? v : 0;
}

} // namespace

qint64 bcdTime(const QByteArray &raw, qsizetype offset)
{
    if (offset < 0 || offset + 6 > raw.size())
        return 0;
    int f[6];
    for (int i = 0; i < 6; ++i) {
        const quint8 b = quint8(raw.at(offset + i));
        // Each nibble is taken as one decimal digit: 0x25 gives 25.
        f[i] = (b >> 4) * 10 + (b & 0x0F);
    }
    // Worked through: the bytes 24 03 15 give 2024-03-15, and a month of 0 or 13 makes the date
    // invalid.
    const QDate date{2000 + f[0], f[1], f[2]};
    const QTime clock{f[3], f[4], f[5]};
    if (!date.isValid() || !clock.isValid())
        return 0;
    return QDateTime(date, clock, Qt::UTC).toSecsSinceEpoch();
}

// A fixed-length text field without the zero bytes or blanks that pad it.
static QByteArray unpadded(QByteArray field)
{
    // Only trailing zeros and blanks go; the leading ones stay.
    while (field.endsWith('\0') || field.endsWith(' '))
        field.chop(1);
    return field;
}

QVariantList parseNKMInfo(const QByteArray &raw)
{
    // The results come in order: the text at 90, the text at 74, the time at 32 and the decoded
    // text at 38, each cut by mid from what the buffer holds.
    return {unpadded(raw.mid(90, 16)), unpadded(raw.mid(74, 16)), QVariant(bcdTime(raw, 32)),
            decodedText(TypeCpText, raw.mid(38, 36))};
}

QVariantList parseNKMStatus(const QByteArray &raw)
{
    return numbers({u8(raw, 0), u8(raw, 1), u8(raw, 2), u8(raw, 3), bcdTime(raw, 4)});
}

QVariantList parseCANInfo(const QByteArray &raw)
{
    return numbers({u8(raw, 0), s16(raw, 1), u8(raw, 3), u8(raw, 4), u8(raw, 5), u8(raw, 6), u8(raw, 7),
                    s16(raw, 8), s16(raw, 10), u8(raw, 12), u8(raw, 13), s16(raw, 14), u32(raw, 16),
                    u32(raw, 20), u32(raw, 24), u32(raw, 28)});
}

QVariantList parseThermoregisterAddr(const QByteArray &raw)
{
    if (raw.size() < 4)
        return {};
    return numbers({u8(raw, 0), u8(raw, 1), u8(raw, 2), u8(raw, 3)});
}

QVariantList parseThermoregisterDesc(const QByteArray &raw)
{
    // More than 100 bytes are needed; the last of the six 20-byte fields may still come out short,
    // as mid takes only what is there.
    if (raw.size() <= 100)
        return {};
    QVariantList texts;
    for (int i = 0; i < 6; ++i)
        texts << cp1251ToScriptText(raw.mid(20 * i, 20), 20);
    return texts;
}

QVariantList parseLLSData(const QByteArray &raw)
{
    return numbers({s8(raw, 0), s16(raw, 1), s16(raw, 3), s8(raw, 5), s16(raw, 6), s16(raw, 8)});
}

QVariantList parseImpMinMax(const QByteArray &raw)
{
    return numbers({u16(raw, 0), u16(raw, 2), u16(raw, 4), u16(raw, 6)});
}

QVariantList parseCardReaderData(const QByteArray &raw)
{
    // Each text is a 35-byte field with its trailing blanks dropped before it is decoded.
    auto ia5 = [&raw](qsizetype offset) {
        QByteArray bytes = raw.mid(offset, 35);
        while (bytes.endsWith(' '))
            bytes.chop(1);
        return decodedText(TypeIa5, bytes);
    };
    // In order: the byte at 1, the 16 raw bytes at 3, and the texts at 20 and 56.
    return {QVariant(u8(raw, 1)), raw.mid(3, 16), ia5(20), ia5(56)};
}

QVariantList parseGPRMC(const QByteArray &sentence, const Hemispheres &hemispheres)
{
    const QVariantList invalid{QVariant(qint64(0)), QByteArray("?"), QByteArray("?"),
                               QByteArray("?"),     QVariant(0.0),   QVariant(0.0)};
    const QList<QByteArray> fields = sentence.split(',');
    // An RMC sentence split at commas gives 13 fields, and field 2 holds the status; only "A" is
    // parsed.
    if (fields.size() != 13 || fields.at(2) != "A")
        return invalid;

    unsigned hours = 0, minutes = 0, seconds = 0, day = 0, month = 0, year = 0;
    // A field that sscanf cannot read leaves zeros, so the date fails to be valid and the time
    // stays 0.
    std::sscanf(fields.at(1).constData(), "%02u%02u%02u", &hours, &minutes, &seconds);
    std::sscanf(fields.at(9).constData(), "%02u%02u%02u", &day, &month, &year);
    // Worked through: the date field "150324" gives 2024-03-15.
    const QDate date{2000 + int(year), int(month), int(day)};
    const QTime clock{int(hours), int(minutes), int(seconds)};
    const qint64 instant =
        (date.isValid() && clock.isValid()) ? QDateTime(date, clock, Qt::UTC).toSecsSinceEpoch() : 0;

    const Angle latitude = parseAngle(fields.at(3));
    const bool north = fields.at(4) == "N";
    const QByteArray latitudeText =
        angleText(latitude, latitude.secondsText, north ? hemispheres.north : hemispheres.south);

    const Angle longitude = parseAngle(fields.at(5));
    const bool west = fields.at(6) == "W";
    QByteArray longitudeSeconds = longitude.secondsText;
    // Longitude seconds below 10 have 5 characters ("7.404") and get a leading zero ("07.404");
    // latitude seconds are used as they come.
    if (longitudeSeconds.size() == 5)
        longitudeSeconds.prepend('0');
    const QByteArray longitudeText =
        angleText(longitude, longitudeSeconds, west ? hemispheres.west : hemispheres.east);

    bool ok = false;
    double knots = fields.at(7).toDouble(&ok);
    if (!ok || !std::isfinite(knots))
        knots = 0;
    char speed[64];
    // Knots times 1.852 give km/h: 10 knots become "18.5".
    std::snprintf(speed, sizeof speed, "%02.01lf", knots * 1.852);

    // Southern and western positions are negative, as every map program expects.
    const double decimalLatitude = north ? latitude.degrees : -latitude.degrees;
    // A western longitude is negated, just as the latitude is when it is not north.
    const double decimalLongitude = west ? -longitude.degrees : longitude.degrees;
    return {
        QVariant(instant),         latitudeText, longitudeText, QByteArray(speed), QVariant(decimalLatitude),
        QVariant(decimalLongitude)};
}

QVariantList parseULData(const QByteArray &name, const QByteArray &r)
{
    if (name == "UL_VERSIONBOOT" || name == "UL_VERSIONPROC" || name == "UL_VERSIONBOOTCOP" ||
        name == "UL_VERSIONCOP")
        return {QByteArray::number(u16(r, 0)) + '.' + QByteArray::number(u16(r, 2))};
    if (name == "UL_SIMSETTINGS")
        return {cText(r, 0, 64), cText(r, 65, 64), cText(r, 130, 8), cText(r, 139, 64)};
    if (name == "UL_GLONASSSETTINGS")
        return {cText(r, 0, 128), QVariant(u16(r, 128))};
    if (name == "UL_WIFISETTINGS")
        return {QVariant(u8(r, 0)), cText(r, 1, 64), cText(r, 66, 64)};
    if (name == "UL_STATISTICS")
        return numbers({u32(r, 0), u32(r, 4), u32(r, 8), u32(r, 12)});
    if (name == "UL_INPUTDATA")
        return numbers({u8(r, 0), u8(r, 1), u32(r, 2), u32(r, 6)});
    if (name == "UL_INTERFACEDATA")
        return numbers({u16(r, 0), u8(r, 2), u16(r, 3), u16(r, 5), u8(r, 7), u16(r, 8)});
    if (name == "UL_FTPSETTINGS") {
        QVariantList texts;
        qsizetype offset = 0;
        for (int i = 0; i < 3; ++i) {
            // Each FTP field is a length byte followed by that many bytes; past the end of the
            // buffer the length reads as 0.
            const qsizetype length = offset < r.size() ? quint8(r.at(offset)) : 0;
            texts << r.mid(offset + 1, length); // only the bytes that are there
            // The offset advances by the stated length even when fewer bytes were there, so the
            // fields that follow come out empty.
            offset += 1 + length;
        }
        return texts;
    }
    if (name == "UL_SETUPSECONDPROC_PASSCNT") {
        // Both u16 values and the byte at 4 need 5 bytes; a shorter record fills all three with 0.
        const bool present = r.size() > 4;
        QString text = translate(QStringLiteral("$L_DATA_PASSCNT"));
        if (!text.isEmpty()) // no language loaded: nothing to fill
            text = text.arg(present ? u16(r, 0) : 0).arg(present ? u16(r, 2) : 0).arg(present ? u8(r, 4) : 0);
        return {text.toUtf8()};
    }
    if (name == "UL_SETUPSECONDPROC_TSENSORS") {
        QVariantList texts;
        for (int k = 0; k < 4; ++k) {
            // Each sensor is a flag byte followed by a signed temperature byte; a flag of 0, or a
            // record of 7 bytes or fewer, gives the absent text.
            if (r.size() > 7 && u8(r, 2 * k) != 0)
                texts << QByteArray::number(s8(r, 2 * k + 1));
            else
                texts << absentText();
        }
        return texts;
    }
    // An unknown name gives an empty list.
    return {};
}

QVariantList packULData(const QByteArray &name, const QVariantList &arguments)
{
    if (name == "UL_SIMSETTINGS") {
        // The buffer starts as zeros, so a text shorter than its field stays zero-terminated.
        QByteArray b(204, '\0');
        put(b, 0, 65, argumentBytes(arguments, 0));
        put(b, 65, 65, argumentBytes(arguments, 1));
        put(b, 130, 9, argumentBytes(arguments, 2));
        put(b, 139, 65, argumentBytes(arguments, 3));
        return {b};
    }
    if (name == "UL_GLONASSSETTINGS") {
        QByteArray b(130, '\0');
        put(b, 0, 128, argumentBytes(arguments, 0));
        const quint16 n = quint16(argumentNumber(arguments, 1));
        // Written low byte first, matching the u16 that parseULData reads at 128.
        b[128] = char(n & 0xFF);
        b[129] = char(n >> 8);
        return {b};
    }
    if (name == "UL_WIFISETTINGS") {
        QByteArray b(131, '\0');
        b[0] = char(quint8(argumentNumber(arguments, 0)));
        put(b, 1, 65, argumentBytes(arguments, 1));
        put(b, 66, 65, argumentBytes(arguments, 2));
        return {b};
    }
    if (name == "UL_FTPSETTINGS") {
        QByteArray b;
        for (int i = 0; i < 3; ++i) {
            // A length byte cannot say more than 255: a longer text is cut there.
            const QByteArray text = argumentBytes(arguments, i).left(255);
            // Each text goes after a byte that gives its length, which is the layout parseULData
            // reads back.
            b.append(char(quint8(text.size())));
            b.append(text);
        }
        return {b};
    }
    return {};
}

} // namespace dataparsers
