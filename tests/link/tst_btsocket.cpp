// bt_socket end to end: a real pseudo-terminal, the VU and adapter simulator on its other
// side (tools/vusim), the real query manager in between. Nothing of the link is mocked.
#include "bt_socket.h"
#include "korvanconf.h"
#include "linkfactory.h"
#include "linkframes.h"
#include "log.h"
#include "querymanager.h"
#include "recordingmanager.h"
#include "vusimprocess.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

using namespace linktest;
using TestManager = RecordingManager;

// One simulator, one manager, one link on the simulator's pty.
struct Bench
{
    VusimProcess sim;
    std::unique_ptr<TestManager> manager;
    TachoSocket *link = nullptr;

    explicit Bench(const QStringList &args) : sim(args) {}
    ~Bench() { stop(); }

    bool start()
    {
        if (!sim.start())
            return false;
        manager = std::make_unique<TestManager>();
        manager->startManagerThread();
        return true;
    }
    void addLink() { link = manager->addLink(QStringLiteral("sim"), sim.ptyPath()); }
    void stop()
    {
        if (!manager)
            return;
        if (link && manager->containsLink(link))
            manager->removeLink(link);
        manager->stopManagerThread();
        QVERIFY(waitForRealLinksToEnd(15000));
        manager.reset();
    }
};

} // namespace

class BtSocketTest : public QObject
{
    Q_OBJECT
  private slots:
    void initTestCase()
    {
        // KORVAN_TEST_LOG=1 shows the link's log lines (frames, reports) on stderr.
        if (qEnvironmentVariableIsSet("KORVAN_TEST_LOG"))
            setLogToStderr(true);
    }

