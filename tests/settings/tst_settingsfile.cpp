// "config.cfg": the line format, defaults, damaged files, atomic writes, and the protected
// access token.
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "appsettings.h"
#include "secretbox.h"
#include "temporaryhome.h"

namespace {

// Builds the value column the way the settings file stores it, so an expected line reads as key,
// tab, base64 of the text and newline.
QByteArray b64(const char *text)
{
    return QByteArray(text).toBase64();
}

// Returns an empty array when the file cannot be opened, so a vanished file shows up as a failed
// content comparison rather than as an error here.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opens and every byte is written; used to plant an old config file that a
// failed save must leave untouched.
bool writeAll(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

// Every slot shares one temporary folder, which stands in as HOME, and one token protection whose
// key folder lies inside it; both are set up once in initTestCase.
class tst_SettingsFile : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void encodesDefaultsInKeyOrder();
    void roundTrip();
    void decodeDamaged_data();
    void decodeDamaged();
    void missingFileGivesDefaults();
    void languageOfLocale_data();
    void languageOfLocale();
    void relativeFolderMadeAbsolute();
    void failedWriteKeepsOldFile();
    void tokenNeverInTheClear();
    void plainTokenIsRead();
    void foreignTokenBlobReadAsPlain();
    void secretBoxKey();

  private:
    // Lives as long as the test object, so HOME, the key folder and every written file stay valid
    // through all slots and go away together at the end.
    QTemporaryDir m_dir;
    // A pair of callables, protect then unprotect, each taking bytes and returning an optional
    // result, as the broken pair built in tokenNeverInTheClear shows.
    TokenProtection m_protection;
};

void tst_SettingsFile::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before any settings are read, so the Documents location, and with it the default
    // calibration folder that read creates, resolves inside the temporary folder.
    qputenv("HOME", m_dir.path().toUtf8());
    m_protection = SettingsFile::secretBoxProtection(m_dir.path() + QStringLiteral("/keys"));
}

void tst_SettingsFile::encodesDefaultsInKeyOrder()
{
    // Default settings encoded as one "key, tab, value" line per entry.
    const QByteArray content = SettingsFile::encode(AppSettings{}, m_protection);
    QList<QByteArray> keys;
    // Takes the text before the first tab of each line; the trailing newline leaves an empty last
    // part, which is skipped.
    for (const QByteArray &line : content.split('\n')) {
        if (!line.isEmpty())
            keys << line.left(line.indexOf('\t'));
    }
    // keys() gives the order encode must follow; "master" is written once per list entry, so the
    // empty default list writes none.
    QStringList expected = SettingsFile::keys();
    expected.removeAll(QStringLiteral("master")); // an empty list writes no line
    QCOMPARE(keys.size(), expected.size());
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(QString::fromLatin1(keys.at(i)), expected.at(i));

    // Numbers are stored as base64 of their decimal text: the default distance 200 becomes
    // b64("200").
    QVERIFY(content.contains("saveddistanse\t" + b64("200") + "\n"));
    QVERIFY(content.contains("checkforupdates\t" + b64("1") + "\n"));
    QVERIFY(content.contains("emulation_socket_type\t" + b64("7") + "\n"));
    // The leading newline makes sure "accesstoken" is a whole key at the start of its own line and
    // not the tail of another key.
    QVERIFY(content.contains("\naccesstoken\t\n")); // an empty token is written empty
    QVERIFY(content.endsWith('\n'));
    QVERIFY(!content.contains('\r'));
}

