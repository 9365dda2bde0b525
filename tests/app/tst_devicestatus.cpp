// What the main window makes of the current device: the decision table behind the status
// line (firmware updates, the USB-flash hint, the clock question, limited and ready VUs),
// the menu buttons of each status and the status line's markup.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cmath>

#include "devicestatus.h"
#include "languagetexts.h"

// Checks the device-status helpers against fixed tables. Facts about the link and the connected VU
// go through devicestatus::decide, which returns an action, a clock question and a status. A
// status plus a hardware version then decides which device menu buttons are enabled. Further
// tables map status values to line colours and markup, link error codes to text keys and to
// whether they end a wait, and a link flag plus hardware version to a type number. The readability
// test reads both language files from the source tree, so KORVAN_SOURCE_DIR must point there. The
// metatype declaration lets DeviceAction sit in a data column and be compared by QTEST.
Q_DECLARE_METATYPE(DeviceAction)

namespace {

// Fixed PC time in seconds for every decide row. The VU time is built as this plus the row's
// offset, so only the offsets decide the clock question, whatever the real date.
constexpr qint64 Now = 1'800'000'000;

// Relative luminance and contrast ratio as the WCAG define them.
double luminance(const QColor &c)
{
    // Linearises one colour channel in 0..1: values up to 0.03928 scale down linearly, larger ones
    // follow the 2.4 power curve. The weighting then makes pure green (0.7152) far lighter than
    // pure blue (0.0722).
    auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// Divides the lighter luminance plus 0.05 by the darker plus 0.05, so the argument order does not
// matter. The result runs from 1 for equal colours to 21 for black on white, (1 + 0.05) / (0 +
// 0.05).
double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Builds VU facts with manufacturer 1, which the decide table treats as its own family; rows for
// other makers overwrite it afterwards. A vuTime of 0 is how these tests leave the VU clock
// unknown.
VuIdentity miravo(int hw, int sw, qint64 vuTime = 0)
{
    VuIdentity vu;
    vu.manufacturer = 1;
    vu.hwVersion = hw;
    vu.swVersion = sw;
    vu.vuTime = vuTime;
    return vu;
}

} // namespace

class tst_DeviceStatus : public QObject
{
    Q_OBJECT

  private slots:
    void decide_data();
    void decide();
    void clockAnswerStartsTimeFix();
    void menuButtons_data();
    void menuButtons();
    void statusLine();
    void statusLineReadable();
    void errors_data();
    void errors();
    void identifier532_data();
    void identifier532();
};

void tst_DeviceStatus::decide_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("sw");
    QTest::addColumn<qint64>("clockOffset"); // VU clock minus PC clock; 0: VU clock unknown
    // updateKind -1 means no pending upload. The rows use 2 and 4, which the decision passes on as
    // its kind.
    QTest::addColumn<int>("updateKind");
    QTest::addColumn<DeviceAction>("action");
    QTest::addColumn<bool>("askClock");
    QTest::addColumn<int>("status");

