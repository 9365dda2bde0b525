// Firmware sets: file versions, the local sync, loading, the update choice and the images a
// VU gets. Every firmware file here is a few bytes the test writes itself.

#include "firmwarefiles.h"
#include "firmwarestore.h"
#include "tachosocket.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>

namespace {

// Creates the parent folders first, so callers can write straight into nested paths such as
// firmware/hardware2mid. A failed open records a failure and returns from this helper only. The
// calling test still runs its later checks.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(bytes);
}

// Gives an empty array when the file cannot be opened, so a missing file compares equal to an
// empty one.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A resources file carrying its version at byte 1188, with a marker at the start.
QByteArray resourcesFile(qint32 version, const QByteArray &marker = "RES")
{
    // The buffer is sized so the four version bytes end exactly at the file end. Any file or array
    // shorter than ResourcesVersionOffset + 4 cannot carry a version.
    QByteArray bytes(ResourcesVersionOffset + 4, '\0');
    // The marker overwrites the leading zero bytes. This lets a test see which tacho5res.tcr
    // survived, because that file keeps the same name on both sides.
    bytes.replace(0, marker.size(), marker);
    // firmwareFileVersion and resourcesVersionOf read this little-endian value back.
    // fileVersionOfResources checks 4711 round-tripping through both.
    qToLittleEndian<qint32>(version, bytes.data() + ResourcesVersionOffset);
    return bytes;
}

// Lists regular files only, sorted by name, so comparisons against literal lists do not depend on
// directory order.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Fixes manufacturer at 1. The defaults ("0000" and zero idents) let each data row set only the
// fields it exercises.
VuIdentity vu(int hw, int sw, const QString &versionText = QStringLiteral("0000"), int i0602 = 0,
              int i0202 = 0, int i1702 = 0)
{
    VuIdentity id;
    id.manufacturer = 1;
    id.hwVersion = hw;
    id.swVersion = sw;
    id.versionText = versionText;
    id.ident0602 = i0602;
    id.ident0202 = i0202;
    id.ident1702 = i1702;
    return id;
}

} // namespace

// Registers VuIdentity with the meta-type system so it can be a QTest data column in
// chooseKind_data.
Q_DECLARE_METATYPE(VuIdentity)

class TestFirmware : public QObject
{
    Q_OBJECT

  private slots:
    // Each _data slot fills rows that QTest feeds, one at a time, to the slot of the same name
    // without the suffix.
    void fileVersionFromName_data();
    void fileVersionFromName();
    void fileVersionOfResources();
    void hardwareGroups();
    void chooseKind_data();
    void chooseKind();
    void syncKeepsNewestPerPattern();
    void syncCopiesOnlyNewer();
    void loadSkipsBadFiles();
    void images_data();
    void images();
    void missingFixesFallThrough();
    void imagesSurviveReload();
    void pickedFile();

  private:
    // A data folder and a firmware folder with one full set of groups 2, 3 and 4, the fixed
    // files, and a logo; each image's bytes name what it is.
    void makeStandardFolders(const QString &data, const QString &firmware, bool withFixes = true);
};

// The rows pin down the name rules. For main, module and interface files the version is the last
// three digits of the seven-digit number after the underscore (1174309 gives 309). A short or
// non-numeric number gives 0, and the coprocessor keeps all seven digits. An .rtf is always 1, and
// an unknown or absent extension gives -1.
void TestFirmware::fileVersionFromName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("version");
    QTest::newRow("main od2") << "/x/miravoSkzi_1174309.od2" << 309;
    // A Windows-style path with backslashes still yields the version, so the name part is found
    // past either kind of separator.
    QTest::newRow("main od9, backslash") << "C:\\fw\\miravoSkzi_9999123.od9" << 123;
    QTest::newRow("main without version") << "miravoSkzi_1174.od2" << 0;
    QTest::newRow("main version not a number") << "miravoSkzi_11743x9.od7" << 0;
    QTest::newRow("empty name part") << "/x/.od3" << 0;
    QTest::newRow("module tdp") << "TachographDopModuSkzi_0002015.tdp" << 15;
    QTest::newRow("interface ibf") << "InterfaceBoard_0021101.ibf" << 101;
    QTest::newRow("interface mak") << "InterfaceBoard_0022102.mak" << 102;
    QTest::newRow("interface kib") << "InterfaceBoard_0023103.kib" << 103;
    QTest::newRow("coprocessor, seven digits") << "Soprocessor_1234567.spc" << 1234567;
    QTest::newRow("rtf") << "/x/notes.rtf" << 1;
    QTest::newRow("unknown extension") << "/x/miravoSkzi_1174309.bin" << -1;
    QTest::newRow("no extension") << "/x/readme" << -1;
    // A tcr version comes from the file's bytes, so an unreadable file gives -1 rather than the
    // fallback 1.
    QTest::newRow("missing tcr") << "/nonexistent/tacho5res.tcr" << -1;
}

