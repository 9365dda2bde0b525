/*
 * Starts the update server script with its served folder as --root, takes the port from its first
 * output line, and then drives it with one-line commands on stdin, each answered by one line.
 * put() writes straight into the served folder without the script; command(), ok() and requests()
 * go through the control channel.
 */
#include "updateserverprocess.h"

#include "scriptserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

UpdateServerProcess::UpdateServerProcess()
{
    // Only standard output carries replies; the script's stderr goes through to the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

UpdateServerProcess::~UpdateServerProcess()
{
    stopScript(m_process, ScriptStop::EndOfInput);
}

bool UpdateServerProcess::start(int timeoutMs)
{
    const QString script = scriptPath(QStringLiteral("tools/updateserver/updateserver.py"), &m_error);
    if (script.isEmpty())
        return false;
    const QString first =
        startScript(m_process, script, {QStringLiteral("--root"), m_root.path()}, timeoutMs, &m_error);
    if (!first.startsWith(QLatin1String("PORT "))) {
        if (!first.isEmpty())
            m_error = QStringLiteral("no PORT line from the update server: ") + first;
        return false;
    }
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1/").arg(first.mid(5).trimmed());
    return true;
}

bool UpdateServerProcess::put(const QString &relativePath, const QByteArray &content)
{
    const QString path = m_root.filePath(relativePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QString UpdateServerProcess::readLine(int timeoutMs)
{
    return readScriptLine(m_process, timeoutMs);
}

QString UpdateServerProcess::command(const QString &line, int timeoutMs)
{
    if (m_process.state() != QProcess::Running || line.contains(QLatin1Char('\n')))
        return {};
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    return readLine(timeoutMs);
}

QStringList UpdateServerProcess::requests()
{
    const QString reply = command(QStringLiteral("requests"));
    if (!reply.startsWith(QLatin1String("OK")))
        return {};
    // A reply "OK a b" gives ["a", "b"]; a missing reply or one that is not OK gives an empty
    // list.
    return reply.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
