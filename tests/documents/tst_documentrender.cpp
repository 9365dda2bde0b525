// The certificate and the sticker of the sample calibration file, rendered to PDF by
// "korvanctl render" with a workshop's settings and emblems, rasterised by pdftoppm and
// measured: every frame line and band edge lies where the layout puts it, to within a pixel,
// the emblems sit in their cells, and nothing is drawn in the margins.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "appsettings.h"
#include "calibrationfile.h"

using namespace Qt::StringLiterals;

namespace {

// Darkness of a grey or black pixel, 0 (white) to 255 (black); coloured pixels (the emblems
// and their blends with a line) count as light, so an emblem next to a line does not move it.
int darkness(const QImage &image, int x, int y)
{
    const QRgb c = image.pixel(x, y);
    const int high = qMax(qRed(c), qMax(qGreen(c), qBlue(c)));
    const int low = qMin(qRed(c), qMin(qGreen(c), qBlue(c)));
    return high - low > 40 ? 0 : 255 - high;
}

bool isBlack(QRgb c)
{
    return qRed(c) < 90 && qGreen(c) < 90 && qBlue(c) < 90;
}

// The darkness-weighted centre, in pixels, of the line crossing position `along` near
// `expected` (a row when horizontal, else a column); NaN when no dark line is there.
double lineCentre(const QImage &image, bool horizontal, int along, double expected, int window)
{
    double sum = 0, weighted = 0;
    int peak = 0;
    const int limit = horizontal ? image.height() : image.width();
    for (int p = qMax(0, int(expected) - window); p <= qMin(limit - 1, int(expected) + window); ++p) {
        const int d = horizontal ? darkness(image, along, p) : darkness(image, p, along);
        peak = qMax(peak, d);
        sum += d;
        weighted += d * (p + 0.5);
    }
    return peak < 128 ? qQNaN() : weighted / sum;
}

struct Line
{
    bool horizontal;
    double at;   // logical units across the line
    double from; // logical units along it
    double to;
};

} // namespace