void tst_SettingsFile::roundTrip()
{
    // Values chosen to stress the format: Cyrillic text, a tab inside the address that would split
    // the line if stored raw, an empty master, a negative distance and non-default switches.
    AppSettings s;
    s.ownerName = QStringLiteral(u"ООО «Тахосервис» №1");
    s.ownerAddress = QStringLiteral(u"г. Тверь, ул. Мира, д. 5\tкорп. 2");
    s.ownerCode = QStringLiteral("RUS1234");
    s.ownerFbuNumber = QStringLiteral("1234");
    s.printerCert = QStringLiteral("HP LaserJet");
    s.printerNakleika = QStringLiteral("Label printer");
    s.calibrationFolder = m_dir.path() + QStringLiteral(u"/калибровки");
    // The empty third master must come back too, so encode writes a line even for an empty entry
    // and decode keeps it.
    s.masters = {QStringLiteral(u"Иванов И. И."), QStringLiteral("Smith J."), QString()};
    s.language = QStringLiteral("en");
    s.checkAllComPorts = 1;
    s.disableBluetoothOnExit = 1;
    s.accessEmail = QStringLiteral("master@example.org");
    s.accessToken = QStringLiteral(u"eyJhbGciOi.токен");
    s.autoSync = 1;
    s.emulationMode = 1;
    s.savedDistanse = -20;
    s.checkForUpdates = 0;
    s.resultLabel = QStringLiteral(u"На стойке слева");
    s.emulationSocketType = 12;

    const QString path = m_dir.path() + QStringLiteral("/roundtrip.cfg");
    QVERIFY(SettingsFile::write(path, s, m_protection));
    AppSettings r;
    // "RUS" is the prefix read uses for derived defaults such as the owner code, which becomes
    // prefix plus number when none is stored.
    QVERIFY(SettingsFile::read(path, r, m_protection, QStringLiteral("RUS")));

    QCOMPARE(r.ownerName, s.ownerName);
    QCOMPARE(r.ownerAddress, s.ownerAddress);
    QCOMPARE(r.ownerCode, s.ownerCode);
    QCOMPARE(r.ownerFbuNumber, s.ownerFbuNumber);
    QCOMPARE(r.printerCert, s.printerCert);
    QCOMPARE(r.printerNakleika, s.printerNakleika);
    QCOMPARE(r.calibrationFolder, s.calibrationFolder);
    // read also makes sure the calibration folder exists on disk.
    QVERIFY(QDir(s.calibrationFolder).exists());
    QCOMPARE(r.masters, s.masters);
    QCOMPARE(r.language, s.language);
    QCOMPARE(r.checkAllComPorts, 1);
    QCOMPARE(r.disableBluetoothOnExit, 1);
    QCOMPARE(r.accessEmail, s.accessEmail);
    // The token comes back equal only if protect and unprotect meet in between.
    QCOMPARE(r.accessToken, s.accessToken);
    QCOMPARE(r.autoSync, 1);
    QCOMPARE(r.emulationMode, 1);
    QCOMPARE(r.savedDistanse, -20);
    QCOMPARE(r.checkForUpdates, 0);
    QCOMPARE(r.resultLabel, s.resultLabel);
    QCOMPARE(r.emulationSocketType, 12);
}

// Each row gives raw file content and the fields expected after decode; 200 is the default
// distance and an empty string is the untouched default.
void tst_SettingsFile::decodeDamaged_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("ownerName");
    QTest::addColumn<QString>("ownerAddress");
    QTest::addColumn<int>("distance");
    QTest::addColumn<QStringList>("masters");

    // A line with no tab stops decoding: the two lines before it are kept, while the distance 50
    // after it is never read and stays 200.
    QTest::newRow("third line without tab ends reading")
        << "owner_name\t" + b64("A") + "\nowner_address\t" + b64("B") + "\nbroken line\nsaveddistanse\t" +
               b64("50") + "\n"
        << "A"
        << "B" << 200 << QStringList();
    // An empty line also stops decoding, so the address after it is not read.
    QTest::newRow("empty line ends reading")
        << "owner_name\t" + b64("A") + "\n\nowner_address\t" + b64("B") + "\n"
        << "A"
        << "" << 200 << QStringList();
    // Spaces around the value and the CR of a CRLF ending are dropped before decoding, so 75 is
    // read.
    QTest::newRow("crlf and spaces trimmed")
        << "owner_name\t  " + b64("A") + " \r\nsaveddistanse\t" + b64("75") + "\r\n"
        << "A"
        << "" << 75 << QStringList();
    // Characters outside base64 are skipped rather than failing the line: "@@@!!!" yields nothing,
    // while "%%QUJD" yields "ABC" once the percent signs are passed over.
    QTest::newRow("not base64 decodes what is valid")
        << QByteArray("owner_name\t@@@!!!\nowner_address\t%%QUJD\n") << ""
        << "ABC" << 200 << QStringList();
    // A value that does not parse as a whole number still replaces the default and becomes 0, not
    // 200.
    QTest::newRow("number that is not a number") << "saveddistanse\t" + b64("12abc") + "\n"
                                                 << ""
                                                 << "" << 0 << QStringList();
    // A number beyond the int range is treated like a failed parse and gives 0.
    QTest::newRow("huge number") << "saveddistanse\t" + b64("99999999999999999999") + "\n"
                                 << ""
                                 << "" << 0 << QStringList();
    // Each "master" line appends one entry, in file order.
    QTest::newRow("masters in file order") << "master\t" + b64("one") + "\nmaster\t" + b64("two") + "\n"
                                           << ""
                                           << "" << 200 << QStringList{"one", "two"};
    // An unknown key is passed over and reading goes on to the next line.
    QTest::newRow("unknown keys skipped") << "colour\t" + b64("red") + "\nowner_name\t" + b64("A") + "\n"
                                          << "A"
                                          << "" << 200 << QStringList();
    // Only the first two tab-separated parts are used; anything after the second tab is ignored.
    QTest::newRow("extra tab parts ignored") << "owner_name\t" + b64("A") + "\tjunk\n"
                                             << "A"
                                             << "" << 200 << QStringList();
    // The first line's key is unknown and skipped; the second has no tab and ends reading, so
    // nothing is set.
    QTest::newRow("binary garbage") << QByteArray("\x00\xFF\t\x01\x02\n\x80\x81", 8) << ""
                                    << "" << 200 << QStringList();
    QTest::newRow("empty file") << QByteArray() << ""
                                << "" << 200 << QStringList();
}

