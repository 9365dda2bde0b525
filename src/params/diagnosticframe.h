#pragma once

#include <QByteArray>

// The diagnostic frame the VU speaks, as pure byte functions:
//   0x80, target 0xEE, source 0xF0, length L (1..255), L service bytes, 8-bit sum of all before.
// The query manager builds parameter requests with it; the link reads and checks answers.
namespace diagframe {

constexpr char Format = char(0x80);
constexpr char TargetVu = char(0xEE);
constexpr char SourceTester = char(0xF0);

// 8-bit sum (modulo 256) of the bytes.
quint8 sum8(const QByteArray &bytes);

// Builds an outgoing frame around the service data; empty when the data is empty or longer
// than 255 bytes.
QByteArray build(const QByteArray &service);

// The service data of a complete frame (no checks beyond the length byte fitting the frame).
QByteArray serviceData(const QByteArray &frame);

} // namespace diagframe
