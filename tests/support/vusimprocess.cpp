#include "vusimprocess.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QStandardPaths>

VusimProcess::VusimProcess(const QStringList &arguments)
    : m_arguments(arguments)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

VusimProcess::~VusimProcess()
{
    stop();
}

bool VusimProcess::start(int timeoutMs)
{
    const QString sourceDir = qEnvironmentVariable("KORVAN_SOURCE_DIR");
    if (sourceDir.isEmpty()) {
        m_error = QStringLiteral("KORVAN_SOURCE_DIR is not set (register the test with korvan_add_test)");
        return false;
    }
    const QString script = sourceDir + QStringLiteral("/tools/vusim/vusim.py");
    if (!QFileInfo::exists(script)) {
        m_error = QStringLiteral("simulator not found: ") + script;
        return false;
    }
    // Debian's interpreter first: it has python3-cryptography and starts fast; wrappers
    // earlier in PATH (version managers) can take seconds to start.
    QString python = qEnvironmentVariable("KORVAN_PYTHON");
    if (python.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        python = QStringLiteral("/usr/bin/python3");
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    if (python.isEmpty()) {
        m_error = QStringLiteral("python3 not found in PATH");
        return false;
    }
    m_process.start(python, QStringList{script} + m_arguments);
    if (!m_process.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("simulator did not start: ") + m_process.errorString();
        return false;
    }
    const QString first = readLine(timeoutMs);
    if (!first.startsWith(QLatin1String("PTY "))) {
        m_error = first.isEmpty()
            ? QStringLiteral("simulator printed no PTY line within %1 ms (exit code %2)")
                  .arg(timeoutMs)
                  .arg(m_process.state() == QProcess::Running ? -1 : m_process.exitCode())
            : QStringLiteral("unexpected first line from the simulator: ") + first;
        stop();
        return false;
    }
    m_ptyPath = first.mid(4).trimmed();
    return true;
}

QString VusimProcess::readLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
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
    m_ptyPath = reply.mid(3).trimmed();
    return true;
}

void VusimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the simulator quits at the end of its stdin
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}
