// korvanctl sync FOLDER --server URL --user NAME, run as a separate process against the sync
// test server, the password on standard input.
#include "calibrationfile.h"
#include "syncserverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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
    void twoFolders()
    {
        SyncServerProcess server({User + u':' + Password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString url = server.url().toString();
        QTemporaryDir one, two;
        save(one.path(), A, 100); // no database yet: created and indexed by the run

        Run run = korvanctl({u"sync"_s, one.path(), u"--server"_s, url, u"--user"_s, User}, Password.toUtf8() + "\n");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, "upload " + A.toUtf8() + "\n");
        QVERIFY(QFile::exists(one.filePath(u"korvan3.sqlite"_s)));

        run = korvanctl({u"sync"_s, two.path(), u"--server"_s, url, u"--user"_s, User}, Password.toUtf8() + "\n");
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, "download " + A.toUtf8() + "\n");
        QFile a1(one.filePath(A)), a2(two.filePath(A));
        QVERIFY(a1.open(QIODevice::ReadOnly) && a2.open(QIODevice::ReadOnly));
        QCOMPARE(a2.readAll(), a1.readAll());

        // Nothing to do: no lines, success.
        run = korvanctl({u"sync"_s, two.path(), u"--server"_s, url, u"--user"_s, User}, Password.toUtf8());
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, QByteArray());

        // Neither the password nor the token is ever printed.
        QVERIFY(!run.out.contains(Password.toUtf8()) && !run.err.contains(Password.toUtf8()));
        QVERIFY(!run.out.contains("bearer") && !run.err.contains("bearer"));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<int>("code");

        QTest::newRow("wrong password") << QString() << QByteArray() << QByteArray("nope\n") << 2;
        QTest::newRow("no password") << QString() << QByteArray() << QByteArray() << 2;
        QTest::newRow("token refused at the list") << u"fault=refuse&on=list"_s << QByteArray() << QByteArray("pa ss\n") << 2;
        QTest::newRow("service error") << u"fault=fail&on=upload"_s << QByteArray() << QByteArray("pa ss\n") << 1;
        QTest::newRow("hang-up at the token") << u"fault=hangup&on=token&count=0"_s << QByteArray() << QByteArray("pa ss\n") << 1;
        QTest::newRow("unreadable list") << u"fault=body&on=list"_s << QByteArray("oops") << QByteArray("pa ss\r\n") << 1;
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
        const Run run = korvanctl({u"sync"_s, folder.path(), u"--server"_s, server.url().toString(), u"--user"_s, User},
                                  password);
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
        const Run run = korvanctl({u"sync"_s, folder.path(), u"--server"_s, u"http://127.0.0.1:%1"_s.arg(port),
                                   u"--user"_s, User},
                                  "x\n");
        QCOMPARE(run.code, 1);
        QCOMPARE(korvanctl({u"sync"_s, folder.path()}, "x\n").code, 1); // no server, no user
    }
};

QTEST_GUILESS_MAIN(tst_synccli)
#include "tst_synccli.moc"
