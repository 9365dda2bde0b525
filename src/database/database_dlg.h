#pragma once

#include <QDate>
#include <QString>
#include <QWidget>

#include <atomic>
#include <future>
#include <memory>

class calibrationindex;
class calibrationsearch;
class database;
class calibrationlistmodel;
class calibrationlistdelegate;

namespace Ui {
class database_dlg;
}

// The calibrations list: page 4 of the main window. It shows the calibration index of the
// database, filtered by order date, text and two switches, and hands a chosen calibration
// file to the main window for the documents page. Removing deletes the row and the file
// locally; the web-service side is the main window's (calibrationRemoved).
//
// The table [calibrations] is a view over a model of the shown rows (calibrationlistmodel),
// not one widget item per cell: a workshop with 100,000 calibrations opens and filters the
// list without a pause, and only the cells on screen are ever turned into texts. Opening
// reads the index with its texts still encoded; the search texts are built on a worker
// thread while the table is already on screen, and a search typed before they are ready
// waits for the rest of them.
//
// GUI thread only. The database belongs to the main window and outlives this page.
class database_dlg final : public QWidget
{
    Q_OBJECT

  public:
    explicit database_dlg(database &db, QWidget *parent = nullptr);
    ~database_dlg() override;
    Q_DISABLE_COPY_MOVE(database_dlg)

    // Re-reads the index (newest first) and applies the filter. Called when the page is
    // shown, after a completed synchronisation while it is shown, and by the documents page.
    void reloadList();
    // The state of a freshly opened page: empty search, the last six months up to today,
    // every calibration with or without order number, only calibrations; then reloadList.
    void resetFilter(const QDate &today = QDate::currentDate());

    // The order-date window of the [from] and [to] dates: from the first second of "from"
    // (local time) up to, but not including, midnight after "to".
    static qint64 lowerBound(const QDate &from);
    static qint64 upperBound(const QDate &to);

  signals:
    void backToMainMenu();
    // The absolute path of the chosen calibration file; the main window opens it in the
    // documents page, which returns to this list.
    void openDocument(const QString &path);
    // A calibration was removed locally (relative file name, emitted after the local
    // deletion succeeded); the main window queues its deletion on the web service.
    void calibrationRemoved(const QString &fileName);
    // The main window's triggerSync.
    void triggerSync();

  public slots:
    void onBackClick();
    void onChooseClicked();
    void onSearchParametersChanged();
    void onCellDoubleClicked(int row, int col);
    void onRemoveClicked();
    void onSyncClicked();

  private:
    using SearchPointer = std::shared_ptr<const calibrationsearch>;

    // Which rows size the columns after a new filter: the first thousand (a new reading or a
    // new date, order or calibration filter), or those in sight (a key in the search field).
    enum class Sizing
    {
        Whole,
        RowsInSight
    };
    void filterRows(Sizing sizing);
    // Widens each column to fit the rows in sight; never beyond the widest a column gets.
    void widenColumnsToRowsInSight();
    void openRow(int row);
    // The search texts of the current index, waiting for their worker when it is not done.
    const calibrationsearch &search();
    // Stops a running search worker and forgets the search texts.
    void dropSearch();

    std::unique_ptr<Ui::database_dlg> ui;
    database &m_database;
    // The index as last read; the model and the search worker share it, and nobody
    // changes it once read.
    std::shared_ptr<const calibrationindex> m_index;
    std::shared_future<SearchPointer> m_searchBuild;
    std::shared_ptr<std::atomic_bool> m_searchCancel;
    SearchPointer m_search;
    calibrationlistmodel *m_model = nullptr;       // owned by this page
    calibrationlistdelegate *m_delegate = nullptr; // owned by this page
};
