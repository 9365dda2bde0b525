// The calibration file: its byte image, reading damaged and hostile files, the setter
// rules, the JSON view, and the naming of saved files.
#include "calibrationfile.h"
#include "calibrationjson.h"
#include "calibrationnaming.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Spaces are stripped before decoding, so the hex can be grouped as key, terminator, integer,
// count and units, matching the fields record() writes.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// One record as the file carries it, written out by hand (not by the code under test).
QByteArray record(const QByteArray &key, qint64 value, const QList<quint16> &units)
{
    // A record is the key bytes, a zero byte ending the key, the integer as 8 bytes, a 4-byte unit
    // count and the UTF-16 units; no other byte separates records.
    QByteArray out = key;
    out.append('\0');
    // Little-endian two's complement through the quint64 cast: -2 gives FE followed by seven FF
    // bytes.
    for (int i = 0; i < 8; ++i)
        out.append(char((quint64(value) >> (8 * i)) & 0xFF));
    // The count is of UTF-16 code units, not of bytes, so a two-unit text stores 2 here and 4
    // bytes after it.
    const quint32 n = quint32(units.size());
    for (int i = 0; i < 4; ++i)
        out.append(char((n >> (8 * i)) & 0xFF));
    // Each unit is written low byte first.
    for (quint16 u : units) {
        out.append(char(u & 0xFF));
        out.append(char(u >> 8));
    }
    // No closing zero is added here; each full image appends the single zero byte that ends the
    // file.
    return out;
}

// One entry per QChar, so a character outside the Basic Multilingual Plane yields two units, a
// surrogate pair, exactly as QString stores it.
QList<quint16> unitsOf(const QString &s)
{
    QList<quint16> units;
    for (QChar c : s)
        units.append(c.unicode());
    return units;
}

} // namespace

// Each expected image is built by hand with hex() or record(), so a test fails if the class's own
// writer and reader drift together.
class tst_calibrationfile final : public QObject
{
    Q_OBJECT

  private slots:
    // The three value columns are parallel lists, so the i-th key is set with the i-th text and
    // the i-th integer, and the expected image is given as spaced hex.
    void byteImage_data()
    {
        QTest::addColumn<QList<QByteArray>>("keys");
        QTest::addColumn<QList<qint64>>("values");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QByteArray>("bytes");

        // A map with no records is still one byte: the zero that ends the file.
        QTest::newRow("empty map") << QList<QByteArray>{} << QList<qint64>{} << QStringList{} << hex("00");
        QTest::newRow("AB, 1, x") << QList<QByteArray>{"AB"} << QList<qint64>{1} << QStringList{u"x"_s}
                                  << hex("41 42 00 0100000000000000 01000000 7800 00");
        // One-letter key with a negative integer, whose eight bytes are all high except the
        // lowest, and two Cyrillic letters, each one UTF-16 unit.
        QTest::newRow("negative integer, Cyrillic text")
            << QList<QByteArray>{"k"} << QList<qint64>{-2} << QStringList{u"Жа"_s}
            << hex("6b 00 feffffffffffffff 02000000 1604 3004 00");
        // Keys in unsigned byte order, a prefix before the longer key, whatever the order of insertion.
        QTest::newRow("key order") << QList<QByteArray>{"b", "\xff", "AB", "A", "a"}
                                   << QList<qint64>{5, 4, 3, 2, 1}
                                   << QStringList{u""_s, u""_s, u""_s, u""_s, u""_s}
                                   << record("A", 2, {}) + record("AB", 3, {}) + record("a", 1, {}) +
                                          record("b", 5, {}) + record("\xff", 4, {}) + QByteArray(1, '\0');
    }

    // Each key is set with setValue, then the image is written, appended and parsed back.
    void byteImage()
    {
        QFETCH(QList<QByteArray>, keys);
        QFETCH(QList<qint64>, values);
        QFETCH(QStringList, texts);
        QFETCH(QByteArray, bytes);

        calibrationfile file;
        for (int i = 0; i < keys.size(); ++i)
            file.setValue(keys.at(i), texts.at(i), values.at(i));
        // Comparing the spaced hex forms makes a failure print the two images byte by byte, so a
        // wrong field is easy to spot.
        QCOMPARE(file.toBytes().toHex(' '), bytes.toHex(' '));

        // serialize appends.
        QByteArray appended("prefix");
        file.serialize(appended);
        QCOMPARE(appended, "prefix" + bytes);

        // The image just checked must parse as complete and give back the same keys in the same
        // order, with equal texts and integers.
        calibrationfile back;
        QVERIFY(back.parse(bytes));
        QCOMPARE(back.keys(), file.keys());
        for (const QByteArray &key : keys) {
            QCOMPARE(back.getText(key), file.getText(key));
            QCOMPARE(back.getInteger(key), file.getInteger(key));
        }
    }

