// One calibration folder shared by two users of a workstation, each with a umask that keeps
// the other out of the files it creates. The first user's database must stay his, byte for
// byte, whatever the second user's start finds; the second user is told what stands in the
// way (owner, permissions, who he is) and how to fix it; and the first user's next start finds
// his records where they were.
//
// Permissions bind nobody but ordinary users, and only root can become two of them: run as
// root, the test runs the window in a child process of itself as "nobody" and as "daemon"
// and compares the files itself. Otherwise it skips.
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "appsettings.h"
#include "database.h"
#include "databasenotice.h"
#include "korvan.h"

using namespace Qt::StringLiterals;

namespace {

const char *const ChildSwitch = "--open-as-this-user";

struct User
{
    QString name;
    uid_t uid = 0;
    gid_t gid = 0;
};

bool lookUp(const char *name, User &user)
{
    const passwd *entry = ::getpwnam(name);
    if (!entry)
        return false;
    user = {QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, entry->pw_gid};
    return true;
}

// What one start of the window found, as the child process reports it.
struct Start
{
    int exitCode = -1;
    int problem = -1;
    int customers = -1;
    QString message;
    QString errors; // the child's standard error, for a failure's description
};

// Every file below folder, by relative path, with its bytes (root reads them all).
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

void chownTree(const QString &path, const User &user)
{
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    ::chown(QFile::encodeName(path).constData(), user.uid, user.gid);
    while (it.hasNext())
        ::chown(QFile::encodeName(it.next()).constData(), user.uid, user.gid);
}

// The child: starts the window on the calibration folder of its settings, answers what it
// found and, when asked, adds a customer as a user at work would.
int childMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    KorvanOptions options;
    options.language = u"en"_s;
    Korvan window(options);
    const database::OpenReport &report = window.db()->openReport();
    const bool toldSomething = !databasenotice::openText(report).isEmpty();
    for (int i = 0; i < 200 && toldSomething && !window.databaseMessage(); ++i)
        QTest::qWait(20); // the message is posted when the window has started
    const qsizetype add = args.indexOf(u"--add-customer"_s);
    if (add > 0 && add + 1 < args.size()) {
        customerrecord customer;
        customer.CustomerName = args.at(add + 1);
        window.db()->addCustomer(customer);
    }
    QList<customerrecord> customers;
    window.db()->getCustomers(customers);
    QTextStream out(stdout);
    out << "problem " << int(report.problem) << "\n";
    out << "customers " << customers.size() << "\n";
    out << "message "
        << (window.databaseMessage() ? window.databaseMessage()->text().toUtf8().toBase64() : QByteArray())
        << "\n";
    return 0;
}

} // namespace

