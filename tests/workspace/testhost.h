/*
 * Test doubles for the page-element tests: a script host that records the events a page sends
 * instead of running a script, and a query manager that owns that recorder. The tests fill a small
 * parameter dictionary and a set of language texts, then call `take` to drain and compare what the
 * page reported. `TestHost`'s constructor makes the recorder the active script. Its destructor
 * clears that again before the recorder member is destroyed.
 */
#pragma once

#include "languagetexts.h"
#include "querymanager.h"
#include "scripthost.h"

#include <QList>
#include <QString>

#include <mutex>

// The events a page sends to the active script, as the script would receive them.
struct ScriptEvent
{
    // Name of the element that sent the event, as the script would receive it.
    QString name;
    int value = 0;
    QString text;
    // The defaulted comparison lets tests `QCOMPARE` whole lists of events against brace-built
    // expectations.
    bool operator==(const ScriptEvent &) const = default;
};

// Records the events of the page; no interpreter behind it.
class RecordingScript final : public ScriptHost
{
  public:
    QString scriptName() const override { return QStringLiteral("recording"); }
    int start() override { return 0; }
    int stop() override { return 0; }
    int ping() override { return 0; }
    int onParameterGet(const QString &, const ParameterValue &) override { return 0; }
    int onParameterSet(const QString &) override { return 0; }
    int onParameterGetError(const QString &, int) override { return 0; }
    int onParameterSetError(const QString &, int) override { return 0; }
    // Appends under the mutex shared with `take`, so a call from any thread leaves the list whole.
    int event(const QString &name, int value, const QString &text) override
    {
        const std::lock_guard locker(mutex);
        events.append({name, value, text});
        return 0;
    }
    int calibrationEvent(int) override { return 0; }

    // Hands back every event recorded so far and leaves the list empty. Tests call it once to
    // discard what construction or earlier steps sent, then again to see only the events of the
    // step under test.
    QList<ScriptEvent> take()
    {
        const std::lock_guard locker(mutex);
        return std::exchange(events, {});
    }

  private:
    std::mutex mutex;
    QList<ScriptEvent> events;
};

// A query manager with a small dictionary and the recording script active. No thread runs.
class TestHost final : public QueryManager
{
  public:
    // `hooks()` is static because it runs in the base-class initializer, before any member of
    // `TestHost` exists. `script` is built before the body runs, so making it the active host
    // there is in order.
    TestHost() : QueryManager(hooks())
    {
        setActiveHost(&script);
        // The texts the tests compare against: `$`-prefixed captions and enumeration labels
        // resolve through these keys, for example `$L_Yes` gives "Yes" and `$TAB_main` gives
        // "Main".
        LanguageTexts::replace({{"TAB_main", "Main"},
                                {"L_No", "No"},
                                {"L_Yes", "Yes"},
                                {"CALIB_TC", "Tyre circumference"},
                                {"L_ERROR_ErrType", "Error"},
                                {"L_ERROR_ErrCnt", "Count"},
                                {"L_ERROR_ErrTime", "Last time"},
                                {"L_ERROR_01", "Sensor fault"},
                                {"L_ERROR_03", "Power cut"},
                                {"CALIB_ValueNotInList", "%1 (not in the list)"},
                                {"CALIB_ValueNotInListHint", "Not in the list"},
                                {"CALIB_ValueOutsideRange", "Outside %1 to %2"}});
    }
    // Clears the active host first; the base class outlives the `script` member, so it must not
    // keep pointing at it.
    ~TestHost() override { setActiveHost(nullptr); }

    static QueryManagerHooks hooks()
    {
        QueryManagerHooks h;
        // Parameters 10 to 13 are what rows with those ids read their range and list from. `Speed`
        // caps at 250. `Lang` and `Nation` carry the integer-keyed and text-keyed enumerations.
        h.fillDictionary = [](ParameterDictionary &d) {
            d.addParameter(10, QStringLiteral("Speed"), QStringLiteral("uint16"), 0, 250, QString(), 0, 5);
            d.addParameter(11, QStringLiteral("KConst"), QStringLiteral("uint32"), 0, 9999999, QString(), 2,
                           1);
            d.addParameter(12, QStringLiteral("Lang"), QStringLiteral("uint8"), 0, 1,
                           QStringLiteral("0:$L_No;1:$L_Yes"), 0, 1);
            d.addParameter(13, QStringLiteral("Nation"), QStringLiteral("ia5"), 3, 0,
                           QStringLiteral("$RUS:Russia;$DEU:Germany"), 0, 1);
        };
        return h;
    }

    RecordingScript script;
};
