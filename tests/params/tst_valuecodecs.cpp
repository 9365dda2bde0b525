// Value codecs, the dictionary, read answers, script text conversions and the code-page
// tables of the data folder (found beside the test binary, as in an installation).

#include "codepages.h"
#include "parameterdictionary.h"
#include "tachosocket.h"

#include <QtTest>

namespace {

// Turns hex digit text into raw bytes, so that each row shows exactly the bytes a VU would send or
// receive.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds a string from raw UTF-16 code units. Rows need it for texts that hold U+0000 inside, or
// sign-extended units such as 0xFF80, which a string literal cannot carry readably.
QString units(std::initializer_list<ushort> list)
{
    QString s;
    for (ushort u : list)
        s.append(QChar(u));
    return s;
}

// Identifiers of the fixture dictionary, one per field length the encoders honour.
enum FixtureId
{
    // The encoders find each field length by looking up the record's id in the dictionary. IdPlain
    // has length 0, so text fields keep the text's own length.
    IdPlain = 1, // min 0
    IdIa5Fixed10 = 2,
    IdIa5Max10 = 3,
    IdIa5Fixed3 = 4,
    IdCp14 = 5,
    IdCp2 = 6,
    IdCpMax3 = 7,
    IdUnknownType = 8,
    // Holds the smallest qint64 as its length. The "cptext absurd negative length" row shows that
    // it encodes like length 0, not as a bound near minus infinity.
    IdCpNegativeHuge = 9,
    // Holds 2^40 as its length. The "ia5 absurd length" row shows that the written field stops at
    // 65535 bytes.
    IdIa5Huge = 10,
    // Registered as uint8. The decodeReadAnswer rows may switch its type before decoding, to show
    // that the stored type, not the byte count, selects the codec.
    IdSwitching = 532,
    // 0xF918 is what the two id bytes F9 18 in the read-answer rows name.
    IdK = 0xF918,
};

// Argument order is id, name, type name, field length, max, enumeration, decimals, step. For text
// types a positive length is fixed (padded or cut), a negative one is an upper bound, and 0 means
// the text's own length, as the encode rows show.
void fillFixture(ParameterDictionary &d)
{
    d.addParameter(IdPlain, "Plain", "ia5", 0, 0, "", 0, 1);
    d.addParameter(IdIa5Fixed10, "Fixed10", "ia5", 10, 0, "", 0, 1);
    d.addParameter(IdIa5Max10, "Max10", "ia5", -10, 0, "", 0, 1);
    d.addParameter(IdIa5Fixed3, "Fixed3", "ia5", 3, 0, "", 0, 1);
    d.addParameter(IdCp14, "Cp14", "cptext", 14, 0, "", 0, 1);
    d.addParameter(IdCp2, "Cp2", "cptext", 2, 0, "", 0, 1);
    d.addParameter(IdCpMax3, "CpMax3", "cptext", -3, 0, "", 0, 1);
    // "float" is not one of the eleven names typeCode knows, so the entry gets type 0 and no
    // codec.
    d.addParameter(IdUnknownType, "Strange", "float", 0, 0, "", 0, 1);
    // Lengths no VU field has: bounded, never a huge allocation or an overflow.
    d.addParameter(IdCpNegativeHuge, "CpHuge", "cptext", std::numeric_limits<qint64>::min(), 0, "", 0, 1);
    // 1 shifted left by 40 is far beyond any VU field and checks that encoding stays bounded.
    d.addParameter(IdIa5Huge, "Ia5Huge", "ia5", qint64(1) << 40, 0, "", 0, 1);
    // Max 255 fits the uint8 type it starts with. The "532 as uint32" row retypes it.
    d.addParameter(IdSwitching, "VUSensorUsage", "uint8", 0, 255, "", 0, 1);
    // 64255 is also the value the roundTrip uint16 row writes and reads back.
    d.addParameter(IdK, "K_ConstantOfRecordingEquipment", "uint16", 0, 64255, "", 0, 1);
}

} // namespace

// Each *_data slot fills a table and the slot of the same name runs once per row. QTest::newRow
// takes values in column order, so a row that skips one shifts every later cell.
class TestValueCodecs final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();

    void decode_data();
    void decode();
    void encode_data();
    void encode();
    void roundTrip_data();
    void roundTrip();

    void dictionary();
    void decodeReadAnswer_data();
    void decodeReadAnswer();

    void fromScriptText_data();
    void fromScriptText();
    void toScriptText_data();
    void toScriptText();
    void cp1251();

    void codePageTables();
    void parseTable();

  private:
    // Built together with the test object, so it already exists before initTestCase fills it.
    // Encode rows resolve field lengths through it.
    ParameterDictionary m_dictionary;
};

// Everything after this needs the real tables from the data folder next to the binary. If they are
// missing, the whole run fails here instead of failing row by row.
void TestValueCodecs::initTestCase()
{
    // Ids not added here, such as 9999, behave as lengthless text fields in encode.
    fillFixture(m_dictionary);
    // Checking only Cp1251 is enough for a first gate. codePageTables checks every page.
    QVERIFY2(codepages::table(codepages::Cp1251).entries > 0,
             "code-page tables not found in the data folder");
}

// ---- decoding ----

