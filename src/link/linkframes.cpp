/*
 * Implements the device link's byte formats as pure functions over QByteArray. Outgoing data is
 * wrapped in adapter envelopes, and reads or writes of tunnelled identifiers are wrapped in a
 * tunnel write with a sequence byte and CRC-8. Incoming data goes through parseAnswers, which uses
 * takeFrame to cut each 80 F0 EE frame from a channel buffer, classifies it with answerIdentifier
 * and answerCode, and matches it against the outstanding queue. The only shared state is the
 * atomic tunnel sequence counter, which is process-wide. The remaining helpers compute image
 * checksums and turn answer data into numbers, texts, serials and clock times.
 */
#include "linkframes.h"

#include "diagnosticframe.h"
#include "log.h"
#include "tachosocket.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>

#include <atomic>

namespace linkframe {

// Example: channel 0x13 with payload 01 02 gives 13 02 00 01 02 03, since the trailing sum is 0x01
// + 0x02.
QByteArray envelope(int channel, const QByteArray &payload)
{
    QByteArray out;
    out.reserve(payload.size() + 4);
    out.append(char(channel));
    out.append(char(payload.size() & 0xFF));
    out.append(char((payload.size() >> 8) & 0xFF));
    out.append(payload);
    out.append(char(diagframe::sum8(payload)));
    return out;
}

// Empty data yields no envelope at all. 2500 bytes at the default 1024 become envelopes of 1024,
// 1024 and 452 bytes.
QByteArray envelopes(int channel, const QByteArray &data, int maxPayload)
{
    QByteArray out;
    for (qsizetype at = 0; at < data.size(); at += maxPayload)
        out.append(envelope(channel, data.mid(at, maxPayload)));
    return out;
}

QByteArray startCommunication()
{
    return QByteArray::fromHex("81EEF081E0");
}

// Example: command 0x01 with argument 0x100 gives 01 00 01 00 00.
QByteArray controlMessage(quint8 command, quint32 argument)
{
    QByteArray out(1, char(command));
    for (int i = 0; i < 4; ++i)
        out.append(char((argument >> (8 * i)) & 0xFF));
    return out;
}

QByteArray impulseMessage(quint8 command, quint32 a, quint32 b)
{
    QByteArray out = controlMessage(command, a);
    for (int i = 0; i < 4; ++i)
        out.append(char((b >> (8 * i)) & 0xFF));
    return out;
}

// Bits are taken least significant first: each step tests bit 0 of crc XOR byte, then shifts both
// right.
quint8 tunnelCrc8(const QByteArray &bytes)
{
    quint8 crc = 0xDE;
    for (char c : bytes) {
        quint8 byte = quint8(c);
        for (int bit = 0; bit < 8; ++bit) {
            if ((crc ^ byte) & 1)
                crc = quint8((crc >> 1) ^ 0x8C);
            else
                crc = quint8(crc >> 1);
            byte >>= 1;
        }
    }
    return crc;
}

// Only the first identifier byte becomes the tunnel command, plus 1 for a read. Example: read 22
// 70 05 with sequence 7 has no data, so M is 3 and the output is 2E 01 06 C0 03 00 07 71 followed
// by the CRC of 03 00 07 71.
QByteArray tunnelRequest(const QByteArray &requestService, quint8 sequence)
{
    if (requestService.size() < 3)
        return {};
    const bool read = quint8(requestService.at(0)) == 0x22;
    const QByteArray data = requestService.mid(3);
    const int m = int(data.size()) + 3; // sequence, command, data, CRC
    // M must fit the 16-bit little-endian length field.
    if (m > 0xFFFF)
        return {};
    QByteArray covered; // length bytes up to the last data byte: what the CRC runs over
    covered.append(char(m & 0xFF));
    covered.append(char((m >> 8) & 0xFF));
    covered.append(char(sequence));
    covered.append(char(quint8(requestService.at(1)) + (read ? 1 : 0)));
    covered.append(data);
    QByteArray out = QByteArray::fromHex("2E0106C0");
    out.append(covered);
    out.append(char(tunnelCrc8(covered)));
    return out;
}

// Layout: byte 4 is C0, bytes 5-6 hold M, then sequence, command, data from byte 9, and the CRC
// last. So size equals M + 7, and a 3-byte reply with no data gives size 10.
int tunnelAnswer(const QByteArray &service, int id, QByteArray &result)
{
    const int size = int(service.size());
    if (size < 10 || quint8(service.at(0)) != 0x62 || quint8(service.at(4)) != 0xC0 ||
        quint8(service.at(5)) + 7 != size)
        return KV_ERROR_ACCESS_DENIED;
    // The CRC covers the length bytes through the last data byte, the same span tunnelRequest
    // covers.
    if (tunnelCrc8(service.mid(5, size - 6)) != quint8(service.at(size - 1)))
        return KV_ERROR_CRC_BROKEN;
    result.clear();
    result.append(char(0x62));
    result.append(char((id >> 8) & 0xFF));
    result.append(char(id & 0xFF));
    result.append(service.mid(9, size - 10));
    return KV_OK;
}

namespace {
std::atomic<unsigned> g_tunnelSequence{1};
} // namespace

// fetch_add returns the value before the step, so the first call gives 1. After 255 the counter
// reads 256, and masking turns that into 0.
quint8 nextTunnelSequence()
{
    return quint8(g_tunnelSequence.fetch_add(1) & 0xFF);
}

void setTunnelSequence(quint8 next)
{
    g_tunnelSequence.store(next);
}

// An image of 12 bytes or fewer adds no words and yields 0. The seed is added and then XORed away.
quint32 moduleImageChecksum(const QByteArray &image)
{
    quint32 total = 0xDEADC0DE;
    for (qsizetype at = 12; at < image.size(); at += 4) {
        quint32 word = 0;
        for (int i = 0; i < 4 && at + i < image.size(); ++i)
            word |= quint32(quint8(image.at(at + i))) << (8 * i);
        total += word;
    }
    return total ^ 0xDEADC0DE;
}

// Pass the previous return value as crc to continue over a following chunk.
quint16 firmwareCrc16(const QByteArray &bytes, quint16 crc)
{
    for (char c : bytes) {
        crc ^= quint16(quint8(c) << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

quint16 firmwareSegment(int kind)
{
    switch (kind) {
    case 0:
        return 0x0200;
    case 1:
        return 0x0205;
    case 2:
        return 0x0201;
    case 3:
        return 0x0216;
    default:
        return 0x0207;
    }
}

// A length byte of 0 is treated as corrupt. Example: 80 F0 EE 02 AA BB S needs all 7 bytes
// present, and S must equal the sum of the first 6. On Corrupt the buffer is left untouched;
// parseAnswers then empties it.
Scan takeFrame(QByteArray &buffer, QByteArray &service)
{
    if (buffer.size() < 5)
        return Scan::NeedMore;
    const auto at = [&](int i) { return quint8(buffer.at(i)); };
    if (at(0) != 0x80 || at(1) != 0xF0 || at(2) != 0xEE || at(3) == 0)
        return Scan::Corrupt;
    const int length = at(3);
    if (buffer.size() < length + 5)
        return Scan::NeedMore;
    if (diagframe::sum8(buffer.left(length + 4)) != at(length + 4))
        return Scan::Corrupt;
    service = buffer.mid(4, length);
    buffer.remove(0, length + 5);
    return Scan::Frame;
}

// Example: an early family-1 unit answering 6E 05 70 yields 0x7005; any other answer yields
// 0x0570.
int answerIdentifier(const QByteArray &service, const VuFacts &vu)
{
    if (service.size() <= 2 || isNegative(service))
        return 0;
    const int b1 = quint8(service.at(1));
    const int b2 = quint8(service.at(2));
    // Early family-1 units echo a write's identifier in request order, low byte first.
    const bool lowFirst =
        quint8(service.at(0)) == 0x6E && vu.manufacturer == 1 && vu.swVersion < 153 && vu.hwVersion < 2;
    return lowFirst ? (b2 << 8 | b1) : (b1 << 8 | b2);
}

int answerCode(const QByteArray &service)
{
    if (!isNegative(service))
        return KV_OK;
    return service.size() == 3 ? int(quint8(service.at(2))) : int(KV_ERROR_DATA_BROKEN);
}

// A frame without an identifier takes the oldest outstanding record. A frame with one drains the
// queue up to the match, delivering each skipped record first with KV_ERROR_TIMEDOUT, so no match
// empties the whole queue. result->answer keeps the whole service data, echo bytes included.
void parseAnswers(QByteArray &buffer, int channelIndex, const VuFacts &vu,
                  std::deque<std::unique_ptr<LinkResult>> &outstanding,
                  std::vector<std::unique_ptr<LinkResult>> &delivered)
{
    while (!buffer.isEmpty()) {
        QByteArray service;
        const Scan scan = takeFrame(buffer, service);
        if (scan == Scan::NeedMore)
            return;
        if (scan == Scan::Corrupt) {
            log(LogData, "pktdata cleared 0x%02X: %s\n", channelIndex, hexBytes(buffer).constData());
            buffer.clear();
            return;
        }
        const int id = answerIdentifier(service, vu);
        std::unique_ptr<LinkResult> result;
        if (id == 0) {
            if (!outstanding.empty()) {
                result = std::move(outstanding.front());
                outstanding.pop_front();
            }
        } else {
            while (!outstanding.empty()) {
                std::unique_ptr<LinkResult> head = std::move(outstanding.front());
                outstanding.pop_front();
                if (head->value == id) {
                    result = std::move(head);
                    break;
                }
                head->code = KV_ERROR_TIMEDOUT;
                delivered.push_back(std::move(head));
            }
        }
        if (!result) {
            result = std::make_unique<LinkResult>();
            result->type = TaskParameter;
            result->channel = channelIndex;
        }
        result->code = answerCode(service);
        result->answer = service;
        delivered.push_back(std::move(result));
    }
}

QByteArray answerData(const QByteArray &service)
{
    return service.size() > 3 ? service.mid(3) : QByteArray();
}

// Example: data FF FF FF FF yields -1 at width 4. At width 2, data FF FF yields 65535.
qint64 answerValue(const QByteArray &service, int width)
{
    const QByteArray data = answerData(service);
    quint64 value = 0;
    const int n = qMin(int(data.size()), width);
    for (int i = 0; i < n; ++i)
        value |= quint64(quint8(data.at(i))) << (8 * i);
    if (width == 4)
        return qint32(quint32(value)); // the identification fields are signed 32-bit
    return qint64(value);
}

// Hardware 100 is tested first because the final rule would otherwise give it 115200.
int baudForHardware(int hw)
{
    if (hw == 100)
        return 9600;
    if (hw >= 10 && hw <= 12)
        return 115200;
    if (hw >= 20 && hw <= 23)
        return 57600;
    return hw < 2 ? 9600 : 115200;
}

// Short data is padded with zeros. Example: number bytes 39 30 00 00 give 00012345, and BCD byte
// 0x25 prints as 25.
QString extendedSerial(const QByteArray &data)
{
    QByteArray d = data.left(8);
    d.append(QByteArray(8 - d.size(), '\0'));
    const auto b = [&](int i) { return uint(quint8(d.at(i))); };
    const auto bcd = [&](int i) { return (b(i) >> 4) * 10 + (b(i) & 0x0F); };
    const uint number = b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
    return QString::asprintf("%08u/%02u %02u/%02u/%02X", number, bcd(4), bcd(5), bcd(6), b(7));
}

// Byte 3 counts quarter seconds, so 80 means 20 s. Byte 7 counts days in quarters: 1-4 is day 1
// and 5-8 is day 2. A 0 gives day 0, which is an invalid date and returns 0.
qint64 vuClock(const QByteArray &service)
{
    if (service.size() < 9)
        return 0;
    const auto b = [&](int i) { return int(quint8(service.at(i))); };
    const int seconds = b(3) / 4;
    const int minutes = b(4);
    const int hours = b(5);
    const int month = b(6);
    const int day = b(7) == 0 ? 0 : (b(7) - 1) / 4 + 1;
    const int year = 1985 + b(8);
    const QDate date(year, month, day);
    const QTime time(hours, minutes, seconds);
    if (!date.isValid() || !time.isValid())
        return 0;
    return QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
}

// Only reads (22) and writes (2E) are swapped; every other service passes unchanged.
QByteArray swapIdentifier(const QByteArray &service)
{
    if (service.size() <= 2)
        return service;
    const quint8 code = quint8(service.at(0));
    if (code != 0x22 && code != 0x2E)
        return service;
    QByteArray out = service;
    std::swap(out[1], out[2]);
    return out;
}

QString answerText(const QByteArray &data)
{
    const qsizetype end = data.indexOf('\0');
    return QString::fromLatin1(end < 0 ? data : data.left(end));
}

// Every byte, the last included, is followed by a space, so 0A FF becomes "0A FF ".
QByteArray hexBytes(const QByteArray &bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 3);
    static const char digits[] = "0123456789ABCDEF";
    for (char c : bytes) {
        out.append(digits[(quint8(c) >> 4) & 0xF]);
        out.append(digits[quint8(c) & 0xF]);
        out.append(' ');
    }
    return out;
}

} // namespace linkframe