class tst_documentrender final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_korvanctl;
    QString m_pdftoppm;

    static constexpr QRgb CertEmblemColour = qRgb(0, 0, 200);
    static constexpr QRgb StickerEmblemColour = qRgb(0, 170, 0);

    QImage render(const QString &kind, const QString &document, int dpi,
                  const QString &configName = u"config"_s)
    {
        const QString pdf = m_dir.filePath(kind + u".pdf"_s);
        QProcess korvanctl;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"KORVAN_CONFIG_DIR"_s, m_dir.filePath(configName));
        env.remove(u"QT_QPA_PLATFORM"_s); // the verb chooses its platform itself
        korvanctl.setProcessEnvironment(env);
        korvanctl.start(m_korvanctl, {u"render"_s, kind, document, pdf});
        if (!korvanctl.waitForFinished(60000) || korvanctl.exitCode() != 0) {
            qWarning() << korvanctl.readAllStandardError();
            return {};
        }
        const QString base = m_dir.filePath(kind);
        if (QProcess::execute(m_pdftoppm,
                              {u"-r"_s, QString::number(dpi), u"-png"_s, u"-singlefile"_s, pdf, base}) != 0)
            return {};
        QImage image(base + u".png"_s);
        // Kept for review when asked for.
        if (const QString keep = qEnvironmentVariable("KORVAN_RENDER_KEEP"); !keep.isEmpty()) {
            QDir().mkpath(keep);
            image.save(keep + u"/render_"_s + kind + u".png"_s);
        }
        return image.convertToFormat(QImage::Format_RGB32);
    }

    // Checks every line at many points along it, skipping crossings with the other lines.
    static void checkLines(const QImage &image, const QList<Line> &lines, double sx, double sy)
    {
        for (const Line &line : lines) {
            const double scaleAcross = line.horizontal ? sy : sx;
            const double scaleAlong = line.horizontal ? sx : sy;
            const double expected = line.at * scaleAcross;
            int checked = 0;
            for (double u = line.from + 12; u <= line.to - 12; u += 23) {
                bool crossing = false;
                for (const Line &other : lines)
                    crossing |= other.horizontal != line.horizontal && qAbs(other.at - u) < 10;
                if (crossing)
                    continue;
                const int along = int(u * scaleAlong);
                const double centre = lineCentre(image, line.horizontal, along, expected, 5);
                QVERIFY2(!qIsNaN(centre),
                         qPrintable(u"%1 line at %2: nothing at %3"_s
                                        .arg(line.horizontal ? u"horizontal"_s : u"vertical"_s)
                                        .arg(line.at)
                                        .arg(u)));
                QVERIFY2(qAbs(centre - expected) <= 1.0,
                         qPrintable(u"%1 line at %2 (pixel %3) found at pixel %4, position %5"_s
                                        .arg(line.horizontal ? u"horizontal"_s : u"vertical"_s)
                                        .arg(line.at)
                                        .arg(expected)
                                        .arg(centre)
                                        .arg(u)));
                ++checked;
            }
            QVERIFY(checked > 0);
        }
    }

    static QRect colourBox(const QImage &image, QRgb colour)
    {
        QRect box;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                if (qAbs(qRed(c) - qRed(colour)) + qAbs(qGreen(c) - qGreen(colour)) +
                        qAbs(qBlue(c) - qBlue(colour)) <
                    30)
                    box |= QRect(x, y, 1, 1);
            }
        return box;
    }

    static bool blankArea(const QImage &image, const QRect &area)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (darkness(image, x, y) > 40)
                    return false;
        return true;
    }

  private slots:
    void initTestCase()
    {
        m_korvanctl = QCoreApplication::applicationDirPath() + u"/korvanctl"_s;
        QVERIFY2(QFile::exists(m_korvanctl), qPrintable(m_korvanctl));
        m_pdftoppm = QStandardPaths::findExecutable(u"pdftoppm"_s);
        if (m_pdftoppm.isEmpty())
            QSKIP("pdftoppm (poppler-utils) is not installed");
        QVERIFY(QFile::exists(QStringLiteral(SAMPLE_DOCUMENT)));

        // The workshop of the current user: settings and the two emblems.
        const QString config = m_dir.filePath(u"config"_s);
        QVERIFY(QDir().mkpath(config));
        AppSettings settings;
        settings.ownerName = u"ООО «Тахосервис Север»"_s;
        settings.ownerAddress = u"г. Вологда, ул. Ленина, д. 1"_s;
        settings.ownerFbuNumber = u"0042"_s;
        settings.ownerCode = u"RUS0042"_s;
        QVERIFY(SettingsFile::write(config + u"/config.cfg"_s, settings, TokenProtection{}));
        QImage cert(600, 200, QImage::Format_RGB32); // 3:1, so its height limits it in the cell
        cert.fill(CertEmblemColour);
        QVERIFY(cert.save(SettingsFile::certificateEmblemPath(config), "PNG"));
        QImage sticker(90, 50, QImage::Format_RGB32);
        sticker.fill(StickerEmblemColour);
        QVERIFY(sticker.save(SettingsFile::stickerEmblemPath(config), "PNG"));
    }

    void certificateGeometry()
    {
        const QImage page = render(u"certificate"_s, QStringLiteral(SAMPLE_DOCUMENT), 200);
        QVERIFY(!page.isNull());
        // A4 portrait.
        QVERIFY(qAbs(double(page.height()) / page.width() - 297.0 / 210) < 0.005);
        const double sx = page.width() / 2100.0;
        const double sy = page.height() / 2970.0;

        // Block frames (origin y, height) and their inner lines, in page units.
        QList<Line> lines;
        const struct
        {
            double y, h;
        } blocks[] = {{100, 200}, {440, 330}, {910, 310}, {1360, 210}, {1720, 60}, {1930, 120}, {2200, 160}};
        for (const auto &b : blocks) {
            lines << Line{true, b.y, 150, 1950} << Line{true, b.y + b.h, 150, 1950}
                  << Line{false, 150, b.y, b.y + b.h} << Line{false, 1950, b.y, b.y + b.h};
        }
        lines << Line{false, 750, 100, 300} << Line{false, 1400, 100, 300}; // title
        lines << Line{true, 500, 150, 1950} << Line{true, 600, 150, 1950} << Line{false, 1650, 440, 500}
              << Line{false, 1050, 440, 770};                                  // customer
        lines << Line{true, 970, 150, 1950} << Line{false, 1050, 910, 1220};   // tachograph
        lines << Line{true, 1420, 150, 1950} << Line{false, 1050, 1420, 1570}; // calibration
        lines << Line{false, 1050, 1720, 1780};                                // plaque
        lines << Line{true, 1990, 150, 1950} << Line{false, 1050, 1930, 2050}; // inspection
        lines << Line{true, 2260, 150, 1950};                                  // remarks
        checkLines(page, lines, sx, sy);

        // The emblem fills the height of the title's left cell, starting at its corner.
        const QRect emblem = colourBox(page, CertEmblemColour);
        QVERIFY(!emblem.isEmpty());
        QVERIFY2(qAbs(emblem.left() - 152 * sx) <= 1.5 && qAbs(emblem.top() - 102 * sy) <= 1.5,
                 qPrintable(u"emblem at %1,%2"_s.arg(emblem.left()).arg(emblem.top())));
        // Smooth scaling softens the outermost pixel of the picture.
        QVERIFY2(qAbs(emblem.height() - 196 * sy) <= 3 && qAbs(emblem.width() - 588 * sx) <= 3,
                 qPrintable(u"emblem %1 x %2"_s.arg(emblem.width()).arg(emblem.height())));

        // Margins stay blank; the signatures end above 2720.
        QVERIFY(blankArea(page, QRect(0, 0, page.width(), int(95 * sy))));
        QVERIFY(blankArea(page, QRect(0, 0, int(145 * sx), page.height())));
        QVERIFY(blankArea(page, QRect(int(1955 * sx), 0, page.width() - int(1955 * sx), page.height())));
        QVERIFY(blankArea(page, QRect(0, int(2720 * sy), page.width(), page.height() - int(2720 * sy))));
        // ...and the signature block has ink.
        QVERIFY(!blankArea(page, QRect(int(170 * sx), int(2520 * sy), int(1600 * sx), int(180 * sy))));
    }

    void stickerGeometry()
    {
        const QImage label = render(u"sticker"_s, QStringLiteral(SAMPLE_DOCUMENT), 400);
        QVERIFY(!label.isNull());
        QCOMPARE(qRound(100.0 * label.width() / label.height()), qRound(100.0 * 1300 / 180));
        const double sx = label.width() / 1300.0;
        const double sy = label.height() / 180.0;

        // The emblem strip fills the first 100 units over the whole height.
        const QRect emblem = colourBox(label, StickerEmblemColour);
        QVERIFY2(emblem.left() <= 1 && qAbs(emblem.right() + 1 - 100 * sx) <= 3,
                 qPrintable(u"emblem from %1 to %2"_s.arg(emblem.left()).arg(emblem.right())));
        QVERIFY(emblem.top() <= 1 && emblem.bottom() >= label.height() - 2);

        // Black bands: mostly black columns inside, no black just outside.
        auto blackFraction = [&](double x) {
            const int px = int(x);
            int black = 0;
            for (int y = 0; y < label.height(); ++y)
                black += isBlack(label.pixel(px, y));
            return double(black) / label.height();
        };
        const struct
        {
            double from, to;
        } bands[] = {{100, 195}, {540, 620}, {1030, 1080}, {1250, 1300}};
        for (const auto &band : bands) {
            const double left = band.from * sx, right = band.to * sx;
            QVERIFY2(blackFraction(left + 1.5) > 0.6, qPrintable(u"band %1 starts late"_s.arg(band.from)));
            QVERIFY2(blackFraction(right - 1.5) > 0.6, qPrintable(u"band %1 ends early"_s.arg(band.from)));
            if (band.from > 100)
                QVERIFY2(blackFraction(left - 1.5) < 0.2,
                         qPrintable(u"band %1 starts early"_s.arg(band.from)));
            if (band.to < 1300)
                QVERIFY2(blackFraction(right + 1.5) < 0.2, qPrintable(u"band %1 ends late"_s.arg(band.from)));
        }

        // The data frame's top and bottom lines over the workshop text and the vehicle texts;
        // only the inner half of the top line lies on the label.
        checkLines(label,
                   {Line{true, 179, 200, 535}, Line{true, 179, 625, 1025}, Line{true, 0.75, 200, 535},
                    Line{true, 0.75, 625, 1025}},
                   sx, sy);
    }

    // Overlong values are cut at their boxes: the margins stay blank. Without emblems the
    // emblem cells stay empty and everything else is drawn.
    void longTextsNoEmblems()
    {
        QVERIFY(QDir().mkpath(m_dir.filePath(u"bare"_s)));
        calibrationfile file;
        const QString word = QString(3000, u'Щ');
        for (const char *key : {"OrderNo", "CustomerName", "CustomerAddress", "VUType", "VUNKMSerNo",
                                "VehicleIdentificationNumber", "NextCalibrationDate", "TyreSize",
                                "ResultRemark", "ResultLabel", "OrderMaster", "OrderResp", "OrderDate"})
            file.setValue(QByteArray(key), (word + u' ').repeated(10), 0);
        const QString path = m_dir.filePath(u"long.clb"_s);
        QVERIFY(file.save(path));

        const QImage page = render(u"certificate"_s, path, 100, u"bare"_s);
        QVERIFY(!page.isNull());
        const double sx = page.width() / 2100.0, sy = page.height() / 2970.0;
        QVERIFY(blankArea(page, QRect(0, 0, int(145 * sx), page.height())));
        QVERIFY(blankArea(page, QRect(int(1955 * sx), 0, page.width() - int(1955 * sx), page.height())));
        QVERIFY(blankArea(page, QRect(0, int(2720 * sy), page.width(), page.height() - int(2720 * sy))));
        QVERIFY(blankArea(page, QRect(int(160 * sx), int(110 * sy), int(580 * sx), int(180 * sy))));
        // ...and the page is no blank one: the customer, tachograph and remarks blocks carry
        // their long texts, each inside its frame.
        QVERIFY(!blankArea(page, QRect(int(160 * sx), int(450 * sy), int(1780 * sx), int(310 * sy))));
        QVERIFY(!blankArea(page, QRect(int(160 * sx), int(920 * sy), int(1780 * sx), int(290 * sy))));
        QVERIFY(!blankArea(page, QRect(int(160 * sx), int(2270 * sy), int(1780 * sx), int(80 * sy))));

        const QImage label = render(u"sticker"_s, path, 200, u"bare"_s);
        QVERIFY(!label.isNull());
        QVERIFY(blankArea(label, QRect(0, 0, int(95 * label.width() / 1300.0), label.height())));
        // The data beside the empty emblem strip is drawn.
        QVERIFY(!blankArea(label, QRect(int(200 * label.width() / 1300.0), 0,
                                        int(825 * label.width() / 1300.0), label.height())));
    }

    // A file that is not there is an error, not an empty document.
    void unreadableFileFails()
    {
        QProcess korvanctl;
        korvanctl.start(m_korvanctl, {u"render"_s, u"certificate"_s, m_dir.filePath(u"missing.clb"_s),
                                      m_dir.filePath(u"missing.pdf"_s)});
        QVERIFY(korvanctl.waitForFinished(60000));
        QCOMPARE(korvanctl.exitCode(), 1);
        QVERIFY(!QFile::exists(m_dir.filePath(u"missing.pdf"_s)));
        korvanctl.start(m_korvanctl, {u"render"_s, u"poster"_s, u"a"_s, u"b"_s});
        QVERIFY(korvanctl.waitForFinished(60000));
        QCOMPARE(korvanctl.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(tst_documentrender)
#include "tst_documentrender.moc"
