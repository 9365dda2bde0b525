// The script functions that build and drive the calibration page, show values on it and
// read them back, and show messages. Building goes straight to the view on its own thread;
// everything else is called by name directly, the view queueing it onto its own thread under
// a lock of its own (a hand-off the thread sanitizer sees, unlike Qt's queued call), or goes
// through the query manager's main-window operations, so these functions may run on any
// thread.

#include "scriptfunctions.h"

#include "log.h"
#include "luascripthost.h"
#include "parameterdictionary.h"
#include "querymanager.h"
#include "scriptargs.h"
#include "viewoperations.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <limits>

#include <lua.hpp>

using namespace scriptargs;

namespace {

// Finds the host through the state's registry; this is null when the state has no host or the host
// was made without a manager, as the dictionary host is, and the functions here then reach no view
// or manager.
QueryManager *managerOf(lua_State *state)
{
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    return host ? host->manager() : nullptr;
}

// Null when there is no manager or the manager has no view; every caller checks it and skips the
// view call.
QObject *viewOf(lua_State *state)
{
    QueryManager *manager = managerOf(state);
    return manager ? manager->view() : nullptr;
}

// The view for a building operation: only on its own thread, where the new object can be
// returned to the script at once.
QObject *buildingView(lua_State *state, const char *operation)
{
    QObject *view = viewOf(state);
    // thread() is the view's thread affinity; a direct call from another thread would run the view
    // code on the script's thread, so the request is refused and the script gets nil.
    if (view && view->thread() != QThread::currentThread()) {
        LuaScriptHost *host = LuaScriptHost::fromState(state);
        log(LogError, "Script %s: %s called off the interface thread, ignored\n",
            host ? qPrintable(host->scriptName()) : "?", operation);
        return nullptr;
    }
    // Returned unchanged on the view's own thread; null when there is no view, which callers treat
    // the same as a refusal.
    return view;
}

int pushObject(lua_State *state, void *object)
{
    // A null result (no view, the wrong thread, or a view call that returned nothing) reaches the
    // script as nil, which it can test for.
    if (!object) {
        lua_pushnil(state);
        return 1;
    }
    // Records the pointer in the host's set, which initInterface empties once the view has deleted
    // its elements.
    if (LuaScriptHost *host = LuaScriptHost::fromState(state))
        host->rememberObject(object);
    // Light userdata is a bare pointer: Lua neither owns nor frees it, and the element stays with
    // the view.
    lua_pushlightuserdata(state, object);
    return 1;
}

// ---- building ----

int initInterface(lua_State *state)
{
    const int mode = toInt(state, 1);
    if (LuaScriptHost *host = LuaScriptHost::fromState(state))
        host->forgetObjects(); // the view deletes every element it had
    // Queued when off the view's thread: called directly it would wait for the GUI thread,
    // which may itself be waiting for this script.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::InitInterface, Qt::AutoConnection, Q_ARG(int, mode));
    // Returns no values; after a queued call the view may not yet be reset when the script
    // continues.
    return 0;
}

int addPage(lua_State *state)
{
    const QByteArray title = toBytes(state, 1);
    const int units = toInt(state, 2);
    void *page = nullptr;
    // Direct and synchronous, because buildingView has already checked that this is the view's
    // thread, so page is filled before pushObject; if invokeMethod fails, page stays null and the
    // script gets nil.
    if (QObject *view = buildingView(state, viewops::AddPage))
        QMetaObject::invokeMethod(view, viewops::AddPage, Qt::DirectConnection, Q_RETURN_ARG(void *, page),
                                  Q_ARG(QByteArray, title), Q_ARG(int, units));
    return pushObject(state, page);
}

int setPageEnabled(lua_State *state)
{
    // Unlike the building calls, this runs on whatever thread runs the script, with no thread
    // check.
    void *page = toObject(state, 1);
    const int flag = toInt(state, 2);
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::SetPageEnabled, Qt::DirectConnection, Q_ARG(void *, page),
                                  Q_ARG(int, flag));
    return 0;
}

int addCalibrationLine(lua_State *state)
{
    const QByteArray geometry = toBytes(state, 1);
    void *parent = toObject(state, 2);
    const QByteArray kind = toBytes(state, 3);
    const QByteArray name = toBytes(state, 4);
    const QByteArray label = toBytes(state, 5);
    const QByteArray properties = toBytes(state, 6);
    // The parameter id comes from the host's dictionary by name; without a host or a dictionary it
    // is -1.
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    const int id =
        host && host->dictionary() ? host->dictionary()->findParameterId(fromScriptText(name)) : -1;
    void *row = nullptr;
    // The script's argument order (geometry, parent, kind, name, label, properties) is reordered
    // for the view as kind, parent, id, name, label, geometry, properties, so both sides must
    // change together.
    if (QObject *view = buildingView(state, viewops::AddCalibrationLine))
        QMetaObject::invokeMethod(view, viewops::AddCalibrationLine, Qt::DirectConnection,
                                  Q_RETURN_ARG(void *, row), Q_ARG(QByteArray, kind), Q_ARG(void *, parent),
                                  Q_ARG(int, id), Q_ARG(QByteArray, name), Q_ARG(QByteArray, label),
                                  Q_ARG(QByteArray, geometry), Q_ARG(QByteArray, properties));
    return pushObject(state, row);
}

