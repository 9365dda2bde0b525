// The value codecs of the parameter dictionary: raw VU bytes <-> number, time and text.
// Pure functions over the record; any thread may call them once the code-page tables are
// loaded. Every decoder reads only the bytes present, so a short answer decodes from what
// arrived.

#include "codepages.h"
#include "parameterdictionary.h"

#include <QDateTime>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

constexpr qint64 SecondsPerDay = 86400;
constexpr int MaxTextBytes = 65535; // longer fixed lengths are nonsense from a data file
constexpr int IsoPages = 11;

uchar byteAt(const QByteArray &raw, int i)
{
    return i < raw.size() ? uchar(raw[i]) : 0;
}

quint64 readUnsigned(const QByteArray &raw, int maxBytes, bool bigEndian)
{
    const int n = std::min<int>(maxBytes, int(raw.size()));
    quint64 v = 0;
    for (int i = 0; i < n; ++i) {
        if (bigEndian)
            v = (v << 8) | uchar(raw[i]);
        else
            v |= quint64(uchar(raw[i])) << (8 * i);
    }
    return v;
}

void appendUnsigned(QByteArray &raw, quint64 v, int bytes, bool bigEndian)
{
    for (int i = 0; i < bytes; ++i) {
        const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
        raw.append(char((v >> shift) & 0xFF));
    }
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64 &y, int &m, int &d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool validDate(qint64 y, int m, int d)
{
    static constexpr int DaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= DaysIn[m - 1] + (m == 2 && leap ? 1 : 0);
}

// The instant in UTC; false when its year does not fit the broken-down form.
bool toBrokenDown(qint64 t, BrokenDownTime &out, qint64 *fullYear = nullptr)
{
    qint64 days = t / SecondsPerDay;
    qint64 rest = t % SecondsPerDay;
    if (rest < 0) {
        rest += SecondsPerDay;
        --days;
    }
    qint64 y = 0;
    int m = 0;
    int d = 0;
    civilFromDays(days, y, m, d);
    if (fullYear)
        *fullYear = y;
    if (y < -9999 || y > 99999)
        return false;
    out.year = int(y);
    out.month = m;
    out.day = d;
    out.hours = int(rest / 3600);
    out.minutes = int(rest / 60 % 60);
    out.seconds = int(rest % 60);
    return true;
}

void setTime(ParameterValue &record, qint64 t)
{
    record.value = t;
    record.time = t;
    toBrokenDown(t, record.brokenDown);
}

// A date that does not exist (month 0, 31 February...) decodes to time 0 with the
// broken-down time cleared, as an unset date does.
void setNoTime(ParameterValue &record)
{
    record.value = 0;
    record.time = 0;
    record.brokenDown = BrokenDownTime();
}

// Reads up to two decimal digits after optional blanks, as scanf's "%02u" does.
bool scanTwoDigits(const QByteArray &s, int &pos, int &out)
{
    while (pos < s.size() && (s[pos] == ' ' || (s[pos] >= '\t' && s[pos] <= '\r')))
        ++pos;
    int digits = 0;
    out = 0;
    while (digits < 2 && pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        out = out * 10 + (s[pos] - '0');
        ++pos;
        ++digits;
    }
    return digits > 0;
}

// Fixed-length texts reach us padded: zero bytes ("ia5") or blanks ("cptext") fill the field.
// The padding is no part of the text: it would travel into the page, file names, the database
// and the certificate. The encoder pads again to the field's length. Only padding bytes go
// (a byte that merely has no mapping stays, as its code 0).
QByteArray withoutPadding(const QByteArray &raw)
{
    qsizetype n = raw.size();
    while (n > 0 && (raw.at(n - 1) == '\0' || raw.at(n - 1) == ' '))
        --n;
    return raw.left(n);
}

QString mapBytes(const QByteArray &bytes, int from, int page)
{
    QString text;
    text.reserve(std::max<int>(0, int(bytes.size()) - from));
    for (int i = from; i < bytes.size(); ++i)
        text.append(QChar(codepages::toUnicode(page, uchar(bytes[i]))));
    return text;
}

void decodeDateTime2(ParameterValue &record, bool bigEndian)
{
    const QByteArray &r = record.raw;
    const int seconds = byteAt(r, 0) / 4;
    const int minutes = byteAt(r, 1);
    const int hours = byteAt(r, 2);
    const int month = byteAt(r, 3);
    const int day = (int(byteAt(r, 4)) - 1) / 4 + 1;
    const int year = 1985 + byteAt(r, 5);
    // A missing offset byte counts as an offset of 0 in its coding.
    const int absent = bigEndian ? 125 : 0;
    int m = r.size() > 6 ? int(uchar(r[6])) : absent;
    int h = r.size() > 7 ? int(uchar(r[7])) : absent;
    if (bigEndian) {
        m -= 125;
        h -= 125;
    } else if (h >= 128 || (h == 0 && m > 127)) {
        // Family 1 stores the offset as two's-complement bytes.
        if (m != 0)
            m -= 256;
        if (h != 0)
            h -= 256;
    }
    record.gmtOffset = h * 60 + m;
    if (!validDate(year, month, day)) {
        setNoTime(record);
        return;
    }
    setTime(record, daysFromCivil(year, month, day) * SecondsPerDay + hours * 3600 + minutes * 60 + seconds);
}

void decodeDate3(ParameterValue &record)
{
    QByteArray s = record.raw;
    const int nul = s.indexOf('\0');
    if (nul >= 0)
        s.truncate(nul);
    int pos = 0;
    int y = 0;
    int m = 0;
    int d = 0;
    record.gmtOffset = 0;
    const bool parsed = scanTwoDigits(s, pos, y) && scanTwoDigits(s, pos, m) && scanTwoDigits(s, pos, d);
    if (!parsed || (y == 0 && m == 0 && d == 0)) {
        setNoTime(record);
        return;
    }
    const int year = y < 50 ? 2000 + y : 1900 + y;
    if (!validDate(year, m, d)) {
        setNoTime(record);
        return;
    }
    setTime(record, daysFromCivil(year, m, d) * SecondsPerDay);
}

void decodeDate(ParameterValue &record)
{
    const QByteArray &r = record.raw;
    const int month = byteAt(r, 0);
    const int dayByte = byteAt(r, 1);
    const int day = dayByte == 0 ? 1 : (dayByte - 1) / 4 + 1;
    const int year = 1985 + byteAt(r, 2);
    record.gmtOffset = 0;
    if (!validDate(year, month, day)) {
        setNoTime(record);
        return;
    }
    setTime(record, daysFromCivil(year, month, day) * SecondsPerDay);
}

int encodeIa5(const DictionaryEntry *entry, ParameterValue &record)
{
    qint64 length = record.text.size();
    if (entry && entry->min != 0)
        length = std::clamp<qint64>(entry->min, -MaxTextBytes, MaxTextBytes);
    auto mapped = [&](qint64 i) -> char {
        uchar byte = 0;
        if (i < record.text.size() &&
            !codepages::fromUnicode(codepages::Cp1251, record.text[i].unicode(), byte))
            byte = 0;
        return char(byte);
    };
    if (length > 0) {
        for (qint64 i = 0; i < length; ++i)
            record.raw.append(mapped(i));
    } else if (length < 0) {
        const qint64 n = std::min<qint64>(-length, record.text.size());
        for (qint64 i = 0; i < n; ++i)
            record.raw.append(mapped(i));
        if (n == 0)
            record.raw.append('\0');
    }
    return 0;
}

int encodeCpText(const DictionaryEntry *entry, ParameterValue &record)
{
    for (int page = 1; page <= IsoPages; ++page) {
        QByteArray bytes(1, '\0'); // the code-page byte, set below
        bool all = true;
        for (QChar c : record.text) {
            uchar byte = 0;
            if (!codepages::fromUnicode(page, c.unicode(), byte)) {
                all = false;
                break;
            }
            bytes.append(char(byte));
        }
        if (!all)
            continue;
        const qint64 fixed = entry ? std::clamp<qint64>(entry->min, -MaxTextBytes, MaxTextBytes) : 0;
        if (fixed > 0) {
            const int n = int(fixed);
            if (bytes.size() > n)
                bytes.truncate(n);
            else
                bytes.append(QByteArray(n - bytes.size(), ' '));
        } else if (fixed < 0) {
            // A negative length is an upper bound, as for "ia5"; the code-page byte stays.
            const int n = int(-fixed);
            bytes.truncate(std::max(1, n));
        }
        bytes[0] = char(page);
        record.raw = bytes;
        return 0;
    }
    return 1;
}

// The two offset bytes of "dt2": hours and minutes, each plus 125 for the big-endian families,
// two's complement for family 1. An offset whose hours byte cannot carry it is refused (as a
// wrapped byte would give the VU another offset).
bool offsetBytes(int gmtOffset, bool bigEndian, char &minutes, char &hours)
{
    const int h = gmtOffset / 60;
    const int m = gmtOffset % 60;
    const int bias = bigEndian ? 125 : 0;
    if (h + bias < (bigEndian ? 0 : -128) || h + bias > (bigEndian ? 255 : 127))
        return false;
    minutes = char(m + bias);
    hours = char(h + bias);
    return true;
}

constexpr qint64 FirstYearByteYear = 1985;
constexpr qint64 LastYearByteYear = 1985 + 255;
// "date3" keeps two year digits, read back as 1950 to 2049.
constexpr qint64 FirstTwoDigitYear = 1950;
constexpr qint64 LastTwoDigitYear = 2049;

bool yearByte(qint64 year, char &out)
{
    if (year < FirstYearByteYear || year > LastYearByteYear)
        return false; // not representable: never write a wrapped year to the device
    out = char(year - FirstYearByteYear);
    return true;
}

// The first and the last instant (UTC) whose year lies in [firstYear, lastYear].
std::pair<qint64, qint64> yearSpan(qint64 firstYear, qint64 lastYear)
{
    return {daysFromCivil(firstYear, 1, 1) * SecondsPerDay,
            daysFromCivil(lastYear + 1, 1, 1) * SecondsPerDay - 1};
}

// The inclusive range of record.value (numbers, "dt", "date3") or record.time ("dt2", "date")
// that the type's bytes can carry; false for types without such a range.
bool numericRange(int type, qint64 &low, qint64 &high)
{
    switch (type) {
    case TypeUint32:
    case TypeDateTime:
        low = 0;
        high = 0xFFFFFFFFLL;
        return true;
    case TypeUint16:
        low = 0;
        high = 0xFFFF;
        return true;
    case TypeUint8:
        low = 0;
        high = 0xFF;
        return true;
    case TypeDateTime2:
    case TypeDate:
        std::tie(low, high) = yearSpan(FirstYearByteYear, LastYearByteYear);
        return true;
    case TypeDate3:
        std::tie(low, high) = yearSpan(FirstTwoDigitYear, LastTwoDigitYear);
        return true;
    default:
        return false;
    }
}

qint64 rangedField(const ParameterValue &record)
{
    return record.type == TypeDateTime2 || record.type == TypeDate ? record.time : record.value;
}

} // namespace

