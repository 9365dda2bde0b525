/*
 * Emits devicesChanged either when udev's netlink monitor reports a tty event, or, when no monitor
 * can be set up, on each tick of a repeating timer. The constructor settles on exactly one of the
 * two paths. On the udev path a socket notifier watches the monitor's descriptor, and
 * onUdevReadable drains every pending event before emitting once.
 */
#include "udevmonitor.h"

#include "log.h"

#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <libudev.h>

UdevMonitor::UdevMonitor(QObject *parent, int fallbackIntervalMs) : QObject(parent)
{
    // Without a running udev daemon the netlink monitor opens but never hears anything.
    if (QFileInfo::exists(QStringLiteral("/run/udev/control")))
        m_udev = udev_new();
    if (m_udev)
        m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    // A monitor that cannot filter or receive is dropped, so the constructor falls through to the
    // timer path; m_udev stays held until destruction.
    if (m_monitor && (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "tty", nullptr) < 0 ||
                      udev_monitor_enable_receiving(m_monitor) < 0)) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    if (m_monitor) {
        m_notifier = new QSocketNotifier(udev_monitor_get_fd(m_monitor), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, &UdevMonitor::onUdevReadable);
        return;
    }
    log(LogInfo, "No udev: rescanning serial ports every %i ms\n", fallbackIntervalMs);
    m_timer = new QTimer(this);
    m_timer->setInterval(fallbackIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &UdevMonitor::devicesChanged);
    m_timer->start();
}

UdevMonitor::~UdevMonitor()
{
    // The notifier is deleted before the monitor whose descriptor it watches is released.
    delete m_notifier;
    if (m_monitor)
        udev_monitor_unref(m_monitor);
    if (m_udev)
        udev_unref(m_udev);
}

void UdevMonitor::onUdevReadable()
{
    bool any = false;
    // Drains every queued event, so a burst of tty events gives a single signal.
    while (udev_device *device = udev_monitor_receive_device(m_monitor)) {
        any = true;
        udev_device_unref(device);
    }
    if (any)
        emit devicesChanged();
}
