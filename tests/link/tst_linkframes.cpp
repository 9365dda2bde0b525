// The link's byte functions against hand-computed bytes: envelope, tunnel and its CRC-8,
// answer parsing and matching, identification formats; plus the discovery rules.
#include "bluetoothsearch.h"
#include "linkframes.h"
#include "serialdiscovery.h"
#include "tachosocket.h"
#include "tripledes.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace linkframe;

namespace {

// Turns a hex string into bytes so expected frames can be written as they appear on the wire;
// QByteArray::fromHex skips any character that is not a hex digit.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds the kind of outstanding record that parseAnswers matches against: a parameter read of
// identifier id. The queue that receives it owns it through the unique_ptr.
std::unique_ptr<LinkResult> pending(int id)
{
    auto result = std::make_unique<LinkResult>();
    result->type = TaskParameter;
    result->subType = SubRead;
    result->value = id;
    return result;
}

} // namespace

class LinkFramesTest : public QObject
{
    Q_OBJECT
  private slots:
    // The empty row expects 0xDE, not 0, so the CRC must start from, or finish with, a nonzero
    // value.
    void crc8_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("crc");
        QTest::newRow("check") << QByteArray("123456789") << 0xC2;
        QTest::newRow("abc") << QByteArray("abc") << 0xAF;
        QTest::newRow("empty") << QByteArray() << 0xDE;
    }
    void crc8()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, crc);
        QCOMPARE(int(tunnelCrc8(input)), crc);
    }

    void envelopeBytes()
    {
        // channel, length 2 little-endian, payload, sum of the payload only
        QCOMPARE(envelope(0x11, hex("80EE")), hex("11020080EE6E"));
        QCOMPARE(envelope(0x13, hex("0001000000")), hex("130500000100000001"));
        QCOMPARE(startCommunication(), hex("81EEF081E0"));
        // After the channel and a zero byte, 115200 = 0x01C200 follows as three little-endian
        // bytes: C2 01 00.
        QCOMPARE(controlMessage(0x01, 115200), hex("0100C20100"));
        // The expected frame is channel 0x13 followed by eight zero bytes. The ten-byte literal is
        // cut to nine.
        QCOMPARE(impulseMessage(0x13, 0, 0), hex("13000000000000000000").left(9));
    }

    // 2500 bytes split into 1024 + 1024 + 452, and each piece gains 4 bytes of channel, length and
    // sum. That puts the second header at 1024 + 4 = 1028 and the third at 2056. 452 = 0x01C4 is
    // written C4 01.
    void envelopesSplitAt1024()
    {
        const QByteArray data(2500, char(1));
        const QByteArray out = envelopes(0x11, data);
        QCOMPARE(out.size(), 2500 + 3 * 4);
        QCOMPARE(out.left(3), hex("110004"));                // 1024
        QCOMPARE(out.mid(1028, 3), hex("110004"));           // 1024
        QCOMPARE(out.mid(2056, 3), hex("11C401"));           // 452
        // The first sum byte sits at 3 + 1024 = 1027. 1024 ones add to 0x400, whose low byte is 0.
        QCOMPARE(quint8(out.at(1027)), quint8(1024 & 0xFF)); // sum of 1024 ones
    }

    void tunnelWrap_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("sequence");
        QTest::addColumn<QByteArray>("expected");
        // write of 0x7010 (family 1: low byte first) with 4 data bytes, sequence 1
        {
            // M = 7 counts the sequence, the command byte, four data bytes and the CRC itself. The
            // identifier's low byte 0x10 serves as the command byte.
            const QByteArray covered = hex("0700") + hex("01") + hex("10") + hex("01020304");
            QTest::newRow("write") << hex("2E107001020304") << 1
                                   << hex("2E0106C0") + covered + char(tunnelCrc8(covered));
        }
        // read of 0x7010: command byte plus one, no data, M = 3
        {
            // Here M = 3: sequence 0xFF, command 0x11 and the CRC. A read carries no data bytes.
            const QByteArray covered = hex("0300") + hex("FF") + hex("11");
            QTest::newRow("read") << hex("221070") << 0xFF
                                  << hex("2E0106C0") + covered + char(tunnelCrc8(covered));
        }
        // Two bytes cannot hold a service byte plus a 16-bit identifier, so the result is an empty
        // array.
        QTest::newRow("too short") << hex("2210") << 1 << QByteArray();
    }
    void tunnelWrap()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, sequence);
        QFETCH(QByteArray, expected);
        QCOMPARE(tunnelRequest(request, quint8(sequence)), expected);
    }

    void tunnelUnwrap_data()
    {
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("result");
        // 62 01 06 xx C0 M(LE16) seq cmd data crc; M counts seq..crc
        const QByteArray covered = hex("0600") + hex("05") + hex("11") + hex("AABBCC");
        // The covered part has M = 6: sequence, command, three data bytes and the CRC. Before it
        // come the five fixed bytes 62 01 06 00 C0.
        const QByteArray good = hex("62010600C0") + covered + char(tunnelCrc8(covered));
        QTest::newRow("good") << good << int(KV_OK) << hex("627010AABBCC");
        QByteArray badCrc = good;
        // Flipping the lowest bit of the final byte breaks only the CRC, so this row must be
        // reported as a CRC fault rather than a format fault.
        badCrc[badCrc.size() - 1] = char(badCrc.at(badCrc.size() - 1) ^ 0x01);
        QTest::newRow("crc fault") << badCrc << int(KV_ERROR_CRC_BROKEN) << QByteArray();
        QByteArray wrongFirst = good;
        // An answer that does not start with 0x62 is reported as access denied, even a negative
        // one starting 0x7F.
        wrongFirst[0] = char(0x7F);
        QTest::newRow("wrong first byte") << wrongFirst << int(KV_ERROR_ACCESS_DENIED) << QByteArray();
        QByteArray wrongMarker = good;
        // Offset 4 must hold the C0 marker.
        wrongMarker[4] = char(0xC1);
        QTest::newRow("no C0") << wrongMarker << int(KV_ERROR_ACCESS_DENIED) << QByteArray();
        // One extra trailing byte makes the total size disagree with M, and that alone rejects the
        // frame.
        QTest::newRow("length mismatch") << good + char(0) << int(KV_ERROR_ACCESS_DENIED) << QByteArray();
        // Nine bytes end right after the command byte (5 header + 2 M + sequence + command), so no
        // CRC is present.
        QTest::newRow("short") << good.left(9) << int(KV_ERROR_ACCESS_DENIED) << QByteArray();
    }
    void tunnelUnwrap()
    {
        QFETCH(QByteArray, service);
        QFETCH(int, code);
        QFETCH(QByteArray, result);
        QByteArray out;
        // The caller supplies the expected identifier 0x7010. The good row shows it put back high
        // byte first after the 0x62 in the rebuilt answer.
        QCOMPARE(tunnelAnswer(service, 0x7010, out), code);
        // The output is only checked on success; nothing is promised about its contents after a
        // failure.
        if (code == KV_OK)
            QCOMPARE(out, result);
    }

    void moduleChecksum_data()
    {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<uint>("checksum");
        // The first 12 bytes are not summed. With nothing added, the final XOR cancels the
        // starting value and gives 0.
        QTest::newRow("header only") << QByteArray(12, char(0x55)) << 0u;
        QTest::newRow("one word") << QByteArray(12, '\0') + hex("01000000") << 1u;
        // A trailing half word is padded with zeros and read little-endian: 01 02 becomes 0x0201.
        QTest::newRow("partial word padded") << QByteArray(12, '\0') + hex("0102") << 0x0201u;
        // 0xDEADC0DE + 0x21523F22 wraps to 0x00000000, XOR 0xDEADC0DE
        QTest::newRow("wraps") << QByteArray(12, '\0') + hex("223F5221") << 0xDEADC0DEu;
    }
    void moduleChecksum()
    {
        QFETCH(QByteArray, image);
        QFETCH(uint, checksum);
        QCOMPARE(uint(moduleImageChecksum(image)), checksum);
    }

    void firmwareChecks()
    {
        QCOMPARE(firmwareCrc16("123456789"), quint16(0x29B1));
        // Passing an earlier result as the second argument continues the CRC, so "1234" then
        // "56789" equals "123456789" in one call.
        QCOMPARE(firmwareCrc16("56789", firmwareCrc16("1234")), quint16(0x29B1)); // carried on
        QCOMPARE(firmwareSegment(0), quint16(0x0200));
        QCOMPARE(firmwareSegment(3), quint16(0x0216));
        // Segment 3 maps above segment 4, so the mapping is not a plain increasing step.
        QCOMPARE(firmwareSegment(4), quint16(0x0207));
    }

    void tunnelSequenceWraps()
    {
        // The sequence counter persists between calls. Each call returns the current value and
        // then advances it as an 8-bit number, so 255 is followed by 0.
        setTunnelSequence(254);
        QCOMPARE(int(nextTunnelSequence()), 254);
        QCOMPARE(int(nextTunnelSequence()), 255);
        QCOMPARE(int(nextTunnelSequence()), 0);
        QCOMPARE(int(nextTunnelSequence()), 1);
    }

    void identifierAndCode_data()
    {
        QTest::addColumn<QByteArray>("service");
        QTest::addColumn<int>("manufacturer");
        QTest::addColumn<int>("sw");
        QTest::addColumn<int>("hw");
        QTest::addColumn<int>("id");
        QTest::addColumn<int>("code");
        // Rows vary the VU facts (manufacturer, sw, hw). Among them, only manufacturer 1 with sw
        // 152 and hw 1 reads the identifier low byte first; every other row reads it high byte
        // first.
        QTest::newRow("read answer") << hex("62F19001") << 1 << 340 << 5 << 0xF190 << 0;
        QTest::newRow("new write answer") << hex("6E0401") << 1 << 340 << 5 << 0x0401 << 0;
        QTest::newRow("old write answer low first") << hex("6E0104") << 1 << 152 << 1 << 0x0401 << 0;
        QTest::newRow("old sw, new hw") << hex("6E0104") << 1 << 152 << 2 << 0x0104 << 0;
        QTest::newRow("old write, family 2") << hex("6E0104") << 2 << 0 << 0 << 0x0104 << 0;
        // A negative answer yields identifier 0, and its code is the third byte (0x31 here).
        QTest::newRow("negative 3 bytes") << hex("7F2231") << 1 << 340 << 5 << 0 << 0x31;
        QTest::newRow("negative 4 bytes") << hex("7F223100") << 1 << 340 << 5 << 0 << 1;
        // Two bytes are too short for an identifier, so both results are 0.
        QTest::newRow("two bytes") << hex("6201") << 1 << 340 << 5 << 0 << 0;
    }
    void identifierAndCode()
    {
        QFETCH(QByteArray, service);
        QFETCH(int, manufacturer);
        QFETCH(int, sw);
        QFETCH(int, hw);
        QFETCH(int, id);
        QFETCH(int, code);
        QCOMPARE(answerIdentifier(service, VuFacts{manufacturer, sw, hw}), id);
        QCOMPARE(answerCode(service), code);
    }

    void parseMatchesInOrder()
    {
        // three requests outstanding; answers to the second, then an unnumbered negative one
        std::deque<std::unique_ptr<LinkResult>> outstanding;
        outstanding.push_back(pending(0x0401));
        outstanding.push_back(pending(0x0402));
        outstanding.push_back(pending(0x0403));
        const QByteArray a = hex("80F0EE0462040207");
        // char() keeps the low byte of the sum: 0x2D1 becomes 0xD1.
        QByteArray buffer = a + char(0x80 + 0xF0 + 0xEE + 4 + 0x62 + 0x04 + 0x02 + 0x07) +
                            hex("80F0EE037F2231") + char(0x80 + 0xF0 + 0xEE + 3 + 0x7F + 0x22 + 0x31);
        std::vector<std::unique_ptr<LinkResult>> delivered;
        // Matching is by identifier in queue order. Records ahead of the matched one are delivered
        // as timed out, and the negative answer, which has no identifier, takes the oldest record
        // left.
        parseAnswers(buffer, 0, VuFacts{1, 340, 5}, outstanding, delivered);
        QVERIFY(buffer.isEmpty());
        QVERIFY(outstanding.empty());
        QCOMPARE(delivered.size(), size_t(3));
        QCOMPARE(delivered[0]->value, 0x0401); // skipped by the answer to 0x0402
        QCOMPARE(delivered[0]->code, int(KV_ERROR_TIMEDOUT));
        QCOMPARE(delivered[1]->value, 0x0402);
        QCOMPARE(delivered[1]->code, 0);
        QCOMPARE(delivered[1]->answer, hex("62040207"));
        QCOMPARE(delivered[2]->value, 0x0403); // negative answer: the oldest outstanding
        QCOMPARE(delivered[2]->code, 0x31);
    }

    void parseUnmatchedAndPartial()
    {
        std::deque<std::unique_ptr<LinkResult>> outstanding;
        outstanding.push_back(pending(0x0401));
        // The answer carries identifier 0x0999, which is not outstanding.
        QByteArray frame = hex("80F0EE03620999");
        frame.append(char(0x80 + 0xF0 + 0xEE + 3 + 0x62 + 0x09 + 0x99));
        // Four bytes are a header whose three-byte payload and sum have not yet arrived; they must
        // stay in the buffer for the next call.
        QByteArray buffer = frame + frame.left(4); // a second frame still arriving
        std::vector<std::unique_ptr<LinkResult>> delivered;
        // The unmatched answer clears the whole queue, timing out 0x0401, and arrives in a fresh
        // record that records channel 1.
        parseAnswers(buffer, 1, VuFacts{2, 0, 0}, outstanding, delivered);
        QCOMPARE(buffer, frame.left(4));
        QCOMPARE(delivered.size(), size_t(2));
        QCOMPARE(delivered[0]->code, int(KV_ERROR_TIMEDOUT)); // dropped on the way
        QCOMPARE(delivered[1]->value, 0);                     // fresh record, ignored upstream
        QCOMPARE(delivered[1]->channel, 1);
    }

    void parseCorrupt_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<bool>("cleared");
        QByteArray good = hex("80F0EE03620401");
        good.append(char(0x80 + 0xF0 + 0xEE + 3 + 0x62 + 0x04 + 0x01));
        QTest::newRow("wrong first byte") << hex("00") + good << true;
        // The original sum byte still fits because addition does not depend on order. Only the
        // swapped address bytes make this frame wrong.
        QTest::newRow("wrong address") << hex("80EEF003620401") + good.right(1) << true;
        // A zero length byte is rejected even though a good frame follows it.
        QTest::newRow("zero length") << hex("80F0EE0000") + good << true;
        QByteArray badSum = good;
        // Index 7 is the sum byte, after 3 address bytes, the length byte and 3 payload bytes.
        badSum[7] = char(badSum.at(7) + 1);
        // Each corrupt row is followed by a good frame, which is lost as well because the whole
        // buffer is emptied.
        QTest::newRow("checksum") << badSum + good << true;
        // Four bytes are too few to judge, so the buffer is left as it was, waiting for more data.
        QTest::newRow("short header") << good.left(4) << false;
    }
    void parseCorrupt()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(bool, cleared);
        std::deque<std::unique_ptr<LinkResult>> outstanding;
        outstanding.push_back(pending(0x0401));
        std::vector<std::unique_ptr<LinkResult>> delivered;
        const QByteArray before = buffer;
        parseAnswers(buffer, 0, VuFacts{1, 340, 5}, outstanding, delivered);
        // a corrupt buffer is emptied whole, never resynchronised byte by byte
        QCOMPARE(buffer.isEmpty(), cleared);
        if (!cleared)
            QCOMPARE(buffer, before);
        // Corrupt input delivers nothing and does not time out the outstanding record.
        QVERIFY(delivered.empty());
        QCOMPARE(outstanding.size(), size_t(1));
    }

    void baudTable_data()
    {
        QTest::addColumn<int>("hw");
        QTest::addColumn<int>("baud");
        for (auto [hw, baud] : {std::pair{100, 9600},
                                {21, 57600},
                                {20, 57600},
                                {23, 57600},
                                {1, 9600},
                                {-1, 9600},
                                {5, 115200},
                                {10, 115200},
                                {12, 115200},
                                {2, 115200},
                                {24, 115200},
                                {13, 115200}})
            QTest::addRow("hw %d", hw) << hw << baud;
    }
    void baudTable()
    {
        QFETCH(int, hw);
        QFETCH(int, baud);
        QCOMPARE(baudForHardware(hw), baud);
    }

    void identificationFormats()
    {
        // 32-bit little-endian number, three BCD bytes, a hex byte
        QCOMPARE(extendedSerial(hex("39300000") + hex("120705") + hex("FA")),
                 QStringLiteral("00012345/12 07/05/FA"));
        // Empty input still yields the full pattern, filled with zeros.
        QCOMPARE(extendedSerial(QByteArray()), QStringLiteral("00000000/00 00/00/00"));
        QCOMPARE(answerValue(hex("622001050000")), 5);
        // Value bytes after the service byte and identifier are read little-endian whatever their
        // count: 05 00 00 and 05 00 both give 5.
        QCOMPARE(answerValue(hex("6220010500")), 5);
        // Four 0xFF bytes read as a signed 32-bit value, giving -1.
        QCOMPARE(answerValue(hex("622001FFFFFFFF")), -1);
        // 2024-02-29 13:45:30: seconds*4, minutes, hours, month, (day-1)*4+1, years since 1985
        const QByteArray clock =
            hex("620BF9") + char(30 * 4) + char(45) + char(13) + char(2) + char(28 * 4 + 1) + char(39);
        // Worked values: (29 - 1) * 4 + 1 = 113 for the day and 2024 - 1985 = 39 for the year.
        QCOMPARE(vuClock(clock),
                 QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30), Qt::UTC).toSecsSinceEpoch());
        // Seven bytes are fewer than the nine a clock answer needs, so the result is 0.
        QCOMPARE(vuClock(hex("620BF900000000")), 0);     // short
        QCOMPARE(vuClock(hex("620BF9000000FF0527")), 0); // month 255
        QCOMPARE(swapIdentifier(hex("222001")), hex("220120"));
        // Only the two bytes after the service byte swap places. The bytes after them keep their
        // order.
        QCOMPARE(swapIdentifier(hex("2E770100002580")), hex("2E017700002580"));
        // A two-byte request has no identifier to swap and comes back unchanged.
        QCOMPARE(swapIdentifier(hex("1081")), hex("1081"));
        // Text stops at the first NUL byte.
        QCOMPARE(answerText(QByteArray("ABC\0DEF", 7)), QStringLiteral("ABC"));
    }

    void tripleDesVector()
    {
        // NIST SP 800-67 example: three independent keys, "The qufc"
        const QByteArray key = hex("0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123");
        // The key is 24 bytes and the block 8 bytes; encrypting one block returns one block.
        QCOMPARE(tripledes::encryptBlock(hex("5468652071756663"), key), hex("A826FD8CE53B855F"));
        // A block shorter than 8 bytes yields an empty result.
        QVERIFY(tripledes::encryptBlock(hex("54686520717566"), key).isEmpty());
        // A 16-byte key is rejected with an empty result.
        QVERIFY(tripledes::encryptBlock(hex("5468652071756663"), key.left(16)).isEmpty());
    }

    void portCandidates_data()
    {
        QTest::addColumn<quint16>("vendor");
        QTest::addColumn<bool>("bluetooth");
        QTest::addColumn<bool>("checkAll");
        QTest::addColumn<bool>("candidate");
        // Vendor 0x0403 is a candidate even without checkAll. Other vendors need checkAll, and a
        // Bluetooth port is refused even with it.
        QTest::newRow("ftdi") << quint16(0x0403) << false << false << true;
        QTest::newRow("other, only ftdi") << quint16(0x067B) << false << false << false;
        QTest::newRow("other, check all") << quint16(0x067B) << false << true << true;
        QTest::newRow("bluetooth, check all") << quint16(0) << true << true << false;
    }
    void portCandidates()
    {
        QFETCH(quint16, vendor);
        QFETCH(bool, bluetooth);
        QFETCH(bool, checkAll);
        QFETCH(bool, candidate);
        SerialDevice device;
        device.vendorId = vendor;
        device.bluetooth = bluetooth;
        QCOMPARE(isCandidatePort(device, checkAll), candidate);
    }

    void portDescriptions()
    {
        // A trailing "(portName)" is stripped, leaving the space before it, and a fixed vendor
        // label is prefixed.
        QCOMPARE(portDescription(QStringLiteral("USB Serial Port (ttyUSB0)"), QStringLiteral("ttyUSB0")),
                 QStringLiteral("FTDI USB Serial Port "));
        // When stripping would leave nothing, the text is kept whole.
        QCOMPARE(portDescription(QStringLiteral("(ttyUSB0)"), QStringLiteral("ttyUSB0")),
                 QStringLiteral("FTDI (ttyUSB0)"));
        QCOMPARE(portDescription(QStringLiteral("Cable"), QStringLiteral("ttyUSB0")),
                 QStringLiteral("FTDI Cable"));
    }

    void portScanAddsAndRemoves()
    {
        SerialDevice a;
        a.instanceId = QStringLiteral("A");
        a.portName = QStringLiteral("ttyUSB0");
        a.path = QStringLiteral("/dev/ttyUSB0");
        a.friendlyName = QStringLiteral("FT232R (ttyUSB0)");
        a.vendorId = 0x0403;
        // b copies a's port name and friendly name and differs only in instance id and path.
        // Records must therefore be told apart by something other than the port name.
        SerialDevice b = a;
        b.instanceId = QStringLiteral("B");
        b.path = QStringLiteral("/dev/ttyUSB1");
        QList<SerialPortRecord> ports, added, removed;
        // ports carries state between scans, and added and removed are only appended to, so the
        // test clears them between calls.
        scanSerialPorts(ports, added, removed, false, {a, b});
        QCOMPARE(added.size(), 2);
        QCOMPARE(ports.size(), 2);
        QCOMPARE(ports[0].priority, 2);
        // Both values come from device a, the vendor 0x0403 port.
        QCOMPARE(ports[0].kind, 2);
        added.clear();
        // B is already known, so only the vanished A is reported.
        scanSerialPorts(ports, added, removed, false, {b});
        QCOMPARE(added.size(), 0);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0].instanceId, QStringLiteral("A"));
        removed.clear();
        // A returns as a new record and is reported as added again.
        scanSerialPorts(ports, added, removed, false, {a, b}); // comes back: a new record
        QCOMPARE(added.size(), 1);
        QCOMPARE(added[0].path, QStringLiteral("/dev/ttyUSB0"));
        QCOMPARE(removed.size(), 0);
        QCOMPARE(ports.size(), 2);
    }

    // --port: a path the scan lists is marked rather than doubled (also through a symbolic
    // link), one it does not list becomes a port while it exists, and a named port is tried
    // even where the candidate rule would skip it (no FTDI vendor, checkAll off).
    void givenPorts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString listedPath = dir.filePath(QStringLiteral("ttyUSB7"));
        const QString ptyPath = dir.filePath(QStringLiteral("pts5"));
        // Empty files stand in for device nodes, because addGivenPorts checks that a path exists.
        for (const QString &path : {listedPath, ptyPath}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString link = dir.filePath(QStringLiteral("by-id-adapter"));
        // The symbolic link resolves to the listed path, so it must mark that entry rather than
        // add a second one.
        QVERIFY(QFile::link(listedPath, link));

        SerialDevice listed;
        listed.instanceId = QStringLiteral("USB\\VID_1A86&PID_7523\\x");
        listed.portName = QStringLiteral("ttyUSB7");
        listed.path = listedPath;
        listed.vendorId = 0x1a86;
        QList<SerialDevice> present{listed};
        // The path that does not exist is dropped without a record.
        addGivenPorts(present, {link, ptyPath, dir.filePath(QStringLiteral("absent"))});
        QCOMPARE(present.size(), 2);
        QVERIFY(present[0].given);
        // Paths are compared in canonical form because the temporary directory may itself lie
        // behind a symbolic link.
        QCOMPARE(present[1].path, QFileInfo(ptyPath).canonicalFilePath());
        QVERIFY(present[1].given);

        QList<SerialPortRecord> ports, added, removed;
        scanSerialPorts(ports, added, removed, false, present);
        // The listed device has vendor 0x1a86 and checkAll is off, yet it is added because it is
        // given.
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[0].instanceId, listed.instanceId);
        QCOMPARE(added[1].path, QFileInfo(ptyPath).canonicalFilePath());

        // The pseudo-terminal goes away (the simulator ended): its link goes with it.
        QVERIFY(QFile::remove(ptyPath));
        present = {listed};
        // The removed pseudo-terminal no longer exists, so it is not re-added, and the next scan
        // reports its record as removed.
        addGivenPorts(present, {link, ptyPath});
        added.clear();
        scanSerialPorts(ports, added, removed, false, present);
        QCOMPARE(added.size(), 0);
        QCOMPARE(removed.size(), 1);
        // The expected path is built from the canonical directory, since a deleted file has no
        // canonical path of its own.
        QCOMPARE(removed[0].path, QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/pts5"));
    }

    void bluetoothNames()
    {
        // Two name patterns classify as 0 and 1; any other name gives -1.
        QCOMPARE(btaddress::classifyName(QStringLiteral("MIRAVO_BT 12")), 0);
        QCOMPARE(btaddress::classifyName(QStringLiteral("MIRAVO_BT MIRAVO")), 0);
        QCOMPARE(btaddress::classifyName(QStringLiteral("MIRAVO VU")), 1);
        QCOMPARE(btaddress::classifyName(QStringLiteral("Headset")), -1);
        QCOMPARE(btaddress::addressText(0x001122334455ull, false), QString::number(0x001122334455ull));
        // With the flag set, 0x0010000000000000 is added to the address before it is printed in
        // decimal.
        QCOMPARE(btaddress::addressText(0x001122334455ull, true), QString::number(0x0010001122334455ull));
        // The 48-bit address is shown as six colon-separated hex pairs.
        QCOMPARE(btaddress::displayName(0x001122334455ull), QStringLiteral("Bluetooth 00:11:22:33:44:55"));
        quint64 value = 0;
        QVERIFY(btaddress::parseAddressText(QStringLiteral("73588229205"), value));
        QCOMPARE(value, quint64(73588229205ull));
        // Only plain unsigned decimal text parses, so a device path or a negative number is
        // refused.
        QVERIFY(!btaddress::parseAddressText(QStringLiteral("/dev/ttyUSB0"), value));
        QVERIFY(!btaddress::parseAddressText(QStringLiteral("-5"), value));
    }

    void bluetoothPass()
    {
        struct Sink : BluetoothSearchSink
        {
            QStringList events;
            void bluetoothDeviceFound(const QString &name, const QString &address) override
            {
                events << QStringLiteral("+%1 %2").arg(address, name);
            }
            void bluetoothDeviceLost(const QString &address) override
            {
                events << QStringLiteral("-%1").arg(address);
            }
        } sink;
        // known holds the devices seen by earlier passes. Each pass reports a device when it first
        // appears and reports it lost when it is missing.
        BluetoothDevices known;
        applyBluetoothPass(known, {{QStringLiteral("1"), QStringLiteral("Bluetooth A")}}, sink);
        applyBluetoothPass(known,
                           {{QStringLiteral("1"), QStringLiteral("Bluetooth A")},
                            {QStringLiteral("2"), QStringLiteral("Bluetooth B")}},
                           sink);
        // Device 2 is still present and produces no new event, while device 1 is missing and is
        // reported lost once.
        applyBluetoothPass(known, {{QStringLiteral("2"), QStringLiteral("Bluetooth B")}}, sink);
        QCOMPARE(sink.events, QStringList({QStringLiteral("+1 Bluetooth A"), QStringLiteral("+2 Bluetooth B"),
                                           QStringLiteral("-1")}));
    }
};

// The test runs without a GUI application object. The moc include that follows is needed because
// the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(LinkFramesTest)
#include "tst_linkframes.moc"
