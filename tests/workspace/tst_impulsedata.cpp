// The impulse signal view: recordings from array bytes, the band limits it finds and reports
// to the page's rows, the limit commands, and the saved and loaded signal files.
#include <QtTest>

#include <QFontInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>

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

// Where the view draws, worked out from the layout rules on its own: the zoomed graph's area
// and its vertical axis (the round-step axis over the recording's display range).
struct Drawing
{
    QImage image;
    QRect zoom;
    QRect overview;
    qint64 axisStart = 0;
    qint64 axisTop = 1;

    // The row a display value maps to.
    int row(qint64 display) const
    {
        const double f = double(display - axisStart) / double(std::max<qint64>(1, axisTop - axisStart));
        return zoom.bottom() - int(f * zoom.height());
    }
    QColor at(int x, int y) const { return image.pixelColor(x, y); }
    // The column of sample i when the zoomed graph shows all n samples.
    int column(int i, int n) const { return zoom.left() + int(double(i) * zoom.width() / double(n)); }
    // Black (the curve or an axis) on the row or next to it, as integer rounding may place it.
    bool blackNear(int x, int y) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            if (at(x, y + dy) == QColor(Qt::black))
                return true;
        return false;
    }
};

Drawing draw(kvcalibrationimpulsedata &view)
{
    Drawing d;
    d.image = view.grab().toImage();
    const int fp = std::max(5, std::max(8, QFontInfo(view.font()).pixelSize()) / 2);
    const int width = view.width();
    const int height = view.height();
    const int top = height / 20;
    const int left = 3 * fp;
    const int plot = width - left - width / 60;
    const int f = height - 2 * (height / 20);
    const int zoomHeight = f * 3 / 4 - fp;
    d.zoom = QRect(left, top, plot, zoomHeight);
    d.overview = QRect(left, top + zoomHeight + 2 * fp, plot, f / 4 - fp);
    const int scale = view.scale();
    const int maxSample = view.maxSample();
    const qint64 low = std::max(0, kvcalibrationimpulsedata::toDisplay(
                                       std::max(0, std::min(0, view.zeroMin()) - maxSample / 10), scale));
    const qint64 high =
        kvcalibrationimpulsedata::toDisplay(std::max(view.impMax(), maxSample) + maxSample / 30, scale);
    const auto axis = kvcalibrationimpulsedata::roundAxis(low, high, d.zoom.height() / (2 * fp) + 1);
    d.axisStart = axis.start;
    d.axisTop = axis.top;
    return d;
}

