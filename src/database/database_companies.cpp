/*
 * Lets the user browse, filter, edit, add, remove and pick customer templates. All records are
 * read once into m_entries, each with a search text that is lower case and has no spaces. The
 * table shows only the matching entries, and the first cell of each row stores that entry's index
 * in m_entries. Cell edits, adds and removals go to the database at once and set m_changed.
 * Choosing copies the five texts into the public fields and accepts the dialog. If anything
 * changed, the destructor calls writeMiscFileTime(-1) and emits customerDataChanged.
 */
#include "database_companies.h"
#include "ui_database_companies.h"

#include <QEvent>
#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidgetItem>

#include "database.h"
#include "widgettexts.h"

namespace {

// This must equal the number of texts that textsOf returns and setTexts reads, and they must be in
// the same order.
constexpr int ColumnCount = 5;

QStringList textsOf(const customerrecord &r)
{
    return {r.CustomerName, r.CustomerAddress, r.PhoneNumber, r.VehicleManufacturer, r.VehicleModel};
}

void setTexts(customerrecord &r, const QStringList &texts)
{
    // QStringList::value gives an empty string for a missing index, so a shorter list blanks the
    // remaining fields.
    r.CustomerName = texts.value(0);
    r.CustomerAddress = texts.value(1);
    r.PhoneNumber = texts.value(2);
    r.VehicleManufacturer = texts.value(3);
    r.VehicleModel = texts.value(4);
}

// For example, "Oak Street" becomes "oakstreet". Because the pattern is normalised the same way,
// typing "oak st" still matches it.
QString normalised(QString text)
{
    text.remove(QLatin1Char(' '));
    return text.toLower();
}

// Five equal columns cut long names and addresses short, and two addresses in one street
// then look alike: a cell's whole text shows when the pointer rests on it, as edited.
class CellItem final : public QTableWidgetItem
{
  public:
    using QTableWidgetItem::QTableWidgetItem;
    QVariant data(int role) const override
    {
        // A tooltip request is answered with the display text, so the tooltip follows any edit.
        return QTableWidgetItem::data(role == Qt::ToolTipRole ? int(Qt::DisplayRole) : role);
    }
    // The table copies the prototype through clone, so this keeps CellItem as the item type.
    QTableWidgetItem *clone() const override { return new CellItem(*this); }
};

} // namespace

database_companies::database_companies(database &db, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::database_companies>()), m_database(db)
{
    ui->setupUi(this);
    translateWidgetTexts(this);
    // Wide enough for a phone number in each fifth; never wider than the screen.
    if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableSize()));
    ui->customers->verticalHeader()->hide();
    ui->customers->setItemPrototype(new CellItem);
    // The filter catches the table's resize events so eventFilter can split its width across the
    // columns.
    ui->customers->installEventFilter(this);

    connect(ui->pushButton_4, &QPushButton::clicked, this, &database_companies::onChooseClick);
    connect(ui->pushButton, &QPushButton::clicked, this, &database_companies::onAddClick);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &database_companies::onRemoveClick);
    connect(ui->pushButton_3, &QPushButton::clicked, this, &database_companies::onExitClick);
    connect(ui->customers, &QTableWidget::itemChanged, this, &database_companies::onCellChanged);
    connect(ui->searchstring, &QLineEdit::textChanged, this, &database_companies::onSearchParametersChanged);

    QList<customerrecord> records;
    m_database.getCustomers(records);
    m_entries.reserve(records.size());
    for (const customerrecord &record : std::as_const(records))
        m_entries.append(Entry{record, searchText(record)});
    onSearchParametersChanged();
    // The table was filled with signals blocked, so loading the list never counts as a change.
    m_changed = false;
}

database_companies::~database_companies()
{
    if (m_changed) {
        m_database.writeMiscFileTime(-1);
        emit customerDataChanged();
    }
}

QString database_companies::searchText(const customerrecord &record)
{
    // The texts are joined with no separator, so a pattern can match across two fields: "ann" +
    // "oak st" becomes "annoakst".
    return normalised(textsOf(record).join(QString()));
}

void database_companies::appendRow(const customerrecord &record, int position)
{
    const int row = ui->customers->rowCount();
    ui->customers->insertRow(row);
    const QStringList texts = textsOf(record);
    for (int col = 0; col < ColumnCount; ++col) {
        auto *item = new CellItem(texts.at(col));
        // Only the first column stores the position, and positionOfRow reads it from there.
        if (col == 0)
            item->setData(Qt::UserRole, position);
        ui->customers->setItem(row, col, item);
    }
}

