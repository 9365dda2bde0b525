// korvanctl sync FOLDER --server URL --user NAME, run as a separate process against the sync
// test server, the password on standard input.
#include "calibrationfile.h"
#include "syncserverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {
const QString User = u"master@workshop.example"_s;
const QString Password = u"pa ss"_s;
const QString A = u"2026_01/2026_01_02/a.clb"_s;

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// What any run printed that it must not: the password typed, the token, or a 32-digit hex
// value (the token the test server issues, the password digest).
QStringList g_leaks;

void checkSecrets(const Run &run, const QByteArray &input)
{
    const QByteArray typed = input.trimmed();
    static const QRegularExpression hex(QStringLiteral("[0-9a-fA-F]{32}"));
    for (const QByteArray *stream : {&run.out, &run.err}) {
        const char *which = stream == &run.out ? "standard output" : "standard error";
        if (typed.size() >= 4 && stream->contains(typed)) // a shorter one would match ordinary words
            g_leaks << QStringLiteral("the password on %1").arg(QLatin1String(which));
        if (stream->contains(Password.toUtf8()))
            g_leaks << QStringLiteral("the account's password on %1").arg(QLatin1String(which));
        if (stream->toLower().contains("bearer") || hex.match(QString::fromUtf8(*stream)).hasMatch())
            g_leaks << QStringLiteral("a token or digest on %1").arg(QLatin1String(which));
    }
}

Run korvanctl(const QStringList &args, const QByteArray &input)
{
    QProcess process;
    process.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s, args);
    process.write(input);
    process.closeWriteChannel();
    Run run;
    if (!process.waitForFinished(90000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.code = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    checkSecrets(run, input);
    return run;
}

void save(const QString &folder, const QString &name, qint64 modified)
{
    const QString path = folder + u'/' + name;
    QDir().mkpath(QFileInfo(path).path());
    calibrationfile file;
    file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"A1"_s, 0);
    file.setValue(QByteArrayLiteral("OrderDate"), QString(), 100);
    file.setValue(QByteArrayLiteral("modified"), QString(), modified);
    QVERIFY(file.save(path));
}
} // namespace

class tst_synccli final : public QObject
{
    Q_OBJECT

  private slots:
    // Every run of every test, both streams: neither the password nor the token is printed.
    void cleanup()
    {
        const QStringList leaks = g_leaks;
        g_leaks.clear();
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(u", "_s)));
    }

    void twoFolders()
    {
        SyncServerProcess server({User + u':' + Password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString url = server.url().toString();
        QTemporaryDir one, two;
        save(one.path(), A, 100); // no database yet: created and indexed by the run

        Run run = korvanctl({u"sync"_s, one.path(), u"--server"_s, url, u"--user"_s, User},
                            Password.toUtf8() + "\n");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, "upload " + A.toUtf8() + "\n");
        QVERIFY(QFile::exists(one.filePath(u"korvan3.sqlite"_s)));

        run = korvanctl({u"sync"_s, two.path(), u"--server"_s, url, u"--user"_s, User},
                        Password.toUtf8() + "\n");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, "download " + A.toUtf8() + "\n");
        QFile a1(one.filePath(A)), a2(two.filePath(A));
        QVERIFY(a1.open(QIODevice::ReadOnly) && a2.open(QIODevice::ReadOnly));
        QCOMPARE(a2.readAll(), a1.readAll());

        // Nothing to do: no lines, success.
        run = korvanctl({u"sync"_s, two.path(), u"--server"_s, url, u"--user"_s, User}, Password.toUtf8());
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QByteArray());
    }

    // The run went through but a file was refused: exit 3, each one named on standard output,
    // the local file as it was.
    void refusedFiles()
    {
        SyncServerProcess server({User + u':' + Password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QTemporaryDir folder;
        save(folder.path(), A, 100);
        QFile local(folder.filePath(A));
        QVERIFY(local.open(QIODevice::ReadOnly));
        const QByteArray before = local.readAll();
        local.close();
        // A newer copy on the service that is no calibration file at all.
        server.put(A, 900, 0, "<html><body>Service unavailable</body></html>");

        const Run run =
            korvanctl({u"sync"_s, folder.path(), u"--server"_s, server.url().toString(), u"--user"_s, User},
                      Password.toUtf8() + "\n");
        QCOMPARE(run.code, 3);
        QVERIFY2(run.out.startsWith("failed download " + A.toUtf8() + ": "), run.out.constData());
        QCOMPARE(run.out.count('\n'), 1);
        QVERIFY(local.open(QIODevice::ReadOnly));
        QCOMPARE(local.readAll(), before);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("code");

        QTest::newRow("wrong password") << QString() << QByteArray() << QByteArray("nope\n") << 2;
        QTest::newRow("no password") << QString() << QByteArray() << QByteArray() << 2;
        QTest::newRow("token refused at the list")
            << u"fault=refuse&on=list"_s << QByteArray() << QByteArray("pa ss\n") << 2;
        QTest::newRow("service error")
            << u"fault=fail&on=upload"_s << QByteArray() << QByteArray("pa ss\n") << 1;
        QTest::newRow("hang-up at the token")
            << u"fault=hangup&on=token&count=0"_s << QByteArray() << QByteArray("pa ss\n") << 1;
        QTest::newRow("unreadable list")
            << u"fault=body&on=list"_s << QByteArray("oops") << QByteArray("pa ss\r\n") << 1;
    }
    void failures()
    {
        QFETCH(QString, control);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, password);
        QFETCH(int, code);
        SyncServerProcess server({User + u':' + Password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        if (!control.isEmpty())
            QVERIFY(server.control(control, body));
        QTemporaryDir folder;
        save(folder.path(), A, 100);
        const Run run = korvanctl(
            {u"sync"_s, folder.path(), u"--server"_s, server.url().toString(), u"--user"_s, User}, password);
        QCOMPARE(run.code, code);
        QVERIFY(QFile::exists(folder.filePath(A)));
    }

    void unreachable()
    {
        // A port that was free a moment ago: nobody answers there.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QTemporaryDir folder;
        const Run run = korvanctl(
            {u"sync"_s, folder.path(), u"--server"_s, u"http://127.0.0.1:%1"_s.arg(port), u"--user"_s, User},
            "x\n");
        QCOMPARE(run.code, 1);
        QCOMPARE(korvanctl({u"sync"_s, folder.path()}, "x\n").code, 1); // no server, no user
    }
};

QTEST_GUILESS_MAIN(tst_synccli)
#include "tst_synccli.moc"