    // Without a link nothing else counts: the VU fields are those of a ready unit, yet the action
    // is NoDevice and the status Disconnected.
    QTest::newRow("no device") << false << 1 << 7 << 999 << qint64(0) << -1 << DeviceAction::NoDevice << false
                               << int(Disconnected);
    QTest::newRow("ready") << true << 1 << 7 << 999 << qint64(0) << -1 << DeviceAction::Normal << false
                           << int(Ready);
    // Hardware version 100 works normally but only as Limited, which leaves calibration as the
    // only device button in menuButtons below.
    QTest::newRow("hw 100 limited") << true << 1 << 100 << 999 << qint64(0) << -1 << DeviceAction::Normal
                                    << false << int(Limited);
    // Software 120 on hardware 5 gets the USB-flash hint, and the status stays Disconnected;
    // software 148 on the same hardware is already Normal and Ready.
    QTest::newRow("old firmware: USB-flash hint") << true << 1 << 5 << 120 << qint64(0) << -1
                                                  << DeviceAction::OldFirmware << false << int(Disconnected);
    QTest::newRow("sw 148 works") << true << 1 << 5 << 148 << qint64(0) << -1 << DeviceAction::Normal << false
                                  << int(Ready);
    // The hardware-100 limit is checked before the old-firmware hint, so software 120 there still
    // gives Normal and Limited.
    QTest::newRow("hw 100 old sw is not the hint")
        << true << 1 << 100 << 120 << qint64(0) << -1 << DeviceAction::Normal << false << int(Limited);
    // A pending upload outranks what the unit reports: the status is Busy, and the kind (2 here, 4
    // for the logo) is passed on unchanged, as decide() checks.
    QTest::newRow("update first") << true << 1 << 7 << 200 << qint64(0) << 2 << DeviceAction::UploadComponent
                                  << false << int(Busy);
    QTest::newRow("logo upload") << true << 1 << 7 << 200 << qint64(0) << 4 << DeviceAction::UploadComponent
                                 << false << int(Busy);
    // Any manufacturer other than 1 is another family and is Limited, whatever its version fields;
    // here they are zero.
    QTest::newRow("other family") << true << 2 << 0 << 0 << qint64(0) << -1 << DeviceAction::OtherFamily
                                  << false << int(Limited);
    // The clock question needs more than a whole day of difference in either direction: 86400 s
    // either way is tolerated, 86401 s asks. The status stays Ready in all four rows.
    QTest::newRow("clock off by a day exactly")
        << true << 1 << 5 << 300 << qint64(86400) << -1 << DeviceAction::Normal << false << int(Ready);
    QTest::newRow("clock one second more")
        << true << 1 << 5 << 300 << qint64(86401) << -1 << DeviceAction::Normal << true << int(Ready);
    QTest::newRow("clock behind by a day exactly")
        << true << 1 << 5 << 300 << qint64(-86400) << -1 << DeviceAction::Normal << false << int(Ready);
    QTest::newRow("clock behind one second more")
        << true << 1 << 5 << 300 << qint64(-86401) << -1 << DeviceAction::Normal << true << int(Ready);
    // Hardware 10 is never asked about the clock, even when 100000 s off.
    QTest::newRow("clock off, hw 10 cannot take the fix")
        << true << 1 << 10 << 300 << qint64(100000) << -1 << DeviceAction::Normal << false << int(Ready);
}

void tst_DeviceStatus::decide()
{
    QFETCH(bool, connected);
    QFETCH(int, manufacturer);
    QFETCH(int, hw);
    QFETCH(int, sw);
    QFETCH(qint64, clockOffset);
    QFETCH(int, updateKind);

    DeviceFacts facts;
    facts.connected = connected;
    // An offset of 0 leaves vuTime at 0 (clock unknown) rather than Now. For example, an offset of
    // 86401 gives vuTime 1800086401.
    facts.vu = miravo(hw, sw, clockOffset == 0 ? 0 : Now + clockOffset);
    facts.vu.manufacturer = manufacturer;
    facts.updateKind = updateKind;
    facts.pcTime = Now;
    const DeviceDecision d = devicestatus::decide(facts);
    QTEST(d.action, "action");
    QTEST(d.askClock, "askClock");
    QTEST(int(d.status), "status");
    // kind is compared only for uploads; for other actions its value is not part of the table.
    if (d.action == DeviceAction::UploadComponent)
        QCOMPARE(d.kind, updateKind);
}

void tst_DeviceStatus::clockAnswerStartsTimeFix()
{
    DeviceFacts facts;
    facts.connected = true;
    // The VU clock is 200000 s behind the PC, more than two days, so the first decision asks about
    // the clock.
    facts.vu = miravo(4, 300, Now - 200000);
    facts.pcTime = Now;
    QVERIFY(devicestatus::decide(facts).askClock);
    facts.timeFixAsked = true; // "Да"
    // Once the question has been answered, the same facts lead to TimeFixUpload with kind 0 and
    // status Busy instead of asking again.
    const DeviceDecision d = devicestatus::decide(facts);
    QCOMPARE(d.action, DeviceAction::TimeFixUpload);
    QCOMPARE(d.kind, 0);
    QCOMPARE(int(d.status), int(Busy));
}