bool bluish(const QColor &c)
{
    return c.blue() > c.red() + 50 && c.blue() > c.green() + 50;
}
bool reddish(const QColor &c)
{
    return c.red() > c.blue() + 50 && c.red() > c.green() + 50;
}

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
        // paints without samples or with one: the white plot with its two axes, no band
        view.QWidget::resize(400, 300);
        const Drawing d = draw(view);
        QCOMPARE(d.at(d.zoom.left(), d.zoom.center().y()), QColor(Qt::black));
        QCOMPARE(d.at(d.zoom.center().x(), d.zoom.bottom()), QColor(Qt::black));
        QCOMPARE(d.at(d.zoom.left(), d.overview.center().y()), QColor(Qt::black));
        const QColor inside = d.at(d.zoom.left() + 7, d.zoom.top() + 3);
        QVERIFY2(inside == QColor(Qt::white) || inside == QColor(200, 200, 200), qPrintable(inside.name()));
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
    }

    // What is drawn: the zero band blue and the impulse band red between the rows their limits
    // map to, white between them, and the curve on the rows of its two levels.
    void bandsAndCurveAtTheirRows()
    {
        kvcalibrationimpulsedata view(nullptr, nullptr, QString(), QString());
        // long flats: 100 samples low, 100 high, twice; scale 3 (full scale 1320)
        QList<quint16> samples;
        for (int i = 0; i < 400; ++i)
            samples << ((i / 100) % 2 ? 3000 : 100);
        view.setValue(arrayRecord(recording(samples, 3)));
        view.setValue(command(2));
        QCOMPARE(QList<int>({view.zeroMin(), view.zeroMax(), view.impMin(), view.impMax()}),
                 QList<int>({0, 535, 2565, 3435}));
        view.QWidget::resize(800, 600);
        const Drawing d = draw(view);
        QVERIFY(d.zoom.width() >= 400); // every sample in the zoomed graph
        const auto display = [&](int sample) { return kvcalibrationimpulsedata::toDisplay(sample, 3); };

        // a column away from the vertical grid lines and from the curve's jumps
        const int x = d.column(150, 400);
        const int zeroTop = d.row(display(535));
        const int zeroBottom = d.row(display(0));
        const int impTop = d.row(display(3435));
        const int impBottom = d.row(display(2565));
        QVERIFY(zeroTop < zeroBottom && impTop < impBottom && impBottom < zeroTop);
        QVERIFY2(bluish(d.at(x, (zeroTop + zeroBottom) / 2)),
                 qPrintable(d.at(x, (zeroTop + zeroBottom) / 2).name()));
        QVERIFY2(bluish(d.at(x, zeroTop + 2)), qPrintable(d.at(x, zeroTop + 2).name()));
        QVERIFY2(!bluish(d.at(x, zeroTop - 3)), qPrintable(d.at(x, zeroTop - 3).name()));
        QVERIFY2(reddish(d.at(x, impBottom - 3)), qPrintable(d.at(x, impBottom - 3).name()));
        QVERIFY2(reddish(d.at(x, impTop + 3)), qPrintable(d.at(x, impTop + 3).name()));
        QVERIFY2(!reddish(d.at(x, impTop - 3)), qPrintable(d.at(x, impTop - 3).name()));
        QVERIFY2(!reddish(d.at(x, impBottom + 3)), qPrintable(d.at(x, impBottom + 3).name()));
        const QColor between = d.at(x, (zeroTop + impBottom) / 2);
        QVERIFY2(!bluish(between) && !reddish(between), qPrintable(between.name()));

        // the curve: the low level in the first and third hundred, the high in the others
        for (int i : {20, 50, 80, 220, 250, 280}) {
            const int cx = d.column(i, 400);
            QVERIFY2(d.blackNear(cx, d.row(display(100))), qPrintable(QString::number(i)));
            QVERIFY(!d.blackNear(cx, d.row(display(3000))));
        }
        for (int i : {120, 150, 180, 320, 350}) {
            const int cx = d.column(i, 400);
            QVERIFY2(d.blackNear(cx, d.row(display(3000))), qPrintable(QString::number(i)));
            QVERIFY(!d.blackNear(cx, d.row(display(100))));
        }
        // nothing drawn above the impulse band but the grid
        const QColor above = d.at(d.column(150, 400), d.row(display(3435)) - 6);
        QVERIFY2(above == QColor(Qt::white) || above == QColor(200, 200, 200), qPrintable(above.name()));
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

    // The round-step axis of the layout rule, worked out by hand for a table of ranges: the
    // coarsest unit that fills the range well, divided into steps whose digits divide 100.
    void roundAxis_data()
    {
        QTest::addColumn<qint64>("lo");
        QTest::addColumn<qint64>("hi");
        QTest::addColumn<int>("t");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("top");
        QTest::addColumn<qint64>("step");
        QTest::addColumn<int>("intervals");
        QTest::newRow("0 to 1000, 10")
            << qint64(0) << qint64(1000) << 10 << qint64(0) << qint64(1000) << qint64(100) << 10;
        // units 500, 200, 100 fill less; 50 gives 1250 in 5 steps of 250; 20 would give only 2
        QTest::newRow("37 to 1234, 8")
            << qint64(37) << qint64(1234) << 8 << qint64(0) << qint64(1250) << qint64(250) << 5;
        QTest::newRow("0 to 1139, 13")
            << qint64(0) << qint64(1139) << 13 << qint64(0) << qint64(1200) << qint64(100) << 12;
        QTest::newRow("0 to 1139, 5")
            << qint64(0) << qint64(1139) << 5 << qint64(0) << qint64(1200) << qint64(400) << 3;
        QTest::newRow("0 to 65, 5") << qint64(0) << qint64(65) << 5 << qint64(0) << qint64(70) << qint64(35)
                                    << 2;
        QTest::newRow("120 to 980, 6")
            << qint64(120) << qint64(980) << 6 << qint64(100) << qint64(1000) << qint64(300) << 3;
        QTest::newRow("0 to 3620, 20")
            << qint64(0) << qint64(3620) << 20 << qint64(0) << qint64(4000) << qint64(200) << 20;
        QTest::newRow("0 to 7, 10") << qint64(0) << qint64(7) << 10 << qint64(0) << qint64(7) << qint64(1)
                                    << 7;
        QTest::newRow("empty range") << qint64(500) << qint64(500) << 5 << qint64(500) << qint64(501)
                                     << qint64(1) << 1;
    }
    void roundAxis()
    {
        QFETCH(qint64, lo);
        QFETCH(qint64, hi);
        QFETCH(int, t);
        const auto axis = kvcalibrationimpulsedata::roundAxis(lo, hi, t);
        QTEST(axis.start, "start");
        QTEST(axis.top, "top");
        QTEST(axis.step, "step");
        QTEST(axis.intervals, "intervals");
    }
};

QTEST_MAIN(tst_impulsedata)
#include "tst_impulsedata.moc"
