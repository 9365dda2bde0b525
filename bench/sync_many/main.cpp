// Synchronises FILES calibration files (1,000 by default) through the sync test server: the
// first workstation uploads them all, a second one downloads them all. Prints files per
// second for each direction and the share of the time spent outside the server (client,
// database and network stack). As a floor under the download figure, a bare client on Qt's
// network access manager fetches the same files one at a time and keeps nothing: what any
// client that sends one request at a time through it spends, before checks, disk and index.
//
// Then a workshop of INSTEP files (50,000 by default) already in step with the service: a
// third workstation indexes its folder (timed: the same files, a warm cache), and runs one
// synchronisation that lists them all and transfers nothing. Prints the ratio of the two
// times and the longest the event loop waited during that synchronisation (a window would
// not repaint for that long). "In the server" is the server's serve() alone; a further line
// counts the server from each request line read to its answer written. Figures only;
// nothing is asserted.
// Usage: bench_sync_many [FILES [INSTEP]]
//
// Under callgrind (valgrind --tool=callgrind --instr-atstart=no bench_sync_many ...) only the
// in-step synchronisation is counted: the instructions this process spends on it, all threads.
#include "calibrationfile.h"
#include "database.h"
#include "databaseclient.h"
#include "syncserverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <memory>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

namespace {

const QString User = QStringLiteral("bench@workshop.example");
const QString Password = QStringLiteral("bench");

struct Station
{
    explicit Station(const QString &connection)
    {
        const QString path = folder.path();
        store = std::make_unique<database>([path] { return path; }, nullptr, nullptr, connection);
        client = std::make_unique<databaseclient>(store.get(), [path] { return path; });
    }
    QTemporaryDir folder;
    std::unique_ptr<database> store;
    std::unique_ptr<databaseclient> client;
};

// CPU seconds of this thread (the event loop's) and of the whole process so far: the difference
// over a synchronisation is what the other threads (network, writers, comparison) spent.
double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

struct CpuTimes
{
    double thread = 0, process = 0;
    static CpuTimes now()
    {
        return {cpuSeconds(CLOCK_THREAD_CPUTIME_ID), cpuSeconds(CLOCK_PROCESS_CPUTIME_ID)};
    }
    CpuTimes since(const CpuTimes &start) const { return {thread - start.thread, process - start.process}; }
};

void printCpu(const char *what, const CpuTimes &cpu)
{
    std::printf("  %s: event-loop thread busy %.2f s, other threads %.2f s (CPU)\n", what, cpu.thread,
                cpu.process - cpu.thread);
}

bool login(Station &s, const QUrl &url, QString *token = nullptr)
{
    s.client->setBaseUrl(url);
    QSignalSpy result(s.client.get(), &databaseclient::getAccessTokenResult);
    s.client->requestAccessToken(User, Password);
    if (!result.wait(30000) || result.at(0).at(0).toInt() != 0)
        return false;
    s.client->setAccount(User, result.at(0).at(1).toString());
    if (token)
        *token = result.at(0).at(1).toString();
    return true;
}

// One synchronisation to its end; *longestWaitMs (when given) is the longest gap between two
// turns of the event loop meanwhile, seen by a timer due every millisecond.
int runSync(Station &s, double *longestWaitMs = nullptr)
{
    int outcome = -1;
    QEventLoop loop;
    QObject::connect(s.client.get(), &databaseclient::syncStatus, &loop, [&](int error, int left) {
        if (error != 0 || left == 0) {
            outcome = error;
            loop.quit();
        }
    });
    QTimer ticker;
    QElapsedTimer sinceTick;
    double longest = 0;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
        sinceTick.restart();
    });
    sinceTick.start();
    ticker.start();
    s.client->startSync();
    if (outcome < 0)
        loop.exec();
    longest = std::max(longest, sinceTick.nsecsElapsed() / 1e6);
    if (longestWaitMs)
        *longestWaitMs = longest;
    return outcome;
}

// The server's figures so far: its seconds answering requests, by its serve() alone (busy) or
// from each request line read to the answer written (handled: header parsing and reading a
// request's body count too), and the service requests it saw.
struct ServerTimes
{
    double busy = 0, handled = 0;
    int requests = 0;
    static ServerTimes now(SyncServerProcess &server)
    {
        QByteArray reply;
        server.call("GET", QStringLiteral("/_stats"), {}, &reply);
        const QJsonObject stats = QJsonDocument::fromJson(reply).object();
        return {stats.value(QStringLiteral("busy")).toDouble(),
                stats.value(QStringLiteral("handled")).toDouble(),
                stats.value(QStringLiteral("requests")).toInt()};
    }
    ServerTimes since(const ServerTimes &start) const
    {
        return {busy - start.busy, handled - start.handled, requests - start.requests};
    }
};

