// Synchronises FILES calibration files (1,000 by default) through the sync test server: the
// first workstation uploads them all, a second one downloads them all. Prints files per
// second for each direction and the share of the time spent outside the server (client,
// database and network stack). Figures only; nothing is asserted.
// Usage: bench_sync_many [FILES]
#include "calibrationfile.h"
#include "database.h"
#include "databaseclient.h"
#include "syncserverprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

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

bool login(Station &s, const QUrl &url)
{
    s.client->setBaseUrl(url);
    QSignalSpy result(s.client.get(), &databaseclient::getAccessTokenResult);
    s.client->requestAccessToken(User, Password);
    if (!result.wait(30000) || result.at(0).at(0).toInt() != 0)
        return false;
    s.client->setAccount(User, result.at(0).at(1).toString());
    return true;
}

int runSync(Station &s)
{
    int outcome = -1;
    QEventLoop loop;
    QObject::connect(s.client.get(), &databaseclient::syncStatus, &loop, [&](int error, int left) {
        if (error != 0 || left == 0) {
            outcome = error;
            loop.quit();
        }
    });
    s.client->startSync();
    if (outcome < 0)
        loop.exec();
    return outcome;
}

double serverBusy(SyncServerProcess &server)
{
    QByteArray reply;
    server.call("GET", QStringLiteral("/_stats"), {}, &reply);
    return QJsonDocument::fromJson(reply).object().value(QStringLiteral("busy")).toDouble();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    if (qEnvironmentVariableIsEmpty("KORVAN_SOURCE_DIR"))
        qputenv("KORVAN_SOURCE_DIR", KORVAN_SOURCE_DIR_DEFAULT);

    SyncServerProcess server({User + u':' + Password});
    if (!server.start()) {
        std::fprintf(stderr, "cannot start the sync test server: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    Station one(QStringLiteral("one")), two(QStringLiteral("two"));
    if (!login(one, server.url()) || !login(two, server.url())) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }

    one.store->beginTransaction();
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("2026_%1/2026_%1_%2/calibration_%3.clb")
                                 .arg(1 + i / 300, 2, 10, QLatin1Char('0'))
                                 .arg(1 + (i / 10) % 28, 2, 10, QLatin1Char('0'))
                                 .arg(i, 5, 10, QLatin1Char('0'));
        calibrationfile file;
        for (int k = 0; k < 60; ++k)
            file.setValue(QStringLiteral("Element_%1").arg(k), QStringLiteral("value %1").arg(k * i), k * i);
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), QStringLiteral("A%1BC").arg(i), 0);
        file.setValue(QByteArrayLiteral("OrderDate"), QString(), 1767225600 + i);
        file.setValue(QByteArrayLiteral("modified"), QString(), 1767225600 + i);
        const QString path = one.folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        file.save(path);
        calibrationrecord record;
        database::calibrationRecordOfFile(path, record, true);
        record.filename = name;
        one.store->addCalibration(record, true);
    }
    one.store->commitTransaction();

    QElapsedTimer timer;
    double busyBefore = serverBusy(server);
    timer.start();
    const int upError = runSync(one);
    const double upSeconds = timer.nsecsElapsed() / 1e9;
    const double upBusy = serverBusy(server) - busyBefore;

    busyBefore = serverBusy(server);
    timer.restart();
    const int downError = runSync(two);
    const double downSeconds = timer.nsecsElapsed() / 1e9;
    const double downBusy = serverBusy(server) - busyBefore;

    QList<calibrationrecord> rows;
    two.store->getCalibrations(rows);
    std::printf("files: %d (errors: upload %d, download %d; second workstation holds %lld)\n", files, upError,
                downError, static_cast<long long>(rows.size()));
    std::printf("upload:   %.1f s, %.0f files/s, %.0f %% of the time outside the server\n", upSeconds,
                files / upSeconds, 100.0 * (1.0 - upBusy / upSeconds));
    std::printf("download: %.1f s, %.0f files/s, %.0f %% of the time outside the server\n", downSeconds,
                files / downSeconds, 100.0 * (1.0 - downBusy / downSeconds));
    return upError == 0 && downError == 0 ? 0 : 1;
}
