#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

// One Korvan per user session, so that two never fight over a serial port or the database.
// The first start holds a lock file in the session's runtime folder ($XDG_RUNTIME_DIR) and
// listens on a local socket beside it; a later start asks that one to come to the front and
// exits. The lock of a process that died is taken over. GUI thread.
class SingleInstance final : public QObject
{
    Q_OBJECT

  public:
    // folder: where the lock and the socket live; empty for the session's runtime folder.
    explicit SingleInstance(const QString &folder = QString(), QObject *parent = nullptr);
    ~SingleInstance() override;
    Q_DISABLE_COPY_MOVE(SingleInstance)

    // True when this process may run: it is the first of the session (and now listens for
    // later starts), or the lock cannot be used at all (logged; better one unguarded start
    // than none). False when another instance holds the lock.
    bool claim();
    // From a later start: asks the running instance to come to the front. False when it did
    // not answer within timeoutMs.
    bool activateRunning(int timeoutMs = 3000);

    QString lockPath() const;
    QString socketPath() const;

  signals:
    // Another start asked for the window.
    void activationRequested();

  private:
    void onNewConnection();

    QString m_folder;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