bool fitsType(const ParameterValue &record)
{
    qint64 low = 0;
    qint64 high = 0;
    if (!numericRange(record.type, low, high))
        return true;
    const qint64 v = rangedField(record);
    if (record.type == TypeDate3 && v == 0)
        return true; // the unset date: six zero digits
    return v >= low && v <= high;
}

QString typeRangeText(int type)
{
    qint64 low = 0;
    qint64 high = 0;
    if (!numericRange(type, low, high))
        return {};
    const auto when = [](qint64 t, const char *format) {
        return QDateTime::fromSecsSinceEpoch(t, Qt::UTC).toString(QLatin1String(format));
    };
    switch (type) {
    case TypeDateTime:
        return QStringLiteral("%1 to %2 (%3 to %4 UTC)")
            .arg(low)
            .arg(high)
            .arg(when(low, "yyyy-MM-dd HH:mm:ss"), when(high, "yyyy-MM-dd HH:mm:ss"));
    case TypeDateTime2:
    case TypeDate:
    case TypeDate3:
        return QStringLiteral("%1 to %2 (%3 to %4 UTC)")
            .arg(low)
            .arg(high)
            .arg(when(low, "yyyy-MM-dd"), when(high, "yyyy-MM-dd"));
    default:
        return QStringLiteral("%1 to %2").arg(low).arg(high);
    }
}

