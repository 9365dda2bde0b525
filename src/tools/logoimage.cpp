#include "logoimage.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

#include <algorithm>

namespace {

void put16(char *at, quint16 value)
{
    qToLittleEndian(value, at);
}
void put32(char *at, quint32 value)
{
    qToLittleEndian(value, at);
}

// The header of the bitmap file image. The file size field always says 18494 (the size of a
// full 384-line logo), whatever the height: the printer firmware expects that value.
void writeHeader(char *out, int height)
{
    out[0] = 'B';
    out[1] = 'M';
    put32(out + 2, LogoHeaderSize + LogoRowBytes * LogoWidth);
    put32(out + 6, 0);
    put32(out + 10, LogoHeaderSize);
    put32(out + 14, 40);
    put32(out + 18, LogoWidth);
    put32(out + 22, quint32(height));
    put16(out + 26, 1);
    put16(out + 28, 1);
    put32(out + 30, 0);
    put32(out + 34, quint32(LogoRowBytes * height));
    std::fill(out + 38, out + 54, char(0));
    put32(out + 54, 0x00000000); // colour 0: black
    put32(out + 58, 0x00FFFFFF); // colour 1: white (bytes FF FF FF 00)
}

} // namespace

LogoConversion convertLogo(const QImage &picture)
{
    LogoConversion result;
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        return result;

    QImage source = picture;
    int w = source.width();
    int h = source.height();
    if (w > LogoWidth || h > LogoWidth) {
        // Integer arithmetic as the printer tool always did; at least one pixel on a side so
        // that a very thin picture does not vanish.
        const int newW = w > h ? LogoWidth : std::max(1, int(qint64(w) * LogoWidth / h));
        const int newH = w > h ? std::max(1, int(qint64(h) * LogoWidth / w)) : LogoWidth;
        source = source.scaled(newW, newH, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        w = source.width();
        h = source.height();
    }
    source = source.convertToFormat(QImage::Format_RGB32);

    qint64 sum = 0;
    for (int y = 0; y < h; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < w; ++x)
            sum += qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]);
    }
    const qint64 threshold = sum / (qint64(w) * h);

    result.height = h;
    result.bytes = QByteArray(LogoHeaderSize + LogoRowBytes * h, char(0xFF));
    writeHeader(result.bytes.data(), h);

    const int x0 = (LogoWidth - w) / 2;
    char *row = result.bytes.data() + LogoHeaderSize;
    for (int y = h - 1; y >= 0; --y, row += LogoRowBytes) {
        const auto *line = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            if (qRed(line[x]) + qGreen(line[x]) + qBlue(line[x]) < threshold) {
                const int n = x0 + x;
                row[n / 8] = char(uchar(row[n / 8]) & ~(0x80u >> (n % 8)));
                ++result.darkCount;
            }
        }
    }
    result.mostlyDark = 2 * qint64(LogoWidth) * h < 3 * qint64(result.darkCount);
    return result;
}

QImage defaultLogoPicture()
{
    // Our own drawing: a speedometer dial with a needle and a wrench across the bottom,
    // inside a rounded frame. Drawn in colour, then reduced to one bit per pixel.
    QImage canvas(208, 168, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 6));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(5, 5, 198, 158), 18, 18);

        // Dial: an arc of 240 degrees with ticks.
        const QPointF centre(104, 92);
        const qreal radius = 58;
        p.setPen(QPen(Qt::black, 5, Qt::SolidLine, Qt::FlatCap));
        p.drawArc(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), -30 * 16,
                  240 * 16);
        p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::FlatCap));
        for (int i = 0; i <= 8; ++i) {
            QTransform t;
            t.translate(centre.x(), centre.y());
            t.rotate(-210 + i * 30);
            const bool major = i % 2 == 0;
            p.drawLine(t.map(QPointF(radius - (major ? 16 : 10), 0)), t.map(QPointF(radius - 3, 0)));
        }
        // Needle and hub.
        QTransform needle;
        needle.translate(centre.x(), centre.y());
        needle.rotate(-50);
        QPainterPath path;
        path.moveTo(needle.map(QPointF(0, -5)));
        path.lineTo(needle.map(QPointF(48, 0)));
        path.lineTo(needle.map(QPointF(0, 5)));
        path.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(path);
        p.drawEllipse(centre, 9, 9);

        // Wrench below the dial.
        p.save();
        p.translate(104, 140);
        p.drawRoundedRect(QRectF(-44, -5, 88, 10), 4, 4);
        p.drawEllipse(QPointF(-48, 0), 12, 12);
        p.drawEllipse(QPointF(48, 0), 12, 12);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(-62, -4, 14, 8));
        p.drawRect(QRectF(48, -4, 14, 8));
        p.restore();
    }
    return canvas.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither | Qt::MonoOnly);
}

QImage loadLogoPicture(const QString &path, QString *error)
{
    QImageReader reader(path);
    QImage picture = reader.read();
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        if (error)
            *error = reader.errorString();
        return {};
    }
    return picture;
}
