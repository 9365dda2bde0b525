// Conversions between the scripts' UTF-8 strings, the program's 16-bit texts and the
// VU's single-byte Windows-1251 texts. Pure; any thread.

#include "codepages.h"
#include "parameterdictionary.h"

namespace {

bool isContinuation(uchar b)
{
    return (b & 0xC0) == 0x80;
}

} // namespace

// Well-formed UTF-8 decodes exactly (characters beyond the 16-bit range become surrogate
// pairs). A byte sequence that is not UTF-8 falls back to the two-byte rule the scripts have
// always been read with: a byte with the high bit set takes the next byte with it.
QString fromScriptText(const QByteArray &bytes)
{
    QString text;
    text.reserve(bytes.size());
    const int n = int(bytes.size());
    int i = 0;
    while (i < n) {
        const uchar lead = uchar(bytes[i]);
        if (lead < 0x80) {
            text.append(QChar(lead));
            ++i;
            continue;
        }
        int length = 0;
        char32_t cp = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            cp = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            cp = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            cp = lead & 0x07;
        }
        bool wellFormed = length > 0 && i + length <= n;
        for (int k = 1; wellFormed && k < length; ++k) {
            const uchar b = uchar(bytes[i + k]);
            wellFormed = isContinuation(b);
            cp = (cp << 6) | (b & 0x3F);
        }
        if (wellFormed) {
            static constexpr char32_t MinOf[] = {0, 0, 0x80, 0x800, 0x10000};
            wellFormed = cp >= MinOf[length] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        }
        if (wellFormed) {
            for (QChar c : QChar::fromUcs4(cp))
                text.append(c);
            i += length;
            continue;
        }
        if (i + 1 >= n)
            break; // a lead byte cut off at the end carries no character
        const uchar next = uchar(bytes[i + 1]);
        text.append(QChar(ushort(((lead << 6) & 0x7FF) | (next & 0x3F))));
        i += 2;
    }
    return text;
}

// Exact UTF-8 (lone surrogates become "?"); for U+0000 to U+007F and U+0400 to U+07FF,
// Cyrillic included, these are the one- and two-byte forms the scripts expect.
QByteArray toScriptText(const QString &text)
{
    return text.toUtf8();
}

QByteArray toCp1251(const QByteArray &scriptText, int maxLength)
{
    const QString text = fromScriptText(scriptText);
    const qsizetype n = maxLength < 0 ? text.size() : std::min<qsizetype>(maxLength, text.size());
    QByteArray out;
    out.reserve(n + 1);
    for (qsizetype i = 0; i < n; ++i) {
        uchar byte = ' ';
        if (!codepages::fromUnicode(codepages::Cp1251, text[i].unicode(), byte))
            byte = ' ';
        out.append(char(byte));
    }
    return out; // QByteArray keeps its 0 terminator after the data
}

QByteArray cp1251ToScriptText(const QByteArray &bytes, int maxLength)
{
    const qsizetype limit = maxLength < 0 ? bytes.size() : std::min<qsizetype>(maxLength, bytes.size());
    QString text;
    for (qsizetype i = 0; i < limit && bytes[i] != '\0'; ++i)
        text.append(QChar(codepages::toUnicode(codepages::Cp1251, uchar(bytes[i]))));
    return toScriptText(text);
}
