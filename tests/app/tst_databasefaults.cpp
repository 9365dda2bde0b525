// A calibration database Korvan cannot use as it is: a damaged file is kept beside under a
// dated name and replaced; an unreadable one, a read-only one and one that another program
// holds are left alone and said, before and after a save; a second start gives way to the
// first. Each case checks that every file that was on disk before is still there with the
// same bytes, and reads what the user was told from the message box.
//
// File permissions bind nobody but an ordinary user, so run as root the test first gives
// its rights up.
#include <QAbstractButton>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "appsettings.h"
#include "calibrationfile.h"
#include "calibrationnaming.h"
#include "database.h"
#include "korvan.h"
#include "languagetexts.h"
#include "log.h"
#include "loglines.h"
#include "singleinstance.h"
#include "temporaryhome.h"

using namespace Qt::StringLiterals;

namespace {

QString g_root;

LogLines *g_log = nullptr; // the program's log lines

// Fresh settings that point the window at a fresh calibration folder; returns the folder.
QString freshFolders(const QString &name)
{
    const QString base = g_root + u'/' + name;
    const QString config = base + u"/config"_s;
    const QString calibrations = base + u"/calibrations"_s;
    QDir().mkpath(config);
    QDir().mkpath(calibrations);
    qputenv("KORVAN_CONFIG_DIR", config.toUtf8());
    QSettings(u"ZELVAR"_s, u"Korvan3"_s).clear();
    AppSettings settings;
    settings.calibrationFolder = calibrations;
    settings.language = u"en"_s;
    SettingsFile::write(config + u"/config.cfg"_s, settings, {});
    return calibrations;
}

KorvanOptions english()
{
    KorvanOptions options;
    options.language = u"en"_s;
    return options;
}

void writeClb(const QString &path, const QString &vehicle)
{
    QDir().mkpath(QFileInfo(path).path());
    calibrationfile file;
    file.setValue(QByteArrayLiteral("VehicleRegistrationNumber"), vehicle, 0);
    file.setValue(QByteArrayLiteral("OrderDate"), u"05.03.2026"_s, 1772668800);
    file.setValue(QByteArrayLiteral("modified"), u""_s, 1772668800);
    QVERIFY(file.save(path));
}

// A database with primary data (a customer, a card, a data-file time) and two calibrations.
void makeDatabase(const QString &folder)
{
    writeClb(folder + u"/2026_03/2026_03_05/a.clb"_s, u"A001AA77"_s);
    writeClb(folder + u"/2026_03/2026_03_05/b.clb"_s, u"B002BB77"_s);
    database store([folder] { return folder; }, nullptr, nullptr, u"fixture"_s);
    QCOMPARE(store.openReport().problem, database::OpenProblem::None);
    customerrecord customer;
    customer.CustomerName = u"Kept customer"_s;
    store.addCustomer(customer);
    store.addCard({u"RUD0000000001000"_s, u"Workshop"_s, u"Street 1"_s, u"Surname"_s, u"Name"_s});
    store.writeMiscFileTime(1772668800);
}

// Every file below folder, by relative path, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        files.insert(QDir(folder).relativeFilePath(path),
                     f.open(QIODevice::ReadOnly) ? f.readAll() : "unreadable");
    }
    return files;
}

// Every file of before is in after with the same bytes; renamed maps old to new names.
bool nothingLost(const QMap<QString, QByteArray> &before, const QMap<QString, QByteArray> &after,
                 const QMap<QString, QString> &renamed = {})
{
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString now = renamed.value(it.key(), it.key());
        if (after.value(now) != it.value()) {
            qWarning() << "lost or changed:" << it.key() << "as" << now;
            return false;
        }
    }
    return true;
}

int rowsOf(const QString &file, const QString &table)
{
    int count = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"inspect"_s);
        db.setDatabaseName(file);
        db.setConnectOptions(u"QSQLITE_OPEN_READONLY"_s);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(u"SELECT count(*) FROM "_s + table) && q.next())
                count = q.value(0).toInt();
        }
    }
    QSqlDatabase::removeDatabase(u"inspect"_s);
    return count;
}

// Another program holding the database under an exclusive lock (its own SQLite, not ours):
// for holdSeconds, or until its standard input closes when holdSeconds is negative.
class LockHolder
{
  public:
    bool start(const QString &file, double holdSeconds)
    {
        m_process.start(u"/usr/bin/python3"_s, {u"-c"_s,
                                                u"import sqlite3, sys, time\n"
                                                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                                "c.execute('BEGIN EXCLUSIVE')\n"
                                                "print('locked', flush=True)\n"
                                                "hold = float(sys.argv[2])\n"
                                                "time.sleep(hold) if hold >= 0 else sys.stdin.read()\n"
                                                "c.execute('COMMIT')\n"_s,
                                                file, QString::number(holdSeconds)});
        return m_process.waitForStarted() && m_process.waitForReadyRead(10000) &&
               m_process.readAllStandardOutput().startsWith("locked");
    }
    bool release()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(10000) && m_process.exitCode() == 0;
    }
    ~LockHolder()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

  private:
    QProcess m_process;
};