    void identifies_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<int>("manufacturer");
        QTest::addColumn<int>("hw");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("version");
        const QString serial = QStringLiteral("00123456/12 34/56/FA");
        const QString version = QStringLiteral("MV3.05.12");
        QTest::newRow("adapter hw 5") << QStringList{"--mode", "adapter", "--hw-version", "5"}
                                      << QStringList{} << 1 << 5 << 115200 << serial << version;
        QTest::newRow("adapter hw 21") << QStringList{"--mode", "adapter", "--hw-version", "21"}
                                       << QStringList{} << 1 << 21 << 57600 << serial << version;
        QTest::newRow("adapter hw 100") << QStringList{"--mode", "adapter", "--hw-version", "100"}
                                        << QStringList{} << 1 << 100 << 9600 << serial << version;
        QTest::newRow("adapter hw 1")
            << QStringList{"--mode", "adapter", "--hw-version", "1", "--sw-version", "150"} << QStringList{}
            << 1 << 1 << 9600 << serial << version;
        // A VU that will not tell its hardware version: 9600 baud, refusals are no error.
        QTest::newRow("hw refused") << QStringList{"--mode", "adapter", "--hw-version", "-1"}
                                    << QStringList{"refuse 1300", "refuse 1600", "refuse 1200"} << 1 << -1
                                    << 9600 << QStringLiteral("\?\?\?\?\?\?\?\?/\?\? \?\?/\?\?/FA")
                                    << QString();
        QTest::newRow("direct line") << QStringList{"--mode", "direct", "--hw-version", "5"} << QStringList{}
                                     << 1 << 5 << 115200 << serial << version;
        QTest::newRow("fallback") << QStringList{"--mode", "adapter", "--fallback-only", "--hw-version", "5"}
                                  << QStringList{} << 1 << 5 << 115200 << serial << version;
        QTest::newRow("family 2") << QStringList{"--mode", "family2"} << QStringList{} << 2 << 0 << 0
                                  << QStringLiteral("2000012345") << QStringLiteral("3283.21.07");
        QTest::newRow("family 3") << QStringList{"--mode", "family3"} << QStringList{} << 3 << 0 << 0
                                  << QStringLiteral("3000067890")
                                  << QString::fromUtf8("ТЦА0410.3"); // Windows-1251
        QTest::newRow("family 4") << QStringList{"--mode", "family4"} << QStringList{} << 4 << 0 << 0
                                  << QStringLiteral("40000555F3") << QStringLiteral("41.07.2");
    }
    void identifies()
    {
        QFETCH(QStringList, args);
        QFETCH(QStringList, commands);
        QFETCH(int, manufacturer);
        QFETCH(int, hw);
        QFETCH(int, baud);
        QFETCH(QString, serial);
        QFETCH(QString, version);
        Bench bench(args);
        QVERIFY2(bench.start(), qPrintable(bench.sim.errorString()));
        for (const QString &command : commands)
            QVERIFY2(bench.sim.ok(command), qPrintable(command));
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        const VuIdentity id = bench.link->identity();
        QCOMPARE(id.manufacturer, manufacturer);
        QCOMPARE(id.hwVersion, hw);
        QCOMPARE(id.serialText, serial);
        QCOMPARE(id.versionText, version);
        QCOMPARE(bench.manager->lastError(), 0);
        if (manufacturer == 1) {
            QCOMPARE(bench.sim.state(QStringLiteral("baud")).toInt(), baud);
            if (hw >= 2 && hw <= 8)
                QVERIFY(id.vuTime > 1700000000); // the simulator's clock follows the host's
            if (hw != -1) {
                QCOMPARE(id.swVersion, args.contains("150") ? 150 : 340);
                QCOMPARE(id.ident0202, 999);
                QCOMPARE(id.ident0602, 999);
                QCOMPARE(id.vuComposition, 138);
            }
            // The 9600-baud path (direct line, fallback) authenticates at the rate switch.
            const bool fallback = args.contains("direct") || args.contains("--fallback-only");
            QCOMPARE(bench.sim.counters().value("auth_ok") > 0, fallback);
            QCOMPARE(bench.link->linkMode(), args.contains("direct") ? 3 : 2);
        }
    }

    void moduleFirmwareUpdate_data()
    {
        QTest::addColumn<int>("restarts");
        QTest::addColumn<int>("blocks");
        QTest::newRow("straight through") << 0 << 3;
        // The module answers 6 to the second block: the whole image goes again from offset 0.
        QTest::newRow("restarted by answer 6") << 1 << 4;
    }

    void moduleFirmwareUpdate()
    {
        QFETCH(int, restarts);
        QFETCH(int, blocks);
        // An image newer than the adapter's module (version 0x0105, hardware id 0x0002) goes
        // out in 1024-byte blocks; identification then ends so that the next connection meets
        // the updated module, which is not updated again.
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("firmware/bluetooth")));
        QVERIFY(QFile::copy(qEnvironmentVariable("KORVAN_SOURCE_DIR") + QStringLiteral("/data/korvan.conf"),
                            data.filePath(QStringLiteral("korvan.conf"))));
        QByteArray image(2500, '\0');
        for (int i = 12; i < image.size(); ++i)
            image[i] = char(i * 7);
        image[2] = char(0x06);
        image[3] = char(0x01);
        QFile file(data.filePath(QStringLiteral("firmware/bluetooth/btupdate0002.btf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        qputenv("KORVAN_DATA_DIR", QFile::encodeName(data.path()));
        {
            Bench bench({"--mode", "adapter"});
            QVERIFY(bench.start());
            if (restarts > 0)
                QVERIFY(bench.sim.ok(QStringLiteral("module-restart %1").arg(restarts)));
            bench.addLink();
            QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 60000);
            const auto counters = bench.sim.counters();
            QCOMPARE(counters.value("module_updates"), 1);
            QCOMPARE(counters.value("module_blocks"), blocks);
        }
        qunsetenv("KORVAN_DATA_DIR");
    }

    void firmwareUpload_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("blocks");
        // 2500 bytes: exactly ten blocks, so the closing write follows the CRC check at once.
        QTest::newRow("2500 bytes") << 2500 << 10;
        // 2501 bytes: ten blocks of 250, a CRC check after the tenth, an eleventh of 1 byte.
        QTest::newRow("2501 bytes") << 2501 << 11;
    }

    void firmwareUpload()
    {
        QFETCH(int, size);
        QFETCH(int, blocks);
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        QByteArray image(size, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 13 + 5);
        bench.manager->setImage(image);
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        bench.manager->startFirmwareUpload(bench.link, 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            !bench.manager->progress().isEmpty() && bench.manager->progress().last().first == -1, 30000);
        for (const auto &[percent, code] : bench.manager->progress())
            QCOMPARE(code, 0);
        const QString firmware = bench.sim.command(QStringLiteral("firmware"));
        QVERIFY2(firmware.contains(QStringLiteral("bytes=%1").arg(size)) &&
                     firmware.contains(QStringLiteral("blocks=%1").arg(blocks)) &&
                     firmware.contains(QStringLiteral("done=1")),
                 qPrintable(firmware));
        // the VU restarts: the link lets go and the search finds it again
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->changes().contains(QStringLiteral("none")), 10000);
    }

    // No image for the step: an error report, nothing sent to the VU, which stays current.
    void emptyFirmwareImage()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        bench.manager->setImage({});
        bench.manager->startFirmwareUpload(bench.link, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!bench.manager->progress().isEmpty(), 30000);
        QCOMPARE(bench.manager->progress(), (QList<QPair<int, int>>{{0, int(KV_ERROR_DATA_BROKEN)}}));
        QCOMPARE(bench.sim.counters().value("firmware_blocks"), 0);
        QCOMPARE(bench.manager->currentLink(), bench.link);
        QVERIFY(!bench.manager->changes().contains(QStringLiteral("none")));
    }

    void services()
    {
        Bench bench({"--mode", "adapter", "--impulse-period", "200", "--array-samples", "300"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        // impulse unit: start answer, periodic reports, the final report after the stop
        bench.link->queueImpulsesInStart();
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->impulses().size() >= 3, 10000);
        QCOMPARE(bench.manager->impulses().first().code, 0);
        bench.link->queueImpulsesInStop();
        const int before = bench.manager->impulses().size();
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->impulses().size() > before, 10000);
        QVERIFY(bench.manager->impulses().last().count > 0);

        // impulse-data array: 300 samples of 2 bytes, after the hardware version byte
        bench.link->queueArrayRead(1, 100);
        QTRY_VERIFY_WITH_TIMEOUT(
            !bench.manager->arrays().isEmpty() && bench.manager->arrays().last().complete, 20000);
        const auto array = bench.manager->arrays().last();
        QCOMPARE(array.code, 0);
        QCOMPARE(array.raw.size(), 601);
        QCOMPARE(int(array.raw.at(0)), 5);
        QVERIFY(!array.raw.mid(1).contains(QByteArray(2, char(0xFF))));

        // printing: empty lines skipped, a 25-byte line in two pieces
        bench.link->queuePrintText("FIRST\n\n" + QByteArray(25, 'x'));
        const QString expected =
            QStringLiteral("OK ") +
            QString::fromLatin1(("FIRST\n" + QByteArray(24, 'x') + "\nx").toHex().toUpper());
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.command(QStringLiteral("printed")).toUpper(), expected.toUpper(),
                                  10000);
    }

    // Counting on a polled VU (the counter read at start and stop) and through the adapter's
    // impulse unit (reports of its own); the polled count follows the VU's counter across
    // its wrap past 2^32.
    void impulseMeasurement_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("polled");
        QTest::newRow("polled VU, counter wraps")
            << QStringList{"--mode", "direct", "--impulse-rate", "200"} << true;
        QTest::newRow("adapter's impulse unit")
            << QStringList{"--mode", "adapter", "--impulse-rate", "200", "--impulse-period", "200"} << false;
    }
    void impulseMeasurement()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, polled);
        Bench bench(args);
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        if (polled)
            QVERIFY(bench.sim.ok(QStringLiteral("counter-base 0xFFFFFF80"))); // wraps within a second
        bench.link->queueImpulsesInStart();
        QTRY_VERIFY_WITH_TIMEOUT(!bench.manager->impulses().isEmpty(), 10000);
        QCOMPARE(bench.manager->impulses().first().code, 0);
        QCOMPARE(bench.manager->impulses().first().count, 0);
        // a second report: a keep-alive tick reads the polled counter (past its wrap by then),
        // the unit sends its own
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->impulses().size() >= 2, 10000);
        bench.link->queueImpulsesInStop();
        // the stop's count comes as the final one, and only it
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->impulses().last().final, 10000);
        const auto reports = bench.manager->impulses();
        const auto last = reports.last();
        QCOMPARE(last.code, 0);
        QCOMPARE(std::count_if(reports.begin(), reports.end(), [](const Impulse &r) { return r.final; }), 1);
        // 200 impulses a second: a positive, plausible count however the counter wrapped, and
        // no smaller than the report before it
        QVERIFY2(last.count > 0 && last.count < 200 * 20, qPrintable(QString::number(last.count)));
        QVERIFY(last.count >= reports.at(reports.size() - 2).count);
        const auto counters = bench.sim.counters();
        QCOMPARE(counters.value("io_measure"), polled ? 0 : 1);
        QCOMPARE(counters.value("io_return"), polled ? 0 : 1);
    }

    void impulseUnitSilent()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QVERIFY(bench.sim.ok(QStringLiteral("impulse-unit silent")));
        bench.link->queueImpulsesInStart();
        QTRY_VERIFY_WITH_TIMEOUT(!bench.manager->impulses().isEmpty(), 10000);
        QCOMPARE(bench.manager->impulses().first().code, int(KV_ERROR_DATA_BROKEN));
        // the stop waits for no report that never comes and the link goes on serving. A read
        // queued while the stop listens to a quiet line may be failed (code 4) by the link's
        // sweep of a line silent for 3 s; the next one is answered.
        bench.link->queueImpulsesInStop();
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.counters().value("io_return"), 1, 10000);
        ResultCopy read;
        for (int attempt = 0; attempt < 2; ++attempt) {
            bench.manager->clearResults();
            bench.manager->readParameter(0x0401);
            QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x0401, read), 15000);
            if (read.code != int(KV_ERROR_TIMEDOUT))
                break;
        }
        QCOMPARE(read.code, 0);
        QCOMPARE(bench.manager->currentLink(), bench.link);
    }

    void impulseGeneration()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        // a stop with no control in force: the unit is told, the VU is not asked to take
        // back a control it never gave
        // (identification has told the unit to stop already: one message before this one)
        const qint64 before = bench.sim.counters().value("impulse_messages");
        bench.link->queueImpulsesOutStop();
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.counters().value("impulse_messages"), before + 1, 10000);
        QCOMPARE(bench.sim.counters().value("io_return"), 0);
        // 60 km/h with k = 6000: 360000 impulses per hour
        bench.link->queueImpulsesOutStart(3600000, 360000);
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.command(QStringLiteral("generator")),
                                  QStringLiteral("OK on 3600000 360000"), 10000);
        QCOMPARE(bench.sim.counters().value("io_generate"), 1);
        // a second value of 0 turns the start into a stop, and control goes back to the VU
        bench.link->queueImpulsesOutStart(3600000, 0);
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.command(QStringLiteral("generator")), QStringLiteral("OK off"),
                                  10000);
        QTRY_COMPARE_WITH_TIMEOUT(bench.sim.counters().value("io_return"), 1, 10000);
    }

    // The array transfer: complete; a lost frame (the sequence number skips) ends with code 1
    // after the partial deliveries of the frames before it; a size above the bound is code 7
    // before any data is taken.
    void arrayTransfer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("partials");
        QTest::addColumn<int>("code");
        QTest::newRow("complete") << QString() << 3 << 0;
        QTest::newRow("sequence skips at frame 2")
            << QStringLiteral("array-skip 2") << 2 << int(KV_ERROR_DATA_BROKEN);
        QTest::newRow("2 MB announced")
            << QStringLiteral("array-size 2000000") << 0 << int(KV_ERROR_WRONG_PROTOCOL);
    }
    void arrayTransfer()
    {
        QFETCH(QString, fault);
        QFETCH(int, partials);
        QFETCH(int, code);
        Bench bench({"--mode", "adapter", "--array-samples", "300"}); // 600 bytes: 3 frames of 200
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        if (!fault.isEmpty())
            QVERIFY(bench.sim.ok(fault));
        bench.link->queueArrayRead(1, 100);
        const auto finished = [&bench] {
            const auto arrays = bench.manager->arrays();
            return !arrays.isEmpty() && (arrays.last().complete || arrays.last().code != 0);
        };
        QTRY_VERIFY_WITH_TIMEOUT(finished(), 20000);
        const auto arrays = bench.manager->arrays();
        int partial = 0;
        for (const auto &array : arrays)
            partial += array.code == 0 && !array.complete ? 1 : 0;
        QCOMPARE(partial, partials);
        QCOMPARE(arrays.last().code, code);
        if (code == 0) {
            QCOMPARE(arrays.last().raw.size(), 601);
        } else {
            QVERIFY(arrays.last().raw.isEmpty()); // a failure carries no record
            if (partials > 0) {                   // the last partial delivery holds the frames before the gap
                const QByteArray raw = arrays.at(partials - 1).raw;
                QVERIFY(!raw.mid(1, 200 * partials).contains(char(0xFF))); // samples never hold 0xFF
                QCOMPARE(raw.mid(1 + 200 * partials), QByteArray(600 - 200 * partials, char(0xFF)));
            }
        }
    }

    // Printing: a 24-character line is one piece, 25 characters two; a text of line feeds
    // only prints nothing but still opens and closes the job; a printer that is not ready
    // gets nothing at all.
    void printing_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QByteArray>("printed");
        QTest::addColumn<int>("writes");
        QTest::newRow("24 characters") << QByteArray(24, 'a') << true << QByteArray(24, 'a') << 3;
        QTest::newRow("25 characters") << QByteArray(25, 'b') << true << QByteArray(24, 'b') + "\nb" << 4;
        QTest::newRow("line feeds only") << QByteArray("\n\n\n") << true << QByteArray() << 2;
        QTest::newRow("printer never ready") << QByteArray("TEXT") << false << QByteArray() << 0;
    }
    void printing()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ready);
        QFETCH(QByteArray, printed);
        QFETCH(int, writes);
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QVERIFY(bench.sim.ok(ready ? QStringLiteral("printer on") : QStringLiteral("printer off")));
        const qint64 before = bench.sim.counters().value("writes");
        bench.link->queuePrintText(text);
        // a read queued behind the print job answers once the job is over
        bench.manager->readParameter(0x0401);
        ResultCopy read;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x0401, read), 20000);
        QCOMPARE(bench.sim.counters().value("writes") - before, qint64(writes));
        const QString expected = printed.isEmpty()
                                     ? QStringLiteral("OK -")
                                     : QStringLiteral("OK ") + QString::fromLatin1(printed.toHex().toUpper());
        QCOMPARE(bench.sim.command(QStringLiteral("printed")), expected);
    }

    void wrongKeysFailAuthentication()
    {
        QTemporaryDir config;
        QFile conf(config.filePath(QStringLiteral("korvan.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[auth]\nmask=0000000000000000\nkey1=0101010101010101\nkey2=0202020202020202\nkey3="
                   "0303030303030303\n");
        conf.close();
        qputenv("KORVAN_CONFIG_DIR", QFile::encodeName(config.path()));
        korvanconf::reload();
        {
            Bench bench({"--mode", "direct", "--hw-version", "5"});
            QVERIFY(bench.start());
            bench.addLink();
            QTRY_COMPARE_WITH_TIMEOUT(bench.manager->lastError(), int(KV_ERROR_ACCESS_DENIED), 30000);
            QVERIFY(bench.sim.counters().value("auth_failed") > 0);
            QVERIFY(!bench.manager->currentLink());
        }
        qunsetenv("KORVAN_CONFIG_DIR");
        korvanconf::reload();
    }

    void readsAndWrites_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("lowFirst");
        QTest::newRow("family 1, low byte first") << QStringLiteral("adapter") << true;
        QTest::newRow("family 1, direct line") << QStringLiteral("direct") << true;
        QTest::newRow("family 2, high byte first") << QStringLiteral("family2") << false;
    }
    void readsAndWrites()
    {
        QFETCH(QString, mode);
        QFETCH(bool, lowFirst);
        Bench bench({"--mode", mode});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        const QByteArray id = lowFirst ? hex("0104") : hex("0401");
        // A resend names its data through an earlier request frame: the bytes from offset 7.
        QCOMPARE(bench.manager->writeParameter(nullptr, frame(hex("2E") + id + hex("DEADBEEF")), 0x0401), 0);
        ResultCopy written;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x0401, written), 10000);
        QCOMPARE(written.code, 0);
        QCOMPARE(written.subType, int(SubWrite));
        QCOMPARE(written.answer, hex("6E0401"));
        QCOMPARE(bench.sim.command(QStringLiteral("get 0401")), QStringLiteral("OK DEADBEEF"));
        bench.manager->clearResults();
        bench.manager->readParameter(0x0401);
        ResultCopy read;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x0401, read), 10000);
        QCOMPARE(read.code, 0);
        QCOMPARE(read.subType, int(SubRead));
        QCOMPARE(read.answer, hex("620401DEADBEEF"));
        // an unknown identifier: a 3-byte refusal carries the device's response code
        bench.manager->clearResults();
        QVERIFY(bench.sim.ok(QStringLiteral("refuse F19A 33")));
        bench.manager->readParameter(0xF19A);
        ResultCopy refused;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0xF19A, refused), 10000);
        QCOMPARE(refused.code, 0x33);
    }

    void tunnel()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        // sequence 255 and then 0: the counter wraps and both go through
        linkframe::setTunnelSequence(255);
        QCOMPARE(bench.manager->writeParameter(nullptr, frame(hex("2E1070") + hex("01020304")), 0x7010), 0);
        ResultCopy written;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x7010, written), 15000);
        QCOMPARE(written.code, 0);
        QCOMPARE(written.answer, hex("6E7010"));
        QCOMPARE(bench.sim.command(QStringLiteral("tunnel 10")), QStringLiteral("OK 01020304"));
        bench.manager->clearResults();
        bench.manager->readParameter(0x7010);
        ResultCopy read;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x7010, read), 15000);
        QCOMPARE(read.code, 0);
        QCOMPARE(read.answer, hex("62701001020304"));

        bench.manager->clearResults();
        QVERIFY(bench.sim.ok(QStringLiteral("corrupt-tunnel 1")));
        bench.manager->readParameter(0x7010);
        ResultCopy crcFault;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0x7010, crcFault), 15000);
        QCOMPARE(crcFault.code, int(KV_ERROR_CRC_BROKEN));
    }

    void damagedAnswersTimeOut()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        // a corrupt answer empties the buffer; the request runs into the 3-second sweep
        QVERIFY(bench.sim.ok(QStringLiteral("corrupt 1")));
        bench.manager->readParameter(0xF190);
        ResultCopy result;
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0xF190, result), 15000);
        QCOMPARE(result.code, int(KV_ERROR_TIMEDOUT));
        // an unanswered request too, and the link stays the current device
        bench.manager->clearResults();
        QVERIFY(bench.sim.ok(QStringLiteral("mute F190")));
        bench.manager->readParameter(0xF190);
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->resultFor(0xF190, result), 15000);
        QCOMPARE(result.code, int(KV_ERROR_TIMEDOUT));
        QCOMPARE(bench.manager->currentLink(), bench.link);
    }

    void unknownChannelDisconnects()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QVERIFY(bench.sim.ok(QStringLiteral("inject 20010000AA")));
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->changes().contains(QStringLiteral("none")), 10000);
        // the next search finds it again
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
    }

    void keepAliveFailureDropsTheDevice()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QVERIFY(bench.sim.ok(QStringLiteral("silent on")));
        QTRY_VERIFY_WITH_TIMEOUT(bench.manager->changes().contains(QStringLiteral("none")), 20000);
        QCOMPARE(bench.link->identity().hwVersion, 0); // reset by the disconnected report
        QVERIFY(bench.sim.ok(QStringLiteral("silent off")));
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
    }

    void taskLeftFromBeforeReconnectionWaitsForIdentification()
    {
        Bench bench({"--mode", "adapter"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QVERIFY(bench.sim.ok(QStringLiteral("silent on")));
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), static_cast<TachoSocket *>(nullptr), 20000);
        // A print queued while the VU is gone needs a session: it must not stand in front of
        // the identification of the next connection.
        bench.link->queuePrintText("AFTER");
        QVERIFY(bench.sim.ok(QStringLiteral("silent off")));
        QTRY_COMPARE_WITH_TIMEOUT(bench.manager->currentLink(), bench.link, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(
            bench.sim.command(QStringLiteral("printed")).toUpper(),
            QStringLiteral("OK ") + QString::fromLatin1(QByteArray("AFTER").toHex().toUpper()), 10000);
    }

    void queuedWithoutDeviceTimesOut()
    {
        TestManager manager; // no manager thread: nobody asks the link to connect
        TachoSocket *link =
            createRealLink(&manager, QStringLiteral("none"), QStringLiteral("/nonexistent/tty"));
        auto task = std::make_unique<LinkTask>();
        task->type = TaskParameter;
        task->subType = SubRead;
        task->value = 0xF190;
        task->request = frame(hex("2290F1"));
        link->queueBack(std::move(task));
        ResultCopy result;
        QTRY_VERIFY_WITH_TIMEOUT(manager.resultFor(0xF190, result), 10000);
        QCOMPARE(result.code, int(KV_ERROR_TIMEDOUT));
        QCOMPARE(link->queueSize(), 0);
        link->quit();
        QVERIFY(waitForRealLinksToEnd(10000));
    }

    void disconnectWhileOpening()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        TestManager manager;
        // Counted before the link exists and after its thread has ended: a descriptor the
        // thread left open is then still counted, and none is closed by a thread still running.
        const auto descriptors = [] { return QDir(QStringLiteral("/proc/self/fd")).count(); };
        const uint fdsBefore = descriptors();
        auto *link = static_cast<bt_socket *>(createRealLink(&manager, QStringLiteral("sim"), sim.ptyPath()));
        for (int i = 0; i < 200; ++i) {
            link->requestConnect();
            link->disconnect();
        }
        QTRY_COMPARE(link->linkState(), 1); // idle again
        link->quit();
        QVERIFY(waitForRealLinksToEnd(10000));
        QCOMPARE(descriptors(), fdsBefore);
    }

    void removeBusyLink()
    {
        // The VU answers slowly: the link is inside a blocking step when it is removed.
        Bench bench({"--mode", "adapter", "--latency", "2500"});
        QVERIFY(bench.start());
        bench.addLink();
        QTRY_VERIFY_WITH_TIMEOUT(bench.sim.counters().value("requests") > 0, 15000);
        bench.manager->removeLink(bench.link);
        QVERIFY(!bench.manager->containsLink(bench.link));
        QVERIFY(waitForRealLinksToEnd(10000));
        bench.link = nullptr;
    }
};

QTEST_GUILESS_MAIN(BtSocketTest)
#include "tst_btsocket.moc"
