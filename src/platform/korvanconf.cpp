#include "korvanconf.h"

#include "log.h"
#include "paths.h"

#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <mutex>

namespace korvanconf {
namespace {

std::mutex g_mutex;
bool g_loaded = false;
QHash<QString, QVariant> g_values;

// Keys whose values decide what runs with an administrator's rights (the installer's
// server and the key its signature must match): anything running as the user can write the
// config folder, so only the installation's data folder may set them.
bool installationOnly(const QString &key)
{
    return key.compare(QLatin1String("update/application_server"), Qt::CaseInsensitive) == 0 ||
           key.compare(QLatin1String("update/public_key"), Qt::CaseInsensitive) == 0;
}

void readInto(const QString &file, QHash<QString, QVariant> &values, bool user)
{
    if (!QFileInfo::exists(file))
        return;
    QSettings ini(file, QSettings::IniFormat);
    for (const QString &key : ini.allKeys()) {
        if (user && installationOnly(key)) {
            log(LogError, "%s sets %s: ignored, only the installation's korvan.conf may\n",
                qUtf8Printable(file), qUtf8Printable(key));
            continue;
        }
        values.insert(key, ini.value(key));
    }
}

void ensureLoaded()
{
    if (g_loaded)
        return;
    g_values.clear();
    readInto(paths::dataFolder() + QStringLiteral("/korvan.conf"), g_values, false);
    readInto(paths::configFolder() + QStringLiteral("/korvan.conf"), g_values, true);
    g_loaded = true;
}

} // namespace

QVariant value(const QString &key, const QVariant &fallback)
{
    const std::lock_guard locker(g_mutex);
    ensureLoaded();
    return g_values.value(key, fallback);
}

QString text(const QString &key, const QString &fallback)
{
    return value(key, fallback).toString();
}

void reload()
{
    const std::lock_guard locker(g_mutex);
    g_loaded = false;
}

} // namespace korvanconf
