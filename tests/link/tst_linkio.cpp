// The receive and send rules of a link over a real pseudo-terminal: the test plays the
// device by writing bytes to the master side and reading what the link wrote.
#include "linkio.h"
#include "linktestframes.h"
#include "log.h"
#include "loglines.h"
#include "serialtransport.h"
#include "tachosocket.h"
#include "wakeevent.h"

#include <QTest>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

using namespace linkframe;

namespace {

using linktest::hex;

// An answer as the VU frames it.
QByteArray frame(const QByteArray &service)
{
    return linktest::frame(service, "80F0EE");
}

QByteArray env(int channel, const QByteArray &payload)
{
    QByteArray e;
    e.append(char(channel));
    e.append(char(payload.size() & 0xFF));
    e.append(char(payload.size() >> 8));
    e.append(payload);
    quint8 sum = 0;
    for (char c : payload)
        sum = quint8(sum + quint8(c));
    e.append(char(sum));
    return e;
}

// A pseudo-terminal pair: the link opens the slave path, the test holds the master.
struct Pty
{
    int master = -1;
    QString slave;
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = QString::fromLocal8Bit(ptsname(master));
        termios tio{};
        tcgetattr(master, &tio);
        cfmakeraw(&tio);
        tcsetattr(master, TCSANOW, &tio);
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    void send(const QByteArray &bytes) const
    {
        QCOMPARE(::write(master, bytes.constData(), bytes.size()), bytes.size());
    }
    // Everything the link wrote within the time.
    QByteArray received(int ms = 300) const
    {
        QByteArray out;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, ms) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.append(buffer, int(n));
            ms = 50;
        }
        return out;
    }
};

} // namespace

class LinkIoTest : public QObject
{
    Q_OBJECT
  private:
    std::unique_ptr<Pty> pty;
    std::unique_ptr<SerialTransport> transport;
    std::unique_ptr<LinkIo> io;

  private slots:
    void init()
    {
        pty = std::make_unique<Pty>();
        QVERIFY(!pty->slave.isEmpty());
        transport = std::make_unique<SerialTransport>(pty->slave);
        QCOMPARE(transport->open(), 0); // parity and DTR missing on a pty are no error
        io = std::make_unique<LinkIo>(transport.get());
        io->mode = ModeSerialAdapter;
    }
    void cleanup()
    {
        io.reset();
        transport.reset();
        pty.reset();
    }

    void damagedEnvelopeIsDroppedAndNextOneRead()
    {
        QByteArray bad = env(0x11, frame(hex("620401AA")));
        bad[bad.size() - 1] = char(bad.at(bad.size() - 1) + 1);
        pty->send(bad + env(0x11, frame(hex("620402BB"))));
        QVERIFY(io->fill(0, ChannelNone, 1000) > 0);
        QVERIFY(io->incoming(0x11).isEmpty()); // the damaged one ends the pass
        QVERIFY(io->fill(0, ChannelNone, 1000) > 0);
        QCOMPARE(io->incoming(0x11), frame(hex("620402BB")));
        QVERIFY(!io->broken());
    }

    void envelopesGoToTheirChannels()
    {
        pty->send(env(0x12, frame(hex("6201"))) + env(0x15, hex("020100000002000000")) +
                  env(0x11, frame(hex("6202"))));
        io->fill(0, ChannelNone, 1000);
        QCOMPARE(io->incoming(0x12), frame(hex("6201")));
        QCOMPARE(io->incoming(0x15), hex("020100000002000000"));
        QCOMPARE(io->incoming(0x11), frame(hex("6202")));
        io->fallback = true; // a reader asking for 0x12 now reads 0x11
        QCOMPARE(io->buffer(0x12), frame(hex("6202")));
    }

    void unknownChannelBreaksTheStream()
    {
        pty->send(env(0x20, hex("00")));
        io->fill(0, ChannelNone, 1000);
        QVERIFY(io->broken());
    }

