#pragma once

#include <QDialog>
#include <QList>
#include <QString>

class QTableWidget;

// The changes a Write is about to send, shown for the master to confirm before anything
// reaches the VU: one line per row with its label, the value in the VU and the new value.
// Enter (or the Write button) confirms, Escape goes back to the page.
//
// GUI thread; created by the calibration view, window-modal over it, deleted when closed.
class changesdialog final : public QDialog
{
    Q_OBJECT

  public:
    struct Change
    {
        QString label;
        QString inVu;
        QString next;
    };

    changesdialog(const QList<Change> &changes, QWidget *parent);

    QTableWidget *table() const { return m_table; }

  private:
    QTableWidget *m_table;
};
