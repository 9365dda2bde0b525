#pragma once

#include <QString>

class QueryManager;
class TachoSocket;

// Creates a real link (bt_socket) for a port path or a Bluetooth address text; this is what
// the main window and korvanctl put into QueryManagerHooks::createLink. The link owns
// itself: it is ended with quit(), never deleted by the caller.
TachoSocket *createRealLink(QueryManager *manager, const QString &name, const QString &address);
