/*
 * Resolves the program's read-only data folder and its per-user folder. Each can be overridden
 * from the environment, and each is returned as an absolute path.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace paths {

QString dataFolder()
{
    const QString fromEnv = qEnvironmentVariable("KORVAN_DATA_DIR");
    if (!fromEnv.isEmpty())
        return QDir(fromEnv).absolutePath();
    // applicationDirPath needs an application object; without one, only the working-folder
    // fallback is left.
    if (QCoreApplication::instance()) {
        const QString exeDir = QCoreApplication::applicationDirPath();
        for (const QString &candidate : {exeDir + "/data", exeDir + "/../share/korvan/data"}) {
            if (QFileInfo(candidate).isDir())
                return QDir(candidate).absolutePath();
        }
    }
    return QDir(QStringLiteral("data")).absolutePath();
}

QString configFolder()
{
    QString folder = qEnvironmentVariable("KORVAN_CONFIG_DIR");
    if (folder.isEmpty()) {
        // On Linux this is usually ~/.local/share, so the folder becomes ~/.local/share/korvan.
        const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        folder = base + QStringLiteral("/korvan");
    }
    // The folder is created on every call when it is missing, so callers can write into it at
    // once.
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
}

} // namespace paths