int addButton(lua_State *state)
{
    const QByteArray geometry = toBytes(state, 1);
    const QByteArray name = toBytes(state, 2);
    void *parent = toObject(state, 3);
    const QByteArray title = toBytes(state, 4);
    const QByteArray properties = toBytes(state, 5);
    void *button = nullptr;
    // Script order geometry, name, parent, title, properties becomes name, parent, title,
    // geometry, properties; parent is the third script argument here but the second in addGroup.
    if (QObject *view = buildingView(state, viewops::AddButton))
        QMetaObject::invokeMethod(view, viewops::AddButton, Qt::DirectConnection,
                                  Q_RETURN_ARG(void *, button), Q_ARG(QByteArray, name),
                                  Q_ARG(void *, parent), Q_ARG(QByteArray, title),
                                  Q_ARG(QByteArray, geometry), Q_ARG(QByteArray, properties));
    return pushObject(state, button);
}

int addImpulseData(lua_State *state)
{
    const QByteArray geometry = toBytes(state, 1);
    const QByteArray name = toBytes(state, 2);
    void *parent = toObject(state, 3);
    const QByteArray properties = toBytes(state, 4);
    void *impulses = nullptr;
    // Script order geometry, name, parent, properties becomes name, parent, geometry, properties
    // for the view.
    if (QObject *view = buildingView(state, viewops::AddImpulseData))
        QMetaObject::invokeMethod(view, viewops::AddImpulseData, Qt::DirectConnection,
                                  Q_RETURN_ARG(void *, impulses), Q_ARG(QByteArray, name),
                                  Q_ARG(void *, parent), Q_ARG(QByteArray, geometry),
                                  Q_ARG(QByteArray, properties));
    return pushObject(state, impulses);
}

int addGroup(lua_State *state)
{
    const QByteArray geometry = toBytes(state, 1);
    void *parent = toObject(state, 2);
    const QByteArray name = toBytes(state, 3);
    const QByteArray title = toBytes(state, 4);
    const QByteArray properties = toBytes(state, 5);
    void *group = nullptr;
    // Script order geometry, parent, name, title, properties becomes name, parent, title,
    // geometry, properties, the same view order as addButton.
    if (QObject *view = buildingView(state, viewops::AddGroup))
        QMetaObject::invokeMethod(view, viewops::AddGroup, Qt::DirectConnection, Q_RETURN_ARG(void *, group),
                                  Q_ARG(QByteArray, name), Q_ARG(void *, parent), Q_ARG(QByteArray, title),
                                  Q_ARG(QByteArray, geometry), Q_ARG(QByteArray, properties));
    return pushObject(state, group);
}

// ---- driving ----

int nameAndFlag(lua_State *state, const char *operation)
{
    // Shared by setEnabled and setVisible: operation is the view method's name, and both take an
    // element name and an int flag.
    const QByteArray name = toBytes(state, 1);
    const int flag = toInt(state, 2);
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, operation, Qt::DirectConnection, Q_ARG(QByteArray, name),
                                  Q_ARG(int, flag));
    return 0;
}

int setEnabled(lua_State *state)
{
    return nameAndFlag(state, viewops::SetEnabled);
}

int setVisible(lua_State *state)
{
    return nameAndFlag(state, viewops::SetVisible);
}

int setMinMax(lua_State *state)
{
    const QByteArray name = toBytes(state, 1);
    const int min = toInt(state, 2);
    const int max = toInt(state, 3);
    // Both bounds are passed as given; nothing here checks that min is not above max.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::SetMinMax, Qt::DirectConnection, Q_ARG(QByteArray, name),
                                  Q_ARG(int, min), Q_ARG(int, max));
    return 0;
}

int setJobStatus(lua_State *state)
{
    const int job = toInt(state, 1);
    const int status = toInt(state, 2);
    const int progress = toInt(state, 3);
    // Job number, status and progress go through unchanged, in script argument order.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::SetJobStatus, Qt::DirectConnection, Q_ARG(int, job),
                                  Q_ARG(int, status), Q_ARG(int, progress));
    return 0;
}

int timedBlockCalibrationUi(lua_State *state)
{
    // An unsigned number of milliseconds; beyond the timer's range it is clamped.
    const qint64 ms = std::min<qint64>(toUint32(state, 1), std::numeric_limits<int>::max());
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::TimedBlock, Qt::DirectConnection, Q_ARG(int, int(ms)));
    return 0;
}

int setComboBoxEnumeration(lua_State *state)
{
    const QByteArray name = toBytes(state, 1);
    const QByteArray enumeration = toBytes(state, 2);
    // Both strings pass as raw bytes; any parsing of the enumeration text happens in the view.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::SetComboBoxEnumeration, Qt::DirectConnection,
                                  Q_ARG(QByteArray, name), Q_ARG(QByteArray, enumeration));
    return 0;
}

