// The update checker against the update test server: what each version reply leads to, a
// silent check that finds nothing showing nothing, firmware downloads (saved under the
// name's last part, an older file replaced, an interrupted transfer leaving no firmware-looking
// file), the installer's signature check before the starter, cancel, and the progress bar.
#include "autoupdateroutine.h"
#include "installerstarter.h"
#include "languagetexts.h"
#include "updateserverprocess.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Records every starter call; starts nothing.
class RecordingStarter final : public InstallerStarter
{
public:
    bool startElevated(const QString &program, const QStringList &arguments) override
    {
        calls.append(QStringList{program} + arguments);
        QFile file(program);
        startedBytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        executable = QFileInfo(program).isExecutable();
        return succeed;
    }
    QList<QStringList> calls;
    QByteArray startedBytes;
    bool executable = false;
    bool succeed = true;
};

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
            shown.append(QString::fromLatin1(watched->metaObject()->className()) + u':' + watched->objectName());
        return false;
    }
};

// An Ed25519 key pair made for the test run (the maker's key stands in for it).
struct TestKey
{
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free};
    QString publicBase64() const
    {
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key.get(), raw, &length);
        return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), int(length)).toBase64());
    }
    QByteArray sign(const QByteArray &message) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char *>(message.constData()),
                       size_t(message.size()));
        return QByteArray(reinterpret_cast<const char *>(signature), int(length));
    }
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A resources file whose version (at offset 1188) is version, marked with fill.
QByteArray resources(int version, char fill)
{
    QByteArray bytes(1300, fill);
    bytes[1188] = char(version);
    bytes[1189] = bytes[1190] = bytes[1191] = 0;
    return bytes;
}

} // namespace

class tst_autoupdate final : public QObject
{
    Q_OBJECT

    std::unique_ptr<UpdateServerProcess> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_window;
    RecordingStarter m_starter;
    TestKey m_key;

    QString configFolder() const { return m_dir->filePath(u"config"_s); }
    QString firmwareFolder() const { return m_dir->filePath(u"firmware"_s); }

    autoupdateroutine *makeChecker(const QString &publicKey = {})
    {
        UpdateServers servers;
        servers.applicationServer = QUrl(m_server->baseUrl() + u"app/"_s);
        servers.firmwareServer = QUrl(m_server->baseUrl());
        servers.publicKey = publicKey.isNull() ? m_key.publicBase64() : publicKey;
        return new autoupdateroutine(m_window.get(), servers, configFolder(), firmwareFolder(), &m_starter);
    }

    // The boxes the checker left open on the window, by object name.
    QList<QMessageBox *> boxes(const QString &name) const
    {
        QList<QMessageBox *> found;
        for (QMessageBox *box : m_window->findChildren<QMessageBox *>(name))
            if (box->isVisible())
                found.append(box);
        return found;
    }
    QString boxText(const QString &name) const
    {
        const QList<QMessageBox *> found = boxes(name);
        return found.size() == 1 ? found.first()->text() : QString();
    }

    QStringList firmwareFiles() const { return QDir(firmwareFolder()).entryList(QDir::Files, QDir::Name); }