    void synchronousAnswer_data()
    {
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing") << QByteArray() << int(KV_ERROR_TIMEDOUT);
        QTest::newRow("short header") << env(0x12, hex("80F0")) << int(KV_ERROR_DATA_BROKEN);
        QTest::newRow("short body") << env(0x12, frame(hex("62200105")).left(6)) << int(KV_ERROR_DATA_BROKEN);
        QByteArray badSum = frame(hex("62200105"));
        badSum[badSum.size() - 1] = char(0);
        QTest::newRow("checksum") << env(0x12, badSum) << int(KV_ERROR_CRC_BROKEN);
        QTest::newRow("good") << env(0x12, frame(hex("62200105"))) << int(KV_OK);
        // a frame split over two envelopes is one answer
        const QByteArray f = frame(hex("62200105"));
        QTest::newRow("split") << env(0x12, f.left(3)) + env(0x12, f.mid(3)) << int(KV_OK);
    }
    void synchronousAnswer()
    {
        QFETCH(QByteArray, wire);
        QFETCH(int, code);
        if (!wire.isEmpty())
            pty->send(wire);
        LinkAnswer answer;
        QCOMPARE(io->readAnswer(0x12, 300, answer), code);
        if (code == KV_OK) {
            QCOMPARE(answer.prot, quint8(0x80));
            QCOMPARE(answer.myAddr, quint8(0xF0));
            QCOMPARE(answer.vuAddr, quint8(0xEE));
            QCOMPARE(answer.service, hex("62200105"));
        }
    }

    // The byte dumps are built only while something shows the log, and then all of them are:
    // the request as sent, the envelope read, the answer with its checksums.
    void byteDumpsFollowTheLog()
    {
        const QByteArray answer = env(0x11, frame(hex("62200105")));
        LinkAnswer a;
        LogLines sink;
        setLogWindow(&sink);
        pty->send(answer);
        QCOMPARE(io->command(hex("220120"), 0x11, 1000, a, 1), int(KV_OK));
        setLogWindow(nullptr);
        const QString all = sink.lines.join(QString());
        QVERIFY2(all.contains(QStringLiteral("Sending 0x11:\n80 EE F0 03 22 01 20")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("<-- 11 09 00")), qPrintable(all));
        QVERIFY2(all.contains(QStringLiteral("62 20 01 05")), qPrintable(all));

        sink.lines.clear();
        pty->received(); // the request above
        pty->send(answer);
        QCOMPARE(io->command(hex("220120"), 0x11, 1000, a, 1), int(KV_OK));
        QVERIFY(sink.lines.isEmpty());
    }

    void commandRetriesOnTimeoutOnly()
    {
        LinkAnswer answer;
        QCOMPARE(io->command(hex("222001"), 0x12, 200, answer), int(KV_ERROR_TIMEDOUT));
        const QByteArray sent = env(0x12, frame(hex("222001")).replace(0, 3, hex("80EEF0")));
        QCOMPARE(pty->received(), sent + sent + sent);

        QByteArray badSum = frame(hex("62200105"));
        badSum[badSum.size() - 1] = char(0);
        pty->send(env(0x12, badSum));
        QCOMPARE(io->command(hex("222001"), 0x12, 300, answer), int(KV_ERROR_CRC_BROKEN));
        QCOMPARE(pty->received(), sent); // no retry after a checksum fault
    }

