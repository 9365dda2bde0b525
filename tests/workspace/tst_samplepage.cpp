// The sample page built by a real script through the Lua host: the script functions reach
// the view by slot name with the argument types they were written against, values arrive and
// rows come alive as the script enables them.
#include "calibrationview.h"
#include "kvcalibrationrow.h"
#include "languagetexts.h"
#include "luascripthost.h"
#include "tabwidget.h"
#include "viewhost.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

class tst_samplepage : public QObject
{
    Q_OBJECT

  private:
    QTemporaryDir data;

    kvcalibrationrow *row(calibrationview &view, const char *name)
    {
        return qobject_cast<kvcalibrationrow *>(view.element(QString::fromLatin1(name)));
    }

  private slots:
    void initTestCase()
    {
        const QString source = qEnvironmentVariable("KORVAN_SOURCE_DIR");
        QDir(data.path()).mkpath("scripts");
        QVERIFY(
            QFile::copy(source + "/tests/workspace/samplepage.lua", data.path() + "/scripts/samplepage.lua"));
        qputenv("KORVAN_DATA_DIR", data.path().toLocal8Bit());
        LanguageTexts::replace({{"TAB_main", "Main"}, {"TAB_errors", "Errors"}});
    }

    void buildsThroughTheScript()
    {
        ViewHost host;
        calibrationview view(&host);
        host.view = &view;
        host.setView(&view);
        view.resize(1280, 620);
        view.show();
        LuaScriptHost script(&host, &host.dictionary(), "samplepage", false);
        QVERIFY(script.loadScript("samplepage"));
        script.registerFunctions();
        host.setActiveHost(&script);

        QVERIFY(view.tabs());
        QCOMPARE(view.tabs()->count(), 2);
        QCOMPARE(view.tabs()->tabText(1), QStringLiteral("Errors"));
        QCOMPARE(view.elements().size(), 20);

        auto *k = row(view, "KW_Constant");
        QCOMPARE(qobject_cast<QSpinBox *>(k->editor())->value(), 8000);
        QVERIFY(k->editor()->isEnabled());
        QVERIFY(!row(view, "L_TyreCircumference")->editor()->isEnabled()); // the script said 0
        QVERIFY(!row(view, "NextCalibrationDate")->editor()->isEnabled()); // no value yet
        QCOMPARE(qobject_cast<QLineEdit *>(row(view, "VehicleIdentificationNumber")->editor())->text(),
                 QStringLiteral("XTA21099071234567"));
        QCOMPARE(qobject_cast<QComboBox *>(row(view, "VehicleRegistrationNation")->editor())->currentText(),
                 QStringLiteral("Russia"));
        QCOMPARE(qobject_cast<QComboBox *>(row(view, "CANSpeed")->editor())->currentText(),
                 QStringLiteral("250 kbit/s"));
        // Rows inside the group sit in the group's box.
        QCOMPARE(row(view, "CANSpeed")->parentWidget(), view.element("CAN_MAIN_USE")->container());

        host.setActiveHost(nullptr);
    }
};

QTEST_MAIN(tst_samplepage)
#include "tst_samplepage.moc"
