// Renders the program's SVG drawings into the PNG pictures compiled into Korvan.
// Usage: svg2png MANIFEST SOURCE_DIR OUTPUT_DIR   (see images.txt for the manifest format)
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTextStream>

#include <cstdio>

namespace {

// Reads a size as "WxH" or as a single number for a square: "64x32" gives 64 by 64… no, 64 wide
// and 32 high, and "48" gives 48 by 48; a part that is not a number reads as 0, which render then
// rejects as an empty size.
QSize parseSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() == 2)
        return {parts.at(0).toInt(), parts.at(1).toInt()};
    return {text.toInt(), text.toInt()};
}

// Returns false when the SVG cannot be loaded, when either side of the size is zero or negative,
// or when the PNG cannot be saved; the drawing is laid over a fully transparent image, so
// uncovered pixels stay clear.
bool render(const QString &svgPath, const QString &pngPath, const QSize &size, bool badge)
{
    QSvgRenderer renderer(svgPath);
    if (!renderer.isValid() || size.isEmpty())
        return false;
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    QRectF target(QPointF(0, 0), QSizeF(size));
    // A badge is a white disc one pixel inside the edges, with the drawing shrunk by a fifth of
    // the width on every side: at 100x100 the drawing fills 20..80, a 60 by 60 square. The inset
    // comes from the width alone, so on a non-square size it is the same on both axes.
    if (badge) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawEllipse(target.adjusted(1, 1, -1, -1));
        const qreal inset = size.width() * 0.2;
        target = target.adjusted(inset, inset, -inset, -inset);
    }
    renderer.render(&painter, target);
    painter.end();
    return image.save(pngPath, "PNG");
}

} // namespace

int main(int argc, char **argv)
{
    // Set before the application is built, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the text in the logo
    // Checked only after the application exists, because its constructor takes Qt's own options
    // out of argc and argv.
    if (argc != 4) {
        std::fprintf(stderr, "usage: svg2png MANIFEST SOURCE_DIR OUTPUT_DIR\n");
        return 2;
    }
    QFile manifest(QString::fromLocal8Bit(argv[1]));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "svg2png: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString sourceDir = QString::fromLocal8Bit(argv[2]);
    const QString outputDir = QString::fromLocal8Bit(argv[3]);
    QTextStream in(&manifest);
    int failures = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Fields are the SVG name without its extension, the output file name, the size and an
        // optional "badge"; a line with fewer than three counts as a failure but the remaining
        // lines are still rendered.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3) {
            std::fprintf(stderr, "svg2png: bad line: %s\n", qPrintable(line));
            ++failures;
            continue;
        }
        const bool badge = fields.size() > 3 && fields.at(3) == QLatin1String("badge");
        if (!render(sourceDir + QLatin1Char('/') + fields.at(0) + QStringLiteral(".svg"),
                    outputDir + QLatin1Char('/') + fields.at(1), parseSize(fields.at(2)), badge)) {
            std::fprintf(stderr, "svg2png: cannot render %s\n", qPrintable(fields.at(0)));
            ++failures;
        }
    }
    // Every line is attempted; any failure makes the exit status 1.
    return failures == 0 ? 0 : 1;
}
