#pragma once

#include <QString>
#include <QStringList>

class QProcess;

// What the test fixtures that run a Python program of tools/ (the VU simulator, the sync
// and the update test servers) have in common: finding the interpreter and the script,
// starting it and reading the first line in which it says where it listens, and ending it.
// Each call blocks at most for its timeout; use from the test's own thread.

// The script at `relativePath` below KORVAN_SOURCE_DIR (set by korvan_add_test). Empty,
// with the reason in *error, when the variable is not set or the file is missing.
QString scriptPath(const QString &relativePath, QString *error);

// The interpreter: KORVAN_PYTHON when set, else Debian's /usr/bin/python3 (it has
// python3-cryptography and starts fast; wrappers earlier in PATH, such as version
// managers, can take seconds to start), else python3 from PATH. Empty when there is none.
QString scriptInterpreter();

// Starts the script with its arguments and waits for its first line. The line, trimmed; an
// empty text, with the reason in *error, when the interpreter is missing, the process did
// not start or printed no line in time.
QString startScript(QProcess &process, const QString &script, const QStringList &arguments, int timeoutMs,
                    QString *error);

// One line of the process's output, trimmed; empty when none came within the timeout or
// the process ended.
QString readScriptLine(QProcess &process, int timeoutMs);

// Ends the script: by the end of its stdin (the simulator and the update server quit
// there) or by SIGTERM, then by a kill when it is still running after three seconds.
enum class ScriptStop
{
    EndOfInput,
    Terminate
};
void stopScript(QProcess &process, ScriptStop how);
