/*
 * Exercises the logo dialog: it starts with the default logo converted to the 1-bit printer
 * bitmap, inverts it on request, and hands every new logo to the QueryManager it was given through
 * setLogoImage. Uploading queues that logo as a firmware upload on the current link. Loading a
 * file either converts the picture, inverting a mostly dark one at once, or shows an error box and
 * keeps the old logo. A null manager is accepted wherever the hand-over is not under test.
 */
#include <QtTest>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "imageloader_dlg.h"
#include "languagetexts.h"
#include "logoimage.h"
#include "querymanager.h"
#include "../querymanager/fakelink.h"

// The main window's side of the logo hand-over: keeps what the dialog gives it.
class LogoKeeper final : public QueryManager
{
  public:
    LogoKeeper() : QueryManager(QueryManagerHooks{}) {}
    // Records the last logo passed in, so a test can compare it with the dialog's own bytes.
    void setLogoImage(const QByteArray &logo) override { kept = logo; }
    QByteArray kept;
};

class tst_imageloaderdlg final : public QObject
{
    Q_OBJECT

  private:
    // Reads pixel bitIndex of the stored rows: the data starts after a 62-byte header, eight
    // pixels per byte with bit 7 leftmost, and a 0 bit is black; for bitIndex 10 that is byte 63,
    // mask 0x20.
    static bool black(const QByteArray &logo, int bitIndex)
    {
        return (uchar(logo.at(62 + bitIndex / 8)) & (0x80 >> (bitIndex % 8))) == 0;
    }

  private slots:
    void initTestCase()
    {
        // The Russian texts are loaded from the source tree, since the message box and window
        // title checks below compare against them.
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_ru.txt")));
    }
    void startsWithDefaultLogoAndInverts()
    {
        imageloader_dlg dlg(nullptr);
        const QByteArray before = dlg.logoBytes();
        QCOMPARE(before, convertLogo(defaultLogoPicture()).bytes);
        QCOMPARE(dlg.previewPicture().size(), QSize(384, 168));

        dlg.invertLogo();
        const QByteArray after = dlg.logoBytes();
        QCOMPARE(after.size(), before.size());
        QCOMPARE(after.left(62), before.left(62));
        // 384 pixels fill exactly 48 bytes, so the bit index runs through the rows with no padding
        // and every pixel must have flipped.
        for (int i = 0; i < 384 * 168; ++i)
            QVERIFY2(black(after, i) != black(before, i), qPrintable(QString::number(i)));
        QVERIFY(dlg.mostlyDark());

        dlg.invertLogo();
        QCOMPARE(dlg.logoBytes(), before);
    }

    // Every new logo reaches the main window.
    void handsLogoToMainWindow()
    {
        LogoKeeper manager;
        imageloader_dlg dlg(&manager);
        // The constructor already hands over the default logo, before any change.
        QCOMPARE(manager.kept, dlg.logoBytes());
        dlg.invertLogo();
        QCOMPARE(manager.kept, dlg.logoBytes());
    }

    // Upload queues the logo (a firmware upload of kind 4) on the current device, in place of
    // what was queued; without a connected current device nothing is queued anywhere.
    void uploadNeedsTheDevice_data()
    {
        QTest::addColumn<bool>("current");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("queued");
        QTest::newRow("current device") << true << true << true;
        QTest::newRow("link known, no device identified") << false << true << false;
        QTest::newRow("current device lost its connection") << true << false << false;
    }
    void uploadNeedsTheDevice()
    {
        QFETCH(bool, current);
        QFETCH(bool, connected);
        QFETCH(bool, queued);
        LogoKeeper manager;
        FakeLink link(&manager, QStringLiteral("vu"));
        link.connected = true;
        link.setManufacturer(2);
        manager.addExistingLink(&link);
        if (current)
            manager.identified(&link, 0);
        QCOMPARE(manager.currentLink() == &link, current);
        link.clearQueue();
        // A keep-alive task sits in the queue so the test can see whether the upload replaces it
        // or leaves it.
        auto stale = std::make_unique<LinkTask>();
        stale->type = TaskKeepAlive;
        link.queueBack(std::move(stale));
        link.connected = connected;
        // Wake count taken before the upload; a queued task must wake the link, a refused upload
        // must not.
        const int wakes = link.wakes.load();

        imageloader_dlg dlg(&manager);
        dlg.uploadLogo();
        if (!queued) {
            QCOMPARE(link.queueSize(), 1); // only what was there
            QCOMPARE(link.takeFront()->type, int(TaskKeepAlive));
            QCOMPARE(link.wakes.load(), wakes);
            return;
        }
        QCOMPARE(link.queueSize(), 1);
        const std::unique_ptr<LinkTask> task = link.takeFront();
        QCOMPARE(task->type, int(TaskFirmwareUpload));
        QCOMPARE(task->value, 4);
        QVERIFY(link.wakes.load() > wakes);
        QCOMPARE(manager.kept, dlg.logoBytes()); // the image the upload will take
    }

    // A chosen picture that is mostly dark is inverted at once.
    void darkPictureIsInverted()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dark.png"));
        QImage dark(384, 40, QImage::Format_RGB32);
        dark.fill(Qt::black);
        // A white top row keeps the picture from being all black while it stays well over two
        // thirds dark.
        for (int x = 0; x < 384; ++x)
            dark.setPixel(x, 0, qRgb(255, 255, 255));
        QVERIFY(dark.save(path));

        imageloader_dlg dlg(nullptr);
        QVERIFY(dlg.loadLogoFile(path));
        QCOMPARE(dlg.previewPicture().height(), 40);
        // The load inverted the picture, so the dialog no longer reports it as mostly dark.
        QVERIFY(!dlg.mostlyDark());
        const QByteArray logo = dlg.logoBytes();
        // Top row (stored last) black, the rest white.
        QVERIFY(black(logo, 39 * 384));
        QVERIFY(!black(logo, 0));
    }

    void notAPictureShowsMessage()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("logo.bmp"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("BM but nothing of a bitmap after it");
        file.close();

        imageloader_dlg dlg(nullptr);
        const QByteArray before = dlg.logoBytes();
        QString title, text;
        // The zero timer fires inside the message box's own event loop, records its texts and
        // closes it; if no message box is the active modal widget, the texts stay empty and the
        // comparisons fail.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::Ok)->click();
        });
        QVERIFY(!dlg.loadLogoFile(path));
        QCOMPARE(title, QStringLiteral("Ошибка загрузки файла"));
        QCOMPARE(text, QStringLiteral("Фаил имеет неверный формат"));
        QCOMPARE(dlg.logoBytes(), before);
    }

    // Sized from the main window and grabbed for a look by eye.
    void screenshot()
    {
        QWidget window;
        window.resize(1024, 700);
        imageloader_dlg dlg(nullptr, &window);
        // The dialog takes its size from the 1024x700 parent window.
        QCOMPARE(dlg.size(), QSize(700, 469));
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Логотип для печати"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QString folder = qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/screenshots");
        QDir().mkpath(folder);
        QVERIFY(dlg.grab().save(folder + QStringLiteral("/imageloader_dlg.png")));
        dlg.invertLogo();
        QVERIFY(dlg.grab().save(folder + QStringLiteral("/imageloader_dlg_inverted.png")));
    }
};

QTEST_MAIN(tst_imageloaderdlg)
#include "tst_imageloaderdlg.moc"
