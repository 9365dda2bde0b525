/*
 * Starts the simulator script with the caller's arguments and takes the pty path from its first
 * output line. It then drives the script with one-line commands on stdin, each answered by one
 * line. counters(), state() and replug() are command() with the reply parsed, and replug()
 * replaces the pty path. Every failed start stops the process before it returns.
 */
#include "vusimprocess.h"

#include "scriptserver.h"

VusimProcess::VusimProcess(const QStringList &arguments) : m_arguments(arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

VusimProcess::~VusimProcess()
{
    stop();
}

bool VusimProcess::start(int timeoutMs)
{
    const QString script = scriptPath(QStringLiteral("tools/vusim/vusim.py"), &m_error);
    if (script.isEmpty())
        return false;
    const QString first = startScript(m_process, script, m_arguments, timeoutMs, &m_error);
    // No first line: the process is stopped here too, so it does not outlive a failed start.
    if (first.isEmpty()) {
        stop();
        return false;
    }
    if (!first.startsWith(QLatin1String("PTY "))) {
        m_error = QStringLiteral("unexpected first line from the simulator: ") + first;
        stop();
        return false;
    }
    // For example, "PTY /dev/pts/5" gives "/dev/pts/5".
    m_ptyPath = first.mid(4).trimmed();
    return true;
}

QString VusimProcess::readLine(int timeoutMs)
{
    return readScriptLine(m_process, timeoutMs);
}

QString VusimProcess::command(const QString &line, int timeoutMs)
{
    if (m_process.state() != QProcess::Running || line.contains(QLatin1Char('\n')))
        return {}; // one command per call: a line break would shift every later reply
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    return readLine(timeoutMs);
}

QMap<QString, qint64> VusimProcess::counters()
{
    QMap<QString, qint64> values;
    const QString reply = command(QStringLiteral("counters"));
    if (!reply.startsWith(QLatin1String("OK ")))
        return values;
    const QStringList fields = reply.mid(3).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        // eq > 0 drops fields without "=" and fields that begin with it. "frames_in=3" gives
        // frames_in 3, and a value that is not a number gives 0.
        const qsizetype eq = field.indexOf(QLatin1Char('='));
        if (eq > 0)
            values.insert(field.left(eq), field.mid(eq + 1).toLongLong());
    }
    return values;
}

QString VusimProcess::state(const QString &key)
{
    const QString reply = command(QStringLiteral("state"));
    const QStringList fields = reply.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &field : fields) {
        // A key absent from the reply, or no reply at all, gives an empty text.
        if (field.startsWith(key + QLatin1Char('=')))
            return field.mid(key.size() + 1);
    }
    return {};
}

bool VusimProcess::replug()
{
    const QString reply = command(QStringLiteral("replug"));
    if (!reply.startsWith(QLatin1String("OK /"))) {
        m_error = QStringLiteral("replug failed: ") + reply;
        return false;
    }
    // "OK /dev/pts/6" gives "/dev/pts/6". The "OK /" check above turns away replies without an
    // absolute path.
    m_ptyPath = reply.mid(3).trimmed();
    return true;
}

void VusimProcess::stop()
{
    stopScript(m_process, ScriptStop::EndOfInput);
}
