// The script functions that talk to the device, the parameter dictionary and the value
// records, and the small utilities (time, texts, language, files). They run inside a host
// call, on whatever thread made it, with the host lock held; the query manager's lock is
// taken inside its own operations (host lock first, then manager lock).

#include "scriptfunctions.h"

#include "diagnosticframe.h"
#include "languagetexts.h"
#include "log.h"
#include "luascripthost.h"
#include "parameterdictionary.h"
#include "querymanager.h"
#include "scriptargs.h"
#include "scriptutil.h"

#include <QDateTime>
#include <QtEndian>

#include <lua.hpp>

using namespace scriptargs;

namespace {

// Null when the state belongs to no host, in which case every caller below does nothing or pushes
// a default.
QueryManager *managerOf(lua_State *state)
{
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    return host ? host->manager() : nullptr;
}

int parameterId(lua_State *state, int index)
{
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    if (!host || !host->dictionary())
        return -1;
    // Gives -1 when there is no host or dictionary; otherwise the dictionary looks up the name at
    // the given stack index.
    return host->dictionary()->findParameterId(toText(state, index));
}

int parameterTypeOf(lua_State *state, int id)
{
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    if (!host || !host->dictionary())
        return TypeNone;
    const int type = host->dictionary()->parameterType(id);
    // A negative type from the dictionary is turned into TypeNone.
    return type < 0 ? TypeNone : type;
}

QByteArray twoLittleEndian32(qint64 a, qint64 b)
{
    QByteArray bytes(8, '\0');
    // Each value keeps only its low 32 bits and is written low byte first: -1 gives FF FF FF FF.
    qToLittleEndian<quint32>(quint32(a), bytes.data());
    qToLittleEndian<quint32>(quint32(b), bytes.data() + 4);
    return bytes;
}

// ---- parameters ----

int getParameter(lua_State *state)
{
    // Pushes nothing back to the script; readParameter receives the id even when it is -1.
    const int id = parameterId(state, 1);
    if (QueryManager *manager = managerOf(state))
        manager->readParameter(id);
    return 0;
}

int setParameter(lua_State *state)
{
    // The argument count picks how the record is filled: 2 for one number or text, 3 for a time
    // with a GMT offset, 5 for four small numbers, 7 for six texts.
    const int count = lua_gettop(state);
    const int id = parameterId(state, 1);
    ParameterValue record;
    record.id = id;
    record.type = parameterTypeOf(state, id);
    switch (count) {
    case 2:
        record.value = toUint32(state, 2);
        // A number beyond 32 bits is no bit pattern a script means (negative numbers are, and
        // wrap): it stays whole, so that the encoder refuses it instead of sending its low bits.
        if (lua_type(state, 2) == LUA_TNUMBER && toInt64(state, 2) > qint64(0xFFFFFFFFLL))
            record.value = toInt64(state, 2);
        record.time = record.value;
        record.text = toText(state, 2);
        break;
    case 3:
        record.value = toInt64(state, 2);
        record.time = record.value;
        record.gmtOffset = toInt(state, 3);
        break;
    case 5:
        // THERMOREGISTER_ADDR takes four single bytes, the layout parseThermoregisterAddr reads.
        // Every other five-argument parameter takes four 16-bit values, low byte first (0x1234
        // becomes 34 12), the layout parseImpMinMax reads.
        if (toBytes(state, 1) == "THERMOREGISTER_ADDR") {
            for (int i = 2; i <= 5; ++i)
                record.raw.append(char(toInt64(state, i) & 0xFF));
        } else {
            for (int i = 2; i <= 5; ++i) {
                const quint16 v = quint16(toInt64(state, i) & 0xFFFF);
                record.raw.append(char(v & 0xFF));
                record.raw.append(char(v >> 8));
            }
        }
        break;
    case 7:
        for (int i = 2; i <= 7; ++i) {
            // Each text is converted to CP1251, cut to 20 bytes and padded with zeros to exactly
            // 20, so six texts make the 120 bytes parseThermoregisterDesc cuts into six fields.
            QByteArray field = toCp1251(toBytes(state, i), 20).left(20);
            field.append(QByteArray(20 - field.size(), '\0'));
            record.raw.append(field);
        }
        break;
    default:
        // Any other argument count writes nothing and gives the script 0.
        pushInt(state, 0);
        return 1;
    }
    QueryManager *manager = managerOf(state);
    // Without a manager the script gets 0.
    pushInt(state, manager ? manager->writeParameter(&record, {}, id) : 0);
    return 1;
}

int setArrayParameter(lua_State *state)
{
    const int id = parameterId(state, 1);
    ParameterValue record;
    record.id = id;
    record.type = parameterTypeOf(state, id);
    record.raw = toBytes(state, 2);
    QueryManager *manager = managerOf(state);
    pushInt(state, manager ? manager->writeParameter(&record, {}, id) : 0);
    return 1;
}

int clearBufferisation(lua_State *state)
{
    const int id = parameterId(state, 1);
    if (QueryManager *manager = managerOf(state))
        manager->clearBufferisation(id);
    return 0;
}

int addParameter(lua_State *state)
{
    LuaScriptHost *host = LuaScriptHost::fromState(state);
    if (!host || !host->dictionary())
        return 0;
    if (!host->acceptsEntries()) {
        // The dictionary is read by every thread without a lock once the program runs.
        log(LogError, "Script %s: addParameter is only taken from the dictionary script\n",
            qPrintable(host->scriptName()));
        return 0;
    }
    host->dictionary()->addParameter(toInt(state, 1), toText(state, 2), toText(state, 3), toInt64(state, 4),
                                     toInt64(state, 5), toText(state, 6), toInt(state, 7), toInt(state, 8));
    return 0;
}

// ---- value records ----

int getIntValue(lua_State *state)
{
    const ParameterValue *record = toRecord(state, 1);
    // A missing record gives 0, and the same holds for getGMT and getStrValue, with an empty text
    // for the latter.
    pushInt(state, record ? record->value : 0);
    return 1;
}

int getGMT(lua_State *state)
{
    const ParameterValue *record = toRecord(state, 1);
    pushInt(state, record ? record->gmtOffset : 0);
    return 1;
}

int getStrValue(lua_State *state)
{
    const ParameterValue *record = toRecord(state, 1);
    pushText(state, record ? record->text : QString());
    return 1;
}

// ---- device information (current device) ----

template <typename Field> int identityField(lua_State *state, Field field)
{
    VuIdentity identity;
    QueryManager *manager = managerOf(state);
    // Pushes -1 when there is no manager or it has no identity for the current device.
    if (manager && manager->currentIdentity(identity))
        pushInt(state, field(identity));
    else
        pushInt(state, -1);
    return 1;
}

int getManufacturer(lua_State *state)
{
    return identityField(state, [](const VuIdentity &i) { return i.manufacturer; });
}

int getSWVersion(lua_State *state)
{
    return identityField(state, [](const VuIdentity &i) { return i.swVersion; });
}

int getHWVersion(lua_State *state)
{
    return identityField(state, [](const VuIdentity &i) { return i.hwVersion; });
}

int getVUComposition(lua_State *state)
{
    return identityField(state, [](const VuIdentity &i) { return i.vuComposition; });
}

// ---- device tasks ----

int clearCurrentDeviceTasks(lua_State *state)
{
    if (QueryManager *manager = managerOf(state))
        manager->clearScriptLinkQueue();
    return 0;
}

int startImpulseData(lua_State *state)
{
    const int a = toInt(state, 1);
    const int b = toInt(state, 2);
    QueryManager *manager = managerOf(state);
    if (!manager)
        return 0;
    auto task = std::make_unique<LinkTask>();
    task->type = TaskArrayRead;
    task->request = twoLittleEndian32(a, b);
    // A task that cannot be queued is reported through arrayResult with KV_ERROR_TIMEDOUT, as if
    // it had timed out.
    if (!manager->queueOnCurrent(std::move(task), true))
        manager->arrayResult(nullptr, a, b, KV_ERROR_TIMEDOUT, nullptr);
    return 0;
}

int sendImpulseOutStart(lua_State *state)
{
    const qint64 a = toInt64(state, 1);
    const qint64 b = toInt64(state, 2);
    if (QueryManager *manager = managerOf(state)) {
        auto task = std::make_unique<LinkTask>();
        task->type = TaskImpulsesOut;
        // The same task type serves both start and stop: a value of 0 starts, and the stop below
        // sets 1 and sends two zero words.
        task->value = 0;
        task->request = twoLittleEndian32(a, b);
        manager->queueOnScriptLink(std::move(task), true);
    }
    return 0;
}

int sendImpulseOutStop(lua_State *state)
{
    if (QueryManager *manager = managerOf(state)) {
        auto task = std::make_unique<LinkTask>();
        task->type = TaskImpulsesOut;
        task->value = 1;
        task->request = twoLittleEndian32(0, 0);
        manager->queueOnScriptLink(std::move(task), true);
    }
    return 0;
}

int sendPrintString(lua_State *state)
{
    // The text is converted to CP1251 before it is queued as the request.
    const QByteArray text = toCp1251(toBytes(state, 1), -1);
    if (QueryManager *manager = managerOf(state)) {
        auto task = std::make_unique<LinkTask>();
        task->type = TaskPrintText;
        task->request = text;
        manager->queueOnScriptLink(std::move(task), false);
    }
    return 0;
}

// The workshop number text; then 1 when the VU's number, as read in this visit, is the same
// (a calibration need not write it), else 0; then the VU's number as a decimal text, or nil
// when it was not read.
int getFBUNumber(lua_State *state)
{
    QueryManager *manager = managerOf(state);
    const QString number = manager ? manager->workshopCardNumber() : QString();
    pushText(state, number);
    // 0xF19A is the same identifier setTCAFbuNumber writes, so this reads back what the VU held as
    // read in this visit.
    const QByteArray vu = manager ? manager->bufferedValue(0xF19A) : QByteArray();
    // Matches only when the buffered bytes equal the encoding of the current workshop card number.
    pushInt(state, vu.size() >= 2 && vu == scriptutil::workshopNumberData(number) ? 1 : 0);
    if (vu.size() >= 2)
        pushText(state, QString::number((quint8(vu.at(0)) << 8) | quint8(vu.at(1))));
    else
        lua_pushnil(state);
    return 3;
}

int setTCAFbuNumber(lua_State *state)
{
    QueryManager *manager = managerOf(state);
    if (!manager)
        return 0;
    constexpr int Identifier = 0xF19A;
    // A ready request: the query manager takes its data as it is (no encoding, no buffering).
    QByteArray service;
    // The service byte comes first, then the identifier high byte and low byte (F1 9A), then the
    // encoded workshop number, and diagframe::build wraps the whole request.
    service.append(char(0x2E));
    service.append(char(Identifier >> 8));
    service.append(char(Identifier & 0xFF));
    service.append(scriptutil::workshopNumberData(manager->workshopCardNumber()));
    // There is no record, so the query manager takes the framed bytes as they are.
    manager->writeParameter(nullptr, diagframe::build(service), Identifier);
    return 0;
}

// ---- utilities ----

int getCurrentDateTime(lua_State *state)
{
    pushInt(state, QDateTime::currentSecsSinceEpoch());
    return 1;
}

int incDateTimeYears(lua_State *state)
{
    const int count = lua_gettop(state);
    // With any count other than 2, the last argument comes back unchanged, or nil when there is
    // none.
    if (count != 2) {
        if (count == 0)
            lua_pushnil(state);
        else
            lua_pushvalue(state, count);
        return 1;
    }
    pushInt(state, scriptutil::addLocalYears(toInt64(state, 1), toInt(state, 2)));
    return 1;
}

int getCurrentTimezone(lua_State *state)
{
    pushInt(state, scriptutil::standardOffsetMinutes());
    return 1;
}

int debugMessage(lua_State *state)
{
    const QByteArray text = toBytes(state, 1);
    log(LogScript, "%s\n", text.constData());
    return 0;
}

int getLanguageString(lua_State *state)
{
    pushBytes(state, translateUtf8(toBytes(state, 1)));
    return 1;
}

int getStrFromEnum(lua_State *state)
{
    pushBytes(state, scriptutil::enumerationLabel(toBytes(state, 1), toUint32(state, 2)));
    return 1;
}

int requestAnswer(lua_State *state)
{
    const int count = lua_gettop(state);
    const int kind = toInt(state, 1);
    const QString title = toText(state, 2);
    const QString text = toText(state, 3);
    QStringList answers;
    // Every argument from the fourth on is an answer choice; there may be none.
    for (int i = 4; i <= count; ++i)
        answers.append(toText(state, i));
    if (QueryManager *manager = managerOf(state))
        manager->requestAnswer(kind, title, text, answers);
    return 0;
}

int addSKZIGPSFileData(lua_State *state)
{
    const qint64 time = toInt64(state, 1);
    const double latitude = toDouble(state, 2);
    const double longitude = toDouble(state, 3);
    const QByteArray speed = toBytes(state, 4);
    QueryManager *manager = managerOf(state);
    if (!manager)
        return 0;
    // Each call appends one line to gprmcdata.csv in the data folder; a failed write is only
    // logged.
    const QString path = manager->dataFolder() + QStringLiteral("/gprmcdata.csv");
    if (!scriptutil::appendGpsLine(path, scriptutil::gpsLine(time, latitude, longitude, speed)))
        log(LogError, "Cannot write %s\n", qPrintable(path));
    return 0;
}

} // namespace

