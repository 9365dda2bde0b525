// floorvu: the least a family-1 VU behind an interface adapter can be, for measuring the
// link's own cost. It answers every request at once, with no line pacing and no Python in
// between: start communication, sessions, keep-alive, the identification reads and reads of
// a few dozen parameters, the adapter's version query and baud command. Written from the
// byte layouts alone; it shares nothing with src/ (nor with tools/vusim).
//   floorvu          prints "PTY /dev/pts/N", then answers until its stdin closes
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t sum8(const uint8_t *p, size_t n)
{
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i)
        s += p[i];
    return uint8_t(s);
}

Bytes le(uint32_t v, int width)
{
    Bytes b;
    for (int i = 0; i < width; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
    return b;
}

Bytes text(const char *s)
{
    return Bytes(s, s + std::strlen(s));
}

// Identifier -> stored value (family 1: numbers little-endian).
std::map<uint16_t, Bytes> store()
{
    std::map<uint16_t, Bytes> s;
    s[0x0017] = {0x01};     // probe
    s[0x2001] = le(5, 2);   // hardware version
    s[0x6901] = le(340, 2); // software version
    s[0x0202] = le(999, 4);
    s[0x0602] = le(999, 4);
    s[0x1702] = le(9999, 4);
    s[0x1600] = le(138, 2);                                       // composition
    s[0x1300] = text("MV3.05.12");                                // version text
    s[0x1200] = {0x40, 0xE2, 0x01, 0x00, 0x12, 0x34, 0x56, 0xFA}; // serial 123456, 12 34 56, FA
    s[0x0BF9] = {0, 0, 12, 5, 16 * 4, 41};                        // clock: 2026-05-16 12:00:00
    s[0xF190] = text("WDB9634031L123456");
    const uint32_t numbers[] = {8000, 8000, 3200, 0,  90, 123456, 0, 0x10, 1735689600, 1798761600, 8000, 8000,
                                8,    140,  4,    1,  0,  1,      2, 1,    0,          0,          0,    3600,
                                60,   30,   20,   20, 0,  0,      0, 1,    2,          30};
    const int widths[] = {2, 2, 2, 0, 1, 4, 0, 1, 4, 4, 2, 2, 1, 1, 1, 1, 4,
                          1, 1, 2, 0, 0, 0, 2, 2, 2, 1, 1, 4, 0, 0, 1, 1, 2};
    for (int i = 0; i < 34; ++i)
        s[uint16_t(0x0401 + i)] = widths[i] ? le(numbers[i], widths[i]) : Bytes(16, 0x20);
    return s;
}

const std::map<uint16_t, Bytes> Store = store();

// One answer (service data) to one request, or none.
Bytes answer(const Bytes &q, bool highFirst)
{
    const uint8_t sid = q[0];
    switch (sid) {
    case 0x81:
        return {0xC1, 0xEA, 0x8F};
    case 0x82:
        return {0xC2};
    case 0x10:
        return q.size() == 2 ? Bytes{0x50, q[1]} : Bytes{0x7F, 0x10, 0x12};
    case 0x3E:
        return {0x7E};
    case 0x22:
    case 0x2E: {
        if (q.size() < 3)
            return {0x7F, sid, 0x13};
        // Channel 0x11 carries the identifier low byte first, the older channel 0x12 high first.
        const uint16_t id = highFirst ? uint16_t(q[1] << 8 | q[2]) : uint16_t(q[2] << 8 | q[1]);
        if (sid == 0x2E)
            return {0x6E, uint8_t(id >> 8), uint8_t(id)};
        const auto it = Store.find(id);
        if (it == Store.end())
            return {0x7F, 0x22, 0x31};
        Bytes a{0x62, uint8_t(id >> 8), uint8_t(id)};
        a.insert(a.end(), it->second.begin(), it->second.end());
        return a;
    }
    default:
        return {0x7F, sid, 0x11};
    }
}

void put(int fd, const Bytes &b)
{
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

Bytes envelope(uint8_t channel, const Bytes &payload)
{
    Bytes e{channel, uint8_t(payload.size()), uint8_t(payload.size() >> 8)};
    e.insert(e.end(), payload.begin(), payload.end());
    e.push_back(sum8(payload.data(), payload.size()));
    return e;
}

// The diagnostic frames of one K-line payload, each answered into one envelope.
void kline(int fd, uint8_t channel, const Bytes &p)
{
    Bytes out;
    size_t at = 0;
    while (at < p.size()) {
        const uint8_t fmt = p[at];
        if ((fmt & 0xC0) != 0x80)
            return;
        const size_t header = (fmt & 0x3F) ? 3 : 4;
        if (at + header > p.size())
            return;
        const size_t length = (fmt & 0x3F) ? (fmt & 0x3F) : p[at + 3];
        const size_t total = header + length + 1;
        if (length == 0 || at + total > p.size() || sum8(&p[at], total - 1) != p[at + total - 1])
            return;
        const Bytes a = answer(Bytes(p.begin() + long(at + header), p.begin() + long(at + header + length)),
                               channel == 0x12);
        Bytes frame{0x80, 0xF0, 0xEE, uint8_t(a.size())};
        frame.insert(frame.end(), a.begin(), a.end());
        frame.push_back(sum8(frame.data(), frame.size()));
        out.insert(out.end(), frame.begin(), frame.end());
        at += total;
    }
    if (!out.empty())
        put(fd, envelope(channel, out));
}

} // namespace

int main()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("floorvu: pty");
        return 1;
    }
    const char *name = ptsname(master);
    // Hold the slave open so the master never sees a hang-up between the link's opens.
    const int slave = open(name, O_RDWR | O_NOCTTY);
    termios tio{};
    tcgetattr(slave, &tio);
    cfmakeraw(&tio);
    tcsetattr(slave, TCSANOW, &tio);
    std::printf("PTY %s\n", name);
    std::fflush(stdout);

    const uint8_t hello[] = {0x81, 0xEE, 0xF0, 0x81, 0xE0};
    Bytes buf;
    uint8_t chunk[4096];
    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0)
            return 1;
        if (fds[1].revents) {
            if (read(STDIN_FILENO, chunk, sizeof chunk) <= 0)
                return 0; // the bench has ended
        }
        if (!(fds[0].revents & POLLIN))
            continue;
        const ssize_t n = read(master, chunk, sizeof chunk);
        if (n <= 0)
            continue;
        buf.insert(buf.end(), chunk, chunk + n);
        while (!buf.empty()) {
            if (buf[0] == 0x81) { // start communication, outside an envelope
                if (buf.size() < 5)
                    break;
                if (std::memcmp(buf.data(), hello, 5) == 0) {
                    buf.erase(buf.begin(), buf.begin() + 5);
                    Bytes h{0xAA, 0xF0, 0xEE, 0x01, 0xAA};
                    h.push_back(sum8(h.data(), h.size()));
                    put(master, h);
                    continue;
                }
            }
            if (buf.size() < 4)
                break;
            const size_t length = size_t(buf[1] | buf[2] << 8);
            if (buf.size() < length + 4)
                break;
            const Bytes payload(buf.begin() + 3, buf.begin() + long(3 + length));
            const bool good = sum8(payload.data(), payload.size()) == buf[3 + length];
            const uint8_t channel = buf[0];
            buf.erase(buf.begin(), buf.begin() + long(length + 4));
            if (!good)
                continue;
            if (channel == 0x11 || channel == 0x12)
                kline(master, channel, payload);
            else if (channel == 0x13 && payload.size() == 5 && payload[0] == 0x00)
                put(master, envelope(0x13, Bytes{0x00, 0x05, 0x01, 0x02, 0x00})); // version 0x0105, hw id 2
        }
    }
}
