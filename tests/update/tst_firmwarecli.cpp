// korvanctl firmware fetch as a user runs it against the update test server: what it prints,
// where the files go, and its exit status when the server cannot help.
#include "appsettings.h"
#include "updateserverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_firmwarecli final : public QObject
{
    Q_OBJECT

    struct Result
    {
        // Stays -1 when the run timed out or ended abnormally, so a crash never compares equal to
        // an expected 0 or 1.
        int status = -1;
        QByteArray out;
    };

    Result korvanctl(const QStringList &args,
                     const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        // ForwardedErrorChannel passes the child's stderr straight to the test's own stderr, so
        // `out` holds only stdout and the comparisons see exactly the lines korvanctl prints
        // there.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s, args);
        // After 60 s without finishing, the default Result (status -1, empty out) is returned, and
        // destroying the QProcess then kills the child.
        if (!process.waitForFinished(60000))
            return {};
        // exitCode only means something after a normal exit, so a crash is mapped to -1 here as
        // well.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput()};
    }

    static QStringList files(const QString &folder)
    {
        // Regular files only, sorted by name, so the expected lists can be written in alphabetical
        // order; a folder that was never created gives an empty list.
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

  private slots:
    void fetchThenUpToDate()
    {
        UpdateServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // An ".rtf" of version 1 comes once: then the local one counts as 1 too.
        QVERIFY(server.put(u"firmware.txt"_s,
                           "TachoFirmware:\n1\tdocs/manual.rtf\n312\tv2/miravoSkzi_1234312.od2\n"_ba));
        QVERIFY(server.put(u"files/v2/miravoSkzi_1234312.od2"_s, "main image"_ba));
        QVERIFY(server.put(u"files/docs/manual.rtf"_s, "{\\rtf1}"_ba));
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"fw"_s);

        // The "fw" folder does not exist yet, so this first run also has to create it.
        const Result first =
            korvanctl({u"firmware"_s, u"fetch"_s, u"--server"_s, server.baseUrl(), u"--folder"_s, folder});
        QCOMPARE(first.status, 0);
        // The list names manual.rtf first, yet the .od2 is expected to be saved first: the
        // download order does not follow the list order.
        QCOMPARE(first.out, "saved miravoSkzi_1234312.od2\nsaved manual.rtf\n"_ba);
        // Only the last path parts are kept, so the docs/ and v2/ folders of the listed paths are
        // not recreated locally.
        QCOMPARE(files(folder), (QStringList{u"manual.rtf"_s, u"miravoSkzi_1234312.od2"_s}));
        QFile saved(folder + u"/miravoSkzi_1234312.od2"_s);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), "main image"_ba);

        // Same server and same folder as before, so both files are already present with the listed
        // versions.
        const Result second =
            korvanctl({u"firmware"_s, u"fetch"_s, u"--server"_s, server.baseUrl(), u"--folder"_s, folder});
        QCOMPARE(second.status, 0);
        QCOMPARE(second.out, "up to date\n"_ba);
    }

    // Without --folder the files go to the firmware folder of the user's calibration folder.
    void userFirmwareFolder()
    {
        UpdateServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.put(u"firmware.txt"_s, "TachoFirmware:\n400\tmiravoSkzi_1234400.od7\n"_ba));
        QVERIFY(server.put(u"files/miravoSkzi_1234400.od7"_s, "od7"_ba));
        QTemporaryDir dir;
        AppSettings settings;
        settings.calibrationFolder = dir.filePath(u"calibrations"_s);
        QVERIFY(QDir().mkpath(dir.filePath(u"config"_s)));
        // The child reads this config.cfg through KORVAN_CONFIG_DIR, which is set two lines below,
        // so its calibration folder is the temporary one.
        QVERIFY(SettingsFile::write(dir.filePath(u"config/config.cfg"_s), settings, {}));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KORVAN_CONFIG_DIR"_s, dir.filePath(u"config"_s));

        const Result result =
            korvanctl({u"firmware"_s, u"fetch"_s, u"--server"_s, server.baseUrl()}, environment);
        QCOMPARE(result.status, 0);
        QCOMPARE(result.out, "saved miravoSkzi_1234400.od7\n"_ba);
        // The run is expected to create "firmware" inside the calibration folder, which did not
        // exist before.
        QCOMPARE(files(settings.calibrationFolder + u"/firmware"_s),
                 QStringList{u"miravoSkzi_1234400.od7"_s});
    }

    // One entry the server does not have and one name under two paths: the rest is saved,
    // each failure and both paths are printed, and the status says not everything was done.
    void partialFailure()
    {
        UpdateServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        // CRLF line ends are used here; gone/miravoSkzi_1234312.od2 is listed but never put, so
        // its download fails, and manual.rtf is listed under new/ (version 2) and old/ (version
        // 1).
        QVERIFY(server.put(u"firmware.txt"_s, "TachoFirmware:\r\n"
                                              "312\tgone/miravoSkzi_1234312.od2\r\n"
                                              "400\tmiravoSkzi_1234400.od7\r\n"
                                              "2\tnew/manual.rtf\r\n"
                                              "1\told/manual.rtf\r\n"_ba));
        QVERIFY(server.put(u"files/miravoSkzi_1234400.od7"_s, "od7"_ba));
        QVERIFY(server.put(u"files/new/manual.rtf"_s, "{\\rtf1 new}"_ba));
        QVERIFY(server.put(u"files/old/manual.rtf"_s, "{\\rtf1 old}"_ba));
        QTemporaryDir dir;
        const Result result = korvanctl(
            {u"firmware"_s, u"fetch"_s, u"--server"_s, server.baseUrl(), u"--folder"_s, dir.path()});
        // The status is 1 even though two files were saved.
        QCOMPARE(result.status, 1);
        // The output ends in '\n', so split leaves a trailing empty element, which is the "" at
        // the end of the comparison below.
        const QList<QByteArray> lines = result.out.split('\n');
        QCOMPARE(
            lines.at(0),
            "listed more than once manual.rtf: new/manual.rtf (2), old/manual.rtf (1); only new/manual.rtf counts"_ba);
        // Only the prefix is compared, because the reason after it is error text from the network
        // layer.
        QVERIFY2(lines.at(1).startsWith("failed gone/miravoSkzi_1234312.od2: "), lines.at(1).constData());
        QCOMPARE(lines.mid(2), (QList<QByteArray>{"saved miravoSkzi_1234400.od7", "saved manual.rtf", ""}));
        QCOMPARE(files(dir.path()), (QStringList{u"manual.rtf"_s, u"miravoSkzi_1234400.od7"_s}));
        QFile rtf(dir.filePath(u"manual.rtf"_s));
        QVERIFY(rtf.open(QIODevice::ReadOnly));
        // The saved text is the new/ copy, so the version-2 entry won the name clash.
        QCOMPARE(rtf.readAll(), "{\\rtf1 new}"_ba);
    }

    // A non-empty failure other than "unreachable" is sent to the server through ok() as a
    // command; an empty one means the server answers normally and the served list itself is the
    // problem.
    void serverCannotHelp_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QByteArray>("list");
        QTest::newRow("not reachable") << u"unreachable"_s << "TachoFirmware:\n"_ba;
        QTest::newRow("refused") << u"fail tachofirmware refuse"_s << "TachoFirmware:\n"_ba;
        QTest::newRow("server error") << u"fail tachofirmware status 503"_s << "TachoFirmware:\n"_ba;
        QTest::newRow("not a list") << QString() << "<html><body>Login</body></html>\n"_ba;
    }
    void serverCannotHelp()
    {
        QFETCH(QString, failure);
        QFETCH(QByteArray, list);
        UpdateServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY(server.put(u"firmware.txt"_s, list));
        QString address = server.baseUrl();
        if (failure == u"unreachable")
            address = u"http://127.0.0.1:1/"_s; // nothing listens on port 1
        else if (!failure.isEmpty())
            QVERIFY(server.ok(failure));
        QTemporaryDir dir;
        const Result result =
            korvanctl({u"firmware"_s, u"fetch"_s, u"--server"_s, address, u"--folder"_s, dir.path()});
        // In every row the run must exit with 1, print nothing on stdout and leave the folder
        // empty.
        QCOMPARE(result.status, 1);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(files(dir.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(tst_firmwarecli)
#include "tst_firmwarecli.moc"
