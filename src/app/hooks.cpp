/*
 * Builds the query manager's hooks; the dictionary is filled by the script only when its header
 * exists at build time.
 */
#include "hooks.h"

#if __has_include("dictionaryscript.h")
#include "dictionaryscript.h"
#define KORVAN_HAS_DICTIONARY_SCRIPT 1
#endif

QueryManagerHooks makeQueryManagerHooks()
{
    QueryManagerHooks hooks;
    hooks.fillDictionary = [](ParameterDictionary &dictionary) {
#ifdef KORVAN_HAS_DICTIONARY_SCRIPT
        runDictionaryScript(dictionary);
#else
        Q_UNUSED(dictionary);
#endif
    };
    return hooks;
}
