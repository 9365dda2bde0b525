#pragma once

#include <QByteArray>
#include <QtGlobal>

// Finding the RFCOMM channel of a device's serial-port service through its SDP server, so
// that a module or VU that registers the service on another channel than the usual one is
// still reached. The byte work is pure (tested with recorded answers); only
// lookupRfcommChannel touches a socket.
namespace sdp {

constexpr quint16 SerialPortService = 0x1101;

// A ServiceSearchAttributeRequest for the protocol descriptor lists (attribute 0x0004) of
// the records of a 16-bit service class; continuation as the server returned it (empty at
// first).
QByteArray searchAttributesRequest(quint16 transaction, quint16 serviceClass, const QByteArray &continuation);

// One ServiceSearchAttributeResponse: appends its attribute-list bytes to lists and sets
// continuation (empty when the answer is complete). False when the answer is malformed or
// is not a response to transaction.
bool parseSearchAttributesResponse(const QByteArray &pdu, quint16 transaction, QByteArray &lists,
                                   QByteArray &continuation);

// The RFCOMM channel (1 to 30) named first in the attribute lists, or -1.
int rfcommChannel(const QByteArray &attributeLists);

// The channel to connect to: the looked-up one when the lookup found a valid channel,
// otherwise the configured fallback.
int chooseChannel(int lookedUp, int fallback);

// Asks the SDP server of the device (48-bit address) for its serial-port service's RFCOMM
// channel; -1 when there is no Bluetooth stack, no answer, or no such service. abortFd, when
// set, ends the wait early (the link's abort event). Link thread.
int lookupRfcommChannel(quint64 address, int abortFd, int timeoutMs = 10000);

} // namespace sdp
