/*
 * Launches a program with administrator rights by passing it and its arguments to pkexec, which is
 * looked up on the executable search path.
 */
#include "installerstarter.h"

#include "log.h"

#include <QProcess>
#include <QStandardPaths>

bool PkexecStarter::startElevated(const QString &program, const QStringList &arguments)
{
    const QString pkexec = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
    if (pkexec.isEmpty()) {
        log(LogError, "pkexec not found: the installer cannot be started with administrator rights\n");
        return false;
    }
    // The result only says whether pkexec itself was launched, not whether consent was given or
    // the installer succeeded.
    return QProcess::startDetached(pkexec, QStringList{program} + arguments);
}
