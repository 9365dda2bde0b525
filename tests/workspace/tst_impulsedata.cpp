// The impulse signal view: recordings from array bytes, the band limits it finds and reports
// to the page's rows, the limit commands, and the saved and loaded signal files.
#include <QtTest>

#include <QTemporaryDir>

#include "calibrationview.h"
#include "kvcalibrationimpulsedata.h"
#include "parametervalue.h"
#include "testhost.h"

namespace {

// Array bytes as the link delivers them: an optional selector byte, 10 header bytes, samples.
QByteArray recording(const QList<quint16> &samples, int selector = -1)
{
    QByteArray raw;
    if (selector >= 0)
        raw.append(char(selector));
    raw.append(QByteArray(10, '\x55'));
    for (quint16 s : samples) {
        raw.append(char(s & 0xFF));
        raw.append(char(s >> 8));
    }
    return raw;
}

ParameterValue arrayRecord(const QByteArray &raw)
{
    ParameterValue record;
    record.type = TypeArray;
    record.raw = raw;
    return record;
}

ParameterValue command(qint64 value)
{
    ParameterValue record;
    record.type = TypeUint32;
    record.value = value;
    return record;
}

const char *const LimitRows[] = {"IMPULSE_DATA_ZERO_MIN", "IMPULSE_DATA_ZERO_MAX", "IMPULSE_DATA_IMP_MIN",
                                 "IMPULSE_DATA_IMP_MAX"};

} // namespace

class tst_impulsedata final : public QObject
{
    Q_OBJECT

