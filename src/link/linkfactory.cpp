#include "linkfactory.h"

#include "bluetoothsearch.h"
#include "bt_socket.h"
#include "korvanconf.h"
#include "rfcommtransport.h"
#include "serialtransport.h"

#include <QElapsedTimer>
#include <QThread>

TachoSocket *createRealLink(QueryManager *manager, const QString &name, const QString &address)
{
    // A Bluetooth address text means an RFCOMM channel to the device; anything else is the
    // path of a serial port. The link owns itself and is deleted on its thread after quit().
    quint64 value = 0;
    if (btaddress::parseAddressText(address, value)) {
        const int channel = korvanconf::value(QStringLiteral("bluetooth/rfcomm_channel"), 1).toInt();
        return new bt_socket(manager, name, address,
                             std::make_unique<RfcommTransport>(value & 0xFFFFFFFFFFFFull, channel), value);
    }
    return new bt_socket(manager, name, address, std::make_unique<SerialTransport>(address), std::nullopt);
}

int runningRealLinks()
{
    return bt_socket::runningThreads();
}

bool waitForRealLinksToEnd(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (bt_socket::runningThreads() > 0) {
        if (timer.elapsed() >= timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}
