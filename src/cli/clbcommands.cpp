// korvanctl clb: look into calibration files and build them from text.
#include "command.h"

#include "calibrationfile.h"
#include "calibrationjson.h"

#include <QFile>
#include <QTextStream>

#include <cstdio>

namespace {

// Exit status 2 marks a malformed command line.
int clbUsage()
{
    QTextStream(stderr) << "usage: korvanctl clb show FILE | korvanctl clb from-json JSON OUT  (JSON \"-\" "
                           "is standard input)\n";
    return 2;
}

// All entries read are printed even when the file is damaged; the status is still 1 then, so
// scripts see the damage while keeping the entries.
int clbShow(const QString &path)
{
    calibrationfile file;
    if (!file.load(path)) {
        QTextStream(stderr) << "clb show: cannot read " << path << "\n";
        return 1;
    }
    const QByteArray json = calibrationjson::toJsonLines(file);
    std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
    std::fflush(stdout);
    if (!file.lastReadComplete()) {
        QTextStream(stderr) << "clb show: " << path
                            << " ends before its end marker; the entries before the damage are shown\n";
        return 1;
    }
    return 0;
}

int clbFromJson(const QString &input, const QString &output)
{
    QFile in;
    const bool opened = input == u"-" ? in.open(stdin, QIODevice::ReadOnly)
                                      : (in.setFileName(input), in.open(QIODevice::ReadOnly));
    if (!opened) {
        QTextStream(stderr) << "clb from-json: cannot read " << input << "\n";
        return 1;
    }
    // The JSON form of a calibration file is at most a few times its size.
    QByteArray json;
    char buffer[65536];
    // Reads 64 KiB chunks until end of input or until json reaches 8 × MaxFileSize; the check
    // comes before each read, so json can pass the cap by up to one chunk, and anything after it
    // is left unread.
    while (json.size() < 8 * calibrationfile::MaxFileSize) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        json.append(buffer, qsizetype(n));
    }
    calibrationfile file;
    QString error;
    // fromJsonLines reports through error why the text does not form a calibration file; nothing
    // is written then.
    if (!calibrationjson::fromJsonLines(json, file, &error)) {
        QTextStream(stderr) << "clb from-json: " << input << ": " << error << "\n";
        return 1;
    }
    if (!file.save(output)) {
        QTextStream(stderr) << "clb from-json: cannot write " << output << "\n";
        return 1;
    }
    return 0;
}

int runClb(const QStringList &args)
{
    if (args.size() == 2 && args.at(0) == u"show")
        return clbShow(args.at(1));
    if (args.size() == 3 && args.at(0) == u"from-json")
        return clbFromJson(args.at(1), args.at(2));
    return clbUsage();
}

const CommandRegistration registration("clb", "clb show FILE | clb from-json JSON OUT", runClb);

} // namespace
