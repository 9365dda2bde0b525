/*
 * Keeps the firmware a VU may be sent. syncLocalFirmware brings shipped images into the firmware
 * folder and prunes each pattern to one file. loadFirmwareSets then reads, per hardware group, the
 * images named by groupFiles, and loadFixedFirmware reads the intermediate and clock-correction
 * main files. Each loader builds its maps without the lock and swaps them in under m_lock, so
 * firmwareImage on a link thread sees either the old maps or the new ones. firmwareImage chooses
 * among the fixes, the logo, a picked file and the group's set, in that order.
 */
#include "firmwarestore.h"

#include "firmwarefiles.h"
#include "log.h"
#include "tachosocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Where each hardware group finds its files in the firmware folder; an empty pattern means
// the group has no such component.
struct GroupFiles
{
    int group;
    const char *main;
    const char *resources;
    const char *module;
    const char *coprocessor;
};

// Groups 7 and 20 to 23 share the od7 main pattern, so the same file can load into several sets.
// An empty pattern leaves that component of the set empty.
constexpr GroupFiles groupFiles[] = {
    {2, "miravoSkzi_*.od2", "tacho5res.tcr", "TachographDopModuSkzi_*.tdp", "Soprocessor_*.spc"},
    {3, "miravoSkzi_*.od3", "tacho5res.tcr", "TachographDopModuSkzi_*.tdp", "Soprocessor_*.spc"},
    {4, "miravoSkzi_*.od4", "", "", ""},
    {5, "miravoSkzi_*.od5", "", "", ""},
    {7, "miravoSkzi_*.od7", "", "", ""},
    {20, "miravoSkzi_*.od7", "", "", ""},
    {21, "miravoSkzi_*.od7", "", "InterfaceBoard_*.ibf", ""},
    {22, "miravoSkzi_*.od7", "", "InterfaceBoard_*.mak", ""},
    {23, "miravoSkzi_*.od7", "", "InterfaceBoard_*.kib", ""},
    {99, "miravoSkzi_*.od9", "tacho5res.tcr", "TachographDopModuSkzi_*.tdp", "Soprocessor_*.spc"},
};

// Files of a folder matching one pattern: regular files only, no symbolic links, sorted by
// name so that the choice among several files does not depend on the file system.
QStringList matchingFiles(const QDir &folder, const QString &pattern)
{
    if (pattern.isEmpty())
        return {};
    // Sorting by name makes first() a fixed choice when several files match: the name that sorts
    // first is the one loaded.
    return folder.entryList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Name);
}

// Replaces target with the contents of source in one step, so that a failed copy never
// leaves a half-written image in the firmware folder.
bool copyImage(const QString &source, const QString &target)
{
    QByteArray bytes;
    if (!FirmwareStore::readImage(source, bytes))
        return false;
    // QSaveFile writes to a temporary file and replaces target only on commit, so any failure
    // before commit leaves the old target untouched.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return false;
    return out.commit();
}

QByteArray utf8(const QString &text)
{
    return text.toUtf8();
}

} // namespace

FirmwareStore::FirmwareStore(const QString &firmwareFolder, const QString &dataFolder)
    : m_firmwareFolder(firmwareFolder), m_dataFolder(dataFolder)
{
    QDir().mkpath(m_firmwareFolder);
}

QString FirmwareStore::localFirmwareFolder() const
{
    return m_dataFolder + QStringLiteral("/firmware/tachograph");
}