// Which of the three device-bound menu buttons each status enables; in these rows the hw column
// changes the result only for Ready.
void tst_DeviceStatus::menuButtons_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("hw");
    QTest::addColumn<bool>("configure");
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("calibration");
    // Disconnected and Busy disable all three, so no device work starts without a device or while
    // an upload runs.
    QTest::newRow("disconnected") << int(Disconnected) << 7 << false << false << false;
    // Limited leaves only calibration.
    QTest::newRow("limited") << int(Limited) << 100 << false << false << true;
    QTest::newRow("ready") << int(Ready) << 7 << true << true << true;
    // Hardware 1 is not configurable but still gets first turn-on. Hardware -1, a refused hardware
    // query, keeps only calibration.
    QTest::newRow("ready hw 1") << int(Ready) << 1 << false << true << true;
    QTest::newRow("ready hw refused") << int(Ready) << -1 << false << false << true;
    QTest::newRow("busy") << int(Busy) << 7 << false << false << false;
}

void tst_DeviceStatus::menuButtons()
{
    QFETCH(int, status);
    QFETCH(int, hw);
    const devicestatus::MenuButtons b = devicestatus::menuButtons(status, hw);
    QTEST(b.configure, "configure");
    QTEST(b.firstTurnOn, "first");
    QTEST(b.calibration, "calibration");
}

void tst_DeviceStatus::statusLine()
{
    // Replaces the training label's text for this test, so the expected strings do not depend on a
    // language file.
    LanguageTexts::replace({{QByteArrayLiteral("L_TRAINING_STATUS"), QByteArrayLiteral("Training:")}});
    // Busy is dark blue #000080, Disconnected dark red #600000, Ready black.
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Busy, false),
             QStringLiteral("<font color=\"#000080\">x</font>"));
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Disconnected, false),
             QStringLiteral("<font color=\"#600000\">x</font>"));
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Ready, false),
             QStringLiteral("<font color=\"#000000\">x</font>"));
    // Training names itself on every line; a working device's line leads to the emulator
    // type choice.
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Busy, true),
             QStringLiteral("<font color=\"#000080\">Training: x</font>"));
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Disconnected, true),
             QStringLiteral("<font color=\"#600000\">Training: x</font>"));
    // With training on, Limited is the one row wrapped in a changetype link; Busy and Disconnected
    // keep plain markup. The prefix is the label text followed by one space.
    QCOMPARE(devicestatus::statusHtml(QStringLiteral("x"), Limited, true),
             QStringLiteral("<a href=\"changetype\"><font color=\"#000000\">Training: x</font></a>"));
    // A status outside the known ones gets the Disconnected colour rather than an empty or invalid
    // one.
    QCOMPARE(devicestatus::colour(42), devicestatus::colour(Disconnected));
    // The empty replacement at the end keeps the label set above out of later tests in this run.
    LanguageTexts::replace({});
}

