/*
 * Turns the two update servers' replies into values and decides which listed firmware files to
 * fetch. parseVersionReply and parseFirmwareList read the raw replies. collectFirmwareDownloads
 * takes the parsed list and compares it with the firmware folder. firmwareLocalName is the single
 * gate on what a listed path may be saved as, and both the clash grouping and the download queue
 * go through it. downloadProgressValue maps byte counts onto the progress bar's 0–1000 scale.
 */
#include "updaterules.h"

#include "firmwarefiles.h"

#include <QDir>
#include <QMap>

#include <algorithm>

VersionReply parseVersionReply(const QByteArray &reply)
{
    VersionReply result;
    // Only the first line counts; anything after the first LF is ignored, and a reply with no LF
    // is taken whole.
    const qsizetype end = reply.indexOf('\n');
    result.versionText = QString::fromUtf8(end < 0 ? reply : reply.left(end)).trimmed();
    // For example, "3.4.121" splits into "3", "4" and "121", so build is 121; "3.4" has only two
    // parts and stays invalid with build 0.
    const QStringList parts = result.versionText.split(QLatin1Char('.'));
    if (result.versionText.isEmpty() || parts.size() < 3)
        return result;
    bool ok = false;
    const int build = parts.last().toInt(&ok, 10);
    if (!ok || build <= 0)
        return result;
    result.build = build;
    result.valid = true;
    return result;
}

bool parseFirmwareList(const QByteArray &reply, QList<FirmwareListing> &listed)
{
    listed.clear();
    // CR is removed from every line before the header check, so "TachoFirmware:\r" also matches.
    QList<QByteArray> lines = reply.split('\n');
    for (QByteArray &line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    if (lines.first() != "TachoFirmware:")
        return false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // A name that itself contains a TAB gives more than two parts, so its line is dropped like
        // any other malformed one.
        const QList<QByteArray> parts = lines.at(i).split('\t');
        if (parts.size() != 2)
            continue;
        bool ok = false;
        // For example, "5\tv1/tacho5res.tcr" gives version 5 and the name "v1/tacho5res.tcr",
        // unchanged.
        const int version = parts.at(0).toInt(&ok, 10);
        const QString name = QString::fromUtf8(parts.at(1));
        if (!ok || version <= 0 || name.isEmpty())
            continue;
        listed.append({version, name});
    }
    return true;
}

QString firmwareLocalName(const QString &listedName)
{
    // lastIndexOf gives -1 when there is no "/", and -1 + 1 = 0 keeps the whole name;
    // "v1/tacho5res.tcr" becomes "tacho5res.tcr", and "v1/" becomes empty and is refused.
    const QString name = listedName.mid(listedName.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1String("..")) ||
        name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return {};
    return name;
}

QStringList collectFirmwareDownloads(const QString &firmwareFolder, const QList<FirmwareListing> &listed,
                                     QStringList *skipped, QList<FirmwareNameClash> *clashes)
{
    // Per local name, the entries listed under it and the one that wins (newest, first listed).
    QMap<QString, FirmwareNameClash> byLocalName;
    for (const FirmwareListing &entry : listed) {
        const QString local = firmwareLocalName(entry.name);
        if (local.isEmpty())
            continue;
        // operator[] creates an empty group the first time a local name is seen; the empty listed
        // list marks that case, so the first entry is always kept.
        FirmwareNameClash &named = byLocalName[local];
        // Only a strictly higher version replaces kept, so among equal versions the first listed
        // one stays.
        if (named.listed.isEmpty() || entry.version > named.kept.version)
            named.kept = entry;
        // An exact repeat of name and version is recorded once, so a duplicated list line is not
        // counted twice.
        if (std::none_of(named.listed.cbegin(), named.listed.cend(), [&entry](const FirmwareListing &seen) {
                return seen.name == entry.name && seen.version == entry.version;
            }))
            named.listed.append(entry);
    }
    if (clashes) {
        clashes->clear();
        for (auto it = byLocalName.begin(); it != byLocalName.end(); ++it) {
            QStringList paths;
            // Clashes are counted by distinct listed paths: one path listed under two versions is
            // not a clash, while "v1/x" and "v2/x" are.
            for (const FirmwareListing &entry : std::as_const(it->listed))
                if (!paths.contains(entry.name))
                    paths.append(entry.name);
            if (paths.size() > 1) {
                it->localName = it.key();
                clashes->append(*it);
            }
        }
    }

    QStringList queue;
    const QDir folder(firmwareFolder);
    for (const QString &pattern : firmwarePatterns()) {
        const QStringList local = folder.entryList({pattern}, QDir::Files | QDir::NoSymLinks, QDir::Name);
        // The local file is the first match in name order; with none, localVersion is 0 and every
        // parsed entry (version above 0) qualifies.
        const int localVersion = local.isEmpty() ? 0 : firmwareFileVersion(folder.filePath(local.first()));
        // The pattern's last four characters are taken as the extension to match listed names
        // against.
        const QString extension = pattern.right(4);
        for (const FirmwareListing &entry : listed) {
            if (!entry.name.endsWith(extension) || entry.version <= localVersion ||
                queue.contains(entry.name))
                continue;
            const QString localName = firmwareLocalName(entry.name);
            if (localName.isEmpty()) {
                if (skipped && !skipped->contains(entry.name))
                    skipped->append(entry.name);
                continue;
            }
            // An entry that reaches this point has a non-empty local name, so the grouping loop
            // above recorded it and kept is that group's winner.
            const FirmwareListing &kept = byLocalName.value(localName).kept;
            if (entry.name != kept.name || entry.version != kept.version)
                continue;
            queue.append(entry.name);
        }
    }
    return queue;
}

int downloadProgressValue(qint64 bytesReceived, qint64 bytesTotal)
{
    if (bytesTotal <= 0)
        return -1;
    // For example, 512 of 2048 bytes gives 250; the clamp keeps the value at 1000 if more bytes
    // arrive than the server announced.
    return int(std::clamp<qint64>(bytesReceived * 1000 / bytesTotal, 0, 1000));
}
