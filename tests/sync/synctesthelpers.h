/*
 * Wraps a database and a databaseclient over one temporary folder and records each finished
 * transfer as a line in transfers. login() and sync() turn the client's signals into blocking
 * calls. save() writes and indexes a calibration file, and the read-only helpers report bytes,
 * index rows and a full snapshot of folder and tables. The order is: create, log in, then sync.
 * restartClient() keeps the folder and the database but replaces the client, and its signal
 * connections go with the old one.
 */
#pragma once

// One workstation of a workshop for the synchronisation tests: a calibration folder with its
// database and a client logged in to the test server.
#include "calibrationfile.h"
#include "database.h"
#include "databaseclient.h"

#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

struct Workstation
{
    // snapshot() reads the tables later through this same connection name.
    explicit Workstation(const QString &connection) : connectionName(connection)
    {
        const QString path = folder.path();
        store = std::make_unique<database>([path] { return path; }, nullptr, nullptr, connection);
        restartClient();
    }

    // A new client on the same folder and database, as after a restart of the program.
    void restartClient()
    {
        const QString path = folder.path();
        // Assigning destroys the old client only after the new one exists. The lambdas capture
        // this, so they are valid only while the Workstation owns the client.
        client = std::make_unique<databaseclient>(store.get(), [path] { return path; });
        QObject::connect(client.get(), &databaseclient::taskCompleted, [this](int type, const QString &name) {
            // Every type other than upload and download is recorded as a deletion; TASK_UPLOAD for
            // "a.clb" gives "upload a.clb".
            transfers << (type == databaseclient::TASK_UPLOAD     ? QStringLiteral("upload ")
                          : type == databaseclient::TASK_DOWNLOAD ? QStringLiteral("download ")
                                                                  : QStringLiteral("delete ")) +
                             name;
        });
        QObject::connect(client.get(), &databaseclient::removedLocally,
                         [this](const QString &name) { transfers << QStringLiteral("removed ") + name; });
    }

    // Logs in; the token error (0 on success).
    int login(const QUrl &server, const QString &user, const QString &password)
    {
        client->setBaseUrl(server);
        QSignalSpy result(client.get(), &databaseclient::getAccessTokenResult);
        client->requestAccessToken(user, password);
        // -1 when no result came within 20 seconds; the first emission carries the error and then
        // the token.
        if (!result.wait(20000))
            return -1;
        const int error = result.at(0).at(0).toInt();
        // The account is set only on success, so a failed login leaves the client without one.
        if (error == 0)
            client->setAccount(user, result.at(0).at(1).toString());
        return error;
    }

    // Runs one synchronisation to its end: 0 when the queue ran dry, else the error reported
    // (-1 when nothing ended it: a hang).
    int sync()
    {
        transfers.clear();
        // outcome stays -1 until a syncStatus arrives with an error or zero tasks left. If
        // startSync already ended the run before it returned, the loop is not entered, since it
        // would otherwise wait for the guard.
        int outcome = -1;
        QEventLoop loop;
        const auto connection =
            QObject::connect(client.get(), &databaseclient::syncStatus, [&](int error, int left) {
                if (error != 0 || left == 0) {
                    outcome = error;
                    loop.quit();
                }
            });
        QTimer::singleShot(60000, &loop, &QEventLoop::quit); // a guard against a hang, not a timing
        client->startSync();
        if (outcome < 0)
            loop.exec();
        // Later syncStatus signals must not reach loop and outcome, which end with this call.
        QObject::disconnect(connection);
        return outcome;
    }

    // Writes a calibration file and indexes it, as the calibration view does.
    void save(const QString &name, qint32 modified, const QString &vrn = QStringLiteral("A 123 BC"))
    {
        calibrationfile file;
        file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), vrn, 0);
        file.setValue(QByteArrayLiteral("VehicleIdentificationNumber"), QStringLiteral("XTA21099012345678"),
                      0);
        file.setValue(QByteArrayLiteral("OrderNo"), QStringLiteral("17"), 0);
        file.setValue(QByteArrayLiteral("CustomerName"), QStringLiteral("ООО Ромашка"), 0);
        file.setValue(QByteArrayLiteral("OrderMaster"), QStringLiteral("Иванов"), 0);
        file.setValue(QByteArrayLiteral("OrderDate"), QString(), 1767225600);
        file.setValue(QByteArrayLiteral("CurrentDateTime"), QString(), 1767225600);
        file.setValue(QByteArrayLiteral("NextCalibrationDate"), QString(), 1830297600);
        file.setValue(QByteArrayLiteral("modified"), QString(), modified);
        const QString path = folder.filePath(name);
        QDir().mkpath(QFileInfo(path).path());
        file.save(path);
        calibrationrecord record;
        // The index row is read back from the saved file, and its filename is then replaced by the
        // name relative to the folder, the form the tests compare.
        database::calibrationRecordOfFile(path, record, true);
        record.filename = name;
        store->addCalibration(record, true);
    }

    QByteArray bytes(const QString &name) const
    {
        QFile file(folder.filePath(name));
        // A missing or unreadable file gives empty bytes, just as an empty file does.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    qint32 modified(const QString &name) const
    {
        QList<calibrationrecord> rows;
        store->getCalibrations(rows);
        for (const calibrationrecord &r : std::as_const(rows))
            if (r.filename == name)
                return r.modified;
        // -1 when the name has no index row.
        return -1;
    }

    QStringList indexed() const
    {
        QList<calibrationrecord> rows;
        store->getCalibrations(rows);
        QStringList names;
        for (const calibrationrecord &r : std::as_const(rows))
            names << r.filename;
        // Sorted, so comparisons do not depend on the order in which the database returns rows.
        names.sort();
        return names;
    }

    // Every file of the folder (the database aside) with its bytes, and every row of every
    // table: two snapshots are equal only when nothing here changed.
    QString snapshot() const
    {
        QStringList lines;
        QDirIterator files(folder.path(), QDir::Files | QDir::Hidden | QDir::System,
                           QDirIterator::Subdirectories);
        QStringList names;
        while (files.hasNext()) {
            const QString path = files.next();
            const QString name = QDir(folder.path()).relativeFilePath(path);
            // Skips the database file and every file whose name starts with it; the tables below
            // cover their content instead.
            if (!name.startsWith(u"korvan3.sqlite"))
                names << name;
        }
        // Sorted because the iterator's order is not defined.
        names.sort();
        for (const QString &name : std::as_const(names))
            lines << QStringLiteral("file ") + name + u' ' + QString::fromLatin1(bytes(name).toBase64());
        const QSqlDatabase db = QSqlDatabase::database(connectionName);
        for (const char *table : {"parameters", "calibrations", "customers", "cards", "cardcalibrations"}) {
            QSqlQuery q(db);
            // ORDER BY rowid keeps the row order stable between snapshots; a query that fails adds
            // no lines.
            q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
                // Each row's columns are joined as text, so a snapshot differs whenever any
                // value's text form differs.
                lines << QLatin1String(table) + u' ' + row.join(u'|');
            }
        }
        return lines.join(u'\n');
    }

    QStringList failedFiles() const
    {
        QStringList names;
        for (const databaseclient::failure &f : client->failures())
            names << f.filename;
        return names;
    }

    QString connectionName;
    QTemporaryDir folder;
    // Members are destroyed in reverse order: the client goes before the database it points to,
    // and the folder is removed last.
    std::unique_ptr<database> store;
    std::unique_ptr<databaseclient> client;
    // Cleared at the start of each sync(); lines from transfers outside sync() build up until
    // then.
    QStringList transfers;
};
