// A serial port this user may not open: the status line says what to do (join the group
// that owns the device, then log in again) instead of "not connected". The device node is a
// real pseudo-terminal that the test user cannot open: run as root, the test runs itself
// again as "nobody" (setpriv) on a pseudo-terminal of root's; otherwise it takes its own
// rights on its pseudo-terminal away. KORVAN_SCREENSHOT_DIR: where to save the header as a
// picture in each language, for review.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>

#include <cstdlib>
#include <fcntl.h>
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
        QTest::newRow("en") << QStringLiteral("en");
        QTest::newRow("ru") << QStringLiteral("ru");
    }

    void statusSaysWhatToDo()
    {
        QFETCH(QString, language);
        const QString port = qEnvironmentVariable("KORVAN_TEST_PORT");
        const QString group = QFileInfo(port).group();
        QVERIFY(!group.isEmpty());
        KorvanOptions options;
        options.language = language;
        options.windowSize = QSize(1280, 720);
        Korvan window(options);
        window.resize(1280, 720);
        window.show();
        QLabel *status = window.form()->status_label;
        QVERIFY(window.noteDeniedPort(port));
        window.updateDeviceStatus();
        const QString hint = translate(QStringLiteral("$TEXT_ERROR_PORT_PERMISSION")).arg(port, group);
        QCOMPARE(status->text(), QStringLiteral("<font color=\"white\">%1</font>").arg(hint));
        QVERIFY(hint.contains(QStringLiteral("usermod -aG %1").arg(group)));

        const QString shots = qEnvironmentVariable("KORVAN_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QApplication::processEvents(); // the header's layout follows the longer text
            QVERIFY(window.grab().save(shots + QStringLiteral("/%1-port-permission.png").arg(language), "PNG"));
        }
    }
};

namespace {

// Runs this program again as "nobody"; its exit status, or -1 when that is not possible.
int runAsNobody(char **argv, const QString &port)
{
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (setpriv.isEmpty())
        return -1;
    const QByteArray self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath().toLocal8Bit();
    qputenv("KORVAN_TEST_PORT", port.toLocal8Bit());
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

int main(int argc, char **argv)
{
    // A pseudo-terminal whose slave side this user cannot open.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return 1;
    const QString port = QString::fromLocal8Bit(::ptsname(master));
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("KORVAN_TEST_DROPPED")) {
        const int status = runAsNobody(argv, port); // root's pty: "nobody" may not open it
        ::close(master);
        if (status < 0) {
            fprintf(stderr, "SKIP: setpriv (util-linux) is needed to drop root rights\n");
            return 0;
        }
        return status;
    }
    if (!qEnvironmentVariableIsSet("KORVAN_TEST_PORT")) {
        ::chmod(QFile::encodeName(port).constData(), 0);
        qputenv("KORVAN_TEST_PORT", port.toLocal8Bit());
    }
    // Everything the window writes goes into a temporary home of this user.
    const TemporaryHome root(QDir::tempPath() + QStringLiteral("/korvan-port-XXXXXX"));
    qputenv("XDG_RUNTIME_DIR", root.path().toUtf8());
    qputenv("KORVAN_CONFIG_DIR", (root.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    tst_PortPermission test;
    const int status = QTest::qExec(&test, argc, argv);
    ::close(master);
    return status;
}

#include "tst_portpermission.moc"