void TestValueCodecs::decode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<QByteArray>("raw");
    // 0 means the codec succeeded and 1 means it refused or had no codec.
    QTest::addColumn<int>("result");
    QTest::addColumn<qint64>("value");
    // time and gmtOffset are checked only for the date types. The decode slot skips them for the
    // others.
    QTest::addColumn<qint64>("time");
    QTest::addColumn<int>("gmtOffset");
    QTest::addColumn<QString>("text");

    // The two constants are the day and an instant in that day, and both are used by the date
    // rows.
    const qint64 mar15 = 1552608000;  // 2019-03-15 00:00:00 UTC
    const qint64 mar15t = 1552653296; // 2019-03-15 12:34:56 UTC

    // The byte-order flag decides the value. 12 34 is 0x1234 big-endian and 0x3412 little-endian.
    QTest::newRow("uint16 other families")
        << int(TypeUint16) << true << hex("1234") << 0 << qint64(0x1234) << 0ll << 0 << "";
    QTest::newRow("uint16 family 1") << int(TypeUint16) << false << hex("1234") << 0 << qint64(0x3412) << 0ll
                                     << 0 << "";
    // A short field is read with the bytes that came, so one byte 0x12 gives 0x12.
    QTest::newRow("uint16 one byte") << int(TypeUint16) << true << hex("12") << 0 << qint64(0x12) << 0ll << 0
                                     << "";
    QTest::newRow("uint32 BE") << int(TypeUint32) << true << hex("12345678") << 0 << qint64(0x12345678) << 0ll
                               << 0 << "";
    QTest::newRow("uint32 LE") << int(TypeUint32) << false << hex("12345678") << 0 << qint64(0x78563412)
                               << 0ll << 0 << "";
    QTest::newRow("uint32 3 bytes BE")
        << int(TypeUint32) << true << hex("123456") << 0 << qint64(0x123456) << 0ll << 0 << "";
    QTest::newRow("uint32 3 bytes LE")
        << int(TypeUint32) << false << hex("123456") << 0 << qint64(0x563412) << 0ll << 0 << "";
    QTest::newRow("uint32 unsigned") << int(TypeUint32) << false << hex("FFFFFFFF") << 0 << qint64(0xFFFFFFFF)
                                     << 0ll << 0 << "";
    // Only the first four bytes count. 01 00 00 00 read little-endian is 1, and 0x99 is ignored.
    QTest::newRow("uint32 extra bytes")
        << int(TypeUint32) << false << hex("0100000099") << 0 << qint64(1) << 0ll << 0 << "";
    // The three integer types all read up to four of the bytes that arrived.
    QTest::newRow("uint8 BE 2 bytes")
        << int(TypeUint8) << true << hex("FE01") << 0 << qint64(0xFE01) << 0ll << 0 << "";
    QTest::newRow("uint8 LE 2 bytes")
        << int(TypeUint8) << false << hex("FE01") << 0 << qint64(0x01FE) << 0ll << 0 << "";
    QTest::newRow("uint8 LE 4 bytes")
        << int(TypeUint8) << false << hex("00010000") << 0 << qint64(0x100) << 0ll << 0 << "";
    QTest::newRow("uint16 BE 4 bytes")
        << int(TypeUint16) << true << hex("0001FFFF") << 0 << qint64(0x1FFFF) << 0ll << 0 << "";
    QTest::newRow("uint16 LE 5 bytes")
        << int(TypeUint16) << false << hex("0100000099") << 0 << qint64(1) << 0ll << 0 << "";

    // The serial number reads all eight bytes little-endian under both flags. Its text is the
    // value as sixteen upper-case hex digits.
    QTest::newRow("sn") << int(TypeSerial) << true << hex("0102030405060708") << 0
                        << qint64(0x0807060504030201) << 0ll << 0 << "0807060504030201";
    QTest::newRow("sn LE") << int(TypeSerial) << false << hex("0102030405060708") << 0
                           << qint64(0x0807060504030201) << 0ll << 0 << "0807060504030201";
    // Two bytes 01 02 give 0x0201, and the text is left-padded with zeros to sixteen digits.
    QTest::newRow("sn 2 bytes") << int(TypeSerial) << false << hex("0102") << 0 << qint64(0x0201) << 0ll << 0
                                << "0000000000000201";

    // IA5 text goes through the Cp1251 table, so 0xC6 becomes Ж.
    QTest::newRow("ia5 cp1251") << int(TypeIa5) << true << hex("4142C6") << 0 << 0ll << 0ll << 0
                                << QString::fromUtf8("ABЖ");
    // 0x98 has no Cp1251 character and gives U+0000. The inner zero byte stays as well, and only
    // the trailing zero is dropped, which leaves A, 0, 0, B.
    QTest::newRow("ia5 unmapped and zero inside")
        << int(TypeIa5) << false << hex("4198004200") << 0 << 0ll << 0ll << 0 << units({'A', 0, 0, 'B'});
    // Padding of a fixed-length field is no part of the text.
    QTest::newRow("ia5 zero padding")
        << int(TypeIa5) << false << hex("41423132000000") << 0 << 0ll << 0ll << 0 << "AB12";
    // Only trailing blanks are trimmed. The blank between A and B stays.
    QTest::newRow("ia5 blank padding")
        << int(TypeIa5) << false << hex("4120422020") << 0 << 0ll << 0ll << 0 << "A B";
    QTest::newRow("ia5 padding only")
        << int(TypeIa5) << false << hex("00000000") << 0 << 0ll << 0ll << 0 << "";
    // The first byte of cptext selects the ISO 8859 page (01 here) and is not part of the text.
    // The eight trailing blanks are padding.
    QTest::newRow("cptext blank padding") << int(TypeCpText) << false << hex("014131323342432020202020202020")
                                          << 0 << 0ll << 0ll << 0 << "A123BC";
    QTest::newRow("cptext zero padding")
        << int(TypeCpText) << false << hex("0141420000") << 0 << 0ll << 0ll << 0 << "AB";

    // Page 5 maps 0xB6 to Ж, while page 1 maps 0xE9 to é.
    QTest::newRow("cptext 8859-5") << int(TypeCpText) << true << hex("05B6") << 0 << 0ll << 0ll << 0
                                   << QString::fromUtf8("Ж");
    QTest::newRow("cptext 8859-1") << int(TypeCpText) << false << hex("01E9") << 0 << 0ll << 0ll << 0
                                   << QString::fromUtf8("é");
    // Page bytes 0 and 0xFF (negative as a signed byte) both fall back to page 1, so 0xE9 still
    // reads as é.
    QTest::newRow("cptext page 0") << int(TypeCpText) << false << hex("00E9") << 0 << 0ll << 0ll << 0
                                   << QString::fromUtf8("é");
    QTest::newRow("cptext negative page")
        << int(TypeCpText) << false << hex("FFE9") << 0 << 0ll << 0ll << 0 << QString::fromUtf8("é");
    // Page byte 0x14 is 20, which is clamped to the highest page 11, where 0xA1 gives U+0E01.
    QTest::newRow("cptext page clamped to 11")
        << int(TypeCpText) << false << hex("14A1") << 0 << 0ll << 0ll << 0 << units({0x0E01});
    // A lone page byte decodes to empty text without an error.
    QTest::newRow("cptext page byte only")
        << int(TypeCpText) << false << hex("05") << 0 << 0ll << 0ll << 0 << "";

    // Each array byte becomes one code unit, sign-extended from a signed char. 0x80 gives 0xFF80
    // and 0xFF gives 0xFFFF, while 0x41 and 0x7F stay as they are.
    QTest::newRow("array sign-extended") << int(TypeArray) << false << hex("41807FFF") << 0 << 0ll << 0ll << 0
                                         << units({0x41, 0xFF80, 0x7F, 0xFFFF});

    // 00 EB 8A 5C read little-endian is 0x5C8AEB00, which is 1552608000.
    QTest::newRow("dt LE") << int(TypeDateTime) << false << hex("00EB8A5C") << 0 << mar15 << mar15 << 0 << "";
    QTest::newRow("dt ignores the byte order")
        << int(TypeDateTime) << true << hex("00EB8A5C") << 0 << mar15 << mar15 << 0 << "";
    // Under the big-endian flag too, 01 00 gives 1, which confirms the little-endian read for dt.
    QTest::newRow("dt 2 bytes") << int(TypeDateTime) << true << hex("0100") << 0 << 1ll << 1ll << 0 << "";

    // All the dt2 rows share the same six leading bytes for the instant, and only the offset bytes
    // differ. In the big-endian rows each offset byte is its value plus 125, so 0x80 is 3 hours
    // and 0x7D is 0 minutes.
    QTest::newRow("dt2 BE +3h") << int(TypeDateTime2) << true << hex("E0220C033C227D80") << 0 << mar15t
                                << mar15t << 180 << "";
    QTest::newRow("dt2 LE +3h") << int(TypeDateTime2) << false << hex("E0220C033C220003") << 0 << mar15t
                                << mar15t << 180 << "";
    // In the little-endian rows the offset bytes are signed. E2 is -30 minutes and FF is -1 hour,
    // which gives -90.
    QTest::newRow("dt2 LE -1:30") << int(TypeDateTime2) << false << hex("E0220C033C22E2FF") << 0 << mar15t
                                  << mar15t << -90 << "";
    QTest::newRow("dt2 LE -0:30") << int(TypeDateTime2) << false << hex("E0220C033C22E200") << 0 << mar15t
                                  << mar15t << -30 << "";
    // 0x7C is 124-125 = -1 hour and 0x5F is 95-125 = -30 minutes, so the big-endian encoding also
    // gives -90.
    QTest::newRow("dt2 BE -1:30") << int(TypeDateTime2) << true << hex("E0220C033C225F7C") << 0 << mar15t
                                  << mar15t << -90 << "";
    QTest::newRow("dt2 without offset BE")
        << int(TypeDateTime2) << true << hex("E0220C033C22") << 0 << mar15t << mar15t << 0 << "";
    // Only the minutes byte is present. 0x7F is 127-125 = 2 minutes, and the missing hours count
    // as 0.
    QTest::newRow("dt2 without offset hours BE")
        << int(TypeDateTime2) << true << hex("E0220C033C227F") << 0 << mar15t << mar15t << 2 << "";
    QTest::newRow("dt2 without offset LE")
        << int(TypeDateTime2) << false << hex("E0220C033C22") << 0 << mar15t << mar15t << 0 << "";
    // Three bytes are too few for a date, so the decode succeeds with time 0 instead of failing.
    QTest::newRow("dt2 short: no month")
        << int(TypeDateTime2) << false << hex("E0220C") << 0 << 0ll << 0ll << 0 << "";

    // date3 is six ASCII digits YYMMDD. All zeros means no date and gives 0.
    QTest::newRow("date3 zeros") << int(TypeDate3) << false << QByteArray("000000") << 0 << 0ll << 0ll << 0
                                 << "";
    // Year 99 is 1999, while 49 in the next row is 2049.
    QTest::newRow("date3 1999") << int(TypeDate3) << true << QByteArray("991231") << 0 << 946598400ll
                                << 946598400ll << 0 << "";
    QTest::newRow("date3 2049") << int(TypeDate3) << true << QByteArray("491231") << 0 << 2524521600ll
                                << 2524521600ll << 0 << "";
    QTest::newRow("date3 short") << int(TypeDate3) << true << QByteArray("9912") << 0 << 0ll << 0ll << 0
                                 << "";
    // An impossible month or non-digits give 0 with result 0, not an error.
    QTest::newRow("date3 month 13") << int(TypeDate3) << true << QByteArray("991331") << 0 << 0ll << 0ll << 0
                                    << "";
    QTest::newRow("date3 not digits")
        << int(TypeDate3) << true << QByteArray("AB1231") << 0 << 0ll << 0ll << 0 << "";

    // The rows fit month = first byte, year = 1985 + third byte, and a day byte of 4×day−3. Here
    // 03 is March, 0x22 is 34 (2019) and 0x39 = 57 is day 15.
    QTest::newRow("date") << int(TypeDate) << false << hex("033922") << 0 << mar15 << mar15 << 0 << "";
    // A day byte of 0 reads as day 1.
    QTest::newRow("date day byte 0") << int(TypeDate) << true << hex("030022") << 0 << 1551398400ll
                                     << 1551398400ll << 0 << "";
    // The missing day and year bytes default to day 1 and year 1985, which gives 1985-03-01.
    QTest::newRow("date 1 byte") << int(TypeDate) << true << hex("03") << 0 << 478483200ll << 478483200ll << 0
                                 << "";

    // Neither 0 nor a code past the last type has a codec.
    QTest::newRow("type 0") << int(TypeNone) << false << hex("01") << 1 << 0ll << 0ll << 0 << "";
    QTest::newRow("type 12") << 12 << false << hex("01") << 1 << 0ll << 0ll << 0 << "";

    // Every decoder copes with no bytes at all.
    for (int type = TypeUint32; type <= TypeDate; ++type) {
        // Every type from the first to the last is tried with no bytes. Only the serial yields
        // text, its sixteen zero digits.
        const QString text = type == TypeSerial ? QStringLiteral("0000000000000000") : QString();
        QTest::addRow("empty raw, type %d", type)
            << type << false << QByteArray() << 0 << 0ll << 0ll << 0 << text;
    }
}