bool FirmwareStore::readImage(const QString &path, QByteArray &bytes)
{
    const QFileInfo info(path);
    // Only regular files: a device or pipe picked by mistake would block the read.
    if (!info.isFile())
        return false;
    // The limit is 65535 blocks of 250 bytes, 16,383,750 bytes. It is checked on the reported size
    // before anything is read.
    if (info.size() > MaxFirmwareImageBytes) {
        log(LogError, "Firmware file too big to upload: %s\n", utf8(path).constData());
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray content = file.readAll();
    // bytes is assigned only on full success, so the caller's array keeps its earlier contents
    // after any failure.
    if (file.error() != QFileDevice::NoError)
        return false;
    bytes = content;
    return true;
}

void FirmwareStore::syncLocalFirmware()
{
    log(LogInfo, "Looking for local firmware: %s", utf8(m_firmwareFolder).constData());
    QDir().mkpath(m_firmwareFolder);
    const QDir data(localFirmwareFolder());
    const QDir target(m_firmwareFolder);

    // Each pattern is handled on its own. The data folder offers at most one candidate per
    // pattern: its first matching name in sorted order.
    for (const QString &pattern : firmwarePatterns()) {
        const QStringList sources = matchingFiles(data, pattern);
        QString source;
        int sourceVersion = -1;
        if (!sources.isEmpty()) {
            source = sources.first();
            sourceVersion = firmwareFileVersion(data.filePath(source));
        }

        const QStringList present = matchingFiles(target, pattern);
        QString winner;
        int best = -1;
        // The first file is always taken, even with version -1, so winner is set whenever present
        // is not empty. A later file wins only with a strictly higher version, so on a tie the
        // name that sorts first stays.
        for (const QString &name : present) {
            const int version = firmwareFileVersion(target.filePath(name));
            if (winner.isEmpty() || version > best) {
                winner = name;
                best = version;
            }
        }

        // The shipped file is copied only when it is strictly newer than every file already
        // present. With none present, best is -1, so any shipped version of 0 or more is copied.
        // For example, present 300 and shipped 309 leads to a copy.
        if (!source.isEmpty() && best < sourceVersion) {
            if (copyImage(data.filePath(source), target.filePath(source)))
                winner = source;
            else
                log(LogError, "Cannot copy firmware file: %s\n", utf8(source).constData());
        }

        // Every other match of the pattern is removed, leaving one file per pattern. When the copy
        // fails, the best present file is the one kept.
        for (const QString &name : present) {
            if (name != winner)
                QFile::remove(target.filePath(name));
        }
    }
}

void FirmwareStore::loadFirmwareSets()
{
    const QDir folder(m_firmwareFolder);
    QMap<int, FirmwareSet> sets;
    int position = -1;
    for (const GroupFiles &row : groupFiles) {
        ++position;
        const QStringList mainFiles = matchingFiles(folder, QString::fromLatin1(row.main));
        const QStringList resourcesFiles = matchingFiles(folder, QString::fromLatin1(row.resources));
        const QStringList moduleFiles = matchingFiles(folder, QString::fromLatin1(row.module));
        const QStringList coprocessorFiles = matchingFiles(folder, QString::fromLatin1(row.coprocessor));
        if (mainFiles.isEmpty())
            continue;

        FirmwareSet set;
        // An empty main image could never be uploaded: such a set would only make every
        // identification start an upload that fails.
        if (!readImage(folder.filePath(mainFiles.first()), set.main) || set.main.isEmpty())
            continue;
        // A resources or module file that exists but cannot be read drops the whole group. An
        // unreadable coprocessor file only leaves that component empty.
        if (!resourcesFiles.isEmpty() && !readImage(folder.filePath(resourcesFiles.first()), set.resources))
            continue;
        if (!moduleFiles.isEmpty() && !readImage(folder.filePath(moduleFiles.first()), set.module))
            continue;
        if (!coprocessorFiles.isEmpty() &&
            !readImage(folder.filePath(coprocessorFiles.first()), set.coprocessor))
            set.coprocessor.clear();

        set.mainVersion = firmwareFileVersion(folder.filePath(mainFiles.first()));
        // Versions come from file names. A component left empty keeps version 0, which
        // chooseUpdateKind treats as not present.
        set.moduleVersion =
            set.module.isEmpty() ? 0 : firmwareFileVersion(folder.filePath(moduleFiles.first()));
        set.coprocessorVersion =
            set.coprocessor.isEmpty() ? 0 : firmwareFileVersion(folder.filePath(coprocessorFiles.first()));
        // A resources file needs at least 1192 bytes, offset 1188 plus the four-byte version,
        // before resourcesVersionOf can read one.
        if (!set.resources.isEmpty() && set.resources.size() < ResourcesVersionOffset + 4) {
            // Too short to carry its version: not a resources file that can be offered.
            log(LogError, "Resources file too short: %s\n", utf8(resourcesFiles.first()).constData());
            set.resources.clear();
        }
        set.resourcesVersion = set.resources.isEmpty() ? 0 : resourcesVersionOf(set.resources);

        // A main name whose version digits are not a number gives 0, and that group then gets no
        // set.
        if (set.mainVersion == 0)
            continue;
        sets.insert(row.group, set);
        log(LogInfo, "Update contents (%i):\n%s,\n%s,\n%s\n", position,
            utf8(mainFiles.join(QLatin1Char('-'))).constData(),
            utf8(resourcesFiles.join(QLatin1Char('-'))).constData(),
            utf8(moduleFiles.join(QLatin1Char('-'))).constData());
    }

    // Only the swap is locked. The files were read unlocked, so link threads asking for images
    // wait only for the assignment, and copies already handed out keep their old bytes.
    const std::lock_guard locker(m_lock);
    m_firmwareSets = sets;
}

void FirmwareStore::loadFixedFirmware()
{
    struct FixedFile
    {
        bool time;
        int group;
        const char *path;
    };
    static constexpr FixedFile fixedFiles[] = {
        {false, 2, "/firmware/hardware2mid/miravoSkzi_1174309.od2"},
        {false, 3, "/firmware/hardware3mid/miravoSkzi_1372309.od3"},
        {true, 2, "/firmware/hardware2mid/miravoSkzi_1176999.od2"},
        {true, 3, "/firmware/hardware3mid/miravoSkzi_1374999.od3"},
    };

    QMap<int, FirmwareSet> mid;
    QMap<int, FirmwareSet> time;
    for (const FixedFile &fixed : fixedFiles) {
        const QString path = m_dataFolder + QString::fromLatin1(fixed.path);
        FirmwareSet set;
        if (!readImage(path, set.main) || set.main.isEmpty())
            continue;
        // The version comes from the fixed names: for example, miravoSkzi_1176999.od2 gives 999. A
        // file that reads as version 0 is skipped.
        set.mainVersion = firmwareFileVersion(path);
        if (set.mainVersion == 0)
            continue;
        (fixed.time ? time : mid).insert(fixed.group, set);
        const QByteArray name = utf8(QFileInfo(path).fileName());
        if (fixed.time)
            log(LogInfo, "Update time contents (%i):\n%s\n", fixed.group, name.constData());
        else
            log(LogInfo, "Update mid contents (%i):\n%s\n", fixed.group, name.constData());
    }

    const std::lock_guard locker(m_lock);
    m_midFixes = mid;
    m_timeFixes = time;
}

int FirmwareStore::chooseUpdateKind(const VuIdentity &vu) const
{
    const std::lock_guard locker(m_lock);
    return ::chooseUpdateKind(vu, m_firmwareSets);
}

QByteArray FirmwareStore::firmwareImage(int kind, int hwVersion, int swVersion, const QString &versionText,
                                        const QString &serialText, bool timeFixAsked) const
{
    const std::lock_guard locker(m_lock);
    const int group = hardwareGroup(hwVersion);

    // Old main firmware of groups 2 and 3 must pass through the intermediate version first.
    const bool needsMid =
        kind == ComponentMain && ((group == 2 && (swVersion < 197 || versionText == QLatin1String("1172"))) ||
                                  (group == 3 && (swVersion < 197 || versionText == QLatin1String("1370"))));
    // For example, hardware version 5 is group 2. With software 180, which is below 197, a main
    // upload returns the mid file when one was loaded; otherwise the choice falls through to the
    // checks below.
    if (needsMid && m_midFixes.contains(group))
        return m_midFixes.value(group).main;

    // The clock-correction firmware replaces the main firmware only: it is never sent as a
    // resources, module, coprocessor or logo image.
    if (timeFixAsked && kind == ComponentMain && m_timeFixes.contains(group))
        return m_timeFixes.value(group).main;

    if (kind == ComponentLogo)
        return m_logo;

    // A picked file answers every kind not already answered above, but only for the VU whose
    // serial matches. An empty serial never matches, so nothing is picked without a serial
    // recorded by pickSerialUpdateFile.
    if (!m_chosenFirmwareSerial.isEmpty() && m_chosenFirmwareSerial == serialText)
        return m_chosenFirmware;

    const auto found = m_firmwareSets.constFind(group);
    if (found == m_firmwareSets.constEnd())
        return {};
    switch (kind) {
    case ComponentMain:
        return found->main;
    case ComponentResources:
        return found->resources;
    case ComponentModule:
        return found->module;
    case ComponentCoprocessor:
        return found->coprocessor;
    default:
        return {};
    }
}

bool FirmwareStore::pickSerialUpdateFile(const QString &fileName, const QString *scriptLinkSerial)
{
    {
        const std::lock_guard locker(m_lock);
        m_chosenFirmware.clear();
        // The serial is recorded before the file is read. After a failed read that serial still
        // matches in firmwareImage, which then returns the empty picked bytes.
        m_chosenFirmwareSerial = scriptLinkSerial ? *scriptLinkSerial : QString();
    }
    if (fileName.isEmpty())
        return false;
    QByteArray bytes;
    if (!readImage(fileName, bytes)) {
        log(LogError, "Cannot read firmware file: %s\n", utf8(fileName).constData());
        return false;
    }
    const std::lock_guard locker(m_lock);
    m_chosenFirmware = bytes;
    // The bytes are stored even without a script link, but true needs both a link serial and a
    // non-empty file.
    return !bytes.isEmpty() && scriptLinkSerial != nullptr;
}

void FirmwareStore::clearChosenFirmware()
{
    const std::lock_guard locker(m_lock);
    m_chosenFirmware.clear();
    m_chosenFirmwareSerial.clear();
}

QString FirmwareStore::chosenFirmwareSerial() const
{
    const std::lock_guard locker(m_lock);
    return m_chosenFirmwareSerial;
}

void FirmwareStore::setLogoImage(const QByteArray &logo)
{
    const std::lock_guard locker(m_lock);
    m_logo = logo;
}

QMap<int, FirmwareSet> FirmwareStore::firmwareSets() const
{
    const std::lock_guard locker(m_lock);
    return m_firmwareSets;
}

QMap<int, FirmwareSet> FirmwareStore::midFixes() const
{
    const std::lock_guard locker(m_lock);
    return m_midFixes;
}

QMap<int, FirmwareSet> FirmwareStore::timeFixes() const
{
    const std::lock_guard locker(m_lock);
    return m_timeFixes;
}
