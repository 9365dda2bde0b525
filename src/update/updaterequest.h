#pragma once

#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;
class QObject;
class QUrl;

// The request plumbing the update checker and the firmware fetch share: both ask the
// update servers one request at a time and stream a download into a file.

// No data for this long ends an update request as failed, so a stalled server never
// hangs a check.
constexpr int UpdateTransferTimeoutMs = 30000;

// A GET of url with that time-out. The reply belongs to the network access manager until
// abortReply deletes it.
QNetworkReply *getUpdateFile(QNetworkAccessManager &network, const QUrl &url);

// Ends the running request, if any: receiver hears nothing more of it (no finished signal
// after the abort), the transfer stops and the reply is deleted later. reply is null after.
void abortReply(QPointer<QNetworkReply> &reply, const QObject *receiver);
