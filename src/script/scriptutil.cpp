/*
 * Pure conversions behind several script functions, each standing alone with no state between
 * calls. Text tables and numbers are parsed by hand, and times go through the C library's
 * local-time conversion or QTimeZone. Only appendGpsLine touches the file system, rewriting the
 * GPS file whole through QSaveFile.
 */
#include "scriptutil.h"

#include "languagetexts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>

#include <ctime>

namespace scriptutil {

QByteArray enumerationLabel(const QByteArray &enumeration, quint32 value)
{
    const qsizetype n = enumeration.size();
    qsizetype i = 0;
    while (i < n) {
        quint32 key = 0;
        // Every non-digit before ':' is skipped, so " 2 " reads as 2 and a key with no digits
        // reads as 0. The first matching entry wins: for "1:On;2:Off" and value 2 the result is
        // "Off".
        while (i < n && enumeration[i] != ':') {
            const char c = enumeration[i];
            if (c >= '0' && c <= '9')
                key = key * 10 + quint32(c - '0');
            ++i;
        }
        if (i >= n)
            break; // a key without its label
        ++i;       // ':'
        const qsizetype labelStart = i;
        while (i < n && enumeration[i] != ';')
            ++i;
        const QByteArray label = enumeration.mid(labelStart, i - labelStart);
        if (i < n)
            ++i; // ';'
        if (key == value)
            return label.startsWith('$') ? translateUtf8(label) : label;
    }
    return {};
}

qint64 addLocalYears(qint64 time, int years)
{
    const std::time_t when = std::time_t(time);
    std::tm local{};
    if (!localtime_r(&when, &local))
        return time;
    local.tm_year += years;
    // A 29 February always becomes 28 February, even when the target year is a leap year, so
    // adding 4 years also lands on the 28th.
    if (local.tm_mon == 1 && local.tm_mday == 29)
        local.tm_mday = 28;
    // -1 lets mktime decide daylight saving for the new date, which keeps the wall-clock hour when
    // the offset differs between the two dates.
    local.tm_isdst = -1;
    return qint64(std::mktime(&local));
}

int standardOffsetMinutes()
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    // The offset is in seconds: a zone three hours east of UTC gives 10800, so 180.
    return zone.standardTimeOffset(QDateTime::currentDateTimeUtc()) / 60;
}

QByteArray gpsLine(qint64 time, double latitude, double longitude, const QByteArray &speed)
{
    // H has no leading zero, so time 3661 gives the clock part 1:01:01. A latitude of 55.5 becomes
    // 55.50000000.
    const QString when =
        QDateTime::fromSecsSinceEpoch(time, Qt::UTC).toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    return QStringLiteral("%1;%2;%3;%4\n")
        .arg(when, QString::number(latitude, 'f', 8), QString::number(longitude, 'f', 8),
             QString::fromUtf8(speed))
        .toUtf8();
}

bool appendGpsLine(const QString &path, const QByteArray &line)
{
    QByteArray content;
    QFile existing(path);
    if (existing.exists()) {
        // A file the user cannot append to is left alone, not replaced.
        if (!QFileInfo(path).isWritable() || !existing.open(QIODevice::ReadOnly))
            return false;
        content = existing.readAll();
        if (existing.error() != QFileDevice::NoError)
            return false;
        existing.close();
    }
    // Missing and empty files both start with the header. The whole content is rewritten on every
    // call, so each append costs the size of the file.
    if (content.isEmpty())
        content = QByteArrayLiteral("Time;Lat;Lng;Speed\n");
    content += line;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QByteArray workshopNumberData(const QString &number)
{
    // Leading blanks and a sign are accepted, the digits after them read until the first
    // other character, as the C library's conversion does.
    const QString text = number.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    quint32 value = 0;
    // isDigit also accepts non-ASCII digits, hence the check below 128. The value wraps modulo
    // 2^32, and a minus sign takes its two's complement.
    for (; i < text.size() && text[i].isDigit() && text[i].unicode() < 128; ++i)
        value = value * 10 + quint32(text[i].unicode() - '0');
    if (negative)
        value = quint32(0) - value;
    QByteArray data(10, '\0');
    // Only the low 16 bits are kept: "1234abc" gives 1234, bytes 0x04 and 0xD2, while "-1" gives
    // 0xFF and 0xFF.
    data[0] = char((value >> 8) & 0xFF);
    data[1] = char(value & 0xFF);
    return data;
}

} // namespace scriptutil