void TestFirmware::fileVersionFromName()
{
    QFETCH(QString, path);
    QFETCH(int, version);
    QCOMPARE(firmwareFileVersion(path), version);
}

// A tcr version is read from its contents, whatever the name. A file too short to hold the four
// bytes falls back to 1, and so do the 1191-byte and empty arrays given to resourcesVersionOf
// directly.
void TestFirmware::fileVersionOfResources()
{
    QTemporaryDir dir;
    const QString full = dir.filePath("tacho5res.tcr");
    writeFile(full, resourcesFile(4711));
    QCOMPARE(firmwareFileVersion(full), 4711);
    QCOMPARE(resourcesVersionOf(resourcesFile(4711)), 4711);

    const QString shortFile = dir.filePath("short/tacho5res.tcr");
    writeFile(shortFile, QByteArray(1000, 'x'));
    QCOMPARE(firmwareFileVersion(shortFile), 1);
    QCOMPARE(resourcesVersionOf(QByteArray(1191, 'x')), 1);
    QCOMPARE(resourcesVersionOf(QByteArray()), 1);
}

// Pairs of hardware version and expected group: hw 4, 6 and 8 map to group 3, hw 5 and 7 to group
// 2, 10 to 4 and 11 to 5. The other listed values, including -1, map to themselves.
void TestFirmware::hardwareGroups()
{
    const QList<QPair<int, int>> cases = {{4, 3},  {6, 3}, {8, 3}, {5, 2},   {7, 2},   {10, 4},
                                          {11, 5}, {2, 2}, {3, 3}, {21, 21}, {99, 99}, {-1, -1}};
    // The first mismatching QCOMPARE ends the test, so later pairs go unchecked once one fails.
    for (const auto &[hw, group] : cases)
        QCOMPARE(hardwareGroup(hw), group);
}

