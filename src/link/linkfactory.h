#pragma once

#include <QString>

class QueryManager;
class TachoSocket;

// Creates a real link (bt_socket) for a port path or a Bluetooth address text, on the
// transport the address calls for (serial port or RFCOMM); this is what the main window and
// korvanctl put into QueryManagerHooks::createLink. The link owns itself: it is ended with
// quit(), never deleted by the caller.
TachoSocket *createRealLink(QueryManager *manager, const QString &name, const QString &address);

// How many real links have a running thread: a link's thread makes its last call into the
// query manager before this count drops, so a manager may be destroyed once it is 0.
int runningRealLinks();
// Waits up to timeoutMs for runningRealLinks() to reach 0; false on timeout.
bool waitForRealLinksToEnd(int timeoutMs);
