// The list's cached day texts against a plain local-time conversion of every time, in zones
// whose days are not 24 hours long: a clock change at night, one at midnight (the day
// begins at 01:00) and one back over midnight (the day has two midnights). The times are
// asked for in rising, in falling and in scrambled order, each time of a fresh cache, so
// that a day's span that reaches too far or not far enough is used before its neighbour
// is known.
#include "daytexts.h"

#include <QDateTime>
#include <QTest>

#include <ctime>

using namespace Qt::StringLiterals;

class tst_daytexts final : public QObject
{
    Q_OBJECT

    QByteArray m_zone;

  private slots:
    void initTestCase() { m_zone = qgetenv("TZ"); }
    void cleanupTestCase()
    {
        qputenv("TZ", m_zone);
        tzset();
    }

    void sameAsLocalTime_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("around"); // a clock change
        QTest::newRow("Berlin, spring at 02:00") << "Europe/Berlin"_ba << qint64(1711846800);
        QTest::newRow("Berlin, autumn at 03:00") << "Europe/Berlin"_ba << qint64(1729990800);
        QTest::newRow("Sao Paulo, no midnight") << "America/Sao_Paulo"_ba << qint64(1541300400);
        QTest::newRow("Sao Paulo, midnight twice") << "America/Sao_Paulo"_ba << qint64(1550368800);
        QTest::newRow("Moscow, no change") << "Europe/Moscow"_ba << qint64(1767225600);
    }
    void sameAsLocalTime()
    {
        QFETCH(QByteArray, zone);
        QFETCH(qint64, around);
        qputenv("TZ", zone);
        tzset();

        // Every quarter of an hour over five days around the change, and the second before.
        QList<qint64> rising;
        for (qint64 t = around - 3 * 86400; t < around + 2 * 86400; t += 900)
            rising << t - 1 << t;
        QList<qint64> falling(rising.crbegin(), rising.crend());
        QList<qint64> scrambled = rising;
        for (qsizetype i = 0; i < scrambled.size(); ++i)
            scrambled.swapItemsAt(i, (i * 7919) % scrambled.size());
        scrambled << std::numeric_limits<qint32>::min() << std::numeric_limits<qint32>::max() << 0 << -1;

        for (const QList<qint64> &times : {rising, falling, scrambled}) {
            daytexts days;
            for (qint64 t : times) {
                const QString expected = QDateTime::fromSecsSinceEpoch(t).toString(u"dd.MM.yyyy"_s);
                QVERIFY2(days.text(t) == expected,
                         qPrintable(u"%1: %2, not %3"_s.arg(t).arg(days.text(t), expected)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(tst_daytexts)
#include "tst_daytexts.moc"
