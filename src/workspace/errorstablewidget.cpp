/*
 * Shows the non-zero error counters as table rows, with each error's time once the time array has
 * arrived. setValue stores the counter or time array, clears the rows and calls rebuild, which
 * appends one row per non-zero counter. Both arrays are kept, so they can arrive in either order.
 * Column widths follow the viewport through resizeEvent.
 */
#include "errorstablewidget.h"

#include "languagetexts.h"

#include <QDateTime>
#include <QHeaderView>
#include <QResizeEvent>
#include <QTimeZone>

namespace {

// Reads size bytes starting at offset, lowest byte first; the callers keep offset + size inside
// bytes.
quint32 littleEndian(const QByteArray &bytes, qsizetype offset, int size)
{
    quint32 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(bytes.at(offset + i));
    return v;
}

} // namespace

ErrorsTableWidget::ErrorsTableWidget(QueryManager *host, QWidget *parent) : QTableWidget(parent), host(host)
{
    setHeaders(2);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    setRowCount(0);
}

void ErrorsTableWidget::setHeaders(int columns)
{
    QStringList headers{translate(QStringLiteral("$L_ERROR_ErrType")),
                        translate(QStringLiteral("$L_ERROR_ErrCnt"))};
    if (columns == 3)
        headers << translate(QStringLiteral("$L_ERROR_ErrTime"));
    setColumnCount(columns);
    setHorizontalHeaderLabels(headers);
}

void ErrorsTableWidget::setValue(int pid, QByteArray ba)
{
    if (pid == CountersId) {
        counts = ba;
        setRowCount(0);
    } else if (pid == TimesId) {
        setRowCount(0);
        times = ba;
        // Times switch the table to three columns, and no later call switches it back. The widths
        // are recomputed at once for the new column count instead of waiting for the next resize.
        setHeaders(3);
        updateColumnWidths(viewport()->width());
    } else {
        return;
    }
    rebuild();
}

void ErrorsTableWidget::rebuild()
{
    const qsizetype n = counts.size() / 2; // an odd last byte is no counter
    // Zero counters get no row, so row numbers do not match error numbers. Counter 5 looks up the
    // text $L_ERROR_05.
    for (qsizetype i = 0; i < n; ++i) {
        const quint32 c = littleEndian(counts, i * 2, 2);
        if (c == 0)
            continue;
        const int row = rowCount();
        insertRow(row);
        setItem(
            row, 0,
            new QTableWidgetItem(translate(QStringLiteral("$L_ERROR_%1").arg(i, 2, 10, QLatin1Char('0')))));
        setItem(row, 1, new QTableWidgetItem(QString::number(c)));
        // A time is shown only when the time array reaches this counter's four bytes; they are
        // read as UTC seconds.
        if (times.size() >= (i + 1) * 4 && columnCount() >= 3) {
            const QDateTime at = QDateTime::fromSecsSinceEpoch(littleEndian(times, i * 4, 4), Qt::UTC);
            setItem(row, 2, new QTableWidgetItem(at.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"))));
        }
    }
}

// The scroll area hands the viewport's resize here: the widths share out the visible area.
void ErrorsTableWidget::resizeEvent(QResizeEvent *event)
{
    QTableWidget::resizeEvent(event);
    updateColumnWidths(event->size().width());
}

void ErrorsTableWidget::updateColumnWidths(int a)
{
    if (columnCount() == 3) {
        // Three columns split the width 8:3:5 out of 16, so 320 pixels gives 160, 60 and 100.
        setColumnWidth(0, a * 2 / 4);
        setColumnWidth(1, a * 3 / 16);
        setColumnWidth(2, a * 5 / 16);
    } else {
        setColumnWidth(0, a * 2 / 3);
        setColumnWidth(1, a / 3);
    }
}