int setButtonImage(lua_State *state)
{
    const QByteArray name = toBytes(state, 1);
    const QByteArray file = toBytes(state, 2);
    // The script's setButtonImage maps to the view's LoadElementImage operation; file goes on as
    // bytes and is not turned into a path here.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::LoadElementImage, Qt::DirectConnection,
                                  Q_ARG(QByteArray, name), Q_ARG(QByteArray, file));
    return 0;
}

int saveNKMData(lua_State *state)
{
    // The script's saveNKMData maps to the view's ExportNkmCsv operation, with no arguments.
    if (QObject *view = viewOf(state))
        QMetaObject::invokeMethod(view, viewops::ExportNkmCsv, Qt::DirectConnection);
    return 0;
}

// Before a Write: the view lists the changes for the master to confirm, and the script hears
// "confirmWrite_yes" or "confirmWrite_no". Returns 0 when the list is shown, 1 when there is
// no view to show it (the script goes ahead at once).
int confirmChanges(lua_State *state)
{
    const QByteArray list = toBytes(state, 1);
    QObject *view = viewOf(state);
    if (view)
        QMetaObject::invokeMethod(view, viewops::ConfirmChanges, Qt::DirectConnection,
                                  Q_ARG(QByteArray, list));
    // The result depends only on whether a view exists.
    lua_pushinteger(state, view ? 0 : 1);
    return 1;
}

// ---- values on the page ----

int setValue(lua_State *state)
{
    ParameterValue record;
    // The number is always read from argument 2; when that argument is text, the text is kept as
    // well, so the manager gets both fields.
    record.value = toInt64(state, 2);
    if (isText(state, 2))
        record.text = toText(state, 2);
    const QString name = toText(state, 1);
    if (QueryManager *manager = managerOf(state))
        manager->setValue(name, record, -1);
    return 0;
}

int setRawValue(lua_State *state)
{
    const QString name = toText(state, 1);
    const ParameterValue *record = toRecord(state, 2);
    QueryManager *manager = managerOf(state);
    // Both a manager and a record from toRecord are needed; otherwise nothing is set and the
    // script sees no error.
    if (manager && record)
        manager->setValue(name, *record, -1);
    return 0;
}

int getValue(lua_State *state)
{
    const QString name = toText(state, 1);
    ParameterValue record;
    // -1 marks "no number": if the manager leaves it unchanged, the text is returned instead. So a
    // stored 42 comes back as 42, while -1, or having no manager at all, gives record.text.
    record.value = -1;
    if (QueryManager *manager = managerOf(state))
        manager->getValue(name, record);
    if (record.value != -1)
        pushInt(state, record.value);
    else
        pushText(state, record.text);
    return 1;
}

// ---- messages and events ----

int showMessage(lua_State *state)
{
    const QString title = toText(state, 1);
    const QString message = toText(state, 2);
    const int type = toInt(state, 3);
    const int exit = toInt(state, 4);
    // type and exit are passed through as ints; their meaning belongs to the query manager.
    if (QueryManager *manager = managerOf(state))
        manager->showMessage(title, message, type, exit);
    return 0;
}

int waitingDisconnectMessage(lua_State *state)
{
    const QString text = toText(state, 1);
    const int seconds = toInt(state, 2);
    // The seconds value goes to the manager unchecked, as the script gave it.
    if (QueryManager *manager = managerOf(state))
        manager->waitingDisconnectMessage(text, seconds);
    return 0;
}

int emitEvent(lua_State *state)
{
    const QString name = toText(state, 1);
    // A script-raised event carries only its name; value is 0 and text is empty.
    if (QueryManager *manager = managerOf(state))
        manager->handleEvent(name, 0, QString());
    return 0;
}

} // namespace

void registerInterfaceFunctions(lua_State *state)
{
    // Static, so the table outlives every state it is registered into; the first column gives the
    // names the script sees.
    static const luaL_Reg functions[] = {
        {"initInterface", initInterface},
        {"addPage", addPage},
        {"setPageEnabled", setPageEnabled},
        {"addCalibrationLine", addCalibrationLine},
        {"addButton", addButton},
        {"addImpulseData", addImpulseData},
        {"addGroup", addGroup},
        {"setEnabled", setEnabled},
        {"setVisible", setVisible},
        {"setMinMax", setMinMax},
        {"setValue", setValue},
        {"setRawValue", setRawValue},
        {"getValue", getValue},
        {"setJobStatus", setJobStatus},
        {"setComboBoxEnumeration", setComboBoxEnumeration},
        {"waitingDisconnectMessage", waitingDisconnectMessage},
        {"showMessage", showMessage},
        {"emitEvent", emitEvent},
        {"setButtonImage", setButtonImage},
        {"timedBlockCalibrationUi", timedBlockCalibrationUi},
        {"saveNKMData", saveNKMData},
        {"confirmChanges", confirmChanges},
    };
    // lua_register sets each function as a global; LuaScriptHost::registerFunctions then wraps
    // every global C function in nativeCall, so this must run before that wrapping loop.
    for (const luaL_Reg &function : functions)
        lua_register(state, function.name, function.func);
}
