// calibrations_list: what a workshop with years of calibrations waits for on the calibrations
// list. For 10,000 and 100,000 indexed calibrations (all inside the default six-month window,
// so every row is shown: the worst case) it opens the page as the main window does
// (resetFilter: read the index, filter, fill the table) and paints it, then types a search
// text one key at a time and deletes it again, timing each keystroke up to the repaint.
// The first key comes as soon as the table is painted, so it also waits for whatever is
// left of the search texts the page builds in the background after opening.
// Also prints the heap the filled list holds over the same page with an empty list.
// Offscreen, in a temporary calibration folder.
//   build/bin/calibrations_list [COUNT...]
#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QAbstractItemModel>
#include <QLineEdit>
#include <QTableView>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <malloc.h>

#include "calibrationindex.h"
#include "database.h"
#include "database_dlg.h"
#include "languagetexts.h"

namespace {

const QStringList Customers{QStringLiteral("ООО Ромашка"), QStringLiteral("ИП Сидоров"),
                            QStringLiteral("АО Трансавто"), QStringLiteral("ООО Северный путь"),
                            QStringLiteral("Logistic Partners")};
const QStringList Masters{QStringLiteral("Иванов И. И."), QStringLiteral("Петров П. П."),
                          QStringLiteral("Смирнова А. В.")};
const QString Letters = QStringLiteral("АВЕКМНОРСТУХ");

void fill(database &store, int count)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    store.beginTransaction();
    for (int i = 0; i < count; ++i) {
        const QString plate = QStringLiteral("%1%2%3%4%5")
                                  .arg(Letters.at(i % 12))
                                  .arg(i % 1000, 3, 10, QLatin1Char('0'))
                                  .arg(Letters.at((i / 12) % 12))
                                  .arg(Letters.at((i / 144) % 12))
                                  .arg(77 + i % 100);
        const qint32 orderDate = qint32(now - qint64(i) * (170 * 86400) / count - 60);
        calibrationrecord r{i % 4 == 0 ? QString() : QString::number(100000 + i),
                            Customers.at(i % Customers.size()),
                            plate,
                            orderDate,
                            orderDate + 2 * 365 * 86400,
                            Masters.at(i % Masters.size()),
                            QStringLiteral("2026_%1/%2.clb").arg(i / 1000).arg(i),
                            orderDate,
                            i % 10 == 0 ? 0 : 1};
        store.addCalibration(r, true);
    }
    store.commitTransaction();
}

// The bytes the heap has handed out and not yet got back (large blocks included).
double heapMiB()
{
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Lets the table lay out and paint what the user sees.
void paint(QWidget &page)
{
    QCoreApplication::processEvents();
    page.repaint();
}

void run(int count)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    database store([folder] { return folder; }, nullptr, nullptr, QStringLiteral("bench%1").arg(count));
    fill(store, count);

    database_dlg page(store);
    page.resize(1280, 720);
    page.show();
    QCoreApplication::processEvents();
    auto *table = page.findChild<QTableView *>(QStringLiteral("calibrations"));
    auto *search = page.findChild<QLineEdit *>(QStringLiteral("searchstring"));
    // The page painted with an empty list: what the rows add is measured against this.
    paint(page);
    const double emptyHeap = heapMiB();

    // The store's own part: reading every index row as the page does on opening.
    QElapsedTimer t;
    t.start();
    {
        calibrationindex index;
        store.getCalibrationIndex(index);
    }
    const double readMs = ms(t);

    t.restart();
    page.resetFilter();
    paint(page);
    const double open = ms(t);
    const int shown = table->model()->rowCount();

    // Typing a registration-number part, then deleting it again; the first key and the last
    // deletion are the heavy ones (almost every row stays or comes back).
    const QString typed = QStringLiteral("к0");
    std::vector<double> keys;
    std::vector<int> rows;
    for (const QChar c : typed) {
        t.restart();
        search->insert(QString(c));
        paint(page);
        keys.push_back(ms(t));
        rows.push_back(table->model()->rowCount());
    }
    for (int i = 0; i < typed.size(); ++i) {
        t.restart();
        search->backspace();
        paint(page);
        keys.push_back(ms(t));
        rows.push_back(table->model()->rowCount());
    }

    std::printf("%d calibrations\n", count);
    std::printf(
        "  open: filled, painted table     %8.1f ms (%d rows shown; of it reading the index %.1f ms)\n", open,
        shown, readMs);
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool typing = i < size_t(typed.size());
        const QString what =
            typing ? QStringLiteral("type \"%1\"").arg(typed.at(int(i))) : QStringLiteral("backspace");
        std::printf("  keystroke %zu, %-20s %8.1f ms (%d rows)\n", i + 1, qPrintable(what + QLatin1Char(':')),
                    keys[i], rows[i]);
    }
    std::printf("  memory of the list over an empty list: %.1f MiB\n", heapMiB() - emptyHeap);
    double sum = 0;
    for (double k : keys)
        sum += k;
    std::printf("  keystrokes: slowest %.1f ms, mean %.1f ms\n", *std::max_element(keys.begin(), keys.end()),
                sum / double(keys.size()));
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    LanguageTexts::replace({{"L_Yes", "Да"}, {"L_No", "Нет"}});
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, atoi(argv[i])));
    if (counts.empty())
        counts = {10000, 100000};
    for (int count : counts)
        run(count);
    return 0;
}
