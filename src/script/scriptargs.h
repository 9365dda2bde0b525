#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

struct lua_State;
struct ParameterValue;

// Lenient readers of the arguments a script passes to a registered function. None of them
// raises a Lua error (which would unwind past C++ destructors): a wrong type reads as 0, the
// empty string or null, as the old interpreter's lua_to* calls did. Any thread, host lock held.
namespace scriptargs {

// Numbers (and numeric strings) rounded to the nearest integer and clamped to the range;
// anything else, NaN included, gives 0.
qint64 toInt64(lua_State *state, int index);
int toInt(lua_State *state, int index);
// Modulo 2^32, as Lua's own unsigned conversion: -1 gives 4294967295.
quint32 toUint32(lua_State *state, int index);
double toDouble(lua_State *state, int index);
// The bytes of a string or number argument; empty for anything else.
QByteArray toBytes(lua_State *state, int index);
bool isText(lua_State *state, int index);
// The UTF-8 argument as a program text.
QString toText(lua_State *state, int index);
// A value record handed to the script by a running event; null for anything else.
const ParameterValue *toRecord(lua_State *state, int index);
// A page object the view returned earlier; null for anything else.
void *toObject(lua_State *state, int index);

void pushBytes(lua_State *state, const QByteArray &bytes);
void pushText(lua_State *state, const QString &text);
void pushInt(lua_State *state, qint64 value);

} // namespace scriptargs
