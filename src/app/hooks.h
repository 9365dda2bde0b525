#pragma once

#include "querymanager.h"

// The pieces the query manager gets from the libraries above it, as the main window wires
// them: the dictionary script, and the factories of real and emulated links (empty until
// those libraries provide them; the query manager then makes no links).
QueryManagerHooks makeQueryManagerHooks();
