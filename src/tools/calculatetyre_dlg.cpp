#include "calculatetyre_dlg.h"
#include "ui_calculatetyre_dlg.h"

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
    // The result box shows every sum the two boxes can make, so that a circumference too
    // large for the VU is shown as it is (and refused) rather than cut to the box's limit.
    ui->L_spinbox->setMaximum(std::numeric_limits<int>::max());
    connect(ui->X_spinbox, &QSpinBox::valueChanged, this, &calculatetyre_dlg::X_changed);
    connect(ui->Y_spinbox, &QSpinBox::valueChanged, this, &calculatetyre_dlg::Y_changed);
    connect(ui->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

calculatetyre_dlg::~calculatetyre_dlg() = default;

void calculatetyre_dlg::X_changed(int)
{
    recalculate();
}
void calculatetyre_dlg::Y_changed(int)
{
    recalculate();
}

void calculatetyre_dlg::recalculate()
{
    const int x = ui->X_spinbox->value();
    const int y = ui->Y_spinbox->value();
    const int l = int(std::trunc((double(y) + 2.0 * double(x)) * 3.141592653589793));
    ui->L_spinbox->setValue(l);
    // L is a 16-bit value in the VU: a larger one is shown but cannot be taken.
    const bool fits = l <= 65535;
    m_circumference = fits ? l : -1;
    ui->btnOK->setEnabled((x != 0 || y != 0) && fits);
}
