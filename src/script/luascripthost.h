#pragma once

#include "scripthost.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

struct lua_State;
class ParameterDictionary;
class QueryManager;

// One Lua 5.2 interpreter with the program's functions registered as its only globals (no
// standard library: scripts cannot reach files, processes or the environment). Every entry
// into the interpreter holds the host's reentrant lock, so a script never runs on two threads
// at once, while a registered function may lead back into an event of the same host.
//
// Events are called in protected mode: a runtime error is logged and the host stays usable.
// Owned by whoever created it (the main window for the mode hosts); the query manager only
// keeps a pointer to the active one.
class LuaScriptHost final : public ScriptHost
{
  public:
    // manager may be null (the dictionary host); dictionary is the one addParameter fills when
    // acceptsEntries is set, otherwise the one names are looked up in.
    LuaScriptHost(QueryManager *manager, ParameterDictionary *dictionary, const QString &scriptName,
                  bool acceptsEntries);
    ~LuaScriptHost() override;
    Q_DISABLE_COPY_MOVE(LuaScriptHost)

    // Loads "<data>/scripts/<name>.lua" as a text chunk and runs it, both protected. A missing
    // or broken file ends its loading (logged); returns false then.
    bool loadScript(const QString &name);
    // Registers every program function as a global (device, parameter, page and parsing ones).
    void registerFunctions();

    QString scriptName() const override { return m_scriptName; }
    int start() override;
    int stop() override;
    int ping() override;
    int onParameterGet(const QString &name, const ParameterValue &value) override;
    int onParameterSet(const QString &name) override;
    int onParameterGetError(const QString &name, int code) override;
    int onParameterSetError(const QString &name, int code) override;
    int event(const QString &name, int value, const QString &text) override;
    int calibrationEvent(int value) override;

    // Calls any global function of the script with string arguments (tests, tools).
    int callFunction(const char *function, const QList<QByteArray> &arguments = {});

    // ---- for the registered functions (called inside a host call, host lock held) ----
    static LuaScriptHost *fromState(lua_State *state);
    QueryManager *manager() const { return m_manager; }
    ParameterDictionary *dictionary() const { return m_dictionary; }
    bool acceptsEntries() const { return m_acceptsEntries; }
    // The value record behind a light userdata, or null unless it is a record handed to the
    // script by an event still running (anything else a script passes is not dereferenced).
    const ParameterValue *liveRecord(const void *pointer) const;
    // Page objects returned by the view; unknown pointers are passed on as null.
    void rememberObject(void *object);
    bool knowsObject(const void *object) const;
    void forgetObjects();

    // Longest time one outermost event may run before the script is stopped with an error
    // (30 s unless changed; tests shorten it).
    void setRunLimit(std::chrono::milliseconds limit);
    // Most memory the script's own code may hold; an allocation past it ends the running event
    // with a "not enough memory" error (setting script/memory_limit_mb, 64 MiB unless set;
    // tests lower it). memoryUsed() is what the interpreter holds now.
    void setMemoryLimit(std::size_t bytes);
    std::size_t memoryUsed() const;

  private:
    int callEvent(const char *function, const std::function<int(lua_State *)> &pushArguments);
    static void watchdog(lua_State *state, struct lua_Debug *debug);
    static int nativeCall(lua_State *state);
    static void *allocate(void *host, void *block, std::size_t oldSize, std::size_t newSize);

    QueryManager *const m_manager;
    ParameterDictionary *const m_dictionary;
    const QString m_scriptName;
    const bool m_acceptsEntries;
    // std::recursive_mutex, whose ordering ThreadSanitizer sees (QRecursiveMutex's it does not).
    mutable std::recursive_mutex m_lock;
    lua_State *m_state = nullptr;
    int m_depth = 0;
    std::chrono::steady_clock::time_point m_enteredAt;
    std::chrono::milliseconds m_runLimit{std::chrono::seconds(30)};
    std::size_t m_memoryLimit;
    std::size_t m_memoryUsed = 0;
    int m_native = 0; // program functions running inside the current script call
    QList<const ParameterValue *> m_liveRecords;
    QSet<const void *> m_objects;
};

// Makes a host for one of the mode scripts: loads "common" first when withCommon is set, then
// the named script, then registers the program's functions. Loading errors leave the script's
// functions undefined; events to them return -1.
std::unique_ptr<ScriptHost> createHost(QueryManager *manager, const QString &scriptName, bool withCommon);
