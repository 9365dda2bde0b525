#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Runs the synchronisation test server (tools/synctest/syncserver.py) for a test: bound to
// 127.0.0.1 on a free port, its state in a temporary folder that lives as long as this object.
// The script is found through KORVAN_SOURCE_DIR (set by korvan_add_test); the interpreter is
// KORVAN_PYTHON when set, else python3.
//
// Use from the thread that owns it; every call blocks at most a few seconds. The destructor
// ends the server.
//
//   SyncServerProcess server({"u@example.net:secret"});
//   QVERIFY2(server.start(), qPrintable(server.errorString()));
//   server.control("fault=fail&on=upload&skip=1");
//   const int id = server.put("2026_01/2026_01_02/a.clb", 100, 0, bytes);
class SyncServerProcess final
{
  public:
    explicit SyncServerProcess(const QStringList &users = {});
    ~SyncServerProcess();
    Q_DISABLE_COPY_MOVE(SyncServerProcess)

    bool start(int timeoutMs = 15000);
    QString errorString() const { return m_error; }
    QUrl url() const { return m_url; }
    // The server's state folder: entries written to "entries.jsonl" there (one JSON object a
    // line: id, filename, modifiedInt, deletedInt, ...) before start() are its stored entries.
    QString stateFolder() const { return m_state.path(); }

    // POST /_control?QUERY (see the server's documentation); false when it did not answer 200.
    bool control(const QString &query, const QByteArray &body = {});
    // Stores an entry as another workstation would (over entry `id` when given); returns its
    // id, or -1.
    int put(const QString &filename, qint64 modified, qint64 deleted, const QByteArray &bytes, int id = 0);
    // Every entry: id, filename, modifiedInt, deletedInt, ... and "data" in Base64.
    QJsonArray entries();
    // Every service request seen (method, path, headers, body in Base64), oldest first.
    QJsonArray requests();
    void clearRequests();

    // A blocking request to the server (status code, or -1 without an answer).
    int call(const QByteArray &method, const QString &pathAndQuery, const QByteArray &body,
             QByteArray *reply);

  private:
    QTemporaryDir m_state;
    QStringList m_users;
    QProcess m_process;
    QUrl m_url;
    QString m_error;
};
