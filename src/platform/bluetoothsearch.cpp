/*
 * Searches for Bluetooth devices on a thread of its own, one discovery pass after another with a
 * pause between them. A worker on that thread runs each pass and keeps only devices whose names
 * carry one of two markers. It turns each device into a decimal address key and a display name.
 * applyBluetoothPass compares the pass with the devices known so far and reports new ones as found
 * and absent ones as lost to the sink. BluetoothSearch owns the thread: start creates it, stop
 * joins and deletes it, and it records the pauses and the pass count the worker reports.
 */
#include "bluetoothsearch.h"

#include "log.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QThread>
#include <QTimer>

namespace btaddress {

int classifyName(const QString &name)
{
    // The longer marker is tested first because it contains the shorter one, so a name with both
    // gives 0, not 1.
    if (name.contains(QLatin1String("MIRAVO_BT")))
        return 0;
    if (name.contains(QLatin1String("MIRAVO")))
        return 1;
    return -1;
}

QString addressText(quint64 address, bool direct)
{
    // Only the low 48 bits, the six address bytes, are kept before the flag is added.
    quint64 value = address & 0xFFFFFFFFFFFFull;
    if (direct)
        value |= DirectFlag;
    return QString::number(value);
}

QString displayName(quint64 address)
{
    QString text = QStringLiteral("Bluetooth ");
    // Bytes go from the most significant, so 0x0011223344AA gives "Bluetooth 00:11:22:33:44:AA".
    for (int i = 5; i >= 0; --i) {
        text +=
            QStringLiteral("%1").arg(uint((address >> (8 * i)) & 0xFF), 2, 16, QLatin1Char('0')).toUpper();
        if (i)
            text += QLatin1Char(':');
    }
    return text;
}

bool parseAddressText(const QString &text, quint64 &value)
{
    bool ok = false;
    value = text.toULongLong(&ok, 10);
    // A leading '+' or blank is refused even when the number conversion accepted the text.
    return ok && !text.startsWith(QLatin1Char('+')) && !text.startsWith(QLatin1Char(' '));
}

} // namespace btaddress

void applyBluetoothPass(BluetoothDevices &known, const BluetoothDevices &found, BluetoothSearchSink &sink)
{
    for (auto it = found.cbegin(); it != found.cend(); ++it) {
        // A device already known is neither reported again nor updated, even if its display name
        // changed.
        if (known.contains(it.key()))
            continue;
        known.insert(it.key(), it.value());
        sink.bluetoothDeviceFound(it.value(), it.key());
    }
    for (auto it = known.begin(); it != known.end();) {
        if (!found.contains(it.key())) {
            // The key is copied before erase because the iterator is invalidated and the sink is
            // told after removal.
            const QString address = it.key();
            it = known.erase(it);
            sink.bluetoothDeviceLost(address);
        } else {
            ++it;
        }
    }
}

// Lives on the search thread: runs one discovery pass after another.
class BluetoothSearchWorker final : public QObject
{
    Q_OBJECT
  public:
    BluetoothSearchWorker(BluetoothSearchSink *sink, BluetoothSearch *search) : m_sink(sink), m_search(search)
    {
    }

    void begin()
    {
        // The timer is created here rather than in the constructor so it belongs to the search
        // thread, where begin runs.
        m_timer = new QTimer(this);
        m_timer->setSingleShot(true);
        connect(m_timer, &QTimer::timeout, this, &BluetoothSearchWorker::pass);
        pass();
    }

