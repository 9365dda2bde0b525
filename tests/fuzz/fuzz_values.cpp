// The value decoders and decodeReadAnswer: the data of a read answer decoded by the type the
// dictionary gives its identifier, in either byte order, and encoded back the way a write of
// the decoded value would be. A value read and written back unchanged reaches the VU as the
// bytes it came in: encode(decode(raw)) == raw for the fixed-width numbers and for texts in
// their field's form; a text that fits its field survives the round trip.
//
// Input: a type selector, a flags byte (byte order, channel, through decodeReadAnswer or the
// decoder directly), then the raw value bytes.

#include "codepages.h"
#include "fuzzsupport.h"
#include "parameterdictionary.h"
#include "tachosocket.h"

namespace {

constexpr int Ia5Width = 17;    // the dictionary's fixed field widths below
constexpr int CpTextWidth = 14; // code-page byte included

// An "ia5" field as a VU sends one: the full width, the text's bytes each a character of
// Windows-1251 (and its own encoding), zero bytes after the text and no blank at its end.
bool canonicalIa5(const QByteArray &raw)
{
    if (raw.size() != Ia5Width)
        return false;
    qsizetype end = raw.size();
    while (end > 0 && raw.at(end - 1) == '\0')
        --end;
    if (end > 0 && raw.at(end - 1) == ' ')
        return false;
    const codepages::Table &table = codepages::table(codepages::Cp1251);
    for (qsizetype i = 0; i < end; ++i) {
        const uchar byte = uchar(raw.at(i));
        const ushort unicode = table.toUnicode[byte];
        if (byte == 0 || unicode == 0 || table.fromUnicode.value(unicode, 0) != byte)
            return false;
    }
    return true;
}

// The value decoded, as a write would encode it; empty when the encoder refuses it.
QByteArray encodedAgain(const ParameterValue &decoded, bool bigEndian);

const ParameterDictionary &dictionary()
{
    // One identifier per type (the identifier is the type code), plus the real text widths.
    static const ParameterDictionary d = [] {
        ParameterDictionary built;
        const char *names[] = {"none",   "uint32", "uint16", "uint8", "sn",    "ia5",
                               "cptext", "array",  "dt",     "dt2",   "date3", "date"};
        for (int type = 1; type <= TypeDate; ++type)
            built.addParameter(type, QString("p%1").arg(type), names[type],
                               type == TypeIa5      ? 17
                               : type == TypeCpText ? 14
                                                    : 0,
                               0xFFFFFFFF, QString(), 0, 1);
        return built;
    }();
    return d;
}

QByteArray encodedAgain(const ParameterValue &decoded, bool bigEndian)
{
    ParameterValue copy = decoded;
    return encodeValue(dictionary(), copy, bigEndian) == 0 ? copy.raw : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    fuzz::Input in(data, size);
    const int type = in.byte() % (TypeDate + 2); // one past the last: a type without a decoder
    const uint8_t flags = in.byte();
    const bool bigEndian = flags & 0x01;
    const QByteArray raw = in.rest();

    ParameterValue record;
    int decoded = 1;
    if (flags & 0x02) {
        LinkResult result;
        result.type = TaskParameter;
        result.channel = bigEndian ? 1 : 0;
        result.answer = QByteArray("\x62\x00", 2) + char(type) + raw;
        decoded = decodeReadAnswer(result, dictionary(), record);
        FUZZ_CHECK(decoded == 0 || decoded == 1);
        if (decoded == 0) {
            FUZZ_CHECK(record.id == type);
            FUZZ_CHECK(record.raw == raw);
        }
    } else {
        record.type = type;
        record.id = type;
        record.raw = raw;
        decoded = decodeValue(record, bigEndian);
    }
    if (decoded == 0) {
        const int width = type == TypeUint32 ? 4 : type == TypeUint16 ? 2 : type == TypeUint8 ? 1 : 0;
        if (width > 0 && raw.size() == width)
            FUZZ_CHECK(encodedAgain(record, bigEndian) == raw);
        if (type == TypeIa5 && canonicalIa5(raw))
            FUZZ_CHECK(encodedAgain(record, bigEndian) == raw);
        if (type == TypeCpText && record.text.size() < CpTextWidth && !record.text.contains(QChar(0))) {
            const QByteArray again = encodedAgain(record, bigEndian);
            if (!again.isEmpty()) { // empty: no code page holds every character
                ParameterValue back;
                back.type = type;
                back.id = type;
                back.raw = again;
                FUZZ_CHECK(decodeValue(back, bigEndian) == 0);
                FUZZ_CHECK(back.text == record.text);
            }
        }
        // A time or date read from the VU and written back unchanged must reach the VU as the
        // same instant and offset.
        const bool timeType = type == TypeDateTime2 || type == TypeDate3 || type == TypeDate;
        const ParameterValue first = record;
        if (!timeType)
            record.gmtOffset = qint8(flags) * 15;
        if (encodeValue(dictionary(), record, bigEndian) == 0 && timeType) {
            ParameterValue again;
            again.type = type;
            again.id = type;
            again.raw = record.raw;
            FUZZ_CHECK(decodeValue(again, bigEndian) == 0);
            FUZZ_CHECK(again.time == first.time);
            FUZZ_CHECK(again.value == first.value);
            FUZZ_CHECK(type != TypeDateTime2 || again.gmtOffset == first.gmtOffset);
        }
    }
    (void)cp1251ToScriptText(raw, int(flags));
    (void)toCp1251(raw, (flags & 0x80) ? -1 : int(flags & 0x3F));
    return 0;
}
