#pragma once

#include "linkframes.h"

#include <QByteArray>
#include <QList>

#include <chrono>

class Transport;

// A synchronous answer: the four header fields and the service data.
struct LinkAnswer
{
    quint8 prot = 0;
    quint8 myAddr = 0;
    quint8 vuAddr = 0;
    quint8 length = 0;
    QByteArray service;

    bool negative() const { return linkframe::isNegative(service); }
    bool positive() const { return !service.isEmpty() && !negative(); }
};

// The receive and send rules of one link on top of its transport: the per-channel receive
// buffers, the envelope (or raw bytes on a direct line), the synchronous answer reader and
// the command routine with its retry rule. Used only by the link's own thread; owns the
// buffers, not the transport.
class LinkIo final
{
  public:
    explicit LinkIo(Transport *transport = nullptr) : m_transport(transport) {}
    Q_DISABLE_COPY_MOVE(LinkIo)

    void setTransport(Transport *transport) { m_transport = transport; }
    Transport *transport() const { return m_transport; }

    int mode = linkframe::ModeSerialAdapter;
    bool fallback = false;

    // The buffer a reader asking for channel reads from: 0 means 0x11, and 0x12 counts as
    // 0x11 under the fallback flag.
    QByteArray &buffer(int channel);
    // The buffer incoming data of an adapter channel lands in.
    QByteArray &incoming(int channel);
    void clearBuffers(int from = linkframe::ChannelKLine, int to = linkframe::ChannelImpulse);

    // Writes bytes as they are.
    bool writeRaw(const QByteArray &bytes, int timeoutMs = 3000);
    // Raw on a direct line, else in envelopes on the channel (0x12 sent as 0x11 under the
    // fallback flag), at most 1024 payload bytes each.
    bool writeData(int channel, const QByteArray &bytes, int timeoutMs = 3000);

    // One transport read pass. Returns the number of bytes received (0 when nothing came).
    // An envelope on an unknown channel marks the stream broken.
    int fill(int wanted, int channel, int timeoutMs, int wakeFd = -1);
    // Up to n bytes from a channel's buffer, reading when it holds fewer.
    QByteArray take(int channel, int n, int timeoutMs);

    // Reads one diagnostic frame from the channel; 0, or KV_ERROR_TIMEDOUT (nothing),
    // KV_ERROR_DATA_BROKEN (short), KV_ERROR_CRC_BROKEN. A timeout of 0 means 3000 ms.
    int readAnswer(int channel, int timeoutMs, LinkAnswer &answer);
    // Sends a request and reads its answer, again while the read times out (attempts in
    // all). Adapter-only channels on a direct line give KV_ERROR_WRONG_PROTOCOL. An answer
    // that came too late for an earlier attempt (or a request before) is not taken for this
    // request's: it is dropped and the read goes on.
    int command(const QByteArray &service, int channel, int timeoutMs, LinkAnswer &answer, int attempts = 3);

    bool broken() const { return m_broken; }
    void clearBroken() { m_broken = false; }

  private:
    QByteArray readFully(int n, int timeoutMs, int wakeFd);
    int fillDirect(int wanted, int channel, int timeoutMs, int wakeFd);
    int fillEnvelopes(int wanted, int channel, int timeoutMs, int wakeFd);

    bool isLateAnswer(const QByteArray &answer, const QByteArray &request);

    Transport *m_transport;
    QByteArray m_buffers[linkframe::ChannelCount];
    // Requests (service data as sent) whose read timed out, and when: their answers may
    // still come for a while.
    struct Unanswered
    {
        QByteArray request;
        std::chrono::steady_clock::time_point since;
    };
    QList<Unanswered> m_unanswered;
    bool m_broken = false;
};
