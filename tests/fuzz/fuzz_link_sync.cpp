// The synchronous reader of a link: LinkIo reading adapter envelopes (or a direct K-line) from
// a transport and diagnostic answers out of the channel buffers, as identification and the
// command routine do.
//
// Input: a mode byte (direct or adapter, fallback flag, the channel asked for, how many bytes
// one read delivers at most, as a slow line does), then the bytes the transport delivers.

#include "fuzzsupport.h"
#include "linkio.h"
#include "tachosocket.h"
#include "transport.h"

using namespace linkframe;

namespace {

// The bytes of one input as the line delivers them; writes go nowhere.
class InputTransport final : public Transport
{
  public:
    InputTransport(QByteArray bytes, int chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
    int open() override { return 0; }
    void close() override {}
    bool isOpen() const override { return true; }
    bool write(const QByteArray &, int) override { return true; }
    QByteArray read(int n, int, int) override
    {
        const QByteArray out = m_bytes.mid(m_pos, m_chunk > 0 ? qBound(0, n, m_chunk) : qMax(n, 0));
        m_pos += out.size();
        return out;
    }
    bool setBaud(int) override { return true; }
    void pulseDtr() override {}
    bool drained() const { return m_pos >= m_bytes.size(); }

  private:
    QByteArray m_bytes;
    int m_chunk;
    qsizetype m_pos = 0;
};

constexpr int Channels[] = {ChannelNone,    ChannelKLine,  ChannelKLineOld,
                            ChannelControl, ChannelModule, ChannelImpulse};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::setUp();
    fuzz::Input in(data, size);
    const uint8_t modeByte = in.byte();
    constexpr int Chunks[] = {0, 1, 2, 3, 5, 8, 64, 0};
    InputTransport transport(in.rest(), Chunks[modeByte >> 5]);
    LinkIo io(&transport);
    io.mode = (modeByte & 0x01) ? ModeDirect : ModeSerialAdapter;
    io.fallback = modeByte & 0x02;
    const int channel = Channels[(modeByte >> 2) % std::size(Channels)];

    LinkAnswer answer;
    int code = io.command(QByteArray("\x22\xF1\x90", 3), channel, 100, answer);
    // Every call takes at least one byte or ends the loop, so the input bounds the rounds.
    for (int round = 0; round < 4096 && !io.broken(); ++round) {
        FUZZ_CHECK(code != KV_OK || answer.service.size() == answer.length);
        if (code == KV_ERROR_TIMEDOUT && transport.drained())
            break;
        code = io.readAnswer(channel, 100, answer);
    }
    io.fill(0, ChannelNone, 0);
    (void)io.take(ChannelImpulse, 16, 0);
    return 0;
}