void TestValueCodecs::decode()
{
    QFETCH(int, type);
    QFETCH(bool, bigEndian);
    QFETCH(QByteArray, raw);

    ParameterValue record;
    record.type = type;
    record.raw = raw;
    // QTEST compares against the named column of the current row.
    QTEST(decodeValue(record, bigEndian), "result");
    QTEST(record.value, "value");
    QTEST(record.text, "text");
    // Types from dt on are the date types. They alone fill time and gmtOffset.
    if (type >= TypeDateTime) {
        QTEST(record.time, "time");
        QTEST(record.gmtOffset, "gmtOffset");
    }
    QCOMPARE(record.raw, raw); // decoding never changes the bytes
}

// ---- encoding ----

void TestValueCodecs::encode_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("gmtOffset");
    QTest::addColumn<QString>("text");
    // Bytes already in the record before encoding. Rows use it to show what a refusal leaves
    // behind.
    QTest::addColumn<QByteArray>("rawBefore");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("raw");

    const qint64 mar15 = 1552608000;
    const qint64 mar15t = 1552653296;

    QTest::newRow("uint16 BE") << int(TypeUint16) << int(IdPlain) << true << 5ll << 0 << "" << QByteArray()
                               << 0 << hex("0005");
    QTest::newRow("uint16 LE") << int(TypeUint16) << int(IdPlain) << false << 5ll << 0 << "" << QByteArray()
                               << 0 << hex("0500");
    QTest::newRow("uint32 BE") << int(TypeUint32) << int(IdPlain) << true << 0x12345678ll << 0 << ""
                               << QByteArray() << 0 << hex("12345678");
    QTest::newRow("uint32 LE") << int(TypeUint32) << int(IdPlain) << false << 0x12345678ll << 0 << ""
                               << QByteArray() << 0 << hex("78563412");
    // A number the type's bytes cannot carry is refused, never cut to its low bytes (which
    // would give the VU another value); the largest that fits is written.
    QTest::newRow("uint8 255") << int(TypeUint8) << int(IdPlain) << true << 0xFFll << 0 << "" << hex("AABB")
                               << 0 << hex("FF");
    // On refusal the raw bytes are cleared, so the AABB that was there before does not remain.
    QTest::newRow("uint8 256 refused")
        << int(TypeUint8) << int(IdPlain) << true << 0x100ll << 0 << "" << hex("AABB") << 1 << QByteArray();
    QTest::newRow("uint16 65535") << int(TypeUint16) << int(IdPlain) << false << 0xFFFFll << 0 << ""
                                  << QByteArray() << 0 << hex("FFFF");
    QTest::newRow("uint16 65536 refused") << int(TypeUint16) << int(IdPlain) << false << 0x10000ll << 0 << ""
                                          << QByteArray() << 1 << QByteArray();
    QTest::newRow("uint32 2^32 - 1") << int(TypeUint32) << int(IdPlain) << true << 0xFFFFFFFFll << 0 << ""
                                     << QByteArray() << 0 << hex("FFFFFFFF");
    QTest::newRow("uint32 2^32 refused") << int(TypeUint32) << int(IdPlain) << true << 0x100000000ll << 0
                                         << "" << QByteArray() << 1 << QByteArray();
    QTest::newRow("uint32 negative refused")
        << int(TypeUint32) << int(IdPlain) << true << -1ll << 0 << "" << QByteArray() << 1 << QByteArray();
    // dt is always written little-endian, whatever the flag.
    QTest::newRow("dt always LE") << int(TypeDateTime) << int(IdPlain) << true << mar15 << 0 << ""
                                  << QByteArray() << 0 << hex("00EB8A5C");
    // 5000000000 cut to 32 bits is 1992-05-05
    QTest::newRow("dt beyond 2106 refused") << int(TypeDateTime) << int(IdPlain) << false << 5000000000ll << 0
                                            << "" << QByteArray() << 1 << QByteArray();

    // A fixed length of 10 pads the two letters with eight zero bytes.
    QTest::newRow("ia5 fixed 10") << int(TypeIa5) << int(IdIa5Fixed10) << false << 0ll << 0 << "AB"
                                  << QByteArray() << 0 << hex("41420000000000000000");
    // A negative length is only an upper bound, so no padding is added.
    QTest::newRow("ia5 at most 10") << int(TypeIa5) << int(IdIa5Max10) << false << 0ll << 0 << "AB"
                                    << QByteArray() << 0 << hex("4142");
    // An empty text under a length bound still writes one zero byte.
    QTest::newRow("ia5 at most 10, empty")
        << int(TypeIa5) << int(IdIa5Max10) << false << 0ll << 0 << "" << QByteArray() << 0 << hex("00");
    // Longer text is cut to the fixed length without a refusal.
    QTest::newRow("ia5 cut to 3") << int(TypeIa5) << int(IdIa5Fixed3) << false << 0ll << 0 << "ABCDE"
                                  << QByteArray() << 0 << hex("414243");
    // Length 0 writes as many bytes as the text has characters, each taken from Cp1251 (№ is
    // 0xB9).
    QTest::newRow("ia5 text length") << int(TypeIa5) << int(IdPlain) << true << 0ll << 0
                                     << QString::fromUtf8("Жук№") << QByteArray() << 0 << hex("C6F3EAB9");
    // A character with no Cp1251 byte becomes 0 and the encode still succeeds.
    QTest::newRow("ia5 unmapped is 0") << int(TypeIa5) << int(IdPlain) << true << 0ll << 0
                                       << QString::fromUtf8("A☃") << QByteArray() << 0 << hex("4100");
    // An id not in the dictionary encodes like IdPlain.
    QTest::newRow("ia5 unknown id") << int(TypeIa5) << 9999 << true << 0ll << 0 << "AB" << QByteArray() << 0
                                    << hex("4142");

    // The encoder picks the first page that holds every character and writes its number in front.
    // Plain ASCII ends on page 1.
    QTest::newRow("cptext ASCII is page 1")
        << int(TypeCpText) << int(IdPlain) << true << 0ll << 0 << "AB" << QByteArray() << 0 << hex("014142");
    // Ж is not on page 1, so page 5 is chosen. The digit 1 keeps its byte 0x31 on that page.
    QTest::newRow("cptext Cyrillic is page 5")
        << int(TypeCpText) << int(IdPlain) << true << 0ll << 0 << QString::fromUtf8("Ж1") << QByteArray() << 0
        << hex("05B631");
    QTest::newRow("cptext Greek is page 7") << int(TypeCpText) << int(IdPlain) << true << 0ll << 0
                                            << QString::fromUtf8("Ω") << QByteArray() << 0 << hex("07D9");
    // The page byte counts toward the length, so 1 + 2 letters + 11 blanks makes 14. cptext pads
    // with blanks, where ia5 pads with zeros.
    QTest::newRow("cptext padded to 14") << int(TypeCpText) << int(IdCp14) << true << 0ll << 0 << "AB"
                                         << QByteArray() << 0 << hex("014142") + QByteArray(11, ' ');
    // Length 2 leaves the page byte and one letter.
    QTest::newRow("cptext cut to 2") << int(TypeCpText) << int(IdCp2) << true << 0ll << 0 << "ABC"
                                     << QByteArray() << 0 << hex("0141");
    // A bound of 3 keeps the page byte and two letters, without padding.
    QTest::newRow("cptext at most 3") << int(TypeCpText) << int(IdCpMax3) << true << 0ll << 0 << "ABCD"
                                      << QByteArray() << 0 << hex("014142");
    // Empty text still gets page 1.
    QTest::newRow("cptext empty") << int(TypeCpText) << int(IdPlain) << true << 0ll << 0 << "" << QByteArray()
                                  << 0 << hex("01");
    // Ж and Ω share no page, so the encode fails and the earlier bytes 01 02 are cleared.
    QTest::newRow("cptext no single page") << int(TypeCpText) << int(IdPlain) << true << 0ll << 0
                                           << QString::fromUtf8("ЖΩ") << hex("0102") << 1 << QByteArray();

    QTest::newRow("cptext absurd negative length") << int(TypeCpText) << int(IdCpNegativeHuge) << true << 0ll
                                                   << 0 << "AB" << QByteArray() << 0 << hex("014142");
    // 2 letters plus 65533 zeros is exactly 65535 bytes.
    QTest::newRow("ia5 absurd length") << int(TypeIa5) << int(IdIa5Huge) << true << 0ll << 0 << "AB"
                                       << QByteArray() << 0 << (QByteArray("AB") + QByteArray(65533, '\0'));
    // An array is written back as it already stands, and the value 7 is ignored.
    QTest::newRow("array unchanged") << int(TypeArray) << int(IdPlain) << true << 7ll << 0 << ""
                                     << hex("000102") << 0 << hex("000102");
    // An empty array becomes a single zero byte.
    QTest::newRow("array empty") << int(TypeArray) << int(IdPlain) << true << 7ll << 0 << "" << QByteArray()
                                 << 0 << hex("00");

    QTest::newRow("dt2 BE +3h") << int(TypeDateTime2) << int(IdPlain) << true << mar15t << 180 << ""
                                << QByteArray() << 0 << hex("E0220C033C227D80");
    QTest::newRow("dt2 LE +3h") << int(TypeDateTime2) << int(IdPlain) << false << mar15t << 180 << ""
                                << QByteArray() << 0 << hex("E0220C033C220003");
    QTest::newRow("dt2 LE -1:30") << int(TypeDateTime2) << int(IdPlain) << false << mar15t << -90 << ""
                                  << QByteArray() << 0 << hex("E0220C033C22E2FF");
    // Time 0 is before 1985 and is refused.
    QTest::newRow("dt2 before 1985") << int(TypeDateTime2) << int(IdPlain) << false << 0ll << 0 << ""
                                     << QByteArray() << 1 << QByteArray();
    // Offsets as a VU may report them (hours byte 0 is -125 h for the big-endian families): the
    // largest the hours byte carries is written, one hour more is refused, never wrapped.
    QTest::newRow("dt2 BE -125h") << int(TypeDateTime2) << int(IdPlain) << true << mar15t << -7500 << ""
                                  << QByteArray() << 0 << hex("E0220C033C227D00");
    QTest::newRow("dt2 BE -126h") << int(TypeDateTime2) << int(IdPlain) << true << mar15t << -7622 << ""
                                  << QByteArray() << 1 << QByteArray();
    // 131 hours plus 125 is 256, which does not fit in a byte, so it is refused.
    QTest::newRow("dt2 BE +131h") << int(TypeDateTime2) << int(IdPlain) << true << mar15t << 7860 << ""
                                  << QByteArray() << 1 << QByteArray();
    // -128 is the lowest signed byte (0x80), so it is accepted, while +128 in the next row is not.
    QTest::newRow("dt2 LE -128h") << int(TypeDateTime2) << int(IdPlain) << false << mar15t << -7680 << ""
                                  << QByteArray() << 0 << hex("E0220C033C220080");
    QTest::newRow("dt2 LE +128h") << int(TypeDateTime2) << int(IdPlain) << false << mar15t << 7680 << ""
                                  << QByteArray() << 1 << QByteArray();

    // Six ASCII digits, the reverse of the decode row.
    QTest::newRow("date3") << int(TypeDate3) << int(IdPlain) << true << 946598400ll << 0 << "" << QByteArray()
                           << 0 << QByteArray("991231");
    QTest::newRow("date3 2049") << int(TypeDate3) << int(IdPlain) << false << 2524521600ll << 0 << ""
                                << QByteArray() << 0 << QByteArray("491231");
    // Time 0 writes six zero bytes, not "700101".
    QTest::newRow("date3 zero") << int(TypeDate3) << int(IdPlain) << true << 0ll << 0 << "" << QByteArray()
                                << 0 << QByteArray(6, '\0');
    // two year digits read back as 1950 to 2049: 2050 would come back as 1950
    QTest::newRow("date3 2050 refused") << int(TypeDate3) << int(IdPlain) << true << 2524608000ll << 0 << ""
                                        << QByteArray() << 1 << QByteArray();
    // 1949-01-01 lies outside the two-digit window as well.
    QTest::newRow("date3 1949 refused") << int(TypeDate3) << int(IdPlain) << true << -631238400ll << 0 << ""
                                        << QByteArray() << 1 << QByteArray();

    QTest::newRow("date") << int(TypeDate) << int(IdPlain) << true << mar15 << 0 << "" << QByteArray() << 0
                          << hex("033922");
    // 8551958400 is 2241-01-01, which needs a year byte of 256. One second earlier (2240-12-31)
    // still fits with year byte 0xFF.
    QTest::newRow("date after 2240") << int(TypeDate) << int(IdPlain) << true << 8551958400ll << 0 << ""
                                     << QByteArray() << 1 << QByteArray();
    // Month 0x0C, day 4×31−3 = 121 = 0x79, year 1985 + 255.
    QTest::newRow("date 2240-12-31") << int(TypeDate) << int(IdPlain) << true << 8551958399ll << 0 << ""
                                     << QByteArray() << 0 << hex("0C79FF");

    // Serial numbers are read only, so a write is refused.
    QTest::newRow("sn has no encoder")
        << int(TypeSerial) << int(IdPlain) << true << 1ll << 0 << "" << QByteArray() << 1 << QByteArray();
    QTest::newRow("type 0 has no encoder")
        << int(TypeNone) << int(IdPlain) << true << 1ll << 0 << "" << QByteArray() << 1 << QByteArray();
}

