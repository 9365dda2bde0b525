// korvanctl card: read a workshop card into a download file, show a download as JSON, and
// match a download's calibrations to the calibrations of a database.
#include "command.h"

#include "appsettings.h"
#include "carddownload.h"
#include "cardreader_proc.h"
#include "cardreconcile.h"
#include "database.h"
#include "paths.h"
#include "smartcard.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit status 2 marks a malformed command line, apart from the status 1 of a failed read or
// lookup, and every unmatched form in runCard ends here.
int cardUsage()
{
    QTextStream(stderr) << "usage: korvanctl card read [READER] --out FILE | korvanctl card show FILE | "
                           "korvanctl card reconcile FILE [CALIBRATION_FOLDER]\n";
    return 2;
}

// Zero means no time was recorded and becomes JSON null rather than the epoch; any other value is
// rendered in UTC, so 86400 becomes "1970-01-02T00:00:00Z".
QJsonValue isoTime(quint32 seconds)
{
    if (seconds == 0)
        return QJsonValue(QJsonValue::Null);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC).toString(Qt::ISODate);
}

// Writes one compact JSON object per line (JSON Lines) straight to stdout with fwrite; callers
// flush once after their last line.
void printLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

// Prefixes each message with verb so both callers report in their own name; returns false after
// printing, whether the file could not be opened or its bytes do not decode, and fills card only
// through decodeCardDownload.
bool readDownload(const char *verb, const QString &path, CardDownloadContents &card)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << verb << ": cannot read " << path << "\n";
        return false;
    }
    // A whole card download is below 100 kB; anything far larger is not one.
    const QByteArray bytes = file.read(1 << 20);
    // Only the first 1 MiB (1 << 20 = 1048576 bytes) reaches the decoder, which alone decides
    // whether the bytes are a download.
    const CardDecodeError error = decodeCardDownload(bytes, card);
    if (error != CardDecodeError::None) {
        QTextStream(stderr) << verb << ": " << path
                            << " is not a workshop card download: " << cardDecodeErrorText(error) << "\n";
        return false;
    }
    return true;
}

// Each calibration the card recorded, with the calibration file that matches it or null.
int cardReconcile(const QString &path, const QString &folderArgument)
{
    CardDownloadContents card;
    if (!readDownload("card reconcile", path, card))
        return 1;
    // Without a folder argument the calibration folder comes from config.cfg in the configuration
    // folder, as the settings give it.
    QString folder = folderArgument;
    if (folder.isEmpty()) {
        AppSettings settings;
        SettingsFile::read(paths::configFolder() + QStringLiteral("/config.cfg"), settings, TokenProtection{},
                           QString());
        folder = settings.calibrationFolder;
    }
    const QFileInfo info(folder);
    // An empty folder covers both a missing argument and an unset setting.
    if (folder.isEmpty() || !info.isDir()) {
        QTextStream(stderr) << "card reconcile: " << folder << " is not a folder\n";
        return 1;
    }
    // The absolute path is captured by value so the database's folder function keeps returning the
    // same folder whatever the working directory does.
    const QString absolute = info.absoluteFilePath();
    // Matching only reads: a folder without a database gets none made for it.
    if (!QFileInfo::exists(absolute + QStringLiteral("/korvan3.sqlite"))) {
        QTextStream(stderr) << "card reconcile: no database in " << absolute << "\n";
        return 1;
    }
    database store([absolute] { return absolute; });
    if (!store.isOpen()) {
        QTextStream(stderr) << "card reconcile: cannot open the database in " << absolute << "\n";
        return 1;
    }
    const QList<CardCalibration> calibrations = cardCalibrations(card);
    QList<CardCalibrationKey> keys;
    // Each key is the VIN with newTime, or oldTime when newTime is zero: newTime 0 and oldTime
    // 1600000000 give the key time 1600000000.
    for (const CardCalibration &c : calibrations)
        keys.append({c.vin, qint64(c.newTime != 0 ? c.newTime : c.oldTime)});
    // Candidates are fetched for the card's days and matched per key; the result is read by the
    // same index as keys and calibrations, an empty string meaning no match.
    const QStringList matches = reconcileCalibrations(keys, calibrationsOnCardDays(store, keys));
    for (qsizetype i = 0; i < calibrations.size(); ++i) {
        const CardCalibration &c = calibrations.at(i);
        printLine(
            {{"cardNumber", card.identification.cardNumber},
             {"generation", c.generation},
             {"purpose", c.purpose},
             {"vin", c.vin},
             {"vrn", c.vrn},
             {"newTime", isoTime(quint32(keys.at(i).newTime))},
             {"vuSerial", serialDisplay(serialHex(c.vuSerial))},
             {"match", matches.at(i).isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(matches.at(i))}});
    }
    std::fflush(stdout);
    return 0;
}

