#include "calibrationjson.h"

#include "calibrationfile.h"

#include <cctype>

namespace calibrationjson {
namespace {

void appendEscapedUnit(QByteArray &out, char16_t unit)
{
    static const char hex[] = "0123456789abcdef";
    out.append("\\u");
    out.append(hex[(unit >> 12) & 0xF]);
    out.append(hex[(unit >> 8) & 0xF]);
    out.append(hex[(unit >> 4) & 0xF]);
    out.append(hex[unit & 0xF]);
}

// JSON string of UTF-16 code units: valid characters as UTF-8, lone surrogates escaped.
void appendString(QByteArray &out, const QString &text)
{
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        // A high surrogate followed by a low one is a valid pair, so it goes out as one four-byte
        // UTF-8 character and i skips the low half. Testing i + 1 < n first keeps the lookahead
        // inside the string.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out.append(text.mid(i, 2).toUtf8());
            ++i;
        } else if (QChar::isSurrogate(u)) {
            appendEscapedUnit(out, u);
        } else if (u == u'"') {
            out.append("\\\"");
        } else if (u == u'\\') {
            out.append("\\\\");
        } else if (u == u'\n') {
            out.append("\\n");
        } else if (u == u'\r') {
            out.append("\\r");
        } else if (u == u'\t') {
            out.append("\\t");
        } else if (u < 0x20) {
            appendEscapedUnit(out, u);
        } else {
            out.append(QString(QChar(u)).toUtf8());
        }
    }
    out.append('"');
}

// Reads one line holding one JSON object. It keeps a reference to the line rather than a copy, so
// the line must outlive the parser. m_pos is the read cursor that every helper advances.
class LineParser
{
  public:
    explicit LineParser(const QByteArray &line) : m_s(line) {}

    // Accepts the members key, keyhex, int and text in any order, and a member given twice keeps
    // its last value. A trailing comma fails as a missing member name. Anything other than spaces,
    // tabs or \r after the closing brace also fails. On success, key holds keyhex's bytes when
    // that member was present, and otherwise key's UTF-8.
    bool parseEntry(QByteArray &key, qint64 &value, QString &text, QString &error)
    {
        bool haveKey = false, haveHex = false, haveInt = false, haveText = false;
        QByteArray hexKey;
        skipSpace();
        if (!expect('{'))
            return fail(error, QStringLiteral("expected '{'"));
        skipSpace();
        if (peek() == '}')
            return fail(error, QStringLiteral("empty object"));
        for (;;) {
            skipSpace();
            QString name;
            if (!parseString(name))
                return fail(error, QStringLiteral("expected a member name"));
            skipSpace();
            if (!expect(':'))
                return fail(error, QStringLiteral("expected ':'"));
            skipSpace();
            if (name == u"key") {
                QString k;
                if (!parseString(k))
                    return fail(error, QStringLiteral("\"key\" must be a string"));
                key = k.toUtf8();
                haveKey = true;
            } else if (name == u"keyhex") {
                QString h;
                if (!parseString(h))
                    return fail(error, QStringLiteral("\"keyhex\" must be a string"));
                const QByteArray latin = h.toLatin1();
                hexKey = QByteArray::fromHex(latin);
                // fromHex skips characters it cannot read, so the bytes are turned back into
                // lowercase hex and compared. "4A0b" passes as 0x4A 0x0B, while any other
                // character, including one toLatin1 could not map, breaks the match.
                if (hexKey.toHex() != latin.toLower())
                    return fail(error, QStringLiteral("\"keyhex\" is not hexadecimal"));
                haveHex = true;
            } else if (name == u"int") {
                if (!parseInteger(value))
                    return fail(error, QStringLiteral("\"int\" must be a 64-bit integer"));
                haveInt = true;
            } else if (name == u"text") {
                if (!parseString(text))
                    return fail(error, QStringLiteral("\"text\" must be a string"));
                haveText = true;
            } else {
                return fail(error, QStringLiteral("unknown member \"%1\"").arg(name));
            }
            skipSpace();
            if (expect(','))
                continue;
            if (expect('}'))
                break;
            return fail(error, QStringLiteral("expected ',' or '}'"));
        }
        skipSpace();
        if (m_pos != m_s.size())
            return fail(error, QStringLiteral("text after the object"));
        // key is required even when keyhex is present, because the writer always emits it; keyhex
        // then takes its place.
        if (!haveKey || !haveInt || !haveText)
            return fail(error, QStringLiteral("\"key\", \"int\" and \"text\" are required"));
        if (haveHex)
            key = hexKey;
        // The check runs after keyhex has replaced key, so a hex key that isStorableKey refuses
        // also fails here.
        if (!calibrationfile::isStorableKey(key))
            return fail(error, QStringLiteral("the key is empty or holds a zero byte"));
        return true;
    }

