#include <QtEndian>
#include <QtTest>

#include "logoimage.h"

// The logo bytes are read back here by hand (header fields at their offsets, rows bottom up,
// bit 7 leftmost, 0 = black) and compared with the pixels of the picture that was converted.
class tst_logoimage final : public QObject
{
    Q_OBJECT

  private:
    static quint32 u32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
    static quint16 u16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
    // Black pixel of the logo at column x of row y (y = 0 the top row).
    static bool logoBlack(const QByteArray &b, int height, int x, int y)
    {
        const uchar byte = uchar(b.at(62 + (height - 1 - y) * 48 + x / 8));
        return (byte & (0x80 >> (x % 8))) == 0;
    }
    // A pattern with no symmetry, so that a flipped row order or bit order shows.
    static bool patternBlack(int x, int y) { return (x * 7 + y * 3) % 5 == 0 || (x < 3 && y < 2); }

  private slots:
    void layout_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("left");  // first logo column of the picture
        QTest::addColumn<int>("width"); // picture width after scaling
        QTest::newRow("100x50 centred") << QSize(100, 50) << 50 << 142 << 100;
        QTest::newRow("800x400 scaled") << QSize(800, 400) << 192 << 0 << 384;
        QTest::newRow("400x800 scaled") << QSize(400, 800) << 384 << 96 << 192;
        QTest::newRow("odd width") << QSize(7, 3) << 3 << 188 << 7;
    }
    void layout()
    {
        QFETCH(QSize, picture);
        QFETCH(int, height);
        QFETCH(int, left);
        QFETCH(int, width);

        QImage source(picture, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                source.setPixel(x, y, patternBlack(x, y) ? qRgb(0, 0, 0) : qRgb(250, 250, 250));
        const QImage scaled = source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);

        const LogoConversion logo = convertLogo(source);
        const QByteArray &b = logo.bytes;
        QCOMPARE(b.size(), 62 + 48 * height);
        QCOMPARE(b.left(2), QByteArray("BM"));
        QCOMPARE(u32(b, 2), 18494u);
        QCOMPARE(u32(b, 6), 0u);
        QCOMPARE(u32(b, 10), 62u);
        QCOMPARE(u32(b, 14), 40u);
        QCOMPARE(u32(b, 18), 384u);
        QCOMPARE(u32(b, 22), quint32(height));
        QCOMPARE(u16(b, 26), quint16(1));
        QCOMPARE(u16(b, 28), quint16(1));
        QCOMPARE(u32(b, 30), 0u);
        QCOMPARE(u32(b, 34), quint32(48 * height));
        QCOMPARE(b.mid(38, 16), QByteArray(16, '\0'));
        QCOMPARE(b.mid(54, 8), QByteArray::fromHex("00000000ffffff00"));

        int dark = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 384; ++x) {
                const bool inside = x >= left && x < left + width;
                const bool expected = inside && qRed(scaled.pixel(x - left, y)) == 0;
                if (logoBlack(b, height, x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                dark += expected;
            }
        }
        QVERIFY(dark > 0);
        QCOMPARE(logo.darkCount, dark);
        QCOMPARE(logo.mostlyDark, false);

        // Qt's own BMP reader sees the same picture.
        const QImage decoded = QImage::fromData(b, "BMP");
        QCOMPARE(decoded.size(), QSize(384, height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 384; ++x)
                QCOMPARE(qRed(decoded.pixel(x, y)) == 0, logoBlack(b, height, x, y));
    }

    // More than two thirds of the whole 384-wide area dark.
    void mostlyDark()
    {
        QImage source(384, 10, QImage::Format_RGB32);
        source.fill(Qt::black);
        for (int x = 0; x < 100; ++x)
            source.setPixel(x, 0, qRgb(255, 255, 255));
        QVERIFY(convertLogo(source).mostlyDark);
        QImage narrow(200, 10, QImage::Format_RGB32); // at most 200 of 384 columns dark
        narrow.fill(Qt::black);
        narrow.setPixel(0, 0, qRgb(255, 255, 255));
        QVERIFY(!convertLogo(narrow).mostlyDark);
    }

    void emptyPicture() { QVERIFY(convertLogo(QImage()).bytes.isEmpty()); }

    void defaultPicture()
    {
        const QImage picture = defaultLogoPicture();
        QCOMPARE(picture.size(), QSize(208, 168));
        QCOMPARE(picture.depth(), 1);
        const LogoConversion logo = convertLogo(picture);
        QCOMPARE(logo.bytes.size(), 62 + 48 * 168);
        QVERIFY(logo.darkCount > 0 && !logo.mostlyDark);
    }

    void notAPicture()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logo.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("this is plain text, not a picture\n");
        file.close();
        QString error;
        QVERIFY(loadLogoPicture(path, &error).isNull());
        QVERIFY(!error.isEmpty());
        QVERIFY(loadLogoPicture(dir.filePath(QStringLiteral("missing.bmp"))).isNull());
    }
};

QTEST_MAIN(tst_logoimage)
#include "tst_logoimage.moc"
