// The link's fault matrix: one fault (drop, corrupt, delay past the 3 s answer timeout, hang-up)
// aimed by tools/vusim at one answer of the VU or the adapter, at every identification step
// and in the middle of a parameter batch, a firmware upload and an array transfer. Every cell
// checks the code the link reports, that the link ends connected again or idle, that its
// thread still ends within a bounded time, and that the simulated VU received no write that
// was not asked for. The matrix is printed as a table at the end (recovery times are printed,
// never asserted).
#include "bt_socket.h"
#include "linkfactory.h"
#include "log.h"
#include "querymanager.h"
#include "recordingmanager.h"
#include "vusimprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

namespace {

using namespace linktest;

// The link's log lines with the time they arrived (queued to the test's thread).
class LogSink final : public QObject
{
    Q_OBJECT
  public:
    Q_INVOKABLE void addLogMessage(int type, const QString &text)
    {
        if (type != LogData)
            lines.append({clock.elapsed(), text});
    }
    struct Line
    {
        qint64 at;
        QString text;
    };
    QList<Line> lines;
    QElapsedTimer clock;

    // The code of the first identification that ended at or after `from`, or -1.
    int identification(qint64 from, qint64 *at = nullptr) const
    {
        static const QString prefix = QStringLiteral("Identification result: ");
        for (const Line &line : lines)
            if (line.at >= from && line.text.startsWith(prefix)) {
                if (at)
                    *at = line.at;
                return line.text.mid(prefix.size()).trimmed().toInt();
            }
        return -1;
    }
    bool disconnectedAfter(qint64 from) const
    {
        for (const Line &line : lines)
            if (line.at >= from && line.text.startsWith(QStringLiteral("TachoSocket SocketDisconnected()")))
                return true;
        return false;
    }
};

struct Row
{
    QString cell;
    int expected;
    int got;
    qint64 recoverMs;
};
QList<Row> g_table;

// Identification steps of a family-1 VU (hardware version 5) behind an adapter, by the key
// vusim names their answers with, and the code each fault must end identification with.
// Drop and delay: the step's retry gets an answer (0), except where the step has no retry
// (the adapter's own answers: 4) or where the rate write took effect before its lost answer
// (the retry meets the new rate: 4). Corrupt: the damaged answer's code (2), or 4 where a
// missing valid answer counts as none; the impulse unit's answer is not examined (0).
// Hang-up: nothing more answers (4).
struct Step
{
    const char *key;
    const char *name;
    int drop, corrupt, delay;
};
const Step identificationSteps[] = {
    {"hello", "adapter answer to start communication", 4, 4, 4},
    {"version", "adapter version query", 4, 4, 4},
    {"unit", "impulse unit stop", 0, 0, 0},
    {"start", "VU start communication", 0, 0, 0},
    {"0017", "family probe 0017", 0, 2, 0},
    {"session", "session 0", 0, 0, 0},
    {"7701", "rate write 9600", 0, 2, 0},
    {"2001", "hardware version", 0, 2, 0},
    {"7701@2", "rate write 115200", 4, 2, 0},
    {"6901", "software version", 0, 2, 0},
    {"0202", "ident 0202", 0, 2, 0},
    {"1702", "ident 1702", 0, 2, 0},
    {"0602", "ident 0602", 0, 2, 0},
    {"1300", "version text", 0, 2, 0},
    {"1600", "composition", 0, 2, 0},
    {"1200", "serial number", 0, 2, 0},
    {"0BF9", "VU clock", 0, 2, 0},
};

// "delay" holds the answer back past the 3 s a command step waits (delayMs 3600), or past the
// link's sweep of unanswered requests, which a query-manager tick may check up to a second
// after its 3 s (5000).
QString faultCommand(const QString &key, const QString &fault, int delayMs = 3600)
{
    return QStringLiteral("fault %1 %2")
        .arg(key, fault == QLatin1String("delay") ? QStringLiteral("delay %1").arg(delayMs) : fault);
}

} // namespace

class FaultMatrixTest : public QObject
{
    Q_OBJECT

    LogSink m_log;
    VusimProcess *m_sim = nullptr;
    std::unique_ptr<RecordingManager> m_manager;
    bt_socket *m_link = nullptr;

