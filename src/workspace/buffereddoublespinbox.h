#pragma once

#include <QDoubleSpinBox>

// The decimal spin box of the tool dialogs' forms: a QDoubleSpinBox with two signals that
// forms may use to report accepted or rejected input. It takes a decimal point or a decimal
// comma whatever the locale: a distance or a tyre size is often copied from papers written
// with a point, and a group separator would otherwise swallow the other sign (571,5 read as
// 5715). GUI thread.
class buffereddoublespinbox : public QDoubleSpinBox
{
    Q_OBJECT

  public:
    explicit buffereddoublespinbox(QWidget *parent = nullptr);

    QValidator::State validate(QString &text, int &pos) const override;
    double valueFromText(const QString &text) const override;

  signals:
    void inputAccepted();
    void inputRejected();

  private:
    // The text with "." or "," as the locale's decimal separator.
    QString withLocaleSeparator(const QString &text) const;
};
