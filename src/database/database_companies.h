#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <memory>

#include "databaserecords.h"

class database;
class QTableWidgetItem;

namespace Ui {
class database_companies;
}

// The customer templates dialog, opened modally by the documents page. Every add, edit and
// removal is written to the database at once; the chosen template's five texts are the
// result of an accepted dialog. When the dialog is destroyed after a change, the customer
// data's change time is set to now and customerDataChanged is emitted, so that the main
// window can request a synchronisation.
//
// GUI thread only. The database belongs to the main window and outlives this dialog.
class database_companies final : public QDialog
{
    Q_OBJECT

  public:
    explicit database_companies(database &db, QWidget *parent = nullptr);
    ~database_companies() override;
    Q_DISABLE_COPY_MOVE(database_companies)

    // The chosen template (empty until one is chosen).
    QString CustomerName;
    QString CustomerAddress;
    QString PhoneNumber;
    QString VehicleManufacturer;
    QString VehicleModel;

    bool changed() const { return m_changed; }

    // The five texts joined, without spaces, in lower case.
    static QString searchText(const customerrecord &record);

  signals:
    // Emitted from the destructor after a change; connect with a direct connection (the
    // main window's requestSync).
    void customerDataChanged();

  public slots:
    void onAddClick();
    void onRemoveClick();
    void onChooseClick();
    void onExitClick();
    void onCellChanged(QTableWidgetItem *item);
    void onSearchParametersChanged();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    struct Entry
    {
        customerrecord record;
        QString search;
    };
    void appendRow(const customerrecord &record, int position);
    int positionOfRow(int row) const;

    std::unique_ptr<Ui::database_companies> ui;
    database &m_database;
    QList<Entry> m_entries;
    bool m_changed = false;
};
