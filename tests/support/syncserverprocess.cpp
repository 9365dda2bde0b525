/*
 * Drives a local sync test server. start() runs the Python script with a state folder and one
 * --user option per configured user, then reads its "PORT n" line to build the base URL. Each
 * request method goes through call(), which sends one blocking HTTP request to that URL and
 * returns the status, so start() must have succeeded first. control(), put(), entries(),
 * requests() and clearRequests() wrap the server's test endpoints, whose paths begin with an
 * underscore.
 */
#include "syncserverprocess.h"

#include "scriptserver.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

SyncServerProcess::SyncServerProcess(const QStringList &users) : m_users(users)
{
    // Stdout is read as its own channel so that the PORT line is not mixed with stderr;
    // startScript() appends stderr to its error text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardOutput);
    m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
}

SyncServerProcess::~SyncServerProcess()
{
    // Stops with SIGTERM rather than by closing stdin; only the simulator and the update server
    // are described as quitting on closed input.
    stopScript(m_process, ScriptStop::Terminate);
}

bool SyncServerProcess::start(int timeoutMs)
{
    const QString script = scriptPath(QStringLiteral("tools/synctest/syncserver.py"), &m_error);
    if (script.isEmpty())
        return false;
    QStringList args{QStringLiteral("--state"), m_state.path()};
    for (const QString &user : std::as_const(m_users))
        args << QStringLiteral("--user") << user;
    const QString line = startScript(m_process, script, args, timeoutMs, &m_error);
    if (!line.startsWith(QLatin1String("PORT "))) {
        if (!line.isEmpty())
            m_error = QStringLiteral("unexpected first line: %1").arg(line);
        return false;
    }
    m_url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5)));
    return true;
}

int SyncServerProcess::call(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
                            QByteArray *reply)
{
    // A local manager and event loop make the request synchronous. The 10 s transfer timeout ends
    // a stalled reply, so loop.exec() returns.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_url.toString() + pathAndQuery));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setTransferTimeout(10000);
    QNetworkReply *answer = manager.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(answer, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Gives -1 when no HTTP status came back, as when the connection fails or times out.
    const int status = answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()
                           ? answer->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()
                           : -1;
    if (reply)
        *reply = answer->readAll();
    // The reply is deleted here, before the manager that created it goes out of scope.
    delete answer;
    return status;
}

bool SyncServerProcess::control(const QString &query, const QByteArray &body)
{
    return call("POST", QStringLiteral("/_control?") + query, body, nullptr) == 200;
}

int SyncServerProcess::put(const QString &filename, qint64 modified, qint64 deleted, const QByteArray &bytes,
                           int id)
{
    QByteArray reply;
    // The filename is percent-encoded so that spaces, & or = cannot break the query. The id is
    // sent only when it is positive.
    QString query = QStringLiteral("/_put?filename=%1&modified=%2&deleted=%3")
                        .arg(QString::fromLatin1(QUrl::toPercentEncoding(filename)),
                             QString::number(modified), QString::number(deleted));
    if (id > 0)
        query += QStringLiteral("&id=%1").arg(id);
    if (call("POST", query, bytes, &reply) != 200)
        return -1;
    // Gives -1 both for a status other than 200 and for a reply without a numeric "id".
    return QJsonDocument::fromJson(reply).object().value(QStringLiteral("id")).toInt(-1);
}

// A failed call yields an empty array, since an empty or non-JSON body parses to a null document.
QJsonArray SyncServerProcess::entries()
{
    QByteArray reply;
    call("GET", QStringLiteral("/_state"), {}, &reply);
    return QJsonDocument::fromJson(reply).array();
}

// Same parsing as entries(): a failed call or a body that is not a JSON array gives an empty
// array.
QJsonArray SyncServerProcess::requests()
{
    QByteArray reply;
    call("GET", QStringLiteral("/_requests"), {}, &reply);
    return QJsonDocument::fromJson(reply).array();
}

// The status is ignored, so a failed clear goes unnoticed by the caller.
void SyncServerProcess::clearRequests()
{
    call("POST", QStringLiteral("/_requests?clear=1"), {}, nullptr);
}