void tst_SettingsFile::decodeDamaged()
{
    QFETCH(QByteArray, content);
    AppSettings s;
    // decode only fills fields from the lines; it does not apply the derived defaults, so fields
    // not named in the content keep their constructor values.
    SettingsFile::decode(content, s, m_protection);
    QTEST(s.ownerName, "ownerName");
    QTEST(s.ownerAddress, "ownerAddress");
    QTEST(s.savedDistanse, "distance");
    QTEST(s.masters, "masters");
}

void tst_SettingsFile::missingFileGivesDefaults()
{
    AppSettings s;
    // read reports false for a missing file but still leaves every field at its default or derived
    // value.
    QVERIFY(!SettingsFile::read(m_dir.path() + QStringLiteral("/missing.cfg"), s, m_protection,
                                QStringLiteral("RUS")));
    QCOMPARE(s.printerNakleika, QStringLiteral("Brother PT-2430PC"));
    QCOMPARE(s.ownerFbuNumber, QStringLiteral("0000"));
    // Owner code derived as prefix plus the default workshop number "0000".
    QCOMPARE(s.ownerCode, QStringLiteral("RUS0000"));
    // No language stored: the first start follows the system.
    QCOMPARE(s.language, SettingsFile::languageOfLocale(QLocale::system()));
    QCOMPARE(s.savedDistanse, 200);
    QCOMPARE(s.checkForUpdates, 1);
    QCOMPARE(s.emulationSocketType, 7);
    // The default calibration folder is a fixed subfolder of Documents, and read creates it.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/Korvan3");
    QCOMPARE(s.calibrationFolder, folder);
    QVERIFY(QDir(folder).exists());

    // A workshop number that is present keeps its code.
    AppSettings kept;
    // The stored code "X9" is kept by applyDerivedDefaults instead of being rebuilt from the
    // prefix and the number "9".
    SettingsFile::decode("owner_code\t" + b64("X9") + "\nowner_fbunumber\t" + b64("9") + "\n", kept,
                         m_protection);
    SettingsFile::applyDerivedDefaults(kept, QStringLiteral("RUS"));
    QCOMPARE(kept.ownerCode, QStringLiteral("X9"));
}

void tst_SettingsFile::languageOfLocale_data()
{
    // Only the Russian language gives "ru", whatever the country; every other locale here, the C
    // locale included, gives "en".
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    QTest::newRow("Russia") << "ru_RU"
                            << "ru";
    QTest::newRow("Russian elsewhere") << "ru_KZ"
                                       << "ru";
    QTest::newRow("United States") << "en_US"
                                   << "en";
    QTest::newRow("German") << "de_DE"
                            << "en";
    QTest::newRow("Ukrainian") << "uk_UA"
                               << "en";
    QTest::newRow("C") << "C"
                       << "en";
}

void tst_SettingsFile::languageOfLocale()
{
    QFETCH(QString, locale);
    QTEST(SettingsFile::languageOfLocale(QLocale(locale)), "language");
}

// A config.cfg brought from elsewhere may name the folder relative to where Korvan started.
void tst_SettingsFile::relativeFolderMadeAbsolute()
{
    // The working directory is restored straight after the call, before any check, so a failing
    // comparison cannot leave later tests in the temporary folder.
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path()));
    AppSettings s;
    // A relative path with a ".." step, resolved against the current directory and cleaned by
    // applyDerivedDefaults.
    SettingsFile::decode("calibration_folder\t" + b64("work/../kalib") + "\n", s, m_protection);
    SettingsFile::applyDerivedDefaults(s, QStringLiteral("RUS"));
    QDir::setCurrent(before);
    // Compared against the canonical form of the temporary folder, so a symbolic link in its path
    // does not break the comparison.
    QCOMPARE(s.calibrationFolder, QDir(m_dir.path()).canonicalPath() + QStringLiteral("/kalib"));
    QVERIFY(QDir(s.calibrationFolder).exists());
}

void tst_SettingsFile::failedWriteKeepsOldFile()
{
    // A save fails when the target's folder does not exist.
    QVERIFY(!SettingsFile::write(m_dir.path() + QStringLiteral("/no/such/folder/config.cfg"), AppSettings{},
                                 m_protection));

    const QString folder = m_dir.path() + QStringLiteral("/readonly");
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/config.cfg");
    QVERIFY(writeAll(path, "owner_name\t" + b64("old") + "\n"));
    // main() gave up root, whose rights ignore file permissions.
    QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Checks the permissions really bind; a process whose rights ignore them would let the write
    // through.
    QVERIFY(!QFileInfo(folder).isWritable());
    AppSettings s;
    s.ownerName = QStringLiteral("new");
    const bool written = SettingsFile::write(path, s, m_protection);
    // Write permission is given back before the verdict, so the temporary folder can still be
    // removed if a check below fails.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QVERIFY(!written);
    QCOMPARE(readAll(path), "owner_name\t" + b64("old") + "\n");
}

