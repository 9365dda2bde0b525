#pragma once

struct lua_State;

// The program's functions as Lua globals. Each finds its host (and through it the query
// manager) from the state. Called once per host, after its scripts were loaded.
void registerDeviceFunctions(lua_State *state);    // parameters, device, utilities
void registerInterfaceFunctions(lua_State *state); // page building, page values, messages
