/*
 * Turns a calibration file into a one-page PDF certificate or sticker. currentSettings reads the
 * user's config file and only reads it. writeDocumentPdf first derives the printed form of the
 * file, then paints it through a QPdfWriter into a QSaveFile, so the file at the target path
 * changes only if both painting and commit succeed. Painting needs the QGuiApplication that
 * makeGuiApplication creates, so that application must exist first.
 */
#include "documentpdf.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>

#include "calibrationfile.h"
#include "documentpainters.h"
#include "documentrules.h"
#include "paths.h"

namespace {

// Gathers the owner details and both emblems. A missing or unreadable PNG gives a null QImage, not
// an error.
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

} // namespace

std::unique_ptr<QCoreApplication> makeGuiApplication(int &argc, char **argv)
{
    // Must be set before the QGuiApplication is constructed, because the platform plugin is chosen
    // then. qputenv replaces any value already in the environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

AppSettings currentSettings()
{
    AppSettings settings;
    QFile file(paths::configFolder() + QStringLiteral("/config.cfg"));
    // A missing or unreadable config file leaves the default-constructed settings.
    if (file.open(QIODevice::ReadOnly))
        SettingsFile::decode(file.readAll(), settings, TokenProtection{});
    return settings;
}

bool writeDocumentPdf(const calibrationfile &file, bool sticker, const QString &path,
                      const AppSettings &settings, const QDateTime &now)
{
    // What the documents form would print: where the file lacks a text the form fills (the
    // order date, the next calibration...), it is filled the same way.
    const calibrationfile document = printedDocument(file, settings.resultLabel, now);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    bool painted = false;
    {
        // The writer lives in an inner scope so it is destroyed before out is committed below.
        QPdfWriter pdf(&out);
        pdf.setCreator(QStringLiteral("Korvan"));
        // 300 dots per inch sets the painter's device units for the page size chosen below.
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
    // When painting fails, commit is never called, so QSaveFile discards its temporary file and
    // any file already at path stays as it was.
    return painted && out.commit();
}