int decodeValue(ParameterValue &record, bool bigEndian)
{
    const QByteArray &raw = record.raw;
    switch (record.type) {
    case TypeUint32:
    case TypeUint16:
    case TypeUint8: {
        // All three read what arrived, up to four bytes: a VU may answer a parameter wider
        // than the dictionary says (VUSensorUsage is four bytes on most hardware).
        record.value = qint64(readUnsigned(raw, 4, bigEndian));
        record.text.clear();
        return 0;
    }
    case TypeSerial: {
        const quint64 v = readUnsigned(raw, 8, false);
        record.value = qint64(v);
        record.text = QString::asprintf("%08X%08X", uint(v >> 32), uint(v & 0xFFFFFFFFu));
        return 0;
    }
    case TypeIa5:
        record.text = mapBytes(withoutPadding(raw), 0, codepages::Cp1251);
        return 0;
    case TypeCpText: {
        record.text.clear();
        if (raw.size() < 2)
            return 0;
        const int n = qint8(raw[0]);
        record.text = mapBytes(withoutPadding(raw), 1, n > 0 ? std::min(n, IsoPages) : 1);
        return 0;
    }
    case TypeArray: {
        QString text;
        text.reserve(raw.size());
        for (char c : raw)
            text.append(QChar(ushort(qint16(qint8(c)))));
        record.text = text;
        return 0;
    }
    case TypeDateTime:
        setTime(record, qint64(readUnsigned(raw, 4, false)));
        record.gmtOffset = 0;
        return 0;
    case TypeDateTime2:
        decodeDateTime2(record, bigEndian);
        return 0;
    case TypeDate3:
        decodeDate3(record);
        return 0;
    case TypeDate:
        decodeDate(record);
        return 0;
    default:
        return 1;
    }
}

