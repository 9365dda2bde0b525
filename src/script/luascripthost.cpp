#include "luascripthost.h"

#include "korvanconf.h"
#include "log.h"
#include "parameterdictionary.h"
#include "parsefunctions.h"
#include "paths.h"
#include "querymanager.h"
#include "scriptargs.h"
#include "scriptfunctions.h"

#include <QFile>

#include <lua.hpp>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace {

// The registry key under which a state keeps its host.
const char HostKey = 0;

// The memory limit when the setting is missing or unusable.
constexpr qint64 DefaultMemoryLimitMb = 64;

std::size_t configuredMemoryLimit(const QString &scriptName)
{
    const QVariant setting =
        korvanconf::value(QStringLiteral("script/memory_limit_mb"), DefaultMemoryLimitMb);
    bool ok = false;
    const qint64 megabytes = setting.toLongLong(&ok);
    // Past 1 TiB the product would no longer mean anything; treat it as a typing error.
    if (!ok || megabytes <= 0 || megabytes > (qint64(1) << 20)) {
        log(LogError, "Script %s: script/memory_limit_mb \"%s\" is not a number of MiB; %lld MiB used\n",
            qPrintable(scriptName), qPrintable(setting.toString()), DefaultMemoryLimitMb);
        return std::size_t(DefaultMemoryLimitMb) << 20;
    }
    return std::size_t(megabytes) << 20;
}

// Every entry into the interpreter is protected, so a panic can only come from outside one
// (an allocation failure while registering); returning lets Lua end as it must.
int panic(lua_State * /*state*/)
{
    return 0;
}

int resultToInt(lua_State *state, int index)
{
    int isNumber = 0;
    const double number = lua_tonumberx(state, index, &isNumber);
    if (!isNumber || std::isnan(number))
        return 0;
    if (number >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (number <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(std::lround(number));
}

QByteArray errorText(lua_State *state)
{
    const char *message = lua_tostring(state, -1);
    return message ? QByteArray(message) : QByteArrayLiteral("(error object is not a string)");
}

} // namespace

LuaScriptHost::LuaScriptHost(QueryManager *manager, ParameterDictionary *dictionary,
                             const QString &scriptName, bool acceptsEntries)
    : m_manager(manager), m_dictionary(dictionary), m_scriptName(scriptName),
      m_acceptsEntries(acceptsEntries), m_memoryLimit(configuredMemoryLimit(scriptName))
{
    m_state = lua_newstate(allocate, this);
    if (!m_state) {
        log(LogError, "Script %s: cannot create the interpreter\n", qPrintable(m_scriptName));
        return;
    }
    lua_atpanic(m_state, panic);
    lua_pushlightuserdata(m_state, this);
    lua_rawsetp(m_state, LUA_REGISTRYINDEX, &HostKey);
}

LuaScriptHost::~LuaScriptHost()
{
    std::lock_guard locker(m_lock);
    if (m_state)
        lua_close(m_state);
    m_state = nullptr;
}

// Called by the interpreter for every block it takes, resizes or gives back, always with the
// host lock held (or from the constructor and destructor, when nobody else can reach the
// state). A block is refused only while script code runs inside a protected call: there the
// interpreter turns the refusal into a "not enough memory" error of that call. Outside one
// (registration, arguments pushed by the host) a refusal would reach the panic handler.
void *LuaScriptHost::allocate(void *host, void *block, std::size_t oldSize, std::size_t newSize)
{
    auto *self = static_cast<LuaScriptHost *>(host);
    // Without a block, oldSize names the kind of object, not a size.
    const std::size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        self->m_memoryUsed -= held;
        return nullptr;
    }
    if (newSize > held && self->m_depth > 0 && self->m_native == 0 &&
        (newSize - held > self->m_memoryLimit || self->m_memoryUsed + (newSize - held) > self->m_memoryLimit))
        return nullptr;
    void *moved = std::realloc(block, newSize);
    if (moved)
        self->m_memoryUsed = self->m_memoryUsed - held + newSize;
    return moved;
}

void LuaScriptHost::setMemoryLimit(std::size_t bytes)
{
    std::lock_guard locker(m_lock);
    m_memoryLimit = bytes;
}

std::size_t LuaScriptHost::memoryUsed() const
{
    std::lock_guard locker(m_lock);
    return m_memoryUsed;
}