void registerDeviceFunctions(lua_State *state)
{
    static const luaL_Reg functions[] = {
        {"getParameter", getParameter},
        {"setParameter", setParameter},
        {"clearBufferisation", clearBufferisation},
        {"setArrayParameter", setArrayParameter},
        {"getManufacturer", getManufacturer},
        {"getSWVersion", getSWVersion},
        {"getHWVersion", getHWVersion},
        {"getVUComposition", getVUComposition},
        {"getIntValue", getIntValue},
        {"getGMT", getGMT},
        {"getStrValue", getStrValue},
        {"getCurrentDateTime", getCurrentDateTime},
        {"incDateTimeYears", incDateTimeYears},
        {"debugMessage", debugMessage},
        {"requestAnswer", requestAnswer},
        {"clearCurrentDeviceTasks", clearCurrentDeviceTasks},
        {"getFBUNumber", getFBUNumber},
        {"setTCAFbuNumber", setTCAFbuNumber},
        {"getCurrentTimezone", getCurrentTimezone},
        {"addParameter", addParameter},
        {"startImpulseData", startImpulseData},
        {"getLanguageString", getLanguageString},
        {"getStrFromEnum", getStrFromEnum},
        {"addSKZIGPSFileData", addSKZIGPSFileData},
        {"sendImpulseOutStart", sendImpulseOutStart},
        {"sendImpulseOutStop", sendImpulseOutStop},
        {"sendPrintString", sendPrintString},
    };
    // Each entry becomes a global function under its name in this Lua state.
    for (const luaL_Reg &function : functions)
        lua_register(state, function.name, function.func);
}
