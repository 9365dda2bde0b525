// The page elements on their own: placement and property texts, every row kind's values,
// the enable rule, combo enumerations, image rows, the errors table, the time-zone box and
// tab pages.
#include "cst_gmtspinbox.h"
#include "errorstablewidget.h"
#include "kvcalibrationbutton.h"
#include "kvcalibrationgroup.h"
#include "kvcalibrationrow.h"
#include "kvcalibrationtab.h"
#include "parametervalue.h"
#include "testhost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>

// Each test gets a fresh host and page from `init`. Rows are children of the page, so they are
// deleted with it in `cleanup`, and no test deletes its own rows.
class tst_elements : public QObject
{
    Q_OBJECT

  private:
    // Recreated per test, so recorded events and active-host state never leak between tests.
    std::unique_ptr<TestHost> host;
    std::unique_ptr<QWidget> page;

    // Builds a row with caption `$CALIB_TC` ("Tyre circumference") and geometry `x0 y0 w100w h10h
    // W50w`. `resize` on an element gives the page size, not the widget size. A 400 x 500 page
    // places the row at width 400, height 50 (10% of 500) and a split at 200.
    kvcalibrationrow *row(const QString &kind, int id, const QString &properties, const QString &name = "R")
    {
        auto *r = new kvcalibrationrow(host.get(), page.get(), kind, id, name, QStringLiteral("$CALIB_TC"),
                                       QStringLiteral("x0 y0 w100w h10h W50w"), properties);
        r->resize(400, 500);
        return r;
    }
    // Builds the record a script hands to `setValue`; `id` stays 0 unless a test needs one, as the
    // error table does.
    static ParameterValue record(qint64 value, const QString &text = {}, int id = 0)
    {
        ParameterValue v;
        v.value = value;
        v.text = text;
        v.id = id;
        return v;
    }
    // Reads back what the editor shows, whatever its kind. `QAbstractSpinBox` covers the spin,
    // double, time-zone and date editors. Rows without an editor, such as labels and images, give
    // an empty string.
    static QString shown(kvcalibrationrow *r)
    {
        QWidget *e = r->editor();
        if (auto *w = qobject_cast<QLineEdit *>(e))
            return w->text();
        if (auto *w = qobject_cast<QAbstractSpinBox *>(e))
            return w->text();
        if (auto *w = qobject_cast<QCheckBox *>(e))
            return w->isChecked() ? "checked" : "unchecked";
        if (auto *w = qobject_cast<QComboBox *>(e))
            return w->currentText();
        return {};
    }

  private slots:
    void init()
    {
        host = std::make_unique<TestHost>();
        page = std::make_unique<QWidget>();
        page->resize(800, 600);
    }
    void cleanup()
    {
        // The page goes first: its rows were built with the host's pointer, so they are destroyed
        // while the host still exists.
        page.reset();
        host.reset();
    }

    void geometry_data()
    {
        QTest::addColumn<QString>("text");
        // Page width P = 1000 and height Q = 500. A term like `2w` is 2% of P and `10h` is 10% of
        // Q.
        QTest::addColumn<QList<int>>("values"); // x, y, w, h, W for P = 1000, Q = 500
        // `x2w` = 2 * 1000 / 100 = 20, `y10h` = 10 * 500 / 100 = 50, `w96w` = 960, `h6h` = 30,
        // `W40w` = 400.
        QTest::newRow("example") << "x2w y10h w96w h6h W40w" << QList<int>{20, 50, 960, 30, 400};
        // A bare number is a constant in pixels: 50% of 1000 minus 10 gives 490.
        QTest::newRow("minus constant") << "x50w-10" << QList<int>{490, 0, 0, 0, 0};
        // Terms add up within one coordinate: 10% of 500 + 5% of 1000 - 3 = 50 + 50 - 3 = 97.
        // `h2h` gives 2% of 500 = 10.
        QTest::newRow("all terms") << "y10h+5w-3 h2h" << QList<int>{0, 97, 0, 10, 0};
        // Coefficients may be negative or above 100: -10% of 1000 = -100 and 110% = 1100.
        QTest::newRow("negative coefficient") << "x-10w w110w" << QList<int>{-100, 0, 1100, 0, 0};
        QTest::newRow("empty") << "" << QList<int>{0, 0, 0, 0, 0};
        // Unparsable input leaves every coordinate 0 rather than failing.
        QTest::newRow("garbage") << "?? %% zz" << QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("letter only") << "x" << QList<int>{0, 0, 0, 0, 0};
        // The test expects a bounded 100000 for an oversized coefficient instead of an overflowed
        // value, and the following `w5w` is still read (50).
        QTest::newRow("absurd number") << "x99999999999999999999w w5w" << QList<int>{100000, 0, 50, 0, 0};
        // The tab between letter and number is skipped and the stray accented letter after `5w` is
        // ignored. `y3` is a plain constant of 3 pixels.
        QTest::newRow("unicode and tabs") << "x\t5w\u00e9 y3" << QList<int>{50, 3, 0, 0, 0};
    }
    void geometry()
    {
        QFETCH(QString, text);
        QFETCH(QList<int>, values);
        const ElementGeometry g = kvcalibrationelement::parseGeometry(text);
        const QList<int> got{g.x.value(1000, 500), g.y.value(1000, 500), g.w.value(1000, 500),
                             g.h.value(1000, 500), g.W.value(1000, 500)};
        QCOMPARE(got, values);
    }

    void placementOnPage()
    {
        // A 1000 x 500 page of 100 units: h6h is 30 pixels; on a page of 50 units it is 60.
        kvcalibrationelement e(host.get(), page.get(), "x2w y10h w96w h6h", "");
        e.resize(1000, 500);
        QCOMPARE(e.geometry(), QRect(20, 50, 960, 30));
        e.resize(1000, 500 * 100 / 50);
        QCOMPARE(e.geometry(), QRect(20, 100, 960, 60));
    }