void setWritable(const QString &path, bool writable)
{
    QFileDevice::Permissions p = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    if (QFileInfo(path).isDir())
        p |= QFileDevice::ExeOwner | QFileDevice::ExeUser;
    if (writable)
        p |= QFileDevice::WriteOwner | QFileDevice::WriteUser;
    QFile::setPermissions(path, p);
}

// The message after a finished calibration, whose automatic save records the file.
QString saveAndMessage(Korvan &window)
{
    window.showMessageSLOT(u"$L_MSG_Error"_s, u"$MSG_OK"_s, 2, 0);
    QMessageBox *box = window.messageBox();
    const QString text = box ? box->text() : QString();
    if (box)
        box->buttons().last()->click();
    return text;
}

} // namespace

class tst_DatabaseFaults : public QObject
{
    Q_OBJECT

  private slots:
    void damagedFileIsKeptAndReplaced_data();
    void damagedFileIsKeptAndReplaced();
    void unreadableDatabaseIsLeftAlone();
    void unwritableDatabaseIsSaid_data();
    void unwritableDatabaseIsSaid();
    void heldDuringSave_data();
    void heldDuringSave();
    void heldAtStart();
    void secondInstanceGivesWay();
    void secondStartBringsTheFirstToFront();
};

void tst_DatabaseFaults::damagedFileIsKeptAndReplaced_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("cause"); // SQLite's words, in the message and the log
    QTest::newRow("random bytes") << u"random"_s << u"file is not a database"_s;
    QTest::newRow("cut short") << u"cut"_s << u"database disk image is malformed"_s;
}

