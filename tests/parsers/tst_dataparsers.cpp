// The scripts' data-parsing functions: every structure over a table of byte records, short
// records included (never read past the bytes), GPRMC sentences, the UL packing, and the Lua
// result forms.
#include "dataparsers.h"
#include "languagetexts.h"
#include "parsefunctions.h"

#include <QTest>

#include <lua.hpp>

#include <functional>

using Results = QVariantList;
Q_DECLARE_METATYPE(Results *)

namespace {

// Wraps an integer as a qint64 QVariant, because sameResults accepts a non-text, non-double result
// only when its type is LongLong.
QVariant n(qint64 v)
{
    return QVariant(v);
}
// Wraps bytes as a QByteArray QVariant; the Cyrillic literals in the rows are their UTF-8 bytes,
// so the parsers must give UTF-8 text to match.
QVariant s(const QByteArray &b)
{
    return QVariant(b);
}

// Returns a copy of record with bytes written over it from offset on, growing it with zero bytes
// only when the write runs past its end; for example, writing two bytes at 128 into 130 zero bytes
// keeps the size at 130.
QByteArray at(QByteArray record, int offset, const QByteArray &bytes)
{
    // Without this resize, replace could not lay the bytes at an offset past the current end, and
    // the record would come out shorter than the layout the row describes.
    if (record.size() < offset + bytes.size())
        record.resize(offset + bytes.size(), '\0');
    record.replace(offset, bytes.size(), bytes);
    return record;
}

// Compares script results, printing both sides on a mismatch.
bool sameResults(const QVariantList &got, const QVariantList &want)
{
    // A size mismatch fails at once, so the loop below can index both lists by the same position.
    if (got.size() != want.size())
        return false;
    for (int i = 0; i < got.size(); ++i) {
        const QVariant &g = got.at(i);
        const QVariant &w = want.at(i);
        // The expected value's type picks the check: doubles must match within 1e-6, byte arrays
        // must match exactly, and any other expected value needs a LongLong result with the same
        // number, so a result of another integer type fails.
        if (w.typeId() == QMetaType::Double) {
            if (g.typeId() != QMetaType::Double || qAbs(g.toDouble() - w.toDouble()) > 1e-6)
                return false;
        } else if (w.typeId() == QMetaType::QByteArray) {
            if (g.typeId() != QMetaType::QByteArray || g.toByteArray() != w.toByteArray())
                return false;
        } else if (g.typeId() != QMetaType::LongLong || g.toLongLong() != w.toLongLong()) {
            return false;
        }
    }
    return true;
}

// Builds the failure message: byte arrays are shown as spaced hex in quotes, so blanks and zero
// bytes can be seen, and other values are shown as text; each item ends with " | ".
QByteArray describe(const QVariantList &list)
{
    QByteArray out;
    for (const QVariant &v : list)
        out += (v.typeId() == QMetaType::QByteArray ? "\"" + v.toByteArray().toHex(' ') + "\""
                                                    : v.toString().toUtf8()) +
               " | ";
    return out;
}

// Passed to parseGPRMC; the coordinate texts in the gprmc rows end with these letters.
const dataparsers::Hemispheres Letters{"N", "S", "W", "E"};

} // namespace

// QtTest runs each private slot as a test, and feeds each one the rows added by the slot of the
// same name with _data appended; initTestCase runs first.
class tst_dataparsers : public QObject
{
    Q_OBJECT

  private slots:
    // The texts the parsers make for the scripts come from the language file.
    void initTestCase()
    {
        // The path comes from an environment variable naming the source tree, so this fails when
        // it is unset or points elsewhere, and then no test in the class runs.
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_ru.txt")));
    }
    // Each row names a parser by the key it has in the map in records(), then gives the raw record
    // and the exact list that parser must return.
    void records_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QVariantList>("expected");

