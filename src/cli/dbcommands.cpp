// korvanctl db: work on the local database of a calibration folder.
#include "command.h"

#include "database.h"

#include <QDir>
#include <QFileInfo>
#include <QTextStream>

namespace {

// Exit status 2 marks a malformed command line.
int dbUsage()
{
    QTextStream(stderr) << "usage: korvanctl db index FOLDER\n";
    return 2;
}

// Rebuilds the calibration index of FOLDER's database and prints how many calibrations it holds.
int dbIndex(const QString &folderArgument)
{
    const QFileInfo info(folderArgument);
    if (!info.isDir()) {
        QTextStream(stderr) << "db index: " << folderArgument << " is not a folder\n";
        return 1;
    }
    const QString folder = info.absoluteFilePath();
    database store([folder] { return folder; });
    const database::OpenReport &report = store.openReport();
    // A Recovered open is only a warning: the unreadable file was kept under another name and
    // indexing goes on in the new database.
    if (report.problem == database::OpenProblem::Recovered) {
        QTextStream(stderr) << "db index: " << report.file << " could not be read (" << report.cause
                            << "); kept as " << report.keptFile << ", a new database was created\n";
    } else if (report.problem != database::OpenProblem::None) {
        QTextStream err(stderr);
        err << "db index: " << report.file << ": " << report.cause;
        if (!report.access.path.isEmpty())
            err << " (" << report.access.path << " owned by " << report.access.owner << ", mode "
                << report.access.mode << "; running as " << report.access.user << ")";
        err << "; nothing was changed\n";
        return 1;
    }
    if (!store.isOpen()) {
        QTextStream(stderr) << "db index: cannot open the database in " << folder << "\n";
        return 1;
    }
    // Opening a database of another version has just rebuilt the index.
    int indexed = 0;
    // indexedAtOpen avoids a second rebuild; the count then comes from the calibration rows
    // already indexed.
    if (store.indexedAtOpen()) {
        QList<calibrationrecord> rows;
        store.getCalibrations(rows);
        indexed = int(rows.size());
    } else {
        indexed = store.indexDatabase();
    }
    // Only the number goes to stdout, so scripts can read it directly.
    QTextStream(stdout) << indexed << "\n";
    return 0;
}

int runDb(const QStringList &args)
{
    if (args.size() == 2 && args.at(0) == u"index")
        return dbIndex(args.at(1));
    return dbUsage();
}

const CommandRegistration registration("db", "db index FOLDER", runDb);

} // namespace
