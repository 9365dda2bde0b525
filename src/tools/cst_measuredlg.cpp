/*
 * Measures W, the impulses per kilometre of a run. Start asks the current device to count
 * impulses; the main window passes the counter reports to OnImpulse and the closing count to
 * OnFinalImpulse, and only that final count enables Add. Add appends a row with the count,
 * distance and W, resets the count, and recomputes the average over the W column of every row. It
 * also remembers the distance in tenths. Delete marks call deleteRow, which renumbers the marks
 * below, and removing the last row goes through OnClearClick.
 */
#include "cst_measuredlg.h"
#include "ui_cst_measuredlg.h"

#include <QHeaderView>
#include <QLocale>
#include <QTableWidgetItem>

#include <cmath>

#include "languagetexts.h"
#include "log.h"
#include "mydeletelabel.h"
#include "querymanager.h"
#include "tachosocket.h"

namespace {

// Widths of the columns: number, impulses, distance, W and delete mark; columns 0 and 4 also bound
// the mark's size in OnAddClick.
constexpr int ColumnWidths[5] = {50, 90, 90, 130, 25};

QTableWidgetItem *listCell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled); // shown, not selectable, not editable
    return item;
}

} // namespace

CST_MeasureDlg::CST_MeasureDlg(QueryManager *manager, int savedDistanceTenths, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::VUC_Measure>()), host(manager),
      savedDistance(savedDistanceTenths)
{
    ui->setupUi(this);
    ui->tblList->setColumnCount(5);
    QHeaderView *header = ui->tblList->horizontalHeader();
    for (int column = 0; column < 5; ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        ui->tblList->setColumnWidth(column, ColumnWidths[column]);
    }
    ui->tblList->setHorizontalHeaderLabels({translate(QStringLiteral("$LABEL_MEASURE_list_1")),
                                            translate(QStringLiteral("$LABEL_MEASURE_list_2")),
                                            translate(QStringLiteral("$LABEL_MEASURE_list_3")),
                                            translate(QStringLiteral("$LABEL_MEASURE_list_4")), QString()});

    setWindowTitle(translate(QStringLiteral("$LABEL_MEASURE_title")));
    ui->btnStartStop->setText(translate(QStringLiteral("$LABEL_MEASURE_start")));
    ui->label->setText(translate(QStringLiteral("$LABEL_MEASURE_label")));
    ui->label_4->setText(translate(QStringLiteral("$LABEL_MEASURE_label_4")));
    ui->btnAdd->setText(translate(QStringLiteral("$LABEL_MEASURE_btnAdd")));
    ui->btnOK->setText(translate(QStringLiteral("$LABEL_MEASURE_OK")));
    ui->btnCancel->setText(translate(QStringLiteral("$LABEL_MEASURE_Cancel")));

    // savedDistance is in tenths of a metre: 200 shows as 20.0.
    ui->dseDistance->setValue(savedDistance / 10.0);

    connect(ui->btnStartStop, &QPushButton::clicked, this, &CST_MeasureDlg::OnStartStopClick);
    connect(ui->btnAdd, &QPushButton::clicked, this, &CST_MeasureDlg::OnAddClick);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui->dseDistance, &QDoubleSpinBox::valueChanged, this, &CST_MeasureDlg::OnDistanceChanged);
    showCurrent();
}

CST_MeasureDlg::~CST_MeasureDlg() = default;

quint64 CST_MeasureDlg::currentW() const
{
    const double distance = ui->dseDistance->value();
    // A distance of 0 or less gives W 0 rather than a division by zero.
    if (distance <= 0)
        return 0;
    // W = impulses x 1000 / metres, truncated, with the count taken to 32 bits: 4000 impulses over
    // 20.0 m give 200000.
    return quint64(std::trunc(double(quint32(impulses)) * 1000.0 / distance));
}

void CST_MeasureDlg::showCurrent()
{
    ui->lblCur->setText(translate(QStringLiteral("$LABEL_MEASURE_lblCur")).arg(currentW()));
}

void CST_MeasureDlg::OnStartStopClick()
{
    // One button starts and stops; each click flips the state.
    running = !running;
    // Add waits for the device's final count of the run (OnFinalImpulse): the reports before
    // it are not yet the whole run.
    awaitingFinal = !running;
    // Add is disabled on Start and on Stop alike; after Stop only OnFinalImpulse enables it.
    ui->btnAdd->setEnabled(false);
    ui->dseDistance->setEnabled(!running);
    if (running) {
        // The first report of the new run is counted from 0.
        lastCounter = 0;
        if (host)
            host->withCurrentLink([](TachoSocket &link) { link.queueImpulsesInStart(); });
        ui->btnStartStop->setText(translate(QStringLiteral("$LABEL_MEASURE_stop")));
        ui->edtImpulse->setText(QStringLiteral("0"));
        impulses = 0;
        ui->btnAdd->setEnabled(false);
        ui->lblCur->clear();
    } else {
        if (host)
            host->withCurrentLink([](TachoSocket &link) { link.queueImpulsesInStop(); });
        ui->btnStartStop->setText(translate(QStringLiteral("$LABEL_MEASURE_start")));
        showCurrent();
    }
}

