// korvanctl's device verbs against the simulator on a pseudo-terminal: what they print and
// the exit status a script can rely on.
#include "vusimprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <QTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The outcome of one child process: a status of -1 with empty output means it never finished in
// time or did not exit normally, so it can never equal an expected exit code such as 0 or 2.
struct Run
{
    // Left at -1 when the wait timed out or the process crashed; only a normal exit replaces it
    // with the exit code.
    int status = -1;
    QString out;
    QString err;
};

// The binary is looked up under KORVAN_BINARY_DIR from the environment; this path is used both
// directly and through setpriv, so every test runs the same executable.
QString korvanctlPath()
{
    return qEnvironmentVariable("KORVAN_BINARY_DIR") + QStringLiteral("/bin/korvanctl");
}

// Starts the program and waits at most 60 s. On timeout it kills the process and waits again, so
// the QProcess is not destroyed while its child still runs, and returns the default Run (status
// -1, no output).
Run run(const QString &program, const QStringList &args)
{
    QProcess process;
    process.start(program, args);
    Run result;
    // waitForFinished also returns false when the program could not be started at all, so a
    // missing binary ends here with status -1 rather than hanging.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash maps to -1 rather than to the exit code Qt reports, so a crashed korvanctl cannot
    // pass a check for status 0.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

Run korvanctl(const QStringList &args)
{
    return run(korvanctlPath(), args);
}

// Runs the sqlite3 command-line shell found on PATH with the database file and one query; its
// default output separates columns with "|", which applyTemplate relies on when matching
// "filename|1".
Run run_sqlite(const QString &file, const QString &query)
{
    return run(QStringLiteral("sqlite3"), {file, query});
}

// "korvanctl apply" in a home of its own: the calibration folder is the default one there.
struct ApplyHome
{
    // The temporary home is removed with the ApplyHome, so templates, saved calibrations and the
    // index database never outlive the test that made them.
    QTemporaryDir home;
    // No trailing slash: callers append "/..." themselves, as the date check in applyTemplate
    // does.
    QString folder() const { return home.path() + QStringLiteral("/Documents/Korvan3"); }

    // Differs from the free korvanctl() only in its environment and a 120 s limit: HOME and the
    // config folder point into the temporary directory, so every file apply saves lands under
    // home.
    Run korvanctl(const QStringList &args) const
    {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("KORVAN_CONFIG_DIR"), home.path() + QStringLiteral("/config"));
        // The XDG variables are removed so that values from the test runner's own session cannot
        // steer the documents or config folder away from the temporary HOME.
        env.remove(QStringLiteral("XDG_DOCUMENTS_DIR"));
        env.remove(QStringLiteral("XDG_CONFIG_HOME"));
        process.setProcessEnvironment(env);
        process.start(korvanctlPath(), args);
        Run result;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return result;
        }
        result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // A prepared calibration file made of JSON lines ("clb from-json").
    QString makeTemplate(const QStringList &jsonLines) const
    {
        // The JSON lines are joined with newlines plus a final one, then converted by korvanctl's
        // "clb from-json"; an empty string comes back when the JSON file cannot be written or the
        // conversion exits non-zero.
        const QString json = home.path() + QStringLiteral("/template.jsonl");
        QFile file(json);
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(jsonLines.join(u'\n').toUtf8() + "\n");
        file.close();
        const QString clb = home.path() + QStringLiteral("/template.clb");
        // The .clb sits in the root of home, so saved("*.clb") always finds it; the tests
        // therefore expect a count of 1 when apply saved nothing.
        return korvanctl({"clb", "from-json", json, clb}).status == 0 ? clb : QString();
    }

    // Searches the whole temporary home recursively, matching file names against one wildcard
    // pattern; the template written by makeTemplate is included in the results.
    QStringList saved(const QString &pattern) const
    {
        QStringList found;
        QDirIterator it(home.path(), {pattern}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
};

// A family-1 VU holding what the calibration page reads (as the window's walk sets it up).
void prepareVu(VusimProcess &sim)
{
    // Each "set ID HEX" must be acknowledged by the simulator. F190 is the VIN's id (see
    // writeAndReadBack), and F91C holds the bytes that apply reports as the old
    // L_TyreCircumference of 3150.
    for (const char *command :
         {"set F918 401F", "set F91D 401F", "set F91C 4E0C", "set 0018 7017", "set 0019 7017", "set 0179 01",
          "set 0164 00", "set 005A 00", "set F922 060128", "set 0028 060128",
          "set F97E 0141422031323320434420202020", "set F190 0000000000000000000000000000000000"})
        QVERIFY(sim.ok(QString::fromLatin1(command)));
}

// The VIN is exactly 17 characters, so it passes the length check; HighResOdometer is present so
// applyTemplate can show that the odometer is never written or saved.
const QStringList seriesTemplate = {
    R"({"key": "VehicleIdentificationNumber", "int": 0, "text": "XTA21099012345678"})",
    R"({"key": "VehicleRegistrationNumber", "int": 0, "text": "A123BC77"})",
    R"({"key": "L_TyreCircumference", "int": 3100, "text": ""})",
    R"({"key": "W_VehicleCharacteristicConstant", "int": 8000, "text": ""})",
    R"({"key": "HighResOdometer", "int": 999999, "text": "999.999"})",
    R"({"key": "CustomerName", "int": 0, "text": "Fleet Ltd"})",
};

} // namespace

class KorvanctlTest : public QObject
{
    Q_OBJECT
  private slots:
    // Checks identification output line by line; the simulator is started with a fixed clock so
    // the reported VU time is predictable.
    void identify()
    {
        VusimProcess sim({"--mode", "adapter", "--hw-version", "5", "--clock", "1709214330"});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        // Lines are split with empty parts skipped and compared whole, so a value with extra
        // trailing text would not match.
        const Run run = korvanctl({"identify", sim.ptyPath()});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY2(lines.contains(QStringLiteral("manufacturer: 1")), qPrintable(run.out));
        QVERIFY(lines.contains(QStringLiteral("hwVersion: 5")));
        QVERIFY(lines.contains(QStringLiteral("serial: 00123456/12 34/56/FA")));
        QVERIFY(lines.contains(QStringLiteral("version: MV3.05.12")));
        // Only the prefix up to the tens of minutes is compared, so the seconds the simulated
        // clock runs on between start and query do not matter.
        QVERIFY2(run.out.contains(QStringLiteral("vuTime: 2024-02-29T13:4")), qPrintable(run.out));
    }

    void silentPortTimesOut()
    {
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        // With the simulator answering nothing, identify must give up with exit status 4, the
        // timed-out code, and say so on stderr.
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
        // The simulator stores the VIN as its raw ASCII bytes, compared here as upper-case hex.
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
        // An unknown parameter name is only required to fail; no particular status is checked.
        run = korvanctl({"read", sim.ptyPath(), "NoSuchParameter"});
        QVERIFY(run.status != 0);
    }

    // Each row pairs a value the dictionary must refuse with a fragment of the message naming the
    // limit; the fragment is matched as a substring of stderr.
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

    // A refused value must stop the whole run with status 2 before the port is used: no bytes
    // reach the simulator and its write record stays "OK -".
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
        // bytes_in of 0 shows validation happens before the port is opened, not after a failed
        // exchange.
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
        // The two values are exactly the upper ends named in the refusal messages above
        // (4294967295 and 8551958399), so those range ends are accepted, not refused.
        const Run run = korvanctl(
            {"write", sim.ptyPath(), "CalibrationImpuls=4294967295", "NextCalibrationDate=8551958399"});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(run.out.contains(QStringLiteral("CalibrationImpuls: written")),
                 qPrintable(run.out + run.err));
        // The largest dt value fills all four bytes.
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
        // Each row gives the node's group, its mode, the fragments the hint must contain and those
        // it must not.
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
    // Needs root to chown the node and setpriv to drop to nobody/nogroup with supplementary groups
    // cleared. In every row the "other" permission bits are 0, so the open is denied and only the
    // hint's wording differs.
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
        // The owner becomes uid 0 (root) and the group the row's group, so the hint can name
        // "root" as the owner.
        QVERIFY(::chown(qPrintable(port), 0, entry->gr_gid) == 0);
        QVERIFY(::chmod(qPrintable(port), mode_t(mode)) == 0);
        const Run result = run(setpriv, {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                         korvanctlPath(), "identify", sim.ptyPath()});
        // Exit status 11 marks a port korvanctl may not open; the zero bytes_in below shows the
        // simulator saw nothing.
        QCOMPARE(result.status, 11);
        for (const QString &part : hint)
            QVERIFY2(result.err.contains(part), qPrintable(result.err));
        for (const QString &part : notInHint)
            QVERIFY2(!result.err.contains(part), qPrintable(result.err));
        QCOMPARE(sim.counters().value("bytes_in"), 0);
    }

    // With no arguments korvanctl exits 2, the same status used for refused values, and prints
    // usage to stderr.
    void usage()
    {
        const Run run = korvanctl({});
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.startsWith(QStringLiteral("usage: korvanctl")), qPrintable(run.err));
        QVERIFY(run.err.contains(QStringLiteral("write PORT NAME=VALUE")));
    }

    // A template applied: written through the calibration script, read back, saved as the
    // automatic save does, indexed and its certificate painted. The odometer of the template
    // is never taken.
    void applyTemplate()
    {
        // --set overrides the template's registration number, --order asks for an order number,
        // and --json makes the output list name/new/old for each change.
        ApplyHome home;
        const QString clb = home.makeTemplate(seriesTemplate);
        QVERIFY(!clb.isEmpty());
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        prepareVu(sim);
        const Run run = home.korvanctl({"apply", sim.ptyPath(), clb, "--set",
                                        "VehicleRegistrationNumber=B777CC77", "--order", "--json"});
        QVERIFY2(run.status == 0, qPrintable(run.err));
        QVERIFY2(
            run.out.contains(QStringLiteral(R"("name":"L_TyreCircumference","new":"3100","old":"3150")")),
            qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral(R"("name":"VehicleRegistrationNumber","new":"B777CC77")")),
                 qPrintable(run.out));
        const QString written = sim.command(QStringLiteral("written"));
        // The VIN written is the template's own text, as ASCII hex, since no --set replaced it.
        QVERIFY2(written.contains(QStringLiteral("F190=5854413231303939303132333435363738")),
                 qPrintable(written));
        QVERIFY2(written.contains(QStringLiteral("F91C=1C0C")), qPrintable(written));
        QVERIFY2(!written.contains(QStringLiteral("F912=")), qPrintable(written)); // the odometer
        // F91D is already 401F from prepareVu and the template's W is not sent, so a value the VU
        // already holds is not written again.
        QVERIFY2(!written.contains(QStringLiteral("F91D=")), qPrintable(written)); // W as the VU holds it

        // The saved file is named after the registration given by --set, not the template's, and
        // exactly one must exist.
        const QStringList files = home.saved(QStringLiteral("*_calibration_B777CC77.clb"));
        QCOMPARE(files.size(), 1);
        QVERIFY(
            files.first().startsWith(home.folder() + QDate::currentDate().toString(u"/yyyy_MM/yyyy_MM_dd/")));
        QVERIFY2(run.out.contains(files.first()), qPrintable(run.out));
        // The certificate is a PDF beside the .clb with the same base name; more than 1000 bytes
        // is taken as a sign it was actually painted.
        QVERIFY(QFileInfo(files.first().chopped(4) + QStringLiteral(".pdf")).size() > 1000);
        // "clb show" prints the saved file as JSON lines; OrderNo is "1" because the fresh home
        // had no earlier order number.
        const Run shown = korvanctl({"clb", "show", files.first()});
        for (const char *expected :
             {R"("key": "L_TyreCircumference", "int": 3100)", R"("key": "iscalibration", "int": 1)",
              R"("key": "OrderNo", "int": 0, "text": "1")",
              R"("key": "CustomerName", "int": 0, "text": "Fleet Ltd")",
              R"("key": "VehicleRegistrationNumber", "int": 0, "text": "B777CC77")"})
            QVERIFY2(shown.out.contains(QString::fromUtf8(expected)), qPrintable(expected + shown.out));
        QVERIFY2(!shown.out.contains(QStringLiteral("999.999")), qPrintable(shown.out));
        // The index row of the file (texts in Base64), with the order number taken.
        const Run row = run_sqlite(home.folder() + QStringLiteral("/korvan3.sqlite"),
                                   QStringLiteral("select filename, iscalibration from calibrations"));
        // The index stores the file name relative to the calibration folder and Base64-encoded,
        // followed by sqlite3's "|" separator and iscalibration.
        QVERIFY2(row.out.contains(
                     QString::fromLatin1(files.first().mid(home.folder().size() + 1).toUtf8().toBase64()) +
                     QStringLiteral("|1")),
                 qPrintable(row.out + row.err));
        const Run last = run_sqlite(home.folder() + QStringLiteral("/korvan3.sqlite"),
                                    QStringLiteral("select value from parameters where key = 'lastorderno'"));
        QCOMPARE(last.out.trimmed(), QStringLiteral("MQ==")); // "1", as Base64
    }

    // Refusals before anything is sent: a value the dictionary refuses (not even the port is
    // opened), and a template of another family's page (identified, nothing written).
    void applyRefused_data()
    {
        // portOpened is false for refusals the dictionary makes alone; for another family's page
        // the VU must first be identified, so the port is used.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<QString>("named");
        QTest::addColumn<bool>("portOpened");
        QTest::newRow("VIN too short")
            << "adapter" << QStringList{"--set", "VehicleIdentificationNumber=XTA2109"}
            << "17 characters needed, 7 given" << false;
        QTest::newRow("L beyond its range") << "adapter" << QStringList{"--set", "L_TyreCircumference=70000"}
                                            << "out of range 0 to 65535" << false;
        // The odometer is refused even when given explicitly with --set.
        QTest::newRow("the odometer")
            << "adapter" << QStringList{"--set", "HighResOdometer=5"} << "belongs to the visit" << false;
        QTest::newRow("another family")
            << "family2" << QStringList{"--set", "TeethOfPhonicWheel=60"} << "another family" << true;
    }
    void applyRefused()
    {
        QFETCH(QString, mode);
        QFETCH(QStringList, extra);
        QFETCH(QString, named);
        QFETCH(bool, portOpened);
        ApplyHome home;
        const QString clb = home.makeTemplate(seriesTemplate);
        VusimProcess sim({"--mode", mode});
        QVERIFY(sim.start());
        // Only the family-1 simulator is prepared; the family-2 one is left as it starts.
        if (mode == u"adapter")
            prepareVu(sim);
        const Run run = home.korvanctl(QStringList{"apply", sim.ptyPath(), clb} + extra);
        QCOMPARE(run.status, 2);
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("nothing written")), qPrintable(run.err));
        if (!portOpened)
            QCOMPARE(sim.counters().value("bytes_in"), 0);
        QCOMPARE(sim.command(QStringLiteral("written")), QStringLiteral("OK -"));
        // Nothing saved: the template is still the only .clb in home.
        QVERIFY(home.saved(QStringLiteral("*.clb")).size() == 1); // the template alone
    }

    // A VU refusing one write mid-way, and one that acknowledges a write but holds another
    // value: the run stops naming the parameter, and nothing is saved as a calibration.
    void applyStops_data()
    {
        // A refused write's code becomes the exit status (0x22); a write acknowledged but read
        // back different ends with status 5.
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("named");
        QTest::newRow("refused") << "refuse-write F91C 22" << 0x22
                                 << "L_TyreCircumference: refused by the VU";
        QTest::newRow("holds another")
            << "store-instead F91C 4E0C" << 5 << "L_TyreCircumference: written 3100, the VU holds 3150";
    }
    void applyStops()
    {
        QFETCH(QString, command);
        QFETCH(int, status);
        QFETCH(QString, named);
        ApplyHome home;
        const QString clb = home.makeTemplate(seriesTemplate);
        VusimProcess sim({"--mode", "adapter"});
        QVERIFY(sim.start());
        prepareVu(sim);
        QVERIFY(sim.ok(command));
        const Run run = home.korvanctl({"apply", sim.ptyPath(), clb});
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(named), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("nothing saved")), qPrintable(run.err));
        // The stopped parameter must not be reported on stdout as written, since stdout lists only
        // confirmed changes.
        QVERIFY2(!run.out.contains(QStringLiteral("L_TyreCircumference")), qPrintable(run.out));
        QCOMPARE(home.saved(QStringLiteral("*.clb")).size(), 1);
        QCOMPARE(home.saved(QStringLiteral("*.pdf")).size(), 0);
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(KorvanctlTest)
#include "tst_korvanctl.moc"
