#pragma once

#include "firmwareset.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct VuIdentity;

// Pure rules about tachograph firmware files and versions, shared by the firmware store and
// the update checker. Callable from any thread.

// The largest image the upload can number: block numbers are 16 bits, 250 bytes a block.
// Bigger files are treated as unreadable rather than read whole into memory.
constexpr qint64 MaxFirmwareImageBytes = 65535LL * 250;

// Offset of the version number inside a resources (".tcr") file.
constexpr int ResourcesVersionOffset = 1188;

// The hardware group whose firmware a VU of this hardware version takes.
int hardwareGroup(int hwVersion);

// The file-name patterns that the firmware folder keeps one file of, in their fixed order.
const QStringList &firmwarePatterns();

// The version of one firmware file, from its name (or, for ".tcr", from its contents):
// -1 for an unknown extension or an unreadable ".tcr" file, 0 for a name without a number.
int firmwareFileVersion(const QString &path);

// The version inside the bytes of a resources file; 1 when the file is too short to hold one
// (the same answer firmwareFileVersion gives for such a file).
int resourcesVersionOf(const QByteArray &resources);

// Which component of an identified manufacturer-1 VU is out of date: a FirmwareComponent,
// or -1 when none is (or the VU is too old to be updated over the link).
int chooseUpdateKind(const VuIdentity &vu, const QMap<int, FirmwareSet> &firmwareSets);
