// korvanctl render: the calibration certificate and the installation sticker of a calibration
// file as a one-page PDF, painted by the same code that the documents screen prints with.
#include "command.h"

#include <QDateTime>
#include <QTextStream>

#include "calibrationfile.h"
#include "documentpdf.h"

namespace {

int renderUsage()
{
    QTextStream(stderr) << "usage: korvanctl render certificate|sticker FILE.clb OUT.pdf\n";
    return 2;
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

    const AppSettings settings = currentSettings();
    if (!writeDocumentPdf(file, sticker, args[2], settings, QDateTime::currentDateTime())) {
        err << "render: cannot write " << args[2] << "\n";
        return 1;
    }
    return 0;
}

const CommandRegistration registration("render", "render certificate|sticker FILE.clb OUT.pdf", runRender);
const ApplicationRegistration application("render", makeGuiApplication);

} // namespace