// Every colour the status line shows on the orange header, the device states' and the ones
// the synchronisation texts of both language files carry, reaches the 4.5:1 contrast of
// ordinary text.
void tst_DeviceStatus::statusLineReadable()
{
    // Header background the status line is drawn on; every colour collected below is measured
    // against it.
    const QColor header = devicestatus::headerColour();
    QStringList colours;
    // Starts with the colours of the four device states.
    for (int status : {Disconnected, Limited, Ready, Busy})
        colours << devicestatus::colour(status);
    // Captures whatever sits between the quotes after color=, so named colours and #rrggbb forms
    // both reach QColor for parsing.
    const QRegularExpression font(QStringLiteral("color=\"([^\"]+)\""));
    for (const char *code : {"ru", "en"}) {
        // Reads the source copies of the language files. Without KORVAN_SOURCE_DIR the path
        // becomes relative and the open check fails.
        QFile file(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                   QStringLiteral("/resources/languages/language_") + QLatin1String(code) +
                   QStringLiteral(".txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QMap<QByteArray, QByteArray> texts = LanguageTexts::parse(file.readAll());
        int found = 0;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            // Only keys starting with L_SYNC_ are scanned.
            if (!it.key().startsWith("L_SYNC_"))
                continue;
            for (const auto &match : font.globalMatch(QString::fromUtf8(it.value()))) {
                colours << match.captured(1);
                ++found;
            }
        }
        // Requiring at least four spans per file keeps the check from passing with nothing to
        // measure. The language code is the failure message.
        QVERIFY2(found >= 4, code); // the progress and the three failures are coloured
    }
    // Each colour must parse, or it fails with its name as the message, and must reach 4.5:1. On
    // failure the message prints the ratio to two decimals.
    for (const QString &name : std::as_const(colours)) {
        const QColor colour(name);
        QVERIFY2(colour.isValid(), qPrintable(name));
        QVERIFY2(contrast(colour, header) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1")
                                                                 .arg(name, header.name())
                                                                 .arg(contrast(colour, header), 0, 'f', 2)));
    }
}

// Link error codes: the text key shown, and whether the error ends the waiting state.
void tst_DeviceStatus::errors_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("clearsWaiting");
    // Code 0 and unlisted codes such as 5 fall back to the disconnected text and keep waiting.
    QTest::newRow("none") << 0 << "$TEXT_ERROR_DISCONNECTED" << false;
    QTest::newRow("data") << 1 << "$TEXT_ERROR_KV_ERROR_DATA_BROKEN" << true;
    QTest::newRow("crc") << 2 << "$TEXT_ERROR_KV_ERROR_CRC_BROKEN" << true;
    QTest::newRow("access") << 3 << "$TEXT_ERROR_KV_ERROR_ACCESS_DENIED" << true;
    // A timeout also keeps waiting, unlike the data, CRC, access and protocol errors (1, 2, 3, 7).
    QTest::newRow("timeout") << 4 << "$TEXT_ERROR_KV_ERROR_TIMEDOUT" << false;
    QTest::newRow("protocol") << 7 << "$TEXT_ERROR_KV_ERROR_WRONG_PROTOCOL" << true;
    QTest::newRow("other") << 5 << "$TEXT_ERROR_DISCONNECTED" << false;
}

void tst_DeviceStatus::errors()
{
    QFETCH(int, error);
    QTEST(devicestatus::errorKey(error), "key");
    QTEST(devicestatus::errorClearsWaiting(error), "clearsWaiting");
}

// Type number for a link flag and a hardware version. Without a link it is 3; with one, hardware 1
// and 10 give 3 and the other versions listed (2, 8, 99) give 1.
void tst_DeviceStatus::identifier532_data()
{
    QTest::addColumn<bool>("hasLink");
    QTest::addColumn<int>("hw");
    QTest::addColumn<int>("type");
    QTest::newRow("no link") << false << 5 << 3;
    QTest::newRow("hw 1") << true << 1 << 3;
    QTest::newRow("hw 2") << true << 2 << 1;
    QTest::newRow("hw 8") << true << 8 << 1;
    QTest::newRow("hw 10") << true << 10 << 3;
    QTest::newRow("hw 99") << true << 99 << 1;
}

void tst_DeviceStatus::identifier532()
{
    QFETCH(bool, hasLink);
    QFETCH(int, hw);
    QTEST(devicestatus::identifier532Type(hasLink, hw), "type");
}

QTEST_GUILESS_MAIN(tst_DeviceStatus)
#include "tst_devicestatus.moc"
