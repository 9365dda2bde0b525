#include "database_dlg.h"
#include "ui_database_dlg.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include <algorithm>
#include <future>
#include <map>
#include <vector>

#include "calibrationindex.h"
#include "calibrationsearch.h"
#include "database.h"
#include "daytexts.h"
#include "languagetexts.h"
#include "widgettexts.h"

namespace {

constexpr int ColumnCount = 7;
// A very long customer name must not push the other columns out of sight.
constexpr int MaxColumnWidth = 400;

} // namespace

// Sizing the columns to their contents asks the size of a thousand cells per column, and
// laying out each text is the cost. Customers, masters, dates and the yes/no column repeat
// the same few texts, so during a sizing pass each text's size is laid out once. The cells
// carry nothing but their text (no font, icon or check of their own), so equal texts in a
// column have equal sizes. Outside a pass nothing is kept: scrolling through a long list
// would otherwise keep a size for every text it showed.
class calibrationlistdelegate final : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void beginSizing() { m_sizing = true; }
    void endSizing()
    {
        m_sizing = false;
        m_sizes.clear();
    }

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!m_sizing)
            return QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data().toString();
        const auto key = std::make_pair(index.column(), text);
        auto it = m_sizes.find(key);
        if (it == m_sizes.end())
            it = m_sizes.emplace(key, QStyledItemDelegate::sizeHint(option, index)).first;
        return it->second;
    }

  private:
    bool m_sizing = false;
    mutable std::map<std::pair<int, QString>, QSize> m_sizes;
};

// The shown rows of the list, in list order: row numbers of the index it shares with the
// page. Texts are decoded when a cell is asked for, which is for the cells on screen and
// for the rows that size the columns.
class calibrationlistmodel final : public QAbstractTableModel
{
  public:
    using QAbstractTableModel::QAbstractTableModel;

    void setRows(std::shared_ptr<const calibrationindex> index, std::vector<int> rows, const QString &yes,
                 const QString &no)
    {
        beginResetModel();
        if (index != m_index)
            m_days = daytexts(); // a new reading sees the zone's rules of now
        m_index = std::move(index);
        m_rows = std::move(rows);
        m_yes = yes;
        m_no = no;
        endResetModel();
    }
    void clear() { setRows(nullptr, {}, m_yes, m_no); }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : ColumnCount;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const int row = m_rows[size_t(index.row())];
        if (role == Qt::UserRole)
            return index.column() == 0 ? QVariant(m_index->text(row, calibrationindex::filename))
                                       : QVariant();
        if (role != Qt::DisplayRole)
            return {};
        const calibrationindex::Row &r = m_index->row(row);
        switch (index.column()) {
        case 0:
            return m_index->text(row, calibrationindex::OrderNo);
        case 1:
            return m_index->text(row, calibrationindex::CustomerName);
        case 2:
            return m_index->text(row, calibrationindex::VehicleRegistrationNumber);
        case 3:
            return m_index->text(row, calibrationindex::OrderMaster);
        case 4:
            return m_days.text(r.OrderDate);
        case 5:
            return m_days.text(r.NextCalibrationDate);
        default:
            return r.iscalibration != 0 ? m_yes : m_no;
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const char *const titles[ColumnCount] = {
            "$DB_COL_OrderNo",   "$DB_COL_Company",         "$DB_COL_Registration", "$DB_COL_Master",
            "$DB_COL_OrderDate", "$DB_COL_NextCalibration", "$DB_COL_Calibration"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < ColumnCount)
            return translate(QLatin1String(titles[section]));
        return QAbstractTableModel::headerData(section, orientation, role);
    }

  private:
    std::shared_ptr<const calibrationindex> m_index;
    std::vector<int> m_rows;
    mutable daytexts m_days;
    QString m_yes;
    QString m_no;
};

database_dlg::database_dlg(database &db, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::database_dlg>()), m_database(db)
{
    ui->setupUi(this);
    translateWidgetTexts(this);
    m_model = new calibrationlistmodel(this);
    ui->calibrations->setModel(m_model);
    m_delegate = new calibrationlistdelegate(this);
    ui->calibrations->setItemDelegate(m_delegate);
    ui->calibrations->verticalHeader()->hide();
    // Column widths follow the texts of the first thousand rows, not of every row.
    ui->calibrations->horizontalHeader()->setResizeContentsPrecision(1000);

    connect(ui->choose, &QPushButton::clicked, this, &database_dlg::onChooseClicked);
    connect(ui->remove, &QPushButton::clicked, this, &database_dlg::onRemoveClicked);
    connect(ui->sync, &QPushButton::clicked, this, &database_dlg::onSyncClicked);
    connect(ui->exit, &QPushButton::clicked, this, &database_dlg::onBackClick);
    // A key in the search field sizes the columns by the rows in sight only: sizing them by a
    // thousand rows took most of each keystroke's time.
    connect(ui->searchstring, &QLineEdit::textChanged, this, [this] { filterRows(Sizing::RowsInSight); });
    connect(ui->from, &QDateEdit::dateChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->to, &QDateEdit::dateChanged, this, &database_dlg::onSearchParametersChanged);
    connect(ui->onlyWithOrderNumber_checkBox, &QCheckBox::stateChanged, this,
            &database_dlg::onSearchParametersChanged);
    connect(ui->iscalibration, &QCheckBox::stateChanged, this, &database_dlg::onSearchParametersChanged);
    // Rows scrolled into sight widen a column their text would not fit: the columns were
    // sized by other rows.
    connect(ui->calibrations->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &database_dlg::widenColumnsToRowsInSight);
    connect(ui->calibrations, &QTableView::doubleClicked, this,
            [this](const QModelIndex &index) { onCellDoubleClicked(index.row(), index.column()); });
}

