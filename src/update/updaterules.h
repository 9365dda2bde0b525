#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Pure rules of the update check: what the two servers' replies mean and which listed
// firmware files the firmware folder needs. No I/O except reading the firmware folder's
// listing; callable from any thread.

// The build of this program; the version text is "3.4 (Build 120)".
constexpr int currentBuild = 120;

// The application server's version reply. valid is false when its first line (trimmed) is
// empty, has fewer than three dot-separated parts, or ends in a part that is not a build
// number above 0.
struct VersionReply
{
    bool valid = false;
    QString versionText; // the trimmed first line, for the question to the user
    int build = 0;
};
VersionReply parseVersionReply(const QByteArray &reply);

// One (version, name) line of the firmware list.
struct FirmwareListing
{
    int version = 0;
    QString name; // as listed, possibly with folder parts
};

// The firmware list: false when the first line is not "TachoFirmware:". Lines that are not a
// version above 0, a TAB and a non-empty name are left out. Lines may end in CR LF as well as
// LF (a list written on Windows or passed through such a server).
bool parseFirmwareList(const QByteArray &reply, QList<FirmwareListing> &listed);

// Two or more listed paths whose files would be saved under one name in the firmware folder
// ("v1/tacho5res.tcr" and "v2/tacho5res.tcr"): only the newest listed version is downloaded.
struct FirmwareNameClash
{
    QString localName;
    QList<FirmwareListing> listed; // every entry of that name, in list order
    FirmwareListing kept;          // the newest (the first listed of equal versions)
};

// The name a listed file is saved under in the firmware folder: the part after its last "/".
// Empty when that part cannot be a plain file name there (empty, "..", a backslash, a leading
// dot or a NUL): such a name is never downloaded.
QString firmwareLocalName(const QString &listedName);

// The listed names to download, in download order: for each firmware pattern in its fixed
// order, every listed name with the pattern's extension whose version is above the local
// file's (the first file of firmwareFolder matching the pattern; 0 when there is none).
// A name is queued once however often it is listed. Names that firmwareLocalName refuses
// are left out and reported in skipped. Of several listed paths with one local name only
// the newest is queued, and all of them are reported in clashes: downloading each in turn
// would leave whichever came last, older or not.
QStringList collectFirmwareDownloads(const QString &firmwareFolder, const QList<FirmwareListing> &listed,
                                     QStringList *skipped = nullptr,
                                     QList<FirmwareNameClash> *clashes = nullptr);

// The progress bar's value (0 to 1000) for a download, or -1 when the server gave no size.
int downloadProgressValue(qint64 bytesReceived, qint64 bytesTotal);