    // Cutting a good image anywhere keeps exactly the records that end before the cut.
    void truncatedAtEveryPosition()
    {
        // The three records cover a multi-unit Cyrillic text, a negative integer with no text, and
        // a long key.
        const QList<QByteArray> records = {record("Alpha", 7, unitsOf(u"один"_s)), record("B", -5, {}),
                                           record("CurrentDateTime", 1700000000, unitsOf(u"x"_s))};
        QByteArray image;
        // ends holds the offset just past each record, the points where a cut keeps that record.
        QList<qsizetype> ends;
        for (const QByteArray &r : records) {
            image += r;
            ends.append(image.size());
        }
        // The closing zero; without it even an image holding every record parses as incomplete.
        image.append('\0');

        // Every proper prefix is tried, from the empty input to the image missing only its final
        // zero, and each must parse as incomplete.
        for (qsizetype cut = 0; cut < image.size(); ++cut) {
            calibrationfile file;
            // The stale entry shows that parse drops earlier contents even when it fails at once.
            file.setValue(QByteArrayLiteral("stale"), u"left over"_s, 1);
            const bool complete = file.parse(image.left(cut));
            QVERIFY2(!complete, qPrintable(u"cut %1"_s.arg(cut)));
            // Records kept are those whose end is at or before the cut. A cut exactly at the first
            // record's end keeps one record; one byte less keeps none.
            const int expected =
                int(std::count_if(ends.begin(), ends.end(), [cut](qsizetype e) { return e <= cut; }));
            QCOMPARE(file.size(), expected);
            QVERIFY(!file.contains(QByteArrayLiteral("stale")));
        }
        calibrationfile whole;
        QVERIFY(whole.parse(image));
        QCOMPARE(whole.size(), 3);
        QCOMPARE(whole.getText(QByteArrayLiteral("Alpha")), u"один"_s);
    }

    // Lengths that promise more than the file holds end reading like a short read; nothing
    // is allocated for them (a 4 GiB or 8 GiB allocation would abort the test).
    void hostileLengths_data()
    {
        // A good record followed by a second one whose unit count asks for more bytes than remain.
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = record("A", 1, unitsOf(u"ok"_s));
        QTest::newRow("length 0xFFFFFFFF") << good + hex("42 00 0000000000000000 ffffffff 4100");
        QTest::newRow("length 0x80000000") << good + hex("42 00 0000000000000000 00000080");
        // The count says two units but the input stops partway through them.
        QTest::newRow("one unit short") << good + hex("42 00 0000000000000000 02000000 4100 42");
    }

    // The damaged record fails the parse, yet the complete record before it is kept with its text.
    void hostileLengths()
    {
        QFETCH(QByteArray, bytes);
        calibrationfile file;
        QVERIFY(!file.parse(bytes));
        QCOMPARE(file.keys(), QList<QByteArray>{"A"});
        QCOMPARE(file.getText(QByteArrayLiteral("A")), u"ok"_s);
    }

    // A text is UTF-16 code units: lone surrogates and zero units are kept exactly, in the
    // file and through the JSON view.
    void invalidUtf16RoundTrips()
    {
        // Surrogates out of pairs, in reversed order, and a zero unit, none of which is valid text
        // as a sequence.
        const QByteArray image = record("lone", 0, {0xD800, 0x0041}) + record("pair", 1, {0xD83D, 0xDE00}) +
                                 record("reversed", 2, {0xDC00, 0xD800}) +
                                 record("zero", 3, {0x0000, 0x0001}) + QByteArray(1, '\0');
        calibrationfile file;
        QVERIFY(file.parse(image));
        // Two units remain, so the lone high surrogate was neither dropped nor replaced.
        QCOMPARE(file.getText(QByteArrayLiteral("lone")).size(), 2);
        QCOMPARE(file.getText(QByteArrayLiteral("lone")).at(0).unicode(), 0xD800);
        // Writing back gives the identical image, so no unit was altered in either direction.
        QCOMPARE(file.toBytes(), image);

        const QByteArray json = calibrationjson::toJsonLines(file);
        QVERIFY(json.contains(R"("text": "\ud800A")"));
        QVERIFY(json.contains(R"("text": "\u0000\u0001")"));
        calibrationfile back;
        QString error;
        // Reading the JSON back must rebuild the same bytes, so the escapes are decoded unit by
        // unit.
        QVERIFY2(calibrationjson::fromJsonLines(json, back, &error), qPrintable(error));
        QCOMPARE(back.toBytes(), image);
    }

