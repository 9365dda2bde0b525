// The three workshop tool dialogs on their own: the W-constant measurement (counting, list,
// average, distance memory), the tyre calculator and the B6/B7 proportional correction.
#include <QtTest>

#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>

#include "b6b7dialog.h"
#include "buffereddoublespinbox.h"
#include "bufferedspinbox.h"
#include "calculatetyre_dlg.h"
#include "cst_measuredlg.h"
#include "languagetexts.h"
#include "mydeletelabel.h"
#include "querymanager.h"
#include "ui_b6b7dialog.h"
#include "ui_calculatetyre_dlg.h"
#include "ui_cst_measuredlg.h"

namespace {

// The calibration page as the B6/B7 dialog sees it through the main window: named values.
class PageValues final : public QueryManager
{
  public:
    PageValues() : QueryManager(QueryManagerHooks{}) {}
    bool getValue(const QString &name, ParameterValue &record) override
    {
        if (!values.contains(name))
            return false;
        record.value = values.value(name);
        return true;
    }
    QMap<QString, qint64> values;
};

// One run: Start, the counter's reports, Stop, and the device's final count (the counter as
// it was last reported).
void run(CST_MeasureDlg &dialog, const QList<quint32> &reports)
{
    dialog.OnStartStopClick();
    for (quint32 n : reports)
        dialog.OnImpulse(n);
    dialog.OnStartStopClick();
    dialog.OnFinalImpulse(reports.isEmpty() ? 0 : reports.last());
}

// Types text into a spin box in place of what it shows, as the master would, and leaves it.
void typeInto(QAbstractSpinBox *box, const QString &text)
{
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
}

} // namespace

