#pragma once

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

#include "databaserecords.h"

class database;
class calibrationlistmodel;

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
// list without a pause, and only the cells on screen are ever turned into texts.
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

    // The text a row is found by: order number, customer, master, registration number,
    // order date and next calibration date ("dd.MM.yyyy"), without spaces, in lower case.
    static QString searchText(const calibrationrecord &record);
    // What the user typed, in the same form.
    static QString searchPattern(const QString &typed);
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
    struct Row
    {
        calibrationrecord record;
        QString search;
    };
    void openRow(int row);

    std::unique_ptr<Ui::database_dlg> ui;
    database &m_database;
    QList<Row> m_rows;
    calibrationlistmodel *m_model = nullptr; // owned by this page
};
