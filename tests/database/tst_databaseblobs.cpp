// The "miscdb" and "carddb" byte layouts, checked against bytes written out by hand, and
// their parsing of damaged and hostile blobs.
#include "databaseblobs.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Removes the spaces first, so the hex groups below can be split into readable four-byte words.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Writes the value low byte first, through quint32 so that negative values keep their
// two's-complement bytes: 0x01020304 gives 04 03 02 01, and -2 gives fe ff ff ff.
QByteArray int32(qint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((quint32(v) >> (8 * i)) & 0xFF));
    return b;
}

// The length prefix counts UTF-8 bytes, not characters, so a name of two Cyrillic letters carries
// a count of 4.
QByteArray str(const QByteArray &utf8)
{
    return int32(qint32(utf8.size())) + utf8;
}

// Section layout: the name as a string, then the byte count of the data, then the data.
QByteArray section(const QByteArray &name, const QByteArray &data)
{
    return str(name) + int32(qint32(data.size())) + data;
}

} // namespace

class tst_databaseblobs final : public QObject
{
    Q_OBJECT

  private slots:
    // Writes a misc blob, checks each byte against a layout spelled out by hand, then parses that
    // layout back.
    void miscLayout()
    {
        // Header is the stamp followed by format 1. The customers section holds a count and then
        // four strings per customer. The phone field and the final number are not among them,
        // which is why PhoneNumber parses back empty and 42 never shows in the bytes: 4 + 5 + 4 +
        // 8 + 4 = 25 section bytes.
        const QByteArray expected = hex("04030201 01000000"
                                        "0b000000 6c6173746f726465726e6f 01000000 37" // "lastorderno", "7"
                                        "09000000 637573746f6d657273 19000000"        // "customers", 25 bytes
                                        "01000000 01000000 41 00000000 04000000 d09ad090 00000000"
                                        "03000000 656f66 00000000"); // "eof"
        // The buffer starts with one byte, so comparing everything after it also checks that
        // writeMisc appends and keeps what was already there.
        QByteArray out("x");
        databaseblobs::writeMisc(out, 0x01020304, u"7"_s,
                                 {customerrecord{u"A"_s, u""_s, u"phone"_s, u"КА"_s, u""_s, 42}});
        // Comparing spaced hex text makes a failure show the bytes where they differ.
        QCOMPARE(out.mid(1).toHex(' '), expected.toHex(' '));

        const databaseblobs::MiscData data = databaseblobs::parseMisc(expected);
        QVERIFY(data.recognised);
        QCOMPARE(data.updated, 0x01020304);
        QCOMPARE(data.lastOrderNo, u"7"_s);
        QCOMPARE(data.customers.size(), 1);
        QCOMPARE(data.customers.at(0).VehicleManufacturer, u"КА"_s);
        QCOMPARE(data.customers.at(0).PhoneNumber, QString());
    }

    // Fields left unset on r stay zero or empty, and appear as such in calibrationData. The
    // sequence must match, value for value, the order in which writeCard emits a calibration.
    void cardLayout()
    {
        cardcalibrationrecord r;
        r.cardnumber = u"C"_s;
        r.calibrationPurpose = 1;
        r.wVehicleCharacteristicConstant = -2;
        r.newTimeValue = 0x11223344;
        r.vuSerialNumber = u"S"_s;
        QByteArray calibrationData = int32(1) + str("C") + int32(1) + str("") + str("") + int32(-2) +
                                     int32(0) + int32(0) + str("") + int32(0) + int32(0) + int32(0) +
                                     int32(0) + int32(0x11223344) + int32(0) + str("") + str("S");
        // Stamp 9 and format 1, then the cards, cardcalibrations and eof sections. The eof section
        // carries no data.
        const QByteArray expected =
            int32(9) + int32(1) +
            section("cards", int32(1) + str("C") + str("W") + str("") + str("") + str("")) +
            section("cardcalibrations", calibrationData) + section("eof", {});
        QByteArray out;
        databaseblobs::writeCard(out, 9, {cardrecord{u"C"_s, u"W"_s, u""_s, u""_s, u""_s}}, {r});
        QCOMPARE(out.toHex(' '), expected.toHex(' '));
        const databaseblobs::CardData data = databaseblobs::parseCard(out);
        QVERIFY(data.recognised);
        QCOMPARE(data.cards.size(), 1);
        // The whole record must survive the round trip, including the negative constant and the
        // large time value.
        QCOMPARE(data.calibrations, QList<cardcalibrationrecord>{r});
    }

