#include "b6b7dialog.h"
#include "ui_b6b7dialog.h"

#include <QMessageBox>

#include <algorithm>
#include <climits>

#include "languagetexts.h"
#include "parametervalue.h"
#include "querymanager.h"
#include "tachosocket.h"

namespace {

constexpr int IdKForOutputs1 = 63768;
constexpr int IdKForOutputs2 = 63773;
constexpr int IdTestSpeed = 90;
constexpr int IdUseB7 = 356;
constexpr int IdUseB6 = 377;
constexpr int IdB6Constant = 24;
constexpr int IdB7Constant = 25;
constexpr int DirectLinkMode = 3; // a plain K-line cable: no impulse generator
// The largest output constant the master may set (the dictionary's range of 24 and 25); the
// VU's 16 bits may hold more.
constexpr int ConstantMax = 64255;

// The page's value of an element, or nothing when the page has no such element.
bool pageValue(QueryManager *host, const QString &name, qint64 &value)
{
    ParameterValue record;
    if (!host || !host->getValue(name, record))
        return false;
    value = record.value;
    return true;
}

} // namespace

B6B7dialog::B6B7dialog(QueryManager *manager, QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::B6B7dialog>()), host(manager)
{
    ui->setupUi(this);

    qint64 value = 0;
    // Only a K the page holds is given to the outputs: never a 0 standing for "no K".
    const bool hasK = pageValue(host, QStringLiteral("K_ConstantOfRecordingEquipment"), value) && value > 0 &&
                      value <= 0xFFFF;
    if (hasK)
        k = int(value);
    hasB6Switch = pageValue(host, QStringLiteral("USEB6"), value);
    const bool b6 = hasB6Switch ? value != 0 : true;

    if (host)
        host->withCurrentLink([this](TachoSocket &link) {
            generatorTest = link.kind == TachoSocket::KindReal && link.linkMode() != DirectLinkMode &&
                            link.identity().hwVersion >= 2;
        });

    if (hasK) {
        write(IdKForOutputs1, TypeUint16, k);
        write(IdKForOutputs2, TypeUint16, k);
    }

    // The page's settings are shown as they are; only the master's changes are written.
    const QSignalBlocker blockB6(ui->USEB6), blockB7(ui->USEB7), blockC6(ui->VUB6Constant),
        blockC7(ui->VUB7Constant);
    if (hasB6Switch) {
        ui->USEB6->setChecked(b6);
    } else {
        ui->USEB6->setChecked(true);
        ui->USEB6->setEnabled(false);
        ui->VUB6Constant->setEnabled(true);
    }
    const bool b7 = pageValue(host, QStringLiteral("USEB7"), value) && value != 0;
    ui->USEB7->setChecked(b7);
    if (pageValue(host, QStringLiteral("VUB6Constant"), value))
        showPageConstant(ui->VUB6Constant, value);
    if (pageValue(host, QStringLiteral("VUB7Constant"), value))
        showPageConstant(ui->VUB7Constant, value);
    ui->VUB6Constant->setEnabled(b6);
    ui->VUB7Constant->setEnabled(b7);
    if (b6)
        USEB6Changed(true);
    if (b7)
        USEB7Changed(true);
    updateCopyEnabled();

    setWindowTitle(translate(QStringLiteral("$LABEL_B6B7_title")));
    ui->currentKW->setText(translate(QStringLiteral("$LABEL_B6B7_currentKW")).arg(k));
    ui->label_2->setText(translate(QStringLiteral("$LABEL_B6B7_label_2")));
    ui->USEB6->setText(translate(QStringLiteral("$LABEL_B6B7_USEB6")));
    ui->USEB7->setText(translate(QStringLiteral("$LABEL_B6B7_USEB7")));
    ui->label_3->setText(translate(QStringLiteral("$LABEL_B6B7_label_3")));
    ui->pushButton->setText(translate(QStringLiteral("$LABEL_B6B7_OK")));
    ui->pushButton_2->setText(translate(QStringLiteral("$LABEL_B6B7_Cancel")));

    connect(ui->USEB6, &QCheckBox::toggled, this, &B6B7dialog::USEB6Changed);
    connect(ui->USEB7, &QCheckBox::toggled, this, &B6B7dialog::USEB7Changed);
    connect(ui->VUB6Constant, &QSpinBox::valueChanged, this, &B6B7dialog::B6Changed);
    connect(ui->VUB7Constant, &QSpinBox::valueChanged, this, &B6B7dialog::B7Changed);
    connect(ui->TestSpeed, &QSpinBox::valueChanged, this, &B6B7dialog::TestSpeedChanged);
    connect(ui->copySpeed, &QPushButton::clicked, this, &B6B7dialog::copyClicked);
    connect(ui->pushButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->pushButton_2, &QPushButton::clicked, this, &QDialog::reject);
}

