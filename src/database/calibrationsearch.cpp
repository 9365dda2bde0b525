#include "calibrationsearch.h"

#include "base64values.h"
#include "calibrationindex.h"
#include "daytexts.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

// Writes the search form of one stored text (Base64 of UTF-8) at out, in UTF-8: spaces
// dropped, in lower case; gives the end of what it wrote. At most three bytes per four stored
// bytes. Only for the texts whose search form is plain to make here: strict Base64 of ASCII
// and of the Russian alphabet (U+0400..U+045F), whose lower case is one fixed step and keeps
// its two bytes. Null for anything else (what was written is then dropped): the caller builds
// that row the general way, so every row gets exactly the text QString::toLower gives.
// Writes through a pointer: a call per character was most of the build's time.
char *writePlain(QByteArrayView stored, char *out)
{
    const qsizetype n = stored.size();
    if (n % 4 != 0)
        return nullptr;
    const auto *in = reinterpret_cast<const unsigned char *>(stored.data());
    int pendingLead = 0; // the first byte of a two-byte UTF-8 sequence, waiting for its second
    auto put = [&](unsigned char byte) {
        if (pendingLead) {
            if ((byte & 0xC0) != 0x80)
                return false;
            char16_t c = char16_t(((pendingLead & 0x1F) << 6) | (byte & 0x3F));
            pendingLead = 0;
            if (c >= 0x410 && c <= 0x42F)
                c = char16_t(c + 0x20);
            else if (c >= 0x400 && c <= 0x40F)
                c = char16_t(c + 0x50);
            else if (c < 0x430 || c > 0x45F)
                return false;
            *out++ = char(0xC0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3F));
            return true;
        }
        if (byte < 0x80) {
            if (byte == ' ')
                return true;
            if (byte >= 'A' && byte <= 'Z')
                byte = byte + ('a' - 'A');
            *out++ = char(byte);
            return true;
        }
        if (byte == 0xD0 || byte == 0xD1) {
            pendingLead = byte;
            return true;
        }
        return false;
    };
    for (qsizetype i = 0; i < n; i += 4) {
        const int a = Base64Values[in[i]], b = Base64Values[in[i + 1]];
        if (a < 0 || b < 0)
            return nullptr;
        const bool last = i + 4 == n;
        const bool pad2 = last && in[i + 2] == '=' && in[i + 3] == '=';
        const bool pad1 = last && !pad2 && in[i + 3] == '=';
        const int c = pad2 ? 0 : Base64Values[in[i + 2]];
        const int d = pad1 || pad2 ? 0 : Base64Values[in[i + 3]];
        if (c < 0 || d < 0)
            return nullptr;
        const quint32 bits = quint32(a) << 18 | quint32(b) << 12 | quint32(c) << 6 | quint32(d);
        if (!put(static_cast<unsigned char>(bits >> 16)))
            return nullptr;
        if (!pad2 && !put(static_cast<unsigned char>(bits >> 8)))
            return nullptr;
        if (!pad1 && !pad2 && !put(static_cast<unsigned char>(bits)))
            return nullptr;
    }
    return pendingLead == 0 ? out : nullptr;
}

// The same for a date text: at most its own length.
char *writePlainDate(const QString &day, char *out)
{
    for (const QChar c : day) {
        if (c.unicode() >= 0x80 || (c >= u'A' && c <= u'Z'))
            return nullptr;
        if (c != u' ')
            *out++ = char(c.unicode());
    }
    return out;
}

} // namespace

calibrationsearch calibrationsearch::buildRows(const calibrationindex &index, int first, int end,
                                               const std::atomic_bool &cancel)
{
    calibrationsearch search;
    search.m_ends.reserve(size_t(end - first));
    // Three bytes per four stored bytes of the four texts and two dates of ten characters per
    // row: what the plain way can write; grown if the rows built the general way need more.
    qsizetype bound = 0;
    for (int row = first; row < end; ++row) {
        const calibrationindex::Row &r = index.row(row);
        bound += qsizetype(r.ends[calibrationindex::OrderMaster] - r.begin) / 4 * 3 + 20;
    }
    search.m_texts.resize(bound);
    qsizetype used = 0;
    const auto room = [&search, &used](qsizetype bytes) {
        if (search.m_texts.size() - used < bytes)
            search.m_texts.resize(std::max(search.m_texts.size() * 2, used + bytes));
        return search.m_texts.data() + used;
    };
    daytexts days;
    QString text; // a row built the general way, its buffer used again for every such row
    QByteArray utf8;
    for (int row = first; row < end; ++row) {
        if (((row - first) & 1023) == 0 && cancel.load(std::memory_order_relaxed))
            break;
        const calibrationindex::Row &r = index.row(row);
        const QByteArrayView orderNo = index.stored(row, calibrationindex::OrderNo);
        const QByteArrayView customer = index.stored(row, calibrationindex::CustomerName);
        const QByteArrayView master = index.stored(row, calibrationindex::OrderMaster);
        const QByteArrayView vehicle = index.stored(row, calibrationindex::VehicleRegistrationNumber);
        const QString &orderDate = days.text(r.OrderDate);
        const QString &nextDate = days.text(r.NextCalibrationDate);
        char *const start = room((orderNo.size() + customer.size() + master.size() + vehicle.size()) / 4 * 3 +
                                 orderDate.size() + nextDate.size());
        char *out = writePlain(orderNo, start);
        if (out)
            out = writePlain(customer, out);
        if (out)
            out = writePlain(master, out);
        if (out)
            out = writePlain(vehicle, out);
        if (out)
            out = writePlainDate(orderDate, out);
        if (out)
            out = writePlainDate(nextDate, out);
        if (!out) {
            text.resize(0);
            text += index.text(row, calibrationindex::OrderNo);
            text += index.text(row, calibrationindex::CustomerName);
            text += index.text(row, calibrationindex::OrderMaster);
            text += index.text(row, calibrationindex::VehicleRegistrationNumber);
            text += orderDate;
            text += nextDate;
            text = pattern(std::move(text));
            utf8 = text.toUtf8();
            out = std::copy_n(utf8.constData(), utf8.size(), room(utf8.size()));
        }
        used = out - search.m_texts.constData();
        search.m_ends.push_back(used);
    }
    search.m_texts.truncate(used);
    for (const char c : std::as_const(search.m_texts))
        ++search.m_byteCounts[static_cast<unsigned char>(c)];
    return search;
}

