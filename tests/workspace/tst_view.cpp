// The calibration view: building in both modes, layout figures, values and the device texts,
// the job display, Exit, the timed block, and calls from a thread other than the GUI thread.
#include "calibrationview.h"
#include "changesdialog.h"
#include "kvcalibrationrow.h"
#include "kvcalibrationtab.h"
#include "parametervalue.h"
#include "tabwidget.h"
#include "tachosocket.h"
#include "testhost.h"

#include <QFrame>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QThread>

#include <memory>
#include <thread>

// A connected tachograph as far as the query manager knows, with nothing behind it: the test
// looks only at its task queue.
class IdleLink final : public TachoSocket
{
  public:
    explicit IdleLink(QueryManager *manager) : TachoSocket(manager, "idle", "", KindReal) {}
    void wake() override {}
    void requestConnect() override {}
    void disconnect() override {}
    bool isConnected() override { return true; }
    void quit() override {}
    void setPinCode(const QString &) override {}
};

class tst_view : public QObject
{
    Q_OBJECT

  private:
    std::unique_ptr<TestHost> host;
    std::unique_ptr<calibrationview> view;

    static ParameterValue record(qint64 value, const QString &text = {})
    {
        ParameterValue v;
        v.value = value;
        v.text = text;
        return v;
    }
    bool buttonsEnabled() const
    {
        return view->saveButton()->isEnabled() && view->loadButton()->isEnabled() &&
               view->writeButton()->isEnabled() && view->updateButton()->isEnabled();
    }
    bool buttonsDisabled() const
    {
        return !view->saveButton()->isEnabled() && !view->loadButton()->isEnabled() &&
               !view->writeButton()->isEnabled() && !view->updateButton()->isEnabled();
    }

  private slots:
    void init()
    {
        host = std::make_unique<TestHost>();
        view = std::make_unique<calibrationview>(host.get());
        host->setView(view.get());
        view->resize(1000, 600);
        view->show();
    }
    void cleanup()
    {
        view.reset();
        host.reset();
    }

    void fixedButtons()
    {
        QCOMPARE(view->exitButton()->iconSize(), QSize(48, 48)); // the first layout ran on show
        calibrationview fresh(host.get());
        QCOMPARE(fresh.writeButton()->iconSize(), QSize(48, 48));
        QCOMPARE(fresh.exitButton()->iconSize(), QSize(42, 42));
        QVERIFY(fresh.progressBar()->isHidden());
        QCOMPARE(fresh.progressBar()->maximum(), 1000);
    }

    void tabbedPages()
    {
        view->initInterface(1);
        QVERIFY(view->tabs());
        QCOMPARE(view->tabs()->tabPosition(), QTabWidget::West);
        void *page = view->addPage("$TAB_main", 100);
        QVERIFY(page);
        QCOMPARE(view->tabs()->count(), 1);
        QCOMPARE(view->tabs()->tabText(0), QStringLiteral("Main"));
        QVERIFY(view->tabs()->styleSheet().startsWith("QTabBar::tab { width: "));
    }

    void singlePage()
    {
        view->initInterface(0);
        QVERIFY(view->frame());
        QVERIFY(!view->addPage("$TAB_main", 50));
        QCOMPARE(view->pageUnits(), 50);
        QCOMPARE(view->frame()->geometry(), QRect(0, 6, 1000, 534));
        QCOMPARE(view->pageHeight(), 528);
        void *row = view->addCalibrationLine("spinbox", nullptr, -1, "N", "", "x10w y10h w50w h5h W20w", "");
        QVERIFY(row);
        // 528 pixels hold 50 units: y10h = 105, h5h = 52.
        QCOMPARE(static_cast<kvcalibrationrow *>(row)->geometry(), QRect(100, 105, 500, 52));
        // Absurd unit counts do not divide by zero.
        view->addPage("", 0);
        QCOMPARE(view->pageUnits(), 100);
    }

