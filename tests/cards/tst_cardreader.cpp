// The card reader worker and korvanctl card read against virtual cards behind a private
// pcscd (tests/support/pcscdprocess.h). Skips, saying why, where pcscd cannot run.
#include <QtTest>

#include <QProcess>
#include <QTemporaryDir>

#include <functional>

#include "carddownload.h"
#include "cardreader_proc.h"
#include "pcscdprocess.h"
#include "smartcard.h"

using namespace Qt::StringLiterals;

class tst_cardreader : public QObject
{
    Q_OBJECT

    std::unique_ptr<PcscdProcess> m_pcscd;
    std::unique_ptr<SmartCardContext> m_context;
    QTemporaryDir m_dir;
    int m_files = 0;

    QString card(const QStringList &options)
    {
        const QString path = m_dir.filePath(u"card%1.bin"_s.arg(m_files++));
        return m_pcscd->generateCard(path, options) ? path : QString();
    }

    static QByteArray fileData(const QString &path)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return file.readAll();
    }

    // The data records of a download as "FFFF:type" with their data.
    static QList<std::pair<QString, QByteArray>> records(const QByteArray &download)
    {
        QList<CardFileRecord> parsed;
        parseCardDownload(download, parsed);
        QList<std::pair<QString, QByteArray>> out;
        for (const CardFileRecord &r : std::as_const(parsed))
            out.append({u"%1:%2"_s.arg(r.fileId, 4, 16, QLatin1Char('0')).toUpper().arg(r.type), r.data});
        return out;
    }

    struct Read
    {
        int code = -1;
        QString text;
        QList<int> progress;
        QByteArray data;
        int results = 0;
    };

    QString m_cardOutput; // what the card in slot 0 printed during the current test

    // One read through the worker; during() runs on the test's thread once it started.
    Read read(const std::function<void(cardreader_proc &)> &during = {})
    {
        Read result;
        cardreader_proc worker(*m_context);
        worker.readerName = m_pcscd->readerName(0);
        QSignalSpy results(&worker, &cardreader_proc::readingResult);
        connect(&worker, &cardreader_proc::readingProcess, &worker,
                [&](int percent) { result.progress << percent; });
        worker.startRead();
        if (during)
            during(worker);
        if (results.isEmpty() && !results.wait(120000))
            return result;
        worker.wait();
        QCoreApplication::processEvents(); // anything still queued from the thread
        result.results = int(results.size());
        result.code = results.at(0).at(0).toInt();
        result.text = results.at(0).at(1).toString();
        result.data = worker.downloadData();
        return result;
    }

    QStringList cardLines(const QString &prefix)
    {
        m_cardOutput += m_pcscd->cardOutput(0);
        QStringList lines;
        for (const QString &line : m_cardOutput.split(u'\n'))
            if (line.startsWith(prefix))
                lines << line;
        return lines;
    }

  private slots:
    void initTestCase()
    {
        m_pcscd = std::make_unique<PcscdProcess>();
        if (!m_pcscd->start())
            QSKIP(qPrintable(u"no private pcscd: "_s + m_pcscd->skipReason()));
        m_context = std::make_unique<SmartCardContext>();
        QVERIFY2(m_context->establish(), qPrintable(m_context->errorString()));
        // The virtual reader has two slots: two readers attached.
        QTRY_COMPARE_WITH_TIMEOUT(m_context->readers(),
                                  (QStringList{m_pcscd->readerName(0), m_pcscd->readerName(1)}), 10000);
    }

    void cleanupTestCase()
    {
        m_context.reset();
        m_pcscd.reset();
    }

    void cleanup()
    {
        m_pcscd->removeCard(0);
        m_pcscd->removeCard(1);
        m_cardOutput.clear();
    }

    // Which reader a read takes without asking: the only one, or the only one with a card.
    void readerToTakeTable_data()
    {
        QTest::addColumn<QList<SmartCardReaderState>>("states");
        QTest::addColumn<QString>("taken");
        QTest::newRow("no reader") << QList<SmartCardReaderState>{} << QString();
        QTest::newRow("one reader, empty") << QList<SmartCardReaderState>{{u"A"_s, false}} << u"A"_s;
        QTest::newRow("one reader, card") << QList<SmartCardReaderState>{{u"A"_s, true}} << u"A"_s;
        QTest::newRow("two, none holds a card")
            << QList<SmartCardReaderState>{{u"A"_s, false}, {u"B"_s, false}} << QString();
        QTest::newRow("two, the second holds one")
            << QList<SmartCardReaderState>{{u"A"_s, false}, {u"B"_s, true}} << u"B"_s;
        QTest::newRow("two, both hold one")
            << QList<SmartCardReaderState>{{u"A"_s, true}, {u"B"_s, true}} << QString();
        QTest::newRow("three, the middle one holds one")
            << QList<SmartCardReaderState>{{u"A"_s, false}, {u"B"_s, true}, {u"C"_s, false}} << u"B"_s;
        QTest::newRow("three, two hold one")
            << QList<SmartCardReaderState>{{u"A"_s, true}, {u"B"_s, false}, {u"C"_s, true}} << QString();
    }
    void readerToTakeTable()
    {
        QFETCH(QList<SmartCardReaderState>, states);
        QTEST(readerToTake(states), "taken");
    }

    // The states pcscd reports for the two virtual readers, as cards go in and out.
    void readerStates()
    {
        auto present = [this] {
            QList<bool> out;
            for (const SmartCardReaderState &state : m_context->readerStates())
                out << state.cardPresent;
            return out;
        };
        QCOMPARE(present(), (QList<bool>{false, false}));
        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "1"})}, 1),
                 qPrintable(m_pcscd->errorString()));
        QCOMPARE(present(), (QList<bool>{false, true}));
        QCOMPARE(readerToTake(m_context->readerStates()), m_pcscd->readerName(1));
        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "1"})}, 0),
                 qPrintable(m_pcscd->errorString()));
        QCOMPARE(present(), (QList<bool>{true, true}));
        QCOMPARE(readerToTake(m_context->readerStates()), QString());
        m_pcscd->removeCard(1);
        QCOMPARE(present(), (QList<bool>{true, false}));
        QCOMPARE(m_context->readerStates().at(0).name, m_pcscd->readerName(0));
    }

    void workshopCard()
    {
        const QString source = card({"--slots", "88"});
        QVERIFY2(m_pcscd->insertCard({"--download", source}), qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, 0);
        QCOMPARE(r.text, QString());
        QCOMPARE(r.results, 1);
        // After each of the steps 0, 1, 2 and 3 together, 4 to 13; a workshop card's steps 6, 7 and
        // 9 to 13 read nothing and add nothing. Once the card is known as a workshop card its
        // second application has a share; a card without one ends at 100 when that is known.
        QCOMPARE(r.progress, (QList<int>{12, 25, 33, 41, 58, 58, 58, 66, 66, 66, 66, 66, 66, 100}));
        QCOMPARE(cardLines(u"APP FF534D524454"_s), QStringList{u"APP FF534D524454 6A82"_s});

        // Every file the download procedure asks for, in order, signed where it must be.
        const auto got = records(r.data);
        QStringList ids;
        for (const auto &[id, data] : got)
            ids << id;
        QCOMPARE(ids, (QStringList{"0002:0", "0005:0", "C100:0", "C108:0", "0501:0", "0501:1", "0520:0",
                                   "0520:1", "050A:0"}));
        QCOMPARE(got.at(5).second.size(), 128);
        // The files arrive whole, the 9243-byte calibration file included, though it is
        // shorter than the 26778 bytes asked for.
        QMap<QString, QByteArray> expected;
        for (const auto &[id, data] : records(fileData(source)))
            expected.insert(id, data);
        for (const QString id : {"0002:0", "0005:0", "C100:0", "C108:0", "0501:0", "0520:0", "050A:0"})
            QCOMPARE(got.at(ids.indexOf(id)).second, expected.value(id));
        QCOMPARE(expected.value("050A:0").size(), 3 + 88 * 105);

        CardDownloadContents contents;
        QCOMPARE(decodeCardDownload(r.data, contents), CardDecodeError::None);
        QCOMPARE(contents.calibrations.size(), 88);
    }

    // A driver card is refused after its certificate; its activity files are never read.
    void driverCard()
    {
        QVERIFY2(m_pcscd->insertCard({"--download", card({"--kind", "driver"})}),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, 3);
        QCOMPARE(r.text, u"$CR_ERROR_WRONGCARD"_s);
        QCOMPARE(r.results, 1);
        QCOMPARE(r.progress.last(), 50);
        QVERIFY(r.data.isEmpty());
        const QStringList selects = cardLines(u"SELECT"_s);
        QVERIFY2(selects.contains(u"SELECT C100 9000"_s), qPrintable(selects.join(u", ")));
        for (const QString activity : {"0502", "0503", "0504", "0505", "0506", "0520"})
            QVERIFY2(!selects.join(u' ').contains(u"SELECT "_s + activity), qPrintable(activity));
    }

    // A card that refuses reads of more than 40 bytes is read whole in halved pieces.
    void wrongLengthHalving()
    {
        const QString source = card({"--slots", "3"});
        QVERIFY2(m_pcscd->insertCard({"--download", source, "--long-limit", "40"}),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, 0);
        QMap<QString, QByteArray> expected;
        for (const auto &[id, data] : records(fileData(source)))
            expected.insert(id, data);
        for (const auto &[id, data] : records(r.data))
            if (id.endsWith(u":0"_s))
                QCOMPARE(data, expected.value(id));
        // The certificate: 126 and 63 refused, then 32-byte pieces.
        QStringList certificate;
        for (const QString &line : cardLines(u"READ C100"_s))
            certificate << line.section(u' ', 3, 4);
        QCOMPARE(certificate.mid(0, 4), (QStringList{"126 6700", "63 6700", "32 9000", "32 9000"}));
    }

    void cancelDuringCalibrationFile()
    {
        // A slow card, cancelled once it has served a piece of the calibration file (step 8).
        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "88"}), "--read-delay-ms", "20"}),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read([this](cardreader_proc &worker) {
            QTRY_VERIFY_WITH_TIMEOUT(!cardLines(u"READ 050A"_s).isEmpty(), 60000);
            worker.cancel();
        });
        QCOMPARE(r.code, 4);
        QCOMPARE(r.text, QString());
        QCOMPARE(r.results, 1);
        QVERIFY(r.data.isEmpty());
        QCOMPARE(r.progress.last(), 58);
        // The calibration file was started and left long before its end.
        const QStringList reads = cardLines(u"READ 050A"_s);
        QVERIFY(reads.size() < 40);
    }

    // A workshop card with both applications: five calibrations, one of them in both.
    void secondGeneration()
    {
        const QString source = card({"--slots", "3", "--gen2-slots", "3", "--gen2-shared", "1"});
        QVERIFY2(m_pcscd->insertCard({"--download", source}), qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, 0);
        QCOMPARE(r.results, 1);
        QCOMPARE(r.progress.mid(13), (QList<int>{75, 83, 91, 100}));

        const auto got = records(r.data);
        QStringList ids;
        for (const auto &[id, data] : got)
            ids << id;
        QCOMPARE(ids, (QStringList{"0002:0", "0005:0", "C100:0", "C108:0", "0501:0", "0501:1", "0520:0",
                                   "0520:1", "050A:0", "0501:2", "0501:3", "C100:2", "C108:2", "0520:2",
                                   "0520:3", "050A:2"}));
        QCOMPARE(got.at(ids.indexOf("0501:3")).second.size(), 64); // an ECDSA signature
        QCOMPARE(got.at(ids.indexOf("0520:3")).second.size(), 64);
        QMap<QString, QByteArray> expected;
        for (const auto &[id, data] : records(fileData(source)))
            expected.insert(id, data);
        // The certificates are shorter than asked: they end where the card's files end.
        for (const QString id : {"0501:2", "C100:2", "C108:2", "0520:2", "050A:2", "050A:0"})
            QCOMPARE(got.at(ids.indexOf(id)).second, expected.value(id));
        QCOMPARE(expected.value("050A:2").size(), 4 + 3 * 178);

        CardDownloadContents contents;
        QCOMPARE(decodeCardDownload(r.data, contents), CardDecodeError::None);
        QCOMPARE(cardCalibrations(contents).size(), 5);
    }

    // What the second application does wrong, as the card answers it.
    void secondGenerationFaults_data()
    {
        QTest::addColumn<QStringList>("cardOptions");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("secondKept");
        // Halved pieces in the second application too.
        QTest::newRow("short buffer") << QStringList{"--gen2-long-limit", "40"} << 0 << true;
        // Wrong lengths down to one byte: the first application's complete download stays.
        QTest::newRow("wrong lengths") << QStringList{"--gen2-wrong-length"} << 0 << false;
        QTest::newRow("signature too short") << QStringList{"--gen2-signature-bytes", "20"} << 0 << false;
        QTest::newRow("signature too long") << QStringList{"--gen2-signature-bytes", "140"} << 0 << false;
        // Pulled mid-way: nothing of this read.
        QTest::newRow("pulled") << QStringList{"--gen2-pull-after-bytes", "300"} << 2 << false;
    }
    void secondGenerationFaults()
    {
        QFETCH(QStringList, cardOptions);
        QFETCH(int, code);
        QFETCH(bool, secondKept);
        const QString source = card({"--slots", "3", "--gen2-slots", "3"});
        QVERIFY2(m_pcscd->insertCard(QStringList{"--download", source} + cardOptions),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, code);
        QCOMPARE(r.results, 1);
        QVERIFY(!cardLines(u"READ 050A"_s).isEmpty());
        if (code != 0) {
            QVERIFY(r.data.isEmpty());
            return;
        }
        QCOMPARE(r.progress.last(), 100);
        QMap<QString, QByteArray> expected;
        for (const auto &[id, data] : records(fileData(source)))
            expected.insert(id, data);
        QStringList types;
        for (const auto &[id, data] : records(r.data)) {
            types << id.right(1);
            if (id.endsWith(u":0"_s) || id.endsWith(u":2"_s))
                QCOMPARE(data, expected.value(id));
        }
        QCOMPARE(types.contains(u"2"_s), secondKept);
        QCOMPARE(types.contains(u"3"_s), secondKept);
        CardDownloadContents contents;
        QCOMPARE(decodeCardDownload(r.data, contents), CardDecodeError::None);
        QCOMPARE(contents.calibrations.size(), 3);
        QCOMPARE(contents.hasSecondGeneration, secondKept);
        QCOMPARE(cardCalibrations(contents).size(), secondKept ? 6 : 3);
    }

    void cancelInSecondGeneration()
    {
        QVERIFY2(m_pcscd->insertCard(
                     {"--download", card({"--slots", "3", "--gen2-slots", "60"}), "--read-delay-ms", "20"}),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read([this](cardreader_proc &worker) {
            QTRY_VERIFY_WITH_TIMEOUT(!cardLines(u"APP FF534D524454 9000"_s).isEmpty(), 60000);
            worker.cancel();
        });
        QCOMPARE(r.code, 4);
        QCOMPARE(r.results, 1);
        QVERIFY(r.data.isEmpty());
        QVERIFY(r.progress.last() < 100);
    }

    void cardPulledMidRead()
    {
        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "88"}), "--pull-after-bytes", "3000"}),
                 qPrintable(m_pcscd->errorString()));
        const Read r = read();
        QCOMPARE(r.code, 2);
        QCOMPARE(r.text, u"$CR_ERROR_READINGERROR"_s);
        QCOMPARE(r.results, 1);
        QVERIFY(r.data.isEmpty());
    }

    void emptyReader()
    {
        const Read r = read();
        QCOMPARE(r.code, 1);
        QCOMPARE(r.text, u"$CR_ERROR_CANTOPEN"_s);
        QCOMPARE(r.results, 1);
    }

    void korvanctlRead_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("workshop card") << QStringList{"--slots", "3"} << 0;
        QTest::newRow("driver card") << QStringList{"--kind", "driver"} << 3;
    }
    void korvanctlRead()
    {
        QFETCH(QStringList, options);
        QFETCH(int, exitCode);
        QVERIFY2(m_pcscd->insertCard({"--download", card(options)}), qPrintable(m_pcscd->errorString()));
        const QString out = m_dir.filePath(u"read%1.bin"_s.arg(m_files++));
        QProcess ctl;
        ctl.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s,
                  {"card", "read", m_pcscd->readerName(0), "--out", out});
        QVERIFY(ctl.waitForFinished(120000));
        QCOMPARE(ctl.exitCode(), exitCode);
        QCOMPARE(QFile::exists(out), exitCode == 0);
        if (exitCode == 0) {
            CardDownloadContents contents;
            QCOMPARE(decodeCardDownload(fileData(out), contents), CardDecodeError::None);
            QCOMPARE(contents.calibrations.size(), 3);
        }
    }

    // No reader named: the one reader that holds a card is taken; with a card in both, or in
    // neither, korvanctl cannot ask and names the readers.
    void korvanctlReadChoosesReader()
    {
        auto run = [this](const QString &out, QByteArray *err) {
            QProcess ctl;
            ctl.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s,
                      {"card", "read", "--out", out});
            if (!ctl.waitForFinished(120000))
                return -1;
            *err = ctl.readAllStandardError();
            return ctl.exitCode();
        };
        QByteArray err;
        const QString none = m_dir.filePath(u"none.bin"_s);
        QCOMPARE(run(none, &err), 1);
        QVERIFY(err.contains("several readers"));
        QVERIFY(err.contains(m_pcscd->readerName(0).toUtf8()) &&
                err.contains(m_pcscd->readerName(1).toUtf8()));
        QVERIFY(!QFile::exists(none));

        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "2"})}, 1),
                 qPrintable(m_pcscd->errorString()));
        const QString second = m_dir.filePath(u"second.bin"_s);
        QCOMPARE(run(second, &err), 0);
        CardDownloadContents contents;
        QCOMPARE(decodeCardDownload(fileData(second), contents), CardDecodeError::None);
        QCOMPARE(contents.calibrations.size(), 2);

        QVERIFY2(m_pcscd->insertCard({"--download", card({"--slots", "3"})}, 0),
                 qPrintable(m_pcscd->errorString()));
        const QString both = m_dir.filePath(u"both.bin"_s);
        QCOMPARE(run(both, &err), 1);
        QVERIFY(err.contains("several readers"));
        QVERIFY(!QFile::exists(both));
    }
};

QTEST_GUILESS_MAIN(tst_cardreader)
#include "tst_cardreader.moc"
