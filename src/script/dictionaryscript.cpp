/*
 * Builds a temporary script host over the dictionary, loads parametersdata, registers functions,
 * then runs start.
 */
#include "dictionaryscript.h"

#include "luascripthost.h"

void runDictionaryScript(ParameterDictionary &dictionary)
{
    LuaScriptHost host(nullptr, &dictionary, QStringLiteral("parametersdata"), true);
    host.loadScript(QStringLiteral("parametersdata"));
    host.registerFunctions();
    host.start();
}
