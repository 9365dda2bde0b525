/*
 * Builds and takes apart the VU diagnostic frame: a four-byte header, the service bytes and an
 * 8-bit sum of everything before it.
 */
#include "diagnosticframe.h"

namespace diagframe {

quint8 sum8(const QByteArray &bytes)
{
    quint8 sum = 0;
    // Wraps modulo 256, e.g. 0x80 + 0xEE + 0xF0 gives 0x5E.
    for (char c : bytes)
        sum = quint8(sum + quint8(c));
    return sum;
}

QByteArray build(const QByteArray &service)
{
    if (service.isEmpty() || service.size() > 255)
        return {};
    QByteArray frame;
    frame.reserve(service.size() + 5);
    frame.append(Format);
    frame.append(TargetVu);
    frame.append(SourceTester);
    frame.append(char(service.size()));
    frame.append(service);
    frame.append(char(sum8(frame)));
    return frame;
}

QByteArray serviceData(const QByteArray &frame)
{
    if (frame.size() < 5)
        return {};
    // The checksum byte is neither required nor checked: a length of 2 is satisfied by a six-byte
    // frame.
    const int length = quint8(frame.at(3));
    if (frame.size() < 4 + length)
        return {};
    return frame.mid(4, length);
}

} // namespace diagframe
