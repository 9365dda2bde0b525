// The language texts: the file parser, translate, and the two language files themselves.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

#include "languagetexts.h"

namespace {

// Builds the path from the KORVAN_SOURCE_DIR environment variable and returns an empty array when
// the file cannot be opened, which languageFiles reports as "not found".
QByteArray readLanguageFile(const QString &code)
{
    QFile file(qEnvironmentVariable("KORVAN_SOURCE_DIR") + QStringLiteral("/resources/languages/language_") +
               code + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Keys of a language file in file order (lines with a TAB).
QList<QByteArray> keysInOrder(const QByteArray &content)
{
    QList<QByteArray> keys;
    // Each line is a copy, so removing the BOM leaves content unchanged. Splitting on LF keeps a
    // trailing CR, but only the part before the tab is kept, so a CR never reaches a key.
    for (QByteArray line : content.split('\n')) {
        if (line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3);
        const qsizetype tab = line.indexOf('\t');
        // A line without a tab adds no key, just as the parser defines nothing for it.
        if (tab >= 0)
            keys << line.left(tab);
    }
    return keys;
}

// Collects the distinct %N tokens as a set, so "%1 and %1" gives one entry and "%12" is a single
// token, not %1.
QSet<QString> placeholders(const QString &text)
{
    QSet<QString> found;
    // Static, so the pattern is compiled once for all calls.
    static const QRegularExpression pattern(QStringLiteral("%\\d+"));
    for (const auto &match : pattern.globalMatch(text))
        found << match.captured();
    return found;
}

} // namespace

class tst_LanguageTexts : public QObject
{
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
    void translatePassesPlainTexts();
    void missingFileKeepsDictionary();
    void placeholdersFilledTooOften();
    void languageFiles();
    void readersDuringReplace();
};

// Each row gives raw file bytes, the key looked up, whether the parser must define it, and the
// text expected from translate.
void tst_LanguageTexts::parse_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("defined");
    QTest::addColumn<QString>("text");

    QTest::newRow("bom before first key") << QByteArray("\xEF\xBB\xBFTEXT_Miravo\tMiravo %1\r\nX\ty\r\n")
                                          << QByteArray("TEXT_Miravo") << true << QStringLiteral("Miravo %1");
    QTest::newRow("several tabs align") << QByteArray("BUTTON_Write\t\t\t\tWrite\r\n")
                                        << QByteArray("BUTTON_Write") << true << QStringLiteral("Write");
    QTest::newRow("tab inside text removed")
        << QByteArray("K\tA\tB\r\n") << QByteArray("K") << true << QStringLiteral("AB");
    QTest::newRow("backslash n is a line break")
        << QByteArray("CALIB_IMPULSE_DATA_OC\t\t\tOpen\\ncollector\r\n")
        << QByteArray("CALIB_IMPULSE_DATA_OC") << true << QStringLiteral("Open\ncollector");
    // A key line without a tab must neither define the key nor stop the following lines from being
    // read.
    QTest::newRow("key without tab defines nothing")
        << QByteArray("A\ta\r\nCALIB_FUEL_CANSETUP\r\nB\tb\r\n") << QByteArray("CALIB_FUEL_CANSETUP") << false
        << QString();
    QTest::newRow("line after a key without tab still read")
        << QByteArray("CALIB_FUEL_CANSETUP\r\nB\tb\r\n") << QByteArray("B") << true << QStringLiteral("b");
    QTest::newRow("repeated key keeps first")
        << QByteArray("K\tfirst\r\nK\tsecond\r\n") << QByteArray("K") << true << QStringLiteral("first");
    QTest::newRow("empty text is defined")
        << QByteArray("L_FBUNumberPrefix\t\t\r\n") << QByteArray("L_FBUNumberPrefix") << true << QString();
    QTest::newRow("last line without line end")
        << QByteArray("A\ta\r\nB\tb") << QByteArray("B") << true << QStringLiteral("b");
    QTest::newRow("LF only line ends")
        << QByteArray("A\ta\nB\tb\n") << QByteArray("A") << true << QStringLiteral("a");
    QTest::newRow("cyrillic")
        << QByteArray("STATE_mainmenu\t\xD0\x93\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xBD\xD0\xBE\xD0\xB5\r\n")
        << QByteArray("STATE_mainmenu") << true << QStringLiteral(u"Главное");
    QTest::newRow("empty key before tab")
        << QByteArray("\tnothing\r\n") << QByteArray("") << true << QStringLiteral("nothing");
    QTest::newRow("malformed utf-8 does not crash")
        << QByteArray("K\t\xFF\xFE\x80\r\n") << QByteArray("K") << true << QString::fromUtf8("\xFF\xFE\x80");
}

// replace swaps the process-wide dictionary, so every test installs its own before looking
// anything up.
void tst_LanguageTexts::parse()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, key);
    QFETCH(bool, defined);
    QFETCH(QString, text);

    LanguageTexts::replace(LanguageTexts::parse(content));
    // Checked on its own because translate gives an empty string both for a missing key and for a
    // defined empty text, as in the "empty text is defined" row.
    QCOMPARE(LanguageTexts::contains(key), defined);
    // The '$' prefix marks a lookup. The UTF-8 variant below must agree byte for byte with the
    // QString result.
    QCOMPARE(translate(QLatin1Char('$') + QString::fromUtf8(key)), text);
    QCOMPARE(translateUtf8('$' + key), text.toUtf8());
}

