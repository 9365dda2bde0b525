// The calibrations list page on a real store in a temporary calibration folder: the date
// window, the search text, the two switches, opening and removing.
#include "database.h"
#include "database_dlg.h"
#include "languagetexts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QScrollBar>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

const QDate Today(2026, 3, 15);

qint64 at(const QDate &day, int seconds = 0)
{
    return day.startOfDay().toSecsSinceEpoch() + seconds;
}

// Answers the next modal question box with the button of that role once it is shown.
void answerNextQuestion(QMessageBox::StandardButton answer)
{
    QTimer::singleShot(0, [answer] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        box->button(answer)->click();
    });
}

} // namespace

class tst_databasedlg final : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<database> m_store;
    std::unique_ptr<database_dlg> m_page;

    QTableView *table() const { return m_page->findChild<QTableView *>(u"calibrations"_s); }
    int rowCount() const { return table()->model()->rowCount(); }
    QString cell(int row, int column) const { return table()->model()->index(row, column).data().toString(); }
    QStringList shownOrderNumbers() const
    {
        QStringList out;
        for (int row = 0; row < rowCount(); ++row)
            out.append(cell(row, 0));
        return out;
    }
    void add(const QString &orderNo, qint64 orderDate, int iscalibration = 1,
             const QString &vehicle = u"А123ВС77"_s)
    {
        calibrationrecord r{orderNo,
                            u"ООО Ромашка"_s,
                            vehicle,
                            qint32(orderDate),
                            qint32(at(Today.addYears(2))),
                            u"Иванов И. И."_s,
                            u"2026_03/2026_03_01/%1.clb"_s.arg(orderNo.isEmpty() ? u"none"_s : orderNo),
                            0,
                            iscalibration};
        const QString path = m_dir.path() + u"/"_s + r.filename;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(m_store->addCalibration(r, true));
    }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(LanguageTexts::load(qEnvironmentVariable("KORVAN_SOURCE_DIR") +
                                    QStringLiteral("/resources/languages/language_ru.txt")));
    }

    void init()
    {
        const QString folder = m_dir.path();
        m_store = std::make_unique<database>([folder] { return folder; }, nullptr, nullptr, u"list"_s);
        QVERIFY(m_store->isOpen());
        m_page = std::make_unique<database_dlg>(*m_store);
        m_page->resize(1280, 720);
    }

    void cleanup()
    {
        m_page.reset();
        m_store.reset();
        QFile::remove(m_dir.path() + u"/korvan3.sqlite"_s);
    }

    // The window reaches from the first second of [from] up to, not including, midnight
    // after [to], in local time.
    void dateWindow()
    {
        const QDate from(2026, 1, 10);
        add(u"before"_s, at(from) - 1);
        add(u"first"_s, at(from));
        add(u"last"_s, at(Today.addDays(1)) - 1);
        add(u"after"_s, at(Today.addDays(1)));
        add(u"negative"_s, -1);
        m_page->resetFilter(Today);
        m_page->findChild<QDateEdit *>(u"from"_s)->setDate(from);
        QCOMPARE(shownOrderNumbers(), (QStringList{u"last"_s, u"first"_s}));
        // The default window is the last six months.
        m_page->resetFilter(Today);
        QCOMPARE(m_page->findChild<QDateEdit *>(u"from"_s)->date(), QDate(2025, 9, 15));
    }

    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("empty") << QString() << QStringList{u"B-2"_s, u"A-1"_s};
        QTest::newRow("registration with space, lower case") << u"в 777"_s << QStringList{u"B-2"_s};
        QTest::newRow("order date") << u"01.03.2026"_s << QStringList{u"A-1"_s};
        QTest::newRow("master") << u"иванов и.и."_s << QStringList{u"B-2"_s, u"A-1"_s};
        QTest::newRow("no match") << u"zzz"_s << QStringList{};
    }
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        add(u"A-1"_s, at(QDate(2026, 3, 1), 3600), 1, u"А123ВС77"_s);
        add(u"B-2"_s, at(QDate(2026, 3, 2), 3600), 1, u"В777ОР"_s);
        m_page->resetFilter(Today);
        m_page->findChild<QLineEdit *>(u"searchstring"_s)->setText(typed);
        QCOMPARE(shownOrderNumbers(), shown);
    }

    // Rows whose texts take the general way (letters beyond ASCII and Russian, one whose
    // lower case is longer than itself) lie between rows built the plain way in one buffer:
    // each row finds what it holds and nothing of its neighbours.
    void searchMixedTexts_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("general row") << u"münchen"_s << QStringList{u"G-2"_s};
        QTest::newRow("longer lower case") << u"\u0130 7"_s << QStringList{u"G-2"_s};
        QTest::newRow("plain row after it") << u"в777"_s << QStringList{u"B-3"_s};
        QTest::newRow("plain row before it") << u"а123"_s << QStringList{u"A-1"_s};
        QTest::newRow("every row") << u"ромашка"_s << QStringList{u"B-3"_s, u"G-2"_s, u"A-1"_s};
        QTest::newRow("at a row's start") << u"g-2"_s << QStringList{u"G-2"_s};
        QTest::newRow("at a row's end") << u"15.03.2028"_s << QStringList{u"B-3"_s, u"G-2"_s, u"A-1"_s};
        QTest::newRow("the first row's start") << u"b-3"_s << QStringList{u"B-3"_s};
        QTest::newRow("across two rows") << u"2028g-2"_s << QStringList{};
        QTest::newRow("across the last two rows") << u"2028a"_s << QStringList{};
    }
    void searchMixedTexts()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, shown);
        add(u"A-1"_s, at(QDate(2026, 3, 1), 3600), 1, u"А123ВС77"_s);
        add(u"G-2"_s, at(QDate(2026, 3, 2), 3600), 1, u"MÜNCHEN \u0130 7"_s);
        add(u"B-3"_s, at(QDate(2026, 3, 3), 3600), 1, u"В777ОР"_s);
        m_page->resetFilter(Today);
        m_page->findChild<QLineEdit *>(u"searchstring"_s)->setText(typed);
        QCOMPARE(shownOrderNumbers(), shown);
    }

    // The search texts are built on a worker thread after the table is shown. A search
    // typed at once, while that worker is still busy, finds exactly the rows it finds
    // later; so does one typed at once after a reload, over the new rows only.
    void searchTypedAtOnce()
    {
        const auto fill = [this](int count, const QString &customer) {
            m_store->beginTransaction();
            for (int i = 0; i < count; ++i) {
                calibrationrecord r{QString::number(i),
                                    customer,
                                    u"К%1АВ77"_s.arg(i % 1000, 3, 10, QLatin1Char('0')),
                                    qint32(at(Today) - i * 60),
                                    qint32(at(QDate(2028, 1, 1 + i % 28))),
                                    u"Иванов И. И."_s,
                                    u"a/b/%1.clb"_s.arg(i),
                                    0,
                                    1};
                QVERIFY(m_store->addCalibration(r, true));
            }
            m_store->commitTransaction();
        };
        fill(20000, u"ООО Ромашка"_s);
        auto *search = m_page->findChild<QLineEdit *>(u"searchstring"_s);
        QStringList expected;
        for (int i = 42; i < 20000; i += 1000)
            expected << QString::number(i);

        m_page->resetFilter(Today);
        search->setText(u"к 042"_s);
        QCOMPARE(shownOrderNumbers(), expected);
        search->setText(u"28.01.2028"_s); // the next calibration date
        QCOMPARE(rowCount(), 20000 / 28);
        QCOMPARE(cell(0, 0), u"27"_s);

        QVERIFY(m_store->deleteCalibration(u"a/b/42.clb"_s));
        m_page->reloadList();
        search->setText(u"к042"_s);
        expected.removeFirst();
        QCOMPARE(shownOrderNumbers(), expected);
    }

    // Equal texts are sized once per pass; the widths are still those of every cell laid
    // out on its own, whichever row holds the widest text.
    void columnWidthsFollowTexts()
    {
        const QStringList customers{u"ИП Ли"_s, u"АО Т"_s, u"ООО «Северные перевозки и логистика»"_s};
        const QStringList masters{u"Ян"_s, u"Иванов Иван Иванович"_s};
        for (int i = 0; i < 40; ++i) {
            calibrationrecord r{u"З-%1"_s.arg(i * 37),
                                customers.at(i % 3),
                                u"А%1ВС%2"_s.arg(i % 7).arg(i % 5 ? u"77"_s : u"777"_s),
                                qint32(at(Today, -i * 86400)),
                                qint32(at(Today.addYears(2), -i * 86400)),
                                masters.at(i / 39),
                                u"a/b/%1.clb"_s.arg(i),
                                0,
                                1};
            QVERIFY(m_store->addCalibration(r, true));
        }
        m_page->resetFilter(Today);
        QList<int> widths;
        for (int column = 0; column < 7; ++column)
            widths << table()->columnWidth(column);
        table()->setItemDelegate(new QStyledItemDelegate(table()));
        table()->resizeColumnsToContents();
        for (int column = 0; column < 7; ++column)
            QCOMPARE(widths.at(column), table()->columnWidth(column));
    }

    // The columns fit the texts in sight: rows scrolled into sight widen a column their text
    // would not fit (the columns were sized by the first thousand rows), and a search sizes
    // them by the rows it shows. The last column still ends at the table's edge.
    void columnsFollowRowsInSight()
    {
        const QString wide = u"ООО «Северные перевозки и логистика»"_s;
        m_store->beginTransaction();
        for (int i = 0; i < 1200; ++i) {
            // The oldest row is the list's last, far beyond the first thousand.
            calibrationrecord r{i == 0 ? u"Ш-1"_s : u"Л-%1-000000000000000"_s.arg(i),
                                i == 0 ? wide : u"ИП Ли"_s,
                                u"А%1"_s.arg(i),
                                qint32(at(Today, -100000 + i * 60)),
                                0,
                                u"Ян"_s,
                                u"a/b/%1.clb"_s.arg(i),
                                0,
                                1};
            QVERIFY(m_store->addCalibration(r, true));
        }
        m_store->commitTransaction();
        m_page->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_page.get()));
        m_page->resetFilter(Today);
        QCOMPARE(cell(rowCount() - 1, 1), wide);
        const auto fits = [this](int row) {
            return table()->columnWidth(1) >=
                   table()->sizeHintForIndex(table()->model()->index(row, 1)).width();
        };
        const auto scrollsSideways = [this] {
            QCoreApplication::processEvents();
            return table()->horizontalScrollBar()->maximum() > 0;
        };
        QVERIFY(!fits(rowCount() - 1));
        table()->scrollToBottom();
        QVERIFY(fits(rowCount() - 1));
        QVERIFY(!scrollsSideways());

        m_page->findChild<QLineEdit *>(u"searchstring"_s)->setText(u"ш-"_s);
        QCOMPARE(shownOrderNumbers(), QStringList{u"Ш-1"_s});
        QVERIFY(fits(0));
        QVERIFY(!scrollsSideways());
    }

    // Seven columns under the page's fixed titles, whatever the number of rows.
    void columnTitles()
    {
        const QStringList titles{u"Номер заказа"_s,  u"Название компании"_s, u"Гос. номер"_s,
                                 u"Мастер"_s,        u"Дата заказа"_s,       u"Дата след. настройки"_s,
                                 u"Дата настройки"_s};
        m_page->resetFilter(Today);
        QCOMPARE(table()->model()->columnCount(), 7);
        for (int column = 0; column < 7; ++column)
            QCOMPARE(table()->model()->headerData(column, Qt::Horizontal).toString(), titles.at(column));
    }

    void switches()
    {
        add(u"N-1"_s, at(Today), 1);
        add(QString(), at(Today), 1);
        add(u"T-1"_s, at(Today), 0);
        m_page->resetFilter(Today);
        QCOMPARE(shownOrderNumbers().size(), 2); // only calibrations by default
        QCOMPARE(cell(0, 6), u"Да"_s);
        m_page->findChild<QCheckBox *>(u"onlyWithOrderNumber_checkBox"_s)->setChecked(true);
        QCOMPARE(shownOrderNumbers(), QStringList{u"N-1"_s});
        m_page->findChild<QCheckBox *>(u"iscalibration"_s)->setChecked(false);
        QCOMPARE(shownOrderNumbers().size(), 2);
        QVERIFY(shownOrderNumbers().contains(u"T-1"_s));
    }

    void openAndSync()
    {
        add(u"A-1"_s, at(Today));
        m_page->resetFilter(Today);
        QSignalSpy open(m_page.get(), &database_dlg::openDocument);
        m_page->findChild<QPushButton *>(u"choose"_s)->click(); // nothing selected
        QCOMPARE(open.size(), 0);
        m_page->onCellDoubleClicked(0, 3);
        QCOMPARE(open.size(), 1);
        QCOMPARE(open.at(0).at(0).toString(), m_dir.path() + u"/2026_03/2026_03_01/A-1.clb"_s);

        QSignalSpy sync(m_page.get(), &database_dlg::triggerSync);
        m_page->findChild<QPushButton *>(u"sync"_s)->click();
        QCOMPARE(sync.size(), 1);
    }

    // Removing asks first; only Yes deletes the row and the file, and no row is left that
    // names the deleted file.
    void remove()
    {
        add(u"A-1"_s, at(Today));
        add(u"B-2"_s, at(Today, 60));
        m_page->resetFilter(Today);
        const QString file = m_dir.path() + u"/2026_03/2026_03_01/A-1.clb"_s;
        QSignalSpy removed(m_page.get(), &database_dlg::calibrationRemoved);
        QPushButton *remove = m_page->findChild<QPushButton *>(u"remove"_s);

        remove->click(); // no selection: no question, nothing removed
        QCOMPARE(shownOrderNumbers().size(), 2);

        const int row = shownOrderNumbers().indexOf(u"A-1"_s);
        table()->selectRow(row);
        answerNextQuestion(QMessageBox::No);
        remove->click();
        QVERIFY(QFile::exists(file));
        QCOMPARE(shownOrderNumbers().size(), 2);

        table()->selectRow(row);
        answerNextQuestion(QMessageBox::Yes);
        remove->click();
        QVERIFY(!QFile::exists(file));
        QCOMPARE(shownOrderNumbers(), QStringList{u"B-2"_s});
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.at(0).at(0).toString(), u"2026_03/2026_03_01/A-1.clb"_s);
        QList<calibrationrecord> rows;
        m_store->getCalibrations(rows);
        QCOMPARE(rows.size(), 1);
    }

    // Thousands of calibrations are all listed.
    void manyRows()
    {
        m_store->beginTransaction();
        for (int i = 0; i < 3000; ++i) {
            calibrationrecord r{QString::number(i),
                                u"К"_s.repeated(300),
                                u"А%1"_s.arg(i),
                                qint32(at(Today, i)),
                                0,
                                QString(),
                                u"a/b/%1.clb"_s.arg(i),
                                0,
                                1};
            QVERIFY(m_store->addCalibration(r, true));
        }
        m_store->commitTransaction();
        m_page->resetFilter(Today);
        QCOMPARE(rowCount(), 3000);
        QCOMPARE(cell(0, 0), u"2999"_s);
        QVERIFY(table()->columnWidth(1) <= 400);
    }
};

QTEST_MAIN(tst_databasedlg)
#include "tst_databasedlg.moc"
