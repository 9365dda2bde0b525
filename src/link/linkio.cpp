#include "linkio.h"

#include "diagnosticframe.h"
#include "log.h"
#include "logenabled.h"
#include "tachosocket.h"
#include "transport.h"

using namespace linkframe;

namespace {
constexpr qsizetype MaxBufferBytes = 1 << 20;
constexpr qsizetype MaxUnanswered = 8;
constexpr int MaxLateAnswers = 16;
// A VU answers within 5 s at the latest (tunnelled requests); what has not come by twice that
// is not coming.
constexpr auto LateAnswerWindow = std::chrono::seconds(10);

bool readsOrWrites(const QByteArray &request)
{
    return request.size() >= 3 && (quint8(request.at(0)) == 0x22 || quint8(request.at(0)) == 0x2E);
}

// Whether service data answers a request: the request's service byte plus 0x40 (with the
// identifier echoed, in either byte order, for reads and writes), or a refusal of that service.
bool answers(const QByteArray &answer, const QByteArray &request)
{
    if (answer.isEmpty() || request.isEmpty())
        return false;
    const quint8 service = quint8(request.at(0));
    if (quint8(answer.at(0)) == 0x7F)
        return answer.size() >= 2 && quint8(answer.at(1)) == service;
    if (quint8(answer.at(0)) != quint8(service + 0x40))
        return false;
    if (!readsOrWrites(request))
        return true;
    if (answer.size() < 3)
        return false;
    const char hi = request.at(1), lo = request.at(2);
    return (answer.at(1) == hi && answer.at(2) == lo) || (answer.at(1) == lo && answer.at(2) == hi);
}
} // namespace

QByteArray &LinkIo::incoming(int channel)
{
    if (!isAdapterChannel(channel))
        channel = ChannelKLine;
    return m_buffers[channel - FirstChannel];
}

QByteArray &LinkIo::buffer(int channel)
{
    if (channel == ChannelNone || (channel == ChannelKLineOld && fallback))
        channel = ChannelKLine;
    return incoming(channel);
}

void LinkIo::clearBuffers(int from, int to)
{
    for (int channel = from; channel <= to; ++channel)
        incoming(channel).clear();
    if (from <= ChannelKLineOld)
        m_unanswered.clear();
}

bool LinkIo::writeRaw(const QByteArray &bytes, int timeoutMs)
{
    if (!m_transport)
        return false;
    if (logEnabled())
        log(LogData, "%i/%i --> %s\n", int(bytes.size()), int(bytes.size()), hexBytes(bytes).constData());
    return m_transport->write(bytes, timeoutMs);
}

bool LinkIo::writeData(int channel, const QByteArray &bytes, int timeoutMs)
{
    if (mode == ModeDirect)
        return writeRaw(bytes, timeoutMs);
    if (channel == ChannelKLineOld && fallback)
        channel = ChannelKLine;
    return writeRaw(envelopes(channel, bytes), timeoutMs);
}

QByteArray LinkIo::readFully(int n, int timeoutMs, int wakeFd)
{
    // The first wait may be woken; once bytes came, the rest of the piece is waited for.
    QByteArray out = m_transport->read(n, timeoutMs, wakeFd);
    while (!out.isEmpty() && out.size() < n) {
        const QByteArray more = m_transport->read(n - int(out.size()), qMax(timeoutMs, 1000), -1);
        if (more.isEmpty())
            break;
        out.append(more);
    }
    return out;
}

int LinkIo::fill(int wanted, int channel, int timeoutMs, int wakeFd)
{
    if (!m_transport || !m_transport->isOpen())
        return 0;
    return mode == ModeDirect ? fillDirect(wanted, channel, timeoutMs, wakeFd)
                              : fillEnvelopes(wanted, channel, timeoutMs, wakeFd);
}

int LinkIo::fillDirect(int wanted, int channel, int timeoutMs, int wakeFd)
{
    QByteArray &target = buffer(channel);
    if (channel == ChannelNone) {
        // Everything the line brings until it goes quiet.
        const QByteArray got = m_transport->read(4096, timeoutMs, wakeFd);
        if (target.size() + got.size() > MaxBufferBytes)
            target.clear(); // a line that never stops talking: keep the memory bounded
        target.append(got);
        return int(got.size());
    }
    int received = 0;
    while (target.size() < wanted) {
        const QByteArray got =
            m_transport->read(wanted - int(target.size()), timeoutMs, received ? -1 : wakeFd);
        if (got.isEmpty())
            break;
        received += int(got.size());
        target.append(got);
    }
    return received;
}

int LinkIo::fillEnvelopes(int wanted, int channel, int timeoutMs, int wakeFd)
{
    int received = 0;
    int headerTimeout = timeoutMs;
    for (;;) {
        if (channel != ChannelNone && buffer(channel).size() >= wanted)
            break;
        const QByteArray header = readFully(3, headerTimeout, received ? -1 : wakeFd);
        if (header.isEmpty())
            break;
        received += int(header.size());
        if (logEnabled())
            log(LogData, "%i/%i <-- %s\n", int(header.size()), 3, hexBytes(header).constData());
        if (header.size() < 3)
            break;
        const int envelopeChannel = quint8(header.at(0));
        if (!isAdapterChannel(envelopeChannel)) {
            log(LogError, "Unknown adapter channel 0x%02X: stream broken\n", envelopeChannel);
            m_broken = true;
            break;
        }
        const int length = quint8(header.at(1)) | quint8(header.at(2)) << 8;
        const QByteArray body = readFully(length + 1, qMax(timeoutMs, 1000), -1);
        received += int(body.size());
        if (logEnabled())
            log(LogData, "%i/%i <-- %s\n", int(body.size()), length + 1, hexBytes(body).constData());
        if (body.size() < length + 1)
            break;
        const QByteArray payload = body.left(length);
        if (diagframe::sum8(payload) != quint8(body.at(length)))
            break; // a damaged envelope is dropped; the next pass reads on
        QByteArray &target = incoming(envelopeChannel);
        if (target.size() + payload.size() > MaxBufferBytes) {
            // Nobody reads this channel: an adapter that floods it must not fill the memory.
            log(LogError, "Channel 0x%02X buffer overflow: %i bytes dropped\n", envelopeChannel,
                int(target.size()));
            target.clear();
        }
        target.append(payload);
        if (channel == ChannelNone)
            headerTimeout = 0; // drain what is already waiting, then stop
    }
    return received;
}