void tst_DatabaseFaults::damagedFileIsKeptAndReplaced()
{
    QFETCH(QString, damage);
    QFETCH(QString, cause);
    const QString folder = freshFolders(u"damaged-"_s + damage);
    makeDatabase(folder);
    const QString file = folder + u"/korvan3.sqlite"_s;
    QFile db(file);
    if (damage == u"random") {
        QRandomGenerator random(20);
        QByteArray bytes(8192, Qt::Uninitialized);
        for (char &c : bytes)
            c = char(random.bounded(256));
        QVERIFY(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
        db.write(bytes);
        db.close();
    } else if (damage == u"cut") {
        QVERIFY(db.resize(db.size() / 2));
    }
    const QMap<QString, QByteArray> before = filesUnder(folder);
    g_log->lines.clear();

    QString kept;
    {
        Korvan window(english());
        const database::OpenReport &report = window.db()->openReport();
        QCOMPARE(report.problem, database::OpenProblem::Recovered);
        QCOMPARE(report.cause, cause);
        kept = report.keptFile;
        QVERIFY(QFileInfo(kept).fileName().startsWith(u"korvan3-damaged-"_s));
        QVERIFY(kept.endsWith(u".sqlite"_s));

        // Told once, in words: what happened, where the old file is, what was not carried over.
        QTRY_VERIFY(window.databaseMessage());
        const QString text = window.databaseMessage()->text();
        QVERIFY2(text.contains(QDir::toNativeSeparators(kept)), qPrintable(text));
        QVERIFY(text.contains(cause));
        QVERIFY(text.contains(u"Customer templates, workshop card records and the synchronisation times"_s));
        QVERIFY(text.contains(u"2 found"_s));
        QCOMPARE(window.databaseMessage()->icon(), QMessageBox::Warning);

        // The fresh database holds the re-indexed list, and saves are recorded again.
        QList<calibrationrecord> rows;
        window.db()->getCalibrations(rows);
        QCOMPARE(rows.size(), 2);
        window.databaseMessage()->buttons().first()->click();
        QTRY_VERIFY(!window.databaseMessage());
        QVERIFY(!saveAndMessage(window).contains(translate(u"$MSG_DB_ListNotUpdated"_s)));
        window.db()->getCalibrations(rows);
        QCOMPARE(rows.size(), 3);
    }
    const QString keptName = QFileInfo(kept).fileName();
    QVERIFY(nothingLost(before, filesUnder(folder), {{u"korvan3.sqlite"_s, keptName}}));
    QCOMPARE(rowsOf(file, u"customers"_s), 0); // not carried over, as the message says

    // The log names SQLite's cause, not a symptom of statements run on a broken file.
    const QString log = g_log->lines.join(u'\n');
    QVERIFY2(log.contains(cause), qPrintable(log));
    QVERIFY(!log.contains(u"Parameter count mismatch"_s));
}

// A file this user may not read is not damaged: it stays where it is, and the message names
// its owner and permissions instead of a kept copy.
void tst_DatabaseFaults::unreadableDatabaseIsLeftAlone()
{
    const QString folder = freshFolders(u"unreadable"_s);
    makeDatabase(folder);
    const QString file = folder + u"/korvan3.sqlite"_s;
    QVERIFY(QFile::setPermissions(file, QFileDevice::Permissions()));
    {
        Korvan window(english());
        const database::OpenReport &report = window.db()->openReport();
        QCOMPARE(report.problem, database::OpenProblem::NoAccess);
        QCOMPARE(report.access.block, database::AccessBlock::File);
        QCOMPARE(report.access.mode, u"--------- (0000)"_s);
        QTRY_VERIFY(window.databaseMessage());
        const QString text = window.databaseMessage()->text();
        QVERIFY2(text.contains(u"nothing was renamed or deleted"_s), qPrintable(text));
        QVERIFY2(text.contains(u"belongs to "_s + report.access.user), qPrintable(text));
        window.databaseMessage()->buttons().first()->click();
        // The calibration file is saved; the list is said to be behind.
        QVERIFY(saveAndMessage(window).contains(translate(u"$MSG_DB_ListNotUpdated"_s)));
        QVERIFY(QFile::exists(window.lastSavedCalibration()));
    }
    QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(QDir(folder).entryList({u"korvan3*"_s}, QDir::Files | QDir::Hidden),
             QStringList{u"korvan3.sqlite"_s});
    QCOMPARE(rowsOf(file, u"customers"_s), 1);
}

void tst_DatabaseFaults::unwritableDatabaseIsSaid_data()
{
    QTest::addColumn<bool>("folderReadOnly");
    QTest::newRow("read-only folder") << true;
    QTest::newRow("read-only file") << false;
}

void tst_DatabaseFaults::unwritableDatabaseIsSaid()
{
    QFETCH(bool, folderReadOnly);
    const QString folder = freshFolders(folderReadOnly ? u"readonly-folder"_s : u"readonly-file"_s);
    makeDatabase(folder);
    const QString file = folder + u"/korvan3.sqlite"_s;
    // Today's folder for the automatic save already exists, as after an earlier save today.
    QVERIFY(QDir().mkpath(calibrationnaming::autoSaveFolder(folder, QDate::currentDate())));
    const QMap<QString, QByteArray> before = filesUnder(folder);
    setWritable(folderReadOnly ? folder : file, false);

    QString saved;
    {
        Korvan window(english());
        QCOMPARE(window.db()->openReport().problem, database::OpenProblem::Unwritable);
        QTRY_VERIFY(window.databaseMessage());
        const QString text = window.databaseMessage()->text();
        QVERIFY2(text.contains(QDir::toNativeSeparators(file)), qPrintable(text));
        QVERIFY(text.contains(u"Nothing was renamed or deleted"_s));
        window.databaseMessage()->buttons().first()->click();

        // What the file still holds is shown.
        QList<customerrecord> customers;
        window.db()->getCustomers(customers);
        QCOMPARE(customers.size(), 1);

        // The calibration file is saved; the message says the list is behind.
        const QString message = saveAndMessage(window);
        QVERIFY2(message.contains(translate(u"$MSG_DB_ListNotUpdated"_s)), qPrintable(message));
        saved = window.lastSavedCalibration();
        QVERIFY(QFile::exists(saved));
    }
    setWritable(folderReadOnly ? folder : file, true);
    const QMap<QString, QByteArray> after = filesUnder(folder);
    QVERIFY(nothingLost(before, after));
    QCOMPARE(after.size(), before.size() + 1); // the saved file, nothing else
    QVERIFY(after.contains(QDir(folder).relativeFilePath(saved)));
}

void tst_DatabaseFaults::heldDuringSave_data()
{
    QTest::addColumn<double>("holdSeconds");
    QTest::addColumn<bool>("recorded");
    // Well inside the busy timeout: the save waits, and the row is written.
    QTest::newRow("brief") << 1.0 << true;
    QTest::newRow("past the busy timeout") << -1.0 << false;
}

void tst_DatabaseFaults::heldDuringSave()
{
    QFETCH(double, holdSeconds);
    QFETCH(bool, recorded);
    const QString folder = freshFolders(recorded ? u"held-brief"_s : u"held-long"_s);
    makeDatabase(folder);
    const QString file = folder + u"/korvan3.sqlite"_s;

    Korvan window(english());
    QCOMPARE(window.db()->openReport().problem, database::OpenProblem::None);
    const QMap<QString, QByteArray> before = filesUnder(folder);
    LockHolder holder;
    QVERIFY(holder.start(file, holdSeconds));
    const QString message = saveAndMessage(window);
    QCOMPARE(message.contains(translate(u"$MSG_DB_ListNotUpdatedBusy"_s)), !recorded);
    QVERIFY(QFile::exists(window.lastSavedCalibration()));
    QVERIFY(holder.release());

    QList<calibrationrecord> rows;
    window.db()->getCalibrations(rows);
    QCOMPARE(rows.size(), recorded ? 3 : 2);
    QList<customerrecord> customers;
    window.db()->getCustomers(customers);
    QCOMPARE(customers.size(), 1);
    QMap<QString, QByteArray> unchanged = before;
    if (recorded)
        unchanged.remove(u"korvan3.sqlite"_s); // it has gained the new row
    QVERIFY(nothingLost(unchanged, filesUnder(folder)));
}

void tst_DatabaseFaults::heldAtStart()
{
    const QString folder = freshFolders(u"held-at-start"_s);
    makeDatabase(folder);
    const QString file = folder + u"/korvan3.sqlite"_s;
    const QMap<QString, QByteArray> before = filesUnder(folder);
    LockHolder holder;
    QVERIFY(holder.start(file, -1));
    {
        Korvan window(english());
        QCOMPARE(window.db()->openReport().problem, database::OpenProblem::Busy);
        QTRY_VERIFY(window.databaseMessage());
        QVERIFY(window.databaseMessage()->text().contains(u"held by another program"_s));
    }
    QVERIFY(holder.release());
    QVERIFY(nothingLost(before, filesUnder(folder)));
    QCOMPARE(rowsOf(file, u"customers"_s), 1);
}

void tst_DatabaseFaults::secondInstanceGivesWay()
{
    const QString runtime = g_root + u"/runtime-inprocess"_s;
    SingleInstance first(runtime);
    QVERIFY(first.claim());
    QSignalSpy raised(&first, &SingleInstance::activationRequested);
    {
        SingleInstance second(runtime);
        QVERIFY(!second.claim());
        QVERIFY(second.activateRunning());
        QTRY_COMPARE(raised.count(), 1);
    }
    // The first keeps its place after the second has gone.
    SingleInstance third(runtime);
    QVERIFY(!third.claim());
}

// The executable: a second start exits and the first says its window came to the front; a
// first start that was killed leaves nothing that stops the next one.
void tst_DatabaseFaults::secondStartBringsTheFirstToFront()
{
    const QString program = qEnvironmentVariable("KORVAN_BINARY_DIR") + u"/bin/korvan"_s;
    if (!QFile::exists(program))
        QSKIP("korvan executable not built");
    const QString folder = freshFolders(u"second-start"_s);
    makeDatabase(folder);
    const QString runtime = g_root + u"/runtime-processes"_s;
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"XDG_RUNTIME_DIR"_s, runtime);
    const QString lock = runtime + u"/korvan.lock"_s;
    auto lockHolder = [&lock] {
        QFile f(lock);
        return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed().toLongLong() : 0;
    };
    auto startKorvan = [&env, &program](QProcess &p) {
        p.setProcessEnvironment(env);
        p.start(program, {});
        return p.waitForStarted();
    };

    const QMap<QString, QByteArray> before = filesUnder(folder);
    QProcess first;
    QVERIFY(startKorvan(first));
    QTRY_VERIFY_WITH_TIMEOUT(lockHolder() == first.processId(), 30000);
    QProcess second;
    QVERIFY(startKorvan(second));
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardError().contains("already running"));
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += first.readAllStandardError()).contains("brought to the front"), 30000);

    // A crash leaves the lock file and the socket behind.
    first.kill();
    QVERIFY(first.waitForFinished());
    QProcess third;
    QVERIFY(startKorvan(third));
    QTRY_VERIFY_WITH_TIMEOUT(lockHolder() == third.processId(), 30000);
    QProcess fourth;
    QVERIFY(startKorvan(fourth));
    QVERIFY(fourth.waitForFinished(30000));
    QCOMPARE(fourth.exitCode(), 0);
    said.clear();
    QTRY_VERIFY_WITH_TIMEOUT((said += third.readAllStandardError()).contains("brought to the front"), 30000);
    third.kill();
    QVERIFY(third.waitForFinished());
    QVERIFY(nothingLost(before, filesUnder(folder)));
}

int main(int argc, char **argv)
{
    // File permissions do not bind root: run the cases as nobody.
    if (!giveUpRoot())
        return 1;
    const TemporaryHome root;
    g_root = root.path();
    const QString runtime = root.path() + u"/xdg-runtime"_s;
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    QApplication app(argc, argv);
    LogLines collector;
    g_log = &collector;
    setLogWindow(&collector);
    tst_DatabaseFaults test;
    const int result = QTest::qExec(&test, argc, argv);
    setLogWindow(nullptr);
    return result;
}

#include "tst_databasefaults.moc"