    void duplicateKeysAndMinusOne()
    {
        // "A" twice: the later text and the later integer; "B" twice, the later integer -1
        // keeps the earlier one; "C" new with -1 stays 0.
        const QByteArray image = record("A", 1, unitsOf(u"first"_s)) + record("A", 2, unitsOf(u"second"_s)) +
                                 record("B", 9, unitsOf(u"b"_s)) + record("B", -1, unitsOf(u"b2"_s)) +
                                 record("C", -1, unitsOf(u"c"_s)) + QByteArray(1, '\0');
        // Records out of order in a file are still read (and written back in order).
        calibrationfile file;
        // Duplicates do not make a file incomplete; records are merged as they are read.
        QVERIFY(file.parse(image));
        QCOMPARE(file.getText(QByteArrayLiteral("A")), u"second"_s);
        QCOMPARE(file.getInteger(QByteArrayLiteral("A")), 2);
        QCOMPARE(file.getText(QByteArrayLiteral("B")), u"b2"_s);
        // -1 in the file means keep the integer already held, so B stays 9 while its text changes.
        QCOMPARE(file.getInteger(QByteArrayLiteral("B")), 9);
        // A new key given -1 has no earlier integer to keep and reads as 0.
        QCOMPARE(file.getInteger(QByteArrayLiteral("C")), 0);
        QCOMPARE(file.getText(QByteArrayLiteral("C")), u"c"_s);
    }

    // std::nullopt as the text leaves the stored text untouched, and -1 as the integer leaves the
    // stored integer untouched.
    void setterRules()
    {
        calibrationfile file;
        file.setValue(QByteArrayLiteral("k"), std::nullopt, 5);
        QVERIFY(file.contains(QByteArrayLiteral("k")));
        // A key first set without a text holds an empty text.
        QCOMPARE(file.getText(QByteArrayLiteral("k")), QString());
        QCOMPARE(file.getInteger(QByteArrayLiteral("k")), 5);
        file.setValue(QByteArrayLiteral("k"), u"t"_s, -1);
        QCOMPARE(file.getInteger(QByteArrayLiteral("k")), 5);
        QCOMPARE(file.getText(QByteArrayLiteral("k")), u"t"_s);
        // Only -1 keeps the integer: 0 overwrites 5, while the missing text keeps "t".
        file.setValue(QByteArrayLiteral("k"), std::nullopt, 0);
        QCOMPARE(file.getText(QByteArrayLiteral("k")), u"t"_s);
        QCOMPARE(file.getInteger(QByteArrayLiteral("k")), 0);
        // Missing keys read as empty and 0.
        QCOMPARE(file.getText(QByteArrayLiteral("missing")), QString());
        QCOMPARE(file.getInteger(QByteArrayLiteral("missing")), 0);
        // Keys that would end or split the file are refused.
        file.setValue(QByteArray(), u"x"_s, 1);
        file.setValue(QByteArray("a\0b", 3), u"x"_s, 1);
        QCOMPARE(file.size(), 1);
        // Only the "k" record remains, followed by the closing zero.
        QCOMPARE(file.toBytes(), record("k", 0, unitsOf(u"t"_s)) + QByteArray(1, '\0'));
    }