LuaScriptHost *LuaScriptHost::fromState(lua_State *state)
{
    lua_rawgetp(state, LUA_REGISTRYINDEX, &HostKey);
    auto *host = static_cast<LuaScriptHost *>(lua_touserdata(state, -1));
    lua_pop(state, 1);
    return host;
}

bool LuaScriptHost::loadScript(const QString &name)
{
    std::lock_guard locker(m_lock);
    if (!m_state)
        return false;
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        log(LogError, "Script %s: refused script name %s\n", qPrintable(m_scriptName), qPrintable(name));
        return false;
    }
    const QString path = paths::dataFolder() + QStringLiteral("/scripts/%1.lua").arg(name);
    const QByteArray localPath = QFile::encodeName(path);
    // Text chunks only: precompiled byte code is not checked by the interpreter.
    if (luaL_loadfilex(m_state, localPath.constData(), "t") != LUA_OK) {
        log(LogError, "Script %s: %s\n", qPrintable(m_scriptName), errorText(m_state).constData());
        lua_pop(m_state, 1);
        return false;
    }
    ++m_depth;
    if (m_depth == 1)
        m_enteredAt = std::chrono::steady_clock::now();
    lua_sethook(m_state, watchdog, LUA_MASKCOUNT, 10000);
    const int status = lua_pcall(m_state, 0, 0, 0);
    if (--m_depth == 0)
        lua_sethook(m_state, nullptr, 0, 0);
    if (status != LUA_OK) {
        log(LogError, "Script %s: %s\n", qPrintable(m_scriptName), errorText(m_state).constData());
        lua_pop(m_state, 1);
        if (status == LUA_ERRMEM)
            lua_gc(m_state, LUA_GCCOLLECT, 0);
        return false;
    }
    return true;
}

