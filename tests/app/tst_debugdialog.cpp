// The log pipeline: the global log call into the log window, with its escaping, line
// assembly, colours, filters and pause.
#include <QColor>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QThread>

#include "debug_dialog.h"
#include "log.h"
#include "ui_debug_dialog.h"

namespace {

// Collects the log editor's text blocks in order; each shown line is one block, so a line's index
// in this list is its index in the log.
QList<QTextBlock> blocks(const debug_dialog &dialog)
{
    QList<QTextBlock> list;
    for (QTextBlock block = dialog.form()->plainTextEdit_log->document()->begin(); block.isValid();
         block = block.next())
        list << block;
    return list;
}

// The colour of the first character of a shown line, or an invalid colour when none is set.
QColor lineColour(const debug_dialog &dialog, int line)
{
    // An index past the last line gives an invalid block whose iterator starts at its end, so the
    // loop is skipped and an invalid colour comes back.
    const QTextBlock block = blocks(dialog).value(line);
    // Returns on the first fragment, so only the format of the line's first character decides the
    // colour.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        return format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : QColor();
    }
    return {};
}

} // namespace

// Each test function gets a fresh dialog registered as the global log window in init and
// unregistered in cleanup.
class tst_DebugDialog : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void escapesMarkup();
    void assemblesLinesAcrossCalls();
    void colours_data();
    void colours();
    void colourOnlyOnFirstLineOfMessage();
    void filters_data();
    void filters();
    void pauseDropsEverything();
    void clearKeepsPending();
    void longMessageShownWhole();
    void otherThreadsQueueInOrder();
    void nothingWithoutWindow();

  private:
    std::unique_ptr<debug_dialog> m_dialog;
};

void tst_DebugDialog::init()
{
    m_dialog = std::make_unique<debug_dialog>();
    setLogWindow(m_dialog.get());
}

void tst_DebugDialog::cleanup()
{
    // The window is unregistered before it is destroyed, so the global log call is never left
    // pointing at a deleted dialog.
    setLogWindow(nullptr);
    m_dialog.reset();
}

void tst_DebugDialog::escapesMarkup()
{
    log(0, "a < b <b>bold</b>\n");
    // The shown text is plain, so the angle brackets and tags must appear literally rather than as
    // formatting.
    QCOMPARE(m_dialog->shownText(), QStringLiteral("a < b <b>bold</b>"));
}

void tst_DebugDialog::assemblesLinesAcrossCalls()
{
    // Type 1 is dropped while the data button is unchecked (see the filters rows), so it is
    // switched on first.
    m_dialog->form()->pushButton_data->setChecked(true);
    log(1, "%02X ", 0x01);
    log(1, "%02X ", 0xAB);
    // Without a line break the pieces wait as pending text; nothing is shown yet.
    QCOMPARE(m_dialog->shownText(), QString());
    QCOMPARE(m_dialog->pendingText(), QStringLiteral("01 AB "));
    log(1, "\n");
    QCOMPARE(m_dialog->shownText(), QStringLiteral("01 AB "));
    QCOMPARE(m_dialog->pendingText(), QString());

    // A message without a line break waits for the next one that ends a line.
    log(3, "step");
    log(0, " done\n");
    // The first block holds "01 AB " from above; the type 3 piece and the type 0 line break are
    // joined into the second block.
    QCOMPARE(blocks(*m_dialog).size(), 2);
    QCOMPARE(blocks(*m_dialog).at(1).text(), QStringLiteral("step done"));
}

void tst_DebugDialog::colours_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("general") << 0 << QColor(128, 128, 128);
    QTest::newRow("data has no colour") << 1 << QColor();
    QTest::newRow("error") << 2 << QColor(Qt::red);
    QTest::newRow("info") << 3 << QColor(0, 128, 0);
    QTest::newRow("script") << 4 << QColor(255, 165, 0);
    // A type with no colour of its own is drawn like general messages.
    QTest::newRow("unknown type as general") << 17 << QColor(128, 128, 128);
}

void tst_DebugDialog::colours()
{
    QFETCH(int, type);
    QFETCH(QColor, colour);
    m_dialog->form()->pushButton_data->setChecked(true);
    log(type, "message\n");
    QCOMPARE(m_dialog->shownText(), QStringLiteral("message"));
    const QColor shown = lineColour(*m_dialog, 0);
    if (colour.isValid())
        QCOMPARE(shown.name(), QColor(colour).name());
    else
        QVERIFY(!shown.isValid() || shown == m_dialog->form()->plainTextEdit_log->palette().text().color());
}

