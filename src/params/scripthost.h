#pragma once

#include <QString>

struct ParameterValue;

// The events a script host offers to the query manager. The Lua implementation lives in the
// script library; the query manager and the main window only see this interface.
// Each call takes the host's reentrant lock; each returns the script's integer result, or -1
// when the script defines no function of that name.
class ScriptHost
{
  public:
    virtual ~ScriptHost() = default;

    virtual QString scriptName() const = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int ping() = 0;
    virtual int onParameterGet(const QString &name, const ParameterValue &value) = 0;
    virtual int onParameterSet(const QString &name) = 0;
    virtual int onParameterGetError(const QString &name, int code) = 0;
    virtual int onParameterSetError(const QString &name, int code) = 0;
    virtual int event(const QString &name, int value, const QString &text) = 0;
    virtual int calibrationEvent(int value) = 0;
};
