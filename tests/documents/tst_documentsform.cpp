// The order form on real files and a real SQLite store in a temporary calibration folder:
// defaults of partial files, the model-name table, the round trip of every field through a
// file, order numbers, saving with and without an index row, in and out of training mode,
// and files that must not be written over.
#include "documents_dlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QFile>
#include <QLineEdit>
#include <QPrinter>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include "appsettings.h"
#include "calibrationfile.h"
#include "database.h"
#include "documentrules.h"
#include "languagetexts.h"

using namespace Qt::StringLiterals;

using Entries = QList<std::tuple<QString, QString, qint64>>;

// Each test drives a documents_dlg built by makeForm, whose environment callbacks point at the
// members below. Tests can therefore count settings writes and sync requests, switch training
// mode, and read back the settings the form changed. init gives every test function and every data
// row a fresh temporary folder, settings and store, and cleanup drops them again.
class tst_documentsform final : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // The form receives a pointer to this object, so whatever the form changes in it (masters,
    // resultLabel) is visible to the test directly, without reading any file.
    AppSettings m_settings;
    // Handed to the form through env.store on every call rather than once, so the form always sees
    // the store that init created for the current test.
    std::unique_ptr<database> m_store;
    // Counted by the writeSettings callback, which only counts and persists nothing; tests expect
    // exactly 1 after the form adds a master or stores the plaque location.
    int m_settingsWrites = 0;
    // Counted by the requestSync callback; saveNewOrder expects 1 and saveOutsideFolder expects 0.
    int m_syncRequests = 0;
    // Read through trainingMode each time the form asks, so setting it before saveDocument is
    // enough to change what the save does.
    bool m_training = false;

    // Both the calibration folder in the settings and the store's folder callback resolve to this
    // path, so files written by writeFile count as inside the folder and saveOutsideFolder uses a
    // second temporary directory to be outside it.
    QString folder() const { return m_dir->path() + u"/Korvan3"_s; }

    // The callbacks capture this, so each form lives only inside its test function; every test
    // keeps it in a local unique_ptr that is destroyed before cleanup runs.
    std::unique_ptr<documents_dlg> makeForm()
    {
        DocumentsEnvironment env;
        env.settings = &m_settings;
        env.writeSettings = [this] { ++m_settingsWrites; };
        env.store = [this] { return m_store.get(); };
        env.requestSync = [this] { ++m_syncRequests; };
        env.trainingMode = [this] { return m_training; };
        return std::make_unique<documents_dlg>(std::move(env));
    }

    // Finds a child widget by its object name, for example "OrderNo". qFatal ends the whole run
    // with the missing name instead of returning null and crashing later on a dereference.
    template <typename W> static W *field(documents_dlg &form, const char *name)
    {
        W *w = form.findChild<W *>(QString::fromLatin1(name));
        if (!w)
            qFatal("no field %s", name);
        return w;
    }
    static QString lineText(documents_dlg &form, const char *name)
    {
        return field<QLineEdit>(form, name)->text();
    }

    // A file two levels below the calibration folder, as the automatic save puts it.
    QString writeFile(const calibrationfile &file,
                      const QString &name = u"2026_12/2026_12_16/10_00_00_calibration_A1.clb"_s)
    {
        // With the default name the file lands at folder()/2026_12/2026_12_16/…, so mkpath first
        // has to create both subfolders.
        const QString path = folder() + u'/' + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Fixture setup is not under test, so a failed write aborts the run rather than letting
        // the test continue against a file that is not there.
        if (!file.save(path))
            qFatal("cannot write the fixture");
        return path;
    }

    // Returns an empty array when the file cannot be opened; for the "missing" row this equals the
    // empty expected content, as long as no file was created.
    static QByteArray bytes(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

  private slots:
    // Runs before every test function and before every data row, so no row inherits the store,
    // settings or counters of the previous one.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QDir().mkpath(folder());
        // Resets every field of the settings, since tests change masters, resultLabel and the
        // language-dependent state.
        m_settings = AppSettings{};
        m_settings.calibrationFolder = folder();
        // With the "Не указан" placeholder at index 0, these names take indices 1 and 2;
        // collectRoundTrip picks index 2 to get Иванов.
        m_settings.masters = QStringList{u"Петров"_s, u"Иванов"_s};
        m_settingsWrites = m_syncRequests = 0;
        m_training = false;
        // The store reads its folder through the lambda, so it follows m_dir for as long as it
        // lives.
        m_store = std::make_unique<database>([this] { return folder(); }, nullptr, nullptr, u"docs"_s);
        // Loads the Russian texts again for every test, so the English texts loaded by
        // englishScreenKeepsDocumentWording do not carry over to the next test. The path is built
        // from KORVAN_SOURCE_DIR, and the test fails if that variable is missing or wrong.
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_ru.txt")));
    }

    void cleanup()
    {
        // The store is reset before the directory, so it is gone before the folder it was given is
        // deleted.
        m_store.reset();
        m_dir.reset();
    }

    // Each row: the keys of a partial file and what the form shows for them.
    void fillFormDefaults_data()
    {
        // Each entry is a key with both a text and an integer, matching calibrationfile::setValue.
        QTest::addColumn<Entries>("entries");
        QTest::addColumn<QString>("fieldName");
        QTest::addColumn<QString>("shown");
        using E = Entries;
        // An empty entry list writes a file with no keys at all, so every row like this shows the
        // form's built-in default.
        QTest::newRow("no results: no manipulation") << E{} << u"ResultManitulation"_s << u"Нет"_s;
        QTest::newRow("no results: positive") << E{} << u"ResultTest"_s << u"Положительно"_s;
        // A stored ResultTest of 0 shows the negative result, while a file with no ResultTest at
        // all shows the positive one.
        QTest::newRow("only ResultTest 0")
            << E{{u"ResultTest"_s, u""_s, 0}} << u"ResultTest"_s << u"Отрицательно"_s;
        // Any nonzero integer counts as "Есть", not only 1; here the value is 7.
        QTest::newRow("ResultManitulation 7 is yes")
            << E{{u"ResultManitulation"_s, u""_s, 7}} << u"ResultManitulation"_s << u"Есть"_s;
        // A missing or zero W takes the K constant, so 8000 appears in the W field.
        QTest::newRow("W 0 shows K") << E{{u"K_ConstantOfRecordingEquipment"_s, u""_s, 8000}}
                                     << u"W_VehicleCharacteristicConstant"_s << u"8000"_s;
        QTest::newRow("W kept") << E{{u"W_VehicleCharacteristicConstant"_s, u""_s, 6100},
                                     {u"K_ConstantOfRecordingEquipment"_s, u""_s, 8000}}
                                << u"W_VehicleCharacteristicConstant"_s << u"6100"_s;
        // A part number together with version 22 selects the model name from the table checked by
        // modelNames, quotes included.
        QTest::newRow("model of version 22")
            << E{{u"NKMInfo_partNumber"_s, u"P1"_s, 0}, {u"VBRDI_2_ELECTRVER"_s, u""_s, 22}} << u"VUType"_s
            << u"\"Ostrel-1\""_s;
        QTest::newRow("model of version 8")
            << E{{u"NKMInfo_partNumber"_s, u"P1"_s, 0}, {u"VBRDI_2_ELECTRVER"_s, u""_s, 8}} << u"VUType"_s
            << u"\"Miravo\""_s;
        // Without a part number the hardware number becomes the type and the manufacturer stays
        // empty, as the next row shows.
        QTest::newRow("other make: hardware number")
            << E{{u"SystemSupplierECUHardwareNumber"_s, u"HW-77"_s, 0}} << u"VUType"_s << u"HW-77"_s;
        QTest::newRow("other make: no manufacturer")
            << E{{u"SystemSupplierECUHardwareNumber"_s, u"HW-77"_s, 0}} << u"VUManufacturer"_s << u""_s;
        // With no type information the plain name appears without the quotes that vuModelName
        // adds.
        QTest::newRow("no type at all") << E{} << u"VUType"_s << u"Miravo"_s;
        QTest::newRow("default manufacturer") << E{} << u"VUManufacturer"_s << u"Zelvar"_s;
        // A VUType stored in the file is shown as it is, even when a part number would derive a
        // model name.
        QTest::newRow("file type wins")
            << E{{u"VUType"_s, u"X"_s, 0}, {u"NKMInfo_partNumber"_s, u"P"_s, 0}} << u"VUType"_s << u"X"_s;
        QTest::newRow("serial from ECU")
            << E{{u"ECUSerialNumber"_s, u"E-1"_s, 0}} << u"VUSerNo"_s << u"E-1"_s;
        QTest::newRow("plaque default") << E{} << u"ResultLabel"_s << u"Стойка двери водителя"_s;
        // An empty ResultLabel stored in the file stays empty; the default text is used only when
        // the key is absent.
        QTest::newRow("plaque of the file, even empty")
            << E{{u"ResultLabel"_s, u""_s, 0}} << u"ResultLabel"_s << u""_s;
        QTest::newRow("remark default")
            << E{} << u"ResultRemark"_s << u"Эксплуатация только на территории РФ."_s;
        // The next calibration is 1095 days after today; the expected text is computed when the
        // row is built.
        QTest::newRow("next calibration in 1095 days")
            << E{} << u"NextCalibrationDate"_s
            << QDate::currentDate().addDays(1095).toString(u"dd.MM.yyyy"_s);
        QTest::newRow("order date today")
            << E{} << u"OrderDate"_s << QDate::currentDate().toString(u"dd.MM.yyyy"_s);
        // The view saves the order date with the clock's text: the form shows the day.
        const qint64 visit = 1797415200; // 16.12.2026 10:00 UTC
        // The expected day comes from the integer through the local time zone, so in a zone where
        // that instant falls on another date the row expects that other date.
        QTest::newRow("order date of the view")
            << E{{u"OrderDate"_s, u"16.12.2026 10:00:00"_s, visit}} << u"OrderDate"_s
            << QDateTime::fromSecsSinceEpoch(visit).date().toString(u"dd.MM.yyyy"_s);
    }

    void fillFormDefaults()
    {
        QFETCH(Entries, entries);
        QFETCH(QString, fieldName);
        QFETCH(QString, shown);
        calibrationfile file;
        // Each tuple becomes one key in the file, with both its text and its integer.
        for (const auto &[key, text, value] : entries)
            file.setValue(key, text, value);
        auto form = makeForm();
        // The file is written under the default name inside the calibration folder.
        form->openDocument(writeFile(file));
        QWidget *w = form->findChild<QWidget *>(fieldName);
        QVERIFY(w);
        QString text;
        // The shown value is read according to the widget type, and dates are formatted the same
        // way as the expected texts. For any other widget type the text stays empty.
        if (auto *edit = qobject_cast<QLineEdit *>(w))
            text = edit->text();
        else if (auto *combo = qobject_cast<QComboBox *>(w))
            text = combo->currentText();
        else if (auto *spin = qobject_cast<QSpinBox *>(w))
            text = QString::number(spin->value());
        else if (auto *date = qobject_cast<QDateEdit *>(w))
            text = date->date().toString(u"dd.MM.yyyy"_s);
        QCOMPARE(text, shown);

        // "korvanctl render" prints the same, from the same rules.
        const calibrationfile printed =
            printedDocument(file, m_settings.resultLabel, QDateTime::currentDateTime());
        const QByteArray key = fieldName.toUtf8();
        // Spin boxes are compared through the integer of the printed document, and every other
        // field through its text.
        QCOMPARE(qobject_cast<QSpinBox *>(w) ? QString::number(printed.getInteger(key))
                                             : printed.getText(key),
                 shown);
    }

    // For a file without a ResultLabel key, the plaque location from the settings replaces the
    // built-in default.
    void plaqueFromSettings()
    {
        m_settings.resultLabel = u"Приборная панель"_s;
        auto form = makeForm();
        form->openDocument(writeFile(calibrationfile{}));
        QCOMPARE(lineText(*form, "ResultLabel"), u"Приборная панель"_s);
    }

    // Versions map to model names in groups; every version outside the listed groups falls back to
    // the plain quoted name.
    void modelNames_data()
    {
        QTest::addColumn<qint64>("version");
        QTest::addColumn<QString>("model");
        for (int v : {1, 2, 5, 7})
            QTest::addRow("%d", v) << qint64(v) << u"\"Miravo\" RX 371.20.00-01"_s;
        for (int v : {3, 4, 6, 99})
            QTest::addRow("%d", v) << qint64(v) << u"\"Miravo\" RX 371.20.00.02"_s;
        for (int v : {10, 11})
            QTest::addRow("%d", v) << qint64(v) << u"\"Miravo\" RX 371.20.00.03"_s;
        for (int v : {20, 21, 23})
            QTest::addRow("%d", v) << qint64(v) << u"\"Miravo-LT\""_s;
        QTest::addRow("22") << qint64(22) << u"\"Ostrel-1\""_s;
        // 0, 8, -1 and (1 << 32) | 1 = 4294967297 all give the fallback. The last one has 1 in its
        // low 32 bits, so cutting it to 32 bits would wrongly land in the first group.
        for (qint64 v : {qint64(0), qint64(8), qint64(-1), qint64(1) << 32 | 1})
            QTest::addRow("%lld", v) << v << u"\"Miravo\""_s;
    }

    void modelNames()
    {
        QFETCH(qint64, version);
        QFETCH(QString, model);
        QCOMPARE(vuModelName(version), model);
    }

    // Every field goes into the file under its key and comes back unchanged; keys the form
    // does not show survive too.
    void collectRoundTrip()
    {
        calibrationfile original;
        original.setValue(u"OrderMaster"_s, u"Петров"_s, 0);
        // A key the form has no field for, used to check that saving keeps keys the form does not
        // show.
        original.setValue(u"ForeignKey"_s, u"kept"_s, 42);
        const QString path = writeFile(original);
        auto form = makeForm();
        form->openDocument(path);
        // The second argument sets newOrder (saveNewOrder checks this), and the first is what
        // returnToList reports (mastersAndResponsible checks this).
        form->prepareDocument(false, false);

        // A 40003-character address checks that long text is not cut; the "end" suffix shows that
        // the tail survives.
        const QString longText = QString(40000, u'Ж') + u"end"_s;
        const QStringList texts{u"OrderNo"_s,
                                u"CustomerName"_s,
                                u"CustomerAddress"_s,
                                u"PhoneNumber"_s,
                                u"VehicleManufacturer"_s,
                                u"VehicleModel"_s,
                                u"VehicleIdentificationNumber"_s,
                                u"VehicleRegistrationNumber"_s,
                                u"TyreSize"_s,
                                u"HighResOdometer"_s,
                                u"VUManufacturer"_s,
                                u"VUType"_s,
                                u"VUSerNo"_s,
                                u"VUManufacturingDate"_s,
                                u"VUNKMSerNo"_s,
                                u"ResultLabel"_s,
                                u"ResultRemark"_s};
        // Each field gets its own key plus a fixed suffix, so if two keys were swapped on save the
        // texts would no longer match.
        for (const QString &key : texts)
            form->findChild<QLineEdit *>(key)->setText(key == u"CustomerAddress" ? longText
                                                                                 : key + u" «текст»"_s);
        field<QSpinBox>(*form, "W_VehicleCharacteristicConstant")->setValue(6214);
        field<QSpinBox>(*form, "K_ConstantOfRecordingEquipment")->setValue(6000);
        field<QSpinBox>(*form, "L_TyreCircumference")->setValue(3215);
        field<QDateEdit>(*form, "OrderDate")->setDate(QDate(2026, 12, 16));
        field<QDateEdit>(*form, "NextCalibrationDate")->setDate(QDate(2028, 12, 16));
        // Index 2 is Иванов, because index 0 holds the "Не указан" placeholder and index 1 holds
        // Петров.
        field<QComboBox>(*form, "OrderResp")->setCurrentIndex(2); // Иванов
        field<QComboBox>(*form, "ResultManitulation")->setCurrentIndex(1);
        field<QComboBox>(*form, "ResultTest")->setCurrentIndex(0);
        QVERIFY(form->saveDocument(path));

        calibrationfile saved;
        QVERIFY(saved.load(path));
        for (const QString &key : texts)
            QCOMPARE(saved.getText(key), key == u"CustomerAddress" ? longText : key + u" «текст»"_s);
        QCOMPARE(saved.getInteger(u"W_VehicleCharacteristicConstant"_s), 6214);
        QCOMPARE(saved.getInteger(u"K_ConstantOfRecordingEquipment"_s), 6000);
        QCOMPARE(saved.getInteger(u"L_TyreCircumference"_s), 3215);
        // Dates are saved twice: as dd.MM.yyyy text, and as epoch seconds whose local date is the
        // same day.
        QCOMPARE(saved.getText(u"OrderDate"_s), u"16.12.2026"_s);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(saved.getInteger(u"OrderDate"_s)).date(), QDate(2026, 12, 16));
        QCOMPARE(saved.getText(u"NextCalibrationDate"_s), u"16.12.2028"_s);
        QCOMPARE(QDateTime::fromSecsSinceEpoch(saved.getInteger(u"NextCalibrationDate"_s)).date(),
                 QDate(2028, 12, 16));
        QCOMPARE(saved.getText(u"OrderMaster"_s), u"Петров"_s);
        QCOMPARE(saved.getText(u"OrderResp"_s), u"Иванов"_s);
        // Combo boxes save both the shown text and the index of the choice.
        QCOMPARE(saved.getInteger(u"OrderResp"_s), 2);
        QCOMPARE(saved.getText(u"ResultManitulation"_s), u"Есть"_s);
        QCOMPARE(saved.getInteger(u"ResultManitulation"_s), 1);
        QCOMPARE(saved.getText(u"ResultTest"_s), u"Отрицательно"_s);
        QCOMPARE(saved.getInteger(u"ResultTest"_s), 0);
        QCOMPARE(saved.getText(u"ForeignKey"_s), u"kept"_s);
        QCOMPARE(saved.getInteger(u"ForeignKey"_s), 42);
        // The save stamps a "modified" key with the current time; the test allows 600 seconds of
        // difference.
        QVERIFY(qAbs(saved.getInteger(u"modified"_s) - QDateTime::currentSecsSinceEpoch()) < 600);

        // Opening the saved file shows the same values again.
        auto again = makeForm();
        again->openDocument(path);
        again->prepareDocument(false, false);
        for (const QString &key : texts)
            QCOMPARE(again->findChild<QLineEdit *>(key)->text(), saved.getText(key));
        QCOMPARE(field<QComboBox>(*again, "OrderResp")->currentText(), u"Иванов"_s);
        QCOMPARE(field<QDateEdit>(*again, "NextCalibrationDate")->date(), QDate(2028, 12, 16));
    }

    void orderIncrement_data()
    {
        QTest::addColumn<QString>("orderNo");
        QTest::addColumn<QString>("lastOrderNo");
        QTest::addColumn<QString>("next");
        // The digit run at the end is incremented with carry ("99" becomes "100", "A9" becomes
        // "A10"). With no digits, "1" is appended. An empty field takes the store's last order
        // number instead, or "1" if there is none.
        QTest::newRow("15") << u"15"_s << u""_s << u"16"_s;
        QTest::newRow("A-19") << u"A-19"_s << u""_s << u"A-20"_s;
        QTest::newRow("99") << u"99"_s << u""_s << u"100"_s;
        QTest::newRow("ZV") << u"ZV"_s << u""_s << u"ZV1"_s;
        QTest::newRow("A9") << u"A9"_s << u""_s << u"A10"_s;
        QTest::newRow("field wins over last") << u"7"_s << u"2015-099"_s << u"8"_s;
        QTest::newRow("empty: last order") << u""_s << u"2015-099"_s << u"2015-100"_s;
        QTest::newRow("empty, no last order") << u""_s << u""_s << u"1"_s;
        QTest::newRow("Cyrillic") << u"Я-9"_s << u""_s << u"Я-10"_s;
    }

    void orderIncrement()
    {
        QFETCH(QString, orderNo);
        QFETCH(QString, lastOrderNo);
        QFETCH(QString, next);
        // Only written when the row gives a value, so the store created by init has no lastorderno
        // for the other rows.
        if (!lastOrderNo.isEmpty())
            m_store->setParameterValue(u"lastorderno"_s, lastOrderNo);
        auto form = makeForm();
        field<QLineEdit>(*form, "OrderNo")->setText(orderNo);
        form->onOrderIncrement();
        QCOMPARE(lineText(*form, "OrderNo"), next);
    }

    // Saving after a calibration counts the order number, except in training mode; the
    // index row of the file follows the document and a synchronisation is asked for.
    void saveNewOrder_data()
    {
        // A save is counted only after a calibration and only outside training mode.
        QTest::addColumn<bool>("newOrder");
        QTest::addColumn<bool>("training");
        QTest::addColumn<bool>("counted");
        QTest::newRow("after calibration") << true << false << true;
        QTest::newRow("after calibration, training") << true << true << false;
        QTest::newRow("from the menu") << false << false << false;
    }

    void saveNewOrder()
    {
        QFETCH(bool, newOrder);
        QFETCH(bool, training);
        QFETCH(bool, counted);
        m_training = training;
        // The seed values "OLD" and 1000 let the test see whether saving changed the last order
        // number and the misc file time.
        m_store->setParameterValue(u"lastorderno"_s, u"OLD"_s);
        m_store->writeMiscFileTime(1000);
        calibrationfile file;
        file.setValue(u"VehicleRegistrationNumber"_s, u"А 1"_s, 0);
        const QString path = writeFile(file);
        calibrationrecord row;
        row.filename = path;
        row.VehicleRegistrationNumber = u"А 1"_s;
        // The index row starts with only a file name and a registration number, so the checks
        // below show the save filling in the rest from the form.
        QVERIFY(m_store->addCalibration(row, false));

        auto form = makeForm();
        form->openDocument(path);
        form->prepareDocument(false, newOrder);
        QCOMPARE(form->newOrder(), newOrder);
        field<QLineEdit>(*form, "OrderNo")->setText(u"2026-5"_s);
        field<QLineEdit>(*form, "CustomerName")->setText(u"ООО Ромашка"_s);
        QVERIFY(form->saveDocument(form->currentFile()));

        // The last order number and the misc file time both change exactly in the row where the
        // save is counted.
        QCOMPARE(m_store->getParameterValue(u"lastorderno"_s), counted ? u"2026-5"_s : u"OLD"_s);
        QCOMPARE(m_store->readMiscFileTime() != 1000, counted);
        QList<calibrationrecord> rows;
        m_store->getCalibrations(rows);
        QCOMPARE(rows.size(), 1);
        // In all three rows the index row takes the order number and the customer from the
        // document and is marked as a calibration.
        QCOMPARE(rows[0].OrderNo, u"2026-5"_s);
        QCOMPARE(rows[0].CustomerName, u"ООО Ромашка"_s);
        QCOMPARE(rows[0].iscalibration, 1);
        QCOMPARE(m_syncRequests, 1);

        // Reading another file ends the order.
        form->openDocument(path);
        QVERIFY(!form->newOrder());
    }

    // A file outside the calibration folder is saved even with newOrder set, but it gets no index
    // row and no synchronisation request.
    void saveOutsideFolder()
    {
        QTemporaryDir elsewhere;
        calibrationfile file;
        file.setValue(u"VehicleRegistrationNumber"_s, u"В 2"_s, 0);
        const QString path = elsewhere.filePath(u"outside.clb"_s);
        QVERIFY(file.save(path));
        auto form = makeForm();
        form->openDocument(path);
        form->prepareDocument(false, true);
        field<QLineEdit>(*form, "OrderNo")->setText(u"77"_s);
        QVERIFY(form->saveDocument(path));
        calibrationfile saved;
        QVERIFY(saved.load(path));
        QCOMPARE(saved.getText(u"OrderNo"_s), u"77"_s);
        QList<calibrationrecord> rows;
        m_store->getCalibrations(rows);
        QVERIFY(rows.isEmpty());
        QCOMPARE(m_syncRequests, 0);
    }

    // A file that cannot be read shows the defaults; one that is not a complete calibration
    // file is shown as far as it reads. Neither is written over when the form is left.
    void unreadableFilesStayIntact_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("directory");
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("a folder") << QByteArray() << true;
        // The first bytes of a PDF, so the file exists and has content but is not a calibration
        // file.
        QTest::newRow("not a calibration file") << QByteArray("%PDF-1.4\n\x01\x02 binary", 18) << false;
        QTest::newRow("truncated") << QByteArray("OrderNo\0\x05\0\0\0\0\0\0\0\x02\0\0\0A", 21) << false;
    }

    void unreadableFilesStayIntact()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, directory);
        const QString path = folder() + u"/broken.clb"_s;
        if (directory)
            QDir().mkpath(path);
        else if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        auto form = makeForm();
        QSignalSpy exits(form.get(), &documents_dlg::exitRequested);
        form->openDocument(path);
        // Every kind of broken file shows the default remark.
        QCOMPARE(lineText(*form, "ResultRemark"), u"Эксплуатация только на территории РФ."_s);
        // No current file is kept, so leaving the form has nothing to write to.
        QVERIFY(form->currentFile().isEmpty());
        form->onExit();
        QCOMPARE(exits.size(), 1);
        // The folder is still a folder, and a file keeps its exact bytes; for "missing", bytes()
        // gives an empty array.
        QCOMPARE(QFileInfo(path).isDir(), directory);
        if (!directory)
            QCOMPARE(bytes(path), content);
    }

    void mastersAndResponsible()
    {
        calibrationfile file;
        file.setValue(u"OrderMaster"_s, u"Смирнов"_s, 0);
        auto form = makeForm();
        form->openDocument(writeFile(file));
        // The first argument set to true makes returnToList report true.
        form->prepareDocument(true, false);
        QVERIFY(form->returnToList());
        // A master not in the settings is added and saved.
        QCOMPARE(m_settings.masters, (QStringList{u"Петров"_s, u"Иванов"_s, u"Смирнов"_s}));
        QCOMPARE(m_settingsWrites, 1);
        auto *master = field<QComboBox>(*form, "OrderMaster");
        QCOMPARE(master->currentText(), u"Смирнов"_s);
        // Without a responsible person the master is the responsible one.
        auto *resp = field<QComboBox>(*form, "OrderResp");
        // Four entries: the placeholder plus the three masters.
        QCOMPARE(resp->count(), 4);
        QCOMPARE(resp->itemText(0), u"Не указан"_s);
        // The file has no OrderResp, so the responsible person defaults to the master.
        QCOMPARE(resp->currentText(), u"Смирнов"_s);
        QVERIFY(resp->isEnabled());

        // The workshop card's holder is the only responsible person.
        file.setValue(u"MasterCardName"_s, u"Кузнецов"_s, 0);
        // Writing under the default name again replaces the earlier file, now with a card holder
        // added.
        form->openDocument(writeFile(file));
        form->prepareDocument(false, false);
        // When a card holder is present, the list holds only that name and the combo box cannot be
        // changed.
        QCOMPARE(resp->count(), 1);
        QCOMPARE(resp->currentText(), u"Кузнецов"_s);
        QVERIFY(!resp->isEnabled());
        // Still 1: Смирнов is already in the masters, so the settings are not written again.
        QCOMPARE(m_settingsWrites, 1);
    }

    // Back returns where the form came from and keeps the plaque location as the default.
    void exitStoresPlaque()
    {
        const QString path = writeFile(calibrationfile{});
        auto form = makeForm();
        QSignalSpy exits(form.get(), &documents_dlg::exitRequested);
        form->openDocument(path);
        form->prepareDocument(true, false);
        field<QLineEdit>(*form, "ResultLabel")->setText(u"Панель приборов"_s);
        // Leaving the form saves the document, copies the plaque location into the settings and
        // writes the settings once. The signal's first argument is true, matching the true given
        // to prepareDocument.
        form->onExit();
        QCOMPARE(exits.size(), 1);
        QCOMPARE(exits[0][0].toBool(), true);
        QCOMPARE(m_settings.resultLabel, u"Панель приборов"_s);
        QCOMPARE(m_settingsWrites, 1);
        calibrationfile saved;
        QVERIFY(saved.load(path));
        QCOMPARE(saved.getText(u"ResultLabel"_s), u"Панель приборов"_s);

        // Clear saves, forgets the file and shows the defaults again.
        form->openDocument(path);
        field<QLineEdit>(*form, "OrderNo")->setText(u"9"_s);
        // The typed order number is saved to the file before the form is cleared, as the reload
        // below shows.
        form->onClear();
        QVERIFY(form->currentFile().isEmpty());
        QCOMPARE(lineText(*form, "OrderNo"), QString());
        QVERIFY(saved.load(path));
        QCOMPARE(saved.getText(u"OrderNo"_s), u"9"_s);
    }

    // A printer name that does not exist still gives a working preview: printing goes to the
    // default printer or to a PDF file, and the preview says so.
    void missingPrinterFallsBack()
    {
        QPrinter printer(QPrinter::PrinterResolution);
        const QString pdf = m_dir->filePath(u"x_sticker.pdf"_s);
        // The returned description names the printer that was asked for, while the printer object
        // itself is set to something else.
        const QString target = documents_dlg::choosePrinter(printer, u"No Such Printer 4711"_s, true, pdf);
        QVERIFY2(target.contains(u"No Such Printer 4711"_s), qPrintable(target));
        QVERIFY(printer.printerName() != u"No Such Printer 4711"_s);
        // The output file is checked only when the fallback is PDF; on a machine with a default
        // printer this check is skipped.
        if (printer.outputFormat() == QPrinter::PdfFormat)
            QCOMPARE(printer.outputFileName(), pdf);
        const QSizeF page = printer.pageLayout().fullRect(QPageLayout::Millimeter).size();
        // The page has the sticker's 1300:180 proportions, so width / height × 180 rounds to 1300.
        QCOMPARE(qRound(page.width() / page.height() * 180), 1300);
    }

    // In English the form speaks English, while the document keeps the certificate's wording:
    // a file saved from an English screen prints like one saved from a Russian screen.
    void englishScreenKeepsDocumentWording()
    {
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_en.txt")));
        calibrationfile original;
        // The stored values are Russian texts with their integers, as a Russian screen would have
        // saved them.
        original.setValue(u"ResultManitulation"_s, u"Есть"_s, 1);
        original.setValue(u"ResultTest"_s, u"Отрицательно"_s, 0);
        const QString path = writeFile(original);
        auto form = makeForm();
        form->openDocument(path);
        QCOMPARE(form->findChild<QGroupBox *>(u"groupBox_order"_s)->title(), u" Order "_s);
        QCOMPARE(form->findChild<QLabel *>(u"label_OrderNo"_s)->text(), u"Order No.:"_s);
        QCOMPARE(form->findChild<QPushButton *>(u"exit_button"_s)->text(), u"Back"_s);
        // The combo boxes show English words for the stored integers.
        QCOMPARE(field<QComboBox>(*form, "ResultManitulation")->currentText(), u"Found"_s);
        QCOMPARE(field<QComboBox>(*form, "ResultTest")->currentText(), u"Negative"_s);
        QCOMPARE(field<QComboBox>(*form, "ResultTest")->itemText(1), u"Positive"_s);
        // Every label, button and group box must show real English: no text starting with '$' and
        // no character in the Cyrillic range U+0400–U+04FF.
        for (QWidget *w : form->findChildren<QWidget *>()) {
            const QLabel *label = qobject_cast<QLabel *>(w);
            const QAbstractButton *button = qobject_cast<QAbstractButton *>(w);
            const QGroupBox *group = qobject_cast<QGroupBox *>(w);
            const QString shown = label    ? label->text()
                                  : button ? button->text()
                                  : group  ? group->title()
                                           : QString();
            QVERIFY2(!shown.startsWith(u'$'), qPrintable(w->objectName()));
            QVERIFY2(!shown.contains(QRegularExpression(u"[\\x{0400}-\\x{04FF}]"_s)), qPrintable(shown));
        }

        field<QComboBox>(*form, "ResultTest")->setCurrentIndex(1);
        QVERIFY(form->saveDocument(path));
        calibrationfile saved;
        QVERIFY(saved.load(path));
        // The saved texts stay Russian whatever the screen language, and the text for the newly
        // chosen index 1 is the Russian positive result.
        QCOMPARE(saved.getText(u"ResultManitulation"_s), u"Есть"_s);
        QCOMPARE(saved.getInteger(u"ResultManitulation"_s), 1);
        QCOMPARE(saved.getText(u"ResultTest"_s), u"Положительно"_s);
        QCOMPARE(saved.getInteger(u"ResultTest"_s), 1);
        QCOMPARE(saved.getText(u"ResultRemark"_s), u"Эксплуатация только на территории РФ."_s);
    }
};

// A full application object is used here because the tests create widgets.
QTEST_MAIN(tst_documentsform)
#include "tst_documentsform.moc"
