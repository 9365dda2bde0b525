/*
 * Reads and writes the program settings as a line-based text file. Each line holds a key, a tab
 * and the Base64 of the value's UTF-8 text; numbers are turned into decimal text first. encode and
 * decode do the conversion in memory, while read and write add the file and the derived defaults.
 * The access token alone passes through a caller-supplied pair of protect and unprotect functions;
 * secretBoxProtection builds that pair from a key folder.
 */
#include "appsettings.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "secretbox.h"

namespace {

QByteArray encodeText(const QString &text)
{
    // Base64 keeps a tab or newline inside a value from breaking the line format.
    return text.toUtf8().toBase64();
}
QByteArray encodeNumber(int number)
{
    // The number travels as its decimal text, so 12 is written as the Base64 of "12".
    return QByteArray::number(number).toBase64();
}

void appendLine(QByteArray &out, const char *key, const QByteArray &value)
{
    out += key;
    out += '\t';
    out += value;
    out += '\n';
}

int parseNumber(const QString &text)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok, 10);
    // Whitespace around the number is ignored. Anything else that is not an integer in int range,
    // such as "1.5" or an empty value, reads as 0.
    return ok ? number : 0;
}

} // namespace

const QStringList &SettingsFile::keys()
{
    // These are the keys in the order encode writes them; the list is built once, on the first
    // call.
    static const QStringList list = {"owner_name",
                                     "owner_address",
                                     "owner_code",
                                     "owner_fbunumber",
                                     "printer_cert",
                                     "printer_nakleika",
                                     "calibration_folder",
                                     "master",
                                     "language",
                                     "checkallcomports",
                                     "disablebluetoothonexit",
                                     "accessemail",
                                     "accesstoken",
                                     "autosync",
                                     "emulationmode",
                                     "saveddistanse",
                                     "checkforupdates",
                                     "ResultLabel",
                                     "emulation_socket_type"};
    return list;
}

QByteArray SettingsFile::encode(const AppSettings &s, const TokenProtection &protection)
{
    QByteArray token;
    // With no protect function, or when it returns nothing, the token line is written with an
    // empty value, so the token is not stored.
    if (!s.accessToken.isEmpty() && protection.protect) {
        if (const auto blob = protection.protect(s.accessToken.toUtf8()))
            token = blob->toBase64();
    }

    QByteArray out;
    appendLine(out, "owner_name", encodeText(s.ownerName));
    appendLine(out, "owner_address", encodeText(s.ownerAddress));
    appendLine(out, "owner_code", encodeText(s.ownerCode));
    appendLine(out, "owner_fbunumber", encodeText(s.ownerFbuNumber));
    appendLine(out, "printer_cert", encodeText(s.printerCert));
    appendLine(out, "printer_nakleika", encodeText(s.printerNakleika));
    appendLine(out, "calibration_folder", encodeText(s.calibrationFolder));
    // master is the one key that may repeat: one line per entry, in list order.
    for (const QString &master : s.masters)
        appendLine(out, "master", encodeText(master));
    appendLine(out, "language", encodeText(s.language));
    appendLine(out, "checkallcomports", encodeNumber(s.checkAllComPorts));
    appendLine(out, "disablebluetoothonexit", encodeNumber(s.disableBluetoothOnExit));
    appendLine(out, "accessemail", encodeText(s.accessEmail));
    appendLine(out, "accesstoken", token);
    appendLine(out, "autosync", encodeNumber(s.autoSync));
    appendLine(out, "emulationmode", encodeNumber(s.emulationMode));
    appendLine(out, "saveddistanse", encodeNumber(s.savedDistanse));
    appendLine(out, "checkforupdates", encodeNumber(s.checkForUpdates));
    appendLine(out, "ResultLabel", encodeText(s.resultLabel));
    appendLine(out, "emulation_socket_type", encodeNumber(s.emulationSocketType));
    return out;
}

