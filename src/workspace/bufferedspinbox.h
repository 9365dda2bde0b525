#pragma once

#include <QSpinBox>

// The integer spin box of the tool dialogs' forms; a plain QSpinBox with two signals that
// forms may use to report accepted or rejected input. GUI thread.
class bufferedspinbox : public QSpinBox
{
    Q_OBJECT

  public:
    explicit bufferedspinbox(QWidget *parent = nullptr);

  signals:
    void inputAccepted();
    void inputRejected();
};
