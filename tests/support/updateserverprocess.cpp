#include "updateserverprocess.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

UpdateServerProcess::UpdateServerProcess()
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

UpdateServerProcess::~UpdateServerProcess()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // end of stdin stops the server
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool UpdateServerProcess::start(int timeoutMs)
{
    const QString script = qEnvironmentVariable("KORVAN_SOURCE_DIR") + QStringLiteral("/tools/updateserver/updateserver.py");
    if (!QFileInfo::exists(script)) {
        m_error = QStringLiteral("update server not found: ") + script;
        return false;
    }
    QString python = qEnvironmentVariable("KORVAN_PYTHON");
    if (python.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        python = QStringLiteral("/usr/bin/python3");
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    m_process.start(python, {script, QStringLiteral("--root"), m_root.path()});
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("update server did not start: ") + m_process.errorString();
        return false;
    }
    const QString first = readLine(timeoutMs);
    if (!first.startsWith(QLatin1String("PORT "))) {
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
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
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
    return reply.mid(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}
