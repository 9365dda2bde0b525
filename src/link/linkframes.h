#pragma once

#include <QByteArray>
#include <QString>

#include <deque>
#include <initializer_list>
#include <memory>
#include <vector>

struct LinkResult;

// The bytes of the device link as pure functions: the adapter envelope, the tunnel of
// identifiers 0x7000..0x7FFF with its CRC-8, and the reading of answers. No I/O here; the
// link thread (bt_socket, LinkIo) only moves the bytes. The diagnostic frame itself is built
// by diagframe (diagnosticframe.h).
namespace linkframe {

// Adapter envelope channels.
enum Channel : int
{
    ChannelNone = 0,
    ChannelKLine = 0x11,
    ChannelKLineOld = 0x12, // K-line as used before the session fallback
    ChannelControl = 0x13,
    ChannelModule = 0x14,
    ChannelImpulse = 0x15
};
constexpr int FirstChannel = ChannelKLine;
constexpr int ChannelCount = 5;
constexpr int MaxEnvelopePayload = 1024;

// Request bytes written as a list of byte values: bytes({0x22, 0x01, 0x00}).
inline QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Link modes of a real link.
enum LinkModeValue : int
{
    ModeBluetoothAdapter = 1,
    ModeSerialAdapter = 2,
    ModeDirect = 3
};

inline bool isAdapterChannel(int channel)
{
    return channel >= FirstChannel && channel < FirstChannel + ChannelCount;
}

// channel, 16-bit little-endian length, payload, 8-bit sum of the payload.
QByteArray envelope(int channel, const QByteArray &payload);
// The data split into envelopes of at most maxPayload bytes each, concatenated.
QByteArray envelopes(int channel, const QByteArray &data, int maxPayload = MaxEnvelopePayload);

// The start-communication request, never built by the general builder: 81 EE F0 81 E0.
QByteArray startCommunication();
// Adapter control (channel 0x13): command byte, 32-bit little-endian argument.
QByteArray controlMessage(quint8 command, quint32 argument);
// Impulse unit (channel 0x15): command byte, two 32-bit little-endian values.
QByteArray impulseMessage(quint8 command, quint32 a, quint32 b);

// Reflected CRC-8, polynomial 0x31 (0x8C reversed), initial 0xDE, no final XOR.
quint8 tunnelCrc8(const QByteArray &bytes);
inline bool isTunnelled(int id)
{
    return id >= 0x7000 && id <= 0x7FFF;
}

// Service data of the tunnelled write 2E 01 06 C0 M(LE16) seq cmd data CRC that carries the
// given request (service data 22|2E, two identifier bytes, data). Empty when the request is
// shorter than its service byte and identifier.
QByteArray tunnelRequest(const QByteArray &requestService, quint8 sequence);
// Checks the service data of the tunnel read-back (22 01 06) and, on success, sets result to
// 62, identifier high, identifier low, result data. Returns 0, KV_ERROR_ACCESS_DENIED for a
// wrong length or shape, KV_ERROR_CRC_BROKEN for a CRC mismatch.
int tunnelAnswer(const QByteArray &service, int id, QByteArray &result);

// The process-wide tunnel sequence: starts at 1, one step per tunnelled request, 255 -> 0.
quint8 nextTunnelSequence();
void setTunnelSequence(quint8 next); // tests

// Checksum of a Bluetooth-module image: 0xDEADC0DE plus every 32-bit little-endian word from
// offset 12 (a last partial word padded with zeros), modulo 2^32, XOR 0xDEADC0DE.
quint32 moduleImageChecksum(const QByteArray &image);

// CRC-16 of VU firmware images: polynomial 0x1021, MSB first, no final XOR; crc carries on
// from the bytes before (0xFFFF to start).
quint16 firmwareCrc16(const QByteArray &bytes, quint16 crc = 0xFFFF);
// Segment code of a VU firmware kind (0..3, any other).
quint16 firmwareSegment(int kind);

// Reads the start of an asynchronous answer buffer (incoming frames 80 F0 EE L ... sum).
enum class Scan
{
    NeedMore,
    Corrupt,
    Frame
};
// On Frame the frame is removed from buffer and its service data returned in service.
Scan takeFrame(QByteArray &buffer, QByteArray &service);

// What the matcher needs to know about the VU.
struct VuFacts
{
    int manufacturer = -1;
    int swVersion = 0;
    int hwVersion = 0;
};

// The identifier an answer refers to, 0 when none can be taken (negative answer, short).
int answerIdentifier(const QByteArray &service, const VuFacts &vu);
// 0 for a positive answer; for a negative one the response code when it has 3 bytes, else 1.
int answerCode(const QByteArray &service);
inline bool isNegative(const QByteArray &service)
{
    return !service.isEmpty() && quint8(service.at(0)) == 0x7F;
}

// Parses every complete answer in one channel buffer (channelIndex 0 for 0x11, 1 for 0x12),
// matches it against outstanding (oldest first) and appends the finished result records to
// delivered: requests skipped by an answer to a later one get KV_ERROR_TIMEDOUT, an answer
// that matches nothing becomes a fresh record without identifier. A corrupt buffer is logged
// and emptied whole.
void parseAnswers(QByteArray &buffer, int channelIndex, const VuFacts &vu,
                  std::deque<std::unique_ptr<LinkResult>> &outstanding,
                  std::vector<std::unique_ptr<LinkResult>> &delivered);

// The value of an answer: the bytes after the three echo bytes as a little-endian integer of
// at most width bytes.
qint64 answerValue(const QByteArray &service, int width = 4);
// The bytes after the three echo bytes.
QByteArray answerData(const QByteArray &service);
// Line rate a family-1 VU is driven at, by hardware version.
int baudForHardware(int hwVersion);
// "%08u/%02u %02u/%02u/%02X" from the answer data: 32-bit LE number, three BCD bytes, a byte.
QString extendedSerial(const QByteArray &data);
// The VU clock from the answer to 22 0B F9 (service bytes 3..8), seconds since 1970 UTC;
// 0 when the answer is short or holds no valid time.
qint64 vuClock(const QByteArray &service);
// Under the fallback flag the identifier bytes of a read or write are sent swapped.
QByteArray swapIdentifier(const QByteArray &service);
// A text from answer data: up to the first zero byte, Latin-1.
QString answerText(const QByteArray &data);

// Log helpers: the bytes as "%02X " each.
QByteArray hexBytes(const QByteArray &bytes);

} // namespace linkframe
