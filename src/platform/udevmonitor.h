#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;
struct udev;
struct udev_monitor;

// Tells the main window that serial devices may have come or gone, so that it rescans the
// ports. Listens to udev's tty events; where udev is not running (a container) it falls back
// to a timer that fires every few seconds. Lives on the GUI thread.
class UdevMonitor final : public QObject
{
    Q_OBJECT
  public:
    explicit UdevMonitor(QObject *parent = nullptr, int fallbackIntervalMs = 3000);
    ~UdevMonitor() override;

    bool usesUdev() const { return m_monitor != nullptr; }

  signals:
    void devicesChanged();

  private:
    void onUdevReadable();

    udev *m_udev = nullptr;
    udev_monitor *m_monitor = nullptr;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_timer = nullptr;
};
