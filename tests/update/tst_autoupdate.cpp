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
#include <QProcess>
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
        QFile file(arguments.value(0));
        startedBytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        QFile signatureFile(arguments.value(1));
        signature = signatureFile.open(QIODevice::ReadOnly) ? signatureFile.readAll() : QByteArray();
        return succeed;
    }
    QList<QStringList> calls;
    QByteArray startedBytes;
    QByteArray signature;
    bool succeed = true;
};

// Runs what it is given as pkexec would, only without the elevation, and waits for it; first,
// as another program of the user could, it may put other bytes into the installer file that
// Korvan has just checked.
class ExecutingStarter final : public InstallerStarter
{
  public:
    bool startElevated(const QString &program, const QStringList &arguments) override
    {
        if (!swapTo.isEmpty()) {
            const QString installer = arguments.value(0).endsWith(u".run"_s) ? arguments.value(0) : program;
            QFile file(installer);
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(swapTo);
            file.close();
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        if (!process.waitForFinished(30000))
            return false;
        exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        errors = process.readAllStandardError();
        return true;
    }
    QByteArray swapTo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int exitCode = -1;
    QByteArray errors;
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
            shown.append(QString::fromLatin1(watched->metaObject()->className()) + u':' +
                         watched->objectName());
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
        EVP_DigestSign(context.get(), signature, &length,
                       reinterpret_cast<const unsigned char *>(message.constData()), size_t(message.size()));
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

    autoupdateroutine *makeChecker(const QString &publicKey = {}, InstallerStarter *starter = nullptr)
    {
        UpdateServers servers;
        servers.applicationServer = QUrl(m_server->baseUrl() + u"app/"_s);
        servers.firmwareServer = QUrl(m_server->baseUrl());
        servers.publicKey = publicKey.isNull() ? m_key.publicBase64() : publicKey;
        servers.installHelper = QCoreApplication::applicationDirPath() + u"/korvan-install-update"_s;
        return new autoupdateroutine(m_window.get(), servers, configFolder(), firmwareFolder(),
                                     starter ? starter : &m_starter);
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
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    u"/resources/languages/language_en.txt"_s));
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
        QTest::newRow("3.4.121") << "3.4.121\n"_ba << false << u"autoupdate_question"_s
                                 << u"$L_update_updatefound"_s;
        QTest::newRow("3.4") << "3.4\n"_ba << false << u"autoupdate_message"_s
                             << u"$L_update_cantgetversion"_s;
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
        QCOMPARE(firmwareFiles(),
                 (QStringList{u"miravoSkzi_1234310.od2"_s, u"miravoSkzi_1234312.od2"_s, u"tacho5res.tcr"_s}));
        QCOMPARE(fileBytes(folder + u"/miravoSkzi_1234312.od2"_s), main);
        QCOMPARE(fileBytes(folder + u"/tacho5res.tcr"_s), resources(6, 'n'));
        QVERIFY(requested(u"/v2/miravoSkzi_1234312.od2"_s));
        QVERIFY(!requested(u"evil"_s));
        QCOMPARE(boxText(u"autoupdate_message"_s), translate(u"$L_update_lastversioninstalled"_s));
    }

    // A list with Windows line ends, one entry the server does not have, and one file name
    // under two paths (the newer listed first): the others are saved all the same, the older
    // of the two never replaces the newer, and even a silent check names the failed entry
    // and both paths.
    void firmwareListFaults()
    {
        const QString folder = firmwareFolder();
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\r\n"
                                                 "312\tmissing/miravoSkzi_1234312.od2\r\n"
                                                 "7\tnew/tacho5res.tcr\r\n"
                                                 "5\told/tacho5res.tcr\r\n"
                                                 "400\tmiravoSkzi_1234400.od7\r\n"_ba));
        QVERIFY(m_server->put(u"files/new/tacho5res.tcr"_s, resources(7, 'n')));
        QVERIFY(m_server->put(u"files/old/tacho5res.tcr"_s, resources(5, 'o')));
        QVERIFY(m_server->put(u"files/miravoSkzi_1234400.od7"_s, "od7 image"_ba));

        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        QSignalSpy refreshed(checker, &autoupdateroutine::firmwareDownloaded);
        checker->startCheck(true);
        QVERIFY(ended.wait(15000));
        QCOMPARE(refreshed.count(), 1);
        QCOMPARE(firmwareFiles(), (QStringList{u"miravoSkzi_1234400.od7"_s, u"tacho5res.tcr"_s}));
        QCOMPARE(fileBytes(folder + u"/tacho5res.tcr"_s), resources(7, 'n'));
        QCOMPARE(fileBytes(folder + u"/miravoSkzi_1234400.od7"_s), "od7 image"_ba);
        QVERIFY(!requested(u"old/tacho5res.tcr"_s));
        const QString text = boxText(u"autoupdate_message"_s);
        QVERIFY2(text.startsWith(translate(u"$L_update_firmwarefailed"_s).section(u'%', 0, 0)),
                 qPrintable(text));
        QVERIFY2(text.contains(u"missing/miravoSkzi_1234312.od2: "_s), qPrintable(text));
        QVERIFY2(text.contains(u"new/tacho5res.tcr (7), old/tacho5res.tcr (5)"_s), qPrintable(text));
        QVERIFY(!text.contains(u"miravoSkzi_1234400.od7"_s));
    }

    // A firmware folder that takes no file ends the fetch and says so, even when silent.
    void firmwareFolderFailure()
    {
        QVERIFY(QDir(firmwareFolder()).removeRecursively());
        QVERIFY(writeFile(firmwareFolder(), "a file where the folder should be"));
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.120\n"_ba));
        QVERIFY(m_server->put(u"firmware.txt"_s, "TachoFirmware:\n400\tmiravoSkzi_1234400.od7\n"_ba));
        QVERIFY(m_server->put(u"files/miravoSkzi_1234400.od7"_s, "od7 image"_ba));

        autoupdateroutine *checker = makeChecker();
        QSignalSpy ended(checker, &autoupdateroutine::ended);
        checker->startCheck(true);
        QVERIFY(ended.wait(15000));
        const QString text = boxText(u"autoupdate_message"_s);
        QVERIFY2(text.contains(QDir::toNativeSeparators(firmwareFolder())), qPrintable(text));
        QVERIFY2(text.startsWith(translate(u"$L_update_firmwarefolder"_s).section(u'%', 0, 0)),
                 qPrintable(text));
        QCOMPARE(fileBytes(firmwareFolder()), "a file where the folder should be"_ba);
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
        // Even a silent check says so, naming the file.
        const QString text = boxText(u"autoupdate_message"_s);
        QVERIFY2(text.startsWith(translate(u"$L_update_firmwarefailed"_s).section(u'%', 0, 0)),
                 qPrintable(text));
        QVERIFY2(text.contains(u"miravoSkzi_1234312.od2: "_s), qPrintable(text));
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
            // The privileged step gets the file and its signature, to check them itself.
            QCOMPARE(m_starter.calls, (QList<QStringList>{{QCoreApplication::applicationDirPath() +
                                                               u"/korvan-install-update"_s,
                                                           installerPath, checker->signatureFilePath()}}));
            QCOMPARE(m_starter.startedBytes, package);
            QCOMPARE(m_starter.signature, m_key.sign(package));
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

    // The privileged step verifies the installer itself, on a copy in a folder of its own, and
    // runs only that copy: a file swapped after Korvan's check is refused and never run, and
    // neither Korvan's config folder nor the user's key decide anything there.
    void installHelper_data()
    {
        QTest::addColumn<bool>("swapped");
        QTest::newRow("as downloaded") << false;
        QTest::newRow("swapped after the check") << true;
    }
    void installHelper()
    {
        QFETCH(bool, swapped);
        const QString ran = m_dir->filePath(u"installer-ran"_s);
        const QString evil = m_dir->filePath(u"swapped-file-ran"_s);
        const QByteArray package = "#!/bin/sh\necho \"$0 $*\" > '" + ran.toUtf8() + "'\n";
        QVERIFY(m_server->put(u"version.txt"_s, "3.4.121\n"_ba));
        QVERIFY(m_server->put(u"installer"_s, package));
        QVERIFY(m_server->put(u"installer.sig"_s, m_key.sign(package)));
        // The installation's data folder, with the maker's key; the user's config folder names
        // another key, which nothing may take.
        const QString data = m_dir->filePath(u"installation"_s);
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeFile(data + u"/korvan.conf"_s,
                          "[update]\npublic_key=" + m_key.publicBase64().toLatin1() + "\n"));
        QVERIFY(QFile::setPermissions(data + u"/korvan.conf"_s,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        TestKey other;
        QVERIFY(writeFile(configFolder() + u"/korvan.conf"_s,
                          "[update]\npublic_key=" + other.publicBase64().toLatin1() + "\n"));
        ExecutingStarter starter;
        starter.environment.remove(u"SUDO_UID"_s); // as started by hand, not by a privileged caller
        starter.environment.remove(u"PKEXEC_UID"_s);
        starter.environment.insert(u"KORVAN_DATA_DIR"_s, data);
        starter.environment.insert(u"KORVAN_CONFIG_DIR"_s, configFolder());
        if (swapped)
            starter.swapTo = "#!/bin/sh\necho swapped > '" + evil.toUtf8() + "'\n";

        autoupdateroutine *checker = makeChecker(QString(), &starter);
        QSignalSpy started(checker, &autoupdateroutine::installerStarted);
        checker->startCheck(true);
        QTRY_COMPARE(boxes(u"autoupdate_question"_s).size(), 1);
        QTest::mouseClick(boxes(u"autoupdate_question"_s).first()->buttons().at(0), Qt::LeftButton);
        QVERIFY(started.wait(15000));

        if (swapped) {
            QCOMPARE(starter.exitCode, 3);
            QVERIFY2(starter.errors.contains("not signed by the maker"), starter.errors.constData());
            QVERIFY(!QFile::exists(evil));
            QVERIFY(!QFile::exists(ran));
            return;
        }
        QCOMPARE(starter.exitCode, 0);
        const QByteArray said = fileBytes(ran).trimmed();
        // Run from a folder of the helper's own, not from the user's config folder.
        QVERIFY2(said.endsWith("/installer --silent"), said.constData());
        QVERIFY2(said.contains("/korvan-update-"), said.constData());
        QVERIFY(!said.contains(configFolder().toUtf8()));
        QVERIFY(!QFileInfo::exists(QString::fromUtf8(said.left(said.lastIndexOf('/')))));
    }

    // The helper alone, given files straight away: the user's key in the config folder is not
    // read, and a file with a signature that does not match is refused.
    void installHelperRefuses_data()
    {
        QTest::addColumn<QString>("signer"); // whose key signed the installer
        QTest::newRow("signed with the key in the user's korvan.conf") << u"user"_s;
        QTest::newRow("signature of other bytes") << u"otherbytes"_s;
    }
    void installHelperRefuses()
    {
        QFETCH(QString, signer);
        const QString ran = m_dir->filePath(u"installer-ran"_s);
        const QByteArray package = "#!/bin/sh\necho ran > '" + ran.toUtf8() + "'\n";
        TestKey user;
        const QString data = m_dir->filePath(u"installation"_s);
        QVERIFY(QDir().mkpath(data));
        QVERIFY(writeFile(data + u"/korvan.conf"_s,
                          "[update]\npublic_key=" + m_key.publicBase64().toLatin1() + "\n"));
        QVERIFY(QFile::setPermissions(data + u"/korvan.conf"_s,
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(writeFile(configFolder() + u"/korvan.conf"_s,
                          "[update]\npublic_key=" + user.publicBase64().toLatin1() + "\n"));
        QVERIFY(writeFile(configFolder() + u"/autoupdate.run"_s, package));
        QVERIFY(writeFile(configFolder() + u"/autoupdate.sig"_s,
                          signer == u"user" ? user.sign(package) : m_key.sign(package + "x")));
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"SUDO_UID"_s);
        environment.remove(u"PKEXEC_UID"_s);
        environment.insert(u"KORVAN_DATA_DIR"_s, data);
        environment.insert(u"KORVAN_CONFIG_DIR"_s, configFolder());
        helper.setProcessEnvironment(environment);
        helper.start(QCoreApplication::applicationDirPath() + u"/korvan-install-update"_s,
                     {configFolder() + u"/autoupdate.run"_s, configFolder() + u"/autoupdate.sig"_s});
        QVERIFY(helper.waitForFinished(30000));
        QCOMPARE(helper.exitCode(), 3);
        QVERIFY(!QFile::exists(ran));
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
