// korvanctl's device verbs against the simulator on a pseudo-terminal: what they print and
// the exit status a script can rely on.
#include "vusimprocess.h"

#include <QProcess>
#include <QTest>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

Run korvanctl(const QStringList &args)
{
    QProcess process;
    process.start(qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvanctl"), args);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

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
};

QTEST_GUILESS_MAIN(KorvanctlTest)
#include "tst_korvanctl.moc"