void TestValueCodecs::encode()
{
    QFETCH(int, type);
    QFETCH(qint64, value);

    ParameterValue record;
    record.type = type;
    QFETCH(int, id);
    record.id = id;
    record.value = value;
    // One column feeds both value and time, because integer types read value and date types read
    // time.
    record.time = value;
    QFETCH(int, gmtOffset);
    record.gmtOffset = gmtOffset;
    QFETCH(QString, text);
    record.text = text;
    QFETCH(QByteArray, rawBefore);
    record.raw = rawBefore;
    QFETCH(bool, bigEndian);
    QTEST(encodeValue(m_dictionary, record, bigEndian), "result");
    QTEST(record.raw, "raw");
}

// What is written reads back as the same value, in either byte order.
void TestValueCodecs::roundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("gmtOffset");
    QTest::addColumn<QString>("text");

    // 4000000000 is above the signed 32-bit range and checks that uint32 stays unsigned.
    QTest::newRow("uint32") << int(TypeUint32) << 4000000000ll << 0 << "";
    QTest::newRow("uint16") << int(TypeUint16) << 64255ll << 0 << "";
    QTest::newRow("uint8") << int(TypeUint8) << 200ll << 0 << "";
    QTest::newRow("dt") << int(TypeDateTime) << 1552653296ll << 0 << "";
    // 330 is +5:30 and -570 below is -9:30. Both need the minutes byte as well as the hours byte.
    QTest::newRow("dt2 east") << int(TypeDateTime2) << 1552653296ll << 330 << "";
    QTest::newRow("dt2 west") << int(TypeDateTime2) << 1552653296ll << -570 << "";
    QTest::newRow("date3") << int(TypeDate3) << 1456704000ll << 0 << "";
    // 1456704000 is 2016-02-29, so the leap day must survive the date and date3 codecs.
    QTest::newRow("date leap day") << int(TypeDate) << 1456704000ll << 0 << "";
    QTest::newRow("ia5") << int(TypeIa5) << 0ll << 0 << QString::fromUtf8("X123АБВ");
    QTest::newRow("cptext") << int(TypeCpText) << 0ll << 0 << QString::fromUtf8("А 123 ВС 77");
}

