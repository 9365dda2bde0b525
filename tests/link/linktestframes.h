#pragma once

// Frames as the link tests write them by hand: header, length, service bytes, 8-bit sum.

#include <QByteArray>

namespace linktest {

inline QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// header: "80EEF0" as the tester sends a frame, "80F0EE" as the VU answers.
inline QByteArray frame(const QByteArray &service, const char *header = "80EEF0")
{
    QByteArray f = hex(header);
    f.append(char(service.size()));
    f.append(service);
    quint8 sum = 0;
    for (char c : f)
        sum = quint8(sum + quint8(c));
    f.append(char(sum));
    return f;
}

} // namespace linktest
