/*
 * Exposes the dataparsers functions to scripts as globals. Each wrapper reads its arguments
 * leniently through scriptargs, hands the bytes to the parser and lets pushResults turn the
 * returned list into Lua return values, so a script receives the parsed fields as separate results
 * in list order. A record argument is resolved through the host's list of live records, so a stale
 * or unknown pointer gives the parser empty input and is never read.
 */
#include "parsefunctions.h"

#include "dataparsers.h"
#include "languagetexts.h"
#include "log.h"
#include "parametervalue.h"
#include "scriptargs.h"

#include <lua.hpp>

// The data-parsing functions scripts call on value records (light userdata) and strings.
// Each cuts bytes with a pure function of dataparsers and pushes the results in order.
// Called on whichever thread runs the script, with the host lock held.

namespace {

using namespace scriptargs;

// The return value is the number of Lua results: an empty list gives 0, so a script assigning the
// results gets nil. Byte arrays become strings, doubles become numbers, and any other variant is
// read as a 64-bit integer. For example {"abc", 5} pushes "abc", then 5, and returns 2.
int pushResults(lua_State *state, const QVariantList &results)
{
    for (const QVariant &v : results) {
        if (v.typeId() == QMetaType::QByteArray)
            pushBytes(state, v.toByteArray());
        else if (v.typeId() == QMetaType::Double)
            lua_pushnumber(state, v.toDouble());
        else
            pushInt(state, v.toLongLong());
    }
    return int(results.size());
}

// The raw bytes of the record argument; empty for a null record.
QByteArray rawOf(lua_State *state, int index)
{
    const ParameterValue *record = toRecord(state, index);
    return record ? record->raw : QByteArray();
}

int parseNKMInfo(lua_State *state)
{
    return pushResults(state, dataparsers::parseNKMInfo(rawOf(state, 1)));
}

int parseNKMStatus(lua_State *state)
{
    return pushResults(state, dataparsers::parseNKMStatus(rawOf(state, 1)));
}

int parseCANInfo(lua_State *state)
{
    return pushResults(state, dataparsers::parseCANInfo(rawOf(state, 1)));
}

int parseThermoregisterAddr(lua_State *state)
{
    return pushResults(state, dataparsers::parseThermoregisterAddr(rawOf(state, 1)));
}

int parseThermoregisterDesc(lua_State *state)
{
    return pushResults(state, dataparsers::parseThermoregisterDesc(rawOf(state, 1)));
}

int parseLLSData(lua_State *state)
{
    return pushResults(state, dataparsers::parseLLSData(rawOf(state, 1)));
}

int parseImpMinMax(lua_State *state)
{
    return pushResults(state, dataparsers::parseImpMinMax(rawOf(state, 1)));
}

int parseCardReaderData(lua_State *state)
{
    return pushResults(state, dataparsers::parseCardReaderData(rawOf(state, 1)));
}

int parseGPRMC(lua_State *state)
{
    // The sentence is a string argument, not a record. The hemisphere names are looked up in the
    // language texts on every call, so the parser gets them in the current language.
    const QByteArray sentence = toBytes(state, 1);
    log(LogInfo, "GPRMC: %s\n", sentence.constData());
    dataparsers::Hemispheres hemispheres;
    hemispheres.north = translateUtf8("$L_GPRMC_N");
    hemispheres.south = translateUtf8("$L_GPRMC_S");
    hemispheres.west = translateUtf8("$L_GPRMC_W");
    hemispheres.east = translateUtf8("$L_GPRMC_E");
    return pushResults(state, dataparsers::parseGPRMC(sentence, hemispheres));
}

int parseULData(lua_State *state)
{
    // The first argument is a name string and the second a value record; only the record's raw
    // bytes are parsed.
    return pushResults(state, dataparsers::parseULData(toBytes(state, 1), rawOf(state, 2)));
}

int packULData(lua_State *state)
{
    const QByteArray name = toBytes(state, 1);
    QVariantList arguments;
    const int top = lua_gettop(state);
    // Each argument after the name keeps its Lua type. A number becomes a rounded 64-bit integer
    // (3.6 gives 4); anything else becomes its bytes. So a numeric string such as "12" travels as
    // bytes, and a table or nil travels as empty bytes.
    for (int i = 2; i <= top; ++i) {
        if (lua_type(state, i) == LUA_TNUMBER)
            arguments << QVariant(toInt64(state, i));
        else
            arguments << QVariant(toBytes(state, i));
    }
    return pushResults(state, dataparsers::packULData(name, arguments));
}

} // namespace

void registerParseFunctions(lua_State *state)
{
    lua_register(state, "parseNKMInfo", parseNKMInfo);
    lua_register(state, "parseNKMStatus", parseNKMStatus);
    lua_register(state, "parseGPRMC", parseGPRMC);
    lua_register(state, "parseCANInfo", parseCANInfo);
    lua_register(state, "parseThermoregisterAddr", parseThermoregisterAddr);
    lua_register(state, "parseThermoregisterDesc", parseThermoregisterDesc);
    lua_register(state, "parseLLSData", parseLLSData);
    lua_register(state, "parseImpMinMax", parseImpMinMax);
    lua_register(state, "parseCardReaderData", parseCardReaderData);
    lua_register(state, "parseULData", parseULData);
    lua_register(state, "packULData", packULData);
}
