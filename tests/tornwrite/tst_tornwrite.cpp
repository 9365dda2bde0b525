// Torn-write safety: each save path runs in a child process (tornwrite_helper) that is killed
// with SIGKILL at a random moment, many times. Afterwards the file is always exactly the old
// or the new content, never a mixture or a stub, and the database passes its integrity check
// with every row of one transaction or of the other. Prints the kills and how many of them
// caught a save in the middle (by the helper's marks around each save, or the ".tmp" file of
// a firmware download left behind). A synchronisation killed while it downloads many files
// leaves only whole files, indexed by the next one.
#include "calibrationfile.h"
#include "syncserverprocess.h"
#include "updateserverprocess.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Files in dir other than the expected ones: what an interrupted save left behind.
QStringList leftovers(const QString &dir, const QStringList &expected)
{
    QStringList found;
    for (const QString &name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (!expected.contains(name))
            found << name;
    return found;
}

} // namespace

class TornWriteTest : public QObject
{
    Q_OBJECT

    QString m_helper;
    QRandomGenerator m_random{QRandomGenerator::securelySeeded()};

    // Starts the helper, waits for "ready", kills it after a random pause of 0..maxMs ms
    // (unless it ended by itself first). False when the helper did not get ready. *inSave
    // tells whether the helper's last mark was the start of a save ("s" without its "e").
    bool runAndKill(const QStringList &args, int maxMs, bool *ended = nullptr, bool *inSave = nullptr)
    {
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        helper.start(m_helper, args);
        if (!helper.waitForStarted(10000))
            return false;
        while (!helper.canReadLine()) {
            if (!helper.waitForReadyRead(20000)) {
                helper.kill();
                helper.waitForFinished(5000);
                return false;
            }
        }
        const int pause = int(m_random.bounded(maxMs + 1));
        const bool finished = helper.waitForFinished(pause == 0 ? 1 : pause);
        if (!finished)
            ::kill(pid_t(helper.processId()), SIGKILL);
        helper.waitForFinished(10000);
        if (ended)
            *ended = finished;
        if (inSave)
            *inSave = helper.readAll().trimmed().endsWith('s');
        return true;
    }

    // midWrite -1: not observable for that path.
    static void report(const char *path, int kills, int midWrite)
    {
        const QByteArray mid = midWrite < 0 ? QByteArrayLiteral("n/a") : QByteArray::number(midWrite);
        std::printf("%-10s kills: %4d   inside a save: %4s   old-or-new held: yes\n", path, kills,
                    mid.constData());
        std::fflush(stdout);
    }

  private slots:
    void initTestCase()
    {
        m_helper = QCoreApplication::applicationDirPath() + QStringLiteral("/tornwrite_helper");
        QVERIFY2(QFile::exists(m_helper), qPrintable(m_helper));
    }

