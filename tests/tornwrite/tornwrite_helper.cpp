// One save path of the program, run in a child process so that tst_tornwrite can kill it
// with SIGKILL at a random moment. Prints "ready" once its reference contents are on disk and
// the saving begins.
//
//   tornwrite_helper clb DIR       saves DIR/target.clb with content A, then B, A, ... for ever
//                                  (DIR/a.ref and DIR/b.ref hold the two exact contents)
//   tornwrite_helper config DIR    the same for DIR/config.cfg
//   tornwrite_helper database DIR  the database in DIR: for ever, one transaction replaces every
//                                  card calibration row by 300 rows tagged A, the next by 150
//                                  tagged B
//   tornwrite_helper seed DIR      creates that database with the 300 A rows and exits
//   tornwrite_helper firmware DIR URL   one firmware download from the update server at URL
//   tornwrite_helper sync DIR URL USER PASSWORD NAME ID
//                                  logs in to the sync server at URL and downloads NAME (entry
//                                  ID) into the calibration folder DIR, once
//   tornwrite_helper syncall DIR URL USER PASSWORD
//                                  logs in and runs one whole synchronisation of the calibration
//                                  folder DIR; exits 0 when it ended without an error
#include "appsettings.h"
#include "calibrationfile.h"
#include "database.h"
#include "databaseclient.h"
#include "firmwarefetch.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cstdio>

namespace {

void ready()
{
    std::puts("ready");
    std::fflush(stdout);
}

// "s" before a save begins and "e" once it returned: the last mark tells the killer whether
// it caught a save in the middle.
void mark(const char *text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Big enough that writing it takes a while (a few long values: little to encode, much to
// write), and A and B differ all along.
calibrationfile calibration(char tag)
{
    calibrationfile file;
    file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"),
                  QString(QLatin1Char(tag)) + QStringLiteral(" 123 BC"), 0);
    file.setValue(QByteArrayLiteral("VehicleIdentificationNumber"), QString(17, QLatin1Char(tag)), 0);
    for (int i = 0; i < 16; ++i)
        file.setValue(QByteArrayLiteral("Note") + QByteArray::number(i), QString(400000, QLatin1Char(tag)),
                      i);
    return file;
}

// The reference contents are made and written once per folder.
template <typename Bytes> bool writeReference(const QString &path, Bytes bytes)
{
    return QFile::exists(path) || writeFile(path, bytes());
}

AppSettings settings(char tag)
{
    AppSettings s;
    s.ownerName = QString(2000000, QLatin1Char(tag));
    s.ownerAddress = QString(1000000, QLatin1Char(tag));
    s.ownerFbuNumber = QStringLiteral("0001");
    s.language = QStringLiteral("ru");
    return s;
}

const TokenProtection plain{[](const QByteArray &b) { return std::optional<QByteArray>(b); },
                            [](const QByteArray &b) { return std::optional<QByteArray>(b); }};

void replaceCards(database &store, char tag, int rows)
{
    store.beginTransaction();
    store.deleteAllCards();
    for (int i = 0; i < rows; ++i) {
        cardcalibrationrecord record;
        record.cardnumber = QString(QLatin1Char(tag)) + QString::number(i);
        record.vehicleIdentificationNumber = QString(17, QLatin1Char(tag));
        record.vehicleRegistrationNumber = QString(1000, QLatin1Char(tag));
        record.newOdometerValue = i;
        store.addCardCalibration(record);
    }
    store.commitTransaction();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    const QString mode = args.at(1);
    const QString dir = args.at(2);

    if (mode == QLatin1String("clb")) {
        const calibrationfile a = calibration('A'), b = calibration('B');
        if (!writeReference(dir + QStringLiteral("/a.ref"), [&] { return a.toBytes(); }) ||
            !writeReference(dir + QStringLiteral("/b.ref"), [&] { return b.toBytes(); }))
            return 3;
        ready();
        for (const calibrationfile *file = &a;; file = file == &a ? &b : &a) {
            mark("s");
            file->save(dir + QStringLiteral("/target.clb"));
            mark("e");
        }
    }
    if (mode == QLatin1String("config")) {
        const AppSettings a = settings('A'), b = settings('B');
        if (!writeReference(dir + QStringLiteral("/a.ref"), [&] { return SettingsFile::encode(a, plain); }) ||
            !writeReference(dir + QStringLiteral("/b.ref"), [&] { return SettingsFile::encode(b, plain); }))
            return 3;
        ready();
        for (const AppSettings *next = &a;; next = next == &a ? &b : &a) {
            mark("s");
            SettingsFile::write(dir + QStringLiteral("/config.cfg"), *next, plain);
            mark("e");
        }
    }
    if (mode == QLatin1String("seed") || mode == QLatin1String("database")) {
        database store([dir] { return dir; });
        if (!store.isOpen())
            return 3;
        if (mode == QLatin1String("seed")) {
            replaceCards(store, 'A', 300);
            return 0;
        }
        ready();
        for (bool b = true;; b = !b) {
            mark("s");
            replaceCards(store, b ? 'B' : 'A', b ? 150 : 300);
            mark("e");
        }
    }
    if (mode == QLatin1String("firmware") && args.size() == 4) {
        QNetworkAccessManager network;
        FirmwareFetch fetch(&network, QUrl(args.at(3)), dir);
        int result = -1;
        QObject::connect(&fetch, &FirmwareFetch::finished, &app, [&](FirmwareFetch::Result r) {
            result = int(r);
            app.quit();
        });
        ready();
        fetch.start();
        app.exec();
        return result;
    }
    if (mode == QLatin1String("sync") && args.size() == 8) {
        database store([dir] { return dir; });
        databaseclient client(&store, [dir] { return dir; });
        client.setBaseUrl(QUrl(args.at(3)));
        int result = -1;
        QObject::connect(&client, &databaseclient::getAccessTokenResult, &app,
                         [&](int error, const QString &token) {
                             if (error != 0) {
                                 app.exit(4);
                                 return;
                             }
                             client.setAccount(args.at(4), token);
                             ready();
                             client.enqueueDownload(args.at(6), args.at(7).toInt());
                         });
        QObject::connect(&client, &databaseclient::taskCompleted, &app, [&](int type, const QString &) {
            if (type == databaseclient::TASK_DOWNLOAD) {
                result = 0;
                app.quit();
            }
        });
        client.requestAccessToken(args.at(4), args.at(5));
        const int code = app.exec();
        return code != 0 ? code : result;
    }
    if (mode == QLatin1String("syncall") && args.size() == 6) {
        database store([dir] { return dir; });
        databaseclient client(&store, [dir] { return dir; });
        client.setBaseUrl(QUrl(args.at(3)));
        QObject::connect(&client, &databaseclient::getAccessTokenResult, &app,
                         [&](int error, const QString &token) {
                             if (error != 0) {
                                 app.exit(4);
                                 return;
                             }
                             client.setAccount(args.at(4), token);
                             ready();
                             client.startSync();
                         });
        QObject::connect(&client, &databaseclient::taskFailed, &app,
                         [](int, const QString &name, const QString &reason) {
                             std::fprintf(stderr, "failed %s: %s\n", qPrintable(name), qPrintable(reason));
                         });
        QObject::connect(&client, &databaseclient::syncStatus, &app, [&](int error, int left) {
            if (error != 0)
                app.exit(5);
            else if (left == 0 && !client.accessEmail().isEmpty())
                app.exit(client.failures().isEmpty() ? 0 : 6);
        });
        client.requestAccessToken(args.at(4), args.at(5));
        return app.exec();
    }
    return 2;
}
