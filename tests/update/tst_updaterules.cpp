// The update check's rules: what the version reply and the firmware list mean, which listed
// files the firmware folder needs and under which name, and the progress bar's value.
#include "updaterules.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Calls the update rule functions directly, with no server; the download queue is checked against
// real files created in a QTemporaryDir.
class tst_updaterules final : public QObject
{
    Q_OBJECT

  private slots:
    void versionReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("build");
        QTest::newRow("current") << "3.4.120\n"_ba << true << 120;
        // Only the trimmed first line counts: " 3.4.121 " becomes "3.4.121" with build 121, and
        // the 3.4.999 on the second line is ignored.
        QTest::newRow("newer, trimmed, second line ignored") << " 3.4.121 \r\n3.4.999\n"_ba << true << 121;
        // With four parts the build is still the last part, here 130.
        QTest::newRow("four parts") << "3.4.1.130"_ba << true << 130;
        // Fewer than three dot-separated parts is invalid.
        QTest::newRow("two parts") << "3.4\n"_ba << false << 0;
        QTest::newRow("no digits") << "Service unavailable\n"_ba << false << 0;
        QTest::newRow("build not a number") << "3.4.x\n"_ba << false << 0;
        // A build of 0 is rejected, so valid builds start at 1.
        QTest::newRow("build 0") << "3.4.0\n"_ba << false << 0;
        // An empty first line is invalid even though a good version follows on the next line.
        QTest::newRow("empty first line") << "\n3.4.121\n"_ba << false << 0;
    }
    void versionReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, valid);
        QFETCH(int, build);
        const VersionReply version = parseVersionReply(reply);
        QCOMPARE(version.valid, valid);
        // Invalid rows carry 0 as the build, but it is not checked for them.
        if (valid) {
            QCOMPARE(version.build, build);
            // The surrounding spaces of the trimmed row must not remain in the text.
            QVERIFY(!version.versionText.contains(u' '));
        }
    }

    void firmwareList()
    {
        QList<FirmwareListing> listed;
        // Without "TachoFirmware:" as the first line the whole reply is rejected, even though a
        // later line looks valid, and listed stays empty.
        QVERIFY(!parseFirmwareList("<html>Not found</html>\n312\tmiravoSkzi_1234312.od2\n"_ba, listed));
        QVERIFY(listed.isEmpty());
        QVERIFY(!parseFirmwareList(""_ba, listed));

        // Only lines of the form positive number, tab, non-empty name are kept. Zero, a negative
        // number, a word, an empty name, a third field, a space separator and a blank line are all
        // dropped, and the last line is still read without a trailing newline.
        QVERIFY(parseFirmwareList("TachoFirmware:\n"
                                  "312\tmiravoSkzi_1234312.od2\n"
                                  "0\tzero.od2\n"
                                  "-3\tnegative.od2\n"
                                  "abc\tword.od2\n"
                                  "313\t\n"
                                  "314\ta.od2\textra\n"
                                  "315 space.od2\n"
                                  "\n"
                                  "2\tdocs/manual.rtf"_ba,
                                  listed));
        // The two kept entries keep their list order.
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).version, 312);
        QCOMPARE(listed.at(0).name, u"miravoSkzi_1234312.od2"_s);
        QCOMPARE(listed.at(1).version, 2);
        QCOMPARE(listed.at(1).name, u"docs/manual.rtf"_s);
    }

    // A list with Windows line ends reads as the same list.
    void firmwareListCrLf()
    {
        QList<FirmwareListing> listed;
        QVERIFY(parseFirmwareList(
            "TachoFirmware:\r\n312\tv2/miravoSkzi_1234312.od2\r\n6\ttacho5res.tcr\r\n"_ba, listed));
        QCOMPARE(listed.size(), 2);
        QCOMPARE(listed.at(0).name, u"v2/miravoSkzi_1234312.od2"_s);
        QCOMPARE(listed.at(1).version, 6);
        QCOMPARE(listed.at(1).name, u"tacho5res.tcr"_s);
    }

    // Two listed paths that would be saved under one name: only the newest is queued (the
    // first listed of equal versions), and every path is reported.
    void nameClash_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QStringList>("clashPaths");
        QTest::newRow("newer listed first")
            << "TachoFirmware:\n7\tnew/tacho5res.tcr\n5\told/tacho5res.tcr\n"_ba
            << QStringList{u"new/tacho5res.tcr"_s}
            << QStringList{u"new/tacho5res.tcr"_s, u"old/tacho5res.tcr"_s};
        QTest::newRow("newer listed last")
            << "TachoFirmware:\n5\told/tacho5res.tcr\n7\tnew/tacho5res.tcr\n"_ba
            << QStringList{u"new/tacho5res.tcr"_s}
            << QStringList{u"old/tacho5res.tcr"_s, u"new/tacho5res.tcr"_s};
        QTest::newRow("equal versions: the first")
            << "TachoFirmware:\n312\ta/miravoSkzi_1234312.od2\n312\tb/miravoSkzi_1234312.od2\n"_ba
            << QStringList{u"a/miravoSkzi_1234312.od2"_s}
            << QStringList{u"a/miravoSkzi_1234312.od2"_s, u"b/miravoSkzi_1234312.od2"_s};
        // Versions 5 and 7 of the same path are not a clash; the path is queued once.
        QTest::newRow("one path listed twice is no clash")
            << "TachoFirmware:\n5\tv/tacho5res.tcr\n7\tv/tacho5res.tcr\n"_ba
            << QStringList{u"v/tacho5res.tcr"_s} << QStringList();
    }
    void nameClash()
    {
        QFETCH(QByteArray, list);
        QFETCH(QStringList, queue);
        QFETCH(QStringList, clashPaths);
        QTemporaryDir folder;
        QList<FirmwareListing> listed;
        QVERIFY(parseFirmwareList(list, listed));
        QList<FirmwareNameClash> clashes;
        // nullptr means the caller does not want the list of skipped names.
        QCOMPARE(collectFirmwareDownloads(folder.path(), listed, nullptr, &clashes), queue);
        if (clashPaths.isEmpty()) {
            QCOMPARE(clashes.size(), 0);
            return;
        }
        QCOMPARE(clashes.size(), 1);
        QStringList paths;
        // The clash keeps every path that maps to the local name, in list order.
        for (const FirmwareListing &entry : clashes.first().listed)
            paths.append(entry.name);
        QCOMPARE(paths, clashPaths);
        QCOMPARE(clashes.first().kept.name, queue.first());
        // The local name is the text after the last '/', for example "new/tacho5res.tcr" gives
        // "tacho5res.tcr"; without a '/', lastIndexOf returns -1, and +1 keeps the whole string.
        QCOMPARE(clashes.first().localName, queue.first().mid(queue.first().lastIndexOf(u'/') + 1));
    }

    void localName_data()
    {
        QTest::addColumn<QString>("listed");
        QTest::addColumn<QString>("local");
        QTest::newRow("plain") << u"miravoSkzi_1234312.od2"_s << u"miravoSkzi_1234312.od2"_s;
        QTest::newRow("folder parts stripped")
            << u"v2/hw2/miravoSkzi_1234312.od2"_s << u"miravoSkzi_1234312.od2"_s;
        // Leading "../" parts are stripped like folder parts, leaving only the name.
        QTest::newRow("parent folders stripped")
            << u"../../miravoSkzi_1234312.od2"_s << u"miravoSkzi_1234312.od2"_s;
        // An empty string means the entry has no usable local name; here ".." is the last part.
        QTest::newRow("dot dot as the name") << u"a/.."_s << QString();
        // Any "..", even inside a name such as "x..od2", is rejected.
        QTest::newRow("dot dot inside") << u"x..od2"_s << QString();
        QTest::newRow("hidden") << u"a/.miravoSkzi_1234312.od2"_s << QString();
        // Backslashes are not treated as separators, so the whole entry is rejected rather than
        // stripped.
        QTest::newRow("backslashes") << u"..\\..\\miravoSkzi_1234312.od2"_s << QString();
        QTest::newRow("NUL") << u"miravo\u0000.od2"_s << QString();
        // A trailing '/' leaves an empty last part, so there is no name.
        QTest::newRow("folder only") << u"v2/"_s << QString();
    }
    void localName()
    {
        QFETCH(QString, listed);
        QFETCH(QString, local);
        QCOMPARE(firmwareLocalName(listed), local);
    }

    // Which listed names are queued, in order, against the firmware folder's files.
    void queue_data()
    {
        QTest::addColumn<QStringList>("localFiles");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QStringList>("queue");
        QTest::addColumn<QStringList>("skipped");

        // The single local file that the rows below compare the listed versions against.
        const QStringList group2{u"miravoSkzi_1234310.od2"_s};
        // Against the local miravoSkzi_1234310.od2, listed 312 is queued, and the queued entry
        // keeps its folder part v2/.
        QTest::newRow("newer with a folder part")
            << group2 << "TachoFirmware:\n312\tv2/miravoSkzi_1234312.od2\n"_ba
            << QStringList{u"v2/miravoSkzi_1234312.od2"_s} << QStringList();
        // Listed 310 and 309 are not queued against the local miravoSkzi_1234310.od2.
        QTest::newRow("same and older are not queued")
            << group2 << "TachoFirmware:\n310\tmiravoSkzi_1234310.od2\n309\tmiravoSkzi_1234309.od2\n"_ba
            << QStringList() << QStringList();
        QTest::newRow("without a local file any version")
            << QStringList() << "TachoFirmware:\n1\tmiravoSkzi_9999001.od5\n"_ba
            << QStringList{u"miravoSkzi_9999001.od5"_s} << QStringList();
        // A name listed at 312 and again at 313 is queued only once.
        QTest::newRow("listed twice, queued once")
            << group2 << "TachoFirmware:\n312\tmiravoSkzi_1234312.od2\n313\tmiravoSkzi_1234312.od2\n"_ba
            << QStringList{u"miravoSkzi_1234312.od2"_s} << QStringList();
        // The queue puts the .od2 first, then the .od7, then the .rtf, whatever order the list
        // gives them in.
        QTest::newRow("pattern order, not list order")
            << QStringList()
            << "TachoFirmware:\n2\tmanual.rtf\n400\tmiravoSkzi_1234400.od7\n312\tmiravoSkzi_1234312.od2\n"_ba
            << QStringList{u"miravoSkzi_1234312.od2"_s, u"miravoSkzi_1234400.od7"_s, u"manual.rtf"_s}
            << QStringList();
        // A local .rtf of any name counts as version 1, so listed 1 is not queued, while listed 2
        // in the next row is.
        QTest::newRow("rtf version 1 against a local rtf")
            << QStringList{u"old.rtf"_s} << "TachoFirmware:\n1\tmanual.rtf\n"_ba << QStringList()
            << QStringList();
        QTest::newRow("rtf version 2 against a local rtf")
            << QStringList{u"old.rtf"_s} << "TachoFirmware:\n2\tmanual.rtf\n"_ba
            << QStringList{u"manual.rtf"_s} << QStringList();
        QTest::newRow("rtf version 1 without a local rtf")
            << QStringList() << "TachoFirmware:\n1\tmanual.rtf\n"_ba << QStringList{u"manual.rtf"_s}
            << QStringList();
        // Each rejected name goes into skipped in list order, and the valid 312 entry after them
        // is still queued.
        QTest::newRow("hostile names skipped")
            << group2
            << "TachoFirmware:\n400\t..\\..\\evil.od2\n400\tv2/.hidden.od2\n400\tv2/x..od2\n312\tmiravoSkzi_1234312.od2\n"_ba
            << QStringList{u"miravoSkzi_1234312.od2"_s}
            << QStringList{u"..\\..\\evil.od2"_s, u"v2/.hidden.od2"_s, u"v2/x..od2"_s};
    }
    void queue()
    {
        QFETCH(QStringList, localFiles);
        QFETCH(QByteArray, list);
        QFETCH(QStringList, queue);
        QFETCH(QStringList, skipped);
        QTemporaryDir folder;
        for (const QString &name : localFiles) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        QList<FirmwareListing> listed;
        QVERIFY(parseFirmwareList(list, listed));
        QStringList reported;
        // reported receives the listed names that were skipped because they had no usable local
        // name.
        QCOMPARE(collectFirmwareDownloads(folder.path(), listed, &reported), queue);
        QCOMPARE(reported, skipped);
    }

    // A local resources file's version is in its contents: 5 at offset 1188.
    void queueAgainstResourcesVersion()
    {
        QTemporaryDir folder;
        QFile file(folder.filePath(u"tacho5res.tcr"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 1200 zero bytes, with only byte 1188 set to 5.
        QByteArray bytes(1200, '\0');
        bytes[1188] = 5;
        file.write(bytes);
        file.close();
        QList<FirmwareListing> listed;
        QVERIFY(parseFirmwareList("TachoFirmware:\n5\ttacho5res.tcr\n"_ba, listed));
        // Listed 5 equals the local 5, so nothing is queued.
        QVERIFY(collectFirmwareDownloads(folder.path(), listed).isEmpty());
        QVERIFY(parseFirmwareList("TachoFirmware:\n6\ttacho5res.tcr\n"_ba, listed));
        // Listed 6 is newer than the local 5, so the file is queued.
        QCOMPARE(collectFirmwareDownloads(folder.path(), listed), QStringList{u"tacho5res.tcr"_s});
    }

    void progressValue_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("value");
        // The value is in thousandths of the total, rounded down: 500 of 1000 gives 500, and 1 of
        // 3 gives 333.
        QTest::newRow("half") << qint64(500) << qint64(1000) << 500;
        QTest::newRow("rounded down") << qint64(1) << qint64(3) << 333;
        QTest::newRow("two thirds") << qint64(2) << qint64(3) << 666;
        QTest::newRow("complete") << qint64(3) << qint64(3) << 1000;
        // 6 GiB of 8 GiB gives 750; received times 1000 is well past 32 bits here, so the
        // arithmetic must stay 64-bit.
        QTest::newRow("beyond 32 bits")
            << qint64(6) * 1024 * 1024 * 1024 << qint64(8) * 1024 * 1024 * 1024 << 750;
        // An unknown total (-1) or a total of 0 gives -1 instead of a division by the total.
        QTest::newRow("no size") << qint64(4096) << qint64(-1) << -1;
        QTest::newRow("size 0") << qint64(0) << qint64(0) << -1;
    }
    void progressValue()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(int, value);
        QCOMPARE(downloadProgressValue(received, total), value);
    }
};

QTEST_GUILESS_MAIN(tst_updaterules)
#include "tst_updaterules.moc"