void TestValueCodecs::roundTrip()
{
    QFETCH(int, type);
    QFETCH(qint64, value);
    QFETCH(int, gmtOffset);
    QFETCH(QString, text);
    // Each row is written and read back under both byte orders, with the same flag on both sides.
    for (bool bigEndian : {false, true}) {
        ParameterValue out;
        out.type = type;
        out.id = IdPlain;
        out.value = out.time = value;
        out.gmtOffset = gmtOffset;
        out.text = text;
        QCOMPARE(encodeValue(m_dictionary, out, bigEndian), 0);
        ParameterValue in;
        in.type = type;
        // The reader gets only type and raw, so everything it returns comes from the bytes alone.
        in.raw = out.raw;
        QCOMPARE(decodeValue(in, bigEndian), 0);
        QCOMPARE(in.value, value);
        QCOMPARE(in.gmtOffset, gmtOffset);
        QCOMPARE(in.text, text);
    }
}

// ---- dictionary and read answers ----

void TestValueCodecs::dictionary()
{
    // The order of the names is the order of the type codes, 1 to 11.
    static const char *const names[] = {"uint32", "uint16", "uint8", "sn",    "ia5", "cptext",
                                        "array",  "dt",     "dt2",   "date3", "date"};
    for (int i = 0; i < 11; ++i)
        QCOMPARE(ParameterDictionary::typeCode(names[i]), i + 1);
    // The lookup is case-sensitive and an empty name gives 0.
    QCOMPARE(ParameterDictionary::typeCode("UINT8"), 0);
    QCOMPARE(ParameterDictionary::typeCode(""), 0);

    ParameterDictionary d;
    // The fourth argument 0 is the field length. max, enumeration, decimals and step are stored as
    // given.
    d.addParameter(10, "Speed", "uint8", 0, 250, "0:$L_Off;", 1, 5);
    const DictionaryEntry *e = d.findParameter(10);
    QVERIFY(e);
    QCOMPARE(e->name, QStringLiteral("Speed"));
    QCOMPARE(e->type, int(TypeUint8));
    QCOMPARE(e->max, 250);
    QCOMPARE(e->enumeration, QStringLiteral("0:$L_Off;"));
    QCOMPARE(e->decimals, 1);
    QCOMPARE(e->step, 5);
    QCOMPARE(d.findParameterId("Speed"), 10);
    // Name lookup is case-sensitive, and a miss gives -1.
    QCOMPARE(d.findParameterId("speed"), -1);
    QVERIFY(!d.findParameter(11));
    QCOMPARE(d.parameterName(11), QString());

    // A repeated identifier replaces the entry and its old name is forgotten.
    d.addParameter(10, "Velocity", "uint16", 0, 300, "", 0, 1);
    // Still one entry. Replacing an entry does not add one.
    QCOMPARE(d.size(), 1);
    QCOMPARE(d.findParameterId("Speed"), -1);
    QCOMPARE(d.findParameterId("Velocity"), 10);

    d.setParameterType(10, TypeUint32);
    QCOMPARE(d.parameterType(10), int(TypeUint32));
    QCOMPARE(d.findParameter(10)->type, int(TypeUint32));
    // For an unknown id the type setter does nothing, and parameterType returns -1.
    d.setParameterType(99, TypeUint32); // unknown: nothing happens
    QCOMPARE(d.parameterType(99), -1);
    QCOMPARE(d.size(), 1);
}

