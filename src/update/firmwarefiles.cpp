/*
 * Maps hardware versions to firmware groups and reads each firmware file's version. Most versions
 * come from fixed positions in the file name; a resources file's version is a little-endian word
 * inside it. chooseUpdateKind compares a VU's reported versions with the loaded set of its group
 * to pick the one component to send next. Nothing here keeps state beyond function-local constant
 * lists.
 */
#include "firmwarefiles.h"

#include "tachosocket.h"

#include <QFile>
#include <QtEndian>

namespace {

// The decimal number made of the `length` characters of name from position; 0 when they are
// not a number or the name is too short to hold them.
int numberAfter(const QString &name, int position, int length)
{
    // A position past the end gives 0. A position exactly at the end leaves an empty slice, which
    // toInt rejects, so that gives 0 too.
    if (position > name.size())
        return 0;
    bool ok = false;
    const int value = name.mid(position, length).toInt(&ok, 10);
    return ok ? value : 0;
}

// Gives -1 only when the file cannot be opened. A file too short to reach the version word counts
// as version 1, the same answer resourcesVersionOf gives.
int tcrFileVersion(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    if (!file.seek(ResourcesVersionOffset))
        return 1;
    const QByteArray bytes = file.read(4);
    if (bytes.size() < 4)
        return 1;
    return qFromLittleEndian<qint32>(bytes.constData());
}

} // namespace

int hardwareGroup(int hwVersion)
{
    // Several hardware versions share one group: for example 6 maps to 3 and 7 maps to 2. Versions
    // not listed are their own group.
    switch (hwVersion) {
    case 4:
    case 6:
    case 8:
        return 3;
    case 5:
    case 7:
        return 2;
    case 10:
        return 4;
    case 11:
        return 5;
    default:
        return hwVersion;
    }
}

const QStringList &firmwarePatterns()
{
    static const QStringList patterns = {
        QStringLiteral("miravoSkzi_*.od2"),
        QStringLiteral("tacho5res.tcr"),
        QStringLiteral("TachographDopModuSkzi_*.tdp"),
        QStringLiteral("Soprocessor_*.spc"),
        QStringLiteral("miravoSkzi_*.od3"),
        QStringLiteral("miravoSkzi_*.od4"),
        QStringLiteral("miravoSkzi_*.od5"),
        QStringLiteral("miravoSkzi_*.od7"),
        QStringLiteral("miravoSkzi_*.od9"),
        QStringLiteral("InterfaceBoard_*.ibf"),
        QStringLiteral("InterfaceBoard_*.mak"),
        QStringLiteral("InterfaceBoard_*.kib"),
        QStringLiteral("*.rtf"),
    };
    return patterns;
}

int firmwareFileVersion(const QString &path)
{
    int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        slash = path.lastIndexOf(QLatin1Char('\\'));
    const QString name = path.mid(slash + 1);
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : path.mid(dot + 1);

    static const QStringList mainExtensions = {QStringLiteral("od2"), QStringLiteral("od3"),
                                               QStringLiteral("od4"), QStringLiteral("od5"),
                                               QStringLiteral("od7"), QStringLiteral("od9")};
    // Names are prefix, four hardware digits and a three-digit version.
    if (mainExtensions.contains(extension))
        return numberAfter(name, int(qstrlen("miravoSkzi_")) + 4, 3);
    if (extension == QLatin1String("tdp"))
        return numberAfter(name, int(qstrlen("TachographDopModuSkzi_")) + 4, 3);
    if (extension == QLatin1String("ibf") || extension == QLatin1String("mak") ||
        extension == QLatin1String("kib"))
        return numberAfter(name, int(qstrlen("InterfaceBoard_")) + 4, 3);
    if (extension == QLatin1String("spc"))
        return numberAfter(name, int(qstrlen("Soprocessor_")), 7);
    if (extension == QLatin1String("tcr"))
        return tcrFileVersion(path);
    if (extension == QLatin1String("rtf"))
        return 1;
    return -1;
}

int resourcesVersionOf(const QByteArray &resources)
{
    if (resources.size() < ResourcesVersionOffset + 4)
        return 1;
    return qFromLittleEndian<qint32>(resources.constData() + ResourcesVersionOffset);
}

int chooseUpdateKind(const VuIdentity &vu, const QMap<int, FirmwareSet> &firmwareSets)
{
    // The checks run in a fixed order and the first match wins. Main firmware comes before
    // resources, module and coprocessor, so a VU that is behind on several components is updated
    // one component per call.
    if (vu.hwVersion <= 1)
        return -1;
    const int group = hardwareGroup(vu.hwVersion);
    // Older software cannot take an upload over the link; it is flashed from a USB drive.
    if (vu.swVersion <= 147)
        return -1;
    const auto found = firmwareSets.constFind(group);
    if (found == firmwareSets.constEnd())
        return -1;
    const FirmwareSet &set = found.value();
    // For example, a VU reporting software 200 against a set with main version 309 gets
    // ComponentMain, whatever its other components report.
    if (vu.swVersion < set.mainVersion)
        return ComponentMain;
    // These part numbers need the intermediate main firmware before anything else.
    static const QStringList midPartNumbers = {QStringLiteral("1172"), QStringLiteral("1174"),
                                               QStringLiteral("1370"), QStringLiteral("1372")};
    if (group < 20 && midPartNumbers.contains(vu.versionText))
        return ComponentMain;
    // An ident of -1 means the VU did not report that component, and a set version of 0 means the
    // folder has no such file. Either one skips the component.
    if (vu.hwVersion != 10 && vu.ident0602 != -1 && set.resourcesVersion != 0 &&
        vu.ident0602 < set.resourcesVersion)
        return ComponentResources;
    if (vu.ident0202 != -1 && set.moduleVersion != 0 && vu.ident0202 < set.moduleVersion)
        return ComponentModule;
    if (vu.hwVersion > 3 && vu.hwVersion != 8 && vu.ident1702 != -1 && set.coprocessorVersion != 0 &&
        vu.ident1702 < set.coprocessorVersion)
        return ComponentCoprocessor;
    return -1;
}