  private slots:
    void arrayBytes_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QList<quint16>>("samples");
        // 11 bytes: an odd length, so byte 0 is the selector and no sample is left
        QTest::newRow("11 bytes") << QByteArray("\x05", 1) + QByteArray(10, '\0') << 5 << QList<quint16>{};
        QTest::newRow("12 bytes") << QByteArray(10, '\0') + QByteArray("\x34\x12", 2) << 0
                                  << QList<quint16>{0x1234};
        QTest::newRow("13 bytes") << QByteArray("\xFE", 1) + QByteArray(10, '\0') + QByteArray("\x34\x12", 2)
                                  << -2 << QList<quint16>{0x1234};
        QTest::newRow("a few bytes") << QByteArray("\x01\x02\x03", 3) << 1 << QList<quint16>{};
    }
    void arrayBytes()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, scale);
        QFETCH(QList<quint16>, samples);
        kvcalibrationimpulsedata view(nullptr, nullptr, QString(), QString());
        view.setValue(arrayRecord(raw));
        QCOMPARE(view.scale(), scale);
        QCOMPARE(view.samples(), samples);
        view.QWidget::resize(400, 300);
        QVERIFY(!view.grab().isNull()); // paints without samples or with one
    }

    // A two-level signal: d = 2900, x = 435; the limits go to the rows in display units (the
    // scale of hardware 3 shows 1320 hundredths of a volt at full scale).
    void bandLimitsReachTheRows()
    {
        TestHost host;
        calibrationview page(&host);
        host.setView(&page);
        page.initInterface(0);
        for (const char *name : LimitRows)
            QVERIFY(page.addCalibrationLine("spinbox", nullptr, -1, name, "", "x0 y0 w10w h5h", ""));
        auto *view = static_cast<kvcalibrationimpulsedata *>(
            page.addImpulseData("", nullptr, "x0 y50h w100w h40h", ""));
        QVERIFY(view);
        QList<quint16> samples;
        for (int i = 0; i < 200; ++i)
            samples << (i % 2 ? 3000 : 100);
        view->setValue(arrayRecord(recording(samples, 3)));
        QCOMPARE(view->maxSample(), 3000);
        view->setValue(command(2));
        QCOMPARE(QList<int>({view->zeroMin(), view->zeroMax(), view->impMin(), view->impMax()}),
                 QList<int>({0, 535, 2565, 3435}));
        const QList<int> shown = {0, 535 * 1320 >> 12, 2565 * 1320 >> 12, 3435 * 1320 >> 12};
        for (int i = 0; i < 4; ++i) {
            ParameterValue value;
            QVERIFY(page.getValue(QString::fromLatin1(LimitRows[i]), value));
            QCOMPARE(value.value, qint64(shown.at(i)));
        }
        page.resize(800, 600);
        QVERIFY(!page.grab().isNull()); // bands, curve and overview drawn
    }

    void noLimitsWithoutSignal_data()
    {
        QTest::addColumn<QList<quint16>>("samples");
        QTest::newRow("all missing") << QList<quint16>(50, kvcalibrationimpulsedata::Missing);
        QTest::newRow("flat line") << QList<quint16>(50, 1000);
        QTest::newRow("all zero") << QList<quint16>(50, 0);
    }
    void noLimitsWithoutSignal()
    {
        QFETCH(QList<quint16>, samples);
        kvcalibrationimpulsedata view(nullptr, nullptr, QString(), QString());
        view.setValue(arrayRecord(recording(samples, 5)));
        view.setValue(command(2));
        QCOMPARE(view.zeroMin(), -1);
        QCOMPARE(view.impMax(), -1);
        if (samples.first() == kvcalibrationimpulsedata::Missing)
            QCOMPARE(view.maxSample(), 200);
    }

    void limitCommands_data()
    {
        QTest::addColumn<int>("scale");
        QTest::addColumn<qint64>("command");
        QTest::addColumn<int>("which"); // 0 zeroMin .. 3 impMax
        QTest::addColumn<int>("limit");
        QTest::newRow("zero min, scale 3") << 3 << qint64(4096 + 660) << 0 << 2048;
        QTest::newRow("zero max, scale 5") << 5 << qint64(8192 + 1320) << 1 << 4096;
        QTest::newRow("imp min, scale 7") << 7 << qint64(12288 + 3620) << 2 << 4096;
        QTest::newRow("imp max, scale 10") << 10 << qint64(16384 + 777) << 3 << 777;
        QTest::newRow("below 4096: nothing") << 3 << qint64(4000) << 0 << -1;
    }
    void limitCommands()
    {
        QFETCH(int, scale);
        QFETCH(qint64, command);
        QFETCH(int, which);
        QFETCH(int, limit);
        kvcalibrationimpulsedata view(nullptr, nullptr, QString(), QString());
        view.setValue(arrayRecord(recording({100, 200}, scale)));
        view.setValue(::command(command));
        const QList<int> limits = {view.zeroMin(), view.zeroMax(), view.impMin(), view.impMax()};
        QCOMPARE(limits.at(which), limit);
    }

    // 1000 samples save as 2000 bytes (no selector, no header); the file loads back as a
    // recording (an even length: scale 0, the first 10 bytes taken as the header).
    void savedFile()
    {
        QTemporaryDir dir;
        kvcalibrationimpulsedata view(nullptr, nullptr, QString(), QString());
        QList<quint16> samples;
        for (int i = 0; i < 1000; ++i)
            samples << quint16(100 + i);
        view.setValue(arrayRecord(recording(samples, 5)));
        const QString path = dir.filePath(QStringLiteral("signal.raw"));
        QVERIFY(view.saveSamples(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QCOMPARE(bytes.size(), 2000);
        QCOMPARE(bytes.left(4), QByteArray("\x64\x00\x65\x00", 4));

        QVERIFY(view.loadRecording(path));
        QCOMPARE(view.scale(), 0);
        QCOMPARE(view.samples(), samples.mid(5));
        // an odd file of a few bytes: the selector and nothing else
        QFile odd(dir.filePath(QStringLiteral("odd.raw")));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.write("\x07\x01\x02", 3);
        odd.close();
        QVERIFY(view.loadRecording(odd.fileName()));
        QCOMPARE(view.scale(), 7);
        QCOMPARE(view.sampleCount(), 0);
        QVERIFY(!view.saveSamples(dir.filePath(QStringLiteral("empty.raw")))); // nothing to save
        QVERIFY(!view.loadRecording(dir.filePath(QStringLiteral("missing.raw"))));
    }

    void roundAxis_data()
    {
        QTest::addColumn<qint64>("lo");
        QTest::addColumn<qint64>("hi");
        QTest::addColumn<int>("t");
        QTest::newRow("0 to 1000") << qint64(0) << qint64(1000) << 10;
        QTest::newRow("37 to 1234") << qint64(37) << qint64(1234) << 8;
        QTest::newRow("empty range") << qint64(500) << qint64(500) << 5;
    }
    // Whatever the range, the axis covers it with whole steps.
    void roundAxis()
    {
        QFETCH(qint64, lo);
        QFETCH(qint64, hi);
        QFETCH(int, t);
        const auto axis = kvcalibrationimpulsedata::roundAxis(lo, hi, t);
        QVERIFY(axis.start <= lo);
        QVERIFY(axis.top >= hi);
        QVERIFY(axis.intervals >= 1 && axis.intervals <= t);
        QCOMPARE(axis.step * axis.intervals, axis.top - axis.start);
    }
};

QTEST_MAIN(tst_impulsedata)
#include "tst_impulsedata.moc"
