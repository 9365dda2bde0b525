/*
 * A dialog listing the card calibrations for which no calibration file was matched. The
 * constructor keeps only the indexes whose match is empty and turns each into a row of display
 * texts in m_rows. It then fills the summary and the table from those rows. headers() supplies
 * both the table header and the first CSV line, so its column order must agree with the rows. Save
 * writes m_rows through writeCsv, which writes through QSaveFile and commits only a complete
 * write.
 */
#include "cardreconcileview.h"
#include "ui_cardreconcileview.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>

#include "carddownload.h"
#include "cardinfo_dlg.h"
#include "languagetexts.h"

cardreconcileview::cardreconcileview(const QList<cardcalibrationrecord> &calibrations,
                                     const QStringList &matches, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::cardreconcileview>())
{
    ui->setupUi(this);
    setWindowTitle(translate(QStringLiteral("$CR_RECONCILE_TITLE")));
    const QString missing = translate(QStringLiteral("$CR_RECONCILE_MISSING"));
    for (qsizetype i = 0; i < calibrations.size(); ++i) {
        // value(i) yields an empty text when matches is shorter than calibrations, so such
        // calibrations are listed as unmatched.
        if (!matches.value(i).isEmpty())
            continue;
        const cardcalibrationrecord &r = calibrations.at(i);
        m_rows.append({r.cardnumber, cardinfo_dlg::purposeText(r.calibrationPurpose),
                       r.vehicleIdentificationNumber, r.vehicleRegistrationNumber,
                       r.newTimeValue > 0 ? QDateTime::fromSecsSinceEpoch(r.newTimeValue)
                                                .toString(QStringLiteral("dd.MM.yyyy H:mm:ss"))
                                          : QString(),
                       serialDisplay(r.vuSerialNumber), missing});
    }

    // arg fills the lowest-numbered placeholder first: the unmatched count, then the total, so
    // with 2 of 5 unmatched the calls run arg(2) and then arg(5).
    ui->summary->setText(
        m_rows.isEmpty()
            ? translate(QStringLiteral("$CR_RECONCILE_ALLFOUND")).arg(calibrations.size())
            : translate(QStringLiteral("$CR_RECONCILE_SUMMARY")).arg(m_rows.size()).arg(calibrations.size()));
    QTableWidget *table = ui->unmatched;
    table->setColumnCount(int(headers().size()));
    table->setHorizontalHeaderLabels(headers());
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Each cell gets its own new item, which the table then owns.
    table->setRowCount(int(m_rows.size()));
    for (int r = 0; r < m_rows.size(); ++r)
        for (int c = 0; c < m_rows.at(r).size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(m_rows.at(r).at(c)));
    ui->save->setText(translate(QStringLiteral("$CR_RECONCILE_SAVE")));
    // With nothing unmatched there is nothing to export.
    ui->save->setEnabled(!m_rows.isEmpty());
    ui->close->setText(translate(QStringLiteral("$CR_RECONCILE_CLOSE")));
    connect(ui->save, &QPushButton::clicked, this, &cardreconcileview::onSaveClick);
    connect(ui->close, &QPushButton::clicked, this, &QDialog::reject);
}

cardreconcileview::~cardreconcileview() = default;

QStringList cardreconcileview::headers() const
{
    return {translate(QStringLiteral("$CR_RECONCILE_CARD")),
            translate(QStringLiteral("$CR_COL_PURPOSE")),
            QStringLiteral("VIN"),
            QStringLiteral("VRN"),
            QStringLiteral("Time new"),
            translate(QStringLiteral("$CR_COL_SERIAL")),
            translate(QStringLiteral("$CR_RECONCILE_STATUS"))};
}

bool cardreconcileview::writeCsv(const QString &path) const
{
    QString text = cardinfo_dlg::csvLine(headers()) + QLatin1Char('\n');
    for (const QStringList &row : m_rows)
        text += cardinfo_dlg::csvLine(row) + QLatin1Char('\n');
    QSaveFile file(path);
    // Text mode converts line endings to the platform's form.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    // A short write or a failed commit returns false. An uncommitted QSaveFile leaves any existing
    // file at path unchanged.
    return file.write(bytes) == bytes.size() && file.commit();
}

void cardreconcileview::onSaveClick()
{
    const QString path =
        QFileDialog::getSaveFileName(this, translate(QStringLiteral("$CR_RECONCILE_TITLE")), QString(),
                                     translate(QStringLiteral("$CR_RECONCILE_FILTER")));
    // Empty when the user cancels the file dialog.
    if (path.isEmpty())
        return;
    if (!writeCsv(path))
        QMessageBox::warning(this, translate(QStringLiteral("$CR_RECONCILE_TITLE")),
                             translate(QStringLiteral("$CR_ERROR_SAVE")).arg(QDir::toNativeSeparators(path)));
}
