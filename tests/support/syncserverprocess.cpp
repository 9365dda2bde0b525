#include "syncserverprocess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

SyncServerProcess::SyncServerProcess(const QStringList &users) : m_users(users)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
}

SyncServerProcess::~SyncServerProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
}

bool SyncServerProcess::start(int timeoutMs)
{
    const QString source = qEnvironmentVariable("KORVAN_SOURCE_DIR");
    const QString script = source + QStringLiteral("/tools/synctest/syncserver.py");
    QString python = qEnvironmentVariable("KORVAN_PYTHON");
    if (python.isEmpty())
        python = QStringLiteral("python3");
    QStringList args{script, QStringLiteral("--state"), m_state.path()};
    for (const QString &user : std::as_const(m_users))
        args << QStringLiteral("--user") << user;
    m_process.start(python, args);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(script, m_process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime()))) {
            m_error = QStringLiteral("no PORT line from %1: %2").arg(script, QString::fromUtf8(m_process.readAllStandardError()));
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        m_error = QStringLiteral("unexpected first line: %1").arg(QString::fromUtf8(line));
        return false;
    }
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(QString::fromLatin1(line.mid(5))));
    return true;
}

int SyncServerProcess::call(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                            QByteArray *reply)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_url.toString() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setTransferTimeout(10000);
    QNetworkReply *answer = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(answer, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                           ? answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           : -1;
    if (reply)
        *reply = answer->readAll();
    delete answer;
    return status;
}

bool SyncServerProcess::control(const QString &query, const QByteArray &body)
{
    return call("POST", QStringLiteral("/_control?") + query, body, nullptr) == 200;
}

int SyncServerProcess::put(const QString &filename, qint64 modified, qint64 deleted, const QByteArray &bytes)
{
    QByteArray reply;
    const QString query = QStringLiteral("/_put?filename=%1&modified=%2&deleted=%3")
                              .arg(QString::fromLatin1(QUrl::toPercentEncoding(filename)), QString::number(modified),
                                   QString::number(deleted));
    if (call("POST", query, bytes, &reply) != 200)
        return -1;
    return QJsonDocument::fromJson(reply).object().value(QStringLiteral("id")).toInt(-1);
}

QJsonArray SyncServerProcess::entries()
{
    QByteArray reply;
    call("GET", QStringLiteral("/_state"), {}, &reply);
    return QJsonDocument::fromJson(reply).array();
}

QJsonArray SyncServerProcess::requests()
{
    QByteArray reply;
    call("GET", QStringLiteral("/_requests"), {}, &reply);
    return QJsonDocument::fromJson(reply).array();
}

void SyncServerProcess::clearRequests()
{
    call("POST", QStringLiteral("/_requests?clear=1"), {}, nullptr);
}