// Kind codes: -1 nothing, 0 main, 1 resources, 2 module, 3 coprocessor. The rows show main checked
// first, then resources, module and coprocessor, each only when its set version is higher than the
// VU's matching field.
void TestFirmware::chooseKind_data()
{
    QTest::addColumn<VuIdentity>("vu");
    QTest::addColumn<int>("kind");

    // Sets: group 2 main 310, resources 50, module 20, coprocessor 30; group 3 main 312 with
    // resources 60; group 4 main 400 with resources 70 and module 5; group 21 main 300.
    QTest::newRow("hw 1 never") << vu(1, 100) << -1;
    QTest::newRow("hw -1 never") << vu(-1, 100) << -1;
    // Software 147 blocks any update outright, even though group 2 main 310 is higher.
    QTest::newRow("sw 147 never, even when main is newer") << vu(5, 147) << -1;
    // hw 5 is group 2 and 310 > 148, so the main image is chosen.
    QTest::newRow("sw 148 older than main") << vu(5, 148) << 0;
    QTest::newRow("no set for the group") << vu(11, 200) << -1;
    // The main versions are equal here, so only the part number in versionText makes main the
    // choice.
    QTest::newRow("part number 1172 at current main") << vu(5, 310, "1172", 99, 99, 99) << 0;
    QTest::newRow("part number 1372 at current main") << vu(6, 312, "1372", 99, 99, 99) << 0;
    // Group 21 takes no notice of the part number. With main 300 equal to sw 300 and every ident
    // at 99, nothing is chosen.
    QTest::newRow("part number ignored in group 21") << vu(21, 300, "1172", 99, 99, 99) << -1;
    // hw 6 is group 3, whose resources 60 exceed ident0602 59, giving kind 1.
    QTest::newRow("hw 6 takes group 3 resources") << vu(6, 312, "0000", 59, 99, 99) << 1;
    // An ident0602 of -1 skips resources. Module 20 and coprocessor 30 are both below 99, so the
    // result is -1.
    QTest::newRow("resources: unknown ident0602") << vu(5, 310, "0000", -1, 99, 99) << -1;
    QTest::newRow("hw 10 never gets resources") << vu(10, 400, "0000", 1, 99, 99) << -1;
    // hw 10 never gets resources even though 70 > 1, but group 4's module 5 exceeds ident0202 4,
    // giving kind 2.
    QTest::newRow("hw 10 still gets its module") << vu(10, 400, "0000", 1, 4, 99) << 2;
    QTest::newRow("module older") << vu(5, 310, "0000", 50, 19, 99) << 2;
    // An ident0202 of -1 skips the module check. Coprocessor 30 > ident1702 1 then gives kind 3.
    QTest::newRow("module: unknown ident0202") << vu(5, 310, "0000", 50, -1, 1) << 3;
    QTest::newRow("coprocessor older") << vu(5, 310, "0000", 50, 20, 29) << 3;
    // Group 3's coprocessor 70 exceeds 0, yet hw 8, like hw 3 in the next row, is never offered
    // it.
    QTest::newRow("coprocessor skipped on hw 8") << vu(8, 312, "0000", 60, 20, 0) << -1;
    QTest::newRow("coprocessor skipped on hw 3") << vu(3, 312, "0000", 60, 20, 0) << -1;
    QTest::newRow("everything current") << vu(5, 310, "0000", 50, 20, 30) << -1;
    QTest::newRow("newer than the files") << vu(7, 999, "0000", 999, 999, 9999) << -1;
}

// Builds the sets described in chooseKind_data. Fields left unset keep FirmwareSet's defaults, so
// g3 has no module, g4 no coprocessor, and g21 only a main version.
void TestFirmware::chooseKind()
{
    QFETCH(VuIdentity, vu);
    QFETCH(int, kind);
    QMap<int, FirmwareSet> sets;
    FirmwareSet g2;
    g2.mainVersion = 310;
    g2.resourcesVersion = 50;
    g2.moduleVersion = 20;
    g2.coprocessorVersion = 30;
    sets.insert(2, g2);
    FirmwareSet g3;
    g3.mainVersion = 312;
    g3.resourcesVersion = 60;
    g3.coprocessorVersion = 70; // hw 8 and hw 3 must not get it
    sets.insert(3, g3);
    FirmwareSet g4;
    g4.mainVersion = 400;
    g4.resourcesVersion = 70;
    g4.moduleVersion = 5;
    sets.insert(4, g4);
    FirmwareSet g21;
    g21.mainVersion = 300;
    sets.insert(21, g21);
    QCOMPARE(chooseUpdateKind(vu, sets), kind);
}

// The sync runs with an empty data folder, so it only prunes the firmware folder. For each name
// pattern it keeps the highest version (312 over 310), and only one of the two .rtf files
// survives. Files of unknown type such as unrelated.txt are left alone.
void TestFirmware::syncKeepsNewestPerPattern()
{
    QTemporaryDir data, cal;
    const QString firmware = cal.filePath("firmware");
    writeFile(firmware + "/miravoSkzi_0002310.od2", "old");
    writeFile(firmware + "/miravoSkzi_0002312.od2", "new");
    writeFile(firmware + "/a.rtf", "a");
    writeFile(firmware + "/b.rtf", "b");
    writeFile(firmware + "/unrelated.txt", "keep me");

    FirmwareStore store(firmware, data.path());
    store.syncLocalFirmware();
    QCOMPARE(filesIn(firmware), QStringList({"a.rtf", "miravoSkzi_0002312.od2", "unrelated.txt"}));
}

