#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

#include "databaserecords.h"

class SmartCardContext;
class cardreader_proc;
class database;

namespace Ui {
class cardinfo_dlg;
}

// The card screen: page 5 of the main window. Lists the workshop cards stored in the database
// with the calibrations they hold, filters them by date and text, reads a new card through the
// card reader worker, stores it in one transaction, exports the table as CSV and deletes a
// card.
//
// GUI thread only. The database and the PC/SC context belong to the main window and outlive
// this page; the worker is the page's own.
class cardinfo_dlg final : public QWidget
{
    Q_OBJECT

  public:
    // Without a usable context (no smart-card service) the stored cards stay usable and the
    // read button is disabled.
    cardinfo_dlg(database &db, const SmartCardContext &context, QWidget *parent = nullptr);
    ~cardinfo_dlg() override;
    Q_DISABLE_COPY_MOVE(cardinfo_dlg)

    // The state of a freshly opened page (empty search, 1 April 2013 up to today), then the
    // card list is reloaded.
    void resetFilter(const QDate &today = QDate::currentDate());
    // Refills the card list from the database and shows all cards.
    void reloadCards();
    void setReadingEnabled(bool enabled);
    bool isReading() const { return m_reading; }
    cardreader_proc *worker() const { return m_worker.get(); }

    enum class StoreResult
    {
        Stored,    // the card, its calibrations and the card data change time
        NotACard,  // the download is not a workshop card's; nothing stored
        NotStored, // the database refused a write (held by another program, read-only): nothing stored
    };
    // Decodes a card download and stores the card with its calibrations and the card data's
    // change time in one transaction: all of it or, when a write fails, nothing.
    StoreResult storeDownload(const QByteArray &download);
    // What a successful read leads to: the download stored, the list reloaded and a sync
    // asked for (cardStored); or a warning that says what was not stored and why, with the
    // list, the change time and the sync left alone.
    void storeReadCard(const QByteArray &download);
    // Writes the shown rows as CSV: a header line, then one line per row; every cell in
    // double quotes (a quote inside doubled), cells separated by ";". False when the file
    // cannot be written; nothing is left half written.
    bool writeCsv(const QString &path) const;

    // The table's texts of one record, in column order (the first fifteen columns).
    static QStringList displayRow(const cardcalibrationrecord &record);
    // The last four columns: generation, GNSS facility and remote module serials, seals. The
    // database keeps the second-generation fields; the generation of a first-generation
    // calibration is known for the cards read since the page was made, and empty for the
    // others.
    QStringList secondGenerationCells(const cardcalibrationrecord &record) const;
    // The records of the rows the table shows, in table order.
    QList<cardcalibrationrecord> shownCalibrations() const;
    static QString purposeText(int purpose);
    static QString csvLine(const QStringList &cells);

  signals:
    void backToMainMenu();
    // A card was stored: the main window's requestSync.
    void cardStored();
    // The sync button: the main window's triggerSync.
    void triggerSync();

  public slots:
    void onBackClick();
    void onSaveClick();
    void onDeleteClick();
    void onReadClick();
    void onSyncClicked();
    // Matches the shown calibrations to the database's calibrations and lists the unmatched
    // ones in a window of their own (cardreconcileview).
    void onReconcileClick();
    void onCardReaderChanged(int index);
    void onSearchParametersChanged();
    void readingProcess(int value);
    void readingResult(int code, QString text);

  private:
    struct Row
    {
        cardcalibrationrecord record;
        QStringList cells;
        QString search;
    };
    void setIdleButton();

    std::unique_ptr<Ui::cardinfo_dlg> ui;
    database &m_database;
    const SmartCardContext &m_context;
    std::unique_ptr<cardreader_proc> m_worker;
    QList<cardrecord> m_cards;
    QList<Row> m_rows;
    QList<qsizetype> m_shown; // indexes into m_rows, in table order
    // The last four columns of the calibrations of the cards read here and of the database's
    // second-generation calibrations, by card number, VIN, purpose and new time.
    QHash<QString, QStringList> m_readCalibrations;
    bool m_reading = false;
};
