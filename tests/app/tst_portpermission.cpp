// A serial port this user may not open: the status line says what to do instead of "not
// connected": join the group that owns the device when that group may read and write it, or,
// for a device only its owner may open, install the package's udev rule. The device nodes are
// real pseudo-terminals that the test user cannot open: run as root, the test gives two of
// root's an owner, group and mode (0660 root:dialout, 0600 root:root) and runs itself again as
// "nobody" (setpriv); otherwise it takes its own rights on its pseudo-terminal away (only the
// owner case). KORVAN_SCREENSHOT_DIR: where to save the header as a picture in each language,
// for review.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvan.h"
#include "languagetexts.h"
#include "ui_korvan.h"
#include "temporaryhome.h"

class tst_PortPermission : public QObject
{
    Q_OBJECT
  private slots:
    void statusSaysWhatToDo_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QStringList>("saysNot");
        const QString groupPort = qEnvironmentVariable("KORVAN_TEST_PORT_GROUP");
        const QString ownerPort = qEnvironmentVariable("KORVAN_TEST_PORT_OWNER");
        const QString owner = QFileInfo(ownerPort).owner();
        const QString mode = QStringLiteral("%1").arg(modeOf(ownerPort), 4, 8, QLatin1Char('0'));
        for (const QString &language : {QStringLiteral("en"), QStringLiteral("ru")}) {
            if (!groupPort.isEmpty()) {
                const QString group = QFileInfo(groupPort).group();
                QTest::addRow("%s, group may open", qPrintable(language))
                    << language << groupPort
                    << QStringLiteral("$TEXT_ERROR_PORT_PERMISSION|%1|%2").arg(groupPort, group)
                    << QStringList{QStringLiteral("usermod -aG %1").arg(group)} << QStringList{"udev"};
            }
            QTest::addRow("%s, owner only", qPrintable(language))
                << language << ownerPort
                << QStringLiteral("$TEXT_ERROR_PORT_OWNER_ONLY|%1|%2|%3").arg(ownerPort, owner, mode)
                << QStringList{"70-korvan-adapter.rules", "/etc/udev/rules.d", mode}
                << QStringList{"usermod"};
        }
    }

    void statusSaysWhatToDo()
    {
        QFETCH(QString, language);
        QFETCH(QString, port);
        QFETCH(QString, hint);
        QFETCH(QStringList, says);
        QFETCH(QStringList, saysNot);
        KorvanOptions options;
        options.language = language;
        options.windowSize = QSize(1280, 720);
        Korvan window(options);
        window.resize(1280, 720);
        window.show();
        QLabel *status = window.form()->status_label;
        QVERIFY(window.noteDeniedPort(port));
        window.updateDeviceStatus();
        const QStringList parts = hint.split(QLatin1Char('|'));
        QString text = translate(parts.first());
        QVERIFY(!text.isEmpty());
        for (const QString &argument : parts.mid(1))
            text = text.arg(argument);
        QCOMPARE(status->text(), QStringLiteral("<font color=\"#600000\">%1</font>").arg(text));
        for (const QString &part : says)
            QVERIFY2(text.contains(part), qPrintable(text));
        for (const QString &part : saysNot)
            QVERIFY2(!text.contains(part), qPrintable(text));

        const QString shots = qEnvironmentVariable("KORVAN_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QApplication::processEvents(); // the header's layout follows the longer text
            const QString kind = parts.first().endsWith(QLatin1String("OWNER_ONLY"))
                                     ? QStringLiteral("owner")
                                     : QStringLiteral("group");
            QVERIFY(window.grab().save(
                shots + QStringLiteral("/%1-port-permission-%2.png").arg(language, kind), "PNG"));
        }
    }

  private:
    static uint modeOf(const QString &path)
    {
        struct stat info
        {
        };
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? uint(info.st_mode & 07777) : 0;
    }
};

namespace {

// Runs this program again as "nobody"; its exit status, or -1 when that is not possible.
int runAsNobody(char **argv)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return -1;
    const QByteArray self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toLocal8Bit();
    qputenv("KORVAN_TEST_DROPPED", "1");
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray tool = setpriv.toLocal8Bit();
        ::execl(tool.constData(), tool.constData(), "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                self.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

// A pseudo-terminal (its master kept open in *master) whose slave is given the group and mode.
QString preparedPty(int *master, gid_t group, mode_t mode, bool chownIt)
{
    *master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (*master < 0 || ::grantpt(*master) != 0 || ::unlockpt(*master) != 0)
        return {};
    const QString port = QString::fromLocal8Bit(::ptsname(*master));
    const QByteArray native = QFile::encodeName(port);
    if ((chownIt && ::chown(native.constData(), 0, group) != 0) || ::chmod(native.constData(), mode) != 0)
        return {};
    return port;
}

int main(int argc, char **argv)
{
    int groupMaster = -1;
    int ownerMaster = -1;
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("KORVAN_TEST_DROPPED")) {
        // root's nodes, which "nobody" may not open: one its group may, one only root may
        const struct group *dialout = ::getgrnam("dialout");
        const QString groupPort =
            dialout ? preparedPty(&groupMaster, dialout->gr_gid, 0660, true) : QString();
        const QString ownerPort = preparedPty(&ownerMaster, 0, 0600, true);
        if (ownerPort.isEmpty())
            return 1;
        qputenv("KORVAN_TEST_PORT_GROUP", groupPort.toLocal8Bit());
        qputenv("KORVAN_TEST_PORT_OWNER", ownerPort.toLocal8Bit());
        const int status = runAsNobody(argv);
        ::close(groupMaster);
        ::close(ownerMaster);
        if (status < 0) {
            fprintf(stderr, "SKIP: setpriv (util-linux) is needed to drop root rights\n");
            return 0;
        }
        return status;
    }
    if (!qEnvironmentVariableIsSet("KORVAN_TEST_PORT_OWNER")) {
        // not root: the user's own node with the owner's rights taken away
        const QString port = preparedPty(&ownerMaster, 0, 0, false);
        if (port.isEmpty())
            return 1;
        qputenv("KORVAN_TEST_PORT_OWNER", port.toLocal8Bit());
    }
    // Everything the window writes goes into a temporary home of this user.
    const TemporaryHome root(QDir::tempPath() + QStringLiteral("/korvan-port-XXXXXX"));
    qputenv("XDG_RUNTIME_DIR", root.path().toUtf8());
    qputenv("KORVAN_CONFIG_DIR", (root.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    tst_PortPermission test;
    const int status = QTest::qExec(&test, argc, argv);
    ::close(ownerMaster);
    return status;
}

#include "tst_portpermission.moc"