    // A fresh simulator with the fault armed (empty: none), a manager and a link on its pty.
    bool begin(const QString &armed)
    {
        // Lines the previous cell's link posted before it ended are that cell's.
        QCoreApplication::sendPostedEvents(&m_log);
        m_log.lines.clear();
        m_log.clock.restart();
        m_sim = new VusimProcess({"--mode", "adapter", "--hw-version", "5", "--array-samples", "300"});
        if (!m_sim->start())
            return false;
        if (!armed.isEmpty() && !m_sim->ok(armed))
            return false;
        m_manager = std::make_unique<RecordingManager>();
        QByteArray image(2500, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 13 + 5);
        m_manager->setImage(image);
        m_manager->startManagerThread();
        m_link = static_cast<bt_socket *>(m_manager->addLink(QStringLiteral("sim"), m_sim->ptyPath()));
        return true;
    }
    // Ends the cell: the link removed and its thread gone within a bounded time, the manager's
    // thread stopped. False when a thread stayed blocked.
    bool end()
    {
        bool ended = true;
        if (m_manager) {
            if (m_link && m_manager->containsLink(m_link))
                m_manager->removeLink(m_link);
            m_manager->stopManagerThread();
            ended = waitForRealLinksToEnd(15000);
            if (ended)
                m_manager.reset();
            else
                m_manager.release(); // still referenced by a stuck link thread
        }
        m_link = nullptr;
        delete m_sim;
        m_sim = nullptr;
        return ended;
    }
    // Waits until the armed fault was applied; the log clock time before which it had not
    // been (what follows the fault is logged after it), or -1.
    qint64 waitForFault(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        qint64 notYet = 0; // the cell began before the fault
        while (t.elapsed() < timeoutMs) {
            const qint64 asked = m_log.clock.elapsed();
            if (m_sim->counters().value("targeted") > 0)
                return notYet;
            notYet = asked;
            QTest::qWait(25);
        }
        return -1;
    }
    // Every write the VU received is one of `allowed` (a prefix "ID=" or a whole "ID=DATA").
    QString unaskedWrite(const QStringList &allowed)
    {
        const QString log = m_sim->command(QStringLiteral("writelog")).mid(3);
        if (log == QLatin1String("-"))
            return {};
        for (const QString &write : log.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            bool ok = false;
            for (const QString &a : allowed)
                ok = ok || (a.endsWith(QLatin1Char('=')) ? write.startsWith(a) : write == a);
            if (!ok)
                return write;
        }
        return {};
    }
    bool identifiedNow() { return m_manager->currentLink() == m_link; }
    void record(const QString &cell, int expected, int got, qint64 recoverMs)
    {
        g_table.append({cell, expected, got, recoverMs});
    }
    static int expectedFor(const Step &step, const QString &fault)
    {
        if (fault == QLatin1String("drop"))
            return step.drop;
        if (fault == QLatin1String("corrupt"))
            return step.corrupt;
        if (fault == QLatin1String("delay"))
            return step.delay;
        return KV_ERROR_TIMEDOUT; // hang-up
    }

  private slots:
    void initTestCase()
    {
        setLogWindow(&m_log);
        if (qEnvironmentVariableIsSet("KORVAN_TEST_LOG"))
            setLogToStderr(true);
    }
    void cleanup() { QVERIFY(end()); }
    void cleanupTestCase()
    {
        setLogWindow(nullptr);
        std::printf("\n%-68s %8s %4s %12s\n", "cell", "expected", "got", "recover (ms)");
        for (const Row &row : std::as_const(g_table))
            std::printf("%-68s %8d %4d %12lld\n", qPrintable(row.cell), row.expected, row.got, row.recoverMs);
        std::fflush(stdout);
    }