// Copies from data/firmware/tachograph into the firmware folder only when the data copy's version
// is higher than the version already there, then deletes the older file. Equal or older data
// copies are not copied.
void TestFirmware::syncCopiesOnlyNewer()
{
    QTemporaryDir data, cal;
    const QString local = data.filePath("firmware/tachograph");
    const QString firmware = cal.filePath("firmware");
    // Same version on both sides: the firmware folder's copy stays as it is.
    writeFile(local + "/miravoSkzi_0003312.od3", "shipped");
    writeFile(firmware + "/miravoSkzi_0003312.od3", "downloaded");
    // Newer in the data folder: copied, the older one removed.
    writeFile(local + "/miravoSkzi_0007401.od7", "shipped 401");
    writeFile(firmware + "/miravoSkzi_0007400.od7", "downloaded 400");
    // Older in the data folder: not copied.
    writeFile(local + "/Soprocessor_0000010.spc", "shipped 10");
    writeFile(firmware + "/Soprocessor_0000011.spc", "downloaded 11");
    // The resources file keeps its name; a newer one replaces the older in place.
    writeFile(local + "/tacho5res.tcr", resourcesFile(9, "SHIPPED"));
    writeFile(firmware + "/tacho5res.tcr", resourcesFile(8, "OLD"));
    // Only in the data folder: copied.
    writeFile(local + "/InterfaceBoard_0021101.ibf", "ibf");
    // A directory named like a firmware file is not a source.
    QDir().mkpath(local + "/miravoSkzi_0009999.od9");

    FirmwareStore store(firmware, data.path());
    store.syncLocalFirmware();

    // Soprocessor 11 survives because the data folder's 10 is lower. The .od7 at 401 replaced 400,
    // and the ibf that existed only in the data folder was copied.
    QCOMPARE(filesIn(firmware),
             QStringList({"InterfaceBoard_0021101.ibf", "Soprocessor_0000011.spc", "miravoSkzi_0003312.od3",
                          "miravoSkzi_0007401.od7", "tacho5res.tcr"}));
    QCOMPARE(readFile(firmware + "/miravoSkzi_0003312.od3"), QByteArray("downloaded"));
    QCOMPARE(readFile(firmware + "/miravoSkzi_0007401.od7"), QByteArray("shipped 401"));
    // Reading version 9 shows the shipped resources file overwrote the old one under the same
    // name.
    QCOMPARE(firmwareFileVersion(firmware + "/tacho5res.tcr"), 9);

    // A second sync changes nothing.
    store.syncLocalFirmware();
    // A repeated sync must be idempotent: the five files from the first pass stay and nothing is
    // added.
    QCOMPARE(filesIn(firmware).size(), 5);
}

