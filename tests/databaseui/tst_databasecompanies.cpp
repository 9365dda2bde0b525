// The customer templates dialog on a real store: adding at most one blank template, editing
// in place, searching, removing, choosing, and the change time written on close.
#include "database.h"
#include "database_companies.h"

#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace Qt::StringLiterals;

class tst_databasecompanies final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<database> m_store;

    static QTableWidget *table(database_companies &dialog)
    {
        return dialog.findChild<QTableWidget *>(u"customers"_s);
    }
    static void press(database_companies &dialog, const char *button)
    {
        dialog.findChild<QPushButton *>(QLatin1String(button))->click();
    }
    QList<customerrecord> stored() const
    {
        QList<customerrecord> list;
        m_store->getCustomers(list);
        return list;
    }
    void addStored(const QString &name, const QString &phone)
    {
        customerrecord r{name, u"ул. Ленина, 1"_s, phone, u"КАМАЗ"_s, u"5490"_s, 0};
        m_store->addCustomer(r);
    }

  private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QString folder = m_dir.path();
        m_store = std::make_unique<database>([folder] { return folder; }, nullptr, nullptr, u"customers"_s);
        QVERIFY(m_store->isOpen());
    }
    void cleanup()
    {
        m_store.reset();
        QFile::remove(m_dir.path() + u"/korvan3.sqlite"_s);
    }

    // "Add" twice gives one blank template, the second press selects it; the master's
    // typing reaches the database at once, typing the same text again writes nothing.
    void addAndEdit()
    {
        addStored(u"Альфа"_s, u"+7 900 111-22-33"_s);
        database_companies dialog(*m_store);
        dialog.findChild<QLineEdit *>(u"searchstring"_s)->setText(u"zzz"_s);
        press(dialog, "pushButton");
        QCOMPARE(dialog.findChild<QLineEdit *>(u"searchstring"_s)->text(), QString());
        QCOMPARE(table(dialog)->rowCount(), 2);
        table(dialog)->clearSelection();
        press(dialog, "pushButton");
        QCOMPARE(table(dialog)->rowCount(), 2);
        QCOMPARE(stored().size(), 2);
        QCOMPARE(table(dialog)->selectedItems().first()->row(), 1);

        table(dialog)->item(1, 0)->setText(u"Бета"_s);
        QCOMPARE(stored().at(1).CustomerName, u"Бета"_s);
        QVERIFY(dialog.changed());

        // Re-announcing an unchanged cell writes nothing: the record changed behind the
        // dialog's back stays as it is.
        customerrecord behind = stored().at(1);
        behind.CustomerName = u"Гамма"_s;
        m_store->updateCustomer(behind);
        dialog.onCellChanged(table(dialog)->item(1, 0));
        QCOMPARE(stored().at(1).CustomerName, u"Гамма"_s);
    }

    void search()
    {
        addStored(u"Альфа"_s, u"+7 900 111-22-33"_s);
        addStored(u"Бета"_s, u"+7 911 555-00-00"_s);
        database_companies dialog(*m_store);
        QLineEdit *search = dialog.findChild<QLineEdit *>(u"searchstring"_s);
        search->setText(u"911 555"_s);
        QCOMPARE(table(dialog)->rowCount(), 1);
        QCOMPARE(table(dialog)->item(0, 0)->text(), u"Бета"_s);
        search->setText(u"АЛЬФА"_s);
        QCOMPARE(table(dialog)->item(0, 0)->text(), u"Альфа"_s);
        search->clear();
        QCOMPARE(table(dialog)->rowCount(), 2);
        QVERIFY(!dialog.changed());
    }

    // Five equal columns cut a long address short; resting the pointer on it shows it whole,
    // and after an edit the new text.
    void wholeTextOnHover()
    {
        const QString address = u"г. Москва, ул. Большая Садовая, д. 10, корп. 2, офис 15"_s;
        customerrecord r{u"Альфа"_s, address, u"+7 900 111-22-33"_s, u"КАМАЗ"_s, u"5490"_s, 0};
        m_store->addCustomer(r);
        database_companies dialog(*m_store);
        dialog.resize(900, 500);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTableWidget *customers = table(dialog);
        const auto hover = [&](int column) {
            const QPoint at = customers->visualItemRect(customers->item(0, column)).center();
            QHelpEvent event(QEvent::ToolTip, at, customers->viewport()->mapToGlobal(at));
            QApplication::sendEvent(customers->viewport(), &event);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        QVERIFY(customers->fontMetrics().horizontalAdvance(address) > customers->columnWidth(1));
        QCOMPARE(hover(1), address);
        customers->item(0, 1)->setText(address + u", склад 3"_s);
        QCOMPARE(hover(1), address + u", склад 3"_s);
        QCOMPARE(stored().at(0).CustomerAddress, address + u", склад 3"_s);
    }

    // Removing deletes without asking; afterwards the rows point at the right records.
    void remove()
    {
        addStored(u"Альфа"_s, u"1"_s);
        addStored(u"Бета"_s, u"2"_s);
        addStored(u"Гамма"_s, u"3"_s);
        database_companies dialog(*m_store);
        press(dialog, "pushButton_2"); // nothing selected
        QCOMPARE(stored().size(), 3);
        table(dialog)->selectRow(0);
        press(dialog, "pushButton_2");
        QCOMPARE(stored().size(), 2);
        QCOMPARE(table(dialog)->rowCount(), 2);
        table(dialog)->item(1, 1)->setText(u"новый адрес"_s);
        const QList<customerrecord> after = stored();
        QCOMPARE(after.at(1).CustomerName, u"Гамма"_s);
        QCOMPARE(after.at(1).CustomerAddress, u"новый адрес"_s);
        QCOMPARE(after.at(0).CustomerAddress, u"ул. Ленина, 1"_s);
    }

    void choose()
    {
        addStored(u"Альфа"_s, u"1"_s);
        database_companies dialog(*m_store);
        dialog.show();
        press(dialog, "pushButton_4"); // nothing selected: stays open
        QVERIFY(dialog.isVisible());
        table(dialog)->selectRow(0);
        press(dialog, "pushButton_4");
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.CustomerName, u"Альфа"_s);
        QCOMPARE(dialog.VehicleModel, u"5490"_s);

        database_companies second(*m_store);
        second.show();
        press(second, "pushButton_3");
        QCOMPARE(second.result(), int(QDialog::Rejected));
        QVERIFY(second.CustomerName.isEmpty());
    }

    // Closing after a change marks the customer data changed (now) and asks for a sync;
    // closing without a change does neither.
    void changeTimeOnClose()
    {
        addStored(u"Альфа"_s, u"1"_s);
        m_store->writeMiscFileTime(1000);
        {
            database_companies dialog(*m_store);
            dialog.findChild<QLineEdit *>(u"searchstring"_s)->setText(u"а"_s);
            QObject::connect(&dialog, &database_companies::customerDataChanged,
                             [] { QFAIL("no change made"); });
        }
        QCOMPARE(m_store->readMiscFileTime(), 1000);

        int requests = 0;
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        {
            database_companies dialog(*m_store);
            QObject::connect(&dialog, &database_companies::customerDataChanged, [&requests] { ++requests; });
            table(dialog)->item(0, 4)->setText(u"6520"_s);
        }
        QCOMPARE(requests, 1);
        QVERIFY(m_store->readMiscFileTime() >= before);
    }
};

QTEST_MAIN(tst_databasecompanies)
#include "tst_databasecompanies.moc"
