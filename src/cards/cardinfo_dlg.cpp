/*
 * A page that reads workshop cards, stores their calibrations in the database and lists them in a
 * filterable table. The read runs in cardreader_proc on its own thread; progress and the result
 * come back as queued signals, and a successful download is decoded, written in one transaction
 * and the page reloaded. The table is built in two steps: onCardReaderChanged loads the chosen
 * card's calibrations, or all cards', into m_rows with their display cells and a search text, and
 * onSearchParametersChanged selects the rows that pass the date range and the search into m_shown
 * and fills the table from them. Second-generation cells are looked up in m_readCalibrations,
 * which is filled from the database and from each stored read.
 */
#include "cardinfo_dlg.h"
#include "ui_cardinfo_dlg.h"
#include "widgettexts.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidgetItem>

#include "carddownload.h"
#include "cardreader_proc.h"
#include "cardreaderchoice.h"
#include "cardreconcile.h"
#include "cardreconcileview.h"
#include "database.h"
#include "languagetexts.h"
#include "log.h"
#include "smartcard.h"

namespace {

// The 15 cells of displayRow come first; the 4 after them hold generation, GNSS sensor serial, RCM
// serial and seals.
constexpr int FirstGenerationColumns = 15;
constexpr int ColumnCount = FirstGenerationColumns + 4;

// Times of 0 are "not valid" on a card and show empty, never as 1970.
QString timeText(qint32 seconds, const QString &format)
{
    // Negative values, which a qint32 row time can hold, also show empty.
    if (seconds <= 0)
        return {};
    return QDateTime::fromSecsSinceEpoch(seconds).toString(format);
}

QString calibrationKey(const QString &cardNumber, const QString &vin, int purpose, qint32 newTime)
{
    // Lookups must use the same four values, with the new time taken after
    // toCardCalibrationRecord's old-time replacement; otherwise the second-generation cells are
    // not found.
    return cardNumber + QLatin1Char('\n') + vin + QLatin1Char('\n') + QString::number(purpose) +
           QLatin1Char('\n') + QString::number(newTime);
}

QTableWidgetItem *cell(const QString &text)
{
    auto *item = new QTableWidgetItem(text);
    // Table cells are display-only.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

cardinfo_dlg::cardinfo_dlg(database &db, const SmartCardContext &context, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::cardinfo_dlg>()), m_database(db), m_context(context),
      m_worker(std::make_unique<cardreader_proc>(context))
{
    ui->setupUi(this);
    translateWidgetTexts(this);
    // The progress bar shows only during a read, and Remove needs a single card to be chosen.
    ui->progressBar->hide();
    ui->remove->setEnabled(false);
    // Fifteen columns do not fit the page at 1280 pixels: each keeps the width of its texts on
    // one line and the table scrolls sideways, rather than squeezing the serial number.
    ui->calibrations->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    ui->calibrations->horizontalHeader()->setStretchLastSection(false);
    ui->calibrations->setWordWrap(false);
    ui->calibrations->setColumnCount(ColumnCount);
    const QStringList secondHeaders = {QStringLiteral("$CR_COL_GENERATION"), QStringLiteral("$CR_COL_GNSS"),
                                       QStringLiteral("$CR_COL_RCM"), QStringLiteral("$CR_COL_SEALS")};
    for (int c = 0; c < secondHeaders.size(); ++c)
        ui->calibrations->setHorizontalHeaderItem(FirstGenerationColumns + c,
                                                  new QTableWidgetItem(translate(secondHeaders.at(c))));
    ui->reconcile->setText(translate(QStringLiteral("$CR_RECONCILE")));
    // Reading is possible only with a valid smart-card context.
    setReadingEnabled(context.isValid());

    connect(ui->back, &QPushButton::clicked, this, &cardinfo_dlg::onBackClick);
    connect(ui->save, &QPushButton::clicked, this, &cardinfo_dlg::onSaveClick);
    connect(ui->remove, &QPushButton::clicked, this, &cardinfo_dlg::onDeleteClick);
    connect(ui->startstop, &QPushButton::clicked, this, &cardinfo_dlg::onReadClick);
    connect(ui->sync, &QPushButton::clicked, this, &cardinfo_dlg::onSyncClicked);
    connect(ui->reconcile, &QPushButton::clicked, this, &cardinfo_dlg::onReconcileClick);
    connect(ui->choosecard, &QComboBox::currentIndexChanged, this, &cardinfo_dlg::onCardReaderChanged);
    connect(ui->searchstring, &QLineEdit::textChanged, this, &cardinfo_dlg::onSearchParametersChanged);
    connect(ui->from, &QDateEdit::dateChanged, this, &cardinfo_dlg::onSearchParametersChanged);
    connect(ui->to, &QDateEdit::dateChanged, this, &cardinfo_dlg::onSearchParametersChanged);
    // The worker's signals come from its thread and are queued here.
    connect(m_worker.get(), &cardreader_proc::readingProcess, this, &cardinfo_dlg::readingProcess);
    connect(m_worker.get(), &cardreader_proc::readingResult, this, &cardinfo_dlg::readingResult);
}

cardinfo_dlg::~cardinfo_dlg() = default; // the worker's destructor cancels and joins a read

void cardinfo_dlg::setReadingEnabled(bool enabled)
{
    ui->startstop->setEnabled(enabled);
}

void cardinfo_dlg::resetFilter(const QDate &today)
{
    {
        // Blocking the three widgets keeps each change from refiltering; reloadCards then fills
        // the table once.
        const QSignalBlocker blockSearch(ui->searchstring);
        const QSignalBlocker blockFrom(ui->from);
        const QSignalBlocker blockTo(ui->to);
        ui->searchstring->clear();
        // The from date is a fixed earliest date and the to date is today.
        ui->from->setDate(QDate(2013, 4, 1));
        ui->to->setDate(today);
    }
    reloadCards();
}

void cardinfo_dlg::reloadCards()
{
    m_cards.clear();
    m_database.getCards(m_cards);
    // The blocker keeps clear and addItem from calling onCardReaderChanged with passing indexes;
    // it is called once below, for item 0 (all cards).
    const QSignalBlocker block(ui->choosecard);
    ui->choosecard->clear();
    ui->choosecard->addItem(translate(QStringLiteral("$CR_ALLCARDS")));
    // Combo item i + 1 is m_cards[i], because item 0 is "all cards".
    for (const cardrecord &card : std::as_const(m_cards))
        ui->choosecard->addItem(card.holderSurname + QLatin1Char(' ') + card.holderFirstNames +
                                QStringLiteral(" (") + card.cardnumber + QLatin1Char(')'));
    ui->choosecard->setCurrentIndex(0);
    onCardReaderChanged(0);
}

QString cardinfo_dlg::purposeText(int purpose)
{
    // Only purposes 1 to 4 have texts; any other purpose shows empty.
    if (purpose < 1 || purpose > 4)
        return {};
    return translate(QStringLiteral("$CR_PURPOSE_%1").arg(purpose));
}

QStringList cardinfo_dlg::displayRow(const cardcalibrationrecord &r)
{
    const QString dateTime = QStringLiteral("dd.MM.yyyy H:mm:ss");
    // The circumference is shown divided by 8 in integer division, so 25000 shows as 3125.
    return {purposeText(r.calibrationPurpose),
            r.vehicleIdentificationNumber,
            r.vehicleRegistrationNumber,
            QString::number(r.wVehicleCharacteristicConstant),
            QString::number(r.kConstantOfRecordingEquipment),
            QString::number(r.lTyreCircumference / 8),
            r.tyreSize,
            QString::number(r.authorisedSpeed),
            QString::number(r.oldOdometerValue),
            QString::number(r.newOdometerValue),
            timeText(r.oldTimeValue, dateTime),
            timeText(r.newTimeValue, dateTime),
            timeText(r.nextCalibrationDate, QStringLiteral("dd.MM.yyyy")),
            r.vuPartNumber,
            serialDisplay(r.vuSerialNumber)};
}

QStringList cardinfo_dlg::secondGenerationCells(const cardcalibrationrecord &r) const
{
    const auto found = m_readCalibrations.constFind(
        calibrationKey(r.cardnumber, r.vehicleIdentificationNumber, r.calibrationPurpose, r.newTimeValue));
    // A calibration without second-generation data gets four empty cells, so every row has all 19
    // cells.
    if (found == m_readCalibrations.cend())
        return {QString(), QString(), QString(), QString()};
    return *found;
}

QList<cardcalibrationrecord> cardinfo_dlg::shownCalibrations() const
{
    QList<cardcalibrationrecord> out;
    // The records come in table order, as filtered.
    for (const qsizetype index : m_shown)
        out.append(m_rows.at(index).record);
    return out;
}

QString cardinfo_dlg::csvLine(const QStringList &cells)
{
    QStringList quoted;
    quoted.reserve(cells.size());
    // Each cell is put in double quotes with inner quotes doubled, and the cells are joined by
    // ';': the cells a"b and c give "a""b";"c".
    for (QString text : cells)
        quoted.append(QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
                      QLatin1Char('"'));
    return quoted.join(QLatin1Char(';'));
}

void cardinfo_dlg::onCardReaderChanged(int index)
{
    m_rows.clear();
    QList<cardcalibrationrecord> records;
    // An index past the cards, or an empty card list, shows no rows; index 0 lists every card's
    // calibrations and index i those of m_cards[i − 1].
    if (index < 0 || m_cards.isEmpty() || index > m_cards.size()) {
        ui->remove->setEnabled(false);
    } else if (index == 0) {
        ui->remove->setEnabled(false);
        m_database.getCardCalibrations(QString(), records);
    } else {
        ui->remove->setEnabled(true);
        m_database.getCardCalibrations(m_cards.at(index - 1).cardnumber, records);
    }
    // The second-generation fields the database keeps for these calibrations.
    QList<cardcalibration2record> secondGeneration;
    // The second-generation fields are loaded for the same card selection as the rows.
    if (index == 0)
        m_database.getCardCalibrations2(QString(), secondGeneration);
    else if (index > 0 && index <= m_cards.size())
        m_database.getCardCalibrations2(m_cards.at(index - 1).cardnumber, secondGeneration);
    for (const cardcalibration2record &r : secondGeneration)
        m_readCalibrations.insert(
            calibrationKey(r.cardnumber, r.vehicleIdentificationNumber, r.calibrationPurpose, r.newTimeValue),
            {QStringLiteral("2"), serialDisplay(r.sensorGnssSerial), serialDisplay(r.rcmSerial),
             sealsDisplay(cardSeals(r))});
    m_rows.reserve(records.size());
    for (cardcalibrationrecord &record : records) {
        Row row;
        row.cells = displayRow(record) + secondGenerationCells(record);
        // The search text joins all cells without spaces, and the pattern loses its spaces too, so
        // "AB 123" finds a cell "AB123"; a match may also span two neighbouring cells.
        row.search = row.cells.join(QString()).remove(QLatin1Char(' '));
        row.record = std::move(record);
        m_rows.append(std::move(row));
    }
    onSearchParametersChanged();
}

void cardinfo_dlg::onSearchParametersChanged()
{
    const qint64 from = ui->from->date().startOfDay().toSecsSinceEpoch();
    // to is the start of the day after the to date and is excluded, so equal from and to dates
    // show that whole day.
    const qint64 to = ui->to->date().addDays(1).startOfDay().toSecsSinceEpoch();
    QString pattern = ui->searchstring->text();
    pattern.remove(QLatin1Char(' '));

    QTableWidget *table = ui->calibrations;
    // Repaints are held off while the rows are rebuilt, and the old selection is dropped with
    // them.
    table->setUpdatesEnabled(false);
    table->clearSelection();
    table->setRowCount(0);
    m_shown.clear();
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const Row &row = m_rows.at(i);
        const qint64 time = row.record.newTimeValue;
        // Rows without a valid new time never show, whatever the filter.
        if (time <= 0 || time < from || time >= to)
            continue;
        if (!pattern.isEmpty() && !row.search.contains(pattern))
            continue;
        m_shown.append(i);
    }
    table->setRowCount(int(m_shown.size()));
    for (int r = 0; r < m_shown.size(); ++r)
        for (int c = 0; c < ColumnCount; ++c)
            table->setItem(r, c, cell(m_rows.at(m_shown.at(r)).cells.value(c)));
    table->setUpdatesEnabled(true);
}

bool cardinfo_dlg::writeCsv(const QString &path) const
{
    // The CSV holds the table as shown, filtered and with its headers.
    const QTableWidget *table = ui->calibrations;
    QStringList headers;
    for (int c = 0; c < table->columnCount(); ++c)
        headers.append(table->horizontalHeaderItem(c) ? table->horizontalHeaderItem(c)->text() : QString());
    QString text = csvLine(headers) + QLatin1Char('\n');
    for (int r = 0; r < table->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells.append(table->item(r, c) ? table->item(r, c)->text() : QString());
        text += csvLine(cells) + QLatin1Char('\n');
    }
    // QSaveFile replaces the target only on commit, so a failed write leaves any earlier file as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.commit();
}

cardinfo_dlg::StoreResult cardinfo_dlg::storeDownload(const QByteArray &download)
{
    CardDownloadContents contents;
    // Nothing is written unless the whole download decodes.
    const CardDecodeError error = decodeCardDownload(download, contents);
    if (error != CardDecodeError::None) {
        log(LogError, "Card download not stored: %s\n", qUtf8Printable(cardDecodeErrorText(error)));
        return StoreResult::NotACard;
    }
    const cardrecord card = toCardRecord(contents.identification);
    // Both applications' calibrations, each once; the rows keep the first generation's form.
    const QList<CardCalibration> calibrations = cardCalibrations(contents);
    // The change time goes in with the records: a time without them would tell the
    // synchronisation that this workstation's card data is newer than it is.
    bool stored = m_database.beginTransaction();
    if (stored)
        stored = m_database.addCard(card);
    for (qsizetype i = 0; stored && i < calibrations.size(); ++i) {
        const CardCalibration &calibration = calibrations.at(i);
        stored = m_database.addCardCalibration(toCardCalibrationRecord(card.cardnumber, calibration));
        // A second-generation row is added only for records read from the second application.
        if (stored && calibration.generation == 2)
            stored = m_database.addCardCalibration2(toCardCalibration2Record(card.cardnumber, calibration));
    }
    if (stored)
        stored = m_database.writeCardFileTime(-1);
    if (stored)
        stored = m_database.commitTransaction();
    if (!stored) {
        m_database.rollbackTransaction();
        log(LogError, "Card %s not stored: the database %s\n", qUtf8Printable(card.cardnumber),
            m_database.lastWriteFailure() == database::WriteFailure::Busy ? "is held by another program"
                                                                          : "cannot be written");
        return StoreResult::NotStored;
    }
    // The cache is filled only after the commit, so the reloaded table shows the second-generation
    // cells of what was stored; first-generation records get "1" and three empty cells.
    for (const CardCalibration &calibration : calibrations) {
        const cardcalibrationrecord row = toCardCalibrationRecord(card.cardnumber, calibration);
        const bool second = calibration.generation == 2;
        m_readCalibrations.insert(
            calibrationKey(row.cardnumber, row.vehicleIdentificationNumber, row.calibrationPurpose,
                           row.newTimeValue),
            {QString::number(calibration.generation),
             second ? serialDisplay(serialHex(calibration.sensorGnssSerial)) : QString(),
             second ? serialDisplay(serialHex(calibration.rcmSerial)) : QString(),
             second ? sealsDisplay(calibration.seals) : QString()});
    }
    return StoreResult::Stored;
}

void cardinfo_dlg::storeReadCard(const QByteArray &download)
{
    switch (storeDownload(download)) {
    case StoreResult::NotACard:
        // A download without a whole identification and calibration file is no card record:
        // say so rather than store nothing in silence.
        QMessageBox::warning(this, translate(QStringLiteral("$CR_ERROR_TITLE")),
                             translate(QStringLiteral("$CR_ERROR_READINGERROR")));
        return;
    case StoreResult::NotStored:
        QMessageBox::warning(this, translate(QStringLiteral("$CR_ERROR_TITLE")),
                             translate(m_database.lastWriteFailure() == database::WriteFailure::Busy
                                           ? QStringLiteral("$CR_ERROR_NOTSTORED_BUSY")
                                           : QStringLiteral("$CR_ERROR_NOTSTORED")));
        return;
    case StoreResult::Stored:
        // The page is reloaded before cardStored is emitted.
        reloadCards();
        emit cardStored();
        return;
    }
}

void cardinfo_dlg::onReadClick()
{
    // A second click cancels the read; the button stays disabled until readingResult restores it
    // through setIdleButton, and any progress reported meanwhile is ignored because m_reading is
    // false.
    if (m_reading) {
        m_worker->cancel();
        ui->startstop->setEnabled(false);
        ui->progressBar->hide();
        m_reading = false;
        return;
    }
    // No read starts while the worker is still running, for instance finishing a cancelled read,
    // or when no reader is chosen.
    if (m_worker->isRunning() || !chooseReader(*m_worker, m_context, this))
        return;
    m_worker->startRead();
    ui->startstop->setText(translate(QStringLiteral("$CR_STOP")));
    ui->startstop->setIcon(QIcon(QStringLiteral(":/data/images/stopread.png")));
    ui->progressBar->setValue(0);
    ui->progressBar->show();
    m_reading = true;
}

void cardinfo_dlg::readingProcess(int value)
{
    if (m_reading)
        ui->progressBar->setValue(value);
}

void cardinfo_dlg::setIdleButton()
{
    ui->startstop->setText(translate(QStringLiteral("$CR_START")));
    ui->startstop->setIcon(QIcon(QStringLiteral(":/data/images/startread.png")));
    // The button is re-enabled only with a valid context.
    ui->startstop->setEnabled(m_context.isValid());
    ui->progressBar->hide();
    m_reading = false;
}

void cardinfo_dlg::readingResult(int code, QString text)
{
    setIdleButton();
    // A cancelled read shows nothing; an error's text is translated and shown.
    if (code == cardreader_proc::ResultCancelled)
        return;
    if (code != cardreader_proc::ResultOk) {
        QMessageBox::warning(this, translate(QStringLiteral("$CR_ERROR_TITLE")), translate(text));
        return;
    }
    storeReadCard(m_worker->downloadData());
}

void cardinfo_dlg::onDeleteClick()
{
    const int index = ui->choosecard->currentIndex();
    // Index 0 is "all cards", so there is no single card to delete.
    if (index <= 0 || index > m_cards.size())
        return;
    QMessageBox question(QMessageBox::Question, translate(QStringLiteral("$CR_DELETE_TITLE")),
                         translate(QStringLiteral("$CR_DELETE_QUESTION")).arg(ui->choosecard->currentText()),
                         QMessageBox::Yes | QMessageBox::No, this);
    question.button(QMessageBox::Yes)->setText(translate(QStringLiteral("$L_Yes")));
    question.button(QMessageBox::No)->setText(translate(QStringLiteral("$L_No")));
    // No is the default button, so pressing Enter does not delete.
    question.setDefaultButton(QMessageBox::No);
    if (question.exec() != QMessageBox::Yes)
        return;
    if (!m_database.deleteCard(m_cards.at(index - 1).cardnumber))
        QMessageBox::warning(this, translate(QStringLiteral("$CR_DELETE_TITLE")),
                             translate(m_database.lastWriteFailure() == database::WriteFailure::Busy
                                           ? QStringLiteral("$CR_ERROR_NOTDELETED_BUSY")
                                           : QStringLiteral("$CR_ERROR_NOTDELETED")));
    // The list is reloaded even after a failed delete.
    reloadCards();
}

void cardinfo_dlg::onSaveClick()
{
    const QString path =
        QFileDialog::getSaveFileName(this, translate(QStringLiteral("$CR_SAVE_TITLE")), QString(),
                                     translate(QStringLiteral("$CR_SAVE_FILTER")));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty())
        return;
    if (!writeCsv(path))
        QMessageBox::warning(this, translate(QStringLiteral("$CR_SAVE_TITLE")),
                             translate(QStringLiteral("$CR_ERROR_SAVE")).arg(QDir::toNativeSeparators(path)));
}

void cardinfo_dlg::onBackClick()
{
    // Leaving is refused during a read and while the worker finishes a cancelled one.
    if (!m_reading && !m_worker->isRunning())
        emit backToMainMenu();
}

void cardinfo_dlg::onReconcileClick()
{
    const QList<cardcalibrationrecord> shown = shownCalibrations();
    QList<CardCalibrationKey> keys;
    keys.reserve(shown.size());
    for (const cardcalibrationrecord &r : shown)
        keys.append({r.vehicleIdentificationNumber, qint64(r.newTimeValue)});
    const QStringList matches = reconcileCalibrations(keys, calibrationsOnCardDays(m_database, keys));
    auto *view = new cardreconcileview(shown, matches, this);
    // The view is a child of this page and deletes itself when it closes.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->setWindowModality(Qt::ApplicationModal);
    view->show();
}

void cardinfo_dlg::onSyncClicked()
{
    emit triggerSync();
}
