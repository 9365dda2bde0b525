#include "korvanconf.h"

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

void readInto(const QString &file, QHash<QString, QVariant> &values)
{
    if (!QFileInfo::exists(file))
        return;
    QSettings ini(file, QSettings::IniFormat);
    for (const QString &key : ini.allKeys())
        values.insert(key, ini.value(key));
}

void ensureLoaded()
{
    if (g_loaded)
        return;
    g_values.clear();
    readInto(paths::dataFolder() + QStringLiteral("/korvan.conf"), g_values);
    readInto(paths::configFolder() + QStringLiteral("/korvan.conf"), g_values);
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