void tst_DebugDialog::colourOnlyOnFirstLineOfMessage()
{
    log(2, "x\ny\n");
    QCOMPARE(m_dialog->shownText(), QStringLiteral("x\ny"));
    QCOMPARE(lineColour(*m_dialog, 0).name(), QColor(Qt::red).name());
    // One call with two line breaks colours only its first shown line.
    QVERIFY(lineColour(*m_dialog, 1) != QColor(Qt::red));
}

void tst_DebugDialog::filters_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("shown");
    QTest::newRow("data off") << "pushButton_data" << 1 << false << false;
    QTest::newRow("data on") << "pushButton_data" << 1 << true << true;
    QTest::newRow("error off") << "pushButton_error" << 2 << false << false;
    QTest::newRow("info off") << "pushButton_info" << 3 << false << false;
    QTest::newRow("script off") << "pushButton_if" << 4 << false << false;
    QTest::newRow("script on") << "pushButton_if" << 4 << true << true;
    // The data button filters only type 1; a general message still shows with it unchecked.
    QTest::newRow("general ignores data filter") << "pushButton_data" << 0 << false << true;
}

void tst_DebugDialog::filters()
{
    QFETCH(QString, button);
    QFETCH(int, type);
    QFETCH(bool, checked);
    QFETCH(bool, shown);
    m_dialog->findChild<QPushButton *>(button)->setChecked(checked);
    log(type, "filtered\n");
    QCOMPARE(m_dialog->shownText(), shown ? QStringLiteral("filtered") : QString());
    // A coloured message leaves its closing tag pending behind its line break.
    QCOMPARE(m_dialog->pendingText().remove(QStringLiteral("</font>")), QString());
}

void tst_DebugDialog::pauseDropsEverything()
{
    log(0, "partial");
    // The pending "partial" is captured so the test can check that pausing neither drops nor
    // extends it.
    const QString pending = m_dialog->pendingText();
    m_dialog->form()->pushButton_pause->setChecked(true);
    log(0, "more\n");
    log(2, "error\n");
    QCOMPARE(m_dialog->shownText(), QString());
    QCOMPARE(m_dialog->pendingText(), pending);
    m_dialog->form()->pushButton_pause->setChecked(false);
    log(0, " end\n");
    // Messages logged while paused are gone, but the text pending from before the pause is
    // completed by the next line break.
    QCOMPARE(m_dialog->shownText(), QStringLiteral("partial end"));
}

void tst_DebugDialog::clearKeepsPending()
{
    log(0, "line\n");
    log(0, "half");
    // Clearing empties the shown lines yet keeps "half", which appears once a line break arrives.
    QTest::mouseClick(m_dialog->form()->pushButton_clear, Qt::LeftButton);
    QCOMPARE(m_dialog->shownText(), QString());
    log(0, "\n");
    QCOMPARE(m_dialog->shownText(), QStringLiteral("half"));
}

void tst_DebugDialog::longMessageShownWhole()
{
    const QByteArray text(5000, 'z');
    // A 5000-character argument plus a formatted number must reach the window without being cut.
    log(0, "%s|%d\n", text.constData(), 42);
    QCOMPARE(m_dialog->shownText(), QString::fromLatin1(text) + QStringLiteral("|42"));
}

void tst_DebugDialog::otherThreadsQueueInOrder()
{
    QThread *worker = QThread::create([] {
        for (int i = 0; i < 50; ++i)
            log(0, "%d\n", i);
    });
    worker->start();
    QVERIFY(worker->wait(10000));
    delete worker;
    // Lines from another thread arrive through the event loop, so QTRY_COMPARE keeps processing
    // events until all 50 blocks exist; the loop below checks they kept their order.
    QTRY_COMPARE(blocks(*m_dialog).size(), 50);
    for (int i = 0; i < 50; ++i)
        QCOMPARE(blocks(*m_dialog).at(i).text(), QString::number(i));
}

void tst_DebugDialog::nothingWithoutWindow()
{
    setLogWindow(nullptr);
    log(0, "lost\n");
    // Delivers anything already posted, so a message still on its way would show before the check.
    QCoreApplication::processEvents();
    QCOMPARE(m_dialog->shownText(), QString());
}

QTEST_MAIN(tst_DebugDialog)
#include "tst_debugdialog.moc"
