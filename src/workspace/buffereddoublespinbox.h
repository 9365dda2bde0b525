#pragma once

#include <QDoubleSpinBox>

// The decimal spin box of the tool dialogs' forms; a plain QDoubleSpinBox with two signals
// that forms may use to report accepted or rejected input. GUI thread.
class buffereddoublespinbox : public QDoubleSpinBox
{
    Q_OBJECT

public:
    explicit buffereddoublespinbox(QWidget *parent = nullptr);

signals:
    void inputAccepted();
    void inputRejected();
};