void TestValueCodecs::decodeReadAnswer_data()
{
    // A read answer is 0x62, then a two-byte big-endian id, then the value bytes.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("switchedType"); // type given to 532 first, 0 to leave it
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("type");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QByteArray>("raw");

    // Channel 0 reads the value little-endian, so 40 1F is 0x1F40. The next row, on channel 1,
    // reads it big-endian.
    QTest::newRow("family 1") << hex("62F918401F") << 0 << 0 << 0 << int(IdK) << int(TypeUint16)
                              << qint64(0x1F40) << hex("401F");
    QTest::newRow("other families") << hex("62F918401F") << 1 << 0 << 0 << int(IdK) << int(TypeUint16)
                                    << qint64(0x401F) << hex("401F");
    // An id the dictionary lacks is decoded as an array of the value bytes, with value 0.
    QTest::newRow("unknown id is an array")
        << hex("621234AB") << 0 << 0 << 0 << 0x1234 << int(TypeArray) << 0ll << hex("AB");
    // A four-byte answer of a parameter the dictionary calls "uint8" keeps all four bytes.
    QTest::newRow("532 as uint8") << hex("62021401020304") << 0 << int(TypeUint8) << 0 << 532
                                  << int(TypeUint8) << qint64(0x04030201) << hex("01020304");
    // The stored type, uint8 or uint32, makes no difference here, because both read up to four
    // bytes.
    QTest::newRow("532 as uint32") << hex("62021401020304") << 0 << int(TypeUint32) << 0 << 532
                                   << int(TypeUint32) << qint64(0x04030201) << hex("01020304");
    // Three bytes carry only the response byte and the id, so there is nothing to decode.
    QTest::newRow("no value bytes") << hex("62F918") << 0 << 0 << 1 << 0 << 0 << 0ll << QByteArray();
    // 0x7F and the write response 0x6E below are not read answers and give 1.
    QTest::newRow("negative answer") << hex("7F2231") << 0 << 0 << 1 << 0 << 0 << 0ll << QByteArray();
    QTest::newRow("write answer") << hex("6EF918AA") << 0 << 0 << 1 << 0 << 0 << 0ll << QByteArray();
    QTest::newRow("empty") << QByteArray() << 0 << 0 << 1 << 0 << 0 << 0ll << QByteArray();
    // Id 8 is found but has type 0. The record still gets its id and raw bytes, yet the result is
    // 1.
    QTest::newRow("type without codec")
        << hex("62000801") << 0 << 0 << 1 << int(IdUnknownType) << 0 << 0ll << hex("01");
}

