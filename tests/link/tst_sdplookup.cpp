// The serial-port service lookup (SDP) of Bluetooth links: the request on the wire, answers
// as a device's SDP server sends them, and the choice between the looked-up channel and the
// configured one. There is no Bluetooth stack on the test machines: the answers below are
// written by hand after the SDP chapter of the Bluetooth core standard (data elements:
// 0x35 LL sequence, 0x09 16-bit unsigned, 0x19 16-bit UUID, 0x1C 128-bit UUID, 0x08 8-bit
// unsigned).
#include "sdplookup.h"

#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

} // namespace

class tst_SdpLookup : public QObject
{
    Q_OBJECT
  private slots:
    void request()
    {
        // ServiceSearchAttributeRequest, transaction 1, parameters 13 bytes: pattern {SerialPort
        // 0x1101}, at most 0x0400 bytes, attributes {0x0004}, no continuation.
        QCOMPARE(sdp::searchAttributesRequest(1, sdp::SerialPortService, {}),
                 hex("06 0001 000D 3503191101 0400 3503090004 00"));
        // The continuation state the server gave goes back with its length.
        QCOMPARE(sdp::searchAttributesRequest(2, sdp::SerialPortService, hex("ABCD")).right(3),
                 hex("02 ABCD"));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("pdu");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("channel");
        // One record: attribute 0x0004 = {{L2CAP 0x0100}, {RFCOMM 0x0003, channel 3}}.
        QTest::newRow("channel 3")
            << hex("07 0001 0018 0015 3513 3511 090004 350C 3503190100 3505190003 0803 00") << true << 3;
        // RFCOMM given as a 128-bit UUID on the base UUID, channel 12.
        QTest::newRow("128-bit UUID") << hex("07 0001 0026 0023 3521 351F 090004 351A 3503190100"
                                             " 3513 1C 00000003 00001000 80000080 5F9B34FB 080C 00")
                                      << true << 12;
        // Two records: the first without RFCOMM, the second on channel 5.
        QTest::newRow("second record") << hex("07 0001 0024 0021 351F 350A 090004 3505 3503190100"
                                              " 3511 090004 350C 3503190100 3505190003 0805 00")
                                       << true << 5;
        QTest::newRow("L2CAP only") << hex("07 0001 0011 000E 350C 350A 090004 3505 3503190100 00") << true
                                    << -1;
        QTest::newRow("no record") << hex("07 0001 0003 0000 00") << true << -1;
        QTest::newRow("other transaction") << hex("07 0002 0003 0000 00") << false << -1;
        QTest::newRow("error response") << hex("01 0001 0002 0003") << false << -1;
        QTest::newRow("count beyond the answer")
            << hex("07 0001 0018 0030 3513 3511 090004 350C 3503190100 3505190003 0803 00") << false << -1;
        // A sequence that claims more bytes than the list holds.
        QTest::newRow("element too long") << hex("07 0001 0008 0005 35FF 090004 00") << true << -1;
    }

    void answers()
    {
        QFETCH(QByteArray, pdu);
        QFETCH(bool, valid);
        QFETCH(int, channel);
        QByteArray lists;
        QByteArray continuation;
        QCOMPARE(sdp::parseSearchAttributesResponse(pdu, 1, lists, continuation), valid);
        QVERIFY(continuation.isEmpty());
        QCOMPARE(sdp::rfcommChannel(lists), channel);
    }

    // A server that splits the lists over two answers.
    void continued()
    {
        QByteArray lists;
        QByteArray continuation;
        QVERIFY(sdp::parseSearchAttributesResponse(hex("07 0001 000E 0009 3513 3511 090004 350C 02 ABCD"), 1,
                                                   lists, continuation));
        QCOMPARE(continuation, hex("ABCD"));
        QCOMPARE(sdp::rfcommChannel(lists), -1);
        QVERIFY(sdp::parseSearchAttributesResponse(hex("07 0002 000F 000C 3503190100 3505190003 0807 00"), 2,
                                                   lists, continuation));
        QVERIFY(continuation.isEmpty());
        QCOMPARE(sdp::rfcommChannel(lists), 7);
    }

    void choice_data()
    {
        QTest::addColumn<int>("lookedUp");
        QTest::addColumn<int>("fallback");
        QTest::addColumn<int>("used");
        QTest::newRow("found") << 3 << 1 << 3;
        QTest::newRow("not found") << -1 << 1 << 1;
        QTest::newRow("channel 0 is no channel") << 0 << 2 << 2;
        QTest::newRow("beyond 30") << 31 << 2 << 2;
        QTest::newRow("last channel") << 30 << 2 << 30;
    }

    void choice()
    {
        QFETCH(int, lookedUp);
        QFETCH(int, fallback);
        QFETCH(int, used);
        QCOMPARE(sdp::chooseChannel(lookedUp, fallback), used);
    }

    // Without a Bluetooth stack (or device) the lookup gives up at once with -1, so the link
    // falls back to the setting.
    void lookupWithoutDevice() { QCOMPARE(sdp::lookupRfcommChannel(0x0000DEADBEEF, -1, 2000), -1); }
};

QTEST_GUILESS_MAIN(tst_SdpLookup)
#include "tst_sdplookup.moc"
