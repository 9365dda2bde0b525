/*
 * Turns a value given as text into a ParameterValue whose type the caller has already set, then
 * checks it against the dictionary entry and against what the type's bytes can hold. The record is
 * written as the text is parsed, so it holds the parsed value even when a problem is returned.
 * Texts are checked by length and by the characters a code page can store, byte arrays as
 * hexadecimal, and numbers and times by range, by type and by the entry's items. fitsType,
 * typeRangeText, encodeValue and codepages come from the included headers.
 */
#include "valuecheck.h"

#include "parameterdictionary.h"

#include <QStringList>

#include <algorithm>

namespace {

// Gives the short type names used in messages; any type without a case is named "?".
const char *typeName(int type)
{
    switch (type) {
    case TypeUint32:
        return "uint32";
    case TypeUint16:
        return "uint16";
    case TypeUint8:
        return "uint8";
    case TypeDateTime:
        return "dt";
    case TypeDateTime2:
        return "dt2";
    case TypeDate3:
        return "date3";
    case TypeDate:
        return "date";
    default:
        return "?";
    }
}

// The VU would store only the bytes the type holds, that is another value: named with the
// type's whole range.
QString typeProblem(const ParameterValue &record)
{
    // An empty result means fitsType accepted the record; otherwise the message quotes record.time
    // for the dt2 and date types and record.value for all others, so callers must fill the field
    // that the type reads.
    if (fitsType(record))
        return {};
    return QStringLiteral("%1 does not fit the type %2, whose range is %3")
        .arg(record.type == TypeDateTime2 || record.type == TypeDate ? record.time : record.value)
        .arg(QLatin1String(typeName(record.type)), typeRangeText(record.type));
}

} // namespace

QString checkValue(const ParameterDictionary &dictionary, const DictionaryEntry &entry, const QString &text,
                   ParameterValue &record)
{
    bool ok = true;
    // The branch is chosen by record.type alone, so the caller must set it first; the entry only
    // supplies limits, items and the name.
    switch (record.type) {
    case TypeIa5:
    case TypeCpText: {
        record.text = text;
        const qint64 n = text.size();
        // "cptext" counts its code-page byte in the fixed length.
        const qint64 limit = entry.min > 0 ? entry.min - (record.type == TypeCpText ? 1 : 0) : -entry.min;
        // Checked before the length limit: the VIN is either empty or exactly 17 characters, so 16
        // characters fail here even where the limit would allow them.
        if (entry.name == u"VehicleIdentificationNumber" && n != 0 && n != 17)
            return QStringLiteral("17 characters needed, %1 given").arg(n);
        if (limit > 0 && n > limit)
            return QStringLiteral("at most %1 characters, %2 given").arg(limit).arg(n);
        if (record.type == TypeIa5) {
            for (QChar c : text) {
                uchar byte = 0;
                // Every character must map to a nonzero byte in code page 1251; the first one that
                // does not is named in the message.
                if (!codepages::fromUnicode(1251, c.unicode(), byte) || byte == 0)
                    return QStringLiteral("the character \"%1\" cannot be stored").arg(c);
            }
        } else {
            // Encoding a copy leaves record untouched; any nonzero result from encodeValue means
            // no code page fits.
            ParameterValue probe = record;
            if (encodeValue(dictionary, probe, false) != 0)
                return QStringLiteral("no code page holds every character of this text");
        }
        return {};
    }
    case TypeArray: {
        const QByteArray hex = text.toLatin1();
        record.raw = QByteArray::fromHex(hex);
        // fromHex passes over characters that are not hex digits, so the hex of the decoded bytes
        // must equal the input, ignoring case: "0g1f" decodes to fewer bytes and fails, as does
        // any odd length like "abc".
        if (hex.size() % 2 != 0 || record.raw.toHex().compare(hex, Qt::CaseInsensitive) != 0)
            return QStringLiteral("hexadecimal bytes needed");
        // A max of zero or less sets no byte limit.
        if (entry.max > 0 && record.raw.size() > entry.max)
            return QStringLiteral("at most %1 bytes, %2 given").arg(entry.max).arg(record.raw.size());
        return {};
    }
    case TypeDateTime:
    case TypeDateTime2:
    case TypeDate3:
    case TypeDate:
        // Base 0 takes decimal, "0x" hex and a leading 0 as octal, so "0x10" gives 16. Both time
        // and value are set because typeProblem reads one or the other by type.
        record.time = text.toLongLong(&ok, 0);
        record.value = record.time;
        if (!ok || record.time < 0)
            return QStringLiteral("seconds since 1970 needed");
        return typeProblem(record);
    case TypeSerial:
        return QStringLiteral("a serial number is never written");
    default: {
        // Also base 0; the dictionary range is checked first, then the type's range, then the
        // listed items.
        record.value = text.toLongLong(&ok, 0);
        if (!ok)
            return QStringLiteral("a whole number needed");
        if (record.value < entry.min || record.value > entry.max)
            return QStringLiteral("out of range %1 to %2").arg(entry.min).arg(entry.max);
        if (const QString problem = typeProblem(record); !problem.isEmpty())
            return problem; // a dictionary range wider than its type
        if (!entry.enumeration.isEmpty()) {
            // Items look like "value:label" separated by ';', and only the part before the first
            // ':' is compared: with "1:On;2:Off", 2 is listed and 3 is not.
            const QStringList items = entry.enumeration.split(QLatin1Char(';'), Qt::SkipEmptyParts);
            const bool listed = std::any_of(items.begin(), items.end(), [&](const QString &item) {
                return item.section(QLatin1Char(':'), 0, 0).toLongLong() == record.value;
            });
            if (!listed)
                return QStringLiteral("not one of the items %1").arg(entry.enumeration);
        }
        return {};
    }
    }
}