    // Counts far beyond the data end with the data; byte counts beyond the blob, or
    // negative, end the parse; strings stop at a zero byte and are clamped to what remains.
    void hostile_data()
    {
        QTest::addColumn<QByteArray>("blob");
        QTest::addColumn<bool>("recognised");
        QTest::addColumn<int>("customers");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<bool>("complete");
        // Stamp 1 and format 1, with no sections after them.
        const QByteArray head = int32(1) + int32(1);
        // One customer as the four strings the misc layout stores per customer.
        const QByteArray one = str("A") + str("") + str("") + str("");
        const QByteArray eof = section("eof", {});
        // Only one entry follows the huge count, so the parse keeps that one and stops at the
        // section end. With no eof section, the blob is not complete.
        QTest::newRow("count 2^31-1, one entry")
            << head + section("customers", int32(0x7FFFFFFF) + str("A") + str("") + str("") + str("")) << true
            << 1 << u"A"_s << false;
        QTest::newRow("negative count")
            << head + section("customers", int32(-5) + str("A")) << true << 0 << QString() << false;
        // The declared 1000 bytes run past the blob's end. Since no section reads whole, the blob
        // is not recognised at all.
        QTest::newRow("section longer than the blob")
            << head + str("customers") + int32(1000) + int32(1) + str("A") << false << 0 << QString()
            << false;
        QTest::newRow("negative section length")
            << head + str("customers") + int32(-4) + int32(1) << false << 0 << QString() << false;
        // The string claims 0x7FFFFFF0 bytes, but only "AB" remain in the section, so the name is
        // cut down to those two bytes.
        QTest::newRow("string count beyond the section")
            << head + section("customers", int32(1) + int32(0x7FFFFFF0) + "AB") << true << 1 << u"AB"_s
            << false;
        QTest::newRow("zero byte inside a string")
            << head + section("customers", int32(1) + str(QByteArray("Ab\0cd", 5))) << true << 1 << u"Ab"_s
            << false;
        QTest::newRow("unknown section skipped")
            << head + section("future", "xyz") + section("customers", int32(1) + str("Z")) << true << 1
            << u"Z"_s << false;
        // Sections after eof are ignored, even when they are well formed.
        QTest::newRow("nothing after eof")
            << head + section("eof", {}) + section("customers", int32(1) + str("Z")) << true << 0 << QString()
            << false;
        // A valid header alone does not make a blob recognised.
        QTest::newRow("header only") << head << false << 0 << QString() << false;
        QTest::newRow("three bytes") << hex("010203") << false << 0 << QString() << false;
        // This is the only row with an eof section and counts that match their data, and the only
        // one that is complete.
        QTest::newRow("whole") << head + section("lastorderno", "7") + section("customers", int32(1) + one) +
                                      eof
                               << true << 1 << u"A"_s << true;
        QTest::newRow("count one more than sent")
            << head + section("customers", int32(2) + one) + eof << true << 1 << u"A"_s << false;
        // Leftover bytes after the counted customers also mark the blob as incomplete.
        QTest::newRow("one more sent than counted")
            << head + section("customers", int32(1) + one + one) + eof << true << 1 << u"A"_s << false;
        QTest::newRow("string cut inside its section")
            << head + section("customers", int32(1) + str("A") + str("") + str("") + int32(9) + "ab") + eof
            << true << 1 << u"A"_s << false;
        // The eof name claims 3 bytes but only 2 follow, so the customers parsed so far are kept
        // without completing the blob.
        QTest::newRow("eof name cut")
            << head + section("customers", int32(1) + one) + int32(3) + "eo" << true << 1 << u"A"_s << false;
        QTest::newRow("garbage") << QByteArray("<html><body>Error</body></html>") << false << 0 << QString()
                                 << false;
    }

    void hostile()
    {
        QFETCH(QByteArray, blob);
        QFETCH(bool, recognised);
        QFETCH(int, customers);
        QFETCH(QString, firstName);
        QFETCH(bool, complete);
        const databaseblobs::MiscData data = databaseblobs::parseMisc(blob);
        QCOMPARE(data.recognised, recognised);
        QCOMPARE(data.complete, complete);
        QCOMPARE(data.customers.size(), customers);
        // Checked only when a customer exists, since at(0) on an empty list is not allowed.
        if (customers > 0)
            QCOMPARE(data.customers.at(0).CustomerName, firstName);
    }

    void shortIntegers()
    {
        // Fewer than four bytes left: they fill a zero value from its low end.
        QCOMPARE(databaseblobs::parseMisc(hex("0102")).updated, 0x0201);
        // Only one byte of the format remains, so it reads as 5.
        QCOMPARE(databaseblobs::parseCard(hex("04030201 05")).format, 5);
        // The lone 02 byte is read as a string length of 2 with no bytes behind it. The card is
        // kept with its number, and workshopName stays empty.
        QByteArray cut = int32(1) + int32(1) + section("cards", int32(1) + str("C") + hex("02"));
        const databaseblobs::CardData data = databaseblobs::parseCard(cut);
        QCOMPARE(data.cards.size(), 1);
        QCOMPARE(data.cards.at(0).cardnumber, u"C"_s);
        QCOMPARE(data.cards.at(0).workshopName, QString());
    }
};

QTEST_GUILESS_MAIN(tst_databaseblobs)
#include "tst_databaseblobs.moc"
