#pragma once

#include "bluetoothsearch.h"

#include <QHash>

#include <mutex>

class QueryManager;
class TachoSocket;

// The Bluetooth search's device records: one link per device found, created and removed
// through the query manager. Called on the search thread; the query manager must outlive it.
class BluetoothLinks final : public BluetoothSearchSink
{
  public:
    explicit BluetoothLinks(QueryManager *manager) : m_manager(manager) {}
    Q_DISABLE_COPY_MOVE(BluetoothLinks)

    void bluetoothDeviceFound(const QString &displayName, const QString &addressText) override;
    void bluetoothDeviceLost(const QString &addressText) override;

  private:
    QueryManager *m_manager;
    std::mutex m_lock;
    QHash<QString, TachoSocket *> m_links;
};
