// The C++ fixture around the simulator: start-up, the pty it reports, control commands and
// their replies, and a clear failure when the simulator cannot start.

#include "vusimprocess.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Opens the pty slave raw at 9600 baud; -1 on failure.
int openRaw(const QString &path)
{
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return -1;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::cfsetspeed(&t, B9600);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

QByteArray readFor(int fd, int wanted, int timeoutMs)
{
    QByteArray data;
    QDeadlineTimer deadline(timeoutMs);
    while (data.size() < wanted && !deadline.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            data.append(buffer, n);
    }
    return data;
}

} // namespace

class tst_VusimFixture final : public QObject
{
    Q_OBJECT

  private slots:
    void startsAndAnswersOnItsPty()
    {
        VusimProcess sim({QStringLiteral("--mode"), QStringLiteral("adapter")});
        QVERIFY2(sim.start(), qPrintable(sim.errorString()));
        QVERIFY(sim.ptyPath().startsWith(QLatin1String("/dev/")));
        QCOMPARE(sim.command(QStringLiteral("ping")), QStringLiteral("OK pong"));

        const int fd = openRaw(sim.ptyPath());
        QVERIFY(fd >= 0);
        // Start communication outside an envelope: the adapter answers AA F0 EE 01 AA 33.
        const QByteArray start = QByteArray::fromHex("81EEF081E0");
        QCOMPARE(::write(fd, start.constData(), start.size()), ssize_t(start.size()));
        QCOMPARE(readFor(fd, 6, 3000).toHex(), QByteArray("aaf0ee01aa33"));
        ::close(fd);

        const auto counters = sim.counters();
        QCOMPARE(counters.value(QStringLiteral("hello")), 1);
        QCOMPARE(counters.value(QStringLiteral("bytes_in")), 5);
        QCOMPARE(sim.state(QStringLiteral("mode")), QStringLiteral("adapter"));
        QVERIFY(sim.command(QStringLiteral("no-such-command")).startsWith(QLatin1String("ERR")));
        QVERIFY(sim.ok(QStringLiteral("set 0401 1F40")));
        QCOMPARE(sim.command(QStringLiteral("get 0401")), QStringLiteral("OK 1F40"));

        // A hang-up takes the pty away; a replug gives a new one that answers again.
        QVERIFY(sim.ok(QStringLiteral("hangup")));
        QVERIFY2(sim.replug(), qPrintable(sim.errorString()));
        QVERIFY(!sim.ptyPath().isEmpty());
        const int again = openRaw(sim.ptyPath());
        QVERIFY(again >= 0);
        QCOMPARE(::write(again, start.constData(), start.size()), ssize_t(start.size()));
        QCOMPARE(readFor(again, 6, 3000).toHex(), QByteArray("aaf0ee01aa33"));
        ::close(again);

        sim.stop();
        QVERIFY(!sim.isRunning());
        QVERIFY(sim.command(QStringLiteral("ping")).isEmpty());
    }

    void reportsAFailedStart()
    {
        VusimProcess sim({QStringLiteral("--mode"), QStringLiteral("no-such-mode")});
        QVERIFY(!sim.start(5000));
        QVERIFY(!sim.errorString().isEmpty());
        QVERIFY(sim.ptyPath().isEmpty());
    }
};

QTEST_GUILESS_MAIN(tst_VusimFixture)
#include "tst_vusimfixture.moc"