void tst_LanguageTexts::translatePassesPlainTexts()
{
    LanguageTexts::replace(LanguageTexts::parse("Settings\tНастройки\r\n"));
    // Text without a leading '$' is returned unchanged.
    QCOMPARE(translate(QStringLiteral("Settings")), QStringLiteral("Settings"));
    QCOMPARE(translate(QStringLiteral("$Settings")), QStringLiteral(u"Настройки"));
    // A bare "$" asks for the empty key, which this dictionary lacks, so the result is empty.
    QCOMPARE(translate(QStringLiteral("$")), QString());
    QCOMPARE(translate(QStringLiteral("$NoSuchKey")), QString());
    QCOMPARE(translate(QString()), QString());
    QCOMPARE(translateUtf8("plain"), QByteArray("plain"));
}

void tst_LanguageTexts::missingFileKeepsDictionary()
{
    LanguageTexts::replace(LanguageTexts::parse("K\tkept\r\n"));
    // A failed load returns false and must leave the dictionary installed just above in place.
    QVERIFY(!LanguageTexts::load(QStringLiteral(":/languages/language_xx.txt")));
    QVERIFY(!LanguageTexts::load(QStringLiteral("/nonexistent/language.txt")));
    QCOMPARE(translate(QStringLiteral("$K")), QStringLiteral("kept"));
    QCOMPARE(languageResourcePath(QStringLiteral("en")), QStringLiteral(":/languages/language_en.txt"));
}

void tst_LanguageTexts::placeholdersFilledTooOften()
{
    LanguageTexts::replace(LanguageTexts::parse("T\t%1-%2-%3\r\n"));
    // QTest fails the test if this warning is not emitted, so the message is both expected and
    // silenced.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QString::arg: Argument missing")));
    // Each arg fills the lowest remaining placeholder: "1-%2-%3", then "1-2-%3", then "1-2-3". The
    // fourth finds none, warns, and leaves the text as it is.
    const QString filled = translate(QStringLiteral("$T")).arg(1).arg(2).arg(3).arg(4);
    QCOMPARE(filled, QStringLiteral("1-2-3"));
}

