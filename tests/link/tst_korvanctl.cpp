// korvanctl's device verbs against the simulator on a pseudo-terminal: what they print and
// the exit status a script can rely on.
#include "vusimprocess.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

QString korvanctlPath()
{
    return qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvanctl");
}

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

Run korvanctl(const QStringList &args)
{
    return run(korvanctlPath(), args);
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
                 QStringLiteral("OK ") +
                     QString::fromLatin1(QByteArray("XYZ12345678901234").toHex().toUpper()));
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
        QTest::newRow("above range") << "SpeedAuthorised=300"
                                     << "out of range 0 to 250";
        QTest::newRow("below range") << "K_ConstantOfRecordingEquipment=-1"
                                     << "out of range 0 to";
        QTest::newRow("short VIN") << "VehicleIdentificationNumber=ABC"
                                   << "17 characters needed, 3 given";
        QTest::newRow("long tyre size") << "TyreSize=1234567890123456"
                                        << "at most 15 characters, 16 given";
        QTest::newRow("not a number") << "SpeedAuthorised=fast"
                                      << "a whole number needed";
        // values the type's bytes cannot carry: the VU would store another one (a "dt" of
        // 5000000000 became 1992-05-04; a "date" in the year 5138 could not be encoded at all)
        QTest::newRow("dt beyond 32 bits")
            << "CalibrationImpuls=5000000000"
            << "5000000000 does not fit the type dt, whose range is 0 to 4294967295 (1970-01-01 00:00:00 to "
               "2106-02-07 06:28:15 UTC)";
        QTest::newRow("date beyond its year byte") << "NextCalibrationDate=99999999999"
                                                   << "99999999999 does not fit the type date, whose range "
                                                      "is 473385600 to 8551958399 (1985-01-01 to "
                                                      "2240-12-31 UTC)";
        QTest::newRow("date before 1985") << "NextCalibrationDate=0"
                                          << "does not fit the type date";
    }

    void refusedValueSendsNothing()
    {
        QFETCH(QString, assignment);
        QFETCH(QString, limit);
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        // a valid value beside the refused one: not even that one is written
        const Run run =
            korvanctl({"write", sim.ptyPath(), "K_ConstantOfRecordingEquipment=8000", assignment});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(limit), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("nothing written")), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(sim.counters().value("bytes_in"), 0); // the port was not even opened
        QCOMPARE(sim.command(QStringLiteral("written")), QStringLiteral("OK -"));
    }

    // The edges of what the types carry are written as they are.
    void valuesAtTheTypeLimits()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        // a VU that keeps both
        QVERIFY(sim.ok(QStringLiteral("set 0035 00000000")));
        QVERIFY(sim.ok(QStringLiteral("set F922 010107")));
        const Run run = korvanctl(
            {"write", sim.ptyPath(), "CalibrationImpuls=4294967295", "NextCalibrationDate=8551958399"});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral("CalibrationImpuls: written")),
                 qPrintable(run.out + run.err));
        QCOMPARE(sim.command(QStringLiteral("get 0035")), QStringLiteral("OK FFFFFFFF"));
        // 31 December 2240: month 12, day byte 31 x 4 - 3, year byte 255
        QCOMPARE(sim.command(QStringLiteral("get F922")), QStringLiteral("OK 0C79FF"));
    }

    // The hint names a group only when that group may read and write the device; a device only
    // its owner may open needs the package's udev rule. Either way korvanctl exits 11 without
    // touching the port. The nodes are the simulator's pseudo-terminal, given an owner, group
    // and mode; it is opened through "nobody", who owns neither.
    void portWithoutPermission_data()
    {
        QTest::addColumn<QString>("group");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("hint");
        QTest::addColumn<QStringList>("notInHint");
        QTest::newRow("group may open (0660 root:dialout)")
            << "dialout" << 0660 << QStringList{"group \"dialout\"", "usermod -aG dialout", "log in again"}
            << QStringList{"udev"};
        QTest::newRow("owner only (0600 root:root)")
            << "root" << 0600
            << QStringList{"only its owner (root) may open it (mode 0600)", "70-korvan-adapter.rules",
                           "/etc/udev/rules.d"}
            << QStringList{"usermod", "group \""};
        // a pseudo-terminal's own mode: its group may write but not read
        QTest::newRow("group may only write (0620 root:tty)")
            << "tty" << 0620
            << QStringList{"only its owner (root) may open it (mode 0620)", "70-korvan-adapter.rules"}
            << QStringList{"usermod"};
    }
    void portWithoutPermission()
    {
        QFETCH(QString, group);
        QFETCH(int, mode);
        QFETCH(QStringList, hint);
        QFETCH(QStringList, notInHint);
        if (::geteuid() != 0)
            QSKIP("giving a device node another owner needs root");
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("setpriv (util-linux) is needed to drop root rights");
        const struct group *entry = ::getgrnam(qPrintable(group));
        if (!entry)
            QSKIP(qPrintable(QStringLiteral("no group %1 here").arg(group)));
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        const QString port = QFileInfo(sim.ptyPath()).canonicalFilePath();
        QVERIFY(::chown(qPrintable(port), 0, entry->gr_gid) == 0);
        QVERIFY(::chmod(qPrintable(port), mode_t(mode)) == 0);
        const Run result = run(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         korvanctlPath(), "identify", sim.ptyPath()});
        QCOMPARE(result.status, 11);
        for (const QString &part : hint)
            QVERIFY2(result.err.contains(part), qPrintable(result.err));
        for (const QString &part : notInHint)
            QVERIFY2(!result.err.contains(part), qPrintable(result.err));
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
