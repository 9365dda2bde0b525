#pragma once

// The real query manager with a record of everything it reports, for the link tests against
// tools/vusim, guarded by a standard mutex so that the thread sanitizer sees what the link
// threads hand to the test.

#include "linkfactory.h"
#include "linktestframes.h"
#include "querymanager.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QStringList>

#include <mutex>

namespace linktest {

struct ResultCopy
{
    int subType = 0;
    int value = 0;
    int code = 0;
    QByteArray answer;
};

struct Impulse
{
    int time, count, code;
    bool final = false; // the stop's count, reported through impulseInStopped
};

struct ArrayStep
{
    int code;
    QByteArray raw;
    bool complete;
};

// The query manager with real links, recording results, upload progress, impulse counts,
// array steps and current-device changes in the order they came.
class RecordingManager final : public QueryManager
{
  public:
    RecordingManager() : QueryManager(makeHooks()) {}
    ~RecordingManager() override { stopManagerThread(); }

    static QueryManagerHooks makeHooks()
    {
        QueryManagerHooks hooks;
        hooks.createLink = createRealLink;
        return hooks;
    }

    void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *) override
    {
        const std::lock_guard locker(m_watch);
        m_results.append({result->subType, result->value, result->code, result->answer});
    }
    void firmwareImage(int, QByteArray &data, int, int, int, const QString &, const QString &, bool) override
    {
        const std::lock_guard locker(m_watch);
        data = m_image;
    }
    void updateProgress(int percent, int code, int, TachoSocket *) override
    {
        const std::lock_guard locker(m_watch);
        m_progress.append({percent, code});
    }
    void impulseInResult(TachoSocket *, int time, int count, int code) override
    {
        const std::lock_guard locker(m_watch);
        m_impulses.append({time, count, code});
    }
    void impulseInStopped(TachoSocket *, int time, int count, int code) override
    {
        const std::lock_guard locker(m_watch);
        m_impulses.append({time, count, code, true});
    }
    void arrayResult(TachoSocket *, int, int, int code, const ParameterValue *record) override
    {
        const std::lock_guard locker(m_watch);
        m_arrays.append({code, record ? record->raw : QByteArray(), record && record->complete});
    }
    void currentDeviceChanged() override
    {
        const std::lock_guard locker(m_watch);
        m_changes.append(currentLink() ? QStringLiteral("current") : QStringLiteral("none"));
    }

    // What firmwareImage hands out; set before an upload starts.
    void setImage(const QByteArray &image)
    {
        const std::lock_guard locker(m_watch);
        m_image = image;
    }

    QList<ResultCopy> results()
    {
        const std::lock_guard locker(m_watch);
        return m_results;
    }
    // The first result for an identifier, once it came.
    bool resultFor(int id, ResultCopy &out)
    {
        const std::lock_guard locker(m_watch);
        for (const ResultCopy &r : std::as_const(m_results))
            if (r.value == id) {
                out = r;
                return true;
            }
        return false;
    }
    // The code of the latest result for an identifier, or -1 while none came.
    int latestCode(int id)
    {
        const std::lock_guard locker(m_watch);
        for (qsizetype i = m_results.size() - 1; i >= 0; --i)
            if (m_results.at(i).value == id)
                return m_results.at(i).code;
        return -1;
    }
    void forgetResults(int id)
    {
        const std::lock_guard locker(m_watch);
        m_results.removeIf([id](const ResultCopy &r) { return r.value == id; });
    }
    void clearResults()
    {
        const std::lock_guard locker(m_watch);
        m_results.clear();
    }
    QList<QPair<int, int>> progress()
    {
        const std::lock_guard locker(m_watch);
        return m_progress;
    }
    // The code the upload ended with (its last report, or a failure), or -1 while it runs.
    int uploadEnd()
    {
        const std::lock_guard locker(m_watch);
        for (qsizetype i = m_progress.size() - 1; i >= 0; --i)
            if (m_progress.at(i).first == -1 || m_progress.at(i).second != 0)
                return m_progress.at(i).second;
        return -1;
    }
    QList<Impulse> impulses()
    {
        const std::lock_guard locker(m_watch);
        return m_impulses;
    }
    QList<ArrayStep> arrays()
    {
        const std::lock_guard locker(m_watch);
        return m_arrays;
    }
    // The code the array transfer ended with (complete or failed), or -1 while it runs.
    int arrayEnd()
    {
        const std::lock_guard locker(m_watch);
        for (qsizetype i = m_arrays.size() - 1; i >= 0; --i)
            if (m_arrays.at(i).code != 0 || m_arrays.at(i).complete)
                return m_arrays.at(i).code;
        return -1;
    }
    void clearArrays()
    {
        const std::lock_guard locker(m_watch);
        m_arrays.clear();
    }
    QStringList changes()
    {
        const std::lock_guard locker(m_watch);
        return m_changes;
    }

  private:
    std::mutex m_watch;
    QByteArray m_image;
    QList<ResultCopy> m_results;
    QStringList m_changes;
    QList<QPair<int, int>> m_progress;
    QList<Impulse> m_impulses;
    QList<ArrayStep> m_arrays;
};

} // namespace linktest