void LuaScriptHost::registerFunctions()
{
    std::lock_guard locker(m_lock);
    if (!m_state)
        return;
    registerDeviceFunctions(m_state);
    registerInterfaceFunctions(m_state);
    registerParseFunctions(m_state);
    // Each program function runs behind nativeCall, so that the memory limit never refuses a
    // block to C++ code: a refusal there would jump over its destructors.
    lua_rawgeti(m_state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushnil(m_state);
    while (lua_next(m_state, -2) != 0) {
        if (lua_type(m_state, -2) == LUA_TSTRING && lua_iscfunction(m_state, -1)) {
            lua_CFunction function = lua_tocfunction(m_state, -1);
            lua_pop(m_state, 1);
            lua_pushvalue(m_state, -1); // the key, for the assignment
            lua_pushcfunction(m_state, function);
            lua_pushlightuserdata(m_state, this);
            lua_pushcclosure(m_state, nativeCall, 2);
            lua_rawset(m_state, -4);
        } else {
            lua_pop(m_state, 1);
        }
    }
    lua_pop(m_state, 1);
}

int LuaScriptHost::nativeCall(lua_State *state)
{
    const lua_CFunction function = lua_tocfunction(state, lua_upvalueindex(1));
    auto *host = static_cast<LuaScriptHost *>(lua_touserdata(state, lua_upvalueindex(2)));
    ++host->m_native;
    const int results = function(state);
    --host->m_native;
    return results;
}

// Runs on the thread of the event's cause with the host lock held (reentrant: a registered
// function may lead back into an event of this same host).
int LuaScriptHost::callEvent(const char *function, const std::function<int(lua_State *)> &pushArguments)
{
    std::lock_guard locker(m_lock);
    lua_State *state = m_state;
    if (!state)
        return -1;
    const int top = lua_gettop(state);
    // Raw lookup: the globals table has no metatable that could run script code here.
    lua_rawgeti(state, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    lua_pushstring(state, function);
    lua_rawget(state, -2);
    lua_remove(state, -2);
    if (lua_type(state, -1) != LUA_TFUNCTION) {
        lua_settop(state, top);
        return -1;
    }
    const int arguments = pushArguments ? pushArguments(state) : 0;

    // An event called from inside a program function runs script code again: the limit holds.
    const int native = std::exchange(m_native, 0);
    if (++m_depth == 1) {
        m_enteredAt = std::chrono::steady_clock::now();
        lua_sethook(state, watchdog, LUA_MASKCOUNT, 10000);
    }
    const int status = lua_pcall(state, arguments, 1, 0);
    if (--m_depth == 0)
        lua_sethook(state, nullptr, 0, 0);
    m_native = native;

    int result = -1;
    if (status != LUA_OK) {
        log(LogError, "Script %s: %s: %s\n", qPrintable(m_scriptName), function,
            errorText(state).constData());
        // A script stopped at its memory limit leaves its garbage behind: give it back now,
        // so that the next event starts with room.
        if (status == LUA_ERRMEM)
            lua_gc(state, LUA_GCCOLLECT, 0);
    } else {
        result = resultToInt(state, -1);
    }
    lua_settop(state, top);
    return result;
}

// Count hook: stops a script that has been running too long (an endless loop in a data file
// would otherwise hold the host lock for ever and with it every caller).
void LuaScriptHost::watchdog(lua_State *state, lua_Debug * /*debug*/)
{
    LuaScriptHost *host = fromState(state);
    if (host && std::chrono::steady_clock::now() - host->m_enteredAt > host->m_runLimit)
        luaL_error(state, "script ran longer than %d ms", int(host->m_runLimit.count()));
}

void LuaScriptHost::setRunLimit(std::chrono::milliseconds limit)
{
    std::lock_guard locker(m_lock);
    m_runLimit = limit;
}

int LuaScriptHost::start()
{
    return callEvent("start", {});
}

int LuaScriptHost::stop()
{
    return callEvent("stop", {});
}

int LuaScriptHost::ping()
{
    return callEvent("ping", {});
}

int LuaScriptHost::onParameterGet(const QString &name, const ParameterValue &value)
{
    std::lock_guard locker(m_lock);
    m_liveRecords.append(&value);
    const int result = callEvent("onParameterGet", [&](lua_State *state) {
        scriptargs::pushText(state, name);
        lua_pushlightuserdata(state, const_cast<ParameterValue *>(&value));
        return 2;
    });
    m_liveRecords.removeLast();
    // 0 or more: show the value, and enable (not 0) or disable (0) its element.
    if (result >= 0 && m_manager)
        m_manager->setValue(name, value, result);
    return result;
}

int LuaScriptHost::onParameterSet(const QString &name)
{
    return callEvent("onParameterSet", [&](lua_State *state) {
        scriptargs::pushText(state, name);
        return 1;
    });
}

int LuaScriptHost::onParameterGetError(const QString &name, int code)
{
    return callEvent("onParameterGetError", [&](lua_State *state) {
        scriptargs::pushText(state, name);
        lua_pushnumber(state, code);
        return 2;
    });
}

int LuaScriptHost::onParameterSetError(const QString &name, int code)
{
    return callEvent("onParameterSetError", [&](lua_State *state) {
        scriptargs::pushText(state, name);
        lua_pushnumber(state, code);
        return 2;
    });
}

int LuaScriptHost::event(const QString &name, int value, const QString &text)
{
    return callEvent("event", [&](lua_State *state) {
        scriptargs::pushText(state, name);
        lua_pushnumber(state, value);
        scriptargs::pushText(state, text);
        return 3;
    });
}

int LuaScriptHost::calibrationEvent(int value)
{
    return callEvent("calibrationEvent", [&](lua_State *state) {
        lua_pushnumber(state, value);
        return 1;
    });
}

int LuaScriptHost::callFunction(const char *function, const QList<QByteArray> &arguments)
{
    return callEvent(function, [&](lua_State *state) {
        for (const QByteArray &argument : arguments)
            scriptargs::pushBytes(state, argument);
        return int(arguments.size());
    });
}

const ParameterValue *LuaScriptHost::liveRecord(const void *pointer) const
{
    std::lock_guard locker(m_lock);
    for (const ParameterValue *record : m_liveRecords)
        if (record == pointer)
            return record;
    return nullptr;
}

void LuaScriptHost::rememberObject(void *object)
{
    std::lock_guard locker(m_lock);
    if (object)
        m_objects.insert(object);
}

bool LuaScriptHost::knowsObject(const void *object) const
{
    std::lock_guard locker(m_lock);
    return object && m_objects.contains(object);
}

void LuaScriptHost::forgetObjects()
{
    std::lock_guard locker(m_lock);
    m_objects.clear();
}

std::unique_ptr<ScriptHost> createHost(QueryManager *manager, const QString &scriptName, bool withCommon)
{
    auto host = std::make_unique<LuaScriptHost>(manager, manager ? &manager->dictionary() : nullptr,
                                                scriptName, false);
    if (withCommon)
        host->loadScript(QStringLiteral("common"));
    host->loadScript(scriptName);
    host->registerFunctions();
    return host;
}
