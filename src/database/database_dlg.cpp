#include "database_dlg.h"
#include "ui_database_dlg.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

#include "database.h"
#include "languagetexts.h"

namespace {

constexpr int ColumnCount = 7;

QString dayText(qint32 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("dd.MM.yyyy"));
}

} // namespace

// The shown rows of the list, in list order: pointers into the page's cached rows, which
// outlive every filter pass (a reload resets this model first).
class calibrationlistmodel final : public QAbstractTableModel
{
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::vector<const calibrationrecord *> rows, const QString &yes, const QString &no)
    {
        beginResetModel();
        m_rows = std::move(rows);
        m_yes = yes;
        m_no = no;
        endResetModel();
    }
    void clear() { setRows({}, m_yes, m_no); }

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : ColumnCount; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const calibrationrecord &r = *m_rows[size_t(index.row())];
        if (role == Qt::UserRole)
            return index.column() == 0 ? QVariant(r.filename) : QVariant();
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
        case 0: return r.OrderNo;
        case 1: return r.CustomerName;
        case 2: return r.VehicleRegistrationNumber;
        case 3: return r.OrderMaster;
        case 4: return dayText(r.OrderDate);
        case 5: return dayText(r.NextCalibrationDate);
        default: return r.iscalibration != 0 ? m_yes : m_no;
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char *const titles[ColumnCount] = {"Номер заказа", "Название компании", "Гос. номер", "Мастер",
                                                        "Дата заказа", "Дата след. настройки", "Дата настройки"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
            return QString::fromUtf8(titles[section]);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

  private:
    std::vector<const calibrationrecord *> m_rows;
    QString m_yes;
    QString m_no;
};

database_dlg::database_dlg(database &db, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::database_dlg>()), m_database(db)
{
    ui->setupUi(this);
    m_model = new calibrationlistmodel(this);
    ui->calibrations->setModel(m_model);
    ui->calibrations->verticalHeader()->hide();
    // Column widths follow the texts of the first thousand rows, not of every row.
    ui->calibrations->horizontalHeader()->setResizeContentsPrecision(1000);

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
    connect(ui->calibrations, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { onCellDoubleClicked(index.row(), index.column()); });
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
    m_model->clear(); // the shown rows point into m_rows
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

    std::vector<const calibrationrecord *> shown;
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
        shown.push_back(&r);
    }

    QTableView *table = ui->calibrations;
    table->clearSelection();
    m_model->setRows(std::move(shown), translate(QStringLiteral("$L_Yes")), translate(QStringLiteral("$L_No")));
    table->resizeColumnsToContents();
    // A very long customer name must not push the other columns out of sight.
    for (int col = 0; col < ColumnCount; ++col)
        if (table->columnWidth(col) > 400)
            table->setColumnWidth(col, 400);
}

void database_dlg::openRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QString path = m_database.calibrationFilePath(m_model->index(row, 0).data(Qt::UserRole).toString());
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
    const QModelIndexList selected = ui->calibrations->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    openRow(selected.first().row());
}

void database_dlg::onRemoveClicked()
{
    const QModelIndexList selected = ui->calibrations->selectionModel()->selectedIndexes();
    if (selected.size() != m_model->columnCount())
        return;
    const QString fileName = m_model->index(selected.first().row(), 0).data(Qt::UserRole).toString();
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