// A main file is loaded only if its name carries a version, it is non-empty, no larger than
// MaxFirmwareImageBytes, and a regular file. Only group 2 passes all of these, so it is the only
// key.
void TestFirmware::loadSkipsBadFiles()
{
    QTemporaryDir data, cal;
    const QString firmware = cal.filePath("firmware");
    // Group 2: a usable main file but a resources file too short to carry its version.
    writeFile(firmware + "/miravoSkzi_0002310.od2", "main2");
    // At 1000 bytes the resources file gives no version, so the loaded set has empty resources and
    // version 0.
    writeFile(firmware + "/tacho5res.tcr", QByteArray(1000, 'r'));
    writeFile(firmware + "/TachographDopModuSkzi_0002abc.tdp", "module without version");
    // Group 4: a name without a version. Group 5: an empty file.
    writeFile(firmware + "/miravoSkzi_0010.od4", "main4");
    writeFile(firmware + "/miravoSkzi_0011500.od5", "");
    // Group 99: bigger than any upload can number.
    {
        QFile big(firmware + "/miravoSkzi_0099900.od9");
        QVERIFY(big.open(QIODevice::WriteOnly));
        // Resizing sets the size one byte past the limit without writing any contents.
        QVERIFY(big.resize(MaxFirmwareImageBytes + 1));
    }
    // Groups 7 and 20 to 23: their main file is a FIFO, which is never read.
    QCOMPARE(::mkfifo(QFile::encodeName(firmware + "/miravoSkzi_0007700.od7").constData(), 0600), 0);

    FirmwareStore store(firmware, data.path());
    store.loadFirmwareSets();
    const QMap<int, FirmwareSet> sets = store.firmwareSets();
    QCOMPARE(sets.keys(), QList<int>({2}));
    const FirmwareSet set = sets.value(2);
    QCOMPARE(set.main, QByteArray("main2"));
    QCOMPARE(set.mainVersion, 310);
    QVERIFY(set.resources.isEmpty());
    QCOMPARE(set.resourcesVersion, 0);
    // Unlike the resources file, the module is kept even though its number "abc" gives version 0.
    QCOMPARE(set.module, QByteArray("module without version"));
    QCOMPARE(set.moduleVersion, 0);
    QVERIFY(set.coprocessor.isEmpty());
    // Every part version in the set is 0 or equal to the VU's, so no update is chosen.
    QCOMPARE(chooseUpdateKind(vu(5, 310, "0000", 0, 0, 0), sets), -1);
}

// Group 2 gets main 310, resources version 50, module 20 and coprocessor 30. Groups 3 and 4 get
// main files only. The optional files under hardware2mid and hardware3mid feed midFixes (1174309,
// 1372309) and timeFixes (1176999, 1374999).
void TestFirmware::makeStandardFolders(const QString &data, const QString &firmware, bool withFixes)
{
    writeFile(firmware + "/miravoSkzi_0002310.od2", "main2");
    writeFile(firmware + "/tacho5res.tcr", resourcesFile(50, "res"));
    writeFile(firmware + "/TachographDopModuSkzi_0002020.tdp", "module");
    writeFile(firmware + "/Soprocessor_0000030.spc", "coprocessor");
    writeFile(firmware + "/miravoSkzi_0003312.od3", "main3");
    writeFile(firmware + "/miravoSkzi_0010400.od4", "main4");
    if (withFixes) {
        writeFile(data + "/firmware/hardware2mid/miravoSkzi_1174309.od2", "mid2");
        writeFile(data + "/firmware/hardware3mid/miravoSkzi_1372309.od3", "mid3");
        writeFile(data + "/firmware/hardware2mid/miravoSkzi_1176999.od2", "time2");
        writeFile(data + "/firmware/hardware3mid/miravoSkzi_1374999.od3", "time3");
    }
}

