// korvanctl db index FOLDER on a small calibration folder, as a user runs it.
#include "calibrationfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs the korvanctl binary that sits next to the test executable and checks its exit codes and
// printed counts.
class tst_dbcli final : public QObject
{
    Q_OBJECT

    static std::pair<int, QByteArray> korvanctl(const QStringList &args)
    {
        QProcess process;
        process.start(QCoreApplication::applicationDirPath() + u"/korvanctl"_s, args);
        // A timeout of 60 s or a crash returns -1, which no normal exit code of the tool matches.
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
            return {-1, {}};
        return {process.exitCode(), process.readAllStandardOutput()};
    }

    static void write(const QString &path, bool withVehicle)
    {
        // Creates the nested dated folders first, because save needs them to exist.
        QDir().mkpath(QFileInfo(path).path());
        calibrationfile file;
        if (withVehicle)
            file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), u"A1"_s, 0);
        file.setValue(QByteArrayLiteral("OrderDate"), u""_s, 100);
        file.setValue(QByteArrayLiteral("modified"), u""_s, 100);
        QVERIFY(file.save(path));
    }

  private slots:
    void index()
    {
        QTemporaryDir dir;
        write(dir.filePath(u"2026_01/2026_01_02/a.clb"_s), true);
        write(dir.filePath(u"2026_01/2026_01_03/b.clb"_s), true);
        // Has no VehicleRegistrationNumber, and the expected count of 2 leaves it out.
        write(dir.filePath(u"2026_01/2026_01_03/no-vehicle.clb"_s), false);
        // Sits one folder deep instead of two, and the expected count leaves it out too.
        write(dir.filePath(u"2026_01/too-shallow.clb"_s), true);

        // The first run creates the database (which indexes), the second re-indexes it.
        QCOMPARE(korvanctl({u"db"_s, u"index"_s, dir.path()}), std::make_pair(0, QByteArray("2\n")));
        QVERIFY(QFile::exists(dir.filePath(u"korvan3.sqlite"_s)));
        // Added after the first run, so the second run must count it: 2 + 1 = 3.
        write(dir.filePath(u"2026_02/2026_02_01/c.clb"_s), true);
        QCOMPARE(korvanctl({u"db"_s, u"index"_s, dir.path()}), std::make_pair(0, QByteArray("3\n")));

        // Exit code 1 for a folder that does not exist, and exit code 2 below when the folder
        // argument is missing.
        QCOMPARE(korvanctl({u"db"_s, u"index"_s, dir.filePath(u"missing"_s)}).first, 1);
        QCOMPARE(korvanctl({u"db"_s}).first, 2);
    }
};

QTEST_GUILESS_MAIN(tst_dbcli)
#include "tst_dbcli.moc"