        // Navigation module information: strings at 90 and 74, BCD time at 32, cptext at 38.
        QByteArray nkm(106, '\0');
        nkm = at(nkm, 32, QByteArray::fromHex("190315102030"));
        // The byte at 38 before the text does not appear in the expected result, and the trailing
        // blanks are dropped.
        nkm = at(nkm, 38, QByteArray("\x01Maker") + QByteArray(30, ' '));
        nkm = at(nkm, 74, "REF-NUMBER-00002");
        nkm = at(nkm, 90, "PART-NUMBER-0001");
        QTest::newRow("NKMInfo") << "NKMInfo" << nkm
                                 << Results{s("PART-NUMBER-0001"), s("REF-NUMBER-00002"), n(1552645230),
                                            s("Maker")};
        // The field at 90 keeps only its 5 bytes inside the record (90 to 94), so a field cut
        // short is read up to the end of the bytes.
        QTest::newRow("NKMInfo cut at 95")
            << "NKMInfo" << nkm.left(95)
            << Results{s("PART-"), s("REF-NUMBER-00002"), n(1552645230), s("Maker")};
        // Fixed-length fields come without their padding (zero bytes or blanks).
        QTest::newRow("NKMInfo padded")
            << "NKMInfo"
            << at(at(nkm, 74, "REF-9" + QByteArray(11, ' ')), 90, QByteArray("PART-7") + QByteArray(10, '\0'))
            << Results{s("PART-7"), s("REF-9"), n(1552645230), s("Maker")};
        // Ten bytes end before the first field at 32, yet four results are still expected, each
        // empty or zero.
        QTest::newRow("NKMInfo short")
            << "NKMInfo" << QByteArray(10, '\x11') << Results{s(""), s(""), n(0), s("")};
        // Bytes that are not decimal digits in the time give 0 while the text fields still parse.
        QTest::newRow("NKMInfo bad BCD")
            << "NKMInfo" << at(nkm, 32, QByteArray::fromHex("99FF99999999"))
            << Results{s("PART-NUMBER-0001"), s("REF-NUMBER-00002"), n(0), s("Maker")};

        // Four single bytes, then the same six-byte time as in the NKMInfo record, which gives the
        // same number.
        QTest::newRow("NKMStatus") << "NKMStatus" << QByteArray::fromHex("01020304190315102030")
                                   << Results{n(1), n(2), n(3), n(4), n(1552645230)};
        // Two bytes fill only the first two results; the rest stay 0, and there are still five
        // results.
        QTest::newRow("NKMStatus short")
            << "NKMStatus" << QByteArray::fromHex("0102") << Results{n(1), n(2), n(0), n(0), n(0)};

        // Little-endian fields, as the expected values show: FEFF gives -2 and 00FF gives -256
        // (signed 16 bits), 3412 gives 0x1234, FF7F gives 32767, and FFFFFFFF gives 4294967295
        // (unsigned 32 bits).
        const QByteArray can = QByteArray::fromHex("07"
                                                   "FEFF"
                                                   "0102030405"
                                                   "3412"
                                                   "00FF"
                                                   "0809"
                                                   "FF7F"
                                                   "01000000"
                                                   "FFFFFFFF"
                                                   "00010000"
                                                   "78563412");
        QTest::newRow("CANInfo") << "CANInfo" << can
                                 << Results{n(7), n(-2),           n(1),    n(2),         n(3), n(4),
                                            n(5), n(0x1234),       n(-256), n(8),         n(9), n(32767),
                                            n(1), n(4294967295LL), n(256),  n(0x12345678)};
        // Three bytes hold the first byte and the whole FEFF field; all sixteen results are still
        // returned, with zeros after them.
        QTest::newRow("CANInfo short")
            << "CANInfo" << can.left(3) << Results{n(7), n(-2), n(0), n(0), n(0), n(0), n(0), n(0),
                                                   n(0), n(0),  n(0), n(0), n(0), n(0), n(0), n(0)};

        // Four unsigned bytes, so FF gives 255.
        QTest::newRow("ThermoregisterAddr") << "ThermoregisterAddr" << QByteArray::fromHex("0A0B0CFF")
                                            << Results{n(10), n(11), n(12), n(255)};
        // Unlike most parsers here, a record one byte short yields an empty list rather than
        // zeros.
        QTest::newRow("ThermoregisterAddr short")
            << "ThermoregisterAddr" << QByteArray::fromHex("0A0B0C") << Results{};

        // Texts at 0, 20 and 100; the three fields between them are left as zero bytes and are
        // expected back as empty strings.
        QByteArray desc(120, '\0');
        desc = at(desc, 0, "Sensor one");
        desc = at(desc, 20, QByteArray::fromHex("C0C1C2")); // "АБВ" in code page 1251
        desc = at(desc, 100, "ABCDEFGHIJKLMNOPQRST");
        QTest::newRow("ThermoregisterDesc 120")
            << "ThermoregisterDesc" << desc
            << Results{s("Sensor one"), s("АБВ"), s(""), s(""), s(""), s("ABCDEFGHIJKLMNOPQRST")};
        // The last field keeps one byte and gives "A", while the earlier fields are whole.
        QTest::newRow("ThermoregisterDesc 101")
            << "ThermoregisterDesc" << desc.left(101)
            << Results{s("Sensor one"), s("АБВ"), s(""), s(""), s(""), s("A")};
        // With the last field entirely missing, the row expects no results at all.
        QTest::newRow("ThermoregisterDesc 100") << "ThermoregisterDesc" << desc.left(100) << Results{};