// The rows set the priority: the logo for kind 4, then a picked file bound to the VU's serial,
// then the mid image, then the time image (both for main only), then the set's image. Kind 9 or a
// group with no set gives an empty array.
void TestFirmware::images_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("sw");
    QTest::addColumn<QString>("versionText");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("timeFix");
    QTest::addColumn<QByteArray>("image");

    const QByteArray res = resourcesFile(50, "res");
    QTest::newRow("group 2 regular main") << 0 << 5 << 300 << "0000"
                                          << "S1" << false << QByteArray("main2");
    QTest::newRow("group 2 part number 1172 gets mid") << 0 << 7 << 200 << "1172"
                                                       << "S1" << false << QByteArray("mid2");
    // Software 150 alone selects the mid image, whatever the part number.
    QTest::newRow("group 2 sw 150 gets mid") << 0 << 5 << 150 << "0000"
                                             << "S1" << false << QByteArray("mid2");
    QTest::newRow("group 3 part number 1370 gets mid") << 0 << 4 << 300 << "1370"
                                                       << "S1" << false << QByteArray("mid3");
    QTest::newRow("group 3 ignores 1172") << 0 << 6 << 300 << "1172"
                                          << "S1" << false << QByteArray("main3");
    QTest::newRow("mid only for the main image") << 1 << 5 << 150 << "1172"
                                                 << "S1" << false << res;
    // timeFix replaces main2 even though the VU's sw 300 is below main 310.
    QTest::newRow("time fix over a newer main") << 0 << 5 << 300 << "0000"
                                                << "S1" << true << QByteArray("time2");
    QTest::newRow("time fix group 3") << 0 << 8 << 300 << "0000"
                                      << "S1" << true << QByteArray("time3");
    // With sw 150 and timeFix both true, the mid image wins.
    QTest::newRow("mid before time fix") << 0 << 5 << 150 << "0000"
                                         << "S1" << true << QByteArray("mid2");
    QTest::newRow("time fix only for the main image") << 2 << 5 << 300 << "0000"
                                                      << "S1" << true << QByteArray("module");
    QTest::newRow("time fix needs a group that has one") << 0 << 10 << 300 << "0000"
                                                         << "S1" << true << QByteArray("main4");
    QTest::newRow("logo") << 4 << 5 << 300 << "0000"
                          << "S1" << false << QByteArray("logo");
    QTest::newRow("picked file for its VU") << 0 << 5 << 300 << "0000"
                                            << "PICKED" << false << QByteArray("picked");
    QTest::newRow("picked file whatever the kind") << 3 << 5 << 300 << "0000"
                                                   << "PICKED" << false << QByteArray("picked");
    QTest::newRow("logo before the picked file") << 4 << 5 << 300 << "0000"
                                                 << "PICKED" << false << QByteArray("logo");
    // hw 4 is group 3, and it gets the same resources image as group 2, while group 4 (hw 10, next
    // row) gets none.
    QTest::newRow("hw 4 takes group 3 resources") << 1 << 4 << 300 << "0000"
                                                  << "S1" << false << res;
    QTest::newRow("group 4 has no resources") << 1 << 10 << 300 << "0000"
                                              << "S1" << false << QByteArray();
    QTest::newRow("resources group 2") << 1 << 7 << 300 << "0000"
                                       << "S1" << false << res;
    QTest::newRow("coprocessor") << 3 << 5 << 300 << "0000"
                                 << "S1" << false << QByteArray("coprocessor");
    QTest::newRow("hw 10 main from group 4") << 0 << 10 << 300 << "0000"
                                             << "S1" << false << QByteArray("main4");
    QTest::newRow("no set for group 5") << 0 << 11 << 300 << "0000"
                                        << "S1" << false << QByteArray();
    QTest::newRow("unknown kind") << 9 << 5 << 300 << "0000"
                                  << "S1" << false << QByteArray();
}

// Each row builds fresh folders, loads the sets and the fixed files, then sets the logo. It binds
// picked.bin, which lies outside the firmware folder, to the serial "PICKED", verifying that bind
// before asking for the image.
void TestFirmware::images()
{
    QFETCH(int, kind);
    QFETCH(int, hw);
    QFETCH(int, sw);
    QFETCH(QString, versionText);
    QFETCH(QString, serial);
    QFETCH(bool, timeFix);
    QFETCH(QByteArray, image);

    QTemporaryDir data, cal;
    const QString firmware = cal.filePath("firmware");
    makeStandardFolders(data.path(), firmware);
    writeFile(cal.filePath("picked.bin"), "picked");

    FirmwareStore store(firmware, data.path());
    store.loadFirmwareSets();
    store.loadFixedFirmware();
    store.setLogoImage("logo");
    const QString pickedFor = QStringLiteral("PICKED");
    QVERIFY(store.pickSerialUpdateFile(cal.filePath("picked.bin"), &pickedFor));

    QCOMPARE(store.firmwareImage(kind, hw, sw, versionText, serial, timeFix), image);
}

