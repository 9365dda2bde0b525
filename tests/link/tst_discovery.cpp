// The discovery seams on this machine: without a Bluetooth adapter the search runs its
// passes and finds nothing, quietly; without udev the monitor falls back to a timer.
#include "bluetoothsearch.h"
#include "log.h"
#include "loglines.h"
#include "udevmonitor.h"

#include <QBluetoothLocalDevice>
#include <QSignalSpy>
#include <QTest>

class DiscoveryTest : public QObject
{
    Q_OBJECT
  private slots:
    void bluetoothSearchWithoutAdapterFindsNothing()
    {
        // Decided before the search runs, so that what the search reports is checked, not
        // taken as the reason to skip.
        if (!QBluetoothLocalDevice::allDevices().isEmpty())
            QSKIP("this machine has a Bluetooth adapter");
        struct Sink : BluetoothSearchSink
        {
            std::atomic<int> events{0};
            void bluetoothDeviceFound(const QString &, const QString &) override { ++events; }
            void bluetoothDeviceLost(const QString &) override { ++events; }
        } sink;
        LogLines log;
        setLogWindow(&log);
        BluetoothSearch search(&sink);
        search.start();
        // The first pass is followed at once by a second one, every later one after 5 s.
        QTRY_VERIFY_WITH_TIMEOUT(search.passes() >= 2, 60000);
        search.stop();
        QCoreApplication::processEvents(); // the search thread's log lines are queued here
        setLogWindow(nullptr);
        QCOMPARE(search.pauses().mid(0, 2), (QList<int>{0, 5000}));
        QCOMPARE(sink.events.load(), 0);
        // Quietly: said once, not at every pass.
        QCOMPARE(log.lines, QStringList{QStringLiteral("Bluetooth: no adapter, nothing to search\n")});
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
