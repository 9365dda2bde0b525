#pragma once

struct lua_State;

// Registers the data-parsing functions (parseNKMInfo, parseGPRMC, packULData, ...) as
// globals of a script state. Called by the host while it registers the program's functions.
void registerParseFunctions(lua_State *state);