int encodeValue(const ParameterDictionary &dictionary, ParameterValue &record, bool bigEndian)
{
    if (record.type != TypeArray)
        record.raw.clear();
    // A value the type's bytes cannot carry would reach the VU cut to those bytes (another
    // number, another date): it is refused instead.
    if (!fitsType(record))
        return 1;
    const DictionaryEntry *entry = dictionary.findParameter(record.id);
    switch (record.type) {
    case TypeUint32:
        appendUnsigned(record.raw, quint64(record.value), 4, bigEndian);
        return 0;
    case TypeUint16:
        appendUnsigned(record.raw, quint64(record.value), 2, bigEndian);
        return 0;
    case TypeUint8:
        appendUnsigned(record.raw, quint64(record.value), 1, bigEndian);
        return 0;
    case TypeDateTime:
        appendUnsigned(record.raw, quint64(record.value), 4, false);
        return 0;
    case TypeIa5:
        return encodeIa5(entry, record);
    case TypeCpText:
        return encodeCpText(entry, record);
    case TypeArray:
        if (record.raw.isEmpty())
            record.raw.append('\0');
        return 0;
    case TypeDateTime2: {
        BrokenDownTime t;
        qint64 year = 0;
        char y = 0;
        char offsetMinutes = 0;
        char offsetHours = 0;
        if (!toBrokenDown(record.time, t, &year) || !yearByte(year, y) ||
            !offsetBytes(record.gmtOffset, bigEndian, offsetMinutes, offsetHours))
            return 1;
        record.raw.append(char(t.seconds * 4));
        record.raw.append(char(t.minutes));
        record.raw.append(char(t.hours));
        record.raw.append(char(t.month));
        record.raw.append(char(t.day * 4));
        record.raw.append(y);
        record.raw.append(offsetMinutes);
        record.raw.append(offsetHours);
        return 0;
    }
    case TypeDate3: {
        if (record.value == 0) {
            record.raw = QByteArray(6, '\0');
            return 0;
        }
        BrokenDownTime t;
        if (!toBrokenDown(record.value, t))
            return 1;
        record.raw =
            QString::asprintf("%02u%02u%02u", uint((t.year % 100 + 100) % 100), uint(t.month), uint(t.day))
                .toLatin1();
        return 0;
    }
    case TypeDate: {
        BrokenDownTime t;
        qint64 year = 0;
        char y = 0;
        if (!toBrokenDown(record.time, t, &year) || !yearByte(year, y))
            return 1;
        record.raw.append(char(t.month));
        record.raw.append(char(t.day * 4 - 3));
        record.raw.append(y);
        return 0;
    }
    default:
        return 1; // "sn" and unknown types have no encoder
    }
}
