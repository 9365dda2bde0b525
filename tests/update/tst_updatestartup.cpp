// The main window's update checks: the silent one at start-up (only with "checkforupdates"),
// which refreshes the firmware sets after a download, and the settings screen's "check now"
// with its progress window, which a second press does not duplicate.
#include "appsettings.h"
#include "autoupdateroutine.h"
#include "firmwarestore.h"
#include "korvan.h"
#include "korvanconf.h"
#include "temporaryhome.h"
#include "updateserverprocess.h"

#include <QApplication>
#include <QDialog>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QString g_root;

// Counts every dialog that is shown anywhere in the application.
class DialogWatch final : public QObject
{
  public:
    DialogWatch() { qApp->installEventFilter(this); }
    ~DialogWatch() override { qApp->removeEventFilter(this); }
    QStringList shown;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QDialog *>(watched))
            shown.append(QString::fromLatin1(watched->metaObject()->className()) + u':' +
                         watched->objectName());
        return false;
    }
};

} // namespace

class tst_updatestartup final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UpdateServerProcess> m_server;
    QString m_calibrations;

    // A data folder like the installation's whose korvan.conf sets the given [update] keys:
    // the other entries are links to the real data folder's.
    static bool installationWith(const QString &name, const QMap<QString, QString> &update)
    {
        const QString real = QCoreApplication::applicationDirPath() + u"/data"_s;
        const QString data = g_root + u"/data-"_s + name;
        QDir().mkpath(data);
        for (const QFileInfo &entry : QDir(real).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
            if (entry.fileName() != u"korvan.conf" &&
                !QFile::link(entry.absoluteFilePath(), data + u'/' + entry.fileName()))
                return false;
        }
        if (!QFile::copy(real + u"/korvan.conf"_s, data + u"/korvan.conf"_s))
            return false;
        QFile::setPermissions(data + u"/korvan.conf"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        {
            QSettings conf(data + u"/korvan.conf"_s, QSettings::IniFormat);
            for (auto it = update.cbegin(); it != update.cend(); ++it)
                conf.setValue(u"update/"_s + it.key(), it.value());
        }
        qputenv("KORVAN_DATA_DIR", data.toUtf8());
        return true;
    }

    // A fresh config folder and installation that point the update servers at the test server.
    bool prepare(const QString &name, int checkForUpdates)
    {
        const QString config = g_root + u"/config-"_s + name;
        m_calibrations = g_root + u"/calibrations-"_s + name;
        QDir().mkpath(config);
        qputenv("KORVAN_CONFIG_DIR", config.toUtf8());
        QSettings(u"ZELVAR"_s, u"Korvan3"_s).clear();
        if (!installationWith(name, {{u"application_server"_s, m_server->baseUrl()},
                                     {u"firmware_server"_s, m_server->baseUrl() + u"fw"_s}}))
            return false;
        korvanconf::reload();
        AppSettings settings;
        settings.calibrationFolder = m_calibrations;
        settings.checkForUpdates = checkForUpdates;
        return SettingsFile::write(config + u"/config.cfg"_s, settings, {});
    }

    bool versionRequested() { return m_server->requests().contains(u"/GetKorvan.php"_s); }

  private slots:
    void init()
    {
        m_server = std::make_unique<UpdateServerProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    }
    void cleanup() { m_server.reset(); }

    // Only the entry point's start-up check with the setting on asks the server.
    void startupCheck_data()
    {
        QTest::addColumn<int>("setting");
        QTest::addColumn<bool>("startup");
        QTest::addColumn<bool>("checks");
        QTest::newRow("setting on") << 1 << true << true;
        QTest::newRow("setting off") << 0 << true << false;
        QTest::newRow("screenshot run") << 1 << false << false;
    }
    void startupCheck()
    {
        QFETCH(int, setting);
        QFETCH(bool, startup);
        QFETCH(bool, checks);
        QVERIFY(prepare(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'), setting));
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n312\tmiravoSkzi_1234312.od2\n"_ba));
        QVERIFY(m_server->put(u"files/fw/miravoSkzi_1234312.od2"_s, QByteArray(3000, 'M')));

        KorvanOptions options;
        options.startupUpdateCheck = startup;
        Korvan window(options);
        // From here on (the check's replies come later; the database's own index window
        // may show while the window is built).
        DialogWatch watch;
        QCOMPARE(window.updater() != nullptr, checks);
        if (!checks) {
            // A check started now or queued for the event loop would ask before a request of
            // our own that is sent after the event loop ran: once ours is answered, the
            // server has seen only ours.
            QTest::qWait(0);
            QNetworkAccessManager network;
            QNetworkReply *marker = network.get(QNetworkRequest(QUrl(m_server->baseUrl() + u"marker"_s)));
            QSignalSpy answered(marker, &QNetworkReply::finished);
            QVERIFY(answered.wait(15000));
            marker->deleteLater();
            QCOMPARE(m_server->requests(), QStringList{u"/marker"_s});
            QVERIFY(window.updater() == nullptr);
            return;
        }
        QSignalSpy ended(window.updater(), &autoupdateroutine::ended);
        QVERIFY(ended.wait(15000));
        QVERIFY(window.updater() == nullptr);
        QVERIFY(versionRequested());
        QCOMPARE(watch.shown.join(u','), QString()); // silent
        // The new main file is in the firmware sets at once.
        QCOMPARE(window.firmware()->firmwareSets().value(2).mainVersion, 312);
        QCOMPARE(window.firmware()->firmwareSets().value(2).main, QByteArray(3000, 'M'));
    }

    // The user's own korvan.conf (writable by anything running as the user) may point the
    // firmware server elsewhere, but never the application server or the installer's key:
    // both decide what an administrator's approval runs as root.
    void userConfigCannotNameTheInstaller()
    {
        const QString config = g_root + u"/config-userconf"_s;
        QDir().mkpath(config);
        qputenv("KORVAN_CONFIG_DIR", config.toUtf8());
        const QString makerKey = QString::fromLatin1(QByteArray(32, 'k').toBase64());
        const QString otherKey = QString::fromLatin1(QByteArray(32, 'x').toBase64());
        QVERIFY(installationWith(u"userconf"_s, {{u"application_server"_s, u"http://127.0.0.1:1/maker/"_s},
                                                 {u"firmware_server"_s, u"http://127.0.0.1:1/firmware/"_s},
                                                 {u"public_key"_s, makerKey}}));
        {
            QSettings user(config + u"/korvan.conf"_s, QSettings::IniFormat);
            user.setValue(u"update/application_server"_s, u"http://127.0.0.1:2/other/"_s);
            user.setValue(u"update/public_key"_s, otherKey);
            user.setValue(u"update/firmware_server"_s, u"http://127.0.0.1:2/mirror/"_s);
        }
        korvanconf::reload();
        const UpdateServers servers = UpdateServers::fromSettings();
        QCOMPARE(servers.applicationServer, QUrl(u"http://127.0.0.1:1/maker/"_s));
        QCOMPARE(servers.publicKey, makerKey);
        QCOMPARE(servers.firmwareServer, QUrl(u"http://127.0.0.1:2/mirror/"_s));
        QVERIFY(QFileInfo(servers.installHelper).isExecutable());
    }

    void checkNowFromSettings()
    {
        QVERIFY(prepare(u"settings"_s, 0));
        // A slow version reply keeps the check running while the button is pressed again.
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba + QByteArray(64 * 10, '\n')));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n"_ba));
        QVERIFY(m_server->ok(u"fail GetKorvan slow 100"_s));

        Korvan window(KorvanOptions{});
        window.show();
        window.onSettingClick();
        auto *button = window.findChild<QPushButton *>(u"checkforupdatesnow"_s);
        QVERIFY(button && button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
        QPointer<autoupdateroutine> checker = window.updater();
        QVERIFY(checker);
        QVERIFY(checker->progressWindow() && checker->progressWindow()->isVisible());
        QCOMPARE(checker->progressWindow()->maximum(), 0); // busy while checking
        button->click(); // the progress window is modal: as if pressed once more before it showed
        QCOMPARE(window.updater(), checker.data());
        QCOMPARE(window.findChildren<QProgressDialog *>().size(), 1);

        QTRY_VERIFY_WITH_TIMEOUT(checker.isNull(), 15000);
        QVERIFY(window.updater() == nullptr);
        QCOMPARE(m_server->requests().count(u"/GetKorvan.php"_s), 1);
        const QList<QMessageBox *> boxes = window.findChildren<QMessageBox *>(u"autoupdate_message"_s);
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->icon(), QMessageBox::Information); // the latest version is installed
    }
};

int main(int argc, char **argv)
{
    // Everything the window writes goes into a temporary home.
    const TemporaryHome root;
    g_root = root.path();
    QApplication app(argc, argv);
    tst_updatestartup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatestartup.moc"