calibrationsearch calibrationsearch::build(const calibrationindex &index, const std::atomic_bool &cancel)
{
    // The rows in two halves, the second on a thread of its own: the list waits for these
    // texts when a key is typed soon after opening, and a second core halves that wait.
    const int rows = index.size();
    const int half = rows >= 8192 && std::thread::hardware_concurrency() >= 2 ? rows / 2 : rows;
    calibrationsearch tail;
    std::thread helper;
    if (half < rows)
        helper = std::thread([&] { tail = buildRows(index, half, rows, cancel); });
    calibrationsearch search = buildRows(index, 0, half, cancel);
    if (helper.joinable()) {
        helper.join();
        // Stopped early, the search holds the rows before the first one left out.
        if (search.size() == half) {
            const qsizetype offset = search.m_texts.size();
            search.m_texts.reserve(offset + tail.m_texts.size());
            search.m_texts += tail.m_texts;
            search.m_ends.reserve(search.m_ends.size() + tail.m_ends.size());
            for (const qsizetype end : tail.m_ends)
                search.m_ends.push_back(offset + end);
            for (size_t b = 0; b < search.m_byteCounts.size(); ++b)
                search.m_byteCounts[b] += tail.m_byteCounts[b];
        }
    }
    search.m_texts.squeeze();
    return search;
}

QString calibrationsearch::pattern(QString typed)
{
    typed.remove(QLatin1Char(' '));
    return std::move(typed).toLower();
}

std::vector<char> calibrationsearch::rowsContaining(QStringView typed) const
{
    std::vector<char> found(m_ends.size(), typed.isEmpty() ? 1 : 0);
    if (typed.isEmpty())
        return found;
    // Both in UTF-8: a whole character's bytes are found only where that character starts,
    // so a match of the bytes is a match of the characters.
    const QByteArray pattern = typed.toUtf8();
    const qsizetype length = pattern.size();
    // The search runs from one place of the pattern's rarest byte in the texts to the next
    // (memchr), and compares the whole pattern there: the lead byte of a Russian letter, or
    // a digit of the dates, would stop it at almost every other byte.
    qsizetype anchor = 0;
    for (qsizetype i = 1; i < length; ++i)
        if (m_byteCounts[static_cast<unsigned char>(pattern[i])] <=
            m_byteCounts[static_cast<unsigned char>(pattern[anchor])])
            anchor = i;
    const char *const texts = m_texts.constData();
    const qsizetype size = m_texts.size();
    // The first match that starts at `from` or later, or -1.
    const auto find = [&](qsizetype from) -> qsizetype {
        for (qsizetype at = from + anchor; at + (length - anchor) <= size; ++at) {
            const void *hit =
                std::memchr(texts + at, pattern[anchor], size_t(size - at - (length - anchor) + 1));
            if (!hit)
                return -1;
            at = static_cast<const char *>(hit) - texts;
            if (std::memcmp(texts + at - anchor, pattern.constData(), size_t(length)) == 0)
                return at - anchor;
        }
        return -1;
    };
    auto row = m_ends.begin();
    for (qsizetype from = 0;;) {
        const qsizetype at = find(from);
        if (at < 0)
            break;
        // The row the match starts in: the first that ends after its start.
        row = std::upper_bound(row, m_ends.end(), at);
        if (row == m_ends.end())
            break;
        // A match that runs on into the next row is none; nor is any later one starting in
        // this row. The search goes on at the next row's start.
        if (at + pattern.size() <= *row)
            found[size_t(row - m_ends.begin())] = 1;
        from = *row;
    }
    return found;
}
