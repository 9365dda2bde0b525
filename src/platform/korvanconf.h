#pragma once

#include <QString>
#include <QVariant>

// Values the program leaves to the installation: service addresses, emulator host names,
// the family-1 authentication mask and keys. Defaults come from "korvan.conf" (INI) in the
// data folder, overridden key by key by "korvan.conf" in the config folder, except the keys
// that decide what is run as root ("update/application_server", "update/public_key"), which
// only the data folder's file sets. Read-only and safe to call from any thread; files are
// read once, on first use.
namespace korvanconf {

QVariant value(const QString &key, const QVariant &fallback = {});
QString text(const QString &key, const QString &fallback = {});

// Forgets what was read, so that the next call reads the files again (tests).
void reload();

} // namespace korvanconf
