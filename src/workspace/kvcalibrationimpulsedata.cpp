/*
 * Holds a recording of 16-bit samples and draws it twice: a zoomed graph at one sample per pixel
 * from a window the user drags, and an overview of all samples with that window framed. setValue
 * is the entry point: an array record is parsed into samples and a scale selector, and a number is
 * decoded by range into a command that clears, saves or loads the samples, derives band limits
 * from a histogram, or sets one limit. Limits are kept in sample units and converted through the
 * scale; the mutex guards the samples, and each paint stores the layout the mouse handlers map
 * clicks with.
 */
#include "kvcalibrationimpulsedata.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFontInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "calibrationview.h"
#include "languagetexts.h"
#include "log.h"
#include "parametervalue.h"
#include "querymanager.h"

namespace {

// Bytes skipped after the optional scale byte, before the first sample.
constexpr int HeaderBytes = 10;
// A recording file larger than the biggest array a VU may announce (plus the selector byte
// and the header) is no recording.
constexpr qint64 LargestRecordingFile = 1000000 + 1 + HeaderBytes;
const QString SignalCaption = QStringLiteral("$L_IMPULSE_SaveTitle");
const QString SignalFilter = QStringLiteral("$L_IMPULSE_SaveFilter");

// Saturates a 64-bit result to the int range instead of letting the narrowing wrap.
int clampToInt(qint64 v)
{
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The histogram's mean and root mean square over [p, q] (q capped at 4095).
struct Histogram
{
    // One count per converter value 0..4095, zeroed by the braces.
    std::array<qint64, 4096> h{};

    // Integer-weighted mean of the bin indices in [max(p, 0), q]; an empty range gives the
    // midpoint. Example: 3 samples at 100 and 1 at 200 give (300 + 200) / 4 = 125.
    qint64 mean(qint64 p, qint64 q) const
    {
        q = std::min<qint64>(q, 4095);
        qint64 sum = 0, weighted = 0;
        for (qint64 i = std::max<qint64>(p, 0); i <= q; ++i) {
            sum += h[size_t(i)];
            weighted += i * h[size_t(i)];
        }
        return sum ? weighted / sum : (p + q) / 2;
    }
    // The mean of squares is truncated before the square root: 3 samples at 100 and 1 at 200 give
    // squares of 70000, 70000 / 4 = 17500, and the root 132.28 becomes 132.
    qint64 rms(qint64 p, qint64 q) const
    {
        q = std::min<qint64>(q, 4095);
        qint64 sum = 0, squares = 0;
        for (qint64 i = std::max<qint64>(p, 0); i <= q; ++i) {
            sum += h[size_t(i)];
            squares += i * i * h[size_t(i)];
        }
        return sum ? qint64(std::sqrt(double(squares / sum))) : (p + q) / 2;
    }
};

} // namespace

kvcalibrationimpulsedata::kvcalibrationimpulsedata(QueryManager *host, QWidget *parent,
                                                   const QString &geometry, const QString &properties)
    : kvcalibrationelement(host, parent, geometry, properties)
{
    VuIdentity vu;
    // Without a host or an identity the scale stays -1, which toDisplay and fromDisplay treat like
    // the small scales (factor 1320) until a recording brings its selector.
    if (host && host->currentIdentity(vu))
        m_scale = vu.hwVersion;
    // Move events then arrive only while a button is held, so the window follows a drag rather
    // than a hovering pointer.
    setMouseTracking(false);
    // paintEvent fills the whole rectangle white itself, so Qt need not clear the background
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void kvcalibrationimpulsedata::setElementEnabled() {}
void kvcalibrationimpulsedata::setElementDisabled() {}

int kvcalibrationimpulsedata::sampleCount() const
{
    const std::lock_guard locker(m_lock);
    return int(m_samples.size());
}

QVector<quint16> kvcalibrationimpulsedata::samples() const
{
    const std::lock_guard locker(m_lock);
    return m_samples;
}

// Scale 10 passes values through; otherwise the sample times the full scale (1320 below scale 6,
// 3620 from 6) is divided by 4096 with a shift. Example at scale 3: 4095 x 1320 >> 12 = 1319.
int kvcalibrationimpulsedata::toDisplay(int sample, int scale)
{
    if (scale == 10)
        return sample;
    const qint64 factor = scale < 6 ? 1320 : 3620;
    return clampToInt((qint64(sample) * factor) >> 12);
}

// The inverse with truncating division, so a round trip can lose a step: 1319 x 4096 / 1320 = 4092
// at scale 3, not 4095. Both functions split the scales at the same point.
int kvcalibrationimpulsedata::fromDisplay(int value, int scale)
{
    if (scale == 10)
        return value;
    return clampToInt(qint64(value) * 4096 / (scale > 5 ? 3620 : 1320));
}

void kvcalibrationimpulsedata::setValue(const ParameterValue &record)
{
    if (record.type == TypeArray)
        takeRecording(record.raw);
    else
        runCommand(record.value);
    update();
}

void kvcalibrationimpulsedata::takeRecording(const QByteArray &raw)
{
    // Samples are replaced only under the lock, so a paint never sees a half-filled vector.
    const std::lock_guard locker(m_lock);
    m_samples.clear();
    const qsizetype length = raw.size();
    // An odd length means a leading signed scale byte; an even length has none and sets the scale
    // to 0. HeaderBytes are skipped next, and each following pair is one little-endian sample.
    // Example: 31 bytes give the scale from byte 0, the first sample at offset 11 and 30 / 2 - 5 =
    // 10 samples.
    const bool odd = length % 2 != 0;
    m_scale = odd ? int(qint8(raw.at(0))) : 0;
    const qsizetype count = (odd ? length - 1 : length) / 2 - HeaderBytes / 2;
    const qsizetype first = (odd ? 1 : 0) + HeaderBytes;
    if (count > 0) {
        m_samples.resize(count);
        for (qsizetype i = 0; i < count; ++i)
            m_samples[i] = quint16(quint8(raw.at(first + 2 * i)) | quint8(raw.at(first + 2 * i + 1)) << 8);
    }
    // The maximum starts at 200 and missing samples are ignored, so the graph's height covers at
    // least 200 sample units.
    m_maxSample = 200;
    m_minSample = 9999;
    for (quint16 s : std::as_const(m_samples)) {
        if (s == Missing)
            continue;
        m_maxSample = std::max<int>(m_maxSample, s);
        m_minSample = std::min<int>(m_minSample, s);
    }
    // No valid sample, or all at one value of 200 or more, gives no usable range: the defaults
    // return, the zoom window goes back to the start and clicks are ignored until the next paint
    // sets the margins.
    if (m_minSample >= m_maxSample) {
        m_minSample = 0;
        m_maxSample = 200;
        m_position = 0;
        m_topMargin = -1; // the mouse waits for the next paint
    }
}

void kvcalibrationimpulsedata::runCommand(qint64 command)
{
    // Any bit above the low 32, which includes every negative command, also sends the value to the
    // impulse maximum.
    const bool highBits = (quint64(command) >> 32) != 0;
    // Commands are decoded by range, each carrying a display value above its base: 4096 zero
    // minimum, 8192 zero maximum, 12288 impulse minimum, 16384 and up impulse maximum, converted
    // to sample units. Example at scale 3: command 4596 sets the zero minimum to 500 x 4096 / 1320
    // = 1551. Values 3 to 4095 do nothing.
    if (command >= 16384 || highBits) {
        m_impMax = fromDisplay(clampToInt(command - 16384), m_scale);
        return;
    }
    // Drops the samples; the range found with the last recording stays.
    if (command == 0) {
        const std::lock_guard locker(m_lock);
        m_samples.clear();
    } else if (command == 1) {
        // The keyboard state is read at this moment, not from an event: with Ctrl and Alt held,
        // command 1 loads a file instead of saving the samples.
        const Qt::KeyboardModifiers keys = QGuiApplication::queryKeyboardModifiers();
        if ((keys & Qt::ControlModifier) && (keys & Qt::AltModifier)) {
            const QString path = QFileDialog::getOpenFileName(window(), translate(SignalCaption), QString(),
                                                              translate(SignalFilter));
            // A cancelled dialog gives an empty path and nothing happens; only a failed load or
            // save shows the warning.
            if (!path.isEmpty() && !loadRecording(path))
                QMessageBox::warning(window(), translate(SignalCaption),
                                     translate(QStringLiteral("$L_IMPULSE_DATA_FILEERROR")));
        } else if (sampleCount() > 0) {
            const QString suggested =
                (host ? host->dataFolder() : QString()) + QLatin1Char('/') + suggestedFileName();
            const QString path = QFileDialog::getSaveFileName(window(), translate(SignalCaption), suggested,
                                                              translate(SignalFilter));
            if (!path.isEmpty() && !saveSamples(path))
                QMessageBox::warning(window(), translate(SignalCaption),
                                     translate(QStringLiteral("$L_IMPULSE_DATA_FILEERROR")));
        }
    } else if (command == 2) {
        findBandLimits();
    } else if (command >= 4096 && command < 8192) {
        m_zeroMin = fromDisplay(int(command - 4096), m_scale);
    } else if (command >= 8192 && command < 12288) {
        m_zeroMax = fromDisplay(int(command - 8192), m_scale);
    } else if (command >= 12288 && command < 16384) {
        m_impMin = fromDisplay(int(command - 12288), m_scale);
    }
}

void kvcalibrationimpulsedata::findBandLimits()
{
    Histogram histogram;
    qint64 total = 0, valid = 0;
    int maxSample = 0;
    {
        const std::lock_guard locker(m_lock);
        if (m_samples.isEmpty())
            return;
        for (quint16 s : std::as_const(m_samples)) {
            if (s == Missing || s > 4095) // outside the converter's range: not a measurement
                continue;
            ++histogram.h[s];
            total += s;
            ++valid;
        }
        maxSample = m_maxSample;
    }
    if (valid == 0)
        return;
    // The plain mean of the valid samples splits them into a low and a high part, m itself falling
    // in both.
    const qint64 m = total / valid;
    if (m == 0)
        return;
    // Each level is the mean of its part, and its RMS is taken from the level out to the edge.
    // Example: 50 samples at 100 and 50 at 1000 give m = 550, high = 1000, highRms = 1000, low =
    // 100, lowRms = 100.
    const qint64 high = histogram.mean(m, maxSample);
    const qint64 highRms = histogram.rms(high, maxSample);
    const qint64 low = histogram.mean(0, m);
    const qint64 lowRms = histogram.rms(0, low);
    const qint64 d = high - low;
    // Levels closer than 20 sample units give no bands, and the old limits stay.
    if (d < 20)
        return;
    // Each band reaches 15 % of the level distance beyond its level: in the example d = 900 and x
    // = 135, giving zero 0..235 and impulse 865..1135; the zero minimum stops at 0 and the impulse
    // maximum at 4096.
    const double x = 0.15 * double(d);
    const int zeroMin = int(std::max(0.0, double(lowRms) - x));
    const int zeroMax = int(double(std::max(low, lowRms)) + x);
    const int impMin = int(double(std::min(highRms, high)) - x);
    const int impMax = int(std::min(4096.0, double(highRms) + x));
    // Any negative limit leaves all four unchanged.
    if (zeroMin < 0 || zeroMax < 0 || impMin < 0 || impMax < 0)
        return;
    const struct
    {
        const char *name;
        int limit;
    } rows[] = {{"IMPULSE_DATA_IMP_MAX", impMax},
                {"IMPULSE_DATA_IMP_MIN", impMin},
                {"IMPULSE_DATA_ZERO_MAX", zeroMax},
                {"IMPULSE_DATA_ZERO_MIN", zeroMin}};
    // Without a host or a calibrationview the limits are only kept here.
    if (auto *view = qobject_cast<calibrationview *>(host ? host->view() : nullptr)) {
        const int fullScale = m_scale < 6 ? 1320 : 3620;
        // All four ranges go out before any value, so each value the view sets meets the
        // full-scale range of its row; ranges and values are in display units.
        for (const auto &row : rows)
            view->setMinMax(QByteArray(row.name), 0, fullScale);
        for (const auto &row : rows) {
            ParameterValue value;
            value.type = TypeUint32;
            value.value = toDisplay(row.limit, m_scale);
            view->setValue(QString::fromLatin1(row.name), value);
        }
    }
    m_zeroMin = zeroMin;
    m_zeroMax = zeroMax;
    m_impMin = impMin;
    m_impMax = impMax;
}

QString kvcalibrationimpulsedata::suggestedFileName() const
{
    QString name;
    if (auto *view = qobject_cast<calibrationview *>(host ? host->view() : nullptr))
        name = view->vuSerialText;
    // Characters that common file systems refuse in a name become underscores, so a serial such as
    // AB/12 gives AB_12.
    for (QChar c : {QLatin1Char('\\'), QLatin1Char('/'), QLatin1Char(':'), QLatin1Char('*'), QLatin1Char('"'),
                    QLatin1Char('|'), QLatin1Char('<'), QLatin1Char('>')})
        name.replace(c, QLatin1Char('_'));
    // The time stamp comes first, so names sort by time; an empty serial leaves the stamp, an
    // underscore and .raw.
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) + QLatin1Char('_') +
           name + QStringLiteral(".raw");
}

bool kvcalibrationimpulsedata::saveSamples(const QString &path)
{
    QByteArray bytes;
    {
        // The bytes are copied under the lock and written after it is released, so a slow disk
        // does not hold up painting or a new recording.
        const std::lock_guard locker(m_lock);
        if (m_samples.isEmpty())
            return false;
        bytes.reserve(m_samples.size() * 2);
        for (quint16 s : std::as_const(m_samples)) {
            // Low byte first, as takeRecording reads them; no scale byte or header is written.
            bytes.append(char(s & 0xFF));
            bytes.append(char(s >> 8));
        }
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        log(LogError, "Cannot save the signal to %s\n", qUtf8Printable(path));
        return false;
    }
    return true;
}

bool kvcalibrationimpulsedata::loadRecording(const QString &path)
{
    QFile file(path);
    // A failed open and an oversized file both count as unreadable and are logged.
    if (!file.open(QIODevice::ReadOnly) || file.size() > LargestRecordingFile) {
        log(LogError, "Cannot load a signal from %s\n", qUtf8Printable(path));
        return false;
    }
    ParameterValue record;
    record.type = TypeArray;
    record.raw = file.readAll();
    // Going through setValue, the bytes are parsed and repainted exactly like an array from the
    // VU, scale byte and header included.
    setValue(record);
    return true;
}

// ---- axis ------------------------------------------------------------------------------

kvcalibrationimpulsedata::Axis kvcalibrationimpulsedata::roundAxis(qint64 lo, qint64 a, int t)
{
    // a is made larger than lo and t at least 1, so the span is never empty.
    if (a <= lo)
        a = lo + 1;
    t = std::max(t, 1);
    // The fallback is one interval over the exact range.
    Axis best{lo, a, a - lo, 1};
    double bestFill = 0;
    // Grains run from 10^7 down to 1 in 1, 2, 5 steps: n / 3 gives the power of ten and n % 3 the
    // factor, so n = 21 is 10000000, n = 5 is 50 and n = 0 is 1.
    for (int n = 21; n >= 0; --n) {
        qint64 e = 1;
        for (int k = 0; k < n / 3; ++k)
            e *= 10;
        if (n % 3 == 1)
            e *= 2;
        else if (n % 3 == 2)
            e *= 5;
        // lo is rounded down and a rounded up to the grain.
        const qint64 g = lo % e;
        const qint64 top = (a + e - 1) / e * e;
        const qint64 span = top - (lo - g);
        if (span <= 0)
            continue;
        int intervals = 1;
        qint64 step = span;
        // The most intervals up to t whose step, stripped of trailing zeros, divides 100 (1, 2, 4,
        // 5 or 25 times a power of ten); below 4 intervals any divisor of the span is accepted, so
        // i = 1 always ends the search.
        for (int i = t; i >= 1; --i) {
            if (span % i != 0)
                continue;
            qint64 s = span / i;
            while (s % 10 == 0)
                s /= 10;
            if (100 % s == 0 || i < 4) {
                intervals = i;
                step = span / i;
                break;
            }
        }
        const double fill = double(a - lo) / double(span);
        // Grains shrink while the data fill more of the span; the search stops when fill drops, or
        // once fill is above 0.9 and a finer grain gives fewer intervals. Example with lo = 0, a =
        // 1234, t = 5: grain 100 gives 0..1300 in 2 steps of 650 (fill 0.95), grain 50 gives
        // 0..1250 in 5 steps of 250 (fill 0.99), grain 20 gives only 2 intervals and stops the
        // search, so 0..1250 step 250 is returned.
        if (fill < bestFill || (bestFill > double(0.9f) && intervals < best.intervals))
            break;
        best = {lo - g, top, step, intervals};
        bestFill = fill;
    }
    return best;
}

// ---- painting --------------------------------------------------------------------------

namespace {

struct Graph
{
    QRect area;
    qint64 start, top;
    int y(qint64 v) const
    {
        // Linear from start at the bottom edge to top at the area's height above it; the divisor
        // is at least 1.
        const double f = double(v - start) / double(std::max<qint64>(1, top - start));
        return area.bottom() - int(f * area.height());
    }
};

} // namespace

void kvcalibrationimpulsedata::paintEvent(QPaintEvent *)
{
    // The lock is held for the whole paint, so the samples cannot change under the curve.
    const std::lock_guard locker(m_lock);
    QPainter painter(this);
    QFont font = painter.font();
    // Labels use half the font's pixel size, the font taken as at least 8 pixels and the labels
    // never below 5.
    const int fullPixel = std::max(8, QFontInfo(font).pixelSize());
    const int fp = std::max(5, fullPixel / 2);
    font.setPixelSize(fp);
    painter.setFont(font);
    painter.fillRect(rect(), Qt::white);

    const int Wd = width(), Ht = height();
    // Top and bottom margins are 5 % of the height, the left one three label heights for the
    // voltage labels, the right one 1/60 of the width; the zoom graph gets three quarters of the
    // rest and the overview one quarter, each less a label height, with two label heights between
    // them for the zoom's sample labels.
    const int top = Ht / 20, bottom = Ht / 20;
    const int left = 3 * fp, right = Wd / 60;
    const int b = std::max(1, Wd - left - right);
    const int f = Ht - top - bottom;
    const int zoomH = std::max(1, f * 3 / 4 - fp);
    const int overviewH = std::max(1, f / 4 - fp);
    const int overviewTop = top + zoomH + 2 * fp;
    // Stored for positionFromMouse, which maps clicks with the layout of this paint.
    m_topMargin = top;
    m_leftMargin = left;
    m_rightMargin = right;
    m_zoomHeight = zoomH;

    const qsizetype count = m_samples.size();
    // The overview frame is as wide as the zoom's share of all samples: b = 500 pixels over 2000
    // samples gives 500 x 500 / 2000 = 125. The zoom shows one sample per pixel from (count - b) x
    // position, so position 0.5 starts at sample 750.
    m_windowWidth = count > 0 ? int(std::min<qint64>(b, qint64(b) * b / count)) : b;
    qsizetype zoomStart = 0, zoomShown = count;
    if (count > b) {
        zoomShown = b;
        zoomStart = qsizetype(double(count - b) * m_position);
    }

    const qint64 lowLimit = std::max<qint64>(
        0, toDisplay(int(std::max<qint64>(0, std::min(0, m_zeroMin) - m_maxSample / 10)), m_scale));
    // The scale's top lies a thirtieth of the largest sample above the larger of it and the
    // impulse maximum, in display units: maxSample 1000 and impMax 1135 give 1168, shown at scale
    // 3 as 1168 x 1320 >> 12 = 376.
    const qint64 highLimit = toDisplay(std::max(m_impMax, m_maxSample) + m_maxSample / 30, m_scale);

    const auto drawGraph = [&](const QRect &area, qsizetype first, qsizetype shown) {
        // As many value intervals as labels two label heights apart fit, plus one.
        const int t = area.height() / (2 * fp) + 1;
        const Axis axis = roundAxis(lowLimit, highLimit, t);
        const Graph g{area, axis.start, axis.top};
        // horizontal grid and voltage labels
        painter.setPen(QColor(200, 200, 200));
        for (qint64 v = axis.start; v <= axis.top; v += std::max<qint64>(1, axis.step)) {
            const int y = g.y(v);
            painter.setPen(QColor(200, 200, 200));
            painter.drawLine(area.left(), y, area.right(), y);
            painter.setPen(Qt::black);
            painter.drawText(QRect(0, y - fp, left - 2, 2 * fp), Qt::AlignRight | Qt::AlignVCenter,
                             QString::number(double(v) / 100.0, 'f', 2));
        }
        // vertical grid every k samples, labelled with the sample index / 10
        if (shown > 0) {
            // Vertical lines fall on multiples of k samples, k rounded up to hundreds and at least
            // 100 so labels seven label heights wide do not crowd: 2000 samples over 500 pixels
            // with 6-pixel labels give 11 labels, k = 182, rounded to 200, lines labelled 0, 20
            // ... 180.
            const qint64 labels = std::max(1, area.width() / (7 * fp));
            qint64 k = (shown + labels - 1) / labels;
            k = std::max<qint64>(100, (k + 99) / 100 * 100);
            for (qint64 i = (first + k - 1) / k * k; i < first + shown; i += k) {
                const int x = area.left() + int(double(i - first) * area.width() / double(shown));
                painter.setPen(QColor(200, 200, 200));
                painter.drawLine(x, area.top(), x, area.bottom());
                painter.setPen(Qt::black);
                painter.drawText(QRect(x - 4 * fp, area.bottom() + 1, 8 * fp, 2 * fp),
                                 Qt::AlignHCenter | Qt::AlignTop, QString::number(i / 10));
            }
        }
        // bands
        const auto band = [&](int lo, int hi, const QColor &colour) {
            // An unset limit (-1) leaves its band out; the band edges are clamped into the graph.
            if (lo < 0 || hi < 0)
                return;
            const int y1 = std::clamp(g.y(toDisplay(hi, m_scale)), area.top(), area.bottom());
            const int y2 = std::clamp(g.y(toDisplay(lo, m_scale)), area.top(), area.bottom());
            QColor fill = colour;
            fill.setAlpha(100);
            painter.fillRect(QRect(area.left(), y1, area.width(), y2 - y1), fill);
            painter.setPen(colour);
            painter.drawLine(area.left(), y1, area.right(), y1);
            painter.drawLine(area.left(), y2, area.right(), y2);
        };
        band(m_zeroMin, m_zeroMax, QColor(0, 0, 200));
        band(m_impMin, m_impMax, QColor(200, 0, 0));
        // axes and the curve, up to the first missing sample
        painter.setPen(Qt::black);
        painter.drawLine(area.bottomLeft(), area.bottomRight());
        painter.drawLine(area.bottomLeft(), area.topLeft());
        if (shown <= 0)
            return;
        QPolygon curve;
        const double stepX = double(area.width()) / double(shown);
        // The polyline stops at the first missing sample, so later samples in this view are not
        // drawn.
        for (qsizetype i = 0; i < shown; ++i) {
            const quint16 s = m_samples.at(first + i);
            if (s == Missing)
                break;
            curve << QPoint(area.left() + int(double(i) * stepX),
                            std::clamp(g.y(toDisplay(s, m_scale)), area.top(), area.bottom()));
        }
        painter.save();
        // The clip is one pixel wider and taller than the area, so points on its right and bottom
        // edges still show.
        painter.setClipRect(area.adjusted(0, 0, 1, 1));
        painter.drawPolyline(curve);
        painter.restore();
    };

    // The same routine draws the zoom window and then the whole recording.
    drawGraph(QRect(left, top, b, zoomH), zoomStart, zoomShown);
    const QRect overview(left, overviewTop, b, overviewH);
    drawGraph(overview, 0, count);

    // the part the zoomed graph shows, framed; the rest of the overview greyed
    const int frameLeft = left + (count > b ? int(double(b - m_windowWidth) * m_position) : 0);
    const int frameRight = frameLeft + m_windowWidth;
    QColor grey(200, 200, 200, 200);
    painter.fillRect(QRect(QPoint(left, overview.top()), QPoint(frameLeft, overview.bottom())), grey);
    painter.fillRect(QRect(QPoint(frameRight, overview.top()), QPoint(overview.right(), overview.bottom())),
                     grey);
    painter.setPen(Qt::black);
    painter.drawLine(frameLeft, overview.top(), frameLeft, overview.bottom());
    painter.drawLine(frameRight, overview.top(), frameRight, overview.bottom());
}

void kvcalibrationimpulsedata::positionFromMouse(const QPoint &point)
{
    {
        const std::lock_guard locker(m_lock);
        // Clicks are ignored before the first paint, after a recording without range, and with no
        // samples.
        if (m_topMargin < 0 || m_samples.isEmpty())
            return;
        // Only points between the side margins and below the zoom graph move the window, so the
        // overview and the labels above it take clicks.
        if (point.x() < m_leftMargin || point.x() > width() - m_rightMargin ||
            point.y() <= m_topMargin + m_zoomHeight)
            return;
        // The frame is centred on the pointer: width 600, margins 18 and 10 and a frame of 125
        // give span 448, and x = 300 gives (300 - 62 - 18) / 448 = 0.49, clamped to 0..1.
        const double span = double(width() - m_windowWidth - m_rightMargin - m_leftMargin + 1);
        const double p = span > 0 ? double(point.x() - m_windowWidth / 2 - m_leftMargin) / span : 0.0;
        m_position = std::clamp(p, 0.0, 1.0);
    }
    update();
}

void kvcalibrationimpulsedata::mousePressEvent(QMouseEvent *event)
{
    // Press, drag and release all move the window to the pointer.
    positionFromMouse(event->position().toPoint());
}
void kvcalibrationimpulsedata::mouseMoveEvent(QMouseEvent *event)
{
    positionFromMouse(event->position().toPoint());
}
void kvcalibrationimpulsedata::mouseReleaseEvent(QMouseEvent *event)
{
    positionFromMouse(event->position().toPoint());
}