// With no mid or time files, and only an empty file under hardware3mid, both lists stay empty.
// Requests that would otherwise take those images fall through to the main image of the set.
void TestFirmware::missingFixesFallThrough()
{
    QTemporaryDir data, cal;
    const QString firmware = cal.filePath("firmware");
    makeStandardFolders(data.path(), firmware, false);
    // A fixed file whose name carries no version is not a fix either.
    writeFile(data.filePath("firmware/hardware3mid/miravoSkzi_1372309.od3"), "");
    FirmwareStore store(firmware, data.path());
    store.loadFirmwareSets();
    store.loadFixedFirmware();
    QVERIFY(store.midFixes().isEmpty());
    QVERIFY(store.timeFixes().isEmpty());
    QCOMPARE(store.firmwareImage(0, 5, 150, "1172", "S", true), QByteArray("main2"));
    QCOMPARE(store.firmwareImage(0, 4, 150, "1370", "S", true), QByteArray("main3"));
}

// The QByteArray handed out earlier keeps its own data through implicit sharing. Replacing the
// file and reloading changes later results but not a copy a caller already holds.
void TestFirmware::imagesSurviveReload()
{
    QTemporaryDir data, cal;
    const QString firmware = cal.filePath("firmware");
    makeStandardFolders(data.path(), firmware);
    FirmwareStore store(firmware, data.path());
    store.loadFirmwareSets();
    const QByteArray handedOut = store.firmwareImage(0, 5, 300, "0000", "S", false);
    QCOMPARE(handedOut, QByteArray("main2"));

    // A download replaces the file while the upload runs; the store reloads.
    QFile::remove(firmware + "/miravoSkzi_0002310.od2");
    writeFile(firmware + "/miravoSkzi_0002311.od2", "main2 newer");
    store.loadFirmwareSets();
    QCOMPARE(store.firmwareImage(0, 5, 300, "0000", "S", false), QByteArray("main2 newer"));
    QCOMPARE(handedOut, QByteArray("main2"));
}

// A pick binds one file's bytes to one serial, and each failed or unbound pick drops the previous
// binding. An unreadable path, a FIFO, a null serial pointer and an empty file are all refused.
// clearChosenFirmware also removes the binding.
void TestFirmware::pickedFile()
{
    QTemporaryDir dir;
    FirmwareStore store(dir.filePath("firmware"), dir.path());
    const QString serial = QStringLiteral("00012345/01 02/03/04");
    writeFile(dir.filePath("first.bin"), "first");

    QVERIFY(store.pickSerialUpdateFile(dir.filePath("first.bin"), &serial));
    QCOMPARE(store.chosenFirmwareSerial(), serial);
    QCOMPARE(store.firmwareImage(0, 5, 300, "0000", serial, false), QByteArray("first"));

    // A second pick that cannot be read must not leave the first file for this VU.
    QVERIFY(!store.pickSerialUpdateFile(dir.filePath("missing.bin"), &serial));
    // After the failed second pick, the same serial gets no image at all rather than the earlier
    // first.bin.
    QVERIFY(store.firmwareImage(0, 5, 300, "0000", serial, false).isEmpty());

    // A pipe is refused at once instead of blocking the GUI thread.
    QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe.bin")).constData(), 0600), 0);
    QVERIFY(!store.pickSerialUpdateFile(dir.filePath("pipe.bin"), &serial));

    // Without a script link nothing is uploaded and no VU is bound to the file.
    QVERIFY(!store.pickSerialUpdateFile(dir.filePath("first.bin"), nullptr));
    // A null serial pointer both fails the pick and clears the serial that was bound before.
    QVERIFY(store.chosenFirmwareSerial().isEmpty());

    // An empty file starts no upload.
    writeFile(dir.filePath("empty.bin"), "");
    QVERIFY(!store.pickSerialUpdateFile(dir.filePath("empty.bin"), &serial));

    QVERIFY(store.pickSerialUpdateFile(dir.filePath("first.bin"), &serial));
    store.clearChosenFirmware();
    QVERIFY(store.chosenFirmwareSerial().isEmpty());
    QVERIFY(store.firmwareImage(0, 5, 300, "0000", serial, false).isEmpty());
}

QTEST_GUILESS_MAIN(TestFirmware)
#include "tst_firmware.moc"
