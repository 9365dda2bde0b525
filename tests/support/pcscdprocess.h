#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private pcscd for a test, with one vsmartcard virtual reader (two slots) and virtual
// cards played by tools/vcard/vcard.py.
//
// pcscd keeps its socket in the fixed folder /run/pcscd, so it runs in a mount namespace of
// its own (unshare -m) with a temporary folder bound over /run/pcscd: the socket is then
// socketPath() outside, and the machine's own pcscd, if any, is untouched. The daemon runs in
// the foreground and is stopped by its process id. Its vpcd reader listens on a free port;
// the cards connect to it on 127.0.0.1.
//
// start() returns false with skipReason() when pcscd, the vpcd driver or a mount namespace is
// not available: the test must QSKIP with that text. Clients in this process find the daemon
// through PCSCLITE_CSOCK_NAME, which start() sets (set it before the first PC/SC call).
// Use from the test's thread; the destructor stops the cards and the daemon.
class PcscdProcess final
{
  public:
    PcscdProcess();
    ~PcscdProcess();
    Q_DISABLE_COPY_MOVE(PcscdProcess)

    bool start(int timeoutMs = 15000);
    QString skipReason() const { return m_skip; }
    QString socketPath() const;
    // "Korvan Test 00 00" and "Korvan Test 00 01".
    QString readerName(int slot = 0) const;

    // Puts a card into a slot: vcard.py with the given arguments besides --port, started and
    // waited for until pcscd reports the card present. False, with errorString(), otherwise.
    bool insertCard(const QStringList &cardArguments, int slot = 0, int timeoutMs = 15000);
    // Takes the card out and waits until pcscd has noticed.
    void removeCard(int slot = 0);
    // The lines the card printed so far ("READY", "PULLED").
    QString cardOutput(int slot = 0);
    QString errorString() const { return m_error; }

    // Makes a card download file with tools/vcard/gencard.py; false with errorString().
    bool generateCard(const QString &out, const QStringList &arguments);

    static QString python();
    static QString toolPath(const QString &name);

  private:
    // Waits until pcscd reports the slot with or without a card.
    bool cardState(int slot, bool present, int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QMap<int, QProcess *> m_cards;
    int m_port = 0;
    QString m_skip;
    QString m_error;
};