void tst_SettingsFile::tokenNeverInTheClear()
{
    AppSettings s;
    s.accessToken = QStringLiteral("secret-token-value");
    const QString path = m_dir.path() + QStringLiteral("/token.cfg");
    QVERIFY(SettingsFile::write(path, s, m_protection));
    const QByteArray content = readAll(path);
    QVERIFY(!content.contains("secret-token-value"));
    // Neither the raw token nor its plain base64 form may appear in the file.
    QVERIFY(!content.contains(b64("secret-token-value")));

    AppSettings r;
    // Empty prefix: only the token matters here, and the return value is not checked.
    SettingsFile::read(path, r, m_protection, QString());
    QCOMPARE(r.accessToken, s.accessToken);

    // Without a way to protect it, the token is not written at all.
    const TokenProtection broken{[](const QByteArray &) { return std::optional<QByteArray>(); },
                                 [](const QByteArray &) { return std::optional<QByteArray>(); }};
    const QByteArray unprotected = SettingsFile::encode(s, broken);
    QVERIFY(!unprotected.contains(b64("secret-token-value")));
    QVERIFY(unprotected.contains("\naccesstoken\t\n"));
}

void tst_SettingsFile::plainTokenIsRead()
{
    AppSettings s;
    // A base64 token that is not a protected blob is taken as it stands.
    SettingsFile::decode("accesstoken\t" + b64("plain-token") + "\n", s, m_protection);
    QCOMPARE(s.accessToken, QStringLiteral("plain-token"));
}

void tst_SettingsFile::foreignTokenBlobReadAsPlain()
{
    // Protected under another user's key: not readable here, so taken as it stands.
    const SecretBox other(m_dir.path() + QStringLiteral("/other-keys"));
    const auto blob = other.protect("someone-elses");
    QVERIFY(blob);
    AppSettings s;
    // When unprotect fails, the decoded bytes themselves become the token, as the check against
    // the raw blob below shows.
    SettingsFile::decode("accesstoken\t" + blob->toBase64() + "\n", s, m_protection);
    QVERIFY(s.accessToken != QStringLiteral("someone-elses"));
    QCOMPARE(s.accessToken, QString::fromUtf8(*blob));
}

void tst_SettingsFile::secretBoxKey()
{
    const QString folder = m_dir.path() + QStringLiteral("/box");
    // No key file exists yet, so unprotect must fail before the first protect.
    const SecretBox box(folder);
    QVERIFY(!box.unprotect("KVS1whatever-without-a-key-file-yet"));
    const auto blob = box.protect("payload");
    QVERIFY(blob);
    QVERIFY(blob->startsWith("KVS1"));
    QCOMPARE(box.unprotect(*blob), std::optional<QByteArray>("payload"));
    // Two protections of the same payload must differ.
    QVERIFY(box.protect("payload") != blob); // a fresh nonce every time

    struct stat info
    {
    };
    // stat shows the exact mode bits: the key file must be readable and writable by its owner
    // only.
    QCOMPARE(::stat(QFile::encodeName(box.keyPath()).constData(), &info), 0);
    QCOMPARE(int(info.st_mode & 0777), 0600);
    // The key file holds exactly 32 bytes.
    QCOMPARE(QFileInfo(box.keyPath()).size(), 32);

    QByteArray altered = *blob;
    // One bit flipped 20 bytes from the end; unprotect must refuse the blob instead of returning
    // altered bytes.
    altered[altered.size() - 20] = char(altered.at(altered.size() - 20) ^ 0x01);
    QVERIFY(!box.unprotect(altered));
    // A blob cut to 20 bytes and an empty one are refused as well.
    QVERIFY(!box.unprotect(blob->left(20)));
    QVERIFY(!box.unprotect(QByteArray()));
    // A new SecretBox on the same folder reads the existing key back instead of making a new one,
    // so the old blob still opens.
    QCOMPARE(SecretBox(folder).unprotect(*blob), std::optional<QByteArray>("payload")); // key read back
}

// A hand-written main instead of QTEST_MAIN, so privileges are dropped before the application
// object and any test exist.
int main(int argc, char **argv)
{
    // File permissions do not bind root: the read-only folder is tried as nobody.
    if (!giveUpRoot())
        return 1;
    QCoreApplication app(argc, argv);
    tst_SettingsFile test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_settingsfile.moc"
