#pragma once

#include "tachosocket.h"

#include <atomic>

// A link with no thread and no transport: the test says whether it is connected and reads
// what the query manager queued on it. Owned by the test.
class FakeLink final : public TachoSocket
{
  public:
    FakeLink(QueryManager *manager, const QString &name, int kind = KindReal)
        : TachoSocket(manager, name, QString(), kind)
    {
    }

    void wake() override { ++wakes; }
    void requestConnect() override { ++connectRequests; }
    void disconnect() override
    {
        ++disconnects;
        connected = false;
    }
    bool isConnected() override { return connected; }
    void quit() override { ++quits; }
    void setPinCode(const QString &) override {}

    void setManufacturer(int manufacturer)
    {
        VuIdentity identity;
        identity.manufacturer = manufacturer;
        identity.hwVersion = 5;
        setIdentity(identity);
    }

    std::atomic<bool> connected{false};
    std::atomic<int> connectRequests{0};
    std::atomic<int> wakes{0};
    std::atomic<int> disconnects{0};
    std::atomic<int> quits{0};
};