void TestValueCodecs::decodeReadAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, channel);
    QFETCH(int, switchedType);
    QFETCH(int, result);

    ParameterDictionary d;
    fillFixture(d);
    if (switchedType)
        d.setParameterType(IdSwitching, switchedType);
    LinkResult link;
    link.answer = answer;
    link.channel = channel;
    ParameterValue record;
    // The global function is called, not the test slot of the same name.
    QCOMPARE(::decodeReadAnswer(link, d, record), result);
    // Short failed answers may leave the record untouched, so its fields are only checked when
    // value bytes existed.
    if (result != 0 && answer.size() <= 3)
        return;
    QTEST(record.id, "id");
    QTEST(record.type, "type");
    QTEST(record.raw, "raw");
    // value is only meaningful after a successful decode.
    if (result == 0)
        QTEST(record.value, "value");
}

// ---- script texts ----

void TestValueCodecs::fromScriptText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    // Script texts are UTF-8 bytes read into QString.
    QTest::newRow("ASCII") << QByteArray("Ab1") << QStringLiteral("Ab1");
    QTest::newRow("Cyrillic") << QByteArray("\xD0\x96\xD1\x83\xD0\xBA") << QString::fromUtf8("Жук");
    QTest::newRow("three-byte sequence") << QByteArray("\xE2\x84\x96") << QString::fromUtf8("№");
    QTest::newRow("four-byte sequence") << QByteArray("\xF0\x9F\x98\x80") << QString::fromUtf8("😀");
    // C0 is treated as a two-byte lead and joined with the next byte without checking it. (0xC0 &
    // 0x1F) << 6 | (0x41 & 0x3F) = 1.
    QTest::newRow("not UTF-8: lead with any byte") << QByteArray("\xC0\x41") << units({0x0001});
    // A lead byte with nothing after it is dropped.
    QTest::newRow("not UTF-8: cut lead") << QByteArray("A\xD0") << QStringLiteral("A");
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestValueCodecs::fromScriptText()
{
    QFETCH(QByteArray, bytes);
    QTEST(::fromScriptText(bytes), "text");
}

