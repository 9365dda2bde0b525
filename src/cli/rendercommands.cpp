// korvanctl render: the calibration certificate and the installation sticker of a calibration
// file as a one-page PDF, painted by the same code that the documents screen prints with.
#include "command.h"

#include <QDateTime>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextStream>

#include "appsettings.h"
#include "calibrationfile.h"
#include "documentpainters.h"
#include "documentrules.h"
#include "paths.h"

namespace {

int renderUsage()
{
    QTextStream(stderr) << "usage: korvanctl render certificate|sticker FILE.clb OUT.pdf\n";
    return 2;
}

// Painting needs fonts, and fonts need a QGuiApplication; the offscreen platform needs no
// display.
std::unique_ptr<QCoreApplication> makeGuiApplication(int &argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

// The settings of the current user, read without touching anything: no derived defaults
// (they would create the calibration folder), no token.
AppSettings currentSettings()
{
    AppSettings settings;
    QFile file(paths::configFolder() + QStringLiteral("/config.cfg"));
    if (file.open(QIODevice::ReadOnly))
        SettingsFile::decode(file.readAll(), settings, TokenProtection{});
    return settings;
}

WorkshopDetails currentWorkshop(const AppSettings &settings)
{
    const QString folder = paths::configFolder();
    WorkshopDetails workshop;
    workshop.name = settings.ownerName;
    workshop.address = settings.ownerAddress;
    workshop.code = settings.ownerCode;
    workshop.certificateEmblem = QImage(SettingsFile::certificateEmblemPath(folder), "PNG");
    workshop.stickerEmblem = QImage(SettingsFile::stickerEmblemPath(folder), "PNG");
    return workshop;
}

int runRender(const QStringList &args)
{
    if (args.size() != 3 || (args[0] != u"certificate" && args[0] != u"sticker"))
        return renderUsage();
    const bool sticker = args[0] == u"sticker";
    QTextStream err(stderr);

    calibrationfile file;
    if (!file.load(args[1])) {
        err << "render: cannot read " << args[1] << "\n";
        return 1;
    }
    if (!file.lastReadComplete())
        err << "render: " << args[1]
            << " ends before its end marker; the entries before the damage are used\n";

    // What the documents form would print: where the file lacks a text the form fills (the
    // order date, the next calibration...), it is filled the same way.
    const AppSettings settings = currentSettings();
    const calibrationfile document =
        printedDocument(file, settings.resultLabel, QDateTime::currentDateTime());

    QSaveFile out(args[2]);
    if (!out.open(QIODevice::WriteOnly)) {
        err << "render: cannot write " << args[2] << "\n";
        return 1;
    }
    bool painted = false;
    {
        QPdfWriter pdf(&out);
        pdf.setCreator(QStringLiteral("Korvan"));
        pdf.setResolution(300);
        // The whole sheet is the drawing: A4 for the certificate, a label of 1300 x 180
        // proportions for the sticker.
        const QPageSize page = sticker ? QPageSize(QSizeF(130.0, 18.0), QPageSize::Millimeter,
                                                   QStringLiteral("Sticker"), QPageSize::ExactMatch)
                                       : QPageSize(QPageSize::A4);
        pdf.setPageLayout(QPageLayout(page, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
        const WorkshopDetails workshop = currentWorkshop(settings);
        painted = sticker ? paintRequested_Label(&pdf, document, workshop)
                          : paintRequested_Certificate(&pdf, document, workshop);
    }
    if (!painted || !out.commit()) {
        err << "render: cannot write " << args[2] << "\n";
        return 1;
    }
    return 0;
}

const CommandRegistration registration("render", "render certificate|sticker FILE.clb OUT.pdf", runRender);
const ApplicationRegistration application("render", makeGuiApplication);

} // namespace
