/*
 * Builds the query manager's hook set from the dictionary script runner, the real-link factory and
 * the emulated-link factory.
 */
#include "querymanagerhooks.h"

#include "dictionaryscript.h"
#include "emu_socket.h"
#include "linkfactory.h"

QueryManagerHooks makeQueryManagerHooks()
{
    QueryManagerHooks hooks;
    hooks.fillDictionary = runDictionaryScript;
    hooks.createLink = createRealLink;
    hooks.createEmulator = createEmulatedLink;
    return hooks;
}
