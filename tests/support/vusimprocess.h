#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs the VU and interface-adapter simulator (tools/vusim/vusim.py) as a child process for
// a test, on a fresh pseudo-terminal. The simulator is found through the KORVAN_SOURCE_DIR
// environment variable that korvan_add_test sets; the interpreter is KORVAN_PYTHON when set,
// else /usr/bin/python3, else python3 from PATH. Its stderr (frame log with "-v") is forwarded to the test's
// stderr.
//
// Use from one thread (normally the test's own thread); every call blocks at most for its
// timeout. The object owns the process: the destructor ends it (end of stdin, then kill).
//
//   VusimProcess sim({"--mode", "adapter", "--hw-version", "1"});
//   QVERIFY2(sim.start(), qPrintable(sim.errorString()));
//   ... open sim.ptyPath() with the link under test ...
//   QCOMPARE(sim.command("drop 1"), QStringLiteral("OK"));
//   QCOMPARE(sim.counters().value("frames_in"), 3);
//
// Commands and replies are documented in tools/vusim/README.md.
class VusimProcess final
{
  public:
    explicit VusimProcess(const QStringList &arguments = {});
    ~VusimProcess();
    Q_DISABLE_COPY_MOVE(VusimProcess)

    // Starts the simulator and waits for its "PTY <path>" line. False, with errorString(),
    // when the script is not found, does not start, or does not print the line in time.
    bool start(int timeoutMs = 10000);
    QString errorString() const { return m_error; }

    // The slave side of the pseudo-terminal, for example "/dev/pts/5"; empty before start().
    QString ptyPath() const { return m_ptyPath; }

    // Sends one control command and returns its reply line ("OK ...", "ERR ..."), or an
    // empty text when no reply came within the timeout or the simulator is not running.
    QString command(const QString &line, int timeoutMs = 5000);

    // Shorthand: true when the reply starts with "OK".
    bool ok(const QString &line) { return command(line).startsWith(QLatin1String("OK")); }

    // The "counters" reply as a map (bytes_in, frames_in, frames_out, baud, ...).
    QMap<QString, qint64> counters();

    // The value of a "key=value" field of the "state" reply (mode, awake, session, baud, ...).
    QString state(const QString &key);

    // After a "hangup": asks the simulator for a fresh pty and device of the same mode and
    // makes it ptyPath(). False when the simulator did not give one.
    bool replug();

    // Ends the simulator now (also done by the destructor).
    void stop();

    bool isRunning() const { return m_process.state() == QProcess::Running; }

  private:
    QString readLine(int timeoutMs);

    QStringList m_arguments;
    QProcess m_process;
    QString m_ptyPath;
    QString m_error;
};
