/*
 * Converts Lua stack values into program types and back for the registered functions. Each reader
 * checks the value's type first and falls back to 0, empty or null instead of raising. Pointer
 * arguments are returned only when the state's host recognizes them.
 */
#include "scriptargs.h"

#include "luascripthost.h"
#include "parameterdictionary.h"

#include <lua.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace scriptargs {

qint64 toInt64(lua_State *state, int index)
{
    int isNumber = 0;
    const double number = lua_tonumberx(state, index, &isNumber);
    if (!isNumber || std::isnan(number))
        return 0;
    // 2^63 is exactly representable; anything at or above it is clamped.
    constexpr double limit = 9223372036854775808.0;
    // Infinities land in these two branches: 1e300 gives the largest qint64 and -inf the smallest.
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number <= -limit)
        return std::numeric_limits<qint64>::min();
    // llround rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3.
    return qint64(std::llround(number));
}

int toInt(lua_State *state, int index)
{
    const qint64 value = toInt64(state, index);
    // Values outside int are clamped, not wrapped: 3e9 gives 2147483647.
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

quint32 toUint32(lua_State *state, int index)
{
    int isNumber = 0;
    const double number = lua_tonumberx(state, index, &isNumber);
    if (!isNumber || !std::isfinite(number))
        return 0;
    // Rounding comes before the wrap, and fmod keeps the sign, so -1 stays -1 and is moved up by
    // 2^32. Likewise 4294967298.4 rounds to 4294967298 and wraps to 2.
    const double wrapped = std::fmod(std::round(number), 4294967296.0);
    return quint32(qint64(wrapped < 0 ? wrapped + 4294967296.0 : wrapped));
}

double toDouble(lua_State *state, int index)
{
    int isNumber = 0;
    const double number = lua_tonumberx(state, index, &isNumber);
    return isNumber ? number : 0.0;
}

bool isText(lua_State *state, int index)
{
    return lua_type(state, index) == LUA_TSTRING || lua_type(state, index) == LUA_TNUMBER;
}

QByteArray toBytes(lua_State *state, int index)
{
    if (!isText(state, index))
        return {};
    size_t length = 0;
    // lua_tolstring turns a number argument into a string in its own stack slot, so a later
    // lua_type on that index sees a string.
    const char *data = lua_tolstring(state, index, &length);
    return data ? QByteArray(data, qsizetype(length)) : QByteArray();
}

QString toText(lua_State *state, int index)
{
    return fromScriptText(toBytes(state, index));
}

const ParameterValue *toRecord(lua_State *state, int index)
{
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    const LuaScriptHost *host = LuaScriptHost::fromState(state);
    // Only a pointer the host lists as a live record comes back, so the address a script passes is
    // never dereferenced on its own.
    return host ? host->liveRecord(lua_touserdata(state, index)) : nullptr;
}

void *toObject(lua_State *state, int index)
{
    if (lua_type(state, index) != LUA_TLIGHTUSERDATA)
        return nullptr;
    void *object = lua_touserdata(state, index);
    const LuaScriptHost *host = LuaScriptHost::fromState(state);
    return host && host->knowsObject(object) ? object : nullptr;
}

void pushBytes(lua_State *state, const QByteArray &bytes)
{
    lua_pushlstring(state, bytes.constData(), size_t(bytes.size()));
}

void pushText(lua_State *state, const QString &text)
{
    pushBytes(state, toScriptText(text));
}

void pushInt(lua_State *state, qint64 value)
{
    lua_pushnumber(state, lua_Number(value));
}

} // namespace scriptargs