// Both files of the program: same keys in the same order, every text present (the FBU
// prefix is empty in English on purpose), the same placeholders, and the Russian format.
void tst_LanguageTexts::languageFiles()
{
    const QByteArray ru = readLanguageFile(QStringLiteral("ru"));
    const QByteArray en = readLanguageFile(QStringLiteral("en"));
    QVERIFY2(!ru.isEmpty() && !en.isEmpty(), "language files not found under KORVAN_SOURCE_DIR");

    // The Russian file must start with a UTF-8 BOM, and in both files every LF must be part of a
    // CRLF.
    QVERIFY(ru.startsWith("\xEF\xBB\xBF"));
    QCOMPARE(ru.count('\n'), ru.count("\r\n"));
    QCOMPARE(en.count('\n'), en.count("\r\n"));

    const QList<QByteArray> ruKeys = keysInOrder(ru);
    QCOMPARE(ruKeys.first(), QByteArray("TEXT_Miravo"));
    QCOMPARE(ruKeys.last(), QByteArray("L_Calibrator_connected_ok"));
    QCOMPARE(keysInOrder(en), ruKeys);
    // The parser keeps the first of repeated keys, so a duplicate would silently hide its later
    // text. The set size equals the list size only when all keys are distinct.
    QCOMPARE(QSet<QByteArray>(ruKeys.begin(), ruKeys.end()).size(), ruKeys.size());

    const auto ruTexts = LanguageTexts::parse(ru);
    const auto enTexts = LanguageTexts::parse(en);
    for (const QByteArray &key : ruKeys) {
        const QString ruText = QString::fromUtf8(ruTexts.value(key));
        const QString enText = QString::fromUtf8(enTexts.value(key));
        QVERIFY2(!ruText.isEmpty(), key.constData());
        if (key != "L_FBUNumberPrefix")
            QVERIFY2(!enText.isEmpty(), key.constData());
        // Placeholders are compared only where English has a text, which skips the empty FBU
        // prefix.
        if (!enText.isEmpty())
            QVERIFY2(placeholders(ruText) == placeholders(enText), key.constData());
    }
    QVERIFY(enTexts.value("L_FBUNumberPrefix").isEmpty());

    // Placeholders that the program fills.
    QCOMPARE(placeholders(QString::fromUtf8(ruTexts.value("TEXT_Miravo"))).size(), 6);
    QCOMPARE(placeholders(QString::fromUtf8(ruTexts.value("TEXT_MiravoUpdating"))).size(), 2);
    QCOMPARE(placeholders(QString::fromUtf8(ruTexts.value("TEXT_UnknownTacho"))).size(), 2);
    QCOMPARE(placeholders(QString::fromUtf8(ruTexts.value("LABEL_TITLE"))).size(), 1);
    QCOMPARE(placeholders(QString::fromUtf8(ruTexts.value("L_SYNC_PROCESSING"))).size(), 1);
    // The single placeholder of LABEL_TITLE takes the version string.
    QCOMPARE(QString::fromUtf8(enTexts.value("LABEL_TITLE")).arg(QStringLiteral("3.4 (Build 120)")),
             QStringLiteral("Zelvar: Korvan 3.4 (Build 120)"));
    // The file's backslash-n escape must come out as a real line break.
    QCOMPARE(enTexts.value("CALIB_IMPULSE_DATA_OC"), QByteArray("Open\ncollector"));
    QCOMPARE(enTexts.value("TEXT_ERROR_KV_ERROR_TIMEDOUT"), QByteArray("Error: Timed-out"));
}

// Lookups from several threads while the dictionary is replaced (run under TSan too).
void tst_LanguageTexts::readersDuringReplace()
{
    // Both dictionaries are parsed once, so the loop below only measures replace against
    // concurrent lookups.
    const auto first = LanguageTexts::parse("K\tone\r\n");
    const auto second = LanguageTexts::parse("K\ttwo\r\n");
    LanguageTexts::replace(first);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        // Each reader loops until stopped. Any result other than a whole "one" or "two" means a
        // lookup saw a torn or empty dictionary.
        readers.emplace_back([&] {
            while (!stop.load()) {
                const QString text = translate(QStringLiteral("$K"));
                if (text != QLatin1String("one") && text != QLatin1String("two"))
                    ++wrong;
            }
        });
    }
    // Alternates the two dictionaries: even i installs second, odd i installs first, so the last
    // of the 2000 calls leaves first installed.
    for (int i = 0; i < 2000; ++i)
        LanguageTexts::replace(i % 2 ? first : second);
    // Set only after all replacements. Readers are joined before wrong is read, so every count is
    // in.
    stop = true;
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(wrong.load(), 0);
}

// Runs the slots without a GUI application object.
QTEST_GUILESS_MAIN(tst_LanguageTexts)
#include "tst_languagetexts.moc"