// Prints the card's identification as a line of type "card", then one line of type "calibration"
// per calibration the card recorded.
int cardShow(const QString &path)
{
    CardDownloadContents card;
    if (!readDownload("card show", path, card))
        return 1;
    const CardIdentification &id = card.identification;
    printLine({{"type", "card"},
               {"cardNumber", id.cardNumber},
               {"issuingState", id.issuingState},
               {"validFrom", isoTime(id.validityBegin)},
               {"expiry", isoTime(id.expiryDate)},
               {"workshopName", id.workshopName},
               {"workshopAddress", id.workshopAddress},
               {"holderSurname", id.holderSurname},
               {"holderFirstNames", id.holderFirstNames}});
    for (const CardCalibration &c : cardCalibrations(card)) {
        QJsonObject line{{"type", "calibration"},
                         {"generation", c.generation},
                         {"purpose", c.purpose},
                         {"vin", c.vin},
                         {"vrn", c.vrn},
                         {"vrnCodePage", c.vrnCodePage},
                         {"nation", c.nation},
                         {"w", c.w},
                         {"k", c.k},
                         {"l", c.l},
                         {"tyreSize", c.tyreSize},
                         {"speedAuthorised", c.speedAuthorised},
                         {"oldOdometer", c.oldOdometer},
                         {"newOdometer", c.newOdometer},
                         {"oldTime", isoTime(c.oldTime)},
                         {"newTime", isoTime(c.newTime)},
                         {"nextCalibration", isoTime(c.nextCalibration)},
                         {"vuPartNumber", c.vuPartNumber},
                         {"vuSerial", serialDisplay(serialHex(c.vuSerial))},
                         {"sensorSerial", serialDisplay(serialHex(c.sensorSerial))}};
        // Only generation 2 lines carry the GNSS sensor serial, RCM serial, vuAbility and seals;
        // generation 1 lines leave those keys out.
        if (c.generation == 2) {
            line.insert("sensorGnssSerial", serialDisplay(serialHex(c.sensorGnssSerial)));
            line.insert("rcmSerial", serialDisplay(serialHex(c.rcmSerial)));
            line.insert("vuAbility", c.vuAbility);
            QJsonArray seals;
            for (const CardSeal &seal : c.seals)
                seals.append(
                    QJsonObject{{"equipmentType", seal.equipmentType},
                                {"manufacturer", seal.manufacturer},
                                {"identifier", QString::fromLatin1(seal.identifier.toHex().toUpper())}});
            line.insert("seals", seals);
        }
        printLine(line);
    }
    std::fflush(stdout);
    return 0;
}

// Establishes the smart-card context, picks a reader, runs the read while a local event loop waits
// for its result, then writes the download to outPath.
int cardRead(const QString &readerArgument, const QString &outPath)
{
    SmartCardContext context;
    if (!context.establish()) {
        QTextStream(stderr) << "card read: no smart-card service: " << context.errorString() << "\n";
        return 1;
    }
    QString reader = readerArgument;
    if (reader.isEmpty()) {
        const QList<SmartCardReaderState> states = context.readerStates();
        if (states.isEmpty()) {
            QTextStream(stderr) << "card read: no card reader found\n";
            return 1;
        }
        // The only reader, or the only one holding a card; otherwise the user must say.
        reader = readerToTake(states);
        if (reader.isEmpty()) {
            QTextStream(stderr) << "card read: several readers are attached; name one of them:\n";
            for (const SmartCardReaderState &state : states)
                QTextStream(stderr) << "  " << state.name << "\n";
            return 1;
        }
    }

    // readerName must be set before startRead, since the worker reads from the reader it names.
    cardreader_proc worker(context);
    worker.readerName = reader;
    int code = -1;
    // The loop turns the signal-driven read into a blocking call: progress lines go to stderr, and
    // readingResult stores the code and quits the loop.
    QEventLoop loop;
    QObject::connect(&worker, &cardreader_proc::readingProcess, &loop,
                     [](int percent) { QTextStream(stderr) << "card read: " << percent << " %\n"; });
    QObject::connect(&worker, &cardreader_proc::readingResult, &loop, [&](int result, const QString &text) {
        code = result;
        if (result != 0)
            QTextStream(stderr) << "card read: result " << result << " " << text << "\n";
        loop.quit();
    });
    worker.startRead();
    loop.exec();
    // Waiting on the worker after the loop returns makes it finish before its download data is
    // taken.
    worker.wait();
    // A nonzero read result becomes the exit status as it is.
    if (code != 0)
        return code;

    // QSaveFile replaces outPath only on commit, so a failed open, short write or commit leaves
    // any earlier file in place.
    QSaveFile out(outPath);
    const QByteArray data = worker.downloadData();
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        QTextStream(stderr) << "card read: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

// args.value(2) is empty when reconcile has no folder argument, which makes cardReconcile fall
// back to the settings.
int runCard(const QStringList &args)
{
    if (args.size() == 2 && args.at(0) == u"show")
        return cardShow(args.at(1));
    if ((args.size() == 2 || args.size() == 3) && args.at(0) == u"reconcile")
        return cardReconcile(args.at(1), args.value(2));
    if (!args.isEmpty() && args.at(0) == u"read") {
        QString reader;
        QString out;
        // "--out" takes the next argument and the first argument not starting with "--" is the
        // reader; a second reader, any other option or a trailing "--out" gives usage, so "read A
        // B --out f" is rejected.
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (args.at(i) == u"--out" && i + 1 < args.size())
                out = args.at(++i);
            else if (reader.isEmpty() && !args.at(i).startsWith(u"--"))
                reader = args.at(i);
            else
                return cardUsage();
        }
        // The output file is required even when a reader is named.
        if (out.isEmpty())
            return cardUsage();
        return cardRead(reader, out);
    }
    return cardUsage();
}

// Registers the verb with its usage line when this file's statics are initialised.
const CommandRegistration
    registration("card",
                 "card read [READER] --out FILE | card show FILE | card reconcile FILE [CALIBRATION_FOLDER]",
                 runCard);

} // namespace
