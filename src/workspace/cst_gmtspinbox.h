#pragma once

#include <QSpinBox>

// Edits a time-zone offset (or, with timeval, a time of day) in minutes, shown as hours and
// minutes ("-1:30", "3:00"). Editor of the "gmtspinbox" calibration rows. GUI thread.
class CST_GMTSpinBox : public QSpinBox
{
    Q_OBJECT

  public:
    explicit CST_GMTSpinBox(bool timeval, QWidget *parent = nullptr);

    bool isTimeOfDay() const { return timeval; }

    QValidator::State validate(QString &text, int &pos) const override;
    int valueFromText(const QString &text) const override;
    QString textFromValue(int value) const override;

  private:
    const bool timeval;
};