QByteArray LinkIo::take(int channel, int n, int timeoutMs)
{
    if (buffer(channel).size() < n)
        fill(n, channel, timeoutMs);
    QByteArray &source = buffer(channel);
    const QByteArray out = source.left(n);
    source.remove(0, out.size());
    return out;
}

int LinkIo::readAnswer(int channel, int timeoutMs, LinkAnswer &answer)
{
    if (timeoutMs == 0)
        timeoutMs = 3000;
    answer = LinkAnswer{};
    const QByteArray header = take(channel, 4, timeoutMs);
    if (header.isEmpty()) {
        log(LogData, "Receiving 0x%02X:\n\nKV_ERROR_TIMEDOUT\n", channel);
        return KV_ERROR_TIMEDOUT;
    }
    if (header.size() < 4) {
        if (logEnabled())
            log(LogData, "Receiving 0x%02X:\n%s\nKV_ERROR_DATA_BROKEN\n", channel,
                hexBytes(header).constData());
        return KV_ERROR_DATA_BROKEN;
    }
    answer.prot = quint8(header.at(0));
    answer.myAddr = quint8(header.at(1));
    answer.vuAddr = quint8(header.at(2));
    answer.length = quint8(header.at(3));
    const int length = answer.length;
    const QByteArray body = take(channel, length + 1, timeoutMs);
    if (body.size() < length + 1) {
        if (logEnabled())
            log(LogData,
                "Receiving 0x%02X:\n\nProt = %02X MyAddr = %02X VUAddr = %02X size = "
                "%02X\n%s\nKV_ERROR_DATA_BROKEN\n",
                channel, answer.prot, answer.myAddr, answer.vuAddr, answer.length,
                hexBytes(body).constData());
        return KV_ERROR_DATA_BROKEN;
    }
    const quint8 computed = diagframe::sum8(header + body.left(length));
    const quint8 received = quint8(body.at(length));
    if (logEnabled())
        log(LogData, "Receiving 0x%02X:\n%02X %02X %02X %02X\n%s\ncrcc = %02X crcr = %02X\n", channel,
            answer.prot, answer.myAddr, answer.vuAddr, answer.length, hexBytes(body.left(length)).constData(),
            computed, received);
    if (computed != received) {
        log(LogData, "KV_ERROR_CRC_BROKEN\n");
        return KV_ERROR_CRC_BROKEN;
    }
    answer.service = body.left(length);
    return KV_OK;
}

int LinkIo::command(const QByteArray &service, int channel, int timeoutMs, LinkAnswer &answer, int attempts)
{
    if (mode == ModeDirect && channel >= ChannelControl && channel <= ChannelImpulse)
        return KV_ERROR_WRONG_PROTOCOL;
    const QByteArray request = (fallback && channel == ChannelKLineOld) ? swapIdentifier(service) : service;
    const QByteArray frame = diagframe::build(request);
    if (frame.isEmpty())
        return KV_ERROR_DATA_BROKEN;
    if (logEnabled())
        log(LogData, "Sending 0x%02X:\n%s\n", channel, hexBytes(frame).constData());
    int code = KV_ERROR_TIMEDOUT;
    for (int attempt = 0; attempt < attempts && code == KV_ERROR_TIMEDOUT; ++attempt) {
        if (!writeData(channel, frame))
            continue;
        code = readAnswer(channel, timeoutMs, answer);
        // The VU answers in order, so a late answer to an earlier request comes before this
        // one's: taken as this one's, it would shift every later step by one answer.
        for (int late = 0; code == KV_OK && late < MaxLateAnswers && isLateAnswer(answer.service, request);
             ++late) {
            log(LogData, "Late answer to an earlier request dropped\n");
            code = readAnswer(channel, timeoutMs, answer);
        }
        if (code == KV_ERROR_TIMEDOUT) {
            m_unanswered.append({request, std::chrono::steady_clock::now()});
            if (m_unanswered.size() > MaxUnanswered)
                m_unanswered.removeFirst();
        }
    }
    return code;
}

bool LinkIo::isLateAnswer(const QByteArray &answer, const QByteArray &request)
{
    // A refusal names only its service, so it is always taken as this request's (the step
    // fails with code 3, which is safe); only positive answers are told apart.
    if (linkframe::isNegative(answer) || answers(answer, request))
        return false;
    const auto now = std::chrono::steady_clock::now();
    m_unanswered.removeIf([now](const Unanswered &u) { return now - u.since > LateAnswerWindow; });
    for (qsizetype i = 0; i < m_unanswered.size(); ++i) {
        if (answers(answer, m_unanswered.at(i).request)) {
            m_unanswered.removeAt(i);
            return true;
        }
    }
    // The same service for another identifier: an answer to a read or write gone before
    // (the data frames of an array transfer given up, say).
    return readsOrWrites(request) && answer.size() >= 3 &&
           quint8(answer.at(0)) == quint8(request.at(0)) + 0x40;
}