database_dlg::~database_dlg()
{
    dropSearch();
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
    m_model->clear();
    dropSearch();
    auto index = std::make_shared<calibrationindex>();
    m_database.getCalibrationIndex(*index);
    m_index = index;
    if (!index->isEmpty()) {
        auto cancel = std::make_shared<std::atomic_bool>(false);
        m_searchCancel = cancel;
        // A standard future, not a QFuture: the hand-off of the built texts to this thread must
        // be one the thread sanitizer sees.
        m_searchBuild =
            std::async(std::launch::async, [index, cancel]() -> SearchPointer {
                return std::make_shared<const calibrationsearch>(calibrationsearch::build(*index, *cancel));
            }).share();
    }
    onSearchParametersChanged();
}

void database_dlg::dropSearch()
{
    if (m_searchCancel) {
        // Told to stop, a worker ends within a thousand rows.
        *m_searchCancel = true;
        m_searchBuild.wait();
    }
    m_searchCancel.reset();
    m_searchBuild = {};
    m_search.reset();
}

const calibrationsearch &database_dlg::search()
{
    if (!m_search)
        m_search = m_searchCancel ? m_searchBuild.get() : std::make_shared<const calibrationsearch>();
    return *m_search;
}

void database_dlg::onSearchParametersChanged()
{
    filterRows(Sizing::Whole);
}

void database_dlg::filterRows(Sizing sizing)
{
    const qint64 lower = lowerBound(ui->from->date());
    const qint64 upper = upperBound(ui->to->date());
    const QString pattern = calibrationsearch::pattern(ui->searchstring->text());
    const bool onlyWithOrder = ui->onlyWithOrderNumber_checkBox->isChecked();
    const bool onlyCalibrations = ui->iscalibration->isChecked();
    const calibrationsearch *texts = pattern.isEmpty() || !m_index ? nullptr : &search();
    // One search through all texts costs far less than one per row.
    const std::vector<char> found = texts ? texts->rowsContaining(pattern) : std::vector<char>();

    std::vector<int> shown;
    const int count = m_index ? m_index->size() : 0;
    for (int row = 0; row < count; ++row) {
        const calibrationindex::Row &r = m_index->row(row);
        if (r.OrderDate < 0 || r.OrderDate < lower || r.OrderDate >= upper)
            continue;
        if (texts && (size_t(row) >= found.size() || !found[size_t(row)]))
            continue;
        if (onlyWithOrder && !r.hasOrderNo)
            continue;
        if (onlyCalibrations && r.iscalibration == 0)
            continue;
        shown.push_back(row);
    }

    QTableView *table = ui->calibrations;
    table->clearSelection();
    m_model->setRows(m_index, std::move(shown), translate(QStringLiteral("$L_Yes")),
                     translate(QStringLiteral("$L_No")));
    // Sized to their contents: after a key in the search field by the rows in sight, else by
    // the first thousand rows (a table not on screen has no rows in sight).
    const bool inSight = sizing == Sizing::RowsInSight && table->isVisible();
    QHeaderView *header = table->horizontalHeader();
    header->setResizeContentsPrecision(inSight ? 0 : 1000);
    m_delegate->beginSizing();
    table->resizeColumnsToContents();
    m_delegate->endSizing();
    header->setResizeContentsPrecision(1000);
    for (int col = 0; col < ColumnCount; ++col)
        if (table->columnWidth(col) > MaxColumnWidth)
            table->setColumnWidth(col, MaxColumnWidth);
}

void database_dlg::widenColumnsToRowsInSight()
{
    QTableView *table = ui->calibrations;
    if (m_model->rowCount() == 0 || !table->isVisible())
        return;
    QHeaderView *header = table->horizontalHeader();
    header->setResizeContentsPrecision(0);
    // Only wider: the last column, stretched to the table's edge, keeps to it.
    for (int col = 0; col < ColumnCount; ++col) {
        const int width =
            std::min(MaxColumnWidth, static_cast<QAbstractItemView *>(table)->sizeHintForColumn(col));
        if (width > table->columnWidth(col))
            table->setColumnWidth(col, width);
    }
    header->setResizeContentsPrecision(1000);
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

    QMessageBox question(QMessageBox::Question, translate(QStringLiteral("$DB_DELETE_TITLE")),
                         translate(QStringLiteral("$DB_DELETE_QUESTION")), QMessageBox::Yes | QMessageBox::No,
                         this);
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