QString nameOf(int i)
{
    return QStringLiteral("2026_%1/2026_%1_%2/calibration_%3.clb")
        .arg(1 + (i / 300) % 12, 2, 10, QLatin1Char('0'))
        .arg(1 + (i / 10) % 28, 2, 10, QLatin1Char('0'))
        .arg(i, 5, 10, QLatin1Char('0'));
}

calibrationfile sampleFile(int i)
{
    calibrationfile file;
    for (int k = 0; k < 60; ++k)
        file.setValue(QStringLiteral("Element_%1").arg(k), QStringLiteral("value %1").arg(k * i), k * i);
    file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), QStringLiteral("A%1BC").arg(i), 0);
    file.setValue(QByteArrayLiteral("OrderDate"), QString(), 1767225600 + i);
    file.setValue(QByteArrayLiteral("modified"), QString(), 1767225600 + i);
    return file;
}

// The floor under the download figure: the same files fetched one at a time by a bare client
// on Qt's network access manager that keeps nothing (no checks, no disk, no index). Returns
// the seconds taken; -1 when a request failed.
double bareDownloads(const QUrl &base, const QString &token, int files)
{
    QNetworkAccessManager network;
    QEventLoop loop;
    int next = 1;
    bool failed = false;
    const QByteArray authorization = token.toUtf8();
    const auto fetch = [&] {
        QNetworkRequest request(
            base.resolved(QUrl(QStringLiteral("/apiservice/CalibrationFile/%1").arg(next++))));
        request.setRawHeader("Authorization", authorization);
        network.get(request);
    };
    QObject::connect(&network, &QNetworkAccessManager::finished, &loop, [&](QNetworkReply *reply) {
        reply->deleteLater();
        failed |= reply->error() != QNetworkReply::NoError || reply->readAll().isEmpty();
        if (failed || next > files)
            loop.quit();
        else
            fetch();
    });
    QElapsedTimer timer;
    timer.start();
    fetch();
    loop.exec();
    return failed ? -1 : timer.nsecsElapsed() / 1e9;
}

// The 1,000-file case: upload by one workstation, download by a second.
int transfers(int files)
{
    SyncServerProcess server({User + u':' + Password});
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the sync test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Station one(QStringLiteral("one")), two(QStringLiteral("two"));
    QString token;
    if (!login(one, server.url()) || !login(two, server.url(), &token)) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }

    one.store->beginTransaction();
    for (int i = 0; i < files; ++i) {
        const QString name = nameOf(i);
        const QString path = one.folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        sampleFile(i).save(path);
        calibrationrecord record;
        database::calibrationRecordOfFile(path, record, true);
        record.filename = name;
        one.store->addCalibration(record, true);
    }
    one.store->commitTransaction();

    QElapsedTimer timer;
    ServerTimes served = ServerTimes::now(server);
    CpuTimes cpu = CpuTimes::now();
    timer.start();
    const int upError = runSync(one);
    const double upSeconds = timer.nsecsElapsed() / 1e9;
    const CpuTimes upCpu = CpuTimes::now().since(cpu);
    const ServerTimes up = ServerTimes::now(server).since(served);

    served = ServerTimes::now(server);
    cpu = CpuTimes::now();
    timer.restart();
    const int downError = runSync(two);
    const double downSeconds = timer.nsecsElapsed() / 1e9;
    const CpuTimes downCpu = CpuTimes::now().since(cpu);
    const ServerTimes down = ServerTimes::now(server).since(served);

    served = ServerTimes::now(server);
    const double bareSeconds = bareDownloads(server.url(), token, files);
    const ServerTimes bare = ServerTimes::now(server).since(served);

    QList<calibrationrecord> rows;
    two.store->getCalibrations(rows);
    std::printf("files: %d (errors: upload %d, download %d; second workstation holds %lld)\n", files, upError,
                downError, static_cast<long long>(rows.size()));
    std::printf("upload:   %.1f s, %.0f files/s, %.0f %% of the time outside the server\n", upSeconds,
                files / upSeconds, 100.0 * (1.0 - up.busy / upSeconds));
    std::printf("  counting the server from each request line read to its answer written: %.0f %%\n",
                100.0 * (1.0 - up.handled / upSeconds));
    printCpu("upload", upCpu);
    std::printf("download: %.1f s, %.0f files/s, %.0f %% of the time outside the server\n", downSeconds,
                files / downSeconds, 100.0 * (1.0 - down.busy / downSeconds));
    std::printf("  counting the server from each request line read to its answer written: %.0f %%\n",
                100.0 * (1.0 - down.handled / downSeconds));
    printCpu("download", downCpu);
    if (bareSeconds > 0)
        std::printf(
            "  floor: a bare client fetching the same files, keeping nothing: %.1f s, %.0f %% outside the "
            "server (%.0f %% counting the server from each request line read)\n",
            bareSeconds, 100.0 * (1.0 - bare.busy / bareSeconds), 100.0 * (1.0 - bare.handled / bareSeconds));
    else
        std::printf("  floor: the bare client's requests failed\n");
    std::fflush(stdout);
    return upError == 0 && downError == 0 ? 0 : 1;
}

