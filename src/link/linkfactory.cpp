#include "linkfactory.h"

#include "bt_socket.h"

#include <QElapsedTimer>
#include <QThread>

TachoSocket *createRealLink(QueryManager *manager, const QString &name, const QString &address)
{
    return new bt_socket(manager, name, address); // owns itself, deleted on its thread after quit()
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
