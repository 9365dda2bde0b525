// link_roundtrip: how close the link comes to the line. Starts tools/vusim (adapter with a
// family-1 VU, driven at 115200 baud, no answer latency), identifies it through the real
// query manager and link, reads 200 parameters, and prints parameters per second and the
// ratio of the measured time to the wire time (request and answer bytes at 10 bits each).
// Then the same 200 reads against floorvu, a minimal responder that answers every request at
// once: what remains there is the link's own cost per round trip, apart from the simulator's
// pacing and Python. Run from the build's bin folder with KORVAN_SOURCE_DIR pointing at the
// source tree.
#include "linkfactory.h"
#include "querymanager.h"
#include "vusimprocess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

constexpr int Count = 200;
constexpr int Baud = 115200;
constexpr int SimulatorRounds = 3;
constexpr int FloorRounds = 15;

class BenchManager final : public QueryManager
{
  public:
    BenchManager() : QueryManager(hooks()) { startManagerThread(); }
    ~BenchManager() override { stopManagerThread(); }

    static QueryManagerHooks hooks()
    {
        QueryManagerHooks h;
        h.createLink = createRealLink;
        return h;
    }

    void parameterResult(std::unique_ptr<LinkResult> result, TachoSocket *) override
    {
        std::lock_guard locker(m_mutex);
        if (result->code == 0 && result->value != 0)
            m_wireBytes += result->request.size() + result->answer.size() + 5;
        else
            ++m_failed;
        ++m_done;
    }

    int done()
    {
        std::lock_guard locker(m_mutex);
        return m_done;
    }
    int failed()
    {
        std::lock_guard locker(m_mutex);
        return m_failed;
    }
    qint64 wireBytes()
    {
        std::lock_guard locker(m_mutex);
        return m_wireBytes;
    }

  private:
    std::mutex m_mutex;
    int m_done = 0;
    int m_failed = 0;
    qint64 m_wireBytes = 0;
};

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::usleep(200);
    }
    return true;
}

struct Figures
{
    bool complete = false;
    int read = 0;
    int failed = 0;
    double seconds = 0;
    qint64 wireBytes = 0;
    double wireSeconds() const { return double(wireBytes) * 10.0 / Baud; }
    double ratio() const { return wireSeconds() > 0 ? seconds / wireSeconds() : 0.0; }
};

// Identifies the VU on that port, then reads Count parameters `rounds` times; each round's
// figures, in order. False when the VU never identified.
bool measure(const QString &port, int rounds, std::vector<Figures> &out)
{
    bool identified = false;
    {
        BenchManager manager;
        TachoSocket *link = manager.addLink(QStringLiteral("bench"), port);
        identified = waitFor([&] { return manager.currentLink() == link; }, 30000);
        // identifiers the VU knows: 0x0401..0x0422 and the VIN
        QList<int> ids;
        for (int i = 0; i < Count; ++i)
            ids << (i % 35 == 34 ? 0xF190 : 0x0401 + i % 34);
        for (int round = 0; identified && round < rounds; ++round) {
            const int doneBefore = manager.done();
            const int failedBefore = manager.failed();
            const qint64 wireBefore = manager.wireBytes();
            Figures figures;
            QElapsedTimer timer;
            timer.start();
            for (int id : std::as_const(ids))
                manager.readParameter(id);
            figures.complete = waitFor([&] { return manager.done() >= doneBefore + Count; }, 120000);
            figures.seconds = double(timer.nsecsElapsed()) / 1e9;
            figures.failed = manager.failed() - failedBefore;
            figures.read = manager.done() - doneBefore - figures.failed;
            figures.wireBytes = manager.wireBytes() - wireBefore;
            out.push_back(figures);
            if (!figures.complete)
                break;
        }
        manager.removeLink(link);
        manager.stopManagerThread();
        waitForRealLinksToEnd(10000);
    }
    return identified;
}

// The round of median time.
Figures median(std::vector<Figures> rounds)
{
    std::sort(rounds.begin(), rounds.end(),
              [](const Figures &a, const Figures &b) { return a.seconds < b.seconds; });
    return rounds[rounds.size() / 2];
}

void print(const char *against, const Figures &f)
{
    std::printf("%s\n", against);
    std::printf("  parameters read:  %d of %d (%d failed)%s\n", f.read, Count, f.failed,
                f.complete ? "" : ", incomplete");
    std::printf("  measured time:    %.3f s\n", f.seconds);
    std::printf("  parameters/s:     %.1f\n", double(f.read + f.failed) / f.seconds);
    std::printf("  wire bytes:       %lld (both ways)\n", static_cast<long long>(f.wireBytes));
    std::printf("  wire time:        %.3f s\n", f.wireSeconds());
    std::printf("  measured / wire:  %.2f\n", f.ratio());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::vector<Figures> simulatorRounds;
    {
        VusimProcess sim({"--mode", "adapter", "--hw-version", "5", "--latency", "0"});
        if (!sim.start()) {
            std::fprintf(stderr, "link_roundtrip: %s\n", qPrintable(sim.errorString()));
            return 1;
        }
        if (!measure(sim.ptyPath(), SimulatorRounds, simulatorRounds)) {
            std::fprintf(stderr, "link_roundtrip: the simulator was not identified\n");
            return 1;
        }
        std::printf("line rate:          %d baud (VU), %d assumed for wire time\n",
                    sim.state(QStringLiteral("baud")).toInt(), Baud);
    }
    const Figures simulator = median(simulatorRounds);
    std::printf("median of %d rounds of %d reads each\n", int(simulatorRounds.size()), Count);
    print("against tools/vusim (paced at the line rate):", simulator);

    std::vector<Figures> floorRounds;
    QProcess responder;
    responder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/floorvu"), QStringList());
    QString pty;
    if (responder.waitForReadyRead(10000))
        pty = QString::fromLatin1(responder.readLine().trimmed());
    if (!pty.startsWith(QLatin1String("PTY "))) {
        std::fprintf(stderr, "link_roundtrip: floorvu did not start\n");
        return 1;
    }
    if (!measure(pty.mid(4), FloorRounds, floorRounds)) {
        std::fprintf(stderr, "link_roundtrip: floorvu was not identified\n");
        return 1;
    }
    responder.closeWriteChannel(); // floorvu ends with its stdin
    responder.waitForFinished(5000);
    const Figures floor = median(floorRounds);
    double fastest = floor.seconds;
    for (const Figures &f : floorRounds)
        fastest = std::min(fastest, f.seconds);
    std::printf("median of %d rounds of %d reads each\n", int(floorRounds.size()), Count);
    print("against floorvu (answers at once):", floor);
    std::printf("link cost:          %.0f us per round trip, median (fastest round %.0f us; floorvu time / "
                "%d reads)\n",
                floor.seconds * 1e6 / Count, fastest * 1e6 / Count, Count);
    std::printf("ratios:             simulator %.2f, floor %.2f (measured / wire)\n", simulator.ratio(),
                floor.ratio());
    bool good =
        simulatorRounds.size() == size_t(SimulatorRounds) && floorRounds.size() == size_t(FloorRounds);
    for (const auto *rounds : {&simulatorRounds, &floorRounds})
        for (const Figures &f : *rounds)
            good = good && f.complete && f.failed == 0;
    return good ? 0 : 1;
}