B6B7dialog::~B6B7dialog() = default;

bool B6B7dialog::b6On() const
{
    return ui->USEB6->isChecked();
}
bool B6B7dialog::b7On() const
{
    return ui->USEB7->isChecked();
}
int B6B7dialog::b6Constant() const
{
    return ui->VUB6Constant->value();
}
int B6B7dialog::b7Constant() const
{
    return ui->VUB7Constant->value();
}

void B6B7dialog::showPageConstant(QSpinBox *box, qint64 value)
{
    // A VU value the box would not offer (above 64255) is shown as it is and marked, as the
    // page's editors show theirs: clamped, it would be a constant nobody chose, and OK would
    // put it on the page for the next Write.
    if (value > ConstantMax)
        box->setMaximum(int(std::min<qint64>(value, INT_MAX)));
    if (value < 0)
        box->setMinimum(int(std::max<qint64>(value, INT_MIN)));
    box->setValue(int(std::clamp<qint64>(value, INT_MIN, INT_MAX)));
    markOutside(box);
}

void B6B7dialog::markOutside(QSpinBox *box)
{
    const bool outside = box->value() < 0 || box->value() > ConstantMax;
    box->setProperty("outsideValue", outside);
    box->setStyleSheet(outside ? QStringLiteral("color: #a00000; font-weight: bold;") : QString());
    box->setToolTip(outside ? translate(QStringLiteral("$CALIB_ValueOutsideRange")).arg(0).arg(ConstantMax)
                            : QString());
}

void B6B7dialog::write(int id, int type, qint64 value)
{
    if (!host)
        return;
    ParameterValue record;
    record.id = id;
    record.type = type;
    record.value = value;
    // Straight to the VU: a value equal to the one read when the page opened must be sent
    // too, since the VU holds whatever this dialog wrote last.
    host->writeParameterDirect(record);
}

void B6B7dialog::updateCopyEnabled()
{
    ui->copySpeed->setEnabled(ui->USEB6->isChecked() || ui->USEB7->isChecked());
}

void B6B7dialog::USEB6Changed(bool on)
{
    write(IdUseB6, TypeUint8, on ? 1 : 0);
    updateCopyEnabled();
    ui->VUB6Constant->setEnabled(on);
}

void B6B7dialog::USEB7Changed(bool on)
{
    write(IdUseB7, TypeUint8, on ? 1 : 0);
    updateCopyEnabled();
    ui->VUB7Constant->setEnabled(on);
}

void B6B7dialog::B6Changed(int value)
{
    markOutside(ui->VUB6Constant);
    write(IdB6Constant, TypeUint16, value);
}
void B6B7dialog::B7Changed(int value)
{
    markOutside(ui->VUB7Constant);
    write(IdB7Constant, TypeUint16, value);
}

void B6B7dialog::TestSpeedChanged(int value)
{
    if (!host)
        return;
    if (generatorTest) {
        // v km/h is v x k impulses per hour; a rate of 0 stops the generator.
        const qint64 perHour = qint64(value) * k;
        host->withCurrentLink([perHour](TachoSocket &link) {
            link.queueImpulsesOutStart(3600000, qint32(std::clamp<qint64>(perHour, 0, 0x7FFFFFFF)));
        });
        return;
    }
    if (host->currentLink())
        write(IdTestSpeed, TypeUint8, value);
}

void B6B7dialog::copyClicked()
{
    const int s = ui->TestSpeed->value();
    const int r = ui->TestSpeed_result->value();
    if (s == 0 || r == 0 || s == r)
        return;
    const int c6 = ui->VUB6Constant->value();
    const int c7 = ui->VUB7Constant->value();
    const bool fixB6 = ui->USEB6->isChecked() && c6 != 0;
    const bool fixB7 = ui->USEB7->isChecked() && c7 != 0;
    const qint64 n6 = qint64(s) * c6 / r;
    const qint64 n7 = qint64(s) * c7 / r;
    // A constant the output cannot take is not cut to the box's limit: the master sees why
    // nothing changed and checks the two speeds.
    const auto fits = [](qint64 v) { return v >= 1 && v <= ConstantMax; };
    if ((fixB6 && !fits(n6)) || (fixB7 && !fits(n7))) {
        auto *box =
            new QMessageBox(QMessageBox::Warning, translate(QStringLiteral("$LABEL_B6B7_title")),
                            translate(QStringLiteral("$L_B6B7_CorrectionOutOfRange")), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    if (fixB6)
        ui->VUB6Constant->setValue(int(n6));
    if (fixB7)
        ui->VUB7Constant->setValue(int(n7));
    ui->TestSpeed_result->setValue(s);
}