    void identification_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("fault");
        for (int i = 0; i < int(std::size(identificationSteps)); ++i)
            for (const char *fault : {"drop", "corrupt", "delay", "hangup"})
                QTest::addRow("%s / %s", identificationSteps[i].name, fault)
                    << i << QString::fromLatin1(fault);
    }
    void identification()
    {
        QFETCH(int, step);
        QFETCH(QString, fault);
        const Step &s = identificationSteps[step];
        const int expected = expectedFor(s, fault);
        QVERIFY(begin(faultCommand(QString::fromLatin1(s.key), fault)));
        const qint64 hit = waitForFault(30000);
        QVERIFY2(hit >= 0, "the fault was never applied");
        // The identification that met the fault ends with its code.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.identification(hit) != -1, 30000);
        const int got = m_log.identification(hit);
        qint64 recovered = -1;
        if (fault == QLatin1String("hangup")) {
            // The device is gone: the link lets go and stays idle.
            QTRY_VERIFY_WITH_TIMEOUT(m_log.disconnectedAfter(hit) && m_link->linkState() == 1, 15000);
            recovered = m_log.clock.elapsed() - hit;
            QVERIFY(!identifiedNow());
        } else {
            if (got != 0) // a failed identification lets go of the line first
                QTRY_VERIFY_WITH_TIMEOUT(m_log.disconnectedAfter(hit), 10000);
            // then, or straight away, the VU is identified and current
            QTRY_VERIFY_WITH_TIMEOUT(identifiedNow(), 40000);
            recovered = m_log.clock.elapsed() - hit;
            const VuIdentity id = m_link->identity();
            QCOMPARE(id.manufacturer, 1);
            QCOMPARE(id.hwVersion, 5);
            QCOMPARE(id.swVersion, 340);
            QCOMPARE(id.ident0202, 999);
            QCOMPARE(id.ident0602, 999);
            QCOMPARE(id.vuComposition, 138);
            QCOMPARE(id.serialText, QStringLiteral("00123456/12 34/56/FA"));
            QCOMPARE(id.versionText, QStringLiteral("MV3.05.12"));
        }
        record(QStringLiteral("identification: %1 / %2").arg(QString::fromLatin1(s.name), fault), expected,
               got, recovered);
        // Identification writes only the rate and the authentication response.
        const QString unasked = unaskedWrite({QStringLiteral("7701="), QStringLiteral("0200=")});
        QVERIFY2(unasked.isEmpty(), qPrintable(unasked));
        QCOMPARE(got, expected);
    }

    void parameterBatch_data()
    {
        QTest::addColumn<QString>("fault");
        for (const char *fault : {"drop", "corrupt", "delay", "hangup"})
            QTest::newRow(fault) << QString::fromLatin1(fault);
    }
    // Three writes; the answer to the middle one meets the fault. Its request ends with code 4
    // (unanswered, or its answer damaged and the buffer emptied); the first is written.
    void parameterBatch()
    {
        QFETCH(QString, fault);
        QVERIFY(begin({}));
        QTRY_VERIFY_WITH_TIMEOUT(identifiedNow(), 30000);
        QVERIFY(m_sim->ok(faultCommand(QStringLiteral("0402"), fault, 5000)));
        QVERIFY(m_sim->ok(QStringLiteral("writelog clear")));
        const QStringList asked{QStringLiteral("0401=11111111"), QStringLiteral("0402=22222222"),
                                QStringLiteral("0403=33333333")};
        QCOMPARE(m_manager->writeParameter(nullptr, frame(hex("2E010411111111")), 0x0401), 0);
        QCOMPARE(m_manager->writeParameter(nullptr, frame(hex("2E020422222222")), 0x0402), 0);
        QCOMPARE(m_manager->writeParameter(nullptr, frame(hex("2E030433333333")), 0x0403), 0);
        const qint64 hit = waitForFault(15000);
        QVERIFY(hit >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->latestCode(0x0402) != -1 && m_manager->latestCode(0x0403) != -1,
                                 15000);
        const int got = m_manager->latestCode(0x0402);
        QCOMPARE(m_manager->latestCode(0x0401), 0);
        qint64 recovered = -1;
        if (fault == QLatin1String("hangup")) {
            QTRY_VERIFY_WITH_TIMEOUT(m_log.disconnectedAfter(hit) && m_link->linkState() == 1, 20000);
            recovered = m_log.clock.elapsed() - hit;
        } else {
            // The link stays current and serves the next request (one queued while the
            // late answer was still on its way may be swept with code 4 first).
            for (int attempt = 0; attempt < 3 && m_manager->latestCode(0x0405) != 0; ++attempt) {
                m_manager->forgetResults(0x0405);
                m_manager->readParameter(0x0405);
                QTRY_VERIFY_WITH_TIMEOUT(m_manager->latestCode(0x0405) != -1, 15000);
            }
            QCOMPARE(m_manager->latestCode(0x0405), 0);
            recovered = m_log.clock.elapsed() - hit;
            QVERIFY(identifiedNow());
            QCOMPARE(m_sim->command(QStringLiteral("get 0401")), QStringLiteral("OK 11111111"));
        }
        record(QStringLiteral("parameter batch, 2nd of 3 writes / %1").arg(fault), KV_ERROR_TIMEDOUT, got,
               recovered);
        const QString unasked = unaskedWrite(asked);
        QVERIFY2(unasked.isEmpty(), qPrintable(unasked));
        QCOMPARE(got, int(KV_ERROR_TIMEDOUT));
    }

    void firmwareUpload_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("expected");
        // A lost answer: the retry sends the block again, which the VU, already past it,
        // refuses (3). A damaged one: 2. A late one: the retry takes the late answer, and the
        // VU's refusal of the resent block then comes as the next block's answer (3): the
        // upload stops safely. Hang-up: 4.
        QTest::newRow("drop") << QStringLiteral("drop") << int(KV_ERROR_ACCESS_DENIED);
        QTest::newRow("corrupt") << QStringLiteral("corrupt") << int(KV_ERROR_CRC_BROKEN);
        QTest::newRow("delay") << QStringLiteral("delay") << int(KV_ERROR_ACCESS_DENIED);
        QTest::newRow("hangup") << QStringLiteral("hangup") << int(KV_ERROR_TIMEDOUT);
    }
    // A 2500-byte image (ten blocks); the answer to the fourth block meets the fault.
    void firmwareUpload()
    {
        QFETCH(QString, fault);
        QFETCH(int, expected);
        QVERIFY(begin({}));
        QTRY_VERIFY_WITH_TIMEOUT(identifiedNow(), 30000);
        QVERIFY(m_sim->ok(faultCommand(QStringLiteral("0002@4"), fault)));
        QVERIFY(m_sim->ok(QStringLiteral("writelog clear")));
        m_manager->startFirmwareUpload(m_link, 0);
        const qint64 hit = waitForFault(15000);
        QVERIFY(hit >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->uploadEnd() != -1, 30000);
        const int got = m_manager->uploadEnd();
        // Every upload ends with the link letting go (the VU restarts, or starts afresh).
        QTRY_VERIFY_WITH_TIMEOUT(m_log.disconnectedAfter(hit), 15000);
        qint64 recovered = -1;
        if (fault == QLatin1String("hangup")) {
            QTRY_COMPARE_WITH_TIMEOUT(m_link->linkState(), 1, 15000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(m_log.identification(hit) == 0 && identifiedNow(), 40000);
        }
        recovered = m_log.clock.elapsed() - hit;
        record(QStringLiteral("firmware upload, block 4 of 10 / %1").arg(fault), expected, got, recovered);
        const QString firmware = m_sim->command(QStringLiteral("firmware"));
        if (fault != QLatin1String("hangup"))
            QVERIFY2(firmware.contains(got == 0 ? QStringLiteral("done=1") : QStringLiteral("done=0")),
                     qPrintable(firmware));
        // Identification after the upload may write the rate and authenticate; nothing else.
        const QString unasked = unaskedWrite({QStringLiteral("7701="), QStringLiteral("0200=")});
        QVERIFY2(unasked.isEmpty(), qPrintable(unasked));
        QCOMPARE(got, expected);
    }

    void arrayTransfer_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("expected");
        // A lost data frame puts the next one out of step (1); a damaged one is 2; a late one
        // is no answer within the timeout (4); so is a hang-up.
        QTest::newRow("drop") << QStringLiteral("drop") << int(KV_ERROR_DATA_BROKEN);
        QTest::newRow("corrupt") << QStringLiteral("corrupt") << int(KV_ERROR_CRC_BROKEN);
        QTest::newRow("delay") << QStringLiteral("delay") << int(KV_ERROR_TIMEDOUT);
        QTest::newRow("hangup") << QStringLiteral("hangup") << int(KV_ERROR_TIMEDOUT);
    }
    // 600 bytes in three data frames; the second meets the fault.
    void arrayTransfer()
    {
        QFETCH(QString, fault);
        QFETCH(int, expected);
        QVERIFY(begin({}));
        QTRY_VERIFY_WITH_TIMEOUT(identifiedNow(), 30000);
        QVERIFY(m_sim->ok(faultCommand(QStringLiteral("array@2"), fault)));
        QVERIFY(m_sim->ok(QStringLiteral("writelog clear")));
        m_link->queueArrayRead(1, 100);
        const qint64 hit = waitForFault(15000);
        QVERIFY(hit >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_manager->arrayEnd() != -1, 15000);
        const int got = m_manager->arrayEnd();
        qint64 recovered = -1;
        if (fault == QLatin1String("hangup")) {
            QTRY_VERIFY_WITH_TIMEOUT(m_log.disconnectedAfter(hit) && m_link->linkState() == 1, 20000);
            recovered = m_log.clock.elapsed() - hit;
        } else {
            // still current, and a second transfer goes through whole
            QVERIFY(identifiedNow());
            m_manager->clearArrays();
            m_link->queueArrayRead(1, 100);
            QTRY_VERIFY_WITH_TIMEOUT(m_manager->arrayEnd() != -1, 15000);
            QCOMPARE(m_manager->arrayEnd(), 0);
            recovered = m_log.clock.elapsed() - hit;
        }
        record(QStringLiteral("array transfer, frame 2 of 3 / %1").arg(fault), expected, got, recovered);
        const QString unasked = unaskedWrite({QStringLiteral("0003=")});
        QVERIFY2(unasked.isEmpty(), qPrintable(unasked));
        QCOMPARE(got, expected);
    }
};

QTEST_GUILESS_MAIN(FaultMatrixTest)
#include "tst_faultmatrix.moc"