    bool requested(const QString &part)
    {
        for (const QString &target : m_server->requests())
            if (target.contains(part))
                return true;
        return false;
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_key.key);
        QCOMPARE(m_key.publicBase64().size(), 44);
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR")
                                    + u"/resources/languages/language_en.txt"_s));
    }

    void init()
    {
        m_server = std::make_unique<UpdateServerProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(configFolder()));
        QVERIFY(QDir().mkpath(firmwareFolder()));
        m_window = std::make_unique<QWidget>();
        m_window->resize(1200, 700);
        m_window->show();
        m_starter = RecordingStarter();
    }

    void cleanup()
    {
        m_window.reset(); // deletes the checker, its boxes and windows
        m_server.reset();
        m_dir.reset();
    }

    // Non-silent: what each first line of the version reply leads to.
    void versionReply_data()
    {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<bool>("firmwareChecked");
        QTest::addColumn<QString>("boxName");
        QTest::addColumn<QString>("textKey");
        QTest::newRow("3.4.120") << "3.4.120\n"_ba << true << u"autoupdate_message"_s
                                 << u"$L_update_lastversioninstalled"_s;
        QTest::newRow("3.4.121") << "3.4.121\n"_ba << false << u"autoupdate_question"_s << u"$L_update_updatefound"_s;
        QTest::newRow("3.4") << "3.4\n"_ba << false << u"autoupdate_message"_s << u"$L_update_cantgetversion"_s;
        QTest::newRow("no digits") << "Maintenance\n"_ba << false << u"autoupdate_message"_s
                                   << u"$L_update_cantgetversion"_s;
    }
    void versionReply()
    {
        QFETCH(QByteArray, version);
        QFETCH(bool, firmwareChecked);
        QFETCH(QString, boxName);
        QFETCH(QString, textKey);
        QVERIFY(m_server->put(u"version.txt"_s, version));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n"_ba));

        autoupdateroutine *checker = makeChecker();
        checker->startCheck(false);
        QVERIFY(checker->progressWindow() && checker->progressWindow()->isVisible());
        QTRY_COMPARE(boxes(boxName).size(), 1);
        QString expected = translate(textKey);
        if (expected.contains(u"%1"_s))
            expected = expected.arg(QString::fromLatin1(version).trimmed());
        QVERIFY(!expected.isEmpty());
        QCOMPARE(boxText(boxName), expected);
        QCOMPARE(requested(u"tachofirmware.php?v=120"_s), firmwareChecked);
        if (boxName == u"autoupdate_question")
            QVERIFY(!requested(u"getfile"_s)); // nothing downloaded before the answer
    }

    // A silent check that finds no new build and no new firmware (or cannot reach the
    // server at all) shows no window of any kind.
    void silentShowsNothing_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("nothing new") << QString();
        QTest::newRow("version refused") << u"fail GetKorvan refuse"_s;
        QTest::newRow("list unavailable") << u"fail tachofirmware status 500"_s;
    }
    void silentShowsNothing()
    {
        QFETCH(QString, failure);
        QVERIFY(writeFile(QDir(firmwareFolder()).filePath(u"miravoSkzi_1234312.od2"_s), "local"));
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n312\tmiravoSkzi_1234312.od2\n"_ba));
        if (!failure.isEmpty())
            QVERIFY(m_server->ok(failure));

        DialogWatch watch;
        QPointer<autoupdateroutine> checker = makeChecker();
        QSignalSpy ended(checker.data(), &autoupdateroutine::ended);
        QSignalSpy refreshed(checker.data(), &autoupdateroutine::firmwareDownloaded);
        checker->startCheck(true);
        QVERIFY(ended.wait(10000));
        QTRY_VERIFY(checker.isNull()); // deleted itself
        QCOMPARE(watch.shown.join(u','), QString());
        QCOMPARE(refreshed.count(), 0);
        QCOMPARE(firmwareFiles(), QStringList{u"miravoSkzi_1234312.od2"_s});
    }

    // Newer files are saved under the last part of their listed name; a newer file of a name
    // that exists replaces it; nothing with ".tmp" stays; the main window is told once.
    void firmwareSaved()
    {
        const QString folder = firmwareFolder();
        QVERIFY(writeFile(folder + u"/miravoSkzi_1234310.od2"_s, "old main"));
        QVERIFY(writeFile(folder + u"/tacho5res.tcr"_s, resources(5, 'o')));
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n"
                                                 "312\tv2/miravoSkzi_1234312.od2\n"
                                                 "6\ttacho5res.tcr\n"
                                                 "400\t..\\evil.od7\n"_ba));
        const QByteArray main(5000, 'M');
        QVERIFY(m_server->put(u"files/v2/miravoSkzi_1234312.od2"_s, main));
        QVERIFY(m_server->put(u"files/tacho5res.tcr"_s, resources(6, 'n')));

        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        QSignalSpy refreshed(checker, &autoupdateroutine::firmwareDownloaded);
        checker->startCheck(false);
        QVERIFY(ended.wait(15000));
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(firmwareFiles(), (QStringList{u"miravoSkzi_1234310.od2"_s, u"miravoSkzi_1234312.od2"_s,
                                               u"tacho5res.tcr"_s}));
        QCOMPARE(fileBytes(folder + u"/miravoSkzi_1234312.od2"_s), main);
        QCOMPARE(fileBytes(folder + u"/tacho5res.tcr"_s), resources(6, 'n'));
        QVERIFY(requested(u"/v2/miravoSkzi_1234312.od2"_s));
        QVERIFY(!requested(u"evil"_s));
        QCOMPARE(boxText(u"autoupdate_message"_s), translate(u"$L_update_lastversioninstalled"_s));
    }

    // A transfer that breaks leaves neither a ".tmp" file nor a file with a firmware name,
    // keeps the older file untouched, and says that the update could not be downloaded.
    void interruptedDownload_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("cut") << u"fail od2 cut 1000"_s;
        QTest::newRow("refused") << u"fail od2 refuse"_s;
        QTest::newRow("server error") << u"fail od2 status 500"_s;
    }
    void interruptedDownload()
    {
        QFETCH(QString, failure);
        const QString folder = firmwareFolder();
        QVERIFY(writeFile(folder + u"/miravoSkzi_1234310.od2"_s, "old main"));
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n312\tmiravoSkzi_1234312.od2\n"_ba));
        QVERIFY(m_server->put(u"files/miravoSkzi_1234312.od2"_s, QByteArray(5000, 'M')));
        QVERIFY(m_server->ok(failure));

        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        QSignalSpy refreshed(checker, &autoupdateroutine::firmwareDownloaded);
        checker->startCheck(true);
        QVERIFY(ended.wait(15000));
        QCOMPARE(firmwareFiles(), QStringList{u"miravoSkzi_1234310.od2"_s});
        QCOMPARE(fileBytes(folder + u"/miravoSkzi_1234310.od2"_s), "old main"_ba);
        QCOMPARE(refreshed.count(), 0);
        // Even a silent check says so.
        QCOMPARE(boxText(u"autoupdate_message"_s), translate(u"$L_update_cantupdate"_s));
    }

    // The installer runs only with the maker's signature; anything else is deleted and
    // reported as an installer that cannot be started.
    void installer_data()
    {
        QTest::addColumn<QString>("signature"); // good, other, none, nokey, startfails
        QTest::newRow("good signature") << u"good"_s;
        QTest::newRow("signature of other bytes") << u"other"_s;
        QTest::newRow("no signature") << u"none"_s;
        QTest::newRow("no key configured") << u"nokey"_s;
        QTest::newRow("start fails") << u"startfails"_s;
    }
    void installer()
    {
        QFETCH(QString, signature);
        const QByteArray package = QByteArray(20000, 'I') + "#!/bin/sh\n";
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.121\n"_ba));
        QVERIFY(m_server->put(u"installer"_s, package));
        if (signature == u"other")
            QVERIFY(m_server->put(u"installer.sig"_s, m_key.sign(package + "x")));
        else if (signature != u"none")
            QVERIFY(m_server->put(u"installer.sig"_s, m_key.sign(package)));
        m_starter.succeed = signature != u"startfails";

        autoupdateroutine *checker = makeChecker(signature == u"nokey" ? u""_s : QString());
        const QString installerPath = checker->installerPath();
        QSignalSpy started(checker, &autoupdateroutine::installerStarted);
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        checker->startCheck(true);
        QTRY_COMPARE(boxes(u"autoupdate_question"_s).size(), 1);
        QMessageBox *question = boxes(u"autoupdate_question"_s).first();
        QCOMPARE(question->buttons().size(), 2);
        QTest::mouseClick(question->buttons().at(0), Qt::LeftButton); // Yes comes first

        if (signature == u"good") {
            QVERIFY(started.wait(15000));
            QCOMPARE(m_starter.calls, (QList<QStringList>{{installerPath, u"--silent"_s}}));
            QCOMPARE(m_starter.startedBytes, package);
            QVERIFY(m_starter.executable);
            QCOMPARE(ended.count(), 0);
            return;
        }
        QVERIFY(ended.wait(15000));
        QCOMPARE(started.count(), 0);
        QCOMPARE(boxText(u"autoupdate_message"_s), translate(u"$L_update_cantstart"_s));
        QCOMPARE(boxes(u"autoupdate_message"_s).first()->icon(), QMessageBox::Critical);
        if (signature == u"startfails") {
            QCOMPARE(m_starter.calls.size(), 1);
        } else {
            QVERIFY(m_starter.calls.isEmpty());
            QVERIFY(!QFile::exists(installerPath));
        }
    }

    // Answering No (or closing the question) downloads nothing.
    void installerDeclined()
    {
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.121\n"_ba));
        QVERIFY(m_server->put(u"installer"_s, "package"_ba));
        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        checker->startCheck(true);
        QTRY_COMPARE(boxes(u"autoupdate_question"_s).size(), 1);
        boxes(u"autoupdate_question"_s).first()->reject();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!requested(u"getfile"_s));
        QVERIFY(!QFile::exists(checker->installerPath()));
    }

    // While a slow download runs, the bar follows the size when the server gives one and
    // stays still when it does not; cancelling removes the partial file.
    void progressAndCancel_data()
    {
        QTest::addColumn<bool>("sized");
        QTest::newRow("with a size") << true;
        QTest::newRow("without a size") << false;
    }
    void progressAndCancel()
    {
        QFETCH(bool, sized);
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n312\tmiravoSkzi_1234312.od2\n"_ba));
        QVERIFY(m_server->put(u"files/miravoSkzi_1234312.od2"_s, QByteArray(64 * 400, 'M')));
        QVERIFY(m_server->ok(u"fail od2 slow 50"_s));
        if (!sized)
            QVERIFY(m_server->ok(u"fail od2 nosize"_s));

        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        QSignalSpy refreshed(checker, &autoupdateroutine::firmwareDownloaded);
        checker->startCheck(false);
        const QString partial = firmwareFolder() + u"/miravoSkzi_1234312.od2.tmp"_s;
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(partial).size() >= 64 * 4, 15000);
        QProgressDialog *progress = checker->progressWindow();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(progress->maximum(), 1000);
        if (sized)
            QTRY_VERIFY(progress->value() > 0 && progress->value() < 1000);
        else
            QCOMPARE(progress->value(), 0);

        auto *cancelButton = progress->findChild<QPushButton *>();
        QVERIFY(cancelButton && cancelButton->isVisible());
        QCOMPARE(cancelButton->text(), translate(u"$L_Cancel"_s));
        QTest::mouseClick(cancelButton, Qt::LeftButton);
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!QFile::exists(partial));
        QCOMPARE(firmwareFiles(), QStringList());
        QCOMPARE(refreshed.count(), 0);
        QVERIFY(boxes(u"autoupdate_message"_s).isEmpty()); // the user asked for the end
    }
};

QTEST_MAIN(tst_autoupdate)
#include "tst_autoupdate.moc"