void CST_MeasureDlg::OnImpulse(quint32 count)
{
    log(LogGeneral, "OnImp (%d)", int(count));
    // Only reports of a run started here count: a late report of an earlier dialog's run, or
    // one after this run's final count, belongs to no run on this screen.
    if (!running && !awaitingFinal)
        return;
    countImpulses(count);
}

void CST_MeasureDlg::OnFinalImpulse(quint32 count)
{
    log(LogGeneral, "OnImp final (%d)", int(count));
    // A final count while running, or a second one after the first, is ignored, so each run
    // completes once.
    if (running || !awaitingFinal)
        return;
    countImpulses(count);
    awaitingFinal = false;
    // A run of zero impulses cannot be added.
    ui->btnAdd->setEnabled(impulses != 0);
}

void CST_MeasureDlg::countImpulses(quint32 count)
{
    // Once the total reaches 2^32-1, further reports are dropped.
    if (impulses >= 0xFFFFFFFFull)
        return;
    quint32 increment = count - lastCounter; // modulo 2^32
    // When the counter wrapped, one is taken off the modular difference: lastCounter 0xFFFFFFF0
    // and count 5 give 21 - 1 = 20.
    if (count < lastCounter)
        --increment;
    impulses += increment;
    lastCounter = count;
    ui->edtImpulse->setText(QString::number(impulses));
    showCurrent();
}

void CST_MeasureDlg::OnDistanceChanged(double)
{
    showCurrent();
}

void CST_MeasureDlg::OnAddClick()
{
    const int row = ui->tblList->rowCount();
    ui->tblList->insertRow(row);
    ui->tblList->setItem(row, 0, listCell(QString::number(nextNumber++)));
    ui->tblList->setItem(row, 1, listCell(ui->edtImpulse->text()));
    // The shortest text that reads back as the distance: "20.1", not the binary neighbour's
    // "20.100000000000001".
    ui->tblList->setItem(
        row, 2, listCell(QString::number(ui->dseDistance->value(), 'g', QLocale::FloatingPointShortest)));
    ui->tblList->setItem(row, 3, listCell(QString::number(currentW())));
    // The delete mark is square, no larger than the narrower of columns 0 and 4 or the row height:
    // at most 25 with the default widths.
    const int side =
        qMin(qMin(ColumnWidths[0], ColumnWidths[4]), ui->tblList->verticalHeader()->defaultSectionSize());
    ui->tblList->setCellWidget(row, 4, new MyDeleteLabel(this, row, side));

    ui->btnAdd->setEnabled(false);
    // The added run's count is cleared and Add stays disabled until the next final count, so one
    // run is not listed twice.
    impulses = 0;
    ui->edtImpulse->setText(QStringLiteral("0"));
    ui->btnOK->setEnabled(true);
    showCurrent();
    recomputeAverage();
    ui->btnStartStop->setFocus();

    // The distance is rounded to tenths: 20.14 m gives 201.4 + 0.5, truncated to 201.
    const int tenths = int(std::trunc(ui->dseDistance->value() * 10 + 0.5));
    // The signal goes out only on a change, so the settings file is written only then.
    if (tenths != savedDistance) {
        savedDistance = tenths;
        emit distanceRemembered(tenths);
    }
}

void CST_MeasureDlg::recomputeAverage()
{
    const int rows = ui->tblList->rowCount();
    // With no rows, the average and its label stay as they are; OnClearClick resets them.
    if (rows == 0)
        return;
    quint64 sum = 0;
    for (int row = 0; row < rows; ++row) {
        bool ok = false;
        // The W column is read back from its text. A cell that does not parse or exceeds 32 bits
        // adds nothing but still counts in the divisor. For example, 200000 and 210000 average to
        // 205000.
        const qulonglong w = ui->tblList->item(row, 3)->text().toULongLong(&ok);
        if (ok && w <= 0xFFFFFFFFull)
            sum += w;
    }
    average = quint32(sum / quint64(rows));
    ui->lblMid->setText(translate(QStringLiteral("$LABEL_MEASURE_lblMid")).arg(average));
}

void CST_MeasureDlg::deleteRow(int row)
{
    if (row < 0 || row >= ui->tblList->rowCount())
        return;
    // Each mark holds the row index it was given, so the marks below are renumbered before the row
    // goes.
    for (int below = row + 1; below < ui->tblList->rowCount(); ++below)
        if (auto *mark = qobject_cast<MyDeleteLabel *>(ui->tblList->cellWidget(below, 4)))
            mark->setRow(below - 1);
    // Deleting the only row clears the list instead, resetting the average, OK and the numbering.
    if (ui->tblList->rowCount() == 1) {
        OnClearClick();
        return;
    }
    ui->tblList->removeRow(row);
    recomputeAverage();
}

void CST_MeasureDlg::OnClearClick()
{
    ui->tblList->setRowCount(0);
    ui->lblMid->clear();
    // With no rows there is no average for OK to hand on.
    ui->btnOK->setEnabled(false);
    average = 0;
    nextNumber = 1;
}
