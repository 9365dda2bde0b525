#pragma once

#include "firmwareset.h"
#include "paths.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>

struct VuIdentity;

// The tachograph firmware the main window keeps in memory: the newest set of files per
// hardware group from the firmware folder, the fixed intermediate ("mid") and clock-correction
// ("time") main files of groups 2 and 3, a file the user picked for one VU, and the printer
// logo. The main window owns one store for the whole run.
//
// Threads: the GUI thread syncs and reloads (start-up, after firmware downloads) and picks
// files; link threads ask for images while an upload runs. Every image handed out is an
// implicitly shared copy taken under the store's lock: a later reload replaces the maps but
// never touches bytes already handed out, so they stay valid and unchanged for the upload.
class FirmwareStore final
{
  public:
    // firmwareFolder: the calibration folder + "/firmware" (created when missing).
    // dataFolder: the application's data folder; its "firmware/tachograph" holds the shipped
    // images and "firmware/hardware2mid", "firmware/hardware3mid" the fixed files.
    FirmwareStore(const QString &firmwareFolder, const QString &dataFolder = paths::dataFolder());
    Q_DISABLE_COPY_MOVE(FirmwareStore)

    QString firmwareFolder() const { return m_firmwareFolder; }
    QString localFirmwareFolder() const; // <data>/firmware/tachograph

    // Copies newer files of the data folder into the firmware folder and leaves one file per
    // pattern there (the newest). GUI thread.
    void syncLocalFirmware();
    // Rebuilds the sets per hardware group from the firmware folder. GUI thread.
    void loadFirmwareSets();
    // Loads the fixed mid and time files (start-up, after loadFirmwareSets). GUI thread.
    void loadFixedFirmware();

    // The component an identified manufacturer-1 VU needs next, or -1. Any thread.
    int chooseUpdateKind(const VuIdentity &vu) const;

    // The image of the given kind for a VU; empty when there is nothing to send. Any thread
    // (called on the link thread when an upload starts).
    QByteArray firmwareImage(int kind, int hwVersion, int swVersion, const QString &versionText,
                             const QString &serialText, bool timeFixAsked) const;

    // The file part of picking a firmware file for the current VU. scriptLinkSerial is the
    // serial text of the script link, or null when there is none. Any earlier pick is
    // forgotten first, so a file that cannot be read never leaves an older pick behind for
    // this VU. Returns true when the upload of the picked file should start (a script link
    // exists and the file gave bytes). GUI thread.
    bool pickSerialUpdateFile(const QString &fileName, const QString *scriptLinkSerial);
    // Forgets the picked file (done whenever a connected device is worked out again).
    void clearChosenFirmware();
    QString chosenFirmwareSerial() const;

    // The printer logo prepared by the logo loader (upload kind 4).
    void setLogoImage(const QByteArray &logo);

    // Copies of the maps (tests, status display).
    QMap<int, FirmwareSet> firmwareSets() const;
    QMap<int, FirmwareSet> midFixes() const;
    QMap<int, FirmwareSet> timeFixes() const;

    // Reads a firmware file whole; false when it cannot be opened or is too big to upload.
    static bool readImage(const QString &path, QByteArray &bytes);

  private:
    const QString m_firmwareFolder;
    const QString m_dataFolder;

    mutable std::mutex m_lock; // guards everything below
    QMap<int, FirmwareSet> m_firmwareSets;
    QMap<int, FirmwareSet> m_midFixes;
    QMap<int, FirmwareSet> m_timeFixes;
    QByteArray m_chosenFirmware;
    QString m_chosenFirmwareSerial;
    QByteArray m_logo;
};