void TestValueCodecs::toScriptText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("ASCII") << QStringLiteral("Ab1") << QByteArray("Ab1");
    QTest::newRow("Cyrillic") << QString::fromUtf8("Жa") << QByteArray("\xD0\x96\x61");
    QTest::newRow("degree sign") << QString::fromUtf8("55°") << QByteArray("55\xC2\xB0");
    QTest::newRow("numero sign") << QString::fromUtf8("№") << QByteArray("\xE2\x84\x96");
}

void TestValueCodecs::toScriptText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(::toScriptText(text), bytes);
    // Every row must also convert back, so the two functions are inverses for these texts.
    QCOMPARE(::fromScriptText(bytes), text);
}

void TestValueCodecs::cp1251()
{
    const QByteArray zhuk("\xD0\x96\xD1\x83\xD0\xBA"); // "Жук" in UTF-8
    // The second argument limits the output bytes. -1 means no limit, and 0 gives an empty array.
    QCOMPARE(toCp1251(zhuk, -1), hex("C6F3EA"));
    QCOMPARE(toCp1251(zhuk, 2), hex("C6F3"));
    QCOMPARE(toCp1251(zhuk, 0), QByteArray());
    // U+2603 has no Cp1251 byte and becomes a blank. The ia5 encoder uses 0 in the same case.
    QCOMPARE(toCp1251(QByteArray("A\xE2\x98\x83"
                                 "B"),
                      -1),
             QByteArray("A B")); // unmapped: blank
    // The byte one past the end must read as 0, so the data can be passed on as a C string.
    const QByteArray terminated = toCp1251(zhuk, 20);
    QCOMPARE(terminated.constData()[terminated.size()], '\0');

    // Conversion stops at the first zero byte, so the trailing 41 is never read.
    QCOMPARE(cp1251ToScriptText(hex("C6F3EA0041")), zhuk); // stops at the 0 byte
    // Without a limit argument at most 20 bytes are converted. -1 removes the limit.
    QCOMPARE(cp1251ToScriptText(QByteArray(25, 'A')), QByteArray(20, 'A'));
    QCOMPARE(cp1251ToScriptText(QByteArray(25, 'A'), -1), QByteArray(25, 'A'));
    // 0xB9 is № in Cp1251 and takes three bytes in UTF-8, which still fits within 5.
    QCOMPARE(cp1251ToScriptText(hex("B9"), 5), QByteArray("\xE2\x84\x96"));
    QCOMPARE(cp1251ToScriptText(QByteArray()), QByteArray());
}

// ---- code pages ----

void TestValueCodecs::codePageTables()
{
    // Pages 1 to 11 are the ISO 8859 parts. Each should map most of its 256 bytes.
    for (int page = 1; page <= 11; ++page)
        QVERIFY2(codepages::table(page).entries > 200, qPrintable(QString("8859-%1").arg(page)));
    QCOMPARE(codepages::table(codepages::Cp1251).entries, 255); // 0x98 is undefined
    // Page numbers outside the known pages give an empty table, not an error.
    QCOMPARE(codepages::table(12).entries, 0);
    QCOMPARE(codepages::table(0).entries, 0);

    // Lookups on a missing character or an unknown page return 0.
    QCOMPARE(codepages::toUnicode(1, 0xE9), ushort(0x00E9));
    QCOMPARE(codepages::toUnicode(5, 0xB0), ushort(0x0410));
    QCOMPARE(codepages::toUnicode(codepages::Cp1251, 0xB9), ushort(0x2116));
    QCOMPARE(codepages::toUnicode(codepages::Cp1251, 0x98), ushort(0));
    QCOMPARE(codepages::toUnicode(99, 0x41), ushort(0));
    // fromUnicode writes into byte only when it returns true.
    uchar byte = 0;
    QVERIFY(codepages::fromUnicode(codepages::Cp1251, 0x0416, byte));
    QCOMPARE(byte, uchar(0xC6));
    // Ж has no byte on page 1, and page 99 does not exist, so both calls return false.
    QVERIFY(!codepages::fromUnicode(1, 0x0416, byte));
    QVERIFY(!codepages::fromUnicode(99, 0x41, byte));
}

void TestValueCodecs::parseTable()
{
    // Of these lines only 0x41, 0x42, 0x43 and 0x48 are valid. Leading blanks, a CRLF ending and
    // trailing words are tolerated. A missing second field, a byte above 0xFF, a code above
    // 0xFFFF, a missing 0x prefix and bad hex digits each reject their line.
    const QByteArray text = "# header line 0x41 0x0041\n"
                            "0x41\t0x0041\t# LATIN CAPITAL LETTER A\r\n"
                            "   0x42    0x0412   \n"
                            "0x43 0x0043 trailing words\n"
                            "0xZZ 0x0044\n"
                            "0x45\n"
                            "0x146 0x0046\n"
                            "0x47 0x10000\n"
                            "47 0x0047\n"
                            "0x48\t0x0041\n" // a second byte for A: the first one stays
                            "\n";
    // Each valid line fills the byte-to-Unicode array and, unless the code point was already
    // taken, the reverse map.
    const codepages::Table t = codepages::parseTable(text);
    QCOMPARE(t.entries, 4);
    QCOMPARE(t.toUnicode[0x41], ushort(0x41));
    QCOMPARE(t.toUnicode[0x42], ushort(0x0412));
    QCOMPARE(t.toUnicode[0x43], ushort(0x43));
    QCOMPARE(t.toUnicode[0x48], ushort(0x41));
    QCOMPARE(t.toUnicode[0x44], ushort(0));
    // A code point keeps the first byte that named it. 0x48 maps to 0x41 but does not take over
    // the reverse map, so the map has 3 entries.
    QCOMPARE(t.fromUnicode.value(0x41), uchar(0x41));
    QCOMPARE(t.fromUnicode.size(), 3);
    // Empty input gives an empty table with no error.
    QCOMPARE(codepages::parseTable(QByteArray()).entries, 0);
}

// No GUI is needed, so a QCoreApplication-based main is enough.
// QCoreApplication::applicationDirPath is available from it.
QTEST_GUILESS_MAIN(TestValueCodecs)
#include "tst_valuecodecs.moc"
