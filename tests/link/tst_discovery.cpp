// The discovery seams on this machine: without a Bluetooth adapter the search runs its
// passes and finds nothing, quietly; without udev the monitor falls back to a timer.
#include "bluetoothsearch.h"
#include "udevmonitor.h"

#include <QSignalSpy>
#include <QTest>

class DiscoveryTest : public QObject
{
    Q_OBJECT
private slots:
    void bluetoothSearchWithoutAdapterFindsNothing()
    {
        struct Sink : BluetoothSearchSink
        {
            std::atomic<int> events{0};
            void bluetoothDeviceFound(const QString &, const QString &) override { ++events; }
            void bluetoothDeviceLost(const QString &) override { ++events; }
        } sink;
        BluetoothSearch search(&sink);
        search.start();
        // The first pass is followed at once by a second one, every later one after 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(search.passes() >= 2, 60000);
        search.stop();
        QCOMPARE(search.pauses().mid(0, 2), (QList<int>{0, 5000}));
        if (sink.events.load() > 0)
            QSKIP("this machine has Bluetooth devices nearby");
        QCOMPARE(sink.events.load(), 0);
    }

    void deviceChangesArrive()
    {
        UdevMonitor monitor(nullptr, 100);
        if (monitor.usesUdev())
            QSKIP("udev is running: device changes come only when a device is plugged");
        QSignalSpy spy(&monitor, &UdevMonitor::devicesChanged);
        QVERIFY(spy.wait(5000));
    }
};

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