    // An answer that comes after its step gave up is not taken for the next step's: the VU
    // answers in order, so taking it would shift every later step by one answer.
    void lateAnswerIsNotTakenForTheNextStep()
    {
        LinkAnswer answer;
        QCOMPARE(io->command(hex("222001"), 0x12, 200, answer, 1), int(KV_ERROR_TIMEDOUT));
        pty->send(env(0x12, frame(hex("62200105"))) + env(0x12, frame(hex("62690154"))));
        QCOMPARE(io->command(hex("226901"), 0x12, 500, answer), int(KV_OK));
        QCOMPARE(answer.service, hex("62690154"));
        // a positive answer for another identifier of the same service (a data frame of an
        // abandoned array transfer) is not this read's answer either
        pty->send(env(0x12, frame(hex("62010301AABB"))) + env(0x12, frame(hex("620BF901020304"))));
        QCOMPARE(io->command(hex("220BF9"), 0x12, 500, answer), int(KV_OK));
        QCOMPARE(answer.service, hex("620BF901020304"));
        // a refusal names no identifier: it is this step's, even with a step unanswered before
        QCOMPARE(io->command(hex("220202"), 0x12, 200, answer, 1), int(KV_ERROR_TIMEDOUT));
        pty->send(env(0x12, frame(hex("7F2231"))));
        QCOMPARE(io->command(hex("220602"), 0x12, 500, answer), int(KV_OK));
        QCOMPARE(answer.service, hex("7F2231"));
        // and an answer the step did not expect at all still ends it, for the step to judge
        pty->send(env(0x12, frame(hex("5081"))));
        QCOMPARE(io->command(hex("221300"), 0x12, 500, answer), int(KV_OK));
        QCOMPARE(answer.service, hex("5081"));
    }

    void fallbackSwapsIdentifierAndChannel()
    {
        io->fallback = true;
        LinkAnswer answer;
        pty->send(env(0x11, frame(hex("62200105"))));
        QCOMPARE(io->command(hex("222001"), 0x12, 300, answer), int(KV_OK));
        QCOMPARE(pty->received(),
                 env(0x11, hex("80EEF003220120") + char(0x80 + 0xEE + 0xF0 + 3 + 0x22 + 0x01 + 0x20)));
        // the tunnel channel is never swapped
        pty->send(env(0x11, frame(hex("6E0106"))));
        QCOMPARE(io->command(hex("2E0106C0"), 0x11, 300, answer), int(KV_OK));
        QCOMPARE(pty->received().mid(3, 7), hex("80EEF0042E0106"));
    }

    void directLineIsRaw()
    {
        io->mode = ModeDirect;
        io->fallback = true;
        LinkAnswer answer;
        QCOMPARE(io->command(hex("0001000000"), 0x13, 200, answer), int(KV_ERROR_WRONG_PROTOCOL));
        QVERIFY(pty->received(100).isEmpty());
        pty->send(frame(hex("62200105")));
        QCOMPARE(io->command(hex("222001"), 0x12, 300, answer), int(KV_OK));
        QCOMPARE(pty->received(), hex("80EEF003220120") + char(0x80 + 0xEE + 0xF0 + 3 + 0x22 + 0x01 + 0x20));
        QCOMPARE(answer.service, hex("62200105"));
    }

    void timedOutReadKeepsWhatCame()
    {
        pty->send(hex("0102"));
        QCOMPARE(transport->read(5, 300), hex("0102"));
    }

    // A released wake or abort ends the wait for the first byte, not the read's timeout: the
    // timeout here is an hour, so a read that returns while the test waits was ended by the
    // event. The read runs on a thread of its own; one that missed its event is then ended
    // through a third event, so that the test fails instead of hanging.
    void wakeAndAbortEndTheWait()
    {
        constexpr int Hour = 3600 * 1000;
        WakeEvent wake;
        WakeEvent abort;
        WakeEvent rescue;
        auto readEnds = [&](int wakeFd, int abortFd, QByteArray &got) {
            transport->setAbortFd(abortFd);
            std::atomic<bool> done{false};
            std::thread reader([&] {
                got = transport->read(5, Hour, wakeFd);
                done = true;
            });
            const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
            if (!ended)
                rescue.release();
            reader.join();
            return ended;
        };
        QByteArray got("unread");
        wake.release();
        QVERIFY(readEnds(wake.fd(), rescue.fd(), got));
        QVERIFY(got.isEmpty());
        QVERIFY(!wake.isSet()); // and took the wake
        abort.release();
        got = "unread";
        QVERIFY(readEnds(rescue.fd(), abort.fd(), got));
        QVERIFY(got.isEmpty());
        QVERIFY(abort.isSet()); // the abort stays set for every later wait
        QVERIFY(!rescue.isSet());
    }
};

QTEST_GUILESS_MAIN(LinkIoTest)
#include "tst_linkio.moc"
