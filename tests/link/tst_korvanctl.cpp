// korvanctl's device verbs against the simulator on a pseudo-terminal: what they print and
// the exit status a script can rely on.
#include "vusimprocess.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

QString korvanctlPath() { return qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvanctl"); }

Run run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Run korvanctl(const QStringList &args) { return run(korvanctlPath(), args); }

} // namespace

class KorvanctlTest : public QObject
{
    Q_OBJECT
private slots:
    void identify()
    {
        VusimProcess sim({"--mode", "adapter", "--hw-version", "5", "--clock", "1709214330"});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        const Run run = korvanctl({"identify", sim.ptyPath()});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.contains(QStringLiteral("manufacturer: 1")), qPrintable(run.out));
        QVERIFY(lines.contains(QStringLiteral("hwVersion: 5")));
        QVERIFY(lines.contains(QStringLiteral("serial: 00123456/12 34/56/FA")));
        QVERIFY(lines.contains(QStringLiteral("version: MV3.05.12")));
        QVERIFY2(run.out.contains(QStringLiteral("vuTime: 2024-02-29T13:4")), qPrintable(run.out));
    }

    void silentPortTimesOut()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        QVERIFY(sim.ok(QStringLiteral("silent on")));
        const Run run = korvanctl({"identify", sim.ptyPath()});
        QCOMPARE(run.status, 4);
        QVERIFY2(run.err.contains(QStringLiteral("Error: Timed-out")), qPrintable(run.err));
    }

    void writeAndReadBack()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        Run run = korvanctl({"write", sim.ptyPath(), "VehicleIdentificationNumber=XYZ12345678901234"});
        QCOMPARE(run.status, 0);
        QCOMPARE(sim.command(QStringLiteral("get F190")),
                 QStringLiteral("OK ") + QString::fromLatin1(QByteArray("XYZ12345678901234").toHex().toUpper()));
        run = korvanctl({"read", sim.ptyPath(), "VehicleIdentificationNumber"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QStringLiteral("VehicleIdentificationNumber=XYZ12345678901234\n"));
        // a refused write is a failure the exit status shows
        QVERIFY(sim.ok(QStringLiteral("refuse F190 33")));
        run = korvanctl({"write", sim.ptyPath(), "VehicleIdentificationNumber=ABC12345678901234"});
        QCOMPARE(run.status, 0x33);
        run = korvanctl({"read", sim.ptyPath(), "NoSuchParameter"});
        QVERIFY(run.status != 0);
    }

    void refusedValueSendsNothing_data()
    {
        QTest::addColumn<QString>("assignment");
        QTest::addColumn<QString>("limit");
        QTest::newRow("above range") << "SpeedAuthorised=300" << "out of range 0 to 250";
        QTest::newRow("below range") << "K_ConstantOfRecordingEquipment=-1" << "out of range 0 to";
        QTest::newRow("short VIN") << "VehicleIdentificationNumber=ABC" << "17 characters needed, 3 given";
        QTest::newRow("long tyre size") << "TyreSize=1234567890123456" << "at most 15 characters, 16 given";
        QTest::newRow("not a number") << "SpeedAuthorised=fast" << "a whole number needed";
    }

    void refusedValueSendsNothing()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, limit);
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        // a valid value beside the refused one: not even that one is written
        const Run run = korvanctl({"write", sim.ptyPath(), "K_ConstantOfRecordingEquipment=8000", assignment});
        QVERIFY(run.status != 0);
        QVERIFY2(run.err.contains(limit), qPrintable(run.err));
        QCOMPARE(sim.counters().value("bytes_in"), 0);
    }

    void portWithoutPermission()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        const QString port = sim.ptyPath();
        const QString group = QFileInfo(port).group();
        // As root the node is opened through a user without rights on it; otherwise the user's
        // own rights on the node are taken away.
        Run result;
        if (::geteuid() == 0) {
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("setpriv (util-linux) is needed to drop root rights");
            result = run(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups", korvanctlPath(),
                                   "identify", port});
        } else {
            QVERIFY(::chmod(qPrintable(port), 0) == 0);
            result = korvanctl({"identify", port});
        }
        QCOMPARE(result.status, 11);
        QVERIFY2(result.err.contains(QStringLiteral("group \"%1\"").arg(group)), qPrintable(result.err));
        QVERIFY2(result.err.contains(QStringLiteral("log in again")), qPrintable(result.err));
        QCOMPARE(sim.counters().value("bytes_in"), 0);
    }

    void usage()
    {
        const Run run = korvanctl({});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith(QStringLiteral("usage: korvanctl")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("write PORT NAME=VALUE")));
    }
};

QTEST_GUILESS_MAIN(KorvanctlTest)
#include "tst_korvanctl.moc"
