#pragma once

#include "querymanager.h"

// The pieces the query manager gets from the libraries above params, wired the same way for
// the main window and korvanctl: the dictionary script, real links (bt_socket) for ports and
// Bluetooth devices, and the emulated tachograph of the training mode.
QueryManagerHooks makeQueryManagerHooks();