// The in-step case: the service already lists every file of the folder with its time.
int inStep(int files)
{
    SyncServerProcess server({User + u':' + Password});
    Station three(QStringLiteral("three"));
    {
        QFile entries(server.stateFolder() + QStringLiteral("/entries.jsonl"));
        if (!entries.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the service's entries\n");
            return 1;
        }
        for (int i = 0; i < files; ++i) {
            const QString name = nameOf(i);
            const QString path = three.folder.filePath(name);
            if (i % 10 == 0)
                QDir().mkpath(QFileInfo(path).path());
            if (!sampleFile(i).save(path)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
                return 1;
            }
            const QJsonObject entry{{QStringLiteral("id"), i + 1},
                                    {QStringLiteral("filename"), name},
                                    {QStringLiteral("modifiedInt"), 1767225600 + i},
                                    {QStringLiteral("deletedInt"), 0},
                                    {QStringLiteral("calibrationDateInt"), 1767225600 + i},
                                    {QStringLiteral("vrn"), QStringLiteral("A%1BC").arg(i)}};
            entries.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
        }
    }
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the sync test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    if (!login(three, server.url())) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    // Both data files in step too, so that nothing at all is transferred.
    three.store->writeMiscFileTime(0);
    three.store->writeCardFileTime(0);

    // Indexing twice: the second, with the files in the page cache, is the figure.
    three.store->indexDatabase();
    QElapsedTimer timer;
    timer.start();
    const int indexed = three.store->indexDatabase();
    const double indexSeconds = timer.nsecsElapsed() / 1e9;

    const ServerTimes served = ServerTimes::now(server);
    double longestWait = 0;
    const CpuTimes cpu = CpuTimes::now();
    timer.restart();
    CALLGRIND_START_INSTRUMENTATION;
    const int error = runSync(three, &longestWait);
    CALLGRIND_STOP_INSTRUMENTATION;
    const double syncSeconds = timer.nsecsElapsed() / 1e9;
    const CpuTimes syncCpu = CpuTimes::now().since(cpu);
    const ServerTimes sync = ServerTimes::now(server).since(served);

    std::printf("in step: %d files indexed in %.2f s; one synchronisation (error %d, %d requests) %.2f s, "
                "of it %.2f s in the server\n",
                indexed, indexSeconds, error, sync.requests, syncSeconds, sync.busy);
    std::printf("sync that finds %d in step / indexing them: %.2f (outside the server: %.2f)\n", files,
                syncSeconds / indexSeconds, (syncSeconds - sync.busy) / indexSeconds);
    std::printf("  counting the server from each request line read to its answer written: %.2f s in the "
                "server, outside it %.2f\n",
                sync.handled, (syncSeconds - sync.handled) / indexSeconds);
    printCpu("that sync", syncCpu);
    std::printf("longest wait of the event loop during that sync: %.0f ms\n", longestWait);
    std::fflush(stdout);
    return error == 0 && indexed == files ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const int inStepFiles = argc > 2 ? std::max(0, atoi(argv[2])) : 50000;
    if (qEnvironmentVariableIsEmpty("KORVAN_SOURCE_DIR"))
        qputenv("KORVAN_SOURCE_DIR", KORVAN_SOURCE_DIR_DEFAULT);

    int result = transfers(files);
    if (inStepFiles > 0)
        result |= inStep(inStepFiles);
    return result;
}
