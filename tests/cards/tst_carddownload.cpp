// The workshop card download decoder and korvanctl card show, over generated downloads.
#include <QtTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "carddownload.h"
#include "pcscdprocess.h"

using namespace Qt::StringLiterals;

namespace {

// 2026-03-15T10:20:32Z, the generator's first calibration time.
constexpr quint32 BaseTime = 1773570032;

} // namespace

// Each test builds a download with the gencard.py options it needs, through PcscdProcess, then
// checks what decodeCardDownload, the record converters and the display helpers make of it, or
// what korvanctl card show prints for the same file.
class tst_carddownload : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Counts files made so far, so each download gets its own name in m_dir and no row's file
    // overwrites another's.
    int m_files = 0;

    // A download written by gencard.py with the given options.
    QByteArray generated(const QStringList &arguments)
    {
        PcscdProcess tools;
        const QString path = m_dir.filePath(u"card%1.bin"_s.arg(m_files++));
        // On failure the warning carries the tool's error text and an empty array comes back;
        // decoding an empty download gives NotWorkshopCard, so the row fails on its comparison
        // instead of going on with a half-made card.
        if (!tools.generateCard(path, arguments)) {
            qWarning("%s", qPrintable(tools.errorString()));
            return {};
        }
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // Same naming as generated(), but hands back the path for korvanctl to read itself; an empty
    // path means the generator failed.
    QString generatedPath(const QStringList &arguments)
    {
        PcscdProcess tools;
        const QString path = m_dir.filePath(u"card%1.bin"_s.arg(m_files++));
        return tools.generateCard(path, arguments) ? path : QString();
    }

    // Starts korvanctl from the test's own directory, waits up to 30 seconds, and returns its exit
    // code with everything it wrote to standard output; standard error is read only when a buffer
    // is given.
    static std::pair<int, QByteArray> korvanctl(const QStringList &args, QByteArray *errors = nullptr)
    {
        QProcess process;
        process.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s, args);
        process.waitForFinished(30000);
        if (errors)
            *errors = process.readAllStandardError();
        return {process.exitCode(), process.readAllStandardOutput()};
    }

  private slots:
    // newestFirst lists slot indexes from the newest calibration to the oldest, as ::newestFirst()
    // orders them.
    void calibrationSlots_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<int>>("newestFirst"); // slot indexes

        // With no slots there is nothing to order, so the list is empty rather than an error.
        QTest::newRow("0 slots") << QStringList{"--slots", "0"} << QList<int>{};
        QTest::newRow("1 slot") << QStringList{"--slots", "1"} << QList<int>{0};
        QTest::newRow("3 slots") << QStringList{"--slots", "3"} << QList<int>{2, 1, 0};
        // 88 slots, newest first: 87, 86, … 0.
        QList<int> all88;
        for (int i = 87; i >= 0; --i)
            all88 << i;
        QTest::newRow("88 slots") << QStringList{"--slots", "88"} << all88;
        // Unused slots are not calibrations.
        QTest::newRow("2 of 5 used") << QStringList{"--slots", "5", "--used", "2"} << QList<int>{1, 0};
        // Three slots in the file but a total of 0, so none of them counts as a calibration.
        QTest::newRow("total 0 with 3 slots") << QStringList{"--slots", "3", "--used", "0"} << QList<int>{};
        // The total counts every calibration ever made: a full, wrapped file.
        QTest::newRow("wrapped") << QStringList{"--slots", "3", "--total", "500", "--pointer", "0"}
                                 << QList<int>{0, 2, 1};
        // A pointer of 9 on three slots gives the same order as a file with no pointer set: 2, 1,
        // 0.
        QTest::newRow("pointer past the last slot")
            << QStringList{"--slots", "3", "--pointer", "9"} << QList<int>{2, 1, 0};
    }
    // The generator fills slot i with values derived from i, so each field proves the slot was
    // read from its own bytes and not from a neighbour's.
    void calibrationSlots()
    {
        QFETCH(QStringList, options);
        QFETCH(QList<int>, newestFirst);
        const QByteArray download = generated(options);
        QVERIFY(!download.isEmpty());
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(download, card), CardDecodeError::None);
        // The leading :: reaches the free function, which the QFETCH variable of the same name
        // hides inside this method.
        QCOMPARE(::newestFirst(card), newestFirst);
        // Every slot decoded from its own 105 bytes: slot i holds calibration number i.
        for (int i = 0; i < card.calibrations.size(); ++i) {
            const CardCalibration &c = card.calibrations.at(i);
            // The VIN is "XTA" plus 2101000 + i padded to 14 digits; slot 2 gives
            // "XTA00000002101002", which cardShow also expects.
            QCOMPARE(c.vin, u"XTA%1"_s.arg(2101000 + i, 14, 10, QLatin1Char('0')));
            // purpose cycles 1 to 4: slot 0 gives 1, slot 5 gives 2.
            QCOMPARE(c.purpose, i % 4 + 1);
            QCOMPARE(c.w, 8000 + i);
            QCOMPARE(c.l, 25600 + i);
            // One day (86400 s) per slot after BaseTime: slot 1's old time is BaseTime + 86400.
            QCOMPARE(c.oldTime, BaseTime + quint32(i) * 86400);
            QCOMPARE(c.vuPartNumber, u"MRV-%1-PN"_s.arg(i, 3, 10, QLatin1Char('0')));
            QCOMPARE(c.sensorSerial.size(), 8);
        }
    }

    // The card made with no options: its identification record decoded, and the same values turned
    // into a database row.
    void identification()
    {
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(generated({}), card), CardDecodeError::None);
        const CardIdentification &id = card.identification;
        QCOMPARE(id.issuingState, 0x2F);
        QCOMPARE(id.cardNumber, u"RUW0000000012300"_s);
        // Names lose their padding.
        QCOMPARE(id.workshopName, u"Test Workshop One"_s);
        QCOMPARE(id.workshopAddress, u"1 Example Street, Testtown"_s);
        QCOMPARE(id.holderSurname, u"Testmaster"_s);
        QCOMPARE(id.holderFirstNames, u"Ivan Petrovich"_s);
        // 330 days after BaseTime, which is 2027-02-08T10:20:32Z, the expiry cardShow prints.
        QCOMPARE(id.expiryDate, BaseTime + 330 * 86400);
        // The row holds the card number, workshop name and address and the holder's two names, in
        // that order.
        const cardrecord row = toCardRecord(id);
        QCOMPARE(row, (cardrecord{u"RUW0000000012300"_s, u"Test Workshop One"_s,
                                  u"1 Example Street, Testtown"_s, u"Testmaster"_s, u"Ivan Petrovich"_s}));
    }

    // 0 and 0xFFFFFFFF are "no time"; a new time that is none takes the old time in the
    // stored record. Odometers 0xFFFFFF read as 0.
    void invalidValues_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<quint32>("oldTime");
        QTest::addColumn<quint32>("newTime");
        // What the database row keeps for the new time after the fallback to the old time.
        QTest::addColumn<qint32>("storedNewTime");
        QTest::addColumn<int>("oldOdometer");

        QTest::newRow("valid") << QStringList{} << BaseTime << BaseTime + 3600 << qint32(BaseTime + 3600)
                               << 7;
        // The decoded new time reads 0, and the stored row takes BaseTime, the old time, in its
        // place.
        QTest::newRow("new time ffffffff")
            << QStringList{"--new-time", "ffffffff"} << BaseTime << 0u << qint32(BaseTime) << 7;
        QTest::newRow("new time 0") << QStringList{"--new-time", "0"} << BaseTime << 0u << qint32(BaseTime)
                                    << 7;
        // When both times are "no time", the decoded and the stored values are all 0.
        QTest::newRow("both times ffffffff")
            << QStringList{"--new-time", "ffffffff", "--old-time", "ffffffff"} << 0u << 0u << 0 << 7;
        // An old odometer of 0xFFFFFF decodes as 0, and both times stay valid.
        QTest::newRow("odometer ffffff") << QStringList{"--odometer-old", "0xFFFFFF"} << BaseTime
                                         << BaseTime + 3600 << qint32(BaseTime + 3600) << 0;
    }
    // Each row reads a single slot; its options come after "--slots 1" in the generator's argument
    // list.
    void invalidValues()
    {
        QFETCH(QStringList, options);
        QFETCH(quint32, oldTime);
        QFETCH(quint32, newTime);
        QFETCH(qint32, storedNewTime);
        QFETCH(int, oldOdometer);
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(generated(QStringList{"--slots", "1"} + options), card),
                 CardDecodeError::None);
        const CardCalibration &c = card.calibrations.at(0);
        QCOMPARE(c.oldTime, oldTime);
        QCOMPARE(c.newTime, newTime);
        QCOMPARE(c.oldOdometer, oldOdometer);
        const cardcalibrationrecord row = toCardCalibrationRecord(u"X"_s, c);
        QCOMPARE(row.newTimeValue, storedNewTime);
        // The old time is stored as a signed 32-bit value; BaseTime lies below 2^31, so it keeps
        // its value.
        QCOMPARE(row.oldTimeValue, qint32(oldTime));
        QCOMPARE(row.oldOdometerValue, oldOdometer);
    }

    // The registration number's code-page byte picks the ISO/IEC 8859 part; 0 and 10 and above
    // are read as part 1.
    void codePages_data()
    {
        // usedPage is the ISO/IEC 8859 part the decoder reports in vrnCodePage after any fallback.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("written"); // encoded by the generator in that page
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<int>("usedPage");

        QTest::newRow("8859-1") << 1 << u"ÄB 123"_s << u"ÄB 123"_s << 1;
        QTest::newRow("8859-5 Cyrillic") << 5 << u"А123ВС77"_s << u"А123ВС77"_s << 5;
        QTest::newRow("8859-7 Greek") << 7 << u"ΑΒΓ 123"_s << u"ΑΒΓ 123"_s << 7;
        // Byte 0xC9 is "É" in part 1, "Щ" in part 5: part 1 it must be.
        QTest::newRow("page 0") << 0 << u"É1"_s << u"É1"_s << 1;
        // Byte 0xA1 is "Ą" in part 10 but read as part 1: "¡".
        QTest::newRow("page 10") << 10 << u"Ą1"_s << u"¡1"_s << 1;
        // Page 200 falls back to part 1 just as page 0 does, so É survives.
        QTest::newRow("page 200") << 200 << u"É1"_s << u"É1"_s << 1;
    }
    // The registration number is written by the generator in the row's page, then read back with
    // whatever part the decoder picked.
    void codePages()
    {
        QFETCH(int, page);
        QFETCH(QString, written);
        QFETCH(QString, decoded);
        QFETCH(int, usedPage);
        CardDownloadContents card;
        QCOMPARE(
            decodeCardDownload(
                generated({"--slots", "1", "--vrn-codepage", QString::number(page), "--vrn", written}), card),
            CardDecodeError::None);
        QCOMPARE(card.calibrations.at(0).vrn, decoded);
        QCOMPARE(card.calibrations.at(0).vrnCodePage, usedPage);
    }

    // stored is the row's vuSerialNumber, upper-case hex of the eight card bytes. shown is that
    // text after serialDisplay: the first four bytes as a big-endian decimal, then bytes 5 and 6
    // as hex joined by a space, then bytes 7 and 8 as hex, with slashes between the groups.
    void serialNumber_data()
    {
        QTest::addColumn<QString>("bytes"); // as the card holds them
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");

        // 0x00BC614E is 12345678, so "00BC614E0324064D" shows as "12345678/03 24/06/4D".
        QTest::newRow("typical") << u"00BC614E0324064D"_s << u"00BC614E0324064D"_s
                                 << u"12345678/03 24/06/4D"_s;
        // The largest first part, 0xFFFFFFFF, shows as 4294967295 in full.
        QTest::newRow("largest number")
            << u"FFFFFFFF12990AFF"_s << u"FFFFFFFF12990AFF"_s << u"4294967295/12 99/0A/FF"_s;
        QTest::newRow("zeros") << u"0000000000000000"_s << u"0000000000000000"_s << u"00000000/00 00/00/00"_s;
    }
    void serialNumber()
    {
        QFETCH(QString, bytes);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(generated({"--slots", "1", "--vu-serial", bytes}), card),
                 CardDecodeError::None);
        const cardcalibrationrecord row = toCardCalibrationRecord(u"X"_s, card.calibrations.at(0));
        QCOMPARE(row.vuSerialNumber, stored);
        QCOMPARE(serialDisplay(row.vuSerialNumber), shown);
        // Text that is no serial (a record from elsewhere) is shown as it is.
        QCOMPARE(serialDisplay(u"12345"_s), u"12345"_s);
        // Sixteen characters that are not all hex are shown as they are.
        QCOMPARE(serialDisplay(u"00BC614E032406ZZ"_s), u"00BC614E032406ZZ"_s);
    }

    // Whatever the bytes, the decoder answers with an error and reads nothing past a record.
    void badInput_data()
    {
        // Each row pairs a broken input with the error the decoder must answer.
        QTest::addColumn<QByteArray>("download");
        QTest::addColumn<CardDecodeError>("error");

        // An empty input counts as not a workshop card, not as truncated.
        QTest::newRow("empty") << QByteArray() << CardDecodeError::NotWorkshopCard;
        QTest::newRow("record past the end") << generated({"--cut", "10"}) << CardDecodeError::Truncated;
        // Three bytes of a valid download: the first record's head is incomplete.
        QTest::newRow("header cut") << generated({}).left(3) << CardDecodeError::Truncated;
        QTest::newRow("driver card") << generated({"--kind", "driver"}) << CardDecodeError::NotWorkshopCard;
        QTest::newRow("identification short")
            << generated({"--short-identification"}) << CardDecodeError::ShortFile;
        // A vehicle-unit download: service 0x76 answers, no card records.
        QTest::newRow("vehicle unit download")
            << QByteArray::fromHex("760601000102030405060708090a0b0c0d0e0f") << CardDecodeError::Truncated;
        // A download built record by record: 211 bytes of a generated download from offset 5 as
        // record 0x0520, then a calibration file 0x050A of only 2 bytes.
        QByteArray headless;
        appendCardRecord(headless, 0x0520, 0, generated({}).mid(5, 211));
        appendCardRecord(headless, 0x050A, 0, QByteArray::fromHex("0001"));
        QTest::newRow("calibration file of 2 bytes") << headless << CardDecodeError::ShortFile;
    }
    // totalNumber is set to 77 beforehand, so any write by a failing decode shows up in the last
    // comparison.
    void badInput()
    {
        QFETCH(QByteArray, download);
        QFETCH(CardDecodeError, error);
        CardDownloadContents card;
        card.totalNumber = 77;
        QCOMPARE(decodeCardDownload(download, card), error);
        QCOMPARE(card.totalNumber, 77); // left untouched
    }

    // A slot cut short at the end of the file is not read; the whole ones before it are.
    void partialSlot()
    {
        // The generated download is split into its records and put back together unchanged, except
        // for the calibration file.
        QList<CardFileRecord> records;
        QVERIFY(parseCardDownload(generated({"--slots", "3"}), records));
        QByteArray download;
        for (const CardFileRecord &r : std::as_const(records))
            appendCardRecord(download, r.fileId, r.type,
                             r.fileId == 0x050A ? r.data.left(3 + 2 * 105 + 50) : r.data);
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(download, card), CardDecodeError::None);
        QCOMPARE(card.calibrations.size(), 2);
        // The total comes from the file head, so it stays 3 even though only two slots are
        // decoded.
        QCOMPARE(card.totalNumber, 3);
    }

    // korvanctl prints one JSON object per line: the card first, then one per calibration.
    void cardShow()
    {
        const QString path = generatedPath({"--slots", "3", "--new-time", "ffffffff"});
        QVERIFY(!path.isEmpty());
        const auto [code, output] = korvanctl({"card", "show", path});
        QCOMPARE(code, 0);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // One card line plus three calibration lines.
        QCOMPARE(lines.size(), 4);
        const QJsonObject card = QJsonDocument::fromJson(lines.at(0)).object();
        QCOMPARE(card.value("type").toString(), u"card"_s);
        QCOMPARE(card.value("cardNumber").toString(), u"RUW0000000012300"_s);
        QCOMPARE(card.value("issuingState").toInt(), 0x2F);
        QCOMPARE(card.value("holderSurname").toString(), u"Testmaster"_s);
        QCOMPARE(card.value("expiry").toString(), u"2027-02-08T10:20:32Z"_s);
        const QStringList keys = {
            "type",         "cardNumber",      "issuingState",  "validFrom",       "expiry",
            "workshopName", "workshopAddress", "holderSurname", "holderFirstNames"};
        // Only the number of keys is checked against the list, not the names.
        QCOMPARE(card.keys().size(), keys.size());

        // Newest first: slots 2, 1, 0.
        QStringList vins;
        for (int i = 1; i < 4; ++i)
            vins << QJsonDocument::fromJson(lines.at(i)).object().value("vin").toString();
        QCOMPARE(vins, (QStringList{"XTA00000002101002", "XTA00000002101001", "XTA00000002101000"}));
        const QJsonObject oldest = QJsonDocument::fromJson(lines.at(3)).object();
        QCOMPARE(oldest.value("type").toString(), u"calibration"_s);
        // Slot 0's old time is BaseTime itself.
        QCOMPARE(oldest.value("oldTime").toString(), u"2026-03-15T10:20:32Z"_s);
        // A new time of 0xFFFFFFFF comes out as JSON null, not as a date.
        QVERIFY(oldest.value("newTime").isNull());
        QCOMPARE(oldest.value("vrn").toString(), u"AB000CD"_s);
        QCOMPARE(oldest.value("vuSerial").toString(), u"12345600/03 24/06/4D"_s);
        QCOMPARE(oldest.value("tyreSize").toString(), u"315/80 R22.5"_s);
        QCOMPARE(oldest.value("generation").toInt(), 1);
        // Every first-generation calibration line has 20 keys.
        QCOMPARE(oldest.keys().size(), 20);
    }

    // Both applications: one calibration in both is shown once, from the second.
    void secondGeneration()
    {
        // Three first-generation slots and three second-generation ones; one calibration is shared
        // by both.
        CardDownloadContents card;
        QCOMPARE(
            decodeCardDownload(generated({"--slots", "3", "--gen2-slots", "3", "--gen2-shared", "1"}), card),
            CardDecodeError::None);
        QVERIFY(card.hasSecondGeneration);
        QCOMPARE(card.calibrations.size(), 3);
        QCOMPARE(card.calibrations2.size(), 3);
        const QList<CardCalibration> all = cardCalibrations(card);
        QStringList seen;
        for (const CardCalibration &c : all)
            seen << u"%1:%2"_s.arg(c.generation).arg(c.vin.right(3));
        // Second-generation calibrations come first, and the shared one appears as "2:000";
        // first-generation slot 0, its copy, is left out, so five entries are listed instead of
        // six.
        QCOMPARE(seen, (QStringList{"2:102", "2:101", "2:000", "1:002", "1:001"}));
        const CardCalibration &shared = all.at(2);
        QCOMPARE(shared.newTime, BaseTime + 3600);
        QCOMPARE(serialHex(shared.sensorGnssSerial), u"0054AFB00725034D"_s);
        QCOMPARE(serialHex(shared.rcmSerial), u"0043BFC00825044D"_s);
        QCOMPARE(shared.vuAbility, 0);
        QCOMPARE(shared.sealCount, 1);
        // One seal of the shared calibration: equipment type 1, manufacturer 0x4D00, and the
        // 8-byte identifier.
        QCOMPARE(shared.seals, (QList<CardSeal>{{1, 0x4D00, QByteArray::fromHex("000000005E000000")}}));
        QCOMPARE(all.at(0).sealCount, 3);
        QCOMPARE(sealsDisplay(all.at(0).seals),
                 u"1/4D00/000000005E000660; 2/4D01/000000005E000661; 3/4D02/000000005E000662"_s);
        // The first application's record of the shared calibration is what the database keeps
        // either way: both give the same row.
        QCOMPARE(toCardCalibrationRecord(u"X"_s, shared),
                 toCardCalibrationRecord(u"X"_s, card.calibrations.at(0)));
    }

    // A second application that is damaged: never a byte past a record, the first
    // application's records kept.
    void secondGenerationBadInput_data()
    {
        // hasSecond is the decoder's hasSecondGeneration flag for a damaged second application.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("hasSecond");
        QTest::addColumn<int>("slots2");        // second-generation slots decoded
        QTest::addColumn<QStringList>("shown"); // cardCalibrations: generation and VIN end
        const QStringList first{"1:002", "1:001", "1:000"};
        // A pointer past the last record falls back to index order: 2, 1, 0.
        QTest::newRow("pointer past the last record")
            << QStringList{"--gen2-slots", "3", "--gen2-pointer", "9"} << true << 3
            << QStringList{"2:102", "2:101", "2:100"} + first;
        // Pointer 0 marks slot 0 as the newest; after it come 2 and then 1.
        QTest::newRow("pointer in the middle") << QStringList{"--gen2-slots", "3", "--gen2-pointer", "0"}
                                               << true << 3 << QStringList{"2:100", "2:102", "2:101"} + first;
        // The file holds 256 slots and a total of 300, but only 255 slots are decoded; the empty
        // shown list sends the test to its size check.
        QTest::newRow("total above 255, 256 slots in the file")
            << QStringList{"--gen2-slots", "256", "--gen2-total", "300", "--gen2-pointer", "0"} << true << 255
            << QStringList{};
        // The total of 40 is capped by the two slots the file actually holds.
        QTest::newRow("total larger than the file holds")
            << QStringList{"--gen2-slots", "2", "--gen2-total", "40"} << true << 2
            << QStringList{"2:101", "2:100"} + first;
        // 4 + 2 × 178 + 100 = 460 bytes: the head, two whole 178-byte slots and part of a third,
        // which is dropped.
        QTest::newRow("slot cut short")
            << QStringList{"--gen2-slots", "3", "--gen2-file-bytes", QString::number(4 + 2 * 178 + 100)}
            << true << 2 << QStringList{"2:101", "2:100"} + first;
        // The zeroed slot still counts among the decoded slots but is left out of
        // cardCalibrations.
        QTest::newRow("slot of zeros") << QStringList{"--gen2-slots", "3", "--gen2-zero-slot", "1"} << true
                                       << 3 << QStringList{"2:102", "2:100"} + first;
        // A head cut to 3 bytes means no second application at all; the first one's three
        // calibrations remain.
        QTest::newRow("head cut") << QStringList{"--gen2-slots", "3", "--gen2-file-bytes", "3"} << false << 0
                                  << first;
        QTest::newRow("empty file") << QStringList{"--gen2-slots", "3", "--gen2-file-bytes", "0"} << false
                                    << 0 << first;
        // A total of 0 keeps the second application, with no calibrations in it.
        QTest::newRow("total 0") << QStringList{"--gen2-slots", "3", "--gen2-total", "0"} << true << 0
                                 << first;
    }
    // Each row also has three first-generation slots, and these must always survive the damage.
    void secondGenerationBadInput()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, hasSecond);
        QFETCH(int, slots2);
        QFETCH(QStringList, shown);
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(generated(QStringList{"--slots", "3"} + options), card),
                 CardDecodeError::None);
        QCOMPARE(card.calibrations.size(), 3);
        QCOMPARE(card.hasSecondGeneration, hasSecond);
        QCOMPARE(card.calibrations2.size(), slots2);
        const QList<CardCalibration> all = cardCalibrations(card);
        // 255 second-generation calibrations plus the first application's 3; slot 0 is listed
        // first.
        if (shown.isEmpty()) { // many: the newest (slot 0) first, the first application's last
            QCOMPARE(all.size(), 255 + 3);
            QCOMPARE(all.first().vin.right(3), u"100"_s);
            return;
        }
        QStringList seen;
        for (const CardCalibration &c : all)
            seen << u"%1:%2"_s.arg(c.generation).arg(c.vin.right(3));
        QCOMPARE(seen, shown);
    }

    // seals holds at most five entries, while sealCount keeps the count byte as written, up to
    // 255.
    void sealCounts_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("seals");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("five") << 5 << 5;
        QTest::newRow("six") << 6 << 5;
        QTest::newRow("255") << 255 << 5;
    }
    // Only second-generation options are given; the first application is left as the generator
    // makes it by default.
    void sealCounts()
    {
        QFETCH(int, count);
        QFETCH(int, seals);
        CardDownloadContents card;
        QCOMPARE(decodeCardDownload(generated({"--gen2-slots", "1", "--gen2-seals", QString::number(count)}),
                                    card),
                 CardDecodeError::None);
        QCOMPARE(card.calibrations2.size(), 1);
        QCOMPARE(card.calibrations2.at(0).sealCount, count);
        QCOMPARE(card.calibrations2.at(0).seals.size(), seals);
    }

    void cardShowSecondGeneration()
    {
        const auto [code, output] = korvanctl(
            {"card", "show", generatedPath({"--slots", "3", "--gen2-slots", "3", "--gen2-shared", "1"})});
        QCOMPARE(code, 0);
        const QList<QByteArray> lines = output.trimmed().split('\n');
        // The card line plus five calibrations: the three second-generation ones, then
        // first-generation slots 2 and 1.
        QCOMPARE(lines.size(), 6);
        const QJsonObject second = QJsonDocument::fromJson(lines.at(3)).object();
        QCOMPARE(second.value("generation").toInt(), 2);
        QCOMPARE(second.value("vin").toString(), u"XTA00000002101000"_s);
        QCOMPARE(second.value("sensorGnssSerial").toString(), u"05550000/07 25/03/4D"_s);
        QCOMPARE(second.value("rcmSerial").toString(), u"04440000/08 25/04/4D"_s);
        QCOMPARE(second.value("vuAbility").toInt(), 0);
        const QJsonArray seals = second.value("seals").toArray();
        QCOMPARE(seals.size(), 1);
        // A seal is shown as its own object, with the identifier given as hex text.
        QCOMPARE(seals.at(0).toObject(),
                 (QJsonObject{
                     {"equipmentType", 1}, {"manufacturer", 0x4D00}, {"identifier", "000000005E000000"}}));
        // A second-generation line has four keys more than the 20 of a first-generation line.
        QCOMPARE(second.keys().size(), 20 + 4);
        const QJsonObject first = QJsonDocument::fromJson(lines.at(4)).object();
        QCOMPARE(first.value("generation").toInt(), 1);
        // First-generation lines have no seals key at all.
        QVERIFY(!first.contains("seals"));
    }

    // Inputs that korvanctl must refuse, a driver card and a cut download, each with the same
    // message.
    void cardShowRefuses_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::newRow("driver card") << QStringList{"--kind", "driver"};
        QTest::newRow("cut") << QStringList{"--cut", "1"};
    }
    // A refusal means exit code 1, nothing on standard output, and the reason on standard error.
    void cardShowRefuses()
    {
        QFETCH(QStringList, options);
        QByteArray errors;
        const auto [code, output] = korvanctl({"card", "show", generatedPath(options)}, &errors);
        QCOMPARE(code, 1);
        QVERIFY(output.isEmpty());
        QVERIFY2(errors.contains("is not a workshop card download"), errors.constData());
    }
};

// Runs without a GUI; applicationDirPath, which korvanctl() uses to find the tool, still works
// with the core application this creates.
QTEST_GUILESS_MAIN(tst_carddownload)
#include "tst_carddownload.moc"
