/*
 * Turns a time into its local day text. A day already cached is found by the span of seconds it
 * covers; any other time is formatted and its day added to the cache. A time the cache cannot
 * place gets a result held in m_uncached, which holds only until the next such call.
 */
#include "daytexts.h"

#include <QDateTime>

const QString &daytexts::text(qint64 seconds)
{
    // upper_bound finds the first day starting after `seconds`, so the day before it is the only
    // one that can contain `seconds`.
    auto it = m_days.upper_bound(seconds);
    if (it != m_days.begin() && seconds < std::prev(it)->second.end)
        return std::prev(it)->second.text;

    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds);
    QString text = local.toString(QStringLiteral("dd.MM.yyyy"));
    const QDate day = local.date();
    const QDateTime start = day.startOfDay();
    const QDateTime next = day.addDays(1).startOfDay();
    // The day's bounds must be valid and must enclose `seconds`; otherwise the day is not cached.
    if (!start.isValid() || !next.isValid() || start.toSecsSinceEpoch() > seconds ||
        next.toSecsSinceEpoch() <= seconds) {
        m_uncached = std::move(text);
        return m_uncached;
    }
    auto [pos, inserted] = m_days.try_emplace(start.toSecsSinceEpoch(), Day{next.toSecsSinceEpoch(), text});
    if (!inserted) { // the zone's rules changed under the cache
        m_uncached = std::move(text);
        return m_uncached;
    }
    return pos->second.text;
}
