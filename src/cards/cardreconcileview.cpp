#include "cardreconcileview.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

#include "carddownload.h"
#include "cardinfo_dlg.h"
#include "languagetexts.h"

cardreconcileview::cardreconcileview(const QList<cardcalibrationrecord> &calibrations,
                                     const QStringList &matches, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("cardreconcileview"));
    setWindowTitle(translate(QStringLiteral("$CR_RECONCILE_TITLE")));
    const QString missing = translate(QStringLiteral("$CR_RECONCILE_MISSING"));
    for (qsizetype i = 0; i < calibrations.size(); ++i) {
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

    auto *layout = new QVBoxLayout(this);
    auto *summary = new QLabel(this);
    summary->setObjectName(QStringLiteral("summary"));
    summary->setText(
        m_rows.isEmpty()
            ? translate(QStringLiteral("$CR_RECONCILE_ALLFOUND")).arg(calibrations.size())
            : translate(QStringLiteral("$CR_RECONCILE_SUMMARY")).arg(m_rows.size()).arg(calibrations.size()));
    layout->addWidget(summary);
    m_table = new QTableWidget(int(m_rows.size()), int(headers().size()), this);
    m_table->setObjectName(QStringLiteral("unmatched"));
    m_table->setHorizontalHeaderLabels(headers());
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (int r = 0; r < m_rows.size(); ++r)
        for (int c = 0; c < m_rows.at(r).size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(m_rows.at(r).at(c)));
    layout->addWidget(m_table);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save =
        buttons->addButton(translate(QStringLiteral("$CR_RECONCILE_SAVE")), QDialogButtonBox::ActionRole);
    save->setObjectName(QStringLiteral("save"));
    save->setEnabled(!m_rows.isEmpty());
    QPushButton *close =
        buttons->addButton(translate(QStringLiteral("$CR_RECONCILE_CLOSE")), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("close"));
    connect(save, &QPushButton::clicked, this, &cardreconcileview::onSaveClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(1200, 520);
}

QStringList cardreconcileview::headers() const
{
    return {translate(QStringLiteral("$CR_RECONCILE_CARD")),
            QStringLiteral("Цель"),
            QStringLiteral("VIN"),
            QStringLiteral("VRN"),
            QStringLiteral("Time new"),
            QStringLiteral("Серийный номер"),
            translate(QStringLiteral("$CR_RECONCILE_STATUS"))};
}

bool cardreconcileview::writeCsv(const QString &path) const
{
    QString text = cardinfo_dlg::csvLine(headers()) + QLatin1Char('\n');
    for (const QStringList &row : m_rows)
        text += cardinfo_dlg::csvLine(row) + QLatin1Char('\n');
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    const QByteArray bytes = text.toUtf8();
    return file.write(bytes) == bytes.size() && file.commit();
}

void cardreconcileview::onSaveClick()
{
    const QString path =
        QFileDialog::getSaveFileName(this, translate(QStringLiteral("$CR_RECONCILE_TITLE")), QString(),
                                     translate(QStringLiteral("$CR_RECONCILE_FILTER")));
    if (path.isEmpty())
        return;
    if (!writeCsv(path))
        QMessageBox::warning(this, translate(QStringLiteral("$CR_RECONCILE_TITLE")),
                             translate(QStringLiteral("$CR_ERROR_SAVE")).arg(QDir::toNativeSeparators(path)));
}