int database_companies::positionOfRow(int row) const
{
    const QTableWidgetItem *first = ui->customers->item(row, 0);
    if (!first)
        return -1;
    bool ok = false;
    const int position = first->data(Qt::UserRole).toInt(&ok);
    // Returns -1 when the first cell is missing, holds no integer, or points outside m_entries.
    return (ok && position >= 0 && position < m_entries.size()) ? position : -1;
}

void database_companies::onSearchParametersChanged()
{
    // Blocking signals stops the rebuilt items from firing itemChanged and reaching onCellChanged.
    const QSignalBlocker blocker(ui->customers);
    const QString pattern = normalised(ui->searchstring->text());
    ui->customers->setRowCount(0);
    for (int i = 0; i < m_entries.size(); ++i)
        if (pattern.isEmpty() || m_entries.at(i).search.contains(pattern))
            appendRow(m_entries.at(i).record, i);
}

void database_companies::onCellChanged(QTableWidgetItem *item)
{
    if (!item)
        return;
    const int row = item->row();
    const int position = positionOfRow(row);
    if (position < 0)
        return;
    QStringList texts;
    for (int col = 0; col < ColumnCount; ++col) {
        const QTableWidgetItem *cellItem = ui->customers->item(row, col);
        texts.append(cellItem ? cellItem->text() : QString());
    }
    Entry &entry = m_entries[position];
    // If the texts did not change, nothing is written and m_changed stays as it was.
    if (texts == textsOf(entry.record))
        return;
    setTexts(entry.record, texts);
    // The search text is refreshed for later filters, but the edited row stays on screen even if
    // it no longer matches.
    entry.search = searchText(entry.record);
    m_database.updateCustomer(entry.record);
    m_changed = true;
}

void database_companies::onAddClick()
{
    {
        // The search field is cleared quietly, and the list is rebuilt by hand just below. This
        // shows every entry, so the template search scans all of them.
        const QSignalBlocker blocker(ui->searchstring);
        ui->searchstring->clear();
    }
    onSearchParametersChanged();

    const QSignalBlocker blocker(ui->customers);
    customerrecord record;
    // The template's texts come from this dialog's own five public fields.
    setTexts(record, {CustomerName, CustomerAddress, PhoneNumber, VehicleManufacturer, VehicleModel});

    // At most one blank template: pressing "add" again selects the one already there.
    for (int row = 0; row < ui->customers->rowCount(); ++row) {
        const int position = positionOfRow(row);
        if (position >= 0 && textsOf(m_entries.at(position).record) == textsOf(record)) {
            ui->customers->selectRow(row);
            ui->customers->setFocus();
            return;
        }
    }

    m_database.addCustomer(record);
    m_changed = true;
    // The new entry goes last in m_entries, so its position equals the old size.
    const int position = int(m_entries.size());
    m_entries.append(Entry{record, searchText(record)});
    appendRow(record, position);
    const int row = ui->customers->rowCount() - 1;
    ui->customers->selectRow(row);
    ui->customers->scrollToItem(ui->customers->item(row, 0));
    ui->customers->setFocus();
}

void database_companies::onRemoveClick()
{
    {
        const QSignalBlocker blocker(ui->customers);
        const QList<QTableWidgetItem *> selected = ui->customers->selectedItems();
        if (selected.isEmpty())
            return;
        const int row = selected.first()->row();
        const int position = positionOfRow(row);
        if (position < 0)
            return;
        // The record is deleted from the database by CustomerId before the entry leaves m_entries.
        m_database.deleteCustomer(m_entries.at(position).record.CustomerId);
        ui->customers->removeRow(row);
        // Every later entry now shifts down one index, so the position numbers in the rows are
        // stale until the rebuild below.
        m_entries.removeAt(position);
        m_changed = true;
    }
    onSearchParametersChanged();
}

void database_companies::onChooseClick()
{
    const QList<QTableWidgetItem *> selected = ui->customers->selectedItems();
    if (selected.isEmpty())
        return;
    // Only the row of the first selected cell is used.
    const int position = positionOfRow(selected.first()->row());
    if (position < 0)
        return;
    const customerrecord &r = m_entries.at(position).record;
    CustomerName = r.CustomerName;
    CustomerAddress = r.CustomerAddress;
    PhoneNumber = r.PhoneNumber;
    VehicleManufacturer = r.VehicleManufacturer;
    VehicleModel = r.VehicleModel;
    accept();
}

void database_companies::onExitClick()
{
    reject();
}

bool database_companies::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->customers && event->type() == QEvent::Resize) {
        // The width is split evenly: 1003 px gives each column 200 px, and the remainder is
        // dropped.
        const int width = static_cast<QResizeEvent *>(event)->size().width() / ColumnCount;
        for (int col = 0; col < ColumnCount; ++col)
            ui->customers->setColumnWidth(col, width);
    }
    // The event is passed on, so the table still handles its own resize.
    return QDialog::eventFilter(watched, event);
}