  private:
    static bool fail(QString &error, const QString &message)
    {
        error = message;
        return false;
    }
    // Returns '\0' past the end, which matches none of the characters the callers test for, so the
    // end of the line reads as a mismatch.
    char peek() const { return m_pos < m_s.size() ? m_s.at(m_pos) : '\0'; }
    bool expect(char c)
    {
        if (m_pos < m_s.size() && m_s.at(m_pos) == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    void skipSpace()
    {
        // \r is skipped so that lines ending in \r\n still parse; a newline never appears because
        // the caller splits on it.
        while (m_pos < m_s.size() && (m_s.at(m_pos) == ' ' || m_s.at(m_pos) == '\t' || m_s.at(m_pos) == '\r'))
            ++m_pos;
    }
    // Decodes the bytes gathered since the last escape. The text is appended even when it is
    // invalid, but the false result then fails parseString and the whole entry.
    bool flushRaw(QByteArray &raw, QString &out)
    {
        if (raw.isEmpty())
            return true;
        // Valid UTF-8 decodes and encodes back to the same bytes; anything else does not.
        const QString text = QString::fromUtf8(raw);
        const bool valid = text.toUtf8() == raw;
        out += text;
        raw.clear();
        return valid;
    }
    bool hexUnit(char16_t &unit)
    {
        if (m_s.size() - m_pos < 4)
            return false;
        bool ok = false;
        const uint v = m_s.mid(m_pos, 4).toUInt(&ok, 16);
        if (!ok)
            return false;
        for (int i = 0; i < 4; ++i) // toUInt accepts a sign or spaces; JSON does not
            if (!std::isxdigit(static_cast<unsigned char>(m_s.at(m_pos + i))))
                return false;
        m_pos += 4;
        unit = char16_t(v);
        return true;
    }
    // Raw bytes are collected and decoded in runs that end at each backslash or at the closing
    // quote, so an escape never splits a multi-byte character. Raw bytes below 0x20 and unknown
    // escapes fail, and a line that ends inside the string falls through to the final false.
    bool parseString(QString &out)
    {
        out.clear();
        if (!expect('"'))
            return false;
        QByteArray raw;
        while (m_pos < m_s.size()) {
            const char c = m_s.at(m_pos++);
            if (c == '"')
                return flushRaw(raw, out);
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c != '\\') {
                raw.append(c);
                continue;
            }
            if (!flushRaw(raw, out) || m_pos >= m_s.size())
                return false;
            const char e = m_s.at(m_pos++);
            switch (e) {
            case '"':
                out += u'"';
                break;
            case '\\':
                out += u'\\';
                break;
            case '/':
                out += u'/';
                break;
            case 'b':
                out += u'\b';
                break;
            case 'f':
                out += u'\f';
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'u': {
                char16_t unit = 0;
                if (!hexUnit(unit))
                    return false;
                out += QChar(unit);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    // Takes an optional minus and then 1 to 19 decimal digits; 19 is the digit count of the
    // largest qint64. toLongLong's ok flag still rejects 9223372036854775808. A plus sign,
    // fraction or exponent is not accepted: "1.5" stops at the dot and then fails as a missing ','
    // or '}'.
    bool parseInteger(qint64 &value)
    {
        const qsizetype start = m_pos;
        if (peek() == '-')
            ++m_pos;
        const qsizetype digits = m_pos;
        while (m_pos < m_s.size() && m_s.at(m_pos) >= '0' && m_s.at(m_pos) <= '9')
            ++m_pos;
        if (m_pos == digits || m_pos - digits > 19)
            return false;
        bool ok = false;
        value = m_s.mid(start, m_pos - start).toLongLong(&ok, 10);
        return ok;
    }

    const QByteArray &m_s;
    qsizetype m_pos = 0;
};

} // namespace

QByteArray toJsonLines(const calibrationfile &file)
{
    QByteArray out;
    for (const auto &[key, record] : file.entries()) {
        const QString keyText = QString::fromUtf8(key);
        out.append("{\"key\": ");
        appendString(out, keyText);
        // A key whose bytes do not survive a UTF-8 round trip also gets keyhex. "key" is still
        // written, in its decoded form, because the reader requires it.
        if (keyText.toUtf8() != key) {
            out.append(", \"keyhex\": \"");
            out.append(key.toHex());
            out.append('"');
        }
        out.append(", \"int\": ");
        out.append(QByteArray::number(record.value));
        out.append(", \"text\": ");
        appendString(out, record.text);
        out.append("}\n");
    }
    return out;
}

bool fromJsonLines(const QByteArray &json, calibrationfile &file, QString *error)
{
    // The file is emptied first, so afterwards it holds only what the lines give.
    file.clear();
    const QList<QByteArray> lines = json.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // trimmed() treats spaces, tabs and \r as blank, so the empty piece after the final
        // newline and CRLF blank lines are skipped.
        if (lines.at(i).trimmed().isEmpty())
            continue;
        QByteArray key;
        qint64 value = 0;
        QString text;
        QString message;
        LineParser parser(lines.at(i));
        if (!parser.parseEntry(key, value, text, message)) {
            // Entries stored from earlier lines are dropped again so that a failure leaves the
            // file empty. i + 1 makes the reported line numbers one-based.
            file.clear();
            if (error)
                *error = QStringLiteral("line %1: %2").arg(i + 1).arg(message);
            return false;
        }
        file.setValue(key, text, value);
    }
    return true;
}

} // namespace calibrationjson