class tst_DatabaseUsers : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    User m_first;
    User m_second;

    // A home and settings of this user's own that point at the shared calibration folder.
    QProcessEnvironment homeOf(const User &user, const QString &tag, const QString &calibrations)
    {
        const QString home = m_root.path() + u'/' + tag + u'-' + user.name;
        const QString config = home + u"/config"_s;
        QDir().mkpath(config);
        QDir().mkpath(home + u"/runtime"_s);
        AppSettings settings;
        settings.calibrationFolder = calibrations;
        settings.language = u"en"_s;
        SettingsFile::write(config + u"/config.cfg"_s, settings, {});
        chownTree(home, user);
        ::chmod(QFile::encodeName(home + u"/runtime"_s).constData(), 0700);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, home);
        env.insert(u"XDG_CONFIG_HOME"_s, home + u"/xdg-config"_s);
        env.insert(u"XDG_DATA_HOME"_s, home + u"/xdg-data"_s);
        env.insert(u"XDG_CACHE_HOME"_s, home + u"/xdg-cache"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home + u"/runtime"_s);
        env.insert(u"KORVAN_CONFIG_DIR"_s, config);
        return env;
    }

    // One start of the window as user, with the given umask.
    Start startAs(const User &user, mode_t mask, const QString &tag, const QString &calibrations,
                  const QString &addCustomer = {})
    {
        QProcess child;
        child.setProcessEnvironment(homeOf(user, tag, calibrations));
        const uid_t uid = user.uid;
        const gid_t gid = user.gid;
        child.setChildProcessModifier([uid, gid, mask] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
            ::umask(mask);
        });
        QStringList args{QString::fromLatin1(ChildSwitch)};
        if (!addCustomer.isEmpty())
            args << u"--add-customer"_s << addCustomer;
        child.start(QCoreApplication::applicationFilePath(), args);
        Start start;
        if (!child.waitForFinished(60000))
            return start;
        start.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
        start.errors = QString::fromLocal8Bit(child.readAllStandardError()).right(2000);
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("problem "))
                start.problem = line.mid(8).toInt();
            else if (line.startsWith("customers "))
                start.customers = line.mid(10).toInt();
            else if (line.startsWith("message "))
                start.message = QString::fromUtf8(QByteArray::fromBase64(line.mid(8)));
        }
        return start;
    }

  private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("two users need root to switch between them");
        if (!lookUp("nobody", m_first) || !lookUp("daemon", m_second))
            QSKIP("the users \"nobody\" and \"daemon\" are needed");
        QVERIFY(m_root.isValid());
        // Both users must reach their homes and the shared folder below the temporary folder.
        QVERIFY(::chmod(QFile::encodeName(m_root.path()).constData(), 0755) == 0);
    }

    void otherUsersDatabaseIsLeftAlone_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("problem");    // what the second user's start finds
        QTest::addColumn<QString>("mode");   // the first user's file as the message names it
        QTest::addColumn<QString>("advice"); // a piece of the fix the message gives
        QTest::newRow("umask 077: not readable for the other")
            << 077 << int(database::OpenProblem::NoAccess) << u"rw------- (0600)"_s << u"chmod 660"_s;
        QTest::newRow("umask 022: readable, not writable for the other")
            << 022 << int(database::OpenProblem::Unwritable) << u"rw-r--r-- (0644)"_s << u"chmod 660"_s;
    }

    void otherUsersDatabaseIsLeftAlone()
    {
        QFETCH(int, mask);
        QFETCH(int, problem);
        QFETCH(QString, mode);
        QFETCH(QString, advice);
        const QString tag = QString::number(mask, 8);
        // A folder every user of the workstation may write into, as a shared one is.
        const QString shared = m_root.path() + u"/shared-"_s + tag;
        QVERIFY(QDir().mkpath(shared));
        QVERIFY(::chmod(QFile::encodeName(shared).constData(), 0777) == 0);
        const QString file = shared + u"/korvan3.sqlite"_s;

        // The first user starts, creates the database and keeps a customer in it.
        Start first = startAs(m_first, mode_t(mask), tag, shared, u"Customer of the first user"_s);
        QVERIFY2(first.exitCode == 0, qPrintable(first.errors));
        QCOMPARE(first.problem, int(database::OpenProblem::None));
        QCOMPARE(first.customers, 1);
        struct stat info;
        QVERIFY(::stat(QFile::encodeName(file).constData(), &info) == 0);
        QCOMPARE(info.st_uid, m_first.uid);
        const QMap<QString, QByteArray> before = filesUnder(shared);
        QVERIFY(before.contains(u"korvan3.sqlite"_s));

        // The second user, twice: nothing on disk changes, and the message says who owns the
        // file, its permissions, who is asking and what to do.
        for (int round = 0; round < 2; ++round) {
            const Start second = startAs(m_second, mode_t(mask), tag, shared);
            QVERIFY2(second.exitCode == 0, qPrintable(second.errors));
            QCOMPARE(second.problem, problem);
            QCOMPARE(filesUnder(shared), before);
            const QString &text = second.message;
            QVERIFY2(text.contains(file), qPrintable(text));
            QVERIFY2(text.contains(u"belongs to "_s + m_first.name), qPrintable(text));
            QVERIFY2(text.contains(mode), qPrintable(text));
            QVERIFY2(text.contains(u"Korvan runs as "_s + m_second.name), qPrintable(text));
            QVERIFY2(text.contains(advice), qPrintable(text));
            QVERIFY2(text.contains(u"nothing was renamed or deleted"_s, Qt::CaseInsensitive),
                     qPrintable(text));
        }

        // The first user's next start finds the database as he left it.
        first = startAs(m_first, mode_t(mask), tag, shared);
        QVERIFY2(first.exitCode == 0, qPrintable(first.errors));
        QCOMPARE(first.problem, int(database::OpenProblem::None));
        QCOMPARE(first.customers, 1);
        QCOMPARE(first.message, QString());
        const QStringList databases = QDir(shared).entryList({u"korvan3*"_s}, QDir::Files | QDir::Hidden);
        QCOMPARE(databases, QStringList{u"korvan3.sqlite"_s});
    }
};

int main(int argc, char **argv)
{
    if (argc >= 2 && qstrcmp(argv[1], ChildSwitch) == 0)
        return childMain(argc, argv);
    QApplication app(argc, argv);
    tst_DatabaseUsers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_databaseusers.moc"
