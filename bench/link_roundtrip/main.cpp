// link_roundtrip: how close the link comes to the line. Starts tools/vusim (adapter with a
// family-1 VU, driven at 115200 baud, no answer latency), identifies it through the real
// query manager and link, reads 200 parameters, and prints parameters per second and the
// ratio of the measured time to the wire time (request and answer bytes at 10 bits each).
// Run from the build's bin folder with KORVAN_SOURCE_DIR pointing at the source tree.
#include "linkfactory.h"
#include "querymanager.h"
#include "vusimprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

constexpr int Count = 200;
constexpr int Baud = 115200;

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    VusimProcess sim({"--mode", "adapter", "--hw-version", "5", "--latency", "0"});
    if (!sim.start()) {
        std::fprintf(stderr, "link_roundtrip: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    int status = 0;
    {
        BenchManager manager;
        TachoSocket *link = manager.addLink(QStringLiteral("sim"), sim.ptyPath());
        if (!waitFor([&] { return manager.currentLink() == link; }, 30000)) {
            std::fprintf(stderr, "link_roundtrip: the simulator was not identified\n");
            status = 1;
        } else {
            const int baud = sim.state(QStringLiteral("baud")).toInt();
            // identifiers the simulated VU knows: 0x0401..0x0422 and the VIN
            QList<int> ids;
            for (int i = 0; i < Count; ++i)
                ids << (i % 35 == 34 ? 0xF190 : 0x0401 + i % 34);
            QElapsedTimer timer;
            timer.start();
            for (int id : std::as_const(ids))
                manager.readParameter(id);
            const bool complete = waitFor([&] { return manager.done() >= Count; }, 120000);
            const double seconds = double(timer.nsecsElapsed()) / 1e9;
            const double wireSeconds = double(manager.wireBytes()) * 10.0 / Baud;
            std::printf("line rate:        %d baud (VU), %d assumed for wire time\n", baud, Baud);
            std::printf("parameters read:  %d of %d (%d failed)%s\n", manager.done() - manager.failed(), Count,
                        manager.failed(), complete ? "" : ", incomplete");
            std::printf("measured time:    %.3f s\n", seconds);
            std::printf("parameters/s:     %.1f\n", double(manager.done()) / seconds);
            std::printf("wire bytes:       %lld (both ways)\n", static_cast<long long>(manager.wireBytes()));
            std::printf("wire time:        %.3f s\n", wireSeconds);
            std::printf("measured / wire:  %.2f\n", wireSeconds > 0 ? seconds / wireSeconds : 0.0);
            status = complete && manager.failed() == 0 ? 0 : 1;
        }
        manager.removeLink(link);
        manager.stopManagerThread();
        waitForRealLinksToEnd(10000);
    }
    return status;
}