    void buttonLayout()
    {
        view->resize(1000, 600);
        QCOMPARE(view->saveButton()->geometry(), QRect(200, 540, 140, 54));
        QCOMPARE(view->loadButton()->geometry(), QRect(350, 540, 140, 54));
        QCOMPARE(view->updateButton()->geometry(), QRect(550, 540, 140, 54));
        QCOMPARE(view->writeButton()->geometry(), QRect(700, 540, 140, 54));
        QCOMPARE(view->exitButton()->geometry(), QRect(850, 540, 140, 54));
        QCOMPARE(view->exitButton()->iconSize(), QSize(48, 48));
        QCOMPARE(view->progressBar()->geometry(), QRect(5, 540, 190, 54));
        view->writeButton()->hide();
        view->updateLayout();
        QCOMPARE(view->saveButton()->geometry(), QRect(700, 540, 140, 54));
    }

    void tabbedLayout()
    {
        view->initInterface(1);
        void *page = view->addPage("$TAB_main", 100);
        auto *row = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("lineedit", page, -1, "A", "", "x0 y0 w100w h100h W50w", ""));
        auto *tab = static_cast<kvcalibrationtab *>(page);
        // The row fills the page's layout area once the tab widget has laid its page out.
        QTRY_VERIFY(tab->width() > 0);
        QTRY_COMPARE(row->size(), QSize(tab->pageWidth(), tab->pageHeight()));
        QCOMPARE(view->pageWidth(), tab->pageWidth());
    }

    void elementsInGroupsAndUnknownParents()
    {
        view->initInterface(1);
        void *page = view->addPage("$TAB_main", 100);
        void *group = view->addGroup("G", page, "$TAB_main", "x0 y0 w50w h50h", "checkable");
        auto *inGroup = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("spinbox", group, -1, "S", "", "x0 y0 w10w h10h", ""));
        QCOMPARE(inGroup->parentWidget(), static_cast<kvcalibrationelement *>(group)->container());
        QCOMPARE(inGroup->owningPage(), static_cast<kvcalibrationelement *>(page));
        // A pointer the view never returned is treated as no parent: the first page.
        int junk = 0;
        auto *stray = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("spinbox", &junk, -1, "T", "", "x0 y0 w10w h10h", ""));
        QVERIFY(stray);
        QCOMPARE(stray->parentWidget(), static_cast<kvcalibrationtab *>(page)->container());
        // Nothing to put elements on in an unknown mode.
        view->initInterface(7);
        QVERIFY(!view->addPage("x", 100));
        QVERIFY(!view->addCalibrationLine("spinbox", nullptr, -1, "U", "", "", ""));
        QVERIFY(!view->addButton("B", nullptr, "", "", ""));
    }

    void duplicateNames()
    {
        view->initInterface(0);
        auto *first = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("spinbox", nullptr, -1, "X", "", "x0 y0 w10w h5h", ""));
        auto *second = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("spinbox", nullptr, -1, "X", "", "x0 y10h w10w h5h", ""));
        QCOMPARE(view->elements().size(), 2);
        QVERIFY(second->geometry().height() > 0); // laid out too
        view->setValue("X", record(42));
        view->setEnabled("X", 1);
        QCOMPARE(qobject_cast<QSpinBox *>(first->editor())->value(), 42);
        QVERIFY(first->editor()->isEnabled());
        QCOMPARE(qobject_cast<QSpinBox *>(second->editor())->value(), 0);
        ParameterValue out;
        QVERIFY(view->getValue("X", out));
        QCOMPARE(out.value, 42);
        QVERIFY(!view->getValue("nobody", out));
        view->setValue("nobody", record(1)); // ignored
    }

    // Before a Write the master sees each change as its row shows values (a combo item's
    // label, the date in the row's format, decimals) and confirms with Enter or goes back
    // with Escape; the script hears which.
    void changesListed()
    {
        view->initInterface(0);
        view->addCalibrationLine("combobox", nullptr, 12, "Lang", "Language", "x0 y0 w50w h5h W20w", "");
        view->addCalibrationLine("datetimeedit", nullptr, -1, "Next", "Next calibration",
                                 "x0 y6h w50w h5h W20w", "format=dd.MM.yyyy");
        view->addCalibrationLine("doublespinbox", nullptr, 11, "KConst", "K", "x0 y12h w50w h5h W20w", "");
        view->setValue("Lang", record(1));
        view->setValue("Next", record(1552608000)); // 15.03.2019
        view->setValue("KConst", record(800000));   // 8000.00
        host->setActiveHost(&host->script);
        host->script.take();

        view->confirmChanges("Lang\t0\t\nNext\t1489536000\t\nKConst\t799950\t\n");
        auto *dialog = qobject_cast<changesdialog *>(view->changesDialog());
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->isVisible());
        QTableWidget *table = dialog->table();
        QCOMPARE(table->rowCount(), 3);
        auto line = [table](int row) {
            return QStringList{table->item(row, 0)->text(), table->item(row, 1)->text(),
                               table->item(row, 2)->text()};
        };
        QCOMPARE(line(0), (QStringList{"Language", "No", "Yes"}));
        QCOMPARE(line(1), (QStringList{"Next calibration", "15.03.2017", "15.03.2019"}));
        QCOMPARE(line(2), (QStringList{"K", "7999.50", "8000.00"}));
        QTest::keyClick(dialog, Qt::Key_Return);
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"confirmWrite_yes", 0, ""}}));
        QTRY_VERIFY(!view->changesDialog());

        view->confirmChanges("Lang\t0\t\n");
        QVERIFY(view->changesDialog());
        QTest::keyClick(view->changesDialog(), Qt::Key_Escape);
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"confirmWrite_no", 0, ""}}));
        host->setActiveHost(nullptr);
    }

    void deviceTexts()
    {
        view->initInterface(0);
        auto *row = static_cast<kvcalibrationrow *>(view->addCalibrationLine(
            "lineedit", nullptr, -1, "VUSerialNumber", "", "x0 y0 w50w h5h W20w", "readonly"));
        // Serial 12345678, month 03, year 19, type 07 (BCD) in the high bytes; the record's
        // text is the codec's 16 hexadecimal digits.
        const qint64 v = (qint64(0x071903) << 32) | 12345678;
        view->setValue("VUSerialNumber", record(v, "0007190300BC614E"));
        QCOMPARE(view->vuSerialText, QStringLiteral("12345678/03 19/07/FA"));
        // The row shows the number as the certificate prints it.
        QCOMPARE(qobject_cast<QLineEdit *>(row->editor())->text(), QStringLiteral("12345678/03 19/07/FA"));
        QCOMPARE(view->vuSerialHex, QStringLiteral("4E61BC0003190700"));
        QCOMPARE(view->vuManufacturingText, QStringLiteral("03/2019"));
        view->setValue("NKMInfo_partNumber", record(0, "P-1"));
        view->setValue("NKMInfo_refNumber", record(0, "R-2"));
        view->setValue("NKMInfo_manufacturerName", record(0, "Maker"));
        QCOMPARE(view->nkmPartNumber + view->nkmRefNumber + view->nkmManufacturerName,
                 QStringLiteral("P-1R-2Maker"));
        view->initInterface(0);
        QVERIFY(view->vuSerialText.isEmpty() && view->nkmPartNumber.isEmpty());
    }

    void jobDisplay()
    {
        view->initInterface(0);
        view->setJobStatus(2, 1, 500); // no job runs: a stray progress report shows nothing
        QVERIFY(view->progressBar()->isHidden());
        view->setJobStatus(2, 1, 0); // the job starts
        view->setJobStatus(2, 1, 500);
        QVERIFY(view->progressBar()->isVisible());
        QCOMPARE(view->progressBar()->value(), 500);
        QVERIFY(buttonsDisabled());
        QVERIFY(!view->frame()->isEnabled());
        QVERIFY(view->exitButton()->isEnabled());

        QSignalSpy back(view.get(), &calibrationview::backToMenuRequested);
        host->setActiveHost(&host->script);
        host->script.take();
        view->exitButton()->click(); // cancels the job, stays open, and tells the script
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"jobCancelled", 2, ""}}));
        host->setActiveHost(nullptr);
        QCOMPARE(back.size(), 0);
        QCOMPARE(view->jobType(), 0);
        QVERIFY(view->progressBar()->isHidden());
        QVERIFY(buttonsEnabled());
        QVERIFY(view->frame()->isEnabled());

        view->setJobStatus(2, 1, 700); // a late report of the cancelled job
        QVERIFY(view->progressBar()->isHidden());
        view->setJobStatus(2, 1, 0); // a new job starts
        QVERIFY(view->progressBar()->isVisible());
        QCOMPARE(view->progressBar()->value(), 0);

        view->setJobStatus(1, 0, 900); // ends through setJobStatus(0, 0, 0)
        QVERIFY(view->progressBar()->isHidden());
        QVERIFY(buttonsEnabled());
        QCOMPARE(view->jobType(), 0);

        view->setJobStatus(5, 1, 10); // not a job kind
        QVERIFY(view->progressBar()->isHidden());
        view->setJobStatus(1, 1, 0);
        view->setJobStatus(1, 1, 5000);
        QCOMPARE(view->progressBar()->value(), 1000);
        view->exitButton()->click(); // a type-1 job is not cancelled: back to the menu
        QCOMPARE(back.size(), 1);
    }

    void exitCancelsTheDeviceQueue()
    {
        IdleLink link(host.get());
        host->addExistingLink(&link);
        host->identified(&link, 0);
        QCOMPARE(host->currentLink(), &link);
        auto task = std::make_unique<LinkTask>();
        task->type = TaskParameter;
        link.queueBack(std::move(task));
        view->initInterface(0);
        view->setJobStatus(2, 1, 0);
        view->setJobStatus(2, 1, 300);
        view->exitButton()->click();
        QCOMPARE(link.queueSize(), 0);
        QCOMPARE(view->jobType(), 0);
        host->removeLink(&link);
    }

    void writeAndUpdateEvents()
    {
        host->script.take();
        view->writeButton()->click();
        view->updateButton()->click();
        QCOMPARE(host->script.take(), (QList<ScriptEvent>{{"startWrite", 0, ""}, {"startRefresh", 0, ""}}));
    }

    void timedBlock()
    {
        view->initInterface(0);
        QSignalSpy back(view.get(), &calibrationview::backToMenuRequested);
        view->timedBlockCalibrationUiSlot(3000);
        QVERIFY(!view->isEnabled());
        view->onExitClicked();
        QCOMPARE(back.size(), 0);
        view->timedBlockCalibrationUiSlot(0);
        QVERIFY(view->isEnabled());

        view->timedBlockCalibrationUiSlot(50);
        QVERIFY(!view->isEnabled());
        QTRY_VERIFY(view->isEnabled());

        view->timedBlockCalibrationUiSlot(-5); // an unsigned count beyond int unblocks
        QVERIFY(view->isEnabled());
        view->timedBlockCalibrationUiSlot(60000);
        view->initInterface(0); // a new layout does not stay blocked
        QVERIFY(view->isEnabled());
    }

    void pageEnabled()
    {
        view->initInterface(1);
        void *first = view->addPage("$TAB_main", 100);
        view->addPage("$TAB_main", 100);
        view->setPageEnabled(first, 0);
        QVERIFY(!view->tabs()->isTabEnabled(0));
        QVERIFY(view->tabs()->isTabEnabled(1));
        view->setPageEnabled(first, 1);
        QVERIFY(view->tabs()->isTabEnabled(0));
        int junk = 0;
        view->setPageEnabled(&junk, 0); // not a page of this view
        host->setActiveHost(nullptr);
        view->setPageEnabled(first, 0); // no script: nothing
        QVERIFY(view->tabs()->isTabEnabled(0));
        host->setActiveHost(&host->script);
    }

    void clearDeletesElements()
    {
        view->initInterface(1);
        void *page = view->addPage("$TAB_main", 100);
        QPointer<QWidget> row =
            static_cast<QWidget *>(view->addCalibrationLine("spinbox", page, -1, "A", "", "", ""));
        QPointer<QWidget> tabs = view->tabs();
        view->clear();
        QVERIFY(view->elements().isEmpty());
        QVERIFY(!view->tabs());
        QTRY_VERIFY(row.isNull() && tabs.isNull());
    }

    // Value, enable and job calls from a worker thread change nothing until the GUI thread
    // runs its events, and then take effect in call order.
    void callsFromAnotherThread()
    {
        view->initInterface(0);
        auto *row = static_cast<kvcalibrationrow *>(
            view->addCalibrationLine("spinbox", nullptr, -1, "N", "", "x0 y0 w50w h5h W20w", ""));
        auto *spin = qobject_cast<QSpinBox *>(row->editor());
        QThread *gui = QThread::currentThread();
        bool workerWasOffGui = false;
        std::thread worker([&] {
            workerWasOffGui = QThread::currentThread() != gui;
            view->setValue("N", record(1));
            view->setValue("N", record(2));
            QMetaObject::invokeMethod(view.get(), "setEnabled", Q_ARG(QByteArray, "N"), Q_ARG(int, 1));
            view->setValue("N", record(3));
            QMetaObject::invokeMethod(view.get(), "setJobStatus", Q_ARG(int, 1), Q_ARG(int, 1),
                                      Q_ARG(int, 0));
            QMetaObject::invokeMethod(view.get(), "setJobStatus", Q_ARG(int, 1), Q_ARG(int, 1),
                                      Q_ARG(int, 250));
            view->setMinMax("N", -1, 2);
        });
        worker.join(); // the GUI thread ran no event meanwhile
        QVERIFY(workerWasOffGui);
        QCOMPARE(spin->value(), 0);
        QVERIFY(!spin->isEnabled());
        QVERIFY(view->progressBar()->isHidden());

        QTRY_COMPARE(view->progressBar()->value(), 250);
        QCOMPARE(spin->value(), 2); // 3 arrived before the maximum of 2 and was then bound
        QCOMPARE(spin->maximum(), 2);
        QVERIFY(spin->isEnabledTo(view->frame())); // the page itself is busy with the job
        QVERIFY(!view->frame()->isEnabled());
    }

    // Building and reading from a worker thread wait for the GUI thread and return results.
    void blockingCallsFromAnotherThread()
    {
        view->initInterface(1);
        void *page = nullptr;
        void *row = nullptr;
        ParameterValue out;
        bool found = false;
        std::atomic<bool> done{false};
        std::thread worker([&] {
            page = view->addPage("$TAB_main", 100);
            void *directRow = nullptr;
            QMetaObject::invokeMethod(
                view.get(), "addCalibrationLine", Qt::DirectConnection, Q_RETURN_ARG(void *, directRow),
                Q_ARG(QByteArray, "spinbox"), Q_ARG(void *, page), Q_ARG(int, -1), Q_ARG(QByteArray, "M"),
                Q_ARG(QByteArray, ""), Q_ARG(QByteArray, "x0 y0 w10w h10h"), Q_ARG(QByteArray, ""));
            row = directRow;
            view->setValue("M", record(77));
            found = view->getValue("M", out);
            done = true;
        });
        QTRY_VERIFY(done.load());
        worker.join();
        QVERIFY(page);
        QVERIFY(row);
        QCOMPARE(static_cast<QObject *>(row)->thread(), view->thread());
        QVERIFY(found);
        QCOMPARE(out.value, 77);
    }

    // A blocking call the GUI thread does not take up in time gives up with nothing made,
    // and the abandoned work never runs later (it refers to the caller's finished stack).
    void blockingCallGivesUpWhenTheGuiThreadIsBusy()
    {
        view->initInterface(1);
        void *page = view.get(); // anything but null: the call's own answer replaces it
        std::thread worker([&] { page = view->addPage("$TAB_main", 100); });
        worker.join(); // the GUI thread runs no event until the worker has given up
        QVERIFY(!page);
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(view->tabs()->count(), 0);
    }
};

QTEST_MAIN(tst_view)
#include "tst_view.moc"
