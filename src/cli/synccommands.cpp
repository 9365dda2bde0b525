// korvanctl sync: the synchronisation client on one calibration folder, as a workstation runs it.
#include "command.h"

#include "database.h"
#include "databaseclient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>
#include <QUrl>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int syncUsage()
{
    QTextStream(stderr)
        << "usage: korvanctl sync FOLDER --server URL --user NAME   (password on standard input)\n";
    return 1;
}

// Exit status: 0 when the queue ran dry with every file transferred, 3 when it ran dry but
// some file was refused or failed (each listed on standard output as "failed VERB NAME:
// REASON"), 2 when the service refused the credentials or the token, 1 when it could not be
// reached or answered unreadably.
int runSync(const QStringList &args)
{
    QString folderArgument, server, user;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i) == u"--server" && i + 1 < args.size())
            server = args.at(++i);
        else if (args.at(i) == u"--user" && i + 1 < args.size())
            user = args.at(++i);
        else if (folderArgument.isEmpty() && !args.at(i).startsWith(u"--"))
            folderArgument = args.at(i);
        else
            return syncUsage();
    }
    const QUrl url(server);
    if (folderArgument.isEmpty() || user.isEmpty() || !url.isValid() || url.scheme().isEmpty() ||
        url.host().isEmpty())
        return syncUsage();
    const QFileInfo info(folderArgument);
    if (!info.isDir()) {
        QTextStream(stderr) << "sync: " << folderArgument << " is not a folder\n";
        return 1;
    }

    // One line, never an argument: a password on the command line is visible to every user.
    std::string line;
    std::getline(std::cin, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    const QString password = QString::fromStdString(line);

    const QString folder = info.absoluteFilePath();
    database store([folder] { return folder; });
    if (!store.isOpen()) {
        QTextStream(stderr) << "sync: cannot open the database in " << folder << "\n";
        return 1;
    }
    databaseclient client(&store, [folder] { return folder; });
    client.setBaseUrl(url);

    QTextStream out(stdout);
    QTextStream err(stderr);
    bool unreadable = false;
    QObject::connect(&client, &databaseclient::statusText, [&] { unreadable = true; });
    QObject::connect(&client, &databaseclient::taskCompleted, [&](int type, const QString &name) {
        const char *verb = type == databaseclient::TASK_UPLOAD     ? "upload"
                           : type == databaseclient::TASK_DOWNLOAD ? "download"
                                                                   : "delete";
        out << verb << ' ' << name << Qt::endl;
    });
    QObject::connect(&client, &databaseclient::removedLocally,
                     [&](const QString &name) { out << "removed " << name << Qt::endl; });
    QObject::connect(&client, &databaseclient::taskFailed,
                     [&](int type, const QString &name, const QString &reason) {
                         const char *verb = type == databaseclient::TASK_UPLOAD     ? "upload"
                                            : type == databaseclient::TASK_DOWNLOAD ? "download"
                                                                                    : "delete";
                         out << "failed " << verb << ' ' << name << ": " << reason << Qt::endl;
                     });
    QObject::connect(&client, &databaseclient::getAccessTokenResult, [&](int error, const QString &token) {
        if (error != 0) {
            err << (error == 2 ? "sync: the service refused the user name or password\n"
                               : "sync: the service cannot be reached or answered unreadably\n");
            QCoreApplication::exit(error == 2 ? 2 : 1);
            return;
        }
        client.setAccount(user, token);
        client.startSync();
    });
    QObject::connect(&client, &databaseclient::syncStatus, [&](int error, int remaining) {
        if (error == 1 || error == 2) {
            err << (error == 2 ? "sync: the service refused the token\n"
                               : "sync: the service cannot be reached\n");
            QCoreApplication::exit(error);
        } else if (error == 0 && remaining == 0 && !client.accessEmail().isEmpty()) {
            QCoreApplication::exit(unreadable ? 1 : client.failures().isEmpty() ? 0 : 3);
        }
    });
    client.requestAccessToken(user, password);
    return QCoreApplication::exec();
}

const CommandRegistration registration("sync", "sync FOLDER --server URL --user NAME", runSync);

} // namespace
