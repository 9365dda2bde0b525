/*
 * Helpers that find a Python tool below the source tree, start it with the chosen interpreter,
 * read its stdout line by line against deadlines, and stop it. Failures are reported through the
 * caller's error string.
 */
#include "scriptserver.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString scriptPath(const QString &relativePath, QString *error)
{
    const QString sourceDir = qEnvironmentVariable("KORVAN_SOURCE_DIR");
    // *error is written without a null check, so callers must pass a valid pointer.
    if (sourceDir.isEmpty()) {
        *error = QStringLiteral("KORVAN_SOURCE_DIR is not set (register the test with korvan_add_test)");
        return {};
    }
    const QString script = sourceDir + QLatin1Char('/') + relativePath;
    if (!QFileInfo::exists(script)) {
        *error = QStringLiteral("script not found: ") + script;
        return {};
    }
    return script;
}

QString scriptInterpreter()
{
    QString python = qEnvironmentVariable("KORVAN_PYTHON");
    if (python.isEmpty() && QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        python = QStringLiteral("/usr/bin/python3");
    if (python.isEmpty())
        python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    return python;
}

QString startScript(QProcess &process, const QString &script, const QStringList &arguments, int timeoutMs,
                    QString *error)
{
    const QString python = scriptInterpreter();
    if (python.isEmpty()) {
        *error = QStringLiteral("python3 not found in PATH");
        return {};
    }
    process.start(python, QStringList{script} + arguments);
    if (!process.waitForStarted(timeoutMs)) {
        *error = QStringLiteral("%1 did not start: %2").arg(script, process.errorString());
        return {};
    }
    // An empty first line means none came within timeoutMs. The error then says whether the
    // process is still running or gives its exit code.
    const QString first = readScriptLine(process, timeoutMs);
    if (first.isEmpty()) {
        const bool running = process.state() == QProcess::Running;
        *error = QStringLiteral("%1 printed no line within %2 ms (%3)")
                     .arg(script)
                     .arg(timeoutMs)
                     .arg(running ? QStringLiteral("still running")
                                  : QStringLiteral("exit code %1").arg(process.exitCode()));
        // Stderr has a buffer of its own only in SeparateChannels mode; in the other modes it is
        // not read separately here.
        if (process.processChannelMode() == QProcess::SeparateChannels)
            *error += QStringLiteral(": ") + QString::fromUtf8(process.readAllStandardError());
    }
    return first;
}

QString readScriptLine(QProcess &process, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!process.canReadLine()) {
        if (process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        // Waits only for the time left, and never less than 1 ms, because -1 would wait forever.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

void stopScript(QProcess &process, ScriptStop how)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // EndOfInput relies on the script quitting when its stdin closes, while Terminate sends
    // SIGTERM. Either way the script gets 3 s, then a kill and another 3 s wait.
    if (how == ScriptStop::EndOfInput)
        process.closeWriteChannel();
    else
        process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}
