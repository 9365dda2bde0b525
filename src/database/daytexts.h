#pragma once

#include <QString>

#include <map>

// The local calendar day of a time (seconds since 1970, UTC) as "dd.MM.yyyy", the way the
// calibrations list shows and searches its dates. Converting to local time costs a look
// at the time-zone rules each time; a list of 100,000 rows holds a few thousand days, so
// each local day is converted once and then found by its span of seconds.
//
// Not shared between threads: each user keeps its own. The spans follow the zone rules of
// the moment a day is first asked for; a new cache sees a changed zone.
class daytexts
{
  public:
    const QString &text(qint64 seconds);

  private:
    struct Day
    {
        qint64 end; // first second after the day
        QString text;
    };
    std::map<qint64, Day> m_days; // by the day's first second
    QString m_uncached;
};
