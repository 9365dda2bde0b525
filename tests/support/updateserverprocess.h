#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Runs the update test server (tools/updateserver/updateserver.py) for a test, on a free port
// of 127.0.0.1, serving the files of its own temporary folder. Found through
// KORVAN_SOURCE_DIR like the VU simulator; the interpreter is KORVAN_PYTHON, /usr/bin/python3
// or python3 from PATH.
//
//   UpdateServerProcess server;
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   server.put("version.txt", "3.4.120\n");
//   server.put("files/miravoSkzi_1234312.od2", bytes);
//   QVERIFY(server.ok("fail od2 cut 100"));
//   ... point the checker at server.baseUrl() ...
//
// One thread; each call blocks at most for its timeout. The destructor ends the server.
class UpdateServerProcess final
{
  public:
    UpdateServerProcess();
    ~UpdateServerProcess();
    Q_DISABLE_COPY_MOVE(UpdateServerProcess)

    bool start(int timeoutMs = 10000);
    QString errorString() const { return m_error; }

    // "http://127.0.0.1:PORT/"
    QString baseUrl() const { return m_baseUrl; }
    // Writes a file under the served folder (folders are created).
    bool put(const QString &relativePath, const QByteArray &content);
    // A control command and its reply line; ok(): the reply starts with "OK".
    QString command(const QString &line, int timeoutMs = 5000);
    bool ok(const QString &line) { return command(line).startsWith(QLatin1String("OK")); }
    // Every request target so far, in order.
    QStringList requests();

  private:
    QString readLine(int timeoutMs);

    QTemporaryDir m_root;
    QProcess m_process;
    QString m_baseUrl;
    QString m_error;
};