    // load returns whether the file could be read; lastReadComplete tells whether its image ended
    // properly.
    void loadAndSave()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        calibrationfile file;
        file.setValue(QByteArrayLiteral("stale"), u"s"_s, 1);
        // A failed load still clears what the object held.
        QVERIFY(!file.load(dir.filePath(u"missing.clb"_s)));
        QVERIFY(file.isEmpty());
        QVERIFY(!file.load(dir.path())); // a folder is not a file

        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"А123ВС"_s, 0);
        file.setValue(QByteArrayLiteral("CurrentDateTime"), u"01.02.2026"_s, 1769904000);
        const QString path = dir.filePath(u"a.clb"_s);
        QVERIFY(!file.save(QString()));
        QVERIFY(file.save(path));
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // save writes exactly the bytes of toBytes.
        QCOMPARE(written.readAll(), file.toBytes());

        calibrationfile back;
        QVERIFY(back.load(path));
        QVERIFY(back.lastReadComplete());
        QCOMPARE(back.toBytes(), file.toBytes());

        // An empty file is a damaged one: true, nothing read.
        QFile empty(dir.filePath(u"empty.clb"_s));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        // Opening succeeds, so load returns true, but with no closing zero the read is incomplete
        // and nothing is stored.
        QVERIFY(back.load(empty.fileName()));
        QVERIFY(back.isEmpty());
        QVERIFY(!back.lastReadComplete());

        // Not writable: false, nothing created.
        QVERIFY(!file.save(dir.filePath(u"no/such/folder/a.clb"_s)));
        QVERIFY(!file.save(dir.path()));
    }

    // The vehicle part prefers the registration, with '?' removed and other forbidden characters
    // replaced by '_'; if nothing remains the VIN is cleaned the same way; if that too is empty,
    // nine underscores are used.
    void autoSaveNames_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("vin");
        QTest::addColumn<QString>("vehicle");
        QTest::newRow("question mark removed, slash replaced") << u"A/1?2"_s << u"VIN"_s << u"A_12"_s;
        QTest::newRow("only question marks: the VIN") << u"???"_s << u"W?DB"_s << u"WDB"_s;
        QTest::newRow("both empty: nine underscores") << QString() << QString() << u"_________"_s;
        QTest::newRow("both only question marks") << u"??"_s << u"?"_s << u"_________"_s;
        // Eight forbidden characters become eight underscores; the result is not empty, so no
        // fallback applies.
        QTest::newRow("every forbidden character") << u"\\/:*\"|<>"_s << QString() << u"________"_s;
        QTest::newRow("Cyrillic kept") << u"А 123 ВС"_s << QString() << u"А 123 ВС"_s;
    }

    void autoSaveNames()
    {
        QFETCH(QString, registration);
        QFETCH(QString, vin);
        QFETCH(QString, vehicle);
        QCOMPARE(calibrationnaming::autoSaveVehiclePart(registration, vin), vehicle);
        // A fixed time makes the path exact: a year_month folder, then a year_month_day folder,
        // then time, kind and vehicle part.
        const QDateTime now(QDate(2026, 3, 5), QTime(14, 7, 9));
        QCOMPARE(calibrationnaming::autoSavePath(u"/cal"_s, now, u"quick"_s, registration, vin),
                 u"/cal/2026_03/2026_03_05/14_07_09_quick_"_s + vehicle + u".clb"_s);
    }

    // Unlike auto-save names, '?' becomes '_' here rather than being removed, an empty
    // registration gives ten underscores, and the date and time go into one file name in a single
    // folder.
    void saveDialogNames_data()
    {
        QTest::addColumn<QString>("registration");
        QTest::addColumn<QString>("vehicle");
        QTest::newRow("none known: ten underscores") << QString() << u"__________"_s;
        QTest::newRow("question marks become underscores") << u"A?1/2"_s << u"A_1_2"_s;
    }

    void saveDialogNames()
    {
        QFETCH(QString, registration);
        QFETCH(QString, vehicle);
        const QDateTime now(QDate(2026, 12, 31), QTime(23, 59, 58));
        QCOMPARE(calibrationnaming::saveDialogPath(u"/cal"_s, now, u"calibration"_s, registration),
                 u"/cal/2026_12_31_23_59_58_calibration_"_s + vehicle + u".clb"_s);
        QCOMPARE(calibrationnaming::emulatorSavePath(u"/cfg"_s), u"/cfg/emulation.clb"_s);
    }

    // The keys the view adds: "OrderDate" and "modified" take the low 32 bits of
    // "CurrentDateTime", sign-extended.
    void viewKeys()
    {
        // 0x180000005 has the low 32 bits 0x80000005, which as a signed 32-bit value is
        // -2147483643; the high bit above them is dropped.
        calibrationfile file;
        file.setValue(QByteArrayLiteral("CurrentDateTime"), u"now"_s, 0x180000005LL);
        calibrationnaming::addViewKeys(file, u"SER"_s, u"MAN"_s, u"NKM"_s, 1);
        QCOMPARE(file.getInteger(QByteArrayLiteral("OrderDate")), qint64(qint32(0x80000005u)));
        QCOMPARE(file.getInteger(QByteArrayLiteral("modified")), qint64(qint32(0x80000005u)));
        // OrderDate takes the text of CurrentDateTime as well as its integer.
        QCOMPARE(file.getText(QByteArrayLiteral("OrderDate")), u"now"_s);
        QCOMPARE(file.getText(QByteArrayLiteral("VUSerNo")), u"SER"_s);
        QCOMPARE(file.getText(QByteArrayLiteral("VUManufacturingDate")), u"MAN"_s);
        QCOMPARE(file.getText(QByteArrayLiteral("VUNKMSerNo")), u"NKM"_s);
        // iscalibration holds the integer passed and an empty text.
        QCOMPARE(file.getInteger(QByteArrayLiteral("iscalibration")), 1);
        QCOMPARE(file.getText(QByteArrayLiteral("iscalibration")), QString());
    }

    // The date is written day.month.year with a fixed time of 0:00:00, and the serial is
    // zero-padded to six digits, so "1234" becomes "001234".
    void nkmCsv()
    {
        const QDate day(2026, 2, 1);
        QCOMPARE(calibrationnaming::nkmCsvLine(day, u"1234"_s, u"04D2"_s, u"REF"_s, u"PART"_s),
                 QByteArray("01.02.2026;0:00:00;001234;04D2;REF;PART\n"));
        // A 22-digit serial is kept whole: padding only lengthens. The "%1" passes through
        // literally, and the Cyrillic letter is written as UTF-8.
        const QString long22(22, u'7');
        QCOMPARE(calibrationnaming::nkmCsvLine(day, long22, u"H"_s, u"%1"_s, u"П"_s),
                 (u"01.02.2026;0:00:00;"_s + long22 + u";H;%1;П\n"_s).toUtf8());
        // The suggested path is the folder, the hex text, an underscore and the number, with -1
        // written as it is.
        QCOMPARE(calibrationnaming::nkmCsvSuggestedPath(u"/cal"_s, u"00AB"_s, -1), u"/cal/00AB_-1"_s);
    }

    void jsonLines()
    {
        calibrationfile file;
        file.setValue(QByteArrayLiteral("AB"), u"x"_s, 1);
        // One JSON object per line, with members in the order key, int, text.
        QCOMPARE(calibrationjson::toJsonLines(file),
                 QByteArray("{\"key\": \"AB\", \"int\": 1, \"text\": \"x\"}\n"));

        // Quotes, backslash, control characters, a non-BMP character and the smallest 64-bit
        // integer all have to survive the round trip.
        file.setValue(QByteArrayLiteral("Q\"\\"), u"tab\there\nquote\" slash\\ \x01 Ж 😀"_s,
                      -9223372036854775807LL - 1);
        // A key that is not valid UTF-8 is written as "keyhex" with its raw bytes in hex.
        file.setValue(QByteArray("\xff\xfe", 2), u""_s, 9223372036854775807LL);
        const QByteArray json = calibrationjson::toJsonLines(file);
        QVERIFY(json.contains("\"keyhex\": \"fffe\""));
        calibrationfile back;
        QString error;
        QVERIFY2(calibrationjson::fromJsonLines(json, back, &error), qPrintable(error));
        QCOMPARE(back.toBytes(), file.toBytes());
        // Writing the parsed result again gives the same text, so the output is stable.
        QCOMPARE(calibrationjson::toJsonLines(back), json);
    }

    // Each row is one malformed object line.
    void jsonErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("no int") << QByteArray("{\"key\": \"a\", \"text\": \"x\"}");
        // 2^63 is one more than the largest qint64, so it must be refused, not wrapped.
        QTest::newRow("int too large")
            << QByteArray("{\"key\": \"a\", \"int\": 9223372036854775808, \"text\": \"\"}");
        QTest::newRow("int as text") << QByteArray("{\"key\": \"a\", \"int\": \"1\", \"text\": \"\"}");
        QTest::newRow("empty key") << QByteArray("{\"key\": \"\", \"int\": 1, \"text\": \"\"}");
        QTest::newRow("zero in key") << QByteArray("{\"key\": \"a\\u0000\", \"int\": 1, \"text\": \"\"}");
        QTest::newRow("text after object") << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"\"} x");
        QTest::newRow("unknown member")
            << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"\", \"other\": 1}");
        QTest::newRow("unterminated") << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"abc");
        QTest::newRow("bad escape") << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"\\q\"}");
        QTest::newRow("short unicode escape")
            << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"\\u12\"}");
        QTest::newRow("invalid UTF-8") << QByteArray("{\"key\": \"a\", \"int\": 1, \"text\": \"\xc3\"}");
    }

    void jsonErrors()
    {
        QFETCH(QByteArray, json);
        calibrationfile file;
        QString error;
        QVERIFY(!calibrationjson::fromJsonLines("{\"key\": \"ok\", \"int\": 1, \"text\": \"\"}\n\n" + json,
                                                file, &error));
        QVERIFY2(error.startsWith(u"line 3:"_s), qPrintable(error));
        // On any error nothing is kept, not even the good first line.
        QVERIFY(file.isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_calibrationfile)
#include "tst_calibrationfile.moc"
