#include "buffereddoublespinbox.h"

buffereddoublespinbox::buffereddoublespinbox(QWidget *parent) : QDoubleSpinBox(parent)
{
}