    void properties_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("value");
        // A key with no `=` counts as set with the value "true".
        QTest::newRow("bare") << "readonly"
                              << "readonly" << true << "true";
        QTest::newRow("one") << "readonly=1"
                             << "readonly" << true << "1";
        // An empty value after `=` counts as not set.
        QTest::newRow("empty value") << "readonly="
                                     << "readonly" << false << "";
        // With a repeated key, the first occurrence wins.
        QTest::newRow("first wins") << "a=1;a=2"
                                    << "a" << true << "1";
        // The value runs only to a second `=`, so `k=v=w` gives "v".
        QTest::newRow("second equals") << "k=v=w"
                                       << "k" << true << "v";
        // Empty fragments between semicolons are skipped.
        QTest::newRow("stray semicolons") << ";;maxlength=17;;"
                                          << "maxlength" << true << "17";
        QTest::newRow("nothing") << ";;;"
                                 << "x" << false << "";
        // `=x` is taken as the empty key with value "x".
        QTest::newRow("no key") << "=x"
                                << "" << true << "x";
    }
    void properties()
    {
        QFETCH(QString, text);
        QFETCH(QString, key);
        QFETCH(bool, set);
        QFETCH(QString, value);
        kvcalibrationelement e(host.get(), page.get(), "", text);
        QCOMPARE(e.hasProperty(key), set);
        QCOMPARE(e.propertyValue(key), value);
    }

    void hiddenProperty()
    {
        // The page is shown first: `isVisible` is only true when every ancestor is visible, so
        // only the `hidden` property can make the difference.
        page->show();
        kvcalibrationelement shown(host.get(), page.get(), "", "");
        kvcalibrationelement hidden(host.get(), page.get(), "", "hidden");
        QVERIFY(shown.isVisible());
        QVERIFY(!hidden.isVisible());
    }

    void rowValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("properties");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("display");
        QTest::addColumn<qint64>("valueOut"); // -1: untouched
        QTest::addColumn<QString>("textOut");

        const QString long30 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
        // a VU text longer than the field's limit is shown whole (and marked), never cut: the
        // cut text would differ from the VU's and go out with the next Write
        QTest::newRow("lineedit 20") << "lineedit" << -1 << "" << qint64(0) << long30 << long30 << qint64(-1)
                                     << long30;
        QTest::newRow("lineedit 17") << "lineedit" << -1 << "maxlength=17" << qint64(0) << long30 << long30
                                     << qint64(-1) << long30;
        // The editor shows the text unchanged. `getValue` gives it back as "A B": the tab becomes
        // a space and the trailing CR LF is gone.
        QTest::newRow("lineedit tab crlf") << "lineedit" << -1 << "" << qint64(0) << "A\tB\r\n"
                                           << "A\tB\r\n"
                                           << qint64(-1) << "A B";
        QTest::newRow("spinbox") << "spinbox" << -1 << "" << qint64(-5) << ""
                                 << "-5" << qint64(-5) << "";
        // A value beyond the dictionary's range or outside the list is shown and given back
        // as it is, never replaced by the nearest limit or the first item.
        QTest::newRow("spinbox beyond the range") << "spinbox" << 10 << "" << qint64(400) << ""
                                                  << "400" << qint64(400) << "";
        // 0xFFFFFFFF shows as -1 in the signed spin box, yet `getValue` returns the full 64-bit
        // value the VU sent, not the shown one.
        QTest::newRow("spinbox, unsigned beyond int") << "spinbox" << -1 << "" << qint64(0xFFFFFFFFLL) << ""
                                                      << "-1" << qint64(0xFFFFFFFFLL) << "";
        // Parameter 11 has two decimals, so 1234567800 shows as 12345678.00, far above its
        // dictionary maximum, and is returned unclamped.
        QTest::newRow("doublespinbox beyond the range")
            << "doublespinbox" << 11 << "" << qint64(1234567800) << ""
            << "12345678.00" << qint64(1234567800) << "12345678.00";
        // Any nonzero value ticks the box, and the 2 is returned as it came, not as 1.
        QTest::newRow("checkbox 2") << "checkbox" << -1 << "" << qint64(2) << ""
                                    << "checked" << qint64(2) << "";
        QTest::newRow("doublespinbox 2 decimals") << "doublespinbox" << 11 << "" << qint64(12345) << ""
                                                  << "123.45" << qint64(12345) << "123.45";
        // 4294967296 - 180 is -180 in 32-bit two's complement, i.e. minus 180 minutes, shown as
        // -3:00.
        QTest::newRow("gmt -180") << "gmtspinbox" << -1 << "" << qint64(4294967296LL - 180) << ""
                                  << "-3:00" << qint64(4294967296LL - 180) << "";
        // With `timeval` the value is minutes since midnight: 570 = 9 * 60 + 30, shown as 9:30.
        QTest::newRow("gmt time of day") << "gmtspinbox" << -1 << "timeval" << qint64(570) << ""
                                         << "9:30" << qint64(570) << "";
        // No date from the VU: blank (never 01.01.1970) and marked; no text in the record.
        QTest::newRow("datetime zero") << "datetimeedit" << -1 << "format=dd.MM.yyyy HH:mm" << qint64(0) << ""
                                       << " " << qint64(0) << "";
        QTest::newRow("datetime") << "datetimeedit" << -1 << "format=dd.MM.yyyy HH:mm" << qint64(1552608000)
                                  << ""
                                  << "15.03.2019 00:00" << qint64(1552608000) << "15.03.2019 00:00";
        QTest::newRow("checkbox") << "checkbox" << -1 << "" << qint64(1) << ""
                                  << "checked" << qint64(1) << "";
        QTest::newRow("combobox int") << "combobox" << 12 << "" << qint64(1) << ""
                                      << "Yes" << qint64(1) << "";
        // A text-keyed list selects by the record's text: "DEU" shows "Germany". The value stays
        // at the preset -1 and only the text is given back.
        QTest::newRow("combobox text") << "combobox" << 13 << "" << qint64(0) << "DEU"
                                       << "Germany" << qint64(-1) << "DEU";
        // A value missing from the list is shown with the "not in the list" text and returned
        // unchanged.
        QTest::newRow("combobox no match") << "combobox" << 12 << "" << qint64(7) << ""
                                           << "7 (not in the list)" << qint64(7) << "";
        QTest::newRow("combobox text no match") << "combobox" << 13 << "" << qint64(0) << "XXX"
                                                << "XXX (not in the list)" << qint64(-1) << "XXX";
        // A label row has no editor, shows nothing and leaves the record untouched.
        QTest::newRow("label") << "label" << -1 << "" << qint64(3) << "x"
                               << "" << qint64(-1) << "";
    }
    void rowValues()
    {
        QFETCH(QString, kind);
        QFETCH(int, id);
        QFETCH(QString, properties);
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QFETCH(QString, display);
        QFETCH(qint64, valueOut);
        QFETCH(QString, textOut);

        kvcalibrationrow *r = row(kind, id, properties);
        // Enabled before the value arrives, so each editor holds its value enabled, as on a live
        // page.
        r->setElementEnabled();
        r->setValue(record(value, text));
        QCOMPARE(shown(r), display);
        ParameterValue out;
        out.value = -1; // as the script's getValue presets it
        r->getValue(out);
        QCOMPARE(out.value, valueOut);
        QCOMPARE(out.text, textOut);
        // Only a zero time counts as an outside value for a date row; any real time is shown
        // unmarked.
        if (kind == QLatin1String("datetimeedit"))
            QCOMPARE(r->showsOutsideValue(), value == 0);
    }

    // A VU text the line edit would not take as typed (its pattern, its length) is shown as it
    // is, marked, and given back unchanged: it is no change of the master's. The first text
    // shown before is never kept in its place.
    void textTheEditorWouldRefuse_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("marked");
        QTest::newRow("taken") << "regex=[0-9]{4}" << true << "5678" << false;
        QTest::newRow("refused character, enabled") << "regex=[0-9]{4}" << true << "12a4" << true;
        QTest::newRow("refused character, disabled") << "regex=[0-9]{4}" << false << "12a4" << true;
        QTest::newRow("incomplete") << "regex=[0-9]{4}" << true << "12" << true;
        QTest::newRow("Cyrillic VIN") << "maxlength=17;uppercase;regex=[A-Za-z0-9]{0,17}" << true
                                      << QStringLiteral("\u0425\u0422\u0410210990Y1234567") << true;
        QTest::newRow("VIN with a blank")
            << "maxlength=17;regex=[A-Za-z0-9]{0,17}" << true << "WDB9634031L 12345" << true;
        QTest::newRow("longer than the limit") << "maxlength=4" << true << "123456" << true;
        QTest::newRow("modem PIN") << "maxlength=8;password;regex=[0-9]{0,8}" << true << "12*4" << true;
        QTest::newRow("phone") << "maxlength=20;regex=[+0-9]{0,20}" << true << "+7 912 345-67-89" << true;
        QTest::newRow("no pattern") << "" << true << "x y" << false;
        // An unparsable pattern is dropped, so any text is taken unmarked.
        QTest::newRow("invalid pattern ignored") << "regex=([0-9" << true << "x" << false;
    }
    void textTheEditorWouldRefuse()
    {
        QFETCH(QString, properties);
        QFETCH(bool, enabled);
        QFETCH(QString, text);
        QFETCH(bool, marked);
        kvcalibrationrow *r = row("lineedit", -1, properties);
        auto *edit = qobject_cast<QLineEdit *>(r->editor());
        if (enabled)
            r->setElementEnabled();
        // A text that matches comes first, so the test checks that the refused text replaces it
        // rather than leaving "1234" shown.
        r->setValue(record(0, "1234"));
        QVERIFY(!r->showsOutsideValue());
        r->setValue(record(0, text));
        QCOMPARE(edit->text(), text);
        QCOMPARE(r->showsOutsideValue(), marked);
        // The mark is a style sheet on the line edit; an unmarked editor has none.
        QCOMPARE(edit->styleSheet().isEmpty(), !marked);
        ParameterValue out;
        r->getValue(out);
        QCOMPARE(out.text, text); // not a change: the page gives back what the VU holds

        // a text the editor takes ends the mark, and the page's limit holds again
        r->setValue(record(0, "4321"));
        QVERIFY(!r->showsOutsideValue());
        QVERIFY(edit->styleSheet().isEmpty());
        // The 30-character limit widened for a long VU text does not stay; the editor is back to
        // the page's limit of at most 20.
        QVERIFY(edit->maxLength() <= 20);
    }

    // What the master may type: 20 characters without "maxlength", else its number.
    void typedLength_data()
    {
        QTest::addColumn<QString>("properties");
        QTest::addColumn<int>("length");
        QTest::newRow("default") << "" << 20;
        QTest::newRow("maxlength=17") << "maxlength=17" << 17;
        QTest::newRow("bad maxlength") << "maxlength=abc" << 20;
    }
    void typedLength()
    {
        QFETCH(QString, properties);
        QFETCH(int, length);
        kvcalibrationrow *r = row("lineedit", -1, properties);
        auto *edit = qobject_cast<QLineEdit *>(r->editor());
        r->setElementEnabled();
        // A 30-character VU text is shown first, so the test proves that typing is still held to
        // the page's limit, not the widened one.
        r->setValue(record(0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")); // shown whole
        QCOMPARE(edit->text().size(), 30);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("abcdefghijklmnopqrstuvwxyz0123"));
        // `selectAll` makes the typing replace the text. Only the first `length` characters are
        // taken: 20 by default, 17 with `maxlength=17`, and 20 again when the number does not
        // parse.
        QCOMPARE(edit->text(), QStringLiteral("abcdefghijklmnopqrstuvwxyz0123").left(length));
    }

    // The master's own typing still meets the pattern; once the marked text is edited it is the
    // master's and no longer marked, and it cannot grow past the page's limit again.
    void editingAMarkedText()
    {
        kvcalibrationrow *r = row("lineedit", -1, "maxlength=4;regex=[0-9]{0,4}");
        auto *edit = qobject_cast<QLineEdit *>(r->editor());
        r->setElementEnabled();
        r->setValue(record(0, "12a456"));
        QVERIFY(r->showsOutsideValue());
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClicks(edit, QStringLiteral("7")); // refused: the text would still not match
        QCOMPARE(edit->text(), QStringLiteral("12a456"));
        edit->selectAll();
        // "98765" is cut to "9876" by `maxlength=4`. The result matches the pattern, so the mark
        // ends and the limit is 4 again.
        QTest::keyClicks(edit, QStringLiteral("98765"));
        QCOMPARE(edit->text(), QStringLiteral("9876"));
        QVERIFY(!r->showsOutsideValue());
        QCOMPARE(edit->maxLength(), 4);
    }

    void uppercaseAndReadOnly()
    {
        kvcalibrationrow *r = row("lineedit", -1, "uppercase;readonly");
        auto *edit = qobject_cast<QLineEdit *>(r->editor());
        QVERIFY(edit->isReadOnly());
        r->setValue(record(0, "abc"));
        // Cursor at 0 so a read-only text is seen from its beginning.
        QCOMPARE(edit->cursorPosition(), 0);
        // Emitting `editingFinished` applies `uppercase` even to a read-only editor the master
        // cannot type in.
        emit edit->editingFinished();
        QCOMPARE(edit->text(), QStringLiteral("ABC"));
    }

    // A clock row runs on from the VU's time once a second without asking the VU again,
    // quietly (no event to the script), and gives the VU's time as its value.
    void clockRow()
    {
        kvcalibrationrow *r =
            row("datetimeedit", -1, "format=dd.MM.yyyy HH:mm:ss;clock;readonly;emitevent", "C");
        auto *dt = qobject_cast<QDateTimeEdit *>(r->editor());
        const qint64 vu = 1773570032; // 15.03.2026 10:20:32 UTC
        r->setValue(record(vu));
        // Values reach the editor through the event queue, so it is processed before reading.
        QCoreApplication::processEvents();
        QCOMPARE(dt->dateTime().toSecsSinceEpoch(), vu);
        // Discards the events `setValue` itself sent, so the next check sees only what the ticking
        // clock sends.
        host->script.take();
        // Waits up to ten seconds for at least two ticks of the once-a-second clock.
        QTRY_VERIFY_WITH_TIMEOUT(dt->dateTime().toSecsSinceEpoch() >= vu + 2, 10000);
        QVERIFY(host->script.take().isEmpty());
        QVERIFY(!r->showsOutsideValue());
        ParameterValue value;
        r->getValue(value);
        // The running display does not change the value: `getValue` still gives the time the VU
        // sent.
        QCOMPARE(value.value, vu);
        QCOMPARE(value.text, QStringLiteral("15.03.2026 10:20:32"));

        // A new time from the VU (a write set the clock) restarts it from there.
        r->setValue(record(vu + 86400));
        QCoreApplication::processEvents();
        // Within two seconds of the new VU time, so the clock restarted from there rather than
        // running on from the old one.
        QVERIFY(dt->dateTime().toSecsSinceEpoch() - (vu + 86400) < 2);
        r->getValue(value);
        QCOMPARE(value.value, vu + 86400);
        // No time from the VU: blank, and it stays so.
        r->setValue(record(0));
        QCoreApplication::processEvents();
        // A zero time stops the clock's timer, so the blank editor does not start counting from
        // the epoch.
        QVERIFY(!r->findChild<QTimer *>()->isActive());
        r->getValue(value);
        QCOMPARE(value.value, 0);
        QVERIFY(value.text.isEmpty());

        // Other date rows stand still: they have no clock.
        kvcalibrationrow *date = row("datetimeedit", -1, "format=dd.MM.yyyy HH:mm:ss;readonly", "D");
        date->setValue(record(vu));
        QCoreApplication::processEvents();
        // A date row without `clock` has no timer child at all.
        QCOMPARE(date->findChild<QTimer *>(), nullptr);
    }

    // Over a value editor without the focus the mouse wheel scrolls the page and changes
    // nothing, nor does it give the editor the focus; with the focus it changes the value.
    void wheelOverUnfocusedEditor_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("properties");
        QTest::newRow("spinbox") << "spinbox"
                                 << "";
        QTest::newRow("doublespinbox") << "doublespinbox"
                                       << "decimals=1";
        QTest::newRow("gmtspinbox") << "gmtspinbox"
                                    << "";
        QTest::newRow("datetimeedit") << "datetimeedit"
                                      << "format=dd.MM.yyyy";
        QTest::newRow("combobox") << "combobox"
                                  << "";
    }
    void wheelOverUnfocusedEditor()
    {
        QFETCH(QString, kind);
        QFETCH(QString, properties);
        QScrollArea area;
        auto *content = new QWidget;
        // 3000 pixels of content in a 300-pixel view, so a wheel turn that reaches the scroll area
        // visibly moves it.
        content->resize(380, 3000);
        area.setWidget(content);
        area.resize(400, 300);
        auto *r = new kvcalibrationrow(host.get(), content, kind, -1, "R", QStringLiteral("$CALIB_TC"),
                                       QStringLiteral("x0 y0 w100w h10h W50w"), properties);
        r->resize(380, 300);
        // A combo box needs items before a wheel turn can change its selection.
        if (kind == "combobox")
            r->setEnumeration(QStringLiteral("1:a;2:b;3:c"));
        // The date editor needs a real epoch time. The number editors get 2, so a wheel step in
        // either direction shows a different text.
        r->setValue(record(kind == "datetimeedit" ? 1773570032 : 2));
        r->setElementEnabled();
        // A line edit far down the page takes the focus, so the editor under the pointer starts
        // without it.
        auto *elsewhere = new QLineEdit(content);
        elsewhere->move(0, 2000);
        area.show();
        // Focus only lands in the active window, so the test waits until the scroll area's window
        // is active.
        QApplication::setActiveWindow(&area);
        QVERIFY(QTest::qWaitForWindowActive(&area));
        elsewhere->setFocus();
        QCoreApplication::processEvents();
        QWidget *editor = r->editor();
        // `Qt::StrongFocus` takes focus by tab and click but not by the wheel, which the first
        // `wheel()` relies on.
        QCOMPARE(editor->focusPolicy(), Qt::StrongFocus);
        const QString before = shown(r);

        // As the window system delivers it: to the widget under the pointer, handed on to the
        // parents while nobody takes it.
        auto wheel = [editor] {
            const QPoint centre = editor->rect().center();
            QWidget *target = editor->childAt(centre) ? editor->childAt(centre) : editor;
            const QPointF at = target->mapFrom(editor, centre);
            QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            // Marked as coming from the window system; `qApp->notify` then hands an ignored wheel
            // event on to the parents.
            QSpontaneKeyEvent::setSpontaneous(&event);
            qApp->notify(target, &event);
        };
        wheel();
        QCOMPARE(shown(r), before);
        QVERIFY(!editor->hasFocus());
        // The unfocused editor let the event through: the value is unchanged, it did not take
        // focus, and the page scrolled down.
        QVERIFY(area.verticalScrollBar()->value() > 0);

        area.verticalScrollBar()->setValue(0);
        editor->setFocus();
        QVERIFY(editor->hasFocus());
        wheel();
        QVERIFY(shown(r) != before);
        // With the focus the editor consumes the event: its value changes and the page stays at 0.
        QCOMPARE(area.verticalScrollBar()->value(), 0);
    }

    // An editable VIN of wide letters from the VU shows from its first letter, and whole where
    // the row has room: the same picture whichever end of the text the cursor is at.
    void vinShowsWhole()
    {
        // `W20w` leaves the editor most of the 800-pixel row, enough for 17 wide letters.
        auto *r = new kvcalibrationrow(host.get(), page.get(), "lineedit", -1, "VehicleIdentificationNumber",
                                       QStringLiteral("VIN"), QStringLiteral("x0 y0 w100w h10h W20w"),
                                       QStringLiteral("maxlength=17;uppercase;regex=[A-Za-z0-9]{0,17}"));
        r->resize(800, 600);
        r->setValue(record(0, QStringLiteral("WMWMWMWMWMWMWMWMW")));
        r->setElementEnabled();
        QCoreApplication::processEvents();
        auto *edit = qobject_cast<QLineEdit *>(r->editor());
        QVERIFY(!edit->isReadOnly());
        QCOMPARE(edit->cursorPosition(), 0);
        const QImage start = edit->grab().toImage();
        // `end(false)` moves the cursor to the end without selecting. An identical image means the
        // text was already shown whole and did not scroll.
        edit->end(false);
        QCOMPARE(edit->grab().toImage(), start);
    }

    void enableRule_data()
    {
        QTest::addColumn<bool>("valueFirst");
        QTest::newRow("value then enable") << true;
        QTest::newRow("enable then value") << false;
    }
    void enableRule()
    {
        QFETCH(bool, valueFirst);
        kvcalibrationrow *r = row("spinbox", -1, "");
        // A new row starts disabled with a gray label, before any value or enable call.
        QVERIFY(!r->editor()->isEnabled());
        QCOMPARE(r->label()->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::gray));
        if (valueFirst) {
            r->setValue(record(3));
            QVERIFY(!r->editor()->isEnabled());
            r->setElementEnabled();
        } else {
            r->setElementEnabled();
            QVERIFY(!r->editor()->isEnabled());
            r->setValue(record(3));
        }
        // The editor enables only when both a value and `setElementEnabled` have come, whichever
        // order they came in.
        QVERIFY(r->editor()->isEnabled());
        QVERIFY(r->label()->palette().color(QPalette::Active, QPalette::WindowText) != QColor(Qt::gray));
        r->setElementDisabled();
        QVERIFY(!r->editor()->isEnabled());
        // After `setElementDisabled` a new value does not re-enable the editor.
        r->setValue(record(4));
        QVERIFY(!r->editor()->isEnabled());
    }

    void emitEvents()
    {
        kvcalibrationrow *check = row("checkbox", -1, "emitevent", "Use");
        host->script.take();
        // Setting 0 on an already clear box changes nothing, so no event is sent.
        check->setValue(record(0)); // the box is already clear
        QVERIFY(host->script.take().isEmpty());
        // A real change sends two events, one from the editor's change signal and one for the
        // value; repeating the same value then sends none.
        check->setValue(record(1));
        // The change signal and the value's own event.
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"Use", 1, ""}, {"Use", 1, ""}}));
        check->setValue(record(1));
        QVERIFY(host->script.take().isEmpty());

        kvcalibrationrow *spin = row("spinbox", -1, "emitevent", "N");
        host->script.take();
        // The event carries the low 32 bits: 0x100000007 arrives as 7.
        spin->setValue(record(0x100000007LL));
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"N", 7, ""}, {"N", 7, ""}}));
        // Without `emitevent` a value change sends no event.
        kvcalibrationrow *quiet = row("spinbox", -1, "", "Q");
        quiet->setValue(record(5));
        QVERIFY(host->script.take().isEmpty());
    }

    void comboEnumerations_data()
    {
        QTest::addColumn<QString>("enumeration");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QVariantList>("keys");
        QTest::newRow("integer keys")
            << "0:$L_No;1:$L_Yes" << QStringList{"No", "Yes"} << QVariantList{qint64(0), qint64(1)};
        // A key starting with `$` is a text key; the `$` is dropped, so the stored data is "RUS".
        // A trailing semicolon adds no item.
        QTest::newRow("text keys") << "$RUS:Russia;$DEU:Germany;" << QStringList{"Russia", "Germany"}
                                   << QVariantList{"RUS", "DEU"};
        // A key that is not a whole number is a text key; the test expects only "A" kept from
        // "12A".
        QTest::newRow("mixed key") << "12A:x" << QStringList{"x"} << QVariantList{"A"};
        // Only the first colon separates key and label, so "a:b" stays whole.
        QTest::newRow("colon in label") << "5:a:b" << QStringList{"a:b"} << QVariantList{qint64(5)};
        // An empty key before the colon becomes the integer 0.
        QTest::newRow("missing key text")
            << "$L_Missing:y;:z" << QStringList{"y", "z"} << QVariantList{"L_Missing", qint64(0)};
        // A `$` label with no language text becomes an empty label, but the item is still added.
        QTest::newRow("missing translation") << "1:$L_Nowhere" << QStringList{""} << QVariantList{qint64(1)};
        QTest::newRow("stray semicolons")
            << ";1:a;;2:b;;" << QStringList{"a", "b"} << QVariantList{qint64(1), qint64(2)};
        // Fragments without a colon are skipped, whether in the middle or at the end.
        QTest::newRow("fragment without colon")
            << "1:a;junk;2:b;tail" << QStringList{"a", "b"} << QVariantList{qint64(1), qint64(2)};
        QTest::newRow("no colon at all") << "nothing here" << QStringList{} << QVariantList{};
        QTest::newRow("empty") << "" << QStringList{} << QVariantList{};
    }
    void comboEnumerations()
    {
        QFETCH(QString, enumeration);
        QFETCH(QStringList, labels);
        QFETCH(QVariantList, keys);
        kvcalibrationrow *r = row("combobox", -1, "", "Box");
        // Clears the events the row sent while being built, leaving only the one from
        // `setEnumeration`.
        host->script.take();
        r->setEnumeration(enumeration);
        auto *combo = qobject_cast<QComboBox *>(r->editor());
        QStringList gotLabels;
        QVariantList gotKeys;
        for (int i = 0; i < combo->count(); ++i) {
            gotLabels << combo->itemText(i);
            gotKeys << combo->itemData(i);
        }
        QCOMPARE(gotLabels, labels);
        QCOMPARE(gotKeys, keys);
        // A non-empty list selects its first item; an empty list leaves nothing selected.
        QCOMPARE(combo->currentIndex(), labels.isEmpty() ? -1 : 0);
        // The script hears the selected value even without "emitevent".
        const QList<ScriptEvent> events = host->script.take();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first().name, QStringLiteral("Box"));
    }

    void comboFromDictionaryAndSelection()
    {
        // With id 13 the list comes from the dictionary's `Nation` entry, not from
        // `setEnumeration`.
        kvcalibrationrow *r = row("combobox", 13, "");
        r->setValue(record(0, "DEU"));
        QCOMPARE(shown(r), QStringLiteral("Germany"));
        r->setValue(record(0, "XXX"));
        QCOMPARE(shown(r), QStringLiteral("XXX (not in the list)"));
        QVERIFY(r->showsOutsideValue());
        // The next value of the list takes the extra item's place.
        r->setValue(record(0, "RUS"));
        auto *combo = qobject_cast<QComboBox *>(r->editor());
        // Two items: the extra "not in the list" item was removed rather than kept beside the real
        // ones.
        QCOMPARE(combo->count(), 2);
        QVERIFY(!r->showsOutsideValue());
    }

    // The widened range and the mark last as long as the VU's value is shown; what the master
    // sets is what the row gives.
    void outsideValueThenEdited()
    {
        kvcalibrationrow *r = row("spinbox", 10, "");
        r->setElementEnabled();
        auto *spin = qobject_cast<QSpinBox *>(r->editor());
        // Speed (id 10) tops out at 250, so 400 widens the range, is marked, and gets an
        // explaining tooltip.
        r->setValue(record(400));
        QVERIFY(r->showsOutsideValue());
        QVERIFY(!spin->toolTip().isEmpty());
        spin->setValue(200); // the master
        ParameterValue out;
        r->getValue(out);
        // Once the master sets a value, `getValue` gives that value, not the VU's 400.
        QCOMPARE(out.value, 200);
        r->setValue(record(100));
        QVERIFY(!r->showsOutsideValue());
        // A value within range restores the dictionary's maximum of 250 and clears the tooltip.
        QCOMPARE(spin->maximum(), 250);
        QVERIFY(spin->toolTip().isEmpty());

        kvcalibrationrow *check = row("checkbox", -1, "");
        check->setElementEnabled();
        check->setValue(record(2));
        auto *box = qobject_cast<QCheckBox *>(check->editor());
        box->setChecked(false); // the master unticks it
        check->getValue(out);
        QCOMPARE(out.value, 0);
        box->setChecked(true); // and ticks it again: the VU's 2 is what it shows
        check->getValue(out);
        // Re-ticking the box gives back the VU's 2, not 1, because the checked state again matches
        // what the VU sent.
        QCOMPARE(out.value, 2);
        check->setValue(record(1));
        check->getValue(out);
        QCOMPARE(out.value, 1);
    }

    void minMax()
    {
        kvcalibrationrow *spin = row("spinbox", -1, "");
        spin->setMinMax(-1, 1320);
        auto *s = qobject_cast<QSpinBox *>(spin->editor());
        // The test expects a lower bound of -1 to leave the minimum at -999999999, while the upper
        // bound of 1320 is applied as given.
        QCOMPARE(s->minimum(), -999999999);
        QCOMPARE(s->maximum(), 1320);
        kvcalibrationrow *dspin = row("doublespinbox", 11, "");
        dspin->setMinMax(100, 3620);
        auto *d = qobject_cast<QDoubleSpinBox *>(dspin->editor());
        // Bounds are in raw units and divided by 100 for parameter 11's two decimals: 100 becomes
        // 1.0 and 3620 becomes 36.2.
        QCOMPARE(d->minimum(), 1.0);
        QCOMPARE(d->maximum(), 36.2);
        // A line edit has no range; the call must simply do nothing.
        row("lineedit", -1, "")->setMinMax(1, 2); // nothing to limit, no harm
    }

    void imageRows()
    {
        kvcalibrationrow *r = row("image", -1, "");
        QVERIFY(!r->editor());
        // A name without an extension joins `logo.jpg` with `logo_alpha.png` as its mask: 40 x 20,
        // with the black left half transparent and the white right half opaque.
        r->loadImage("logo");
        QCOMPARE(r->image().size(), QSize(40, 20));
        QCOMPARE(qAlpha(r->image().pixel(5, 10)), 0);
        QCOMPARE(qAlpha(r->image().pixel(35, 10)), 255);
        r->loadImage("logo.png");
        QCOMPARE(r->image().size(), QSize(10, 30));
        // An empty name or a missing file leaves a null image rather than the picture loaded
        // before.
        r->loadImage("");
        QVERIFY(r->image().isNull());
        r->loadImage("no such picture");
        QVERIFY(r->image().isNull());
        // For an image row the record's text names the picture to load.
        r->setValue(record(0, "logo.png"));
        QCOMPARE(r->image().size(), QSize(10, 30));

        // Painted centred, keeping its shape: a 10 x 30 picture in a 90 x 90 row is 30 wide.
        r->label()->hide();
        // `QWidget::resize` sets the widget size directly, bypassing the element's own `resize`,
        // which takes a page size. With the label hidden, the picture has the whole 90 x 90.
        r->QWidget::resize(90, 90);
        const QImage grabbed = r->grab().toImage();
        QCOMPARE(QColor(grabbed.pixel(45, 45)), QColor(Qt::blue));
        // 10 x 30 scaled into 90 x 90 is 30 x 90, centred at x 30 to 59: pixels 31 and 45 are
        // blue, 25 and 65 are not.
        QCOMPARE(QColor(grabbed.pixel(31, 45)), QColor(Qt::blue));
        QVERIFY(QColor(grabbed.pixel(25, 45)) != QColor(Qt::blue));
        QVERIFY(QColor(grabbed.pixel(65, 45)) != QColor(Qt::blue));
    }

    void rowLayout()
    {
        kvcalibrationrow *r = row("lineedit", -1, "");
        r->resize(400, 500); // w 400, h 50, W 200
        // On a 400 x 500 page the row is 400 x 50. `W50w` gives the label the first 200 pixels and
        // the editor the rest, both at full height.
        QCOMPARE(r->label()->geometry(), QRect(0, 0, 200, 50));
        QCOMPARE(r->editor()->geometry(), QRect(200, 0, 200, 50));
        kvcalibrationrow *multi = row("lineedit", -1, "multiline");
        multi->resize(400, 500);
        // `multiline` puts the label across the whole width and the editor below it, starting at y
        // 25.
        QCOMPARE(multi->label()->geometry(), QRect(0, 0, 400, 200));
        QCOMPARE(multi->editor()->geometry(), QRect(0, 25, 400, 200));
        kvcalibrationrow *check = row("checkbox", -1, "");
        // A check box row has no separate label: its caption is the box's text and the box takes
        // the whole row.
        QVERIFY(!check->label());
        QCOMPARE(check->editor()->geometry(), QRect(0, 0, 400, 50));
    }

    // A long label is never cut while the row has room for it on two lines; "…" (with the
    // whole text as a tooltip) only where one line is all the row holds.
    void longLabels_data()
    {
        QTest::addColumn<double>("widthFactor"); // label room as a share of the text's width
        QTest::addColumn<double>("lines");       // row height in lines of the label's font
        QTest::addColumn<bool>("whole");
        // 1.3 times the text's width fits on one line. At 0.65 the text needs two lines, which a
        // 2.6-line row holds but a 1.2-line row does not.
        QTest::newRow("fits one line") << 1.3 << 1.2 << true;
        QTest::newRow("narrow, room for two lines") << 0.65 << 2.6 << true;
        QTest::newRow("narrow, one line high") << 0.65 << 1.2 << false;
    }
    void longLabels()
    {
        QFETCH(double, widthFactor);
        QFETCH(double, lines);
        QFETCH(bool, whole);
        const QString text = QStringLiteral("Заводской номер тахографа и его блока");
        auto *r = new kvcalibrationrow(host.get(), page.get(), "lineedit", -1, "R", text,
                                       QStringLiteral("x0 y0 w100w h10h W50w"), "");
        const QFontMetrics metrics = r->label()->fontMetrics();
        const int labelWidth = int(metrics.horizontalAdvance(text) * widthFactor) + 6;
        const int rowHeight = int(metrics.lineSpacing() * lines);
        // The page is twice the label's room and ten rows high, so `W50w` gives the label exactly
        // `labelWidth` and `h10h` makes the row `rowHeight` high.
        r->resize(2 * labelWidth, 10 * rowHeight);
        QLabel *label = r->label();
        QCOMPARE(label->width(), labelWidth);
        if (whole) {
            QCOMPARE(label->text(), text);
            QVERIFY(label->toolTip().isEmpty());
            // A wrapped label needs its height for its width; one unwrapped line needs the font's
            // height.
            const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : metrics.height();
            QVERIFY2(needed <= label->height(),
                     qPrintable(QString("needs %1 of %2 px").arg(needed).arg(label->height())));
        } else {
            // Cut with the ellipsis character U+2026, unwrapped, with the full text as the
            // tooltip.
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QVERIFY(!label->wordWrap());
            QCOMPARE(label->toolTip(), text);
        }
    }

    // A check box's caption (no label of its own) follows the same rule beside its box: whole,
    // on two lines where the row holds them, else cut with "…" and whole as a tooltip.
    void longCheckBoxCaptions_data() { longLabels_data(); }
    void longCheckBoxCaptions()
    {
        QFETCH(double, widthFactor);
        QFETCH(double, lines);
        QFETCH(bool, whole);
        const QString text = QStringLiteral("Вид деятельности при выключении зажигания");
        auto *r = new kvcalibrationrow(host.get(), page.get(), "checkbox", -1, "C", text,
                                       QStringLiteral("x0 y0 w100w h10h"), "");
        auto *check = qobject_cast<QCheckBox *>(r->editor());
        QVERIFY(check);
        const QFontMetrics metrics = check->fontMetrics();
        QStyleOptionButton option;
        option.initFrom(check);
        // The caption starts where the box's contents rectangle does, so `box` is the indicator's
        // width plus its spacing.
        const int box = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).left();
        // Row width is the caption's share plus the box plus 6 pixels of slack, so the box itself
        // never eats into the tested room.
        const int rowWidth = int(metrics.horizontalAdvance(text) * widthFactor) + box + 6;
        const int rowHeight = int(metrics.lineSpacing() * lines);
        r->resize(rowWidth, 10 * rowHeight);
        QCOMPARE(check->geometry(), QRect(0, 0, rowWidth, rowHeight));
        // A two-line caption is built with a newline, so splitting on it counts the lines shown.
        const QStringList shown = check->text().split(QLatin1Char('\n'));
        if (whole) {
            QCOMPARE(shown.join(QLatin1Char(' ')), text);
            QVERIFY(check->toolTip().isEmpty());
            QVERIFY(int(shown.size()) * metrics.lineSpacing() <= rowHeight);
        } else {
            QCOMPARE(shown.size(), 1);
            QVERIFY(shown.first().endsWith(QChar(0x2026)));
            QCOMPARE(check->toolTip(), text);
        }
        // Nothing runs past the row's right edge.
        for (const QString &line : shown)
            QVERIFY2(box + metrics.horizontalAdvance(line) <= rowWidth, qPrintable(line));
        // The value and the caption the list of changes names stay those of the row.
        QCOMPARE(r->caption(), text);
    }

    // A text of known length and a list of choices show whole where the row has room: the
    // editor takes it from the label, which stays whole (on two lines where the row holds
    // two); where the label has nothing to spare the editor keeps the page's width.
    void editorsShowTheirWholeValue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("labelShare"); // label room as a share of its one-line width
        QTest::addColumn<double>("lines");      // row height in lines of the label's font
        QTest::addColumn<bool>("whole");
        for (const char *kind : {"lineedit", "combobox"}) {
            QTest::addRow("%s, room beside a one-line label", kind) << kind << 1.0 << 1.2 << true;
            QTest::addRow("%s, room from a two-line label", kind) << kind << 0.65 << 2.6 << true;
            // the label alone fills the row: the page's split already cuts it
            QTest::addRow("%s, no room", kind) << kind << 1.0 << 1.2 << false;
        }
    }
    void editorsShowTheirWholeValue()
    {
        QFETCH(QString, kind);
        QFETCH(double, labelShare);
        QFETCH(double, lines);
        QFETCH(bool, whole);
        const QString label = QStringLiteral("Заводской номер тахографа");
        const QString value = QStringLiteral("12345678/03 19/07/FA");
        auto *r = new kvcalibrationrow(host.get(), page.get(), kind, -1, "R", label,
                                       QStringLiteral("x0 y0 w100w h10h W20w"),
                                       kind == "lineedit" ? "maxlength=20;readonly" : "");
        if (qobject_cast<QComboBox *>(r->editor()))
            r->setEnumeration(QStringLiteral("0:-;1:") + value + QStringLiteral(";2:x"));
        r->setValue(record(1, value));
        QCoreApplication::processEvents(); // values reach the editor queued
        const QFontMetrics labelMetrics = r->label()->fontMetrics();
        const QFontMetrics editorMetrics = r->editor()->fontMetrics();
        // The label's room plus, where the row has room, the value's width and a generous
        // allowance for the frame.
        const int rowWidth = int(labelMetrics.horizontalAdvance(label) * labelShare) + 6 +
                             (whole ? editorMetrics.horizontalAdvance(value) + 60 : 0);
        const int rowHeight = int(labelMetrics.lineSpacing() * lines);
        r->resize(rowWidth, 10 * rowHeight);

        QWidget *editor = r->editor();
        // The editor always ends at the row's right edge, and label plus editor fill the row
        // exactly.
        QCOMPARE(editor->geometry().right(), rowWidth - 1);
        QCOMPARE(r->label()->width() + editor->width(), rowWidth);
        int textRoom = 0;
        if (auto *edit = qobject_cast<QLineEdit *>(editor)) {
            QCOMPARE(edit->text(), value);
            QStyleOptionFrame option;
            option.initFrom(edit);
            option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
            // The text room is the line edit's contents rectangle minus 4 pixels.
            textRoom = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4;
        } else {
            auto *combo = qobject_cast<QComboBox *>(editor);
            QCOMPARE(combo->currentText(), value);
            QStyleOptionComboBox option;
            option.initFrom(combo);
            option.frame = combo->hasFrame();
            textRoom = combo->style()
                           ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
                           .width();
        }
        if (whole) {
            QVERIFY2(editorMetrics.horizontalAdvance(value) <= textRoom,
                     qPrintable(QString("%1 px of text in %2")
                                    .arg(editorMetrics.horizontalAdvance(value))
                                    .arg(textRoom)));
            QLabel *shownLabel = r->label();
            QCOMPARE(shownLabel->text(), label);
            QVERIFY(shownLabel->toolTip().isEmpty());
            const int needed = shownLabel->wordWrap() ? shownLabel->heightForWidth(shownLabel->width())
                                                      : labelMetrics.height();
            QVERIFY(needed <= shownLabel->height());
        } else {
            // The label keeps what it had: the editor is not widened at its cost.
            QCOMPARE(editor->width(), rowWidth / 5);
            QCOMPARE(r->label()->toolTip(), label);
        }
    }

    void errorsTable()
    {
        ErrorsTableWidget table(host.get());
        table.resize(300, 200);
        table.show();
        // With counters only, the table has the error and count columns.
        QCOMPARE(table.columnCount(), 2);
        QCOMPARE(table.horizontalHeaderItem(0)->text(), QStringLiteral("Error"));
        // Counters 0, 3, 0, 1 and an odd trailing byte.
        table.setValue(357, QByteArray::fromHex("0000030000000100ff"));
        // Rows appear only for nonzero counters: 01 with 3 and 03 with 1, named by the `L_ERROR_`
        // texts.
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.item(0, 0)->text(), QStringLiteral("Sensor fault"));
        QCOMPARE(table.item(0, 1)->text(), QStringLiteral("3"));
        QCOMPARE(table.item(1, 0)->text(), QStringLiteral("Power cut"));
        QCOMPARE(table.item(1, 1)->text(), QStringLiteral("1"));
        // Widths share out the visible area, so that no horizontal scroll bar appears.
        const int a = table.viewport()->width();
        // Two columns split the viewport 2 : 1.
        QCOMPARE(table.columnWidth(0), a * 2 / 3);
        QCOMPARE(table.columnWidth(1), a / 3);

        // Times for errors 0..3; only 01 (2019-03-15 10:20:30) and 03 (1970-01-01 0:00:01) show.
        QByteArray times = QByteArray::fromHex("00000000") + QByteArray::fromHex("6E7C8B5C") +
                           QByteArray::fromHex("00000000") + QByteArray::fromHex("01000000");
        table.setValue(362, times);
        // Times (id 362) add a third column to the existing rows.
        QCOMPARE(table.columnCount(), 3);
        QCOMPARE(table.horizontalHeaderItem(2)->text(), QStringLiteral("Last time"));
        QCOMPARE(table.rowCount(), 2);
        QCOMPARE(table.item(0, 2)->text(), QStringLiteral("15.03.2019 10:20:30"));
        QCOMPARE(table.item(1, 2)->text(), QStringLiteral("01.01.1970 0:00:01"));
        // With three columns the shares are 8/16, 3/16 and 5/16 of the viewport, which sum to the
        // whole.
        QCOMPARE(table.columnWidth(0), a * 2 / 4);
        QCOMPARE(table.columnWidth(1), a * 3 / 16);
        QCOMPARE(table.columnWidth(2), a * 5 / 16);

        // Times shorter than the counters: later errors get no time.
        table.setValue(362, QByteArray::fromHex("000000006E7C8B5C"));
        QCOMPARE(table.rowCount(), 2);
        // Error 03 has no time in the short block, so its cell stays empty rather than taking a
        // wrong one.
        QVERIFY(table.item(1, 2) == nullptr);
        // Other ids leave the table untouched.
        table.setValue(999, QByteArray("xx"));
        QCOMPARE(table.rowCount(), 2);
        // Empty counters remove all rows.
        table.setValue(357, QByteArray());
        QCOMPARE(table.rowCount(), 0);
    }

    void errorListRow()
    {
        kvcalibrationrow *r = row("errorlist", -1, "");
        // A record without raw bytes comes first; the following one with the counters still fills
        // the table.
        r->setValue(record(0, "", 357));
        ParameterValue v = record(0, "", 357);
        v.raw = QByteArray::fromHex("0000030000000100");
        r->setValue(v);
        QCOMPARE(qobject_cast<ErrorsTableWidget *>(r->editor())->rowCount(), 2);
    }

    void gmtTexts_data()
    {
        QTest::addColumn<bool>("timeval");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("3:00") << false << 180 << "3:00";
        QTest::newRow("-1:30") << false << -90 << "-1:30";
        QTest::newRow("-0:30") << false << -30 << "-0:30";
        QTest::newRow("0:00") << false << 0 << "0:00";
        QTest::newRow("23:30") << false << 1410 << "23:30";
        QTest::newRow("time 9:05") << true << 545 << "9:05";
    }
    void gmtTexts()
    {
        QFETCH(bool, timeval);
        QFETCH(int, value);
        QFETCH(QString, text);
        CST_GMTSpinBox box(timeval);
        // Each pair is checked both ways, text from value and value from text.
        QCOMPARE(box.textFromValue(value), text);
        QCOMPARE(box.valueFromText(text), value);
    }

    void gmtParsing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("value");
        QTest::newRow("-1:30") << "-1:30" << int(QValidator::Acceptable) << -90;
        QTest::newRow("-0:30") << "-0:30" << int(QValidator::Acceptable) << -30;
        // The test expects a missing hour with minutes to be still being typed, with value 0.
        QTest::newRow(":30") << ":30" << int(QValidator::Intermediate) << 0;
        QTest::newRow("3:15") << "3:15" << int(QValidator::Acceptable) << 195;
        QTest::newRow("+2") << "+2" << int(QValidator::Acceptable) << 120;
        QTest::newRow("lone sign") << "-" << int(QValidator::Intermediate) << 0;
        QTest::newRow("hours colon") << "5:" << int(QValidator::Intermediate) << 300;
        // The minus after the colon is refused, while the value reads as 1:30, i.e. 90.
        QTest::newRow("1:-30") << "1:-30" << int(QValidator::Invalid) << 90;
        QTest::newRow("letters") << "ab" << int(QValidator::Invalid) << 0;
        // Digits without a colon are hours: 123 * 60 = 7380, still only intermediate.
        QTest::newRow("three digits") << "123" << int(QValidator::Intermediate) << 7380;
        // Five digits are refused, yet the value still reads as 12345 * 60 = 740700.
        QTest::newRow("five digits") << "12345" << int(QValidator::Invalid) << 740700;
    }
    void gmtParsing()
    {
        QFETCH(QString, text);
        QFETCH(int, state);
        QFETCH(int, value);
        CST_GMTSpinBox box(false);
        QString t = text;
        int pos = 0;
        QCOMPARE(int(box.validate(t, pos)), state);
        QCOMPARE(box.valueFromText(text), value);
    }

    void gmtRanges()
    {
        CST_GMTSpinBox offset(false);
        // Steps are 30 minutes.
        QCOMPARE(offset.singleStep(), 30);
        offset.setValue(1380);
        offset.stepBy(1);
        offset.stepBy(1);
        // 1380 + 30 = 1410, and the second step is capped there, so 23:30 is the top of the offset
        // range.
        QCOMPARE(offset.value(), 1410);
        QCOMPARE(offset.text(), QStringLiteral("23:30"));
        CST_GMTSpinBox day(true);
        // In time-of-day mode 0:00 is the floor; stepping down stays there.
        day.stepBy(-1);
        QCOMPARE(day.value(), 0);
        QCOMPARE(day.text(), QStringLiteral("0:00"));
        // Typing "1:-30" is refused.
        offset.show();
        offset.selectAll();
        QTest::keyClicks(&offset, "1:-30");
        // The typed "-" is refused and the rest is taken, leaving "1:30".
        QCOMPARE(offset.text(), QStringLiteral("1:30"));
    }

    void tabPage()
    {
        kvcalibrationtab tab(host.get(), page.get(), 50);
        page->show();
        // `QWidget::resize` sizes the tab itself; the element's `resize` would treat the arguments
        // as a page size.
        tab.QWidget::resize(1000, 600);
        // A 1000 x 600 tab gives a page of 960 x 576. The container starts at (20, 12) and reaches
        // the tab's right and bottom edges: 20 + 980 = 1000 and 12 + 588 = 600.
        QCOMPARE(tab.pageWidth(), 960);
        QCOMPARE(tab.pageHeight(), 576);
        QCOMPARE(tab.container()->geometry(), QRect(20, 12, 980, 588));
        QCOMPARE(tab.owningPage(), &tab);
    }

    void buttonEvents()
    {
        kvcalibrationbutton plain(host.get(), page.get(), "doIt", "$TAB_main", "x0 y0 w10w h10h", "");
        kvcalibrationbutton toggle(host.get(), page.get(), "flip", "Flip", "x0 y0 w10w h10h", "checkable");
        QCOMPARE(plain.pushButton()->text(), QStringLiteral("Main"));
        // A plain button reports no `name()`, though its clicks still go to the script as "doIt".
        QVERIFY(plain.name().isEmpty());
        host->script.take();
        plain.pushButton()->click();
        toggle.pushButton()->click();
        toggle.pushButton()->click();
        // The plain button sends 0 per click; the checkable one sends its new checked state, 1
        // then 0.
        QCOMPARE(host->script.take(),
                 (QList<ScriptEvent>{{"doIt", 0, ""}, {"flip", 1, ""}, {"flip", 0, ""}}));
        toggle.setValue(record(1));
        QVERIFY(toggle.pushButton()->isChecked());
        ParameterValue v;
        toggle.getValue(v);
        QCOMPARE(v.value, 1);
    }

    void groupValues()
    {
        kvcalibrationgroup group(host.get(), page.get(), "$TAB_main", "UseCan", "x0 y0 w50w h50h",
                                 "checkable;emitevent");
        QCOMPARE(group.name(), QStringLiteral("UseCan"));
        QCOMPARE(group.groupBox()->title(), QStringLiteral("Main"));
        // The group box is the container, so rows built inside it are its children and follow its
        // enabled state.
        QCOMPARE(group.container(), group.groupBox());
        host->script.take();
        group.setValue(record(0));
        ParameterValue v;
        group.getValue(v);
        QCOMPARE(v.value, 0);
        group.setValue(record(1));
        group.getValue(v);
        QCOMPARE(v.value, 1);
        // With `checkable;emitevent`, each change of the tick sends the new state.
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"UseCan", 0, ""}, {"UseCan", 1, ""}}));
        // Rows inside a disabled group stay disabled.
        auto *inner = new kvcalibrationrow(host.get(), group.container(), "spinbox", -1, "In", "", "", "");
        inner->setValue(record(1));
        inner->setElementEnabled();
        // The inner row has a value and is enabled, yet disabling the group disables its editor;
        // re-enabling the group enables it again.
        group.setElementDisabled();
        QVERIFY(!inner->editor()->isEnabled());
        group.setElementEnabled();
        QVERIFY(inner->editor()->isEnabled());
    }

    void unknownKind()
    {
        kvcalibrationrow *r = row("slider", -1, "");
        // An unknown kind builds no editor but keeps its label, and `getValue` gives 0.
        QVERIFY(!r->editor());
        QVERIFY(r->label());
        r->setValue(record(1, "x"));
        ParameterValue v;
        r->getValue(v);
        QCOMPARE(v.value, 0);
    }
};

// `QTEST_MAIN` creates a full application, which the widgets in these tests need.
QTEST_MAIN(tst_elements)
#include "tst_elements.moc"
