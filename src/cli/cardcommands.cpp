// korvanctl card: read a workshop card into a download file, and show a download as JSON.
#include "command.h"

#include "carddownload.h"
#include "cardreader_proc.h"
#include "smartcard.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTextStream>

#include <cstdio>

namespace {

int cardUsage()
{
    QTextStream(stderr) << "usage: korvanctl card read [READER] --out FILE | korvanctl card show FILE\n";
    return 2;
}

QJsonValue isoTime(quint32 seconds)
{
    if (seconds == 0)
        return QJsonValue(QJsonValue::Null);
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::UTC).toString(Qt::ISODate);
}

void printLine(const QJsonObject &object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
}

int cardShow(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        QTextStream(stderr) << "card show: cannot read " << path << "\n";
        return 1;
    }
    // A whole card download is below 100 kB; anything far larger is not one.
    const QByteArray bytes = file.read(1 << 20);
    CardDownloadContents card;
    const CardDecodeError error = decodeCardDownload(bytes, card);
    if (error != CardDecodeError::None) {
        QTextStream(stderr) << "card show: " << path
                            << " is not a workshop card download: " << cardDecodeErrorText(error) << "\n";
        return 1;
    }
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
    for (const int slot : newestFirst(card)) {
        const CardCalibration &c = card.calibrations.at(slot);
        printLine({{"type", "calibration"},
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
                   {"sensorSerial", serialDisplay(serialHex(c.sensorSerial))}});
    }
    std::fflush(stdout);
    return 0;
}

int cardRead(const QString &readerArgument, const QString &outPath)
{
    SmartCardContext context;
    if (!context.establish()) {
        QTextStream(stderr) << "card read: no smart-card service: " << context.errorString() << "\n";
        return 1;
    }
    QString reader = readerArgument;
    if (reader.isEmpty()) {
        const QStringList readers = context.readers();
        if (readers.isEmpty()) {
            QTextStream(stderr) << "card read: no card reader found\n";
            return 1;
        }
        if (readers.size() > 1) {
            QTextStream(stderr) << "card read: several readers are attached; name one of them:\n";
            for (const QString &name : readers)
                QTextStream(stderr) << "  " << name << "\n";
            return 1;
        }
        reader = readers.first();
    }

    cardreader_proc worker(context);
    worker.readerName = reader;
    int code = -1;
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
    worker.wait();
    if (code != 0)
        return code;

    QSaveFile out(outPath);
    const QByteArray data = worker.downloadData();
    if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
        QTextStream(stderr) << "card read: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}

int runCard(const QStringList &args)
{
    if (args.size() == 2 && args.at(0) == u"show")
        return cardShow(args.at(1));
    if (!args.isEmpty() && args.at(0) == u"read") {
        QString reader;
        QString out;
        for (qsizetype i = 1; i < args.size(); ++i) {
            if (args.at(i) == u"--out" && i + 1 < args.size())
                out = args.at(++i);
            else if (reader.isEmpty() && !args.at(i).startsWith(u"--"))
                reader = args.at(i);
            else
                return cardUsage();
        }
        if (out.isEmpty())
            return cardUsage();
        return cardRead(reader, out);
    }
    return cardUsage();
}

const CommandRegistration registration("card", "card read [READER] --out FILE | card show FILE", runCard);

} // namespace
