#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The program's settings as they live in "config.cfg" in the config folder: one line per
// setting, key TAB Base64(UTF-8 text) LF, keys in the order of the members below ("master"
// once per entry). The main window owns one AppSettings for the whole run and changes it on
// the GUI thread; the query manager thread reads the two emulator values without a lock.
struct AppSettings
{
    QString ownerName;              // "owner_name"
    QString ownerAddress;           // "owner_address"
    QString ownerCode;              // "owner_code": FBU prefix + ownerFbuNumber
    QString ownerFbuNumber;         // "owner_fbunumber", "0000" when empty after reading
    QString printerCert;            // "printer_cert"
    QString printerNakleika;        // "printer_nakleika"
    QString calibrationFolder;      // "calibration_folder"
    QStringList masters;            // "master", repeated
    QString language;               // "language"; when none is stored, the system's (below)
    int checkAllComPorts = 0;       // "checkallcomports"
    int disableBluetoothOnExit = 0; // "disablebluetoothonexit"
    QString accessEmail;            // "accessemail"
    QString accessToken;            // "accesstoken", stored protected
    int autoSync = 0;               // "autosync"
    int emulationMode = 0;          // "emulationmode"
    int savedDistanse = 200;        // "saveddistanse"
    int checkForUpdates = 1;        // "checkforupdates"
    QString resultLabel;            // "ResultLabel"
    int emulationSocketType = 7;    // "emulation_socket_type"

    static QString defaultStickerPrinter() { return QStringLiteral("Brother PT-2430PC"); }
};

// Turns the token into the bytes stored in the file (before Base64), or nothing when it
// cannot be protected; and back, or nothing when the bytes are not a protected value.
struct TokenProtection
{
    std::function<std::optional<QByteArray>(const QByteArray &)> protect;
    std::function<std::optional<QByteArray>(const QByteArray &)> unprotect;
};

// Reading and writing of "config.cfg". The byte functions are pure; the file functions are
// called on the GUI thread.
class SettingsFile final
{
  public:
    SettingsFile() = delete;

    // The keys in file order.
    static const QStringList &keys();

    // The file content for settings. A token that cannot be protected is written empty:
    // the user logs in again rather than finding it in the clear.
    static QByteArray encode(const AppSettings &settings, const TokenProtection &protection);

    // Applies the lines of content to settings, up to the first line with fewer than two
    // TAB-separated parts. Unknown keys are skipped; "master" lines append. Values that are
    // not Base64 give what the decoder yields from the valid characters; numbers that do not
    // parse give 0. A token that does not unprotect is taken as a plain UTF-8 token.
    static void decode(const QByteArray &content, AppSettings &settings, const TokenProtection &protection);

    // Defaults that depend on other values: calibration folder (documents folder +
    // "/Korvan3", created), sticker printer, workshop number "0000" with fbuPrefix + "0000"
    // as the workshop code, and the language of the system's locale.
    static void applyDerivedDefaults(AppSettings &settings, const QString &fbuPrefix);

    // The texts for a locale where no language is stored (the first start): Russian ("ru")
    // for a Russian locale, English ("en") for any other.
    static QString languageOfLocale(const QLocale &locale);

    // Reads path into settings (a missing or unreadable file leaves settings as they are)
    // and applies the derived defaults. Returns whether the file was read.
    static bool read(const QString &path, AppSettings &settings, const TokenProtection &protection,
                     const QString &fbuPrefix);

    // Rewrites path atomically; on any failure the old file stays as it was.
    static bool write(const QString &path, const AppSettings &settings, const TokenProtection &protection);

    // Protection by a SecretBox whose key lives in keyFolder.
    static TokenProtection secretBoxProtection(const QString &keyFolder);

    // The emblem image files beside the settings file.
    static QString certificateEmblemPath(const QString &configFolder);
    static QString stickerEmblemPath(const QString &configFolder);
};
