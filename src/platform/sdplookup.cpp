/*
 * Builds SDP ServiceSearchAttribute requests, checks and collects their responses, and walks the
 * returned data elements to find the RFCOMM channel of a device's serial-port service.
 * lookupRfcommChannel ties these steps together over an L2CAP socket to the SDP PSM. It sends a
 * request, parses the reply and resends with the server's continuation state until the reply is
 * complete, then searches the concatenated attribute lists. Any failure along the way leaves the
 * result at -1, which chooseChannel later replaces with the configured channel.
 */
#include "sdplookup.h"

#include "log.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sdp {

namespace {

constexpr quint8 SearchAttributesRequestPdu = 0x06;
constexpr quint8 SearchAttributesResponsePdu = 0x07;
constexpr quint16 ProtocolDescriptorList = 0x0004;
constexpr quint32 RfcommProtocol = 0x0003;
// Upper bound on the length of the continuation state; a longer state marks the response as
// malformed.
constexpr int MaxContinuation = 16;

// Writes the high byte first, since SDP sends every multi-byte field big-endian.
void append16(QByteArray &out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

// Reads width bytes as a big-endian number: 01 02 with width 2 gives 258. The caller must make
// sure that at + width lies inside bytes.
quint32 big(const QByteArray &bytes, qsizetype at, int width)
{
    quint32 v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | quint8(bytes.at(at + i));
    return v;
}

// One data element: its type, and where its value lies.
struct Element
{
    int type = -1; // 0 nil, 1 unsigned, 2 signed, 3 UUID, 4 text, 5 boolean, 6 sequence, 7 alternative, 8 URL
    qsizetype value = 0;
    qsizetype size = 0;
    qsizetype end = 0; // first byte after the element
};

// Decodes one element header at at: the top five bits give the type and the low three the size
// index. Index 0 to 4 means a fixed size of 1, 2, 4, 8 or 16 bytes (0 for nil); index 5, 6 or 7
// means a 1-, 2- or 4-byte length follows. For example, head 0x35 is type 6 with index 5, so the
// next byte holds the sequence length.
bool readElement(const QByteArray &bytes, qsizetype at, qsizetype limit, Element &e)
{
    if (at >= limit)
        return false;
    const quint8 head = quint8(bytes.at(at));
    e.type = head >> 3;
    const int sizeIndex = head & 7;
    qsizetype pos = at + 1;
    if (sizeIndex <= 4) {
        e.size = e.type == 0 ? 0 : qsizetype(1) << sizeIndex;
    } else {
        const int width = sizeIndex == 5 ? 1 : sizeIndex == 6 ? 2 : 4;
        if (pos + width > limit)
            return false;
        e.size = big(bytes, pos, width);
        pos += width;
    }
    e.value = pos;
    e.end = pos + e.size;
    // Rejects an element whose value would run past limit, which keeps later reads by big() inside
    // the buffer.
    return e.size >= 0 && e.end <= limit;
}

// A UUID element as a 16- or 32-bit short form; a 128-bit UUID counts when it is built on
// the Bluetooth base UUID.
bool shortUuid(const QByteArray &bytes, const Element &e, quint32 &uuid)
{
    if (e.type != 3)
        return false;
    // 16- and 32-bit UUIDs are already their own short form.
    if (e.size == 2 || e.size == 4) {
        uuid = big(bytes, e.value, int(e.size));
        return true;
    }
    static const QByteArray base = QByteArray::fromHex("00001000800000805F9B34FB");
    // For a 128-bit UUID the last 12 bytes must equal the base; the leading four bytes then hold
    // the short form.
    if (e.size == 16 && bytes.mid(e.value + 4, 12) == base) {
        uuid = big(bytes, e.value, 4);
        return true;
    }
    return false;
}

// Depth-first through nested sequences: a sequence that starts with the RFCOMM UUID and
// continues with an unsigned number names the channel.
int findChannel(const QByteArray &bytes, qsizetype from, qsizetype limit, int depth)
{
    // Caps the recursion so that deeply nested input cannot recurse without bound.
    if (depth > 8)
        return -1;
    qsizetype at = from;
    Element first;
    bool isRfcomm = false;
    int index = 0;
    while (at < limit) {
        Element e;
        if (!readElement(bytes, at, limit, e))
            return -1;
        // Only the first element of a sequence can mark it as an RFCOMM descriptor.
        if (index == 0) {
            first = e;
            quint32 uuid = 0;
            isRfcomm = shortUuid(bytes, e, uuid) && uuid == RfcommProtocol;
        } else if (index == 1 && isRfcomm && e.type == 1 && e.size == 1) {
            return quint8(bytes.at(e.value));
        }
        // Sequences and alternatives are searched depth-first, so the first match in byte order
        // wins.
        if (e.type == 6 || e.type == 7) {
            const int found = findChannel(bytes, e.value, e.end, depth + 1);
            if (found >= 0)
                return found;
        }
        at = e.end;
        ++index;
    }
    return -1;
}

} // namespace

// The parameters are the service search pattern, the maximum attribute byte count, the attribute
// ID list, and the continuation state prefixed with its length. With an empty continuation the
// parameters take 13 bytes and the whole PDU takes 18, since an ID byte, two transaction bytes and
// two length bytes come first.
QByteArray searchAttributesRequest(quint16 transaction, quint16 serviceClass, const QByteArray &continuation)
{
    QByteArray parameters;
    parameters.append(QByteArray::fromHex("3503")); // a sequence of three bytes:
    parameters.append(char(0x19));                  // one 16-bit UUID
    append16(parameters, serviceClass);
    append16(parameters, 0x0400);                   // at most this many attribute bytes per answer
    parameters.append(QByteArray::fromHex("3503")); // attribute IDs: one 16-bit ID
    parameters.append(char(0x09));
    append16(parameters, ProtocolDescriptorList);
    // The length byte comes first; a first request sends only a zero byte here.
    parameters.append(char(continuation.size()));
    parameters.append(continuation);
    QByteArray pdu;
    pdu.append(char(SearchAttributesRequestPdu));
    append16(pdu, transaction);
    append16(pdu, quint16(parameters.size()));
    return pdu + parameters;
}

// Checks the layout: ID byte, transaction, and a parameter length that must cover exactly the
// rest. Then come the attribute list byte count at offset 5, the lists from offset 7, and finally
// the continuation length byte and state, which must end the PDU. For example, a 10-byte list with
// no continuation makes an 18-byte PDU with parameter length 13.
bool parseSearchAttributesResponse(const QByteArray &pdu, quint16 transaction, QByteArray &lists,
                                   QByteArray &continuation)
{
    // Cleared first, so that any false return leaves continuation empty.
    continuation.clear();
    if (pdu.size() < 7 || quint8(pdu.at(0)) != SearchAttributesResponsePdu || big(pdu, 1, 2) != transaction)
        return false;
    const qsizetype parameterLength = big(pdu, 3, 2);
    if (5 + parameterLength != pdu.size())
        return false;
    const qsizetype count = big(pdu, 5, 2);
    const qsizetype stateAt = 7 + count;
    if (stateAt >= pdu.size())
        return false;
    const int stateLength = quint8(pdu.at(stateAt));
    if (stateLength > MaxContinuation || stateAt + 1 + stateLength != pdu.size())
        return false;
    // Appended rather than replaced, so the pieces from successive continuation rounds join into
    // one attribute list.
    lists.append(pdu.mid(7, count));
    continuation = pdu.mid(stateAt + 1, stateLength);
    return true;
}

int rfcommChannel(const QByteArray &attributeLists)
{
    return findChannel(attributeLists, 0, attributeLists.size(), 0);
}

// RFCOMM channels run from 1 to 30; -1 from a failed lookup, 0, or anything above 30 falls back to
// the configured channel.
int chooseChannel(int lookedUp, int fallback)
{
    return lookedUp >= 1 && lookedUp <= 30 ? lookedUp : fallback;
}

namespace {

constexpr int AfBluetooth = 31;
constexpr int BtProtoL2cap = 0;
constexpr quint16 SdpPsm = 1;

// BlueZ's L2CAP socket address, spelled out so that building needs no BlueZ headers.
struct SockaddrL2
{
    sa_family_t family;
    quint16 psm; // little-endian
    quint8 address[6];
    quint16 cid;
    quint8 addressType;
};

// Waits for fd to become ready for events; false on time-out, abort or error.
bool waitFor(int fd, short events, int abortFd, int timeoutMs)
{
    // A negative abortFd is left out of the poll set, so only fd is watched.
    pollfd fds[2] = {{fd, events, 0}, {abortFd, POLLIN, 0}};
    int rc;
    do {
        rc = ::poll(fds, abortFd >= 0 ? 2 : 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    // True only when fd reported one of the events and the abort descriptor did not become
    // readable.
    return rc > 0 && (fds[0].revents & events) && !(abortFd >= 0 && (fds[1].revents & POLLIN));
}

} // namespace

int lookupRfcommChannel(quint64 address, int abortFd, int timeoutMs)
{
    // A sequential-packet socket keeps message boundaries, so each recv returns one PDU, up to the
    // size of the 4096-byte buffer.
    const int fd = ::socket(AfBluetooth, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, BtProtoL2cap);
    if (fd < 0)
        return -1; // no Bluetooth stack
    SockaddrL2 addr{};
    addr.family = AfBluetooth;
    addr.psm = SdpPsm; // little-endian on every platform we build for
    for (int i = 0; i < 6; ++i)
        addr.address[i] = quint8(address >> (8 * i));
    int channel = -1;
    // Goes on when the connect completes at once or within the wait; the socket error is checked
    // next, because a finished non-blocking connect reports failure only through SO_ERROR.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 ||
        ((errno == EINPROGRESS || errno == EAGAIN) && waitFor(fd, POLLOUT, abortFd, timeoutMs))) {
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) {
            QByteArray lists;
            QByteArray continuation;
            quint16 transaction = 1;
            // At most 32 request rounds, each with a new transaction number that the response must
            // echo.
            for (int round = 0; round < 32; ++round, ++transaction) {
                const QByteArray request =
                    searchAttributesRequest(transaction, SerialPortService, continuation);
                if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size() ||
                    !waitFor(fd, POLLIN, abortFd, timeoutMs))
                    break;
                QByteArray answer(4096, '\0');
                const ssize_t n = ::recv(fd, answer.data(), size_t(answer.size()), 0);
                if (n <= 0)
                    break;
                answer.truncate(n);
                if (!parseSearchAttributesResponse(answer, transaction, lists, continuation))
                    break;
                // An empty continuation marks the last piece; only then are the gathered lists
                // searched.
                if (continuation.isEmpty()) {
                    channel = rfcommChannel(lists);
                    break;
                }
            }
        }
    }
    ::close(fd);
    // The result is logged on every path, -1 included, with the address as 12 hex digits.
    log(LogInfo, "SDP lookup of %012llX: serial port channel %i\n", static_cast<unsigned long long>(address),
        channel);
    return channel;
}

} // namespace sdp
