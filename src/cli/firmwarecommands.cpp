// korvanctl firmware fetch: the firmware half of the update check without windows.
#include "command.h"

#include "appsettings.h"
#include "firmwarefetch.h"
#include "korvanconf.h"
#include "log.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTextStream>
#include <QUrl>

namespace {

// Status 2 is the usage status listed in korvanctl's main usage text.
int firmwareUsage()
{
    QTextStream(stderr) << "usage: korvanctl firmware fetch [--server URL] [--folder FIRMWARE_FOLDER]\n";
    return 2;
}

// The firmware folder of the user's settings: the calibration folder + "/firmware".
QString userFirmwareFolder()
{
    AppSettings settings;
    SettingsFile::read(paths::configFolder() + QStringLiteral("/config.cfg"), settings, TokenProtection{},
                       QString());
    return settings.calibrationFolder + QStringLiteral("/firmware");
}

int fetch(const QString &serverArgument, const QString &folderArgument)
{
    // An explicit --server wins over the configured update/firmware_server entry.
    QString server = serverArgument.isEmpty() ? korvanconf::text(QStringLiteral("update/firmware_server"))
                                              : serverArgument;
    if (!server.endsWith(QLatin1Char('/')))
        server += QLatin1Char('/');
    const QUrl url(server);
    // Text without a scheme, such as "host/fw/", can still parse as a valid URL, so the scheme
    // check refuses it with usage status 2.
    if (!url.isValid() || url.scheme().isEmpty()) {
        QTextStream(stderr) << "firmware fetch: not a server address: " << server << "\n";
        return 2;
    }
    // A relative --folder is made absolute against the current directory, so every message names
    // the full path.
    const QString folder =
        QDir(folderArgument.isEmpty() ? userFirmwareFolder() : folderArgument).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        QTextStream(stderr) << "firmware fetch: cannot create " << folder << "\n";
        return 1;
    }

    // The manager, fetcher, stream and status live on this frame, and the lambdas capture them by
    // reference. This works because exec below returns only after the finished handler has quit
    // the loop.
    QNetworkAccessManager network;
    FirmwareFetch fetcher(&network, url, folder);
    QTextStream out(stdout);
    int status = 0;
    QObject::connect(&fetcher, &FirmwareFetch::fileSaved, [&out](const QString &name) {
        out << "saved " << name << "\n";
        out.flush();
    });
    QObject::connect(&fetcher, &FirmwareFetch::fileFailed,
                     [&out](const QString &name, const QString &reason) {
                         out << "failed " << name << ": " << reason << "\n";
                         out.flush();
                     });
    QObject::connect(&fetcher, &FirmwareFetch::nameClash,
                     [&out](const QString &localName, const QStringList &listedPaths, const QString &kept) {
                         out << "listed more than once " << localName << ": "
                             << listedPaths.join(QStringLiteral(", ")) << "; only " << kept << " counts\n";
                         out.flush();
                     });
    // Each outcome sets status before quitting the loop. Done with nothing downloaded prints "up
    // to date" and keeps status 0.
    QObject::connect(&fetcher, &FirmwareFetch::finished, [&](FirmwareFetch::Result result) {
        QTextStream err(stderr);
        switch (result) {
        case FirmwareFetch::Done:
            if (!fetcher.downloadedAny())
                out << "up to date\n";
            break;
        case FirmwareFetch::ListFailed:
            err << "firmware fetch: the server cannot be reached or its list is unreadable: " << server
                << "\n";
            status = 1;
            break;
        case FirmwareFetch::FolderFailed:
            err << "firmware fetch: " << folder << " takes no new file: " << fetcher.folderProblem() << "\n";
            status = 1;
            break;
        // Any other result is reported as failed files, counted from the fetcher's failure list.
        default:
            err << "firmware fetch: " << fetcher.failures().size()
                << " file(s) could not be downloaded or saved in " << folder << "\n";
            status = 1;
            break;
        }
        QCoreApplication::quit();
    });
    // The handlers are connected before start, so every signal from start onward reaches them.
    fetcher.start();
    QCoreApplication::exec();
    return status;
}

int runFirmware(const QStringList &args)
{
    if (args.isEmpty() || args.first() != u"fetch")
        return firmwareUsage();
    QString server;
    QString folder;
    // Each option takes one value. An option with no value after it, or any unknown word, is a
    // usage error; for example, "fetch --server" returns 2.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (i + 1 < args.size() && args.at(i) == u"--server")
            server = args.at(++i);
        else if (i + 1 < args.size() && args.at(i) == u"--folder")
            folder = args.at(++i);
        else
            return firmwareUsage();
    }
    // If KORVAN_LOG is set, whatever its value, the log goes to standard error.
    if (qEnvironmentVariableIsSet("KORVAN_LOG"))
        setLogToStderr(true);
    return fetch(server, folder);
}

// A namespace-scope object, so the verb enters main's table during static initialisation, before
// main runs.
const CommandRegistration registration("firmware", "firmware fetch [--server URL] [--folder FIRMWARE_FOLDER]",
                                       runFirmware);

} // namespace
