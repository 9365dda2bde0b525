/*
 * Starts update-server GETs that carry the shared transfer time-out, and stops a running reply by
 * detaching it from one receiver, aborting it and scheduling its deletion.
 */
#include "updaterequest.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

QNetworkReply *getUpdateFile(QNetworkAccessManager &network, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(UpdateTransferTimeoutMs);
    return network.get(request);
}

void abortReply(QPointer<QNetworkReply> &reply, const QObject *receiver)
{
    if (!reply)
        return;
    QNetworkReply *running = reply;
    reply = nullptr;
    running->disconnect(receiver);
    running->abort();
    running->deleteLater();
}