  private:
    void pass()
    {
        if (QBluetoothLocalDevice::allDevices().isEmpty()) {
            if (!m_saidNoAdapter) {
                m_saidNoAdapter = true;
                log(LogInfo, "Bluetooth: no adapter, nothing to search\n");
            }
            // Without an adapter the pass ends empty, so every known device is reported lost and
            // the next pass is still scheduled.
            finish({});
            return;
        }
        // The agent is made once and reused, so its three signals are connected only once.
        if (!m_agent) {
            m_agent = new QBluetoothDeviceDiscoveryAgent(this);
            connect(m_agent, &QBluetoothDeviceDiscoveryAgent::finished, this, [this] { finish(collect()); });
            connect(m_agent, &QBluetoothDeviceDiscoveryAgent::canceled, this, [this] { finish(collect()); });
            connect(m_agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, this,
                    [this](QBluetoothDeviceDiscoveryAgent::Error) {
                        if (!m_saidError) {
                            m_saidError = true;
                            log(LogInfo, "Bluetooth search: %s\n", qPrintable(m_agent->errorString()));
                        }
                        finish(collect());
                    });
        }
        m_agent->start(QBluetoothDeviceDiscoveryAgent::ClassicMethod);
    }

    BluetoothDevices collect() const
    {
        BluetoothDevices found;
        for (const QBluetoothDeviceInfo &info : m_agent->discoveredDevices()) {
            const int kind = btaddress::classifyName(info.name());
            if (kind < 0)
                continue;
            const quint64 address = info.address().toUInt64();
            found.insert(btaddress::addressText(address, kind == 1), btaddress::displayName(address));
        }
        return found;
    }

    void finish(const BluetoothDevices &found)
    {
        // The timer is only running between a finished pass and the next one, so a second signal
        // for the same pass returns here.
        if (m_timer->isActive())
            return; // finished and errorOccurred may both arrive for one pass
        applyBluetoothPass(m_known, found, *m_sink);
        const int pause = BluetoothSearch::pauseAfter(++m_completed);
        m_search->passDone(pause);
        m_timer->start(pause);
    }

    BluetoothSearchSink *m_sink;
    BluetoothSearch *m_search; // outlives the worker: stop() joins the thread first
    QTimer *m_timer = nullptr;
    QBluetoothDeviceDiscoveryAgent *m_agent = nullptr;
    BluetoothDevices m_known;
    int m_completed = 0;
    bool m_saidNoAdapter = false;
    bool m_saidError = false;
};

BluetoothSearch::BluetoothSearch(BluetoothSearchSink *sink, QObject *parent) : QObject(parent), m_sink(sink)
{
}

BluetoothSearch::~BluetoothSearch()
{
    stop();
}

void BluetoothSearch::start()
{
    if (m_thread)
        return;
    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("bluetooth search"));
    auto *worker = new BluetoothSearchWorker(m_sink, this);
    worker->moveToThread(m_thread);
    connect(m_thread, &QThread::started, worker, &BluetoothSearchWorker::begin);
    connect(m_thread, &QThread::finished, worker, &QObject::deleteLater);
    connect(
        m_thread, &QThread::finished, m_thread,
        [this] {
            // Direct connection: the flag is set on the search thread as it ends, before wait in
            // stop returns.
            const std::lock_guard locker(m_endLock);
            m_ended = true;
        },
        Qt::DirectConnection);
    // Cleared before the thread starts, so stop after a second start checks this run's ending.
    m_ended = false;
    m_thread->start();
}

QList<int> BluetoothSearch::pauses() const
{
    const std::lock_guard locker(m_pausesLock);
    return m_pauses;
}

// Search thread.
void BluetoothSearch::passDone(int pause)
{
    {
        const std::lock_guard locker(m_pausesLock);
        // At most eight pauses are kept, those of the first passes.
        if (m_pauses.size() < 8) // the start of the search is what matters; it runs for days
            m_pauses.append(pause);
    }
    m_passes.fetch_add(1);
}

void BluetoothSearch::stop()
{
    if (!m_thread)
        return;
    m_thread->quit();
    // wait blocks until the worker's thread has finished, so neither the worker nor the finished
    // handler can still touch this object afterwards.
    m_thread->wait();
    {
        const std::lock_guard locker(m_endLock);
        Q_ASSERT(m_ended);
    }
    delete m_thread;
    // Cleared so start can create a new thread and a second stop does nothing.
    m_thread = nullptr;
}

#include "bluetoothsearch.moc"