class tst_tooldialogs final : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase()
    {
        LanguageTexts::replace({{"LABEL_MEASURE_lblCur", "W-const.=%1 imp./km"},
                                {"LABEL_MEASURE_lblMid", "Avg.W-const.=%1 imp./km"},
                                {"LABEL_B6B7_currentKW", "Current K,W-constants: %1 imp./km"},
                                {"LABEL_CTYRE_x", "x, section height:"},
                                {"LABEL_CTYRE_y", "y, rim diameter:"},
                                {"LABEL_CTYRE_Limits", "L must lie between %1 and %2 mm"}});
    }

    void wConstant_data()
    {
        QTest::addColumn<QList<quint32>>("reports");
        QTest::addColumn<double>("distance");
        QTest::addColumn<quint64>("impulses");
        QTest::addColumn<quint64>("w");
        QTest::newRow("1500 over 20 m") << QList<quint32>{1500} << 20.0 << quint64(1500) << quint64(75000);
        QTest::newRow("1500 over 1000 m") << QList<quint32>{1500} << 1000.0 << quint64(1500) << quint64(1500);
        QTest::newRow("running counter")
            << QList<quint32>{100, 250, 400} << 1000.0 << quint64(400) << quint64(400);
        // the counter wrapped: (n - last) mod 2^32, one less
        // the counter wrapped: (n - last) mod 2^32, one less; W takes the count's low 32 bits
        QTest::newRow("counter wraps")
            << QList<quint32>{0xFFFFFFF0u, 0x10} << 1000.0 << quint64(0xFFFFFFF0u) + 0x1F << quint64(0xF);
        // past 2^32 - 1 impulses further reports are ignored
        QTest::newRow("reports past the limit") << QList<quint32>{0xFFFFFFF0u, 0x10, 0x20} << 1000.0
                                                << quint64(0xFFFFFFF0u) + 0x1F << quint64(0xF);
        QTest::newRow("nothing counted") << QList<quint32>{} << 20.0 << quint64(0) << quint64(0);
    }
    void wConstant()
    {
        QFETCH(QList<quint32>, reports);
        QFETCH(double, distance);
        QFETCH(quint64, impulses);
        QFETCH(quint64, w);
        CST_MeasureDlg dialog(nullptr, 200);
        dialog.form()->dseDistance->setValue(distance);
        run(dialog, reports);
        QCOMPARE(dialog.impulseCount(), impulses);
        QCOMPARE(dialog.form()->edtImpulse->text(), QString::number(impulses));
        QCOMPARE(dialog.currentW(), w);
        QCOMPARE(dialog.form()->btnAdd->isEnabled(), impulses != 0);
        QCOMPARE(dialog.form()->lblCur->text(), QStringLiteral("W-const.=%1 imp./km").arg(w));
    }

    // Add takes a whole run of this dialog: only the final count of a run started here enables
    // it, once. Each step: "start", "stop", "report N" or "final N"; then whether Add is enabled
    // and the count shown.
    void addNeedsTheFinalCount_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("addEnabled");
        QTest::addColumn<quint64>("impulses");
        QTest::newRow("final count") << QStringList{"start", "report 100", "stop", "final 120"} << true
                                     << quint64(120);
        QTest::newRow("reports after stop, no final yet")
            << QStringList{"start", "report 100", "stop", "report 110"} << false << quint64(110);
        QTest::newRow("late count of an earlier dialog's run")
            << QStringList{"report 500", "final 600"} << false << quint64(0);
        QTest::newRow("final of the run before, while counting")
            << QStringList{"start", "final 600", "report 10"} << false << quint64(10);
        QTest::newRow("final count of nothing")
            << QStringList{"start", "stop", "final 0"} << false << quint64(0);
        QTest::newRow("a second final changes nothing")
            << QStringList{"start", "report 100", "stop", "final 100", "final 900"} << true << quint64(100);
        QTest::newRow("after Add, no second Add")
            << QStringList{"start", "stop", "final 100", "add", "final 200", "report 300"} << false
            << quint64(0);
    }
    void addNeedsTheFinalCount()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, addEnabled);
        QFETCH(quint64, impulses);
        CST_MeasureDlg dialog(nullptr, 200);
        for (const QString &step : steps) {
            const quint32 n = step.section(QLatin1Char(' '), 1).toUInt();
            if (step == QLatin1String("start") || step == QLatin1String("stop"))
                dialog.OnStartStopClick();
            else if (step == QLatin1String("add"))
                dialog.OnAddClick();
            else if (step.startsWith(QLatin1String("report")))
                dialog.OnImpulse(n);
            else
                dialog.OnFinalImpulse(n);
        }
        QCOMPARE(dialog.form()->btnAdd->isEnabled(), addEnabled);
        QCOMPARE(dialog.impulseCount(), impulses);
        QCOMPARE(dialog.form()->edtImpulse->text(), QString::number(impulses));
    }

    // The distance is typed in tenths of a metre, with a point or a comma in either language,
    // and the list shows it in its shortest form.
    void typedDistance_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("distance");
        QTest::addColumn<QString>("listed");
        QTest::newRow("en, point") << "en_US"
                                   << "20.1" << 20.1 << "20.1";
        QTest::newRow("en, comma") << "en_US"
                                   << "20,1" << 20.1 << "20.1";
        QTest::newRow("ru, comma") << "ru_RU"
                                   << "20,1" << 20.1 << "20.1";
        QTest::newRow("ru, point") << "ru_RU"
                                   << "20.1" << 20.1 << "20.1";
        QTest::newRow("whole metres") << "en_US"
                                      << "25" << 25.0 << "25";
        QTest::newRow("hundredths are cut") << "en_US"
                                            << "33.33" << 33.3 << "33.3";
    }
    void typedDistance()
    {
        QFETCH(QString, locale);
        QFETCH(QString, typed);
        QFETCH(double, distance);
        QFETCH(QString, listed);
        QLocale::setDefault(QLocale(locale));
        CST_MeasureDlg dialog(nullptr, 200);
        QLocale::setDefault(QLocale::c());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QVERIFY(dialog.form()->dseDistance->focusPolicy() & Qt::TabFocus);
        typeInto(dialog.form()->dseDistance, typed);
        QCOMPARE(dialog.form()->dseDistance->value(), distance);
        run(dialog, {1000});
        dialog.OnAddClick();
        QCOMPARE(dialog.form()->tblList->item(0, 2)->text(), listed);
    }

    // Two runs with W 7990 and 8011 average to 8000; deleting lines renumbers what follows,
    // and deleting the last line disables OK and starts the numbering again at 1.
    void listAndAverage()
    {
        CST_MeasureDlg dialog(nullptr, 10000); // 1000.0 m: W equals the impulse count
        QTableWidget *list = dialog.form()->tblList;
        QCOMPARE(list->columnWidth(3), 130);
        QCOMPARE(list->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        for (quint32 n : {7990u, 8011u, 9000u}) {
            run(dialog, {n});
            dialog.OnAddClick();
            QCOMPARE(dialog.impulseCount(), quint64(0));
            QVERIFY(!dialog.form()->btnAdd->isEnabled());
        }
        QCOMPARE(list->rowCount(), 3);
        QCOMPARE(list->item(2, 0)->text(), QStringLiteral("3"));
        QCOMPARE(list->item(1, 2)->text(), QStringLiteral("1000"));
        QVERIFY(!(list->item(0, 3)->flags() & (Qt::ItemIsSelectable | Qt::ItemIsEditable)));
        QCOMPARE(dialog.averageW(), quint32((7990 + 8011 + 9000) / 3));
        QVERIFY(dialog.form()->btnOK->isEnabled());

        // the mark of line 3 deletes line 3 after line 2 went: it learnt its new row
        auto *third = qobject_cast<MyDeleteLabel *>(list->cellWidget(2, 4));
        QVERIFY(third);
        dialog.deleteRow(qobject_cast<MyDeleteLabel *>(list->cellWidget(1, 4))->row());
        QCOMPARE(third->row(), 1);
        QCOMPARE(dialog.averageW(), quint32((7990 + 9000) / 2));
        QTest::mouseClick(third, Qt::LeftButton, {}, third->rect().center());
        QTRY_COMPARE(list->rowCount(), 1);
        QCOMPARE(dialog.averageW(), 7990u);

        run(dialog, {8011});
        dialog.OnAddClick();
        QCOMPARE(dialog.averageW(), 8000u); // 16001 / 2
        dialog.deleteRow(1);
        dialog.deleteRow(0);
        QCOMPARE(list->rowCount(), 0);
        QVERIFY(!dialog.form()->btnOK->isEnabled());
        QVERIFY(dialog.form()->lblMid->text().isEmpty());
        run(dialog, {5});
        dialog.OnAddClick();
        QCOMPARE(list->item(0, 0)->text(), QStringLiteral("1"));
    }

    // The distance of an added run is remembered (tenths of a metre) and is where the next
    // dialog starts; the box is locked while counting.
    void distanceMemory()
    {
        CST_MeasureDlg dialog(nullptr, 200);
        QCOMPARE(dialog.form()->dseDistance->value(), 20.0);
        QSignalSpy remembered(&dialog, &CST_MeasureDlg::distanceRemembered);
        dialog.form()->dseDistance->setValue(25.0);
        dialog.OnStartStopClick();
        QVERIFY(!dialog.form()->dseDistance->isEnabled());
        dialog.OnImpulse(100);
        dialog.OnStartStopClick();
        QVERIFY(dialog.form()->dseDistance->isEnabled());
        dialog.OnAddClick();
        QCOMPARE(remembered.count(), 1);
        QCOMPARE(remembered.first().first().toInt(), 250);
        run(dialog, {50});
        dialog.OnAddClick(); // same distance: nothing new to remember
        QCOMPARE(remembered.count(), 1);

        CST_MeasureDlg next(nullptr, 250);
        QCOMPARE(next.form()->dseDistance->value(), 25.0);
    }

    void tyre_data()
    {
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("l");
        QTest::addColumn<bool>("ok");
        QTest::newRow("nothing entered") << 0 << 0 << 0 << false;
        QTest::newRow("100, 500") << 100 << 500 << 2199 << true;
        QTest::newRow("300, 0") << 300 << 0 << 1884 << true;
        QTest::newRow("0, 500") << 0 << 500 << 1570 << true;
        // beyond a real tyre (and a 16-bit circumference): shown as it is, and OK refused
        QTest::newRow("too large") << 10000 << 1000 << 65973 << false;
        QTest::newRow("just too small") << 0 << 318 << 999 << false;
        QTest::newRow("smallest tyre") << 0 << 319 << 1002 << true;
        QTest::newRow("largest tyre") << 0 << 1591 << 4998 << true;
        QTest::newRow("just too large") << 0 << 1592 << 5001 << false;
    }
    void tyre()
    {
        QFETCH(int, x);
        QFETCH(int, y);
        QFETCH(int, l);
        QFETCH(bool, ok);
        calculatetyre_dlg dialog;
        dialog.form()->X_spinbox->setValue(x);
        dialog.form()->Y_spinbox->setValue(y);
        QCOMPARE(dialog.form()->L_spinbox->value(), l);
        QCOMPARE(dialog.form()->btnOK->isEnabled(), ok);
        QCOMPARE(dialog.circumference(), ok ? l : -1);
        // a refused L says why, naming the limits
        const bool entered = x != 0 || y != 0;
        QCOMPARE(dialog.form()->lblLimits->text(),
                 entered && !ok ? QStringLiteral("L must lie between 1000 and 5000 mm") : QString());
        // letters do not get into the box
        QTest::keyClicks(dialog.form()->X_spinbox, QStringLiteral("R/C"));
        QCOMPARE(dialog.form()->X_spinbox->value(), double(x));
    }

    // Decimals as the master types them: with the locale's separator or the other one, never
    // dropped (571,5 once became 5715 and L 19537 mm).
    void tyreTypedDecimals_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("x");
        QTest::addColumn<QString>("y");
        QTest::addColumn<int>("l");
        QTest::addColumn<bool>("ok");
        // 22.5-inch rim (571.5 mm), 315/70 section (220.5 mm): (571.5 + 441) x pi = 3180.86
        QTest::newRow("en, points") << "en_US"
                                    << "220.5"
                                    << "571.5" << 3180 << true;
        QTest::newRow("en, commas") << "en_US"
                                    << "220,5"
                                    << "571,5" << 3180 << true;
        QTest::newRow("ru, commas") << "ru_RU"
                                    << "220,5"
                                    << "571,5" << 3180 << true;
        QTest::newRow("ru, points") << "ru_RU"
                                    << "220.5"
                                    << "571.5" << 3180 << true;
        QTest::newRow("de, commas") << "de_DE"
                                    << "220,5"
                                    << "571,5" << 3180 << true;
        QTest::newRow("hundredths") << "en_US"
                                    << "250.25"
                                    << "571.5" << 3367 << true;
        // a lost separator gives no tyre: refused with the limits
        QTest::newRow("separator forgotten") << "en_US"
                                             << "2205"
                                             << "5715" << 31808 << false;
    }
    void tyreTypedDecimals()
    {
        QFETCH(QString, locale);
        QFETCH(QString, x);
        QFETCH(QString, y);
        QFETCH(int, l);
        QFETCH(bool, ok);
        QLocale::setDefault(QLocale(locale));
        calculatetyre_dlg dialog;
        QLocale::setDefault(QLocale::c());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        typeInto(dialog.form()->X_spinbox, x);
        typeInto(dialog.form()->Y_spinbox, y);
        QCOMPARE(dialog.form()->L_spinbox->value(), l);
        QCOMPARE(dialog.form()->btnOK->isEnabled(), ok);
        QCOMPARE(dialog.circumference(), ok ? l : -1);
    }

    // The fields say what they are; the dictionary's range for L narrows the accepted tyres,
    // and the message names the limits that hold.
    void tyreLabelsAndParameterRange()
    {
        calculatetyre_dlg dialog;
        QCOMPARE(dialog.form()->label_2->text(), QStringLiteral("x, section height:"));
        QCOMPARE(dialog.form()->label_3->text(), QStringLiteral("y, rim diameter:"));
        dialog.setParameterRange(1500, 3000);
        dialog.form()->Y_spinbox->setValue(1000); // L = 3141
        QVERIFY(!dialog.form()->btnOK->isEnabled());
        QCOMPARE(dialog.form()->lblLimits->text(), QStringLiteral("L must lie between 1500 and 3000 mm"));
        dialog.form()->Y_spinbox->setValue(900); // L = 2827
        QVERIFY(dialog.form()->btnOK->isEnabled());
        QCOMPARE(dialog.circumference(), 2827);
        QVERIFY(dialog.form()->lblLimits->text().isEmpty());
    }

    void b6b7Correction_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("reading");
        QTest::addColumn<int>("b6");
        QTest::addColumn<int>("b7");
        QTest::addColumn<int>("newB6");
        QTest::addColumn<int>("newB7");
        QTest::addColumn<int>("newReading");
        QTest::newRow("60 shown as 50") << 60 << 50 << 6000 << 8000 << 7200 << 9600 << 60;
        QTest::newRow("equal speeds") << 60 << 60 << 6000 << 8000 << 6000 << 8000 << 60;
        QTest::newRow("no reading") << 60 << 0 << 6000 << 8000 << 6000 << 8000 << 0;
        QTest::newRow("no test speed") << 0 << 50 << 6000 << 8000 << 6000 << 8000 << 50;
        QTest::newRow("B7 constant 0 stays") << 60 << 50 << 6000 << 0 << 7200 << 0 << 60;
        // 250 shown as 1: 1,500,000 imp./km is no constant; nothing changes
        QTest::newRow("beyond the range") << 250 << 1 << 6000 << 8000 << 6000 << 8000 << 1;
    }
    void b6b7Correction()
    {
        QFETCH(int, speed);
        QFETCH(int, reading);
        QFETCH(int, b6);
        QFETCH(int, b7);
        QFETCH(int, newB6);
        QFETCH(int, newB7);
        QFETCH(int, newReading);
        PageValues page;
        page.values = {{QStringLiteral("K_ConstantOfRecordingEquipment"), 6000},
                       {QStringLiteral("USEB6"), 1},
                       {QStringLiteral("USEB7"), 1},
                       {QStringLiteral("VUB6Constant"), b6},
                       {QStringLiteral("VUB7Constant"), b7}};
        B6B7dialog dialog(&page);
        QVERIFY(!dialog.drivesGenerator()); // no device
        QCOMPARE(dialog.b6Constant(), b6);
        QCOMPARE(dialog.b7Constant(), b7);
        dialog.form()->TestSpeed->setValue(speed);
        dialog.form()->TestSpeed_result->setValue(reading);
        dialog.copyClicked();
        QCOMPARE(dialog.b6Constant(), newB6);
        QCOMPARE(dialog.b7Constant(), newB7);
        QCOMPARE(dialog.form()->TestSpeed_result->value(), newReading);
        if (QTest::currentDataTag() == QLatin1String("beyond the range")) {
            auto *box = dialog.findChild<QMessageBox *>();
            QVERIFY(box && box->isVisible()); // the master is told why
        }
    }

    // A page without the B6 switch: B6 counts as on and its switch cannot be used; the page's
    // values are shown as they are.
    void b6b7PageWithoutB6Switch()
    {
        PageValues page;
        page.values = {{QStringLiteral("K_ConstantOfRecordingEquipment"), 7123},
                       {QStringLiteral("USEB7"), 0},
                       {QStringLiteral("VUB6Constant"), 5000},
                       {QStringLiteral("VUB7Constant"), 4000}};
        B6B7dialog dialog(&page);
        QVERIFY(dialog.b6On());
        QVERIFY(!dialog.form()->USEB6->isEnabled());
        QVERIFY(dialog.form()->VUB6Constant->isEnabled());
        QVERIFY(!dialog.b7On());
        QVERIFY(!dialog.form()->VUB7Constant->isEnabled());
        QCOMPARE(dialog.b6Constant(), 5000);
        QVERIFY(dialog.form()->copySpeed->isEnabled());
        QCOMPARE(dialog.form()->currentKW->text(), QStringLiteral("Current K,W-constants: 7123 imp./km"));
    }
};

QTEST_MAIN(tst_tooldialogs)
#include "tst_tooldialogs.moc"
