#include "calculatetyre_dlg.h"
#include "ui_calculatetyre_dlg.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "languagetexts.h"

calculatetyre_dlg::calculatetyre_dlg(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::calculatetyre>())
{
    ui->setupUi(this);
    setWindowTitle(translate(QStringLiteral("$LABEL_CTYRE_title")));
    const QString mm = translate(QStringLiteral("$LABEL_CTYRE_mm"));
    ui->label_5->setText(mm);
    ui->label_6->setText(mm);
    ui->label_7->setText(mm);
    ui->btnOK->setText(translate(QStringLiteral("$LABEL_CTYRE_OK")));
    ui->btnCancel->setText(translate(QStringLiteral("$LABEL_CTYRE_Cancel")));
    // What the fields are: the picture alone does not say which dimension is which.
    ui->label_2->setText(translate(QStringLiteral("$LABEL_CTYRE_x")));
    ui->label_3->setText(translate(QStringLiteral("$LABEL_CTYRE_y")));
    ui->label_4->setText(translate(QStringLiteral("$LABEL_CTYRE_L")));
    ui->lblLimits->setStyleSheet(QStringLiteral("color: #a00000;"));
    // The result box shows every sum the two boxes can make, so that a circumference the VU
    // cannot take is shown as it is (and refused) rather than cut to the box's limit.
    ui->L_spinbox->setMaximum(std::numeric_limits<int>::max());
    connect(ui->X_spinbox, &QDoubleSpinBox::valueChanged, this, &calculatetyre_dlg::X_changed);
    connect(ui->Y_spinbox, &QDoubleSpinBox::valueChanged, this, &calculatetyre_dlg::Y_changed);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    recalculate();
}

calculatetyre_dlg::~calculatetyre_dlg() = default;

void calculatetyre_dlg::setParameterRange(qint64 min, qint64 max)
{
    m_parameterMin = min;
    m_parameterMax = max;
    recalculate();
}

void calculatetyre_dlg::X_changed(double)
{
    recalculate();
}
void calculatetyre_dlg::Y_changed(double)
{
    recalculate();
}

void calculatetyre_dlg::recalculate()
{
    const double x = ui->X_spinbox->value();
    const double y = ui->Y_spinbox->value();
    const qint64 l = qint64(std::trunc((y + 2.0 * x) * 3.141592653589793));
    ui->L_spinbox->setValue(int(std::min<qint64>(l, std::numeric_limits<int>::max())));
    // Both the parameter's range and a real tyre's bound L; the message names the tighter.
    const qint64 low = std::max(m_parameterMin, PlausibleMin);
    const qint64 high = std::min(m_parameterMax, PlausibleMax);
    const bool given = x != 0 || y != 0;
    const bool fits = l >= low && l <= high;
    m_circumference = given && fits ? int(l) : -1;
    ui->btnOK->setEnabled(given && fits);
    ui->lblLimits->setText(
        given && !fits ? translate(QStringLiteral("$LABEL_CTYRE_Limits")).arg(low).arg(high) : QString());
}