    // .clb and config.cfg: the helper saves A, B, A, ... for ever; the file is A or B. (The
    // temporary file of a save is anonymous on Linux, so a killed save leaves nothing behind;
    // the helper's marks tell which kills caught one in the middle.)
    void fileSaves_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("target");
        QTest::newRow("clb") << QStringLiteral("clb") << QStringLiteral("target.clb");
        QTest::newRow("config") << QStringLiteral("config") << QStringLiteral("config.cfg");
    }
    void fileSaves()
    {
        QFETCH(QString, mode);
        QFETCH(QString, target);
        QTemporaryDir dir;
        const QString path = dir.filePath(target);
        int kills = 0, midWrite = 0;
        QByteArray a, b;
        for (int round = 0; round < 100; ++round) {
            bool inSave = false;
            QVERIFY(runAndKill({mode, dir.path()}, 60, nullptr, &inSave));
            ++kills;
            midWrite += inSave ? 1 : 0;
            if (a.isEmpty()) {
                a = readAll(dir.filePath(QStringLiteral("a.ref")));
                b = readAll(dir.filePath(QStringLiteral("b.ref")));
                QVERIFY(a.size() > 1000000 && b.size() == a.size() && a != b);
            }
            if (!QFile::exists(path))
                continue; // killed before the first save finished: there was no old file
            const QByteArray now = readAll(path);
            QVERIFY2(now == a || now == b, qPrintable(QStringLiteral("round %1: %2 of %3 bytes is neither")
                                                          .arg(round)
                                                          .arg(target)
                                                          .arg(now.size())));
            for (const QString &name :
                 leftovers(dir.path(), {target, QStringLiteral("a.ref"), QStringLiteral("b.ref")}))
                QFile::remove(
                    dir.filePath(name)); // a named temporary, where the file system has no anonymous ones
        }
        report(qPrintable(mode), kills, midWrite);
    }

    // The database: every kill leaves it whole, with the 300 rows of one transaction or the
    // 150 of the other.
    void databaseTransaction()
    {
        QTemporaryDir dir;
        QProcess seed;
        seed.start(m_helper, {QStringLiteral("seed"), dir.path()});
        QVERIFY(seed.waitForFinished(30000));
        QCOMPARE(seed.exitCode(), 0);
        const QString file = dir.filePath(QStringLiteral("korvan3.sqlite"));
        QVERIFY(QFile::exists(file));
        int kills = 0, midWrite = 0;
        for (int round = 0; round < 100; ++round) {
            bool inSave = false;
            QVERIFY(runAndKill({QStringLiteral("database"), dir.path()}, 60, nullptr, &inSave));
            ++kills;
            midWrite += inSave ? 1 : 0; // a hot journal then: the next opening rolls it back
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
                db.setDatabaseName(file);
                QVERIFY(db.open());
                QSqlQuery q(db);
                QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
                QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
                // Texts are stored in Base64: card numbers "A..." begin "QT", "B..." begin "Qj".
                QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*), COUNT(DISTINCT substr(cardnumber, 1, 2)), "
                                              "MIN(substr(cardnumber, 1, 2)) FROM cardcalibrations")) &&
                        q.next());
                const int rows = q.value(0).toInt();
                const QString tag = q.value(2).toString();
                QVERIFY2(
                    (rows == 300 && tag == QLatin1String("QT")) ||
                        (rows == 150 && tag == QLatin1String("Qj")),
                    qPrintable(QStringLiteral("round %1: %2 rows, tag %3").arg(round).arg(rows).arg(tag)));
                QCOMPARE(q.value(1).toInt(), 1);
                db.close();
            }
            QSqlDatabase::removeDatabase(QStringLiteral("check"));
        }
        report("database", kills, midWrite);
    }

    // A firmware download: the firmware's name holds nothing or the whole image.
    void firmwareDownload()
    {
        UpdateServerProcess server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QByteArray image(4 << 20, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 7 + i / 4096);
        QVERIFY(server.put(QStringLiteral("firmware.txt"), "TachoFirmware:\n400\tmiravoSkzi_1234400.od7\n"));
        QVERIFY(server.put(QStringLiteral("files/miravoSkzi_1234400.od7"), image));
        const QString name = QStringLiteral("miravoSkzi_1234400.od7");
        int kills = 0, midWrite = 0;
        for (int round = 0; round < 40; ++round) {
            QTemporaryDir dir;
            bool ended = false;
            QVERIFY(runAndKill({QStringLiteral("firmware"), dir.path(), server.baseUrl()}, 250, &ended));
            if (!ended)
                ++kills;
            if (QFile::exists(dir.filePath(name)))
                QVERIFY2(readAll(dir.filePath(name)) == image,
                         qPrintable(QStringLiteral("round %1: torn image").arg(round)));
            else
                QVERIFY(!ended); // a download left to finish saves the image
            if (QFile::exists(dir.filePath(name + QStringLiteral(".tmp"))))
                ++midWrite;
        }
        report("firmware", kills, midWrite);
    }

    // A sync download over an older local copy: the file is the old copy or the downloaded one.
    void syncDownload()
    {
        SyncServerProcess server({QStringLiteral("u@example.net:secret")});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        const QString name = QStringLiteral("2026_01/2026_01_02/a.clb");
        QByteArray fresh;
        for (int i = 0; i < 20000; ++i)
            fresh += "Key" + QByteArray::number(i) + '\0' + QByteArray::number(i) + '\0' + "new value " +
                     QByteArray::number(i) + '\0';
        const int id = server.put(name, 2000000000, 0, fresh);
        QVERIFY(id >= 0);
        const QByteArray old("old copy, whole");
        int kills = 0;
        for (int round = 0; round < 40; ++round) {
            QTemporaryDir dir;
            QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("2026_01/2026_01_02")));
            const QString path = dir.filePath(name);
            {
                QFile file(path);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(old);
            }
            bool ended = false;
            QVERIFY(runAndKill({QStringLiteral("sync"), dir.path(), server.url().toString(),
                                QStringLiteral("u@example.net"), QStringLiteral("secret"), name,
                                QString::number(id)},
                               150, &ended));
            if (!ended)
                ++kills;
            const QByteArray now = readAll(path);
            QVERIFY2(now == old || now == fresh,
                     qPrintable(QStringLiteral("round %1: %2 bytes").arg(round).arg(now.size())));
            if (ended)
                QCOMPARE(now, fresh);
        }
        // The download is saved through an anonymous temporary file in one short step after the
        // transfer: which kills caught that step cannot be seen from outside.
        report("sync", kills, -1);
    }

    // A synchronisation that downloads many files, killed at random: the downloads are put in
    // place and indexed in batches. Every file in the folder is then whole (the service's
    // bytes), every index row names such a file, and the next synchronisation leaves all of
    // them in place and indexed.
    void syncDownloadBatches()
    {
        const QString user = QStringLiteral("u@example.net"), password = QStringLiteral("secret");
        SyncServerProcess server({user + u':' + password});
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QMap<QString, QByteArray> files;
        for (int n = 0; n < 60; ++n) {
            const QString name = QStringLiteral("2026_01/2026_01_%1/f%2.clb").arg(n % 5 + 10).arg(n);
            calibrationfile file;
            for (int i = 0; i < 2000; ++i)
                file.setValue(QByteArrayLiteral("Key") + QByteArray::number(i),
                              QStringLiteral("value %1 of file %2").arg(i).arg(n), i + n);
            file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), QStringLiteral("A %1 BC").arg(n),
                          0);
            file.setValue(QByteArrayLiteral("OrderDate"), QString(), 1767225600 + n);
            file.setValue(QByteArrayLiteral("modified"), QString(), 1000 + n);
            const QByteArray bytes = file.toBytes();
            QVERIFY(server.put(name, 1000 + n, 0, bytes) > 0);
            files.insert(name, bytes);
        }
        const QStringList args{server.url().toString(), user, password};

        int kills = 0, partlyIndexed = 0;
        for (int round = 0; round < 12; ++round) {
            QTemporaryDir dir;
            bool ended = false;
            QVERIFY(runAndKill(QStringList{QStringLiteral("syncall"), dir.path()} + args, 1500, &ended));
            if (!ended)
                ++kills;
            const QStringList present = calibrationFiles(dir.path());
            for (const QString &name : present)
                QVERIFY2(readAll(dir.filePath(name)) == files.value(name),
                         qPrintable(QStringLiteral("round %1: %2 is torn").arg(round).arg(name)));
            const QStringList rows = indexRows(dir.filePath(QStringLiteral("korvan3.sqlite")));
            for (const QString &name : rows)
                QVERIFY2(
                    present.contains(name),
                    qPrintable(QStringLiteral("round %1: row %2 without its file").arg(round).arg(name)));
            partlyIndexed += rows.size() < present.size() ? 1 : 0;

            // The next synchronisation puts everything in place and in the index.
            QProcess next;
            next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            next.start(m_helper, QStringList{QStringLiteral("syncall"), dir.path()} + args);
            QVERIFY(next.waitForFinished(120000));
            QCOMPARE(next.exitCode(), 0);
            QCOMPARE(calibrationFiles(dir.path()), QStringList(files.keys()));
            for (auto it = files.cbegin(); it != files.cend(); ++it)
                QVERIFY(readAll(dir.filePath(it.key())) == it.value());
            QCOMPARE(indexRows(dir.filePath(QStringLiteral("korvan3.sqlite"))), QStringList(files.keys()));
        }
        std::printf("sync batches: kills: %d   files in place but not yet indexed: %d rounds\n", kills,
                    partlyIndexed);
        std::fflush(stdout);
    }

  private:
    // The calibration files below dir (relative names, sorted).
    static QStringList calibrationFiles(const QString &dir)
    {
        QStringList names;
        QDirIterator it(dir, {QStringLiteral("*.clb")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            names << QDir(dir).relativeFilePath(it.next());
        names.sort();
        return names;
    }

    // The file names of the calibration index (sorted); texts are stored in Base64.
    static QStringList indexRows(const QString &file)
    {
        QStringList names;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
            db.setDatabaseName(file);
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec(QStringLiteral("SELECT filename FROM calibrations")))
                    while (q.next())
                        names << QString::fromUtf8(QByteArray::fromBase64(q.value(0).toString().toLatin1()));
                db.close();
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("rows"));
        names.sort();
        return names;
    }
};

QTEST_GUILESS_MAIN(TornWriteTest)
#include "tst_tornwrite.moc"
