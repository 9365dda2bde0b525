#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

#include "databaserecords.h"

namespace Ui {
class cardreconcileview;
}

// The card calibrations that have no calibration in the database, as an inspection asks about
// them: a list with a summary, exported as CSV on request. Built by the card screen from the
// calibrations it shows; the matching itself is cardreconcile.h's.
class cardreconcileview final : public QDialog
{
    Q_OBJECT

  public:
    // matches: per calibration, the relative file name of its match or an empty text.
    cardreconcileview(const QList<cardcalibrationrecord> &calibrations, const QStringList &matches,
                      QWidget *parent = nullptr);
    ~cardreconcileview() override;
    Q_DISABLE_COPY_MOVE(cardreconcileview)

    // The unmatched calibrations as table texts: card, purpose, VIN, VRN, new time, VU serial,
    // finding.
    QList<QStringList> unmatchedRows() const { return m_rows; }
    QStringList headers() const;
    // A header line and one line per unmatched calibration, as the card screen writes its CSV.
    bool writeCsv(const QString &path) const;

  public slots:
    void onSaveClick();

  private:
    std::unique_ptr<Ui::cardreconcileview> ui;
    QList<QStringList> m_rows;
};