        // F6 gives -10 and 7F gives 127 as signed bytes; E803 gives 1000, 18FC gives -1000 and
        // FFFF gives -1 as signed little-endian 16-bit values.
        QTest::newRow("LLSData") << "LLSData"
                                 << QByteArray::fromHex("F6"
                                                        "E803"
                                                        "18FC"
                                                        "7F"
                                                        "0100"
                                                        "FFFF")
                                 << Results{n(-10), n(1000), n(-1000), n(127), n(1), n(-1)};
        // The lone E8 belongs to a 16-bit field that is cut short, so it gives 0, not 232.
        QTest::newRow("LLSData short")
            << "LLSData" << QByteArray::fromHex("F6E8") << Results{n(-10), n(0), n(0), n(0), n(0), n(0)};

        // Unsigned little-endian 16-bit values: FFFF gives 65535 and 280A gives 0x0A28, which is
        // 2600.
        QTest::newRow("ImpMinMax") << "ImpMinMax" << QByteArray::fromHex("0100FFFF2800280A")
                                   << Results{n(1), n(65535), n(40), n(2600)};
        // Empty input still gives four zeros.
        QTest::newRow("ImpMinMax null") << "ImpMinMax" << QByteArray() << Results{n(0), n(0), n(0), n(0)};

        // A record of blanks; the first result, 2, comes from bytes 0 and 1 set to 0 and 2.
        QByteArray card(91, ' ');
        card[0] = 0;
        card[1] = 2;
        card = at(card, 3, "1234567890ABCDEF");
        // A zero byte right after the 16-character number that starts at 3.
        card = at(card, 19, QByteArray(1, '\0'));
        card = at(card, 20, "IVANOV");
        card = at(card, 56, QByteArray::fromHex("C8C2C0CD")); // "ИВАН"
        QTest::newRow("CardReaderData")
            << "CardReaderData" << card << Results{n(2), s("1234567890ABCDEF"), s("IVANOV"), s("ИВАН")};
        // 58 bytes keep two code-page bytes of the name at 56, which give "ИВ".
        QTest::newRow("CardReaderData cut in the second name")
            << "CardReaderData" << card.left(58)
            << Results{n(2), s("1234567890ABCDEF"), s("IVANOV"), s("ИВ")};
        QTest::newRow("CardReaderData short")
            << "CardReaderData" << QByteArray::fromHex("00") << Results{n(0), s(""), s(""), s("")};
    }
    void records()
    {
        QFETCH(QString, function);
        QFETCH(QByteArray, raw);
        QFETCH(QVariantList, expected);
        // Every function name used in records_data must be a key here; the parsers all take the
        // raw bytes and return a QVariantList.
        static const QMap<QString, std::function<QVariantList(const QByteArray &)>> parsers{
            {"NKMInfo", dataparsers::parseNKMInfo},
            {"NKMStatus", dataparsers::parseNKMStatus},
            {"CANInfo", dataparsers::parseCANInfo},
            {"ThermoregisterAddr", dataparsers::parseThermoregisterAddr},
            {"ThermoregisterDesc", dataparsers::parseThermoregisterDesc},
            {"LLSData", dataparsers::parseLLSData},
            {"ImpMinMax", dataparsers::parseImpMinMax},
            {"CardReaderData", dataparsers::parseCardReaderData}};
        const QVariantList got = parsers.value(function)(raw);
        // On a mismatch, the message shows what the parser returned.
        QVERIFY2(sameResults(got, expected), describe(got).constData());
    }

    void gprmc_data()
    {
        QTest::addColumn<QByteArray>("sentence");
        QTest::addColumn<QVariantList>("expected");
        // The form expected for a rejected sentence: time 0, "?" for all three texts, and doubles
        // of 0.0.
        const Results invalid{n(0), s("?"), s("?"), s("?"), QVariant(0.0), QVariant(0.0)};
        // 45.1234 minutes give 45' and 0.1234 × 60 = 7.404"; the decimal value is 55 + 45.1234 /
        // 60 = 55.752056667; the speed text is 22.4 × 1.852 = 41.48, rounded to "41.5"; longitude
        // seconds are padded to two digits (07.122).
        QTest::newRow("valid") << QByteArray(
                                      "$GPRMC,123519,A,5545.1234,N,03723.1187,E,022.4,084.4,230319,003.1,W,A")
                               << Results{n(1553344519), s("55° 45' 7.404\" N"), s("37° 23' 07.122\" E"),
                                          s("41.5"),     QVariant(55.752056667), QVariant(37.385311667)};
        // S and W make the degrees negative: 33 + 51 / 60 = 33.85 and 151 + 12.5 / 60 =
        // 151.208333; 12.5 minutes show as 12' 30.000".
        QTest::newRow("south west") << QByteArray("$GPRMC,000000,A,3351.0000,S,15112.5000,W,0,0,010120,0,E,A")
                                    << Results{
                                           n(1577836800), s("33° 51' 0.000\" S"), s("151° 12' 30.000\" W"),
                                           s("0.0"),      QVariant(-33.85),       QVariant(-151.208333333)};
        QTest::newRow("status V")
            << QByteArray("$GPRMC,123519,V,5545.1234,N,03723.1187,E,022.4,084.4,230319,003.1,W,A") << invalid;
        // The checksum is joined to the twelfth field, so the sentence has 12 comma-separated
        // fields instead of the 13 of the valid row, and it is rejected.
        QTest::newRow("12 fields")
            << QByteArray("$GPRMC,123519,A,5545.1234,N,03723.1187,E,022.4,084.4,230319,003.1,W*6A")
            << invalid;
        QTest::newRow("empty") << QByteArray() << invalid;
        // Fields that are not numbers read as 0 while status A is still accepted, so the texts
        // carry zero values and the hemisphere letters.
        QTest::newRow("garbage numbers") << QByteArray("$GPRMC,ab,A,xx.yy,N,zz,E,qq,1,99x9,0,W,A")
                                         << Results{n(0),     s("0° 0' 0.000\" N"), s("0° 0' 00.000\" E"),
                                                    s("0.0"), QVariant(0.0),        QVariant(0.0)};
        // A value without a dot is expected as minutes, 5 / 60 = 0.083333; the long fraction gives
        // 0.12345679 × 60 = 7.407", or 0.002057613 degrees; the speed 1e400 gives "0.0", and this
        // time and date give 0.
        QTest::newRow("no dot, long fraction")
            << QByteArray("$GPRMC,235960,A,5,N,0.12345678901234567890123,E,1e400,0,311299,0,W,A")
            << Results{n(0),     s("0° 5' 0.000\" N"),  s("0° 0' 07.407\" E"),
                       s("0.0"), QVariant(0.083333333), QVariant(0.002057613)};
    }
    void gprmc()
    {
        QFETCH(QByteArray, sentence);
        QFETCH(QVariantList, expected);
        const QVariantList got = dataparsers::parseGPRMC(sentence, Letters);
        QVERIFY2(sameResults(got, expected), describe(got).constData());
    }

    // Each row gives the UL layout name, the raw bytes and the list expected from parseULData.
    void ulData_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QVariantList>("expected");
        // Two little-endian 16-bit values, 3 and 12, joined with a dot.
        QTest::newRow("version") << QByteArray("UL_VERSIONPROC") << QByteArray::fromHex("03000C00")
                                 << Results{s("3.12")};
        QTest::newRow("version short")
            << QByteArray("UL_VERSIONCOP") << QByteArray::fromHex("03") << Results{s("0.0")};
        QByteArray sim(204, '\0');
        sim = at(sim, 0, "1234");
        sim = at(sim, 65, "internet");
        // Then "pw" at 139 overwrites the 'J', and only the first 8 bytes at 130 are expected
        // back.
        sim = at(sim, 130, "ABCDEFGHIJ"); // longer than its 8 bytes
        sim = at(sim, 139, "pw");
        QTest::newRow("sim") << QByteArray("UL_SIMSETTINGS") << sim
                             << Results{s("1234"), s("internet"), s("ABCDEFGH"), s("pw")};
        QTest::newRow("sim short") << QByteArray("UL_SIMSETTINGS") << QByteArray("12")
                                   << Results{s("12"), s(""), s(""), s("")};
        // The port is little-endian at 128: 0x1F90 is 8080.
        QTest::newRow("glonass") << QByteArray("UL_GLONASSSETTINGS")
                                 << at(at(QByteArray(130, '\0'), 0, "host"), 128, QByteArray::fromHex("901F"))
                                 << Results{s("host"), n(8080)};
        // Byte 0 is set to 2 after the texts at 1 and 66 are written.
        QTest::newRow("wifi") << QByteArray("UL_WIFISETTINGS")
                              << at(at(QByteArray(131, '\0'), 1, "net"), 66, "key").replace(0, 1, "\x02")
                              << Results{n(2), s("net"), s("key")};
        // Three little-endian 32-bit values; the lone last byte is a cut field and gives 0.
        QTest::newRow("statistics") << QByteArray("UL_STATISTICS")
                                    << QByteArray::fromHex("01000000020000000300000004")
                                    << Results{n(1), n(2), n(3), n(0)};
        QTest::newRow("input") << QByteArray("UL_INPUTDATA")
                               << QByteArray::fromHex("0102"
                                                      "10000000"
                                                      "FFFFFFFF")
                               << Results{n(1), n(2), n(16), n(4294967295LL)};
        // The layout implied is 16, 8, 16, 16, 8 and 16 bits, little-endian.
        QTest::newRow("interface") << QByteArray("UL_INTERFACEDATA")
                                   << QByteArray::fromHex("0100"
                                                          "02"
                                                          "0300"
                                                          "0400"
                                                          "05"
                                                          "0600")
                                   << Results{n(1), n(2), n(3), n(4), n(5), n(6)};
        // Each text is a length byte followed by that many bytes: 01 'a', 00, 02 'b' 'c'; fromHex
        // skips the space.
        QTest::newRow("ftp") << QByteArray("UL_FTPSETTINGS") << QByteArray::fromHex("0161000262 63")
                             << Results{s("a"), s(""), s("bc")};
        // A length of 5 with only three bytes left gives "abc", and the texts after it come back
        // empty.
        QTest::newRow("ftp lengths beyond the bytes")
            << QByteArray("UL_FTPSETTINGS") << QByteArray::fromHex("05616263")
            << Results{s("abc"), s(""), s("")};
        QTest::newRow("ftp empty") << QByteArray("UL_FTPSETTINGS") << QByteArray()
                                   << Results{s(""), s(""), s("")};
        // The labels come from the language file loaded in initTestCase.
        QTest::newRow("pass count") << QByteArray("UL_SETUPSECONDPROC_PASSCNT")
                                    << QByteArray::fromHex("0100020003")
                                    << Results{s("ВХ: 1, ВЫХ: 2, ДВ: 3")};
        // When the last value is missing, all three counts read 0, not only the last.
        QTest::newRow("pass count short")
            << QByteArray("UL_SETUPSECONDPROC_PASSCNT") << QByteArray::fromHex("01000200")
            << Results{s("ВХ: 0, ВЫХ: 0, ДВ: 0")};
        // Pairs of a presence byte and a signed byte: (01, F6) gives "-10", (01, 19) gives "25",
        // and a zero presence byte gives the absent text.
        QTest::newRow("sensors") << QByteArray("UL_SETUPSECONDPROC_TSENSORS")
                                 << QByteArray::fromHex("01F6000001190000")
                                 << Results{s("-10"), s("Отсутствует"), s("25"), s("Отсутствует")};
        // One byte short marks every sensor absent, including those whose bytes are whole.
        QTest::newRow("sensors short")
            << QByteArray("UL_SETUPSECONDPROC_TSENSORS") << QByteArray::fromHex("01F60000011900")
            << Results{s("Отсутствует"), s("Отсутствует"), s("Отсутствует"), s("Отсутствует")};
        QTest::newRow("unknown") << QByteArray("UL_NOTHING") << QByteArray("abc") << Results{};
    }
    void ulData()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, raw);
        QFETCH(QVariantList, expected);
        const QVariantList got = dataparsers::parseULData(name, raw);
        QVERIFY2(sameResults(got, expected), describe(got).constData());
    }

    // Rows give the arguments a script would pass to packULData and the single packed byte array
    // expected back, mostly the same layouts as in ulData_data.
    void packing_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QVariantList>("arguments");
        QTest::addColumn<QVariantList>("expected");
        QTest::newRow("ftp") << QByteArray("UL_FTPSETTINGS") << QVariantList{s("a"), s(""), s("bc")}
                             << Results{s(QByteArray::fromHex("016100026263"))};
        // The length byte holds at most 255 (FF), so the text is cut to 255 bytes, and the two
        // missing arguments still add zero length bytes.
        QTest::newRow("ftp long text cut at 255")
            << QByteArray("UL_FTPSETTINGS") << QVariantList{s(QByteArray(300, 'x'))}
            << Results{s("\xff" + QByteArray(255, 'x') + QByteArray(2, '\0'))};
        QTest::newRow("glonass") << QByteArray("UL_GLONASSSETTINGS") << QVariantList{s("host"), n(8080)}
                                 << Results{s(at(at(QByteArray(130, '\0'), 0, "host"), 128,
                                                 QByteArray::fromHex("901F")))};
        // 258 is 0x102, so only its low byte 02 goes into byte 0; the 70-byte key is cut to 65
        // bytes at 66, filling the record to 131 bytes.
        QTest::newRow("wifi")
            << QByteArray("UL_WIFISETTINGS") << QVariantList{n(258), s("net"), s(QByteArray(70, 'k'))}
            << Results{
                   s(at(at(QByteArray(131, '\0'), 1, "net"), 66, QByteArray(65, 'k')).replace(0, 1, "\x02"))};
        // The text at 130 is cut to the nine bytes 130 to 138, which leaves 139 free for "pw".
        QTest::newRow("sim") << QByteArray("UL_SIMSETTINGS")
                             << QVariantList{s("1234"), s("apn"), s("ABCDEFGHIJKL"), s("pw")}
                             << Results{s(at(
                                    at(at(at(QByteArray(204, '\0'), 0, "1234"), 65, "apn"), 130, "ABCDEFGHI"),
                                    139, "pw"))};
        // With no arguments, the full 204-byte record is returned with every byte zero.
        QTest::newRow("sim missing arguments")
            << QByteArray("UL_SIMSETTINGS") << QVariantList{} << Results{s(QByteArray(204, '\0'))};
        QTest::newRow("unknown") << QByteArray("UL_X") << QVariantList{s("a")} << Results{};
    }
    void packing()
    {
        QFETCH(QByteArray, name);
        QFETCH(QVariantList, arguments);
        QFETCH(QVariantList, expected);
        const QVariantList got = dataparsers::packULData(name, arguments);
        QVERIFY2(sameResults(got, expected), describe(got).constData());
    }

    // The registered functions give scripts numbers and strings in the documented order.
    void luaForms()
    {
        // A fresh Lua state gets the parse functions as globals and is closed at the end.
        lua_State *state = luaL_newstate();
        registerParseFunctions(state);
        // Each call stores its results in globals, which are read back below; calling with nil
        // checks how a missing argument is handled.
        const char *chunk = R"(
            packed = packULData("UL_FTPSETTINGS", "a", "", "bc")
            t, lat, lon, speed, dlat, dlon = parseGPRMC("$GPRMC,123519,A,5545.1234,N,03723.1187,E,022.4,084.4,230319,003.1,W,A")
            a, b, c, d = parseImpMinMax(nil)
            count = select and 0 or 0
            none = parseThermoregisterAddr(nil)
        )";
        // luaL_dostring returns 0 only when the chunk both loads and runs without error.
        QCOMPARE(luaL_dostring(state, chunk), 0);
        // Reads a global and then pops it so the stack stays balanced; strings are copied with
        // their explicit length, which keeps the zero byte inside "packed", numbers become
        // doubles, and nil leaves an invalid QVariant.
        auto global = [state](const char *name) {
            lua_getglobal(state, name);
            QVariant v;
            if (lua_type(state, -1) == LUA_TSTRING) {
                size_t len = 0;
                const char *p = lua_tolstring(state, -1, &len);
                v = QByteArray(p, qsizetype(len));
            } else if (lua_type(state, -1) == LUA_TNUMBER) {
                v = lua_tonumber(state, -1);
            }
            lua_pop(state, 1);
            return v;
        };
        // The same bytes as the ftp row of packing_data.
        QCOMPARE(global("packed").toByteArray(), QByteArray::fromHex("016100026263"));
        // In Lua, the time comes back as a number, and the speed as a string.
        QCOMPARE(global("t").toDouble(), 1553344519.0);
        QCOMPARE(global("speed").toByteArray(), QByteArray("41.5"));
        QVERIFY(qAbs(global("dlat").toDouble() - 55.752056667) < 1e-6);
        // The fourth result of parseImpMinMax(nil) is a 0 number, matching the four zeros returned
        // for empty input.
        QCOMPARE(global("d").toDouble(), 0.0);
        QVERIFY(!global("none").isValid()); // no result: nil
        lua_close(state);
    }
};

// Creates the application, then runs the slots in declaration order after initTestCase.
QTEST_MAIN(tst_dataparsers)
#include "tst_dataparsers.moc"
