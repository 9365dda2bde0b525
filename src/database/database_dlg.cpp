#include "database_dlg.h"
#include "ui_database_dlg.h"

#include <QDateTime>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidgetItem>

#include "database.h"
#include "languagetexts.h"

namespace {

constexpr int ColumnCount = 7;

QString dayText(qint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy"));
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

database_dlg::database_dlg(database &db, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::database_dlg>()), m_database(db)
{
    ui->setupUi(this);
    ui->calibrations->verticalHeader()->hide();

    connect(ui->choose, &QPushButton::clicked, this, &database_dlg::onChooseClicked);
    connect(ui->remove, &QPushButton::clicked, this, &database_dlg::onRemoveClicked);
    connect(ui->sync, &QPushButton::clicked, this, &database_dlg::onSyncClicked);
    connect(ui->exit, &QPushButton::clicked, this, &database_dlg::onBackClick);
    connect(ui->searchstring, &QLineEdit::textChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->from, &QDateEdit::dateChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->to, &QDateEdit::dateChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->onlyWithOrderNumber_checkBox, &QCheckBox::stateChanged, this,
            &database_dlg::onSearchParametersChanged);
    connect(ui->iscalibration, &QCheckBox::stateChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->calibrations, &QTableWidget::cellDoubleClicked, this, &database_dlg::onCellDoubleClicked);
}

database_dlg::~database_dlg() = default;

QString database_dlg::searchPattern(const QString &typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    return text.toLower();
}

QString database_dlg::searchText(const calibrationrecord &record)
{
    return searchPattern(record.OrderNo + record.CustomerName + record.OrderMaster +
                         record.VehicleRegistrationNumber + dayText(record.OrderDate) +
                         dayText(record.NextCalibrationDate));
}

qint64 database_dlg::lowerBound(const QDate &from)
{
    return from.startOfDay().toSecsSinceEpoch();
}

qint64 database_dlg::upperBound(const QDate &to)
{
    return to.addDays(1).startOfDay().toSecsSinceEpoch();
}

void database_dlg::resetFilter(const QDate &today)
{
    const QSignalBlocker blockSearch(ui->searchstring);
    const QSignalBlocker blockFrom(ui->from);
    const QSignalBlocker blockTo(ui->to);
    const QSignalBlocker blockOrder(ui->onlyWithOrderNumber_checkBox);
    const QSignalBlocker blockCalibration(ui->iscalibration);
    ui->searchstring->clear();
    ui->from->setDate(today.addMonths(-6));
    ui->to->setDate(today);
    ui->onlyWithOrderNumber_checkBox->setChecked(false);
    ui->iscalibration->setChecked(true);
    reloadList();
}

void database_dlg::reloadList()
{
    ui->calibrations->setRowCount(0);
    QList<calibrationrecord> records;
    m_database.getCalibrations(records);
    m_rows.clear();
    m_rows.reserve(records.size());
    for (calibrationrecord &record : records) {
        QString search = searchText(record);
        m_rows.append(Row{std::move(record), std::move(search)});
    }
    onSearchParametersChanged();
}

void database_dlg::onSearchParametersChanged()
{
    const qint64 lower = lowerBound(ui->from->date());
    const qint64 upper = upperBound(ui->to->date());
    const QString pattern = searchPattern(ui->searchstring->text());
    const bool onlyWithOrder = ui->onlyWithOrderNumber_checkBox->isChecked();
    const bool onlyCalibrations = ui->iscalibration->isChecked();

    QList<const Row *> shown;
    for (const Row &row : std::as_const(m_rows)) {
        const calibrationrecord &r = row.record;
        if (r.OrderDate < 0 || r.OrderDate < lower || r.OrderDate >= upper)
            continue;
        if (!pattern.isEmpty() && !row.search.contains(pattern))
            continue;
        if (onlyWithOrder && r.OrderNo.isEmpty())
            continue;
        if (onlyCalibrations && r.iscalibration == 0)
            continue;
        shown.append(&row);
    }

    // Thousands of rows: fill with updates off and the row count set once.
    QTableWidget *table = ui->calibrations;
    table->setUpdatesEnabled(false);
    table->clearSelection();
    table->setRowCount(0);
    table->setRowCount(int(shown.size()));
    const QString yes = translate(QStringLiteral("$L_Yes"));
    const QString no = translate(QStringLiteral("$L_No"));
    for (int i = 0; i < shown.size(); ++i) {
        const calibrationrecord &r = shown.at(i)->record;
        QTableWidgetItem *first = cell(r.OrderNo);
        first->setData(Qt::UserRole, r.filename);
        table->setItem(i, 0, first);
        table->setItem(i, 1, cell(r.CustomerName));
        table->setItem(i, 2, cell(r.VehicleRegistrationNumber));
        table->setItem(i, 3, cell(r.OrderMaster));
        table->setItem(i, 4, cell(dayText(r.OrderDate)));
        table->setItem(i, 5, cell(dayText(r.NextCalibrationDate)));
        table->setItem(i, 6, cell(r.iscalibration != 0 ? yes : no));
    }
    table->resizeColumnsToContents();
    // A very long customer name must not push the other columns out of sight.
    for (int col = 0; col < ColumnCount; ++col)
        if (table->columnWidth(col) > 400)
            table->setColumnWidth(col, 400);
    table->setUpdatesEnabled(true);
}

void database_dlg::openRow(int row)
{
    const QTableWidgetItem *first = ui->calibrations->item(row, 0);
    if (!first)
        return;
    const QString path = m_database.calibrationFilePath(first->data(Qt::UserRole).toString());
    if (path.isEmpty())
        return;
    emit openDocument(path);
}

void database_dlg::onCellDoubleClicked(int row, int)
{
    openRow(row);
}

void database_dlg::onChooseClicked()
{
    const QList<QTableWidgetItem *> selected = ui->calibrations->selectedItems();
    if (selected.isEmpty())
        return;
    openRow(selected.first()->row());
}

void database_dlg::onRemoveClicked()
{
    const QList<QTableWidgetItem *> selected = ui->calibrations->selectedItems();
    if (selected.size() != ui->calibrations->columnCount())
        return;
    const QTableWidgetItem *first = ui->calibrations->item(selected.first()->row(), 0);
    const QString fileName = first ? first->data(Qt::UserRole).toString() : QString();
    if (fileName.isEmpty())
        return;

    QMessageBox question(QMessageBox::Question, QStringLiteral("Удаление записи о настройке"),
                         QStringLiteral("Вы уверены что хотите удалить эту запись настройки?"),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.button(QMessageBox::Yes)->setText(translate(QStringLiteral("$L_Yes")));
    question.button(QMessageBox::No)->setText(translate(QStringLiteral("$L_No")));
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes)
        return;

    // The web service is told only about a calibration that is really gone here.
    if (m_database.deleteCalibration(fileName))
        emit calibrationRemoved(fileName);
    reloadList();
}

void database_dlg::onSyncClicked()
{
    emit triggerSync();
}

void database_dlg::onBackClick()
{
    emit backToMainMenu();
}