void SettingsFile::decode(const QByteArray &content, AppSettings &s, const TokenProtection &protection)
{
    qsizetype start = 0;
    while (start < content.size()) {
        qsizetype end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        const QString line = QString::fromUtf8(content.constData() + start, end - start);
        start = end + 1;

        const QStringList parts = line.split(QLatin1Char('\t'));
        // A line without a tab ends decoding, so a blank or broken line keeps every later line
        // from being read. A line whose value is empty still has two parts and is read.
        if (parts.size() < 2)
            return;
        const QString &key = parts.at(0);
        // Non-Base64 characters are skipped by the (non-strict) decoder.
        const QByteArray raw = QByteArray::fromBase64(parts.at(1).trimmed().toLatin1());
        const QString text = QString::fromUtf8(raw);

        // Keys are compared exactly, case included, and an unknown key is skipped. A repeated key
        // other than master keeps its last value. masters is appended to rather than replaced, so
        // a list already in the settings keeps its entries.
        if (key == QLatin1String("owner_name"))
            s.ownerName = text;
        else if (key == QLatin1String("owner_address"))
            s.ownerAddress = text;
        else if (key == QLatin1String("owner_code"))
            s.ownerCode = text;
        else if (key == QLatin1String("owner_fbunumber"))
            s.ownerFbuNumber = text;
        else if (key == QLatin1String("printer_cert"))
            s.printerCert = text;
        else if (key == QLatin1String("printer_nakleika"))
            s.printerNakleika = text;
        else if (key == QLatin1String("calibration_folder"))
            s.calibrationFolder = text;
        else if (key == QLatin1String("master"))
            s.masters.append(text);
        else if (key == QLatin1String("language"))
            s.language = text;
        else if (key == QLatin1String("checkallcomports"))
            s.checkAllComPorts = parseNumber(text);
        else if (key == QLatin1String("disablebluetoothonexit"))
            s.disableBluetoothOnExit = parseNumber(text);
        else if (key == QLatin1String("accessemail"))
            s.accessEmail = text;
        else if (key == QLatin1String("accesstoken")) {
            std::optional<QByteArray> plain;
            // An empty value skips unprotect. When unprotect gives nothing, the decoded bytes
            // themselves become the token.
            if (!raw.isEmpty() && protection.unprotect)
                plain = protection.unprotect(raw);
            s.accessToken = QString::fromUtf8(plain ? *plain : raw);
        } else if (key == QLatin1String("autosync"))
            s.autoSync = parseNumber(text);
        else if (key == QLatin1String("emulationmode"))
            s.emulationMode = parseNumber(text);
        else if (key == QLatin1String("saveddistanse"))
            s.savedDistanse = parseNumber(text);
        else if (key == QLatin1String("checkforupdates"))
            s.checkForUpdates = parseNumber(text);
        else if (key == QLatin1String("ResultLabel"))
            s.resultLabel = text;
        else if (key == QLatin1String("emulation_socket_type"))
            s.emulationSocketType = parseNumber(text);
    }
}

void SettingsFile::applyDerivedDefaults(AppSettings &s, const QString &fbuPrefix)
{
    if (s.calibrationFolder.isEmpty())
        s.calibrationFolder =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Korvan3");
    // Saves and the index compare absolute paths with this folder: a relative one (typed by
    // hand into a config.cfg) would silently keep every calibration out of the index.
    s.calibrationFolder =
        QDir::cleanPath(QDir(QDir::fromNativeSeparators(s.calibrationFolder)).absolutePath());
    // mkpath also creates any missing parent folders, and succeeds when the folder already exists.
    QDir().mkpath(s.calibrationFolder);
    if (s.printerNakleika.isEmpty())
        s.printerNakleika = AppSettings::defaultStickerPrinter();
    // An empty FBU number also overwrites the owner code, built from the prefix: a prefix "AB"
    // gives "AB0000".
    if (s.ownerFbuNumber.isEmpty()) {
        s.ownerFbuNumber = QStringLiteral("0000");
        s.ownerCode = fbuPrefix + QStringLiteral("0000");
    }
    if (s.language.isEmpty())
        s.language = languageOfLocale(QLocale::system());
}

QString SettingsFile::languageOfLocale(const QLocale &locale)
{
    // A Russian locale gets "ru"; every other language gets "en".
    return locale.language() == QLocale::Russian ? QStringLiteral("ru") : QStringLiteral("en");
}

bool SettingsFile::read(const QString &path, AppSettings &settings, const TokenProtection &protection,
                        const QString &fbuPrefix)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    // A missing or unreadable file leaves the settings as passed in, and the defaults are applied
    // either way. The return value only tells whether the file was opened.
    if (opened)
        decode(file.readAll(), settings, protection);
    applyDerivedDefaults(settings, fbuPrefix);
    return opened;
}

bool SettingsFile::write(const QString &path, const AppSettings &settings, const TokenProtection &protection)
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed or
    // short write leaves the old file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray content = encode(settings, protection);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

TokenProtection SettingsFile::secretBoxProtection(const QString &keyFolder)
{
    // Each lambda holds its own copy of the box, so the returned functions stay usable after this
    // call returns.
    const SecretBox box(keyFolder);
    return {[box](const QByteArray &plain) { return box.protect(plain); },
            [box](const QByteArray &blob) { return box.unprotect(blob); }};
}

QString SettingsFile::certificateEmblemPath(const QString &configFolder)
{
    // The emblem paths are fixed file names in the given folder, joined with "/" on every
    // platform.
    return configFolder + QStringLiteral("/certimg.png");
}

QString SettingsFile::stickerEmblemPath(const QString &configFolder)
{
    return configFolder + QStringLiteral("/stickerimg.png");
}
