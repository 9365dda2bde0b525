/*
 * Maps each found device's address to the link the query manager created for it, and removes that
 * link when the device is lost.
 */
#include "bluetoothlinks.h"

#include "querymanager.h"

void BluetoothLinks::bluetoothDeviceFound(const QString &displayName, const QString &addressText)
{
    TachoSocket *link = m_manager->addLink(displayName, addressText);
    const std::lock_guard locker(m_lock);
    m_links.insert(addressText, link);
}

void BluetoothLinks::bluetoothDeviceLost(const QString &addressText)
{
    TachoSocket *link = nullptr;
    {
        const std::lock_guard locker(m_lock);
        link = m_links.take(addressText);
    }
    // Removed only while the manager still holds it.
    if (link && m_manager->containsLink(link))
        m_manager->removeLink(link);
}
